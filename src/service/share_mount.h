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
};
// The lines of /proc/self/mountinfo, with their octal escapes ("\040" for a blank) resolved.
// Lines that do not have the fields of a mount are left out.
std::vector<mountEntry> parseMountInfo(const std::string& text);
// The folder is a mount point and what is mounted there last (on top) is `share`. Trailing
// slashes do not count.
bool isMountOf(const std::string& mountInfo, const std::string& share, const std::string& folder);

// "-t cifs|nfs -o <linuxKXMountFlags>,exec|noexec <share> <folder>"; false with the reason when
// linuxKXMountType names no type this service knows (0 cifs, 1 nfs).
bool mountArguments(const _autostartCfg& cfg, std::vector<std::string>& arguments, std::string& reason);

} // namespace kx
