/*
 * Reads the starter's configuration from key=value lines into one _autostartCfg record, using a
 * table that pairs each key prefix with a setter for its field. readConfigFile loads the whole
 * file into a heap block. readConfigText resets the record to its defaults and feeds each line
 * through forEachCfgLine to parseCfgLine, which matches the line, applies the setter and wipes the
 * line; deriveCfg then finishes the record. Because the file may hold passwords, buffers that held
 * its bytes are wiped before they are let go. readStartupWaittime reads only that key through the
 * same matcher.
 */
#include "config/autostart_cfg.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

#include "base/error_text.h"
#include "base/file_system.h"
#include "config/derived_cfg.h"

namespace kx {

namespace {

using valueView = textView<char>;

// Only a leading '1' counts as true, so "1" and "10" set the flag while "0", "true" and "yes"
// clear it. Values are never empty here, since only lines reported as matched are applied.
bool isTrue(valueView v) { return v.data[0] == '1'; }

// Decimal conversion of the value's first 50 characters: leading white space, a sign, digits up
// to the first non-digit; no digits give 0. The 32-bit form saturates like a 32-bit strtol, so
// every platform reads the same numbers.
int64_t number64(valueView v) {
    // The value is cut to 50 characters first so strtoll sees a terminated text: "  -12abc" gives
    // -12 and "abc" gives 0.
    str50 cut;
    cut.assign(v);
    return std::strtoll(cut.c_str(), nullptr, 10);
}
int32_t number32(valueView v) {
    int64_t n = number64(v);
    // A value such as 5000000000 becomes 2147483647 here rather than wrapping.
    if (n > INT32_MAX) return INT32_MAX;
    if (n < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(n);
}

template <auto Field> void setText(_autostartCfg& cfg, valueView v) { (cfg.*Field).assign(v); }
template <auto Field> void setFlag(_autostartCfg& cfg, valueView v) { cfg.*Field = isTrue(v); }
// Narrower fields keep the low bits: 300 in an 8-bit field is 44.
template <auto Field> void setNumber(_autostartCfg& cfg, valueView v) {
    using fieldType = std::remove_reference_t<decltype(cfg.*Field)>;
    cfg.*Field = static_cast<fieldType>(number32(v));
}
// time= takes number64 directly, without the 32-bit clamp.
void setTime(_autostartCfg& cfg, valueView v) { cfg.time = number64(v); }
void setUMask(_autostartCfg& cfg, valueView v) {
    // linuxUMaskSet records that the file gave a value, so a given 2 can be told from the default
    // 2 that resetCfg puts in.
    cfg.linuxUMask = static_cast<uint16_t>(number32(v));
    cfg.linuxUMaskSet = true;
}

template <int B, auto Field> void setBlockText(_autostartCfg& cfg, valueView v) { (cfg.programs[B].*Field).assign(v); }
template <int B, auto Field> void setBlockFlag(_autostartCfg& cfg, valueView v) { cfg.programs[B].*Field = isTrue(v); }
// The file says NoLocalCopy and the record keeps the opposite: NoLocalCopy=1 clears localCopy,
// which otherwise stays at resetCfg's true.
template <int B> void setNoLocalCopy(_autostartCfg& cfg, valueView v) { cfg.programs[B].localCopy = !isTrue(v); }

// The list has five places; a sixth name for the same program is dropped.
template <int B> void addThread(_autostartCfg& cfg, valueView v) {
    programCfg& block = cfg.programs[B];
    if (block.threadToCheckCount >= 5) return;
    block.ThreadToCheck[block.threadToCheckCount].assign(v);
    ++block.threadToCheckCount;
}

// "name;value" splits at the first ";". Without one, or with it in front, the whole text is
// the name: "-X;1" => (-X, 1), "-Y" => (-Y, ""), ";a" => (;a, "").
template <int B> void addParamLine(_autostartCfg& cfg, valueView v) {
    paramPair pair;
    pair.name.assign(v);
    int split = findCharNoCase(pair.name, ';');
    if (split > 0) {
        // The value is taken from the characters already copied into name, and only then is name
        // shortened to the part before ';'.
        pair.value.assign(valueView(pair.name.characters + split + 1, pair.name.length - split - 1));
        pair.name = left(pair.name, split);
    }
    addParam(cfg.programs[B], pair);
}

// One row of the key table: the description that cfgKeyAt hands out, and the setter that
// parseCfgLine calls with the trimmed value.
struct cfgKey {
    cfgKeyInfo info;
    void (*apply)(_autostartCfg&, valueView);
};

using C = _autostartCfg;
using P = programCfg;

template <typename Record, auto Field> using fieldType = std::remove_reference_t<decltype(std::declval<Record&>().*Field)>;
// Reads a numeric field back as int64_t. Number keys carry this reader in their description; the
// other kinds carry none.
template <auto Field> int64_t readNumber(const _autostartCfg& cfg) { return static_cast<int64_t>(cfg.*Field); }

template <auto Field> cfgKey textKey(const char* key, cfgValueKind kind = cfgValueKind::text) {
    // Text keys describe themselves by the field's capacity, taken from its type, and by -1 in
    // place of a program block.
    return {{key, kind, -1, fieldType<C, Field>::capacity, false, nullptr}, setText<Field>};
}
template <auto Field> cfgKey flagKey(const char* key) { return {{key, cfgValueKind::flag, -1, 1, false, nullptr}, setFlag<Field>}; }
template <auto Field> cfgKey numberKey(const char* key, void (*apply)(_autostartCfg&, valueView) = setNumber<Field>) {
    using type = fieldType<C, Field>;
    // Number keys describe their field by its width in bits and its signedness, both taken from
    // the field's type: a uint8_t field gives 8 and unsigned.
    return {{key, cfgValueKind::number, -1, int(8 * sizeof(type)), std::is_signed_v<type>, readNumber<Field>}, apply};
}
template <int B, auto Field> cfgKey blockTextKey(const char* key, cfgValueKind kind = cfgValueKind::text) {
    return {{key, kind, B, fieldType<P, Field>::capacity, false, nullptr}, setBlockText<B, Field>};
}
template <int B, auto Field> cfgKey blockFlagKey(const char* key) { return {{key, cfgValueKind::flag, B, 1, false, nullptr}, setBlockFlag<B, Field>}; }
template <int B> cfgKey noLocalCopyKey(const char* key) { return {{key, cfgValueKind::inverseFlag, B, 1, false, nullptr}, setNoLocalCopy<B>}; }
template <int B> cfgKey threadKey(const char* key) {
    return {{key, cfgValueKind::threadName, B, std::remove_extent_t<decltype(P::ThreadToCheck)>::capacity, false, nullptr}, addThread<B>};
}
template <int B> cfgKey paramKey(const char* key) {
    return {{key, cfgValueKind::parameter, B, decltype(paramPair::name)::capacity, false, nullptr}, addParamLine<B>};
}

// Tried in this order; the first key the line starts with wins.
const cfgKey keys[] = {
    textKey<&C::loginUser>("loginUser="),
    textKey<&C::loginPassword>("loginPassword=", cfgValueKind::encoded),
    textKey<&C::loginDomain>("loginDomain="),
    flagKey<&C::LoadUserProfile>("LoadUserProfile="),
    flagKey<&C::ElevateToken>("ElevateToken="),
    flagKey<&C::StartOnce>("StartOnce="),
    flagKey<&C::writeLogFile>("writeLogFile="),
    flagKey<&C::writeLogFile>("UseLogFile="),
    numberKey<&C::StartupWaittime>("StartupWaittime="),
    textKey<&C::azureCloudConnectorHost>("azureCloudConnectorHost="),
    textKey<&C::azureCloudConnectorIp>("azureCloudConnectorIp="),
    textKey<&C::azureProgramShareHost>("azureProgramShareHost="),
    textKey<&C::azureProgramShareIp>("azureProgramShareIp="),
    textKey<&C::azureDataShareHost>("azureDataShareHost="),
    textKey<&C::azureDataShareIp>("azureDataShareIp="),
    textKey<&C::domainAdmin>("domainAdmin="),
    textKey<&C::domainAdminPass>("domainAdminPass=", cfgValueKind::encoded),
    textKey<&C::domainOU>("domainOU="),
    textKey<&C::domainURL>("domainURL="),
    flagKey<&C::loginAddUserToAdminGroup>("loginAddUserToAdminGroup="),
    textKey<&C::useClientName>("useClientName="),
    flagKey<&C::addUserToMachine>("addUserToMachine="),
    flagKey<&C::addUserToMachine>("addLoginUserToMachine="),
    flagKey<&C::changeMachineName>("changeMachineName="),
    flagKey<&C::changeUser>("changeUser="),
    flagKey<&C::restartMachine>("restartMachine="),
    flagKey<&C::openFireWallports>("openFireWallports="),
    textKey<&C::addLocalUser>("addLocalUser="),
    textKey<&C::addLocalUserPassword>("addLocalUserPassword=", cfgValueKind::encoded),
    flagKey<&C::setTimeZone>("setTimeZone="),
    numberKey<&C::time>("time=", setTime),
    numberKey<&C::timeZoneOffset>("timeZoneOffset="),
    numberKey<&C::timeZoneID>("timeZoneID="),
    flagKey<&C::timeIsSummertime>("timeIsSummertime="),
    flagKey<&C::linuxKXMountExecute>("linuxKXMountExecute="),
    numberKey<&C::linuxKXMountType>("linuxKXMountType="),
    textKey<&C::linuxKXMountFileserverShare>("linuxKXMountFileserverShare="),
    textKey<&C::linuxKXMountLocalFolder>("linuxKXMountLocalFolder="),
    textKey<&C::linuxKXMountFlags>("linuxKXMountFlags="),
    flagKey<&C::linuxAllowSshLogin>("linuxAllowSshLogin="),
    numberKey<&C::linuxUMask>("linuxUMask=", setUMask),
    textKey<&C::metricsFolder>("metricsFolder="),
    blockTextKey<0, &P::Executable>("Executable=", cfgValueKind::encoded),
    blockTextKey<1, &P::Executable>("Executable2=", cfgValueKind::encoded),
    blockTextKey<0, &P::LocalDataFolder>("LocalDataFolder="),
    blockTextKey<1, &P::LocalDataFolder>("LocalDataFolder2="),
    blockFlagKey<0, &P::BackupServer>("BackupServer="),
    blockFlagKey<1, &P::BackupServer>("BackupServer2="),
    noLocalCopyKey<0>("NoLocalCopy="),
    noLocalCopyKey<1>("NoLocalCopy2="),
    blockFlagKey<0, &P::StartExeDebugMode>("StartExeDebugMode="),
    blockFlagKey<1, &P::StartExeDebugMode>("StartExeDebugMode2="),
    threadKey<0>("ThreadToCheck="),
    threadKey<1>("ThreadToCheck2="),
    blockTextKey<0, &P::ThreadToCheckPath>("ThreadToCheckPath="),
    blockTextKey<1, &P::ThreadToCheckPath>("ThreadToCheckPath2="),
    paramKey<0>("addParam="),
    paramKey<1>("addParam2="),
};
// Counted from the array itself, so it follows every row added to or removed from the table.
constexpr int keyCount = int(sizeof(keys) / sizeof(keys[0]));

} // namespace

_autostartCfg::_autostartCfg() {
    // writeLogFile is set first because resetCfg keeps whatever value it finds there.
    writeLogFile = false;
    resetCfg(*this);
}

void resetCfg(_autostartCfg& cfg) {
    bool keepWriteLogFile = cfg.writeLogFile;
    // Every field is an integer, a flag or a character array, so all-zero bytes are the
    // cleared record; it also overwrites any password of the previous read.
    std::memset(static_cast<void*>(&cfg), 0, sizeof(cfg));
    cfg.writeLogFile = keepWriteLogFile;
    // These are the defaults that differ from zero; a key absent from the file leaves these values
    // in place.
    cfg.programs[0].localCopy = true;
    cfg.programs[1].localCopy = true;
    cfg.loginAddUserToAdminGroup = true;
    cfg.LoadUserProfile = true;
    cfg.ElevateToken = true;
    cfg.StartupWaittime = 20;
    cfg.changeUser = true;
    cfg.linuxKXMountLocalFolder.assign("/mnt/KXNetShare");
    cfg.linuxKXMountExecute = true;
    cfg.linuxAllowSshLogin = true;
    cfg.linuxUMask = 2;
    cfg.openFireWallports = true;
}

int cfgKeyCount() { return keyCount; }

// An index out of range gives the first row rather than failing.
const cfgKeyInfo& cfgKeyAt(int index) { return keys[index < 0 || index >= keyCount ? 0 : index].info; }

cfgLineMatch matchCfgLine(textView<char> line) {
    cfgLineMatch match;
    std::size_t begin = 0, end = line.length;
    while (begin < end && line.data[begin] == ' ') ++begin;
    while (end > begin && line.data[end - 1] == ' ') --end;
    // Blank lines, lines of spaces only and lines starting with '#' after their leading spaces
    // return the default-constructed match, with no text set.
    if (begin == end || line.data[begin] == '#') return match;
    const char* text = line.data + begin;
    match.text = valueView(text, end - begin);
    // Lines without '=' are reported as noEquals and carry their trimmed text.
    if (std::memchr(text, '=', end - begin) == nullptr) {
        match.what = cfgLineMatch::noEquals;
        return match;
    }
    // A CR left by the line splitting, as on a last line ending in CR without LF, is dropped here.
    // It is checked after the spaces were trimmed, so spaces before it stay in the text and are
    // stripped from the value below.
    if (line.data[end - 1] == '\r') --end;

    std::size_t length = end - begin;
    match.text = valueView(text, length);
    match.what = cfgLineMatch::unknownKey;
    for (int i = 0; i < keyCount; ++i) {
        std::size_t keyLength = std::strlen(keys[i].info.key);
        // Keys match case-insensitively as a prefix of the line, and the first row wins.
        // "STARTUPWAITTIME= 30" finds StartupWaittime= and, once the spaces after '=' are skipped,
        // gives the value "30".
        if (length < keyLength || !equalCharsNoCase(text, keys[i].info.key, keyLength)) continue;
        std::size_t from = keyLength, to = length;
        while (from < to && text[from] == ' ') ++from;
        while (to > from && text[to - 1] == ' ') --to;
        match.keyIndex = i;
        match.value = valueView(text + from, to - from);
        // A key with nothing after it, such as "loginUser=", is reported as emptyValue and is not
        // applied, so the field keeps its default.
        match.what = from < to ? cfgLineMatch::matched : cfgLineMatch::emptyValue;
        return match;
    }
    return match;
}

void parseCfgLine(_autostartCfg& cfg, std::string& line) {
    cfgLineMatch match = matchCfgLine(textView<char>(line.data(), line.size()));
    // The value points into line, so the setter must run before the line is wiped and cleared.
    if (match.what == cfgLineMatch::matched) keys[match.keyIndex].apply(cfg, match.value);
    wipeBytes(line.data(), line.size());
    line.clear();
}

void addParam(programCfg& block, const paramPair& pair) {
    // A parameter of the same name (compared byte for byte, so case counts) takes the new pair in
    // place. A new name is added only while fewer than 10 are held, and is dropped otherwise.
    uint32_t used = block.paramCount < 15 ? block.paramCount : 15;
    for (uint32_t i = 0; i < used; ++i) {
        paramPair& p = block.params[i];
        if (p.name.length == pair.name.length && std::memcmp(p.name.characters, pair.name.characters, pair.name.length) == 0) {
            p = pair;
            return;
        }
    }
    if (block.paramCount < 10) block.params[block.paramCount++] = pair;
}

void addParam(programCfg& block, const char* name, valueView value) {
    paramPair pair;
    pair.name.assign(name);
    pair.value.assign(value);
    addParam(block, pair);
}

void forEachCfgLine(const char* bytes, std::size_t size, void (*use)(void* context, std::string& line), void* context) {
    // Split at LF, dropping the CR of a CR LF pair as a text stream would: every platform then
    // sees the same lines.
    std::string line;
    line.reserve(1024);
    std::size_t begin = 0;
    // i runs up to size inclusive, so the last line needs no final LF. At i == size only a
    // non-empty rest is passed on, so "a=1\n" gives one line, while blank lines inside the text
    // are still passed. Example: "a=1\r\nb=2" yields "a=1" and "b=2".
    for (std::size_t i = 0; i <= size; ++i) {
        if (i < size && bytes[i] != '\n') continue;
        std::size_t end = i;
        if (i < size && end > begin && bytes[end - 1] == '\r') --end;
        if (i < size || end > begin) {
            line.assign(bytes + begin, end - begin);
            use(context, line);
        }
        begin = i + 1;
    }
    // The callback normally wipes each line itself; this wipes whatever the last call left behind.
    wipeBytes(line.data(), line.size());
}

bool readConfigText(_autostartCfg& cfg, const char* bytes, std::size_t size, str250& errorText) {
    errorText.clear();
    // The record is reset first, so a key absent from this text never carries over a value from an
    // earlier read.
    resetCfg(cfg);
    forEachCfgLine(
        bytes, size, [](void* record, std::string& line) { parseCfgLine(*static_cast<_autostartCfg*>(record), line); }, &cfg);
    // The outcome and any error text come from deriveCfg, once all lines are applied.
    return deriveCfg(cfg, false, errorText);
}

namespace {

// The whole file in one heap block; every block given up on the way is wiped first, since the
// file holds passwords.
class fileBytes {
public:
    ~fileBytes() { release(); }
    // Ends at the end of the file or at a read error (or when no bigger block can be had): what
    // was read by then is the file.
    void read(std::FILE* file) {
        for (;;) {
            // The block grows only when full. A 10,000-byte file fills 4096 and then 8192, and is
            // read whole into 16384; the last fread then returns 0.
            if (size == capacity && !grow()) return;
            std::size_t got = std::fread(bytes + size, 1, capacity - size, file);
            size += got;
            // A short read does not stop the loop; another fread is tried, and only one that
            // returns nothing stops it.
            if (got == 0) return;
        }
    }
    const char* data() const { return bytes; }
    std::size_t length() const { return size; }

private:
    bool grow() {
        std::size_t bigger = capacity ? 2 * capacity : 4096;
        char* block = static_cast<char*>(std::malloc(bigger));
        // On failure the old block stays, and read stops with what it already has.
        if (!block) return false;
        if (size) std::memcpy(block, bytes, size);
        // The old block is wiped over its whole capacity and freed only after its bytes are in the
        // new one.
        release();
        bytes = block;
        capacity = bigger;
        return true;
    }
    void release() {
        if (bytes) wipeBytes(bytes, capacity);
        std::free(bytes);
        bytes = nullptr;
    }
    char* bytes = nullptr;
    std::size_t size = 0, capacity = 0;
};

} // namespace

bool readConfigFile(_autostartCfg& cfg, const str250& path, str250& errorText, bool* opened) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    // opened lets the caller tell a failed open from a failure in deriveCfg, since both return
    // false.
    if (opened) *opened = file != nullptr;
    if (!file) {
        // The reason is built right after the failed fopen and before resetCfg, so the system
        // error it reads is the one from that open.
        str250 reason(" Unable to open file! ");
        reason.append(systemErrorText());
        resetCfg(cfg);
        errorText = reason;
        return false;
    }
    fileBytes content;
    content.read(file);
    std::fclose(file);
    return readConfigText(cfg, content.data(), content.length(), errorText);
}

cfgPathKind cfgPathKindOf(const str250& path) {
    // A file wins, then a folder; only a path that is neither gets the open attempt below.
    if (fileInfo(path.c_str(), nullptr, nullptr)) return cfgPathKind::present;
    if (folderExists(path.c_str())) return cfgPathKind::folder;
    // Neither a file nor a folder to the look-up: the open says whether the name is absent or
    // merely out of reach (the read then names the system's reason).
    std::FILE* file = path.isEmpty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (file) {
        std::fclose(file);
        return cfgPathKind::present;
    }
    // ENOENT and ENOTDIR count as absent; every other failure, such as a denied access, counts as
    // present. An empty path is missing before errno is looked at.
    return path.isEmpty() || errno == ENOENT || errno == ENOTDIR ? cfgPathKind::missing : cfgPathKind::present;
}

uint8_t readStartupWaittime(const str250& path) {
    // A fresh record carries the default 20, which is the answer when the file is absent or has no
    // usable StartupWaittime line.
    auto scratch = std::make_unique<_autostartCfg>();
    std::FILE* file = path.isEmpty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (!file) return scratch->StartupWaittime;
    fileBytes content;
    content.read(file);
    std::fclose(file);
    // Only this one key is applied, by the reader's own rules; every other line is wiped
    // unread, since it may hold a password.
    forEachCfgLine(
        content.data(), content.length(),
        [](void* context, std::string& line) {
            cfgLineMatch match = matchCfgLine(textView<char>(line.data(), line.size()));
            // The line is matched twice: here to select it, and again inside parseCfgLine to apply
            // it. When the key appears more than once, the last such line wins.
            if (match.what == cfgLineMatch::matched && std::strcmp(cfgKeyAt(match.keyIndex).key, "StartupWaittime=") == 0) {
                parseCfgLine(*static_cast<_autostartCfg*>(context), line);
                return;
            }
            wipeBytes(line.data(), line.size());
            line.clear();
        },
        scratch.get());
    return scratch->StartupWaittime;
}

} // namespace kx
