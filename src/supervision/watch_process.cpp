#include "supervision/watch_process.h"

#include "config/derived_cfg.h"
#include "localcache/file_system.h"
#include "service/kx_service.h"

namespace kx {

bool _watchProcess::applyEntryCfg() {
    enabled = false;
    kx::programCfg& block = *programCfg;
    if (block.Executable.isEmpty()) return true;

    processName.assign(fileNameOf(block.Executable).c_str());
    if (processName.isEmpty()) {
        service->logError("Error reading config file values EP! ", service->cfgFile.c_str());
        return false;
    }
    str25 upper = processName;
    upper.toUpper();
    isServer = upper.length >= 8 && std::memcmp(upper.characters, "KXSERVER", 8) == 0;

    str500 root = farmRoot(block);
    service->logDebug("kxRoot folder", root.c_str());
    if (root.length < 5) block.localCopy = false;

    buildLaunchParams(block, service->cfg);
    enabled = true;
    return true;
}

} // namespace kx
