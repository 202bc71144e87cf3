/*
 * A command-line tool for the service's configuration: it encodes passwords and program paths,
 * checks a file, shows what the service would start from it, and reports the service's status
 * file. runCfgTool picks the command from argv[1] and the argument count, appends all output to
 * io.out and io.err instead of printing, and returns the exit status 0, 1 or 2. Texts that may
 * hold passwords live in wipedString so they are wiped on release. An encoded value is printed
 * only after the service's own reader, readConfigText, reads it back. show applies each program
 * block the way _watchProcess::applyEntryCfg does, then masks the password.
 */
#include "tools/cfg_tool.h"

#include "base/platform_rules.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "audit/cfg_file_rights.h"
#include "base/code_page.h"
#include "base/file_system.h"
#include "base/fixed_string.h"
#include "base/platform_rules.h"
#include "base/system_info.h"
#include "base/text_list.h"
#include "base/time_text.h"
#include "config/autostart_cfg.h"
#include "config/cfg_check.h"
#include "config/derived_cfg.h"
#include "config/encoded_values.h"
#include "config/mount_options.h"
#include "service/startup_paths.h"
#include "supervision/command_line.h"
#include "supervision/entry_rules.h"
#include "supervision/launch.h"
#include "tools/secret_input.h"
#include "tools/service_query.h"
#include "report/metrics_file.h"
#include "tools/status_tool.h"

namespace kx {

namespace {

// Printed to io.out for help, and to io.err with status 2 for any command line that matches
// nothing.
const char* const usage =
    "Usage:\n"
    "  kxcfg encode password             encodes the password read from standard input\n"
    "  kxcfg encode path PROGRAM_PATH    encodes a program path for \"Executable=\"\n"
    "  kxcfg check FILE                  reports what the service ignores, cuts or refuses\n"
    "  kxcfg show [--linux] FILE [SERVICE_FOLDER]\n"
    "                                    shows what the service will start (on Windows;\n"
    "                                    --linux: what the Linux daemon will start)\n"
    "  kxcfg status [--json] [SERVICE_FOLDER | STATUS_FILE]\n"
    "                                    shows what the service is doing (its status file)\n"
    "Exit status: 0 done (check: no problems), 1 warnings, 2 errors.\n"
    "status: 0 all programs run, 1 one does not or the status is stale, 2 no status, or the service is\n"
    "        stopped or gone.\n";

// Wipes a text that held a password when it goes out of scope.
struct wipedString {
    std::string text;
    ~wipedString() { wipeBytes(text.data(), text.size()); }
};

// The whole file, wiped on release: it may hold passwords.
bool readFileBytes(const char* path, wipedString& bytes, std::string& err) {
    // Opened in binary mode so the bytes arrive as stored. On failure bytes stays untouched and
    // only err grows.
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        err += std::string("kxcfg: cannot open ") + path + "\n";
        return false;
    }
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) bytes.text.append(chunk, got);
    // The stack buffer is wiped as well, since it still holds the file's last chunk.
    wipeBytes(chunk, sizeof(chunk));
    std::fclose(file);
    return true;
}

// The record the service's reader builds from a text.
std::unique_ptr<_autostartCfg> readRecord(const std::string& text, str250& reason) {
    // Null when the reader refuses the text; reason then holds the reader's explanation.
    auto cfg = std::make_unique<_autostartCfg>();
    if (!readConfigText(*cfg, text.data(), text.size(), reason)) return nullptr;
    return cfg;
}

// ---- encode -----------------------------------------------------------------------------

bool startsWithMarker(const std::string& value) { return value.rfind("kxCA", 0) == 0 || value.rfind("kxCB", 0) == 0; }

int encodePassword(cfgToolIo& io) {
    // A caller can supply its own reader; without one, the standard-input reader is used.
    if (!io.readSecret) io.readSecret = readSecretLine;
    wipedString password, again;
    bool fromTerminal = false;
    if (!io.readSecret("Password: ", password.text, fromTerminal)) {
        io.err += "kxcfg: no password on standard input\n";
        return 2;
    }
    // The second prompt comes only when the first line came from a terminal; piped input is read
    // once.
    if (fromTerminal && (!io.readSecret("Again: ", again.text, fromTerminal) || again.text != password.text)) {
        io.err += "kxcfg: the two passwords differ\n";
        return 2;
    }
    if (password.text.empty()) {
        io.err += "kxcfg: the password is empty\n";
        return 2;
    }
    if (startsWithMarker(password.text)) {
        io.err += "kxcfg: a password may not start with \"kxCA\" or \"kxCB\": the service would take it as encoded\n";
        return 2;
    }
    str150 encoded;
    // Anything longer than the capacity (150) is refused before assign, so assign never cuts the
    // password.
    bool fits = password.text.size() <= static_cast<std::size_t>(encoded.capacity);
    if (fits) {
        encoded.assign(password.text.c_str());
        // The service decodes loginPassword with capacity 150; total 0 gives the shortest text.
        fits = encodeCA(encoded, encoded.capacity, 0);
    }
    if (!fits) {
        wipe(encoded);
        io.err += "kxcfg: the password is too long to encode for loginPassword= (at most 90 characters)\n";
        return 2;
    }
    // Proof through the service's own reader before anything is printed.
    wipedString probe;
    // The encoded value goes into a minimal configuration text, held in a wipedString because it
    // carries the secret.
    probe.text = std::string("loginUser=u\nloginPassword=") + encoded.c_str() + "\n";
    str250 reason;
    auto cfg = readRecord(probe.text, reason);
    bool same = false;
    if (cfg) {
        secretText<150> plain;
        // A match needs both a successful decode and exactly the text that was typed.
        same = plainLoginPassword(*cfg, plain.text) && password.text == plain.text.c_str();
    }
    // The record is reset whether or not it matched.
    if (cfg) resetCfg(*cfg);
    if (!same) {
        wipe(encoded);
        io.err += "kxcfg: the encoded password does not read back; nothing printed\n";
        return 2;
    }
    // The encoded copy is wiped right after it is appended to the output.
    io.out += std::string(encoded.c_str()) + "\n";
    wipe(encoded);
    // Only a note; the exit status stays 0.
    if (password.text.size() > 32)
        io.err += "kxcfg: note: longer than 32 characters, the password reaches the started programs' \"-user\" "
                  "parameter empty\n";
    return 0;
}

int encodePath(const char* path, cfgToolIo& io) {
    std::string plain(path);
    // Refusals are checked in order: empty, then longer than 500, then already encoded. A path
    // that passes always fits str500.
    if (plain.empty() || startsWithMarker(plain) || plain.size() > 500) {
        io.err += plain.empty() ? "kxcfg: the path is empty\n"
                : plain.size() > 500 ? "kxcfg: the path is longer than 500 characters\n"
                                     : "kxcfg: the path is already encoded\n";
        return 2;
    }
    str500 encoded(path);
    // Encoding enlarges the text, so a path within 500 can still fail here.
    if (!encodeCA(encoded, encoded.capacity, 0)) {
        io.err += "kxcfg: the path is too long to encode for Executable= (at most 324 characters)\n";
        return 2;
    }
    // The service must read the encoded path as it reads the same path written plain.
    str250 reason;
    // Both texts are read and programs[0].Executable compared. Either read failing, or a
    // difference, prints nothing. reason is shared, so the second read overwrites it.
    auto fromEncoded = readRecord(std::string("Executable=") + encoded.c_str() + "\n", reason);
    auto fromPlain = readRecord("Executable=debug" + plain + "\n", reason);
    if (!fromEncoded || !fromPlain || !(fromEncoded->programs[0].Executable == fromPlain->programs[0].Executable)) {
        io.err += "kxcfg: the encoded path does not read back; nothing printed\n";
        return 2;
    }
    io.out += std::string(encoded.c_str()) + "\n";
    return 0;
}

// ---- show -------------------------------------------------------------------------------

// The "-user" value with its password part replaced: domain/user/********, or domain/user/ when
// the password does not fit the command line.
void maskUser(programCfg& block, const _autostartCfg& cfg) {
    // At most 10 pairs are looked at. Every "-user" pair is rewritten, e.g. domain D and user u
    // give "D/u/" followed by maskedPassword when userValueCarriesPassword holds.
    for (uint32_t i = 0; i < block.paramCount && i < 10; ++i) {
        paramPair& p = block.params[i];
        if (!(p.name == str500("-user"))) continue;
        bool hasPassword = userValueCarriesPassword(cfg);
        p.value.assign(cfg.loginDomain);
        p.value.append('/');
        p.value.append(cfg.loginUser);
        p.value.append('/');
        if (hasPassword) p.value.append(maskedPassword);
    }
}

void line(std::string& out, const char* label, const std::string& value) {
    out += "  ";
    out += label;
    // Labels are padded to column 22 after two spaces, e.g. "program:" (8 characters) gets 14
    // spaces. An empty label gets all 22, so continuation lines align under the values.
    out.append(label[0] ? 22 - std::strlen(label) : 22, ' ');
    out += value + "\n";
}

// One watched program, as its entry applies its block and starts it.
bool showProgram(int index, programCfg& block, const _autostartCfg& cfg, const char* serviceFolder, std::string& out) {
    // Index 0 is the Executable= block; any other index is labelled Executable2=.
    out += "Program " + std::to_string(index + 1) + (index == 0 ? " (Executable=)\n" : " (Executable2=)\n");
    str25 processName = imageNameOf(block.Executable);
    // The same refusal that makes applyEntryCfg return false. The caller turns false into status
    // 2.
    if (processName.isEmpty()) {
        line(out, "program:", block.Executable.c_str());
        out += "  the service stops: the path names no file (\"Error reading config file values EP! \")\n";
        return false;
    }
    const bool onLinux = linuxRules();
    bool isServer = isFarmServerImage(processName);
    str500 root = farmRoot(block);
    // As in applyEntryCfg: a farm root shorter than 5 characters switches localCopy off on the
    // record's own block.
    if (root.length < 5) block.localCopy = false;
    buildLaunchParams(block, cfg);

    line(out, "program:", block.Executable.c_str());
    line(out, "image name:", processName.c_str());
    line(out, "farm server:", isServer ? "yes" : "no");
    line(out, "farm root:", root.c_str());

    str500 networkPath = block.Executable;
    replaceAllNoCase(networkPath, "(64bit)", "64");
    // "(64bit)" becomes "64" case-insensitively. The cache is lc64 when the folder part contains
    // "64", else lc32.
    std::string cache = findNoCase(folderOf(networkPath), "64") >= 0 ? "lc64" : "lc32";
    std::string application = networkPath.c_str();
    if (onLinux) {
        line(out, "starts from:", "the configured path (no local copy on Linux)");
    } else if (block.localCopy) {
        // serviceFolder ends with a separator, as runCfgTool makes sure, so the cache name can be
        // appended directly.
        application = std::string(serviceFolder) + cache + "\\" + fileNameOf(networkPath).c_str();
        line(out, "starts from:", "the local copy in " + std::string(serviceFolder) + cache + "\\ (the share when the copy fails)");
    } else {
        line(out, "starts from:", root.length < 5 ? "the share (the farm root is too short for a local copy)" : "the share (NoLocalCopy=1)");
    }
    line(out, "thread-check folder:", block.ThreadToCheckPath.isEmpty() ? "none" : block.ThreadToCheckPath.c_str());
    std::string threads;
    // At most 5 names are shown, joined with ", "; an empty name still takes its place in the
    // list.
    for (int t = 0; t < block.threadToCheckCount && t < 5; ++t) threads += (t ? ", " : "") + std::string(block.ThreadToCheck[t].c_str());
    line(out, "thread names:", threads.empty() ? "none" : threads);

    // The candidates in the order the entry tries them; the last is taken without a look.
    for (int i = 0; i < commanderCandidateCount; ++i)
        if (commanderCandidateUsed(i))
            line(out, i == 0 ? "commander paths:" : "",
                 commanderCandidate(i, str500(serviceFolder), block.Executable, isServer ? "Server" : "Client").c_str());

    // The account shown follows changeUser, named the way each system names it.
    if (onLinux)
        line(out, "runs as:", cfg.changeUser ? "the local account " + std::string(cfg.loginUser.c_str())
                                             : std::string("the daemon's account (changeUser=0)"));
    else
        line(out, "runs as:", cfg.changeUser ? "the login user " + std::string(cfg.loginDomain.c_str()) + "\\" + cfg.loginUser.c_str()
                                             : std::string("the service's account (changeUser=0)"));
    // A copy is masked, so the block held by the record keeps its real "-user" value.
    auto shown = std::make_unique<programCfg>(block);
    maskUser(*shown, cfg);
    if (onLinux) {
        // An argument vector, no command line: shown as a shell would need it typed.
        std::string vector = application;
        _textList arguments = defaultArguments(*shown);
        for (int i = 0; i < arguments.count; ++i) {
            std::string argument = utf8Of(arguments.items[i].view());
            // An argument stays bare only when it is non-empty and has none of space, tab, quotes,
            // backslash, dollar or backtick. For example -port stays as it is and "a b" becomes 'a
            // b'.
            bool plain = !argument.empty() && argument.find_first_of(" \t'\"\\$`") == std::string::npos;
            vector += plain ? " " + argument : " '" + argument + "'";
        }
        line(out, "arguments:", vector);
        return true;
    }
    // Widened through the code page as the service widens what it starts.
    wstr250 app(systemWideOf(application.c_str()));
    // UTF-8 for the console, so that every character survives.
    line(out, "command line:", utf8Of(buildCommandLine(app, defaultArguments(*shown)).view()));
    return true;
}

// The farm share the Linux daemon mounts before it starts anything. The mount options are shown
// with the password's value masked.
void showShare(const _autostartCfg& cfg, std::string& out) {
    // Nothing is shown when no share is configured.
    if (cfg.linuxKXMountFileserverShare.isEmpty()) return;
    out += "\nFarm share (Linux only; Windows stores these settings and mounts nothing)\n";
    line(out, "share:", cfg.linuxKXMountFileserverShare.c_str());
    line(out, "mounted on:", cfg.linuxKXMountLocalFolder.c_str());
    const uint8_t type = cfg.linuxKXMountType;
    // Type 0 is cifs and 1 is nfs; any other value is shown with its number as a mount that fails.
    line(out, "type:", type == 0 ? "cifs" : type == 1 ? "nfs" : "unknown (linuxKXMountType=" + std::to_string(type) + "): the mount fails");
    line(out, "programs on it:", cfg.linuxKXMountExecute ? "may run (exec)" : "may not run (noexec)");
    line(out, "mount options:", cfg.linuxKXMountFlags.isEmpty() ? "none" : maskedMountOptions(cfg.linuxKXMountFlags.c_str()));
}

} // namespace

int showConfigText(const char* bytes, std::size_t size, const char* serviceFolder, std::string& out, const char* fileName) {
    // A file the service refuses must not look startable: its errors come before the programs.
    cfgCheckReport checked = checkConfigText(bytes, size);
    // Only error-severity findings are printed here; warnings are left to check.
    cfgCheckReport errors;
    for (const cfgFinding& f : checked.findings)
        if (f.severity == cfgSeverity::error) errors.findings.push_back(f);
    if (!errors.findings.empty()) out += formatReport(errors, fileName) + "\n";
    auto cfg = std::make_unique<_autostartCfg>();
    str250 reason;
    bool read = readConfigText(*cfg, bytes, size, reason);
    // When the reader refuses the file, the record is reset and the result is 2 without any
    // program shown.
    if (!read) {
        out += std::string("The service cannot read this configuration:") + reason.c_str() + "\n";
        resetCfg(*cfg);
        return 2;
    }
    int status = 0;
    bool any = false;
    // Both blocks are tried. Blocks without Executable are skipped, and a blank line separates the
    // ones shown.
    for (int b = 0; b < 2; ++b) {
        if (cfg->programs[b].Executable.isEmpty()) continue;
        if (any) out += "\n";
        any = true;
        // A failing program sets status 2, but the next block is still shown.
        if (!showProgram(b, cfg->programs[b], *cfg, serviceFolder, out)) status = 2;
    }
    if (!any) out += "No program configured: the service watches nothing.\n";
    showShare(*cfg, out);
    out += "\nMetrics\n";
    line(out, "written to:", cfg->metricsFolder.isEmpty() ? std::string("nowhere (metricsFolder= is not set)")
                                                          : std::string(metricsFilePath(cfg->metricsFolder).c_str()) +
                                                                " (Prometheus text format, after every cycle)");
    resetCfg(*cfg);
    // Check errors make the result 2 even when the reader accepted the file and every program was
    // shown.
    return errors.findings.empty() ? status : 2;
}

int runCfgTool(int argc, const char* const* argv, cfgToolIo& io) {
    // With no argument the command is empty and falls through to the usage text with status 2.
    std::string command = argc > 1 ? argv[1] : "";
    // The argument counts must match exactly; one argument too many ends in the usage text.
    if (command == "encode" && argc == 3 && std::strcmp(argv[2], "password") == 0) return encodePassword(io);
    if (command == "encode" && argc == 4 && std::strcmp(argv[2], "path") == 0) return encodePath(argv[3], io);
    if (command == "check" && argc == 3) {
        wipedString bytes;
        if (!readFileBytes(argv[2], bytes, io.err)) return 2;
        cfgCheckReport report = checkConfigText(bytes.text.data(), bytes.text.size());
        // The daemon judges the file's owner and mode before it reads it; so does the check.
        addCfgFileVerdict(argv[2], report);
        io.out += formatReport(report, argv[2]);
        // The exit status comes from the report: 0 no problems, 1 warnings, 2 errors.
        return report.exitStatus();
    }
    // --linux is recognised only directly after "show"; it shifts FILE and SERVICE_FOLDER one
    // place right.
    bool onLinux = command == "show" && argc > 2 && std::strcmp(argv[2], "--linux") == 0;
    int first = onLinux ? 3 : 2;
    if (command == "show" && (argc == first + 1 || argc == first + 2)) {
        // Whatever the host: the Windows service's result unless the Linux daemon's is asked for.
        targetSystemScope rules(onLinux ? targetSystem::linuxSystem : targetSystem::windowsSystem);
        const char separator = pathSeparator();
        wipedString bytes;
        if (!readFileBytes(argv[first], bytes, io.err)) return 2;
        std::string folder;
        if (argc == first + 2) {
            folder = argv[first + 1];
            // A given folder without a trailing slash or backslash gets the separator appended,
            // e.g. "/opt/kx" becomes "/opt/kx" plus separator.
            if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += separator;
        } else {
            // The file lies beside the service's executable.
            folder = argv[first];
            std::size_t slash = folder.find_last_of("\\/");
            // A bare file name with no slash stands for the current folder, "." followed by the
            // separator.
            folder = slash == std::string::npos ? std::string(".") + separator : folder.substr(0, slash + 1);
        }
        return showConfigText(bytes.text.data(), bytes.text.size(), folder.c_str(), io.out, argv[first]);
    }
    if (command == "status" && argc <= 4) {
        bool json = false;
        std::string folder;
        // --json may come anywhere. The first other argument is the folder or file; a second one
        // is refused with the usage text.
        for (int i = 2; i < argc; ++i) {
            if (std::strcmp(argv[i], "--json") == 0) json = true;
            else if (folder.empty()) folder = argv[i];
            else {
                io.err += usage;
                return 2;
            }
        }
        bool ownFolder = folder.empty();
        if (ownFolder) {
            // kxcfg lies beside the service.
            str250 self;
            // When the module name cannot be read, folder stays empty and statusFileOf gets the
            // empty text.
            if (moduleFileName(self)) folder = parentFolder(self).c_str();
        }
        // A folder is a service's folder; a file is a status file (one collected from a node).
        std::string path = !ownFolder && !folderExists(folder.c_str()) && fileInfo(folder.c_str(), nullptr, nullptr) ? folder : statusFileOf(folder);
        std::string text;
        std::FILE* file = std::fopen(path.c_str(), "rb");
        // Only under Linux rules and only for a permission error; any other open failure goes on
        // with no file.
        if (!file && linuxRules() && (errno == EACCES || errno == EPERM)) {
            // The file may well be there and the daemon running: an account that may not read
            // its folder must not be told there is no status.
            io.err += "kxcfg: permission denied: " + shownText(path) + ", add the account to group " + statusReadersGroup + "\n";
            return 2;
        }
        if (file) {
            char buffer[4096];
            // Reading stops once the text exceeds statusReadLimit. A file of exactly the limit is
            // accepted; anything larger is refused below.
            for (std::size_t n; text.size() <= statusReadLimit && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
            std::fclose(file);
            if (text.size() > statusReadLimit) {
                io.err += "kxcfg: " + shownText(path) + " is larger than " + std::to_string(statusReadLimit / 1024) + " KiB: not a status file\n";
                return 2;
            }
        }
        statusHost host{localMachineName(true).c_str(), serviceProcessCheck};
        // A file that could not be opened passes null text, and showStatus then reports that there
        // is no status. The current time lets it judge staleness.
        return showStatus(file ? &text : nullptr, path, nowSeconds(), queryInstalledService(), json, io.out, &host);
    }
    // Help goes to io.out with status 0, unlike an unknown command, which goes to io.err with
    // status 2.
    if (command == "--help" || command == "-h" || command == "help") {
        io.out += usage;
        return 0;
    }
    io.err += usage;
    return 2;
}

} // namespace kx
