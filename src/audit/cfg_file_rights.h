// Who may change the configuration file of the Linux daemon. The daemon runs as root and starts
// what the file names, so a file that anyone but root can write hands that person root; one that
// every local user can read gives away the encoded password and the share's mount options. On
// Windows the broad-write warnings of broad_write.h cover the file.
#pragma once

#include <cstdint>
#include <string>

namespace kx {

struct cfgCheckReport;

// The owner and permission bits of the file, or nothing known.
struct cfgFileFacts {
    bool known = false;
    uint32_t ownerUid = 0;
    uint32_t mode = 0;      // the permission bits, 0777 at most
    uint32_t daemonUid = 0; // the account the daemon runs as (root in production)
};

// The file's owner and mode (owner_mode.h: through links, as the read opens it) and the daemon's
// own account on Linux; nothing known on Windows.
cfgFileFacts cfgFileFactsOf(const char* path);

// The verdict on a file with those facts. `refusal`: the file is not taken (owned by someone
// other than root and the daemon's own account, or writable by its group or by others), with the
// chown/chmod line that fixes it (the path quoted for a shell); `warning`: the file is taken, but
// others can read it. Both empty for a file only root can change and others cannot read, and
// when nothing is known.
void judgeCfgFile(const char* path, const cfgFileFacts& facts, std::string& refusal, std::string& warning);

// The same verdict on the file at `path` as findings of the configuration check on the file as a
// whole, for "kxcfg check" and "-install": the refusal an error, the warning a warning, in the
// daemon's words. Judged for the daemon's account, root (a system unit without User=), whoever
// runs the check. Under the Linux rules only: the Windows service judges access lists.
void addCfgFileVerdict(const char* path, cfgCheckReport& report);

} // namespace kx
