#include <unistd.h>

#include "audit/cfg_file_rights.h"
#include "audit/owner_mode.h"

namespace kx {

cfgFileFacts cfgFileFactsOf(const char* path) {
    cfgFileFacts facts;
    ownerMode found;
    // The file the read opens, through any link on the way.
    if (!path || ownerModeOf(path, found) != 0) return facts;
    facts.known = true;
    facts.ownerUid = found.owner;
    facts.mode = found.mode & 0777u;
    facts.daemonUid = static_cast<uint32_t>(geteuid());
    return facts;
}

} // namespace kx
