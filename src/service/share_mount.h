// The farm share on Linux: before anything is started, the configured local folder must be a
// mount point of the configured share (linuxKXMountFileserverShare on linuxKXMountLocalFolder).
// If it is not, the folder is created and the share mounted with mount(8), bounded by a timeout.
// The mount table, the folder and the mount call are reached through `mountSystem`, so tests run
// without mounting anything. Windows mounts nothing: there the seam is absent and the settings
// stay stored only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/autostart_cfg.h"

namespace kx {

class mountSystem {
public:
    virtual ~mountSystem() = default;
    // The text of /proc/self/mountinfo; false with the reason.
    virtual bool mountTable(std::string& text, std::string& reason) = 0;
    // Creates the folder and its parents; false with the reason.
    virtual bool createFolder(const std::string& path, std::string& reason) = 0;
    // Runs mount(8) with `arguments` and waits at most `timeoutMs` for it; false with the reason.
    // The reason never repeats the arguments: the options may hold a password.
    virtual bool runMount(const std::vector<std::string>& arguments, uint32_t timeoutMs, std::string& reason) = 0;
    // Writes `content` into a new file that only root can read (0600, in a folder of the
    // service's own under /run), for one mount; its path in `path`. False with the reason.
    virtual bool writeCredentials(const std::string& content, std::string& path, std::string& reason) = 0;
    // Deletes that file.
    virtual void removeCredentials(const std::string& path) = 0;
};

// The seam in use: null where the service mounts nothing (Windows), unless a test installed one.
mountSystem* theMountSystem();
void setMountSystem(mountSystem* system); // null restores the platform's
mountSystem* platformMountSystem();

// Long enough for a file server that answers slowly after a boot, short enough that the loop
// goes on (and systemd's watchdog is fed through the clock while it waits).
constexpr uint32_t mountTimeoutMs = 60000;

struct mountEntry {
    std::string root;       // the folder of the mounted file system that is mounted here
    std::string mountPoint;
    std::string fsType;
    std::string source;     // "//server/share" for cifs, "server:/export" for nfs
    std::string superOptions; // the file system's own options ("rw,hidepid=2")
};
// The lines of /proc/self/mountinfo, with their octal escapes ("\040" for a blank) resolved.
// Lines that do not have the fields of a mount are left out.
std::vector<mountEntry> parseMountInfo(const std::string& text);
// The folder is a mount point and what is mounted there last (on top) is `share`. Trailing
// slashes do not count.
bool isMountOf(const std::string& mountInfo, const std::string& share, const std::string& folder);

// "-t cifs|nfs -o <linuxKXMountFlags>,exec|noexec <share> <folder>"; false with the reason when
// linuxKXMountType names no type this service knows (0 cifs, 1 nfs). For cifs, a password in the
// options ("password=" or "pass=", a doubled comma standing for a comma of the value) is taken
// out of them and handed back as the text of a credentials file ("password=...\n"): the caller
// writes that file and names it with "credentials=", so no password is on mount's command line.
bool mountArguments(const _autostartCfg& cfg, std::vector<std::string>& arguments, std::string& credentials, std::string& reason);

// /proc is listed and mounted without "hidepid" (or with hidepid=0/off): every local user can
// read every process's command line.
bool procShowsEveryProcess(const std::string& mountInfo);

} // namespace kx
