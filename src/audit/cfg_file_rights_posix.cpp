#include <sys/stat.h>
#include <unistd.h>

#include "audit/cfg_file_rights.h"

namespace kx {

cfgFileFacts cfgFileFactsOf(const char* path) {
    cfgFileFacts facts;
    struct stat info;
    // The file the read opens, through any link on the way.
    if (!path || ::stat(path, &info) != 0) return facts;
    facts.known = true;
    facts.ownerUid = static_cast<uint32_t>(info.st_uid);
    facts.mode = static_cast<uint32_t>(info.st_mode) & 0777u;
    facts.daemonUid = static_cast<uint32_t>(geteuid());
    return facts;
}

} // namespace kx
