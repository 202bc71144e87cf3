#include "supervision/watch_process.h"

#include "base/error_text.h"
#include "base/platform_rules.h"
#include "base/time_text.h"
#include "config/derived_cfg.h"
#include "localcache/file_system.h"
#include "localcache/local_exe_cache.h"
#include "supervision/entry_rules.h"
#include "service/kx_service.h"

namespace kx {

bool _watchProcess::applyEntryCfg() {
    enabled = false;
    kx::programCfg& block = *programCfg;
    if (block.Executable.isEmpty()) {
        // An entry switched off by a new configuration no longer names the program it had: the
        // stop path would otherwise wait for and kill a program nobody configured.
        processName.clear();
        isServer = false;
        return true;
    }

    processName = imageNameOf(block.Executable);
    if (processName.isEmpty()) {
        service->logError("Error reading config file values EP! ", service->cfgFile.c_str());
        return false;
    }
    isServer = isFarmServerImage(processName);

    str500 root = farmRoot(block);
    service->logDebug("kxRoot folder", root.c_str());
    if (root.length < 5) block.localCopy = false;

    buildLaunchParams(block, service->cfg);
    enabled = true;
    return true;
}

str500 _watchProcess::executableCopy() {
    str500 networkPath = programCfg->Executable;
    replaceAllNoCase(networkPath, "(64bit)", "64");
    if (!programCfg->localCopy) {
        service->logDebug("LocalCopy not set ");
        return networkPath;
    }
    service->logDebug("LocalCopy enabled");

    str500 networkFolder = folderOf(networkPath);
    str500 localFolder(service->exeFolder);
    localFolder.append(findNoCase(networkFolder, "64") >= 0 ? "lc64" : "lc32");
    localFolder.append(pathSeparator());

    // A share that is slow to come up after a boot gets two chances; the copy rules wait once more.
    if (!folderExists(networkFolder)) {
        service->logError("KX network folder not found (ExecutableCopy)! Waiting 10 seconds...", networkFolder.c_str());
        sleepMs(10000);
        if (!folderExists(networkFolder)) {
            service->logError("KX network folder not found (ExecutableCopy)!", networkFolder.c_str());
            sleepMs(10000);
        }
    }
    if (!createFolderRecursive(localFolder)) {
        str250 reason = systemErrorText();
        service->logError("Unable to create folder  (ExecutableCopy)", localFolder.c_str(), reason.c_str());
    }
    if (!folderExists(localFolder)) service->logError("KX local cache folder not found  (ExecutableCopy)! ", localFolder.c_str());

    str1000 infoText, errorText;
    str500 path = localExeCache_copy(networkPath, localFolder, &infoText, &errorText, service->cfg.writeLogFile, false, 10, false);
    if (infoText.isNotEmpty()) service->logDebug("ExecutableCopy: ", infoText.c_str());
    if (errorText.isNotEmpty()) service->logError("ExecutableCopy: ", errorText.c_str());
    return path;
}

} // namespace kx
