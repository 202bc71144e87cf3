/*
 * Mounts the farm share and checks the mount table, through the `mountSystem` seam.
 * `parseMountInfo` turns mountinfo text into entries, and `isMountOf` and `procShowsEveryProcess`
 * judge those entries. `mountArguments` builds the mount(8) call. `shareReady` ties these
 * together: it reads the table, and if the folder is not yet the share, it creates the folder,
 * writes a credentials file, mounts, deletes the file and reads the table again to confirm.
 * `shareMountFailed` is kept between calls so that a recovery is logged after a failure.
 */
#include "service/share_mount.h"

#include <cstring>

#include "base/platform_rules.h"
#include "config/derived_cfg.h"
#include "config/mount_options.h"
#include "service/autostart_service.h"
#include "service/daemon_notify.h"

namespace kx {

namespace {

// Set by setMountSystem; while null, theMountSystem falls back to platformMountSystem.
mountSystem* installedMountSystem = nullptr;

// mountinfo writes a blank, a tab, a line feed and a backslash in a field as "\" and three octal
// digits.
std::string unescaped(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The index check makes sure three characters follow the backslash. A first digit of at
        // most 3 keeps the value within a byte: "\040" gives 0*64+4*8+0 = 32, a blank. A backslash
        // without three octal digits is copied as it is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char* d = field.c_str() + i + 1;
            if (d[0] >= '0' && d[0] <= '3' && d[1] >= '0' && d[1] <= '7' && d[2] >= '0' && d[2] <= '7') {
                out += static_cast<char>((d[0] - '0') * 64 + (d[1] - '0') * 8 + (d[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// Splits on single blanks only, and a run of blanks yields no empty field.
std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        std::size_t end = line.find(' ', at);
        if (end == std::string::npos) end = line.size();
        if (end > at) fields.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

// "/mnt//" becomes "/mnt", while "/" stays "/".
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

} // namespace

mountSystem* theMountSystem() { return installedMountSystem ? installedMountSystem : platformMountSystem(); }
void setMountSystem(mountSystem* system) { installedMountSystem = system; }

std::vector<mountEntry> parseMountInfo(const std::string& text) {
    std::vector<mountEntry> entries;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::vector<std::string> f = fieldsOf(text.substr(at, end - at));
        at = end + 1;
        // id parent major:minor root mount-point options [optional fields...] - type source super-options
        std::size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        // Lines without six fields, without a "-", or without a type and source after it are
        // skipped. Missing super-options become empty.
        if (f.size() < 6 || dash + 2 >= f.size()) continue;
        entries.push_back({unescaped(f[3]), unescaped(f[4]), unescaped(f[dash + 1]), unescaped(f[dash + 2]),
                           dash + 3 < f.size() ? unescaped(f[dash + 3]) : std::string()});
    }
    return entries;
}

bool isMountOf(const std::string& mountInfo, const std::string& share, const std::string& folder) {
    const std::string wantedFolder = withoutTrailingSlashes(folder);
    const std::string wantedShare = withoutTrailingSlashes(share);
    const mountEntry* top = nullptr;
    std::vector<mountEntry> entries = parseMountInfo(mountInfo);
    // The last line for the folder is taken as the mount on top, hiding earlier ones.
    for (const mountEntry& e : entries)
        if (withoutTrailingSlashes(e.mountPoint) == wantedFolder) top = &e;
    // "//srv/share/" matches "//srv/share". A folder with no entry gives false.
    return top && withoutTrailingSlashes(top->source) == wantedShare;
}

bool procShowsEveryProcess(const std::string& mountInfo) {
    const mountEntry* proc = nullptr;
    std::vector<mountEntry> entries = parseMountInfo(mountInfo);
    for (const mountEntry& e : entries)
        if (e.mountPoint == "/proc" && e.fsType == "proc") proc = &e;
    if (!proc) return false;
    for (const std::string& option : splitMountOptions(proc->superOptions.c_str()))
        if (option.rfind("hidepid=", 0) == 0) return option == "hidepid=0" || option == "hidepid=off";
    return true;
}

bool mountArguments(const _autostartCfg& cfg, std::vector<std::string>& arguments, std::string& credentials, std::string& reason) {
    arguments.clear();
    credentials.clear();
    const char* type = cfg.linuxKXMountType == 0 ? "cifs" : cfg.linuxKXMountType == 1 ? "nfs" : nullptr;
    if (!type) {
        reason = "linuxKXMountType=" + std::to_string(cfg.linuxKXMountType) + " names no mount type (0 cifs, 1 nfs)";
        return false;
    }
    std::string options;
    std::vector<std::string> parts = splitMountOptions(cfg.linuxKXMountFlags.c_str());
    for (std::string& part : parts) {
        // Only cifs options are searched for a password key; nfs options pass unchanged.
        std::size_t key = cfg.linuxKXMountType == 0 ? mountPasswordKeyLength(part) : 0;
        if (key > 0) {
            // The last one counts, as for mount.cifs.
            wipeMountText(credentials);
            credentials = "password=" + part.substr(key) + "\n";
        } else {
            options += (options.empty() ? "" : ",") + joinedMountOption(part);
        }
        // Every part is wiped after use, whether it held a password or not.
        wipeMountText(part);
    }
    if (!options.empty()) options += ',';
    // exec or noexec always comes last, so empty flags give just "noexec".
    options += cfg.linuxKXMountExecute ? "exec" : "noexec";
    // The options stay at index 3, where shareReady prepends the credentials option.
    arguments = {"-t", type, "-o", options, cfg.linuxKXMountFileserverShare.c_str(), cfg.linuxKXMountLocalFolder.c_str()};
    return true;
}

void _kxAutostartservice::warnAboutProcVisibility() {
    mountSystem* sys = theMountSystem();
    std::string table, reason;
    // Any failure to read the table stays silent; the warning is only a hint.
    if (!linuxRules() || !sys || !sys->mountTable(table, reason) || !procShowsEveryProcess(table)) return;
    logError("/proc is mounted without hidepid: every local user can read the farm programs' command lines, the -user "
             "value with the encoded login password included; mount it with hidepid=2 (docs/linux.md)");
}

bool _kxAutostartservice::shareReady() {
    mountSystem* sys = theMountSystem();
    // With no seam (Windows) or no share configured, nothing blocks the start.
    if (!sys || cfg.linuxKXMountFileserverShare.isEmpty()) return true;
    const std::string share = cfg.linuxKXMountFileserverShare.c_str();
    const std::string folder = cfg.linuxKXMountLocalFolder.c_str();
    std::string table, reason;
    if (sys->mountTable(table, reason) && isMountOf(table, share, folder)) {
        if (shareMountFailed) logInfo("The farm share is mounted: ", share.c_str(), " on ", folder.c_str());
        shareMountFailed = false;
        return true;
    }
    logInfo("Mounting the farm share ", share.c_str(), " on ", folder.c_str());
    // A mount may take up to a minute, after READY=1: systemd shows what the daemon is doing.
    daemonStatus(("Mounting the farm share " + share + " on " + folder).c_str());
    std::vector<std::string> arguments;
    std::string credentials, credentialsFile;
    // The folder is created only once the arguments could be built.
    bool mounted = mountArguments(cfg, arguments, credentials, reason) && sys->createFolder(folder, reason);
    if (mounted && !credentials.empty()) {
        // The password reaches mount.cifs through a file only root can read, never through the
        // command line every local user can read in /proc.
        mounted = sys->writeCredentials(credentials, credentialsFile, reason);
        if (mounted) arguments[3] = "credentials=" + joinedMountOption(credentialsFile) + "," + arguments[3];
    }
    // The text is wiped even when writing the file failed.
    wipeMountText(credentials);
    if (mounted) mounted = sys->runMount(arguments, mountTimeoutMs, reason);
    // A written file is deleted whether or not the mount succeeded.
    if (!credentialsFile.empty()) sys->removeCredentials(credentialsFile);
    if (mounted) {
        // A successful exit of mount is not trusted; the table must show the share on the folder.
        table.clear();
        std::string tableReason;
        bool readable = sys->mountTable(table, tableReason);
        mounted = readable && isMountOf(table, share, folder);
        if (!mounted) reason = readable ? "mount ended, but the folder is no mount point of the share" : tableReason;
    }
    // False keeps everything from starting; the flag makes the next success log the recovery.
    if (!mounted) {
        logError("Unable to mount the farm share; nothing is started until it is mounted: ", share.c_str(), reason.c_str());
        shareMountFailed = true;
        return false;
    }
    logInfo("The farm share is mounted: ", share.c_str(), " on ", folder.c_str());
    shareMountFailed = false;
    return true;
}

} // namespace kx
