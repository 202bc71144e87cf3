#include "supervision/watch_process.h"

#include "base/clock.h"
#include "base/error_text.h"
#include "base/file_system.h"
#include "base/platform_rules.h"
#include "base/time_text.h"
#include "config/derived_cfg.h"
#include "localcache/copy_engine.h"
#include "localcache/local_exe_cache.h"
#include "supervision/service_host.h"
#include "supervision/entry_rules.h"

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

namespace {

// Writes every line of the cache's texts as a log line of its own, "ExecutableCopy: " first.
class copyLog final : public copyReport {
public:
    explicit copyLog(_serviceHost& service) : service(service) {}
    void copyLines(bool error, const copyText& lines) override {
        copyText line;
        for (int i = 0; i <= lines.length; ++i) {
            if (i < lines.length && lines[i] != '\n' && lines[i] != '\r') {
                line.append(lines[i]);
                continue;
            }
            if (line.isEmpty()) continue;
            if (error) service.logError("ExecutableCopy: ", line.c_str());
            else service.logDebug("ExecutableCopy: ", line.c_str());
            line.clear();
        }
    }
    void fileCopied(uint64_t bytes) override {
        ++service.metrics.copiedFiles;
        service.metrics.copiedBytes += bytes;
    }
    void fileFailed() override { ++service.metrics.copyFailures; }

private:
    _serviceHost& service;
};

} // namespace

void _watchProcess::watchedProgramStarted() {
    startedAt = monotonicNowMs();
    softRestartArmed = isServer;
    // The last check judged the process that is gone; the new one has not been checked yet.
    lastThreadCheckResult = -1;
    oldestThreadFileAge = -1;
    inactiveThread.clear();
}

str500 _watchProcess::executableCopy() {
    str500 networkPath = networkPathOf(programCfg->Executable);
    if (!programCfg->localCopy) {
        service->logDebug("LocalCopy not set ");
        return networkPath;
    }
    service->logDebug("LocalCopy enabled");

    str500 networkFolder = folderOf(networkPath);
    str500 localFolder = localCacheFolderOf(service->exeFolder.c_str(), networkPath);

    // A share that is slow to come up after a boot gets two chances; the copy rules wait once more.
    if (!folderExists(networkFolder)) {
        service->logError("KX network folder not found (ExecutableCopy)! Waiting 10 seconds...", networkFolder.c_str());
        pauseUnlessStopped(10000);
        if (!folderExists(networkFolder)) {
            service->logError("KX network folder not found (ExecutableCopy)!", networkFolder.c_str());
            pauseUnlessStopped(10000);
        }
    }
    if (!createFolderRecursive(localFolder)) {
        str250 reason = systemErrorText();
        service->logError("Unable to create folder  (ExecutableCopy)", localFolder.c_str(), reason.c_str());
    }
    if (!folderExists(localFolder)) {
        service->logError("KX local cache folder not found  (ExecutableCopy)! ", localFolder.c_str());
    } else {
        // "lc32" is made here only, and either cache may have been removed since the start.
        str500 root = left(localFolder, localFolder.length - 1);
        service->secureCacheFolder(root, inSixtyFourBitCache(networkPath) ? "lib" : nullptr);
    }

    // Each file's lines go to the log as the copy makes them: collected in one text, a long copy
    // would be cut at its capacity, and its line feeds would break the log's line form.
    copyLog lines(*service);
    setCopyReport(&lines);
    uint64_t copyStart = monotonicNowMs();
    str500 path = localExeCache_copy(networkPath, localFolder, nullptr, nullptr, service->cfg.writeLogFile, false, 10, false);
    service->metrics.lastCopyMs = static_cast<int64_t>(monotonicNowMs() - copyStart);
    setCopyReport(nullptr);
    return path;
}

} // namespace kx
