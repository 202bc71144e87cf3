/*
 * Checks a configuration text the way the service reads it and collects findings, each tied to a
 * line or to the file as a whole. checkConfigText resets a record and passes every line to
 * checkLine, which classifies the line, warns about repeats, overlong texts, plain passwords and
 * odd flags, then lets the service's own parseCfgLine apply it and compares numbers afterwards.
 * checkState carries the record and the last line that set each key across the walk. Encoded
 * values, Linux keys, the full derivation and the launch parameters are judged afterwards. The
 * record is then reset and the findings sorted; formatReport prints them and exitStatus condenses
 * them.
 */
#include "config/cfg_check.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "config/autostart_cfg.h"
#include "config/derived_cfg.h"
#include "config/encoded_values.h"
#include "config/mount_options.h"
#include "base/platform_rules.h"

namespace kx {

namespace {

using view = textView<char>;

// Drops the key's trailing "=": "loginUser=" gives "loginUser".
std::string keyName(const cfgKeyInfo& info) { return std::string(info.key, std::strlen(info.key) - 1); }
// Only blocks 0 and 1 have keys; any index other than 0 reads as the second program.
std::string programName(int block) { return block == 0 ? "the first program" : "the second program"; }

// What one walk through the file collects besides the record the lines build.
struct checkState {
    // Reset at the end of checkConfigText, so the texts it collected are cleared before the state
    // goes.
    std::unique_ptr<_autostartCfg> cfg = std::make_unique<_autostartCfg>();
    std::vector<cfgFinding> findings;
    // One entry per key, in cfgKeyCount order; lines count from 1, so 0 means the file never set
    // that key.
    std::vector<int> lastLine = std::vector<int>(static_cast<std::size_t>(cfgKeyCount()), 0);
    // Per block, the line of the last parameter key; the "all ten places" finding in checkDerived
    // is placed there.
    int paramLine[2] = {0, 0};
    // The 1-based number of the line being checked; checkLine raises it before anything else.
    int line = 0;

    void add(int at, cfgSeverity severity, std::string message) { findings.push_back({at, severity, std::move(message)}); }
    void warn(std::string message) { add(line, cfgSeverity::warning, std::move(message)); }
};

// An optional sign, then at least one digit and nothing else: "+" and "" are false, "12a" is
// false, "-7" is true.
bool isWholeNumber(view v) {
    std::size_t i = 0;
    if (i < v.length && (v.data[i] == '+' || v.data[i] == '-')) ++i;
    if (i == v.length) return false;
    for (; i < v.length; ++i)
        if (v.data[i] < '0' || v.data[i] > '9') return false;
    return true;
}

// Runs after parseCfgLine, so `stored` is what the reader kept in the field.
void checkNumber(checkState& s, const cfgKeyInfo& info, view value) {
    int64_t stored = info.storedNumber(*s.cfg);
    // At most 50 characters are quoted and parsed; a longer value is treated as an overflow below.
    std::string written(value.data, std::min<std::size_t>(value.length, 50));
    std::string name = keyName(info);
    if (!isWholeNumber(value)) {
        s.warn(name + "=" + written + " is not a whole number: the service stores " + std::to_string(stored));
        return;
    }
    errno = 0;
    long long number = std::strtoll(written.c_str(), nullptr, 10);
    // Example: "300" for an unsigned 8-bit field parses to 300 while the field holds 44, so the
    // warning shows the range 0 to 255 and "stores 44".
    bool overflow = errno == ERANGE || value.length > 50;
    if (overflow || number != stored) {
        std::string range;
        // A 64-bit width would shift past the type, so no range is shown for it.
        if (info.width < 64) {
            int64_t low = info.isSigned ? -(int64_t(1) << (info.width - 1)) : 0;
            int64_t high = info.isSigned ? (int64_t(1) << (info.width - 1)) - 1 : (int64_t(1) << info.width) - 1;
            range = " (" + std::to_string(low) + " to " + std::to_string(high) + ")";
        }
        s.warn(name + "=" + written + " does not fit its field" + range + ": the service stores " + std::to_string(stored));
    }
}

void checkFlag(checkState& s, const cfgKeyInfo& info, view value) {
    // Exactly "0" or "1" passes; otherwise the warning says what the reader makes of it: "yes" is
    // off, "10" is on, and both are inverted for NoLocalCopy.
    if (value.length == 1 && (value.data[0] == '0' || value.data[0] == '1')) return;
    bool on = value.data[0] == '1';
    if (info.kind == cfgValueKind::inverseFlag) on = !on;
    std::string shown(value.data, std::min<std::size_t>(value.length, 20));
    std::string setting = info.kind == cfgValueKind::inverseFlag ? "the local copy" : keyName(info);
    s.warn(keyName(info) + "=" + shown + " is neither 0 nor 1: only a leading 1 counts, so " + setting + " is " +
           (on ? "on" : "off"));
}

// The parameter's name as the reader takes it: the text before the first ";" unless that
// stands first.
str500 parameterName(view value) {
    // Example: "-x;5" gives "-x"; ";5" has its ";" first (index 0), so the whole text ";5" is the
    // name.
    str500 name;
    name.assign(value);
    int split = findCharNoCase(name, ';');
    return split > 0 ? left(name, split) : name;
}

// Letters, digits and "_", 1 to 40 of them: the shape of every key the reader knows.
bool isQuotableKey(const std::string& key) {
    // Forty characters is the limit for quoting a key back to the user.
    if (key.empty() || key.size() > 40) return false;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

bool hasParameter(const programCfg& block, const str500& name) {
    // Only the first ten places count, the most addParam ever fills.
    for (uint32_t i = 0; i < block.paramCount && i < 10; ++i)
        if (block.params[i].name == name) return true;
    return false;
}

void checkLine(checkState& s, std::string& line) {
    ++s.line;
    // Classifies the line without changing the record.
    cfgLineMatch match = matchCfgLine(view(line.data(), line.size()));
    switch (match.what) {
    case cfgLineMatch::ignored:
        break;
    case cfgLineMatch::noEquals:
        s.warn("no \"=\" on this line: the service ignores it");
        break;
    case cfgLineMatch::unknownKey: {
        // Only a key that looks like one is quoted: the value may be a password under a mistyped
        // key, and a mistyped separator ("loginPassword:Se=cret") puts part of it before "=".
        const char* equals = static_cast<const char*>(std::memchr(match.text.data, '=', match.text.length));
        // The key is the text before the first "="; keyLength keeps its full length, blanks
        // included, for the test below.
        std::size_t keyLength = static_cast<std::size_t>(equals - match.text.data);
        std::string key(match.text.data, std::min<std::size_t>(keyLength, 60));
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        const bool quotable = isQuotableKey(key);
        const char* nearest = quotable ? nearestCfgKey(key.data(), key.size()) : nullptr;
        std::string message = quotable ? "unknown key \"" + key + "\": the service ignores this line"
                                       : "unknown key on line " + std::to_string(s.line) + ": the service ignores this line";
        if (nearest) {
            std::string intended(nearest, std::strlen(nearest) - 1);
            // A key shortened by its blanks that matches the nearest known key in any case failed
            // only because of the blank, so that message replaces the "did you mean" one.
            if (key.size() < keyLength && equalsNoCase(key.c_str(), intended.c_str()))
                message = "blank before \"=\": the service ignores this line; write \"" + intended + "=\"";
            else
                message += "; did you mean \"" + intended + "\"?";
        }
        // The copy is wiped once the message is built, as it may hold part of a secret.
        wipeBytes(key.data(), key.size());
        s.add(s.line, cfgSeverity::warning, message);
        break;
    }
    case cfgLineMatch::emptyValue:
        s.warn("empty value: " + keyName(cfgKeyAt(match.keyIndex)) + " keeps its default or earlier value");
        break;
    case cfgLineMatch::matched: {
        const cfgKeyInfo& info = cfgKeyAt(match.keyIndex);
        const int index = match.keyIndex;
        // Thread names and parameters add up line by line, so repeating them is not reported as a
        // later value winning.
        const bool accumulates = info.kind == cfgValueKind::threadName || info.kind == cfgValueKind::parameter;
        int& last = s.lastLine[static_cast<std::size_t>(index)];
        if (last > 0 && !accumulates)
            s.warn(keyName(info) + " was already set on line " + std::to_string(last) + ": this later value wins");
        last = s.line;

        const programCfg* block = info.block >= 0 ? &s.cfg->programs[info.block] : nullptr;
        // Captured before parseCfgLine changes the block: whether five thread names were already
        // there.
        const bool wasFull = block && block->threadToCheckCount >= 5;
        // A parameter is dropped only when ten places are taken and its name is new; a known name
        // replaces its pair instead.
        const bool paramDropped = info.kind == cfgValueKind::parameter && block->paramCount >= 10 &&
                                  !hasParameter(*block, parameterName(match.value));
        if (info.kind == cfgValueKind::parameter) s.paramLine[info.block] = s.line;
        const bool isText = info.kind == cfgValueKind::text || info.kind == cfgValueKind::encoded ||
                            info.kind == cfgValueKind::threadName || info.kind == cfgValueKind::parameter;
        // For texts, width is the number of characters the reader keeps.
        if (isText && match.value.length > static_cast<std::size_t>(info.width))
            s.warn("the value of " + keyName(info) + " has " + std::to_string(match.value.length) +
                   " characters: the service keeps the first " + std::to_string(info.width));
        // hasMarker sees at most four characters; only global encoded keys (passwords) are checked
        // here, program paths in checkEncodedValues.
        const int markerLength = int(std::min<std::size_t>(match.value.length, 4));
        if (info.kind == cfgValueKind::encoded && info.block < 0 && !hasMarker(match.value.data, markerLength, "kxCA") &&
            !hasMarker(match.value.data, markerLength, "kxCB"))
            s.warn(keyName(info) + " is written in plain text: encode it with \"kxcfg encode password\"");

        if (info.kind == cfgValueKind::flag || info.kind == cfgValueKind::inverseFlag) checkFlag(s, info, match.value);
        // Numbers are no secret; the reader wipes the line it applies, so the text is kept.
        std::string number = info.kind == cfgValueKind::number ? std::string(match.value.data, match.value.length) : std::string();

        // The service's reader applies the line, so every later check sees exactly what the
        // service would store.
        parseCfgLine(*s.cfg, line);

        if (info.kind == cfgValueKind::number) checkNumber(s, info, view(number.data(), number.size()));
        // Uses the count from before this line; the reader keeps five names.
        if (info.kind == cfgValueKind::threadName && wasFull)
            s.warn("a sixth thread name for " + programName(info.block) + ": the service keeps five and drops this one");
        if (paramDropped)
            s.warn("an eleventh parameter for " + programName(info.block) + ": the service keeps ten and drops this one");
        break;
    }
    }
    // The reader wipes what it applies; the lines it ignores are wiped here (a mistyped key may
    // have held a password).
    wipeBytes(line.data(), line.size());
}

// The service's own derivation of a record that holds nothing but one value: whether that value
// alone lets the read succeed, and the service's reason when it does not.
bool derivesAlone(void (*set)(_autostartCfg& fresh, const _autostartCfg& from), const _autostartCfg& from, str250& reason) {
    // The constructor gives a default record; `set` copies one value into it, and resetCfg clears
    // that value again before returning.
    auto fresh = std::make_unique<_autostartCfg>();
    set(*fresh, from);
    bool ok = deriveCfg(*fresh, false, reason);
    resetCfg(*fresh);
    return ok;
}

// For each of five keys the file set, derives a record holding only that value; a failure becomes
// an error on the line that last set the key.
void checkEncodedValues(checkState& s) {
    struct password {
        const char* key;
        void (*set)(_autostartCfg&, const _autostartCfg&);
    };
    const password passwords[] = {
        {"loginPassword=", [](_autostartCfg& to, const _autostartCfg& from) { to.loginPassword = from.loginPassword; }},
        {"domainAdminPass=", [](_autostartCfg& to, const _autostartCfg& from) { to.domainAdminPass = from.domainAdminPass; }},
        {"addLocalUserPassword=",
         [](_autostartCfg& to, const _autostartCfg& from) { to.addLocalUserPassword = from.addLocalUserPassword; }},
        {"Executable=", [](_autostartCfg& to, const _autostartCfg& from) { to.programs[0].Executable = from.programs[0].Executable; }},
        {"Executable2=", [](_autostartCfg& to, const _autostartCfg& from) { to.programs[1].Executable = from.programs[1].Executable; }},
    };
    for (const password& p : passwords) {
        int index = 0;
        while (index < cfgKeyCount() && std::strcmp(cfgKeyAt(index).key, p.key) != 0) ++index;
        int at = index < cfgKeyCount() ? s.lastLine[static_cast<std::size_t>(index)] : 0;
        str250 reason;
        if (at == 0 || derivesAlone(p.set, *s.cfg, reason)) continue;
        const cfgKeyInfo& info = cfgKeyAt(index);
        std::string name = keyName(info);
        // Passwords that fail are reported as not decoding; a program path is reported that way
        // only when the stored path carries "kxCA", otherwise as a plain path without the "debug"
        // prefix.
        if (info.block < 0)
            s.add(at, cfgSeverity::error, "the value of " + name + " does not decode: the service stops with \"" + reason.c_str() + "\"");
        else if (hasMarker(s.cfg->programs[info.block].Executable, "kxCA"))
            s.add(at, cfgSeverity::error, "the value of " + name + " does not decode: the service stops with \"" + reason.c_str() + "\"");
        else
            s.add(at, cfgSeverity::error,
                  name + " is neither encoded (\"kxCA\") nor written behind the prefix \"debug\": the service refuses a plain path");
    }
}

// The line that last set `key`, 0 when none did.
int keyLine(const checkState& s, const char* key) {
    for (int index = 0; index < cfgKeyCount(); ++index)
        if (std::strcmp(cfgKeyAt(index).key, key) == 0) return s.lastLine[static_cast<std::size_t>(index)];
    return 0;
}

// Adds a word to a list of words separated by blanks. Appended in place: a temporary joined
// by operator+ in front of the word makes GCC 12 at -O3 report false overlaps inside libstdc++.
void addWord(std::string& words, const char* word) {
    // Example: "a" then "b" gives "a b".
    if (!words.empty()) words += ' ';
    words += word;
}

std::string parameterNames(const programCfg& block) {
    std::string names;
    // The names of at most the first ten parameters, joined by blanks.
    for (uint32_t i = 0; i < block.paramCount && i < 10; ++i) addWord(names, block.params[i].name.c_str());
    return names;
}

// The derived record as each watched entry applies it: automatic parameters that find all ten
// places taken are dropped, and a password that does not fit the command line is sent empty.
// A folder named from the root: "C:\\x", "\\\\server\\x" or "/x". The service's working folder is
// not one the administrator chose, so a relative one puts the metrics somewhere unexpected.
bool isAbsoluteFolder(const str250& folder) {
    // Examples: "/var/m", "\\\\srv\\m" and "C:\\m" are full paths; "C:m" and "metrics" are not.
    const char* p = folder.c_str();
    if (p[0] == '/' || (p[0] == '\\' && p[1] == '\\')) return true;
    return ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' && (p[2] == '\\' || p[2] == '/');
}

void checkDerived(checkState& s) {
    _autostartCfg& cfg = *s.cfg;
    if (cfg.metricsFolder.isNotEmpty() && !isAbsoluteFolder(cfg.metricsFolder))
        s.add(0, cfgSeverity::warning,
              "metricsFolder is not a full path (\"" + std::string(cfg.metricsFolder.c_str()) +
                  "\"): the service would write its metrics relative to its own working folder");
    for (int b = 0; b < 2; ++b) {
        programCfg& block = cfg.programs[b];
        // Only blocks with an Executable are examined; block 2 has no keys.
        if (block.Executable.isEmpty()) continue;
        // The local copy is turned off when farmRoot is under five characters, before the
        // parameters are built.
        if (farmRoot(block).length < 5) block.localCopy = false;
        // Adds the automatic parameters into the block's ten places.
        buildLaunchParams(block, cfg);
        // The automatic parameters alone, on a copy that has room for them.
        auto alone = std::make_unique<programCfg>(block);
        alone->paramCount = 0;
        buildLaunchParams(*alone, cfg);
        // -OMN with the client name counts as automatic too when changeMachineName is off.
        if (!cfg.changeMachineName && cfg.useClientName.isNotEmpty()) addParam(*alone, "-OMN", cfg.useClientName);
        std::string dropped;
        for (uint32_t i = 0; i < alone->paramCount; ++i)
            if (!hasParameter(block, alone->params[i].name)) addWord(dropped, alone->params[i].name.c_str());
        // The copy's values are wiped, as they may carry a password in -user.
        for (auto& p : alone->params) wipe(p.value);
        if (!dropped.empty())
            s.add(s.paramLine[b], cfgSeverity::warning,
                  "the parameters of " + programName(b) + " take all ten places (" + parameterNames(block) +
                      "): the service drops " + dropped);
        // Warns only when -user was actually placed and the login password cannot go with it.
        if (cfg.changeUser && cfg.loginPassword.isNotEmpty() && hasParameter(block, str500("-user")) && !userValueCarriesPassword(cfg))
            s.add(0, cfgSeverity::warning,
                  "the login password is too long for the command line (32 characters at most): " + programName(b) +
                      " is started with an empty password in -user");
    }
}

} // namespace

// The largest severity value among the findings; 0 when there are none.
int cfgCheckReport::exitStatus() const {
    int status = 0;
    for (const cfgFinding& f : findings) status = std::max(status, static_cast<int>(f.severity));
    return status;
}

// The known key nearest to the text by edit distance, letters compared without case, within two
// edits; null for an empty or over-60 text or when no key is that close.
const char* nearestCfgKey(const char* unknownKey, std::size_t length) {
    if (length == 0 || length > 60) return nullptr;
    const char* best = nullptr;
    // Starts at 3 so only distances 0 to 2 win; a tie keeps the earlier key in reader order.
    std::size_t bestDistance = 3;
    std::vector<std::size_t> row, previous;
    for (int k = 0; k < cfgKeyCount(); ++k) {
        const char* key = cfgKeyAt(k).key;
        // Compared without the key's "=".
        std::size_t keyLength = std::strlen(key) - 1;
        // Edit distance of the two texts, letters compared without case.
        previous.resize(keyLength + 1);
        row.resize(keyLength + 1);
        // Distances from the empty prefix of the unknown key: j edits for j characters.
        for (std::size_t j = 0; j <= keyLength; ++j) previous[j] = j;
        for (std::size_t i = 1; i <= length; ++i) {
            row[0] = i;
            for (std::size_t j = 1; j <= keyLength; ++j) {
                std::size_t change = previous[j - 1] + (foldAscii(unknownKey[i - 1]) == foldAscii(key[j - 1]) ? 0 : 1);
                row[j] = std::min({previous[j] + 1, row[j - 1] + 1, change});
            }
            // After the swap `previous` holds the row just built, so after the loop
            // previous[keyLength] is the distance; "loginUsr" against "loginUser" gives 1.
            std::swap(row, previous);
        }
        if (previous[keyLength] < bestDistance) {
            bestDistance = previous[keyLength];
            best = key;
        }
    }
    return best;
}

cfgCheckReport checkConfigText(const char* bytes, std::size_t size) {
    checkState s;
    // Starts from the service's defaults, as its reader does.
    resetCfg(*s.cfg);
    // The lambda captures nothing, so it converts to the function pointer; the state travels
    // through the context pointer.
    forEachCfgLine(bytes, size, [](void* state, std::string& line) { checkLine(*static_cast<checkState*>(state), line); }, &s);
    // Runs after the walk, so lastLine holds the final line of each key.
    checkEncodedValues(s);
    // The record now holds what the service's reader builds from these lines; derive it as the
    // reader does, with the same verdict.
    if (optionsHoldPassword(s.cfg->linuxKXMountFlags.c_str()))
        s.add(keyLine(s, "linuxKXMountFlags="), cfgSeverity::warning,
              "linuxKXMountFlags holds the share's password in plain text in this file: the Linux daemon hands it to "
              "mount through a file only root can read, but keep it out of this file: name a credentials file "
              "(credentials=/etc/nimbar/share.cred, owner root, mode 0600) instead");
    // The Linux daemon refuses keys it cannot use; the Windows service stores them only.
    str250 linuxReason;
    // An error under the Linux rules, a warning otherwise; placed on linuxUMask's line when the
    // reason names that key, else on linuxKXMountType's. The reason is quoted without its first
    // character.
    if (!linuxKeysUsable(*s.cfg, linuxReason)) {
        bool mask = std::strstr(linuxReason.c_str(), "linuxUMask=") != nullptr;
        int at = keyLine(s, mask ? "linuxUMask=" : "linuxKXMountType=");
        s.add(at, linuxRules() ? cfgSeverity::error : cfgSeverity::warning,
              std::string(linuxReason.c_str() + 1) + ": the Linux daemon refuses this file");
    }
    str250 reason;
    bool derived = deriveCfg(*s.cfg, false, reason);
    // Added only when no error already explains the failure, such as a password that does not
    // decode.
    if (!derived && std::none_of(s.findings.begin(), s.findings.end(), [](const cfgFinding& f) { return f.severity == cfgSeverity::error; }))
        s.add(0, cfgSeverity::error, std::string("the service fails to read the file:") + reason.c_str());
    // Both checks run whether or not the derivation succeeded.
    if (s.cfg->loginUser.isEmpty()) s.add(0, cfgSeverity::error, "no loginUser: the service stops with \"No loginUser set in config file! \"");
    if (s.cfg->loginPassword.isEmpty())
        s.add(0, cfgSeverity::error, "no loginPassword: the service stops with \"No loginPassword set in config file! \"");
    // The parameter checks need a derived record.
    if (derived) {
        if (s.cfg->programs[0].Executable.isEmpty() && s.cfg->programs[1].Executable.isEmpty())
            s.add(0, cfgSeverity::warning, "no Executable: the service watches no program");
        checkDerived(s);
    }
    // Clears the values read, passwords included, before the report is returned.
    resetCfg(*s.cfg);
    // Findings on the file as a whole come last; those tied to a line stay in line order.
    auto order = [](const cfgFinding& f) { return f.line > 0 ? f.line : INT_MAX; };
    std::stable_sort(s.findings.begin(), s.findings.end(), [&](const cfgFinding& a, const cfgFinding& b) { return order(a) < order(b); });
    cfgCheckReport report;
    report.findings = std::move(s.findings);
    return report;
}

// Each finding becomes "name:12: warning: text", the line omitted when 0, followed by a tally such
// as "1 error, 2 warnings" or "no problems found".
std::string formatReport(const cfgCheckReport& report, const char* fileName) {
    std::string text;
    int errors = 0, warnings = 0;
    for (const cfgFinding& f : report.findings) {
        text += fileName;
        if (f.line > 0) {
            text += ':';
            text += std::to_string(f.line);
        }
        text += f.severity == cfgSeverity::error ? ": error: " : ": warning: ";
        text += f.message + "\n";
        (f.severity == cfgSeverity::error ? errors : warnings)++;
    }
    if (errors + warnings == 0) text += std::string(fileName) + ": no problems found\n";
    else text += std::to_string(errors) + (errors == 1 ? " error, " : " errors, ") + std::to_string(warnings) + (warnings == 1 ? " warning\n" : " warnings\n");
    return text;
}

} // namespace kx
