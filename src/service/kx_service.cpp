#include "service/kx_service.h"

#include <memory>
#include <new>

#include "base/code_page.h"
#include "base/file_system.h"
#include "base/platform_rules.h"
#include "base/system_info.h"
#include "base/time_text.h"
#include "localcache/cache_root.h"
#include "audit/cfg_file_rights.h"
#include "audit/broad_write.h"
#include "supervision/entry_rules.h"
#include "config/derived_cfg.h"
#include "service/local_data_folders.h"
#include "service/startup_paths.h"

namespace kx {

namespace {

const char* const cfgFolderText = "Config file is a folder, not a file: ";

// Why a configuration that was read cannot be run: no login user, or no password for it (a
// Linux start as the login user needs none). The text is the error line's, the file follows it.
runFailure loginRefusal(const _autostartCfg& record, const char*& text) {
    if (record.loginUser.isEmpty()) {
        text = "No loginUser set in config file! ";
        return runFailureNoLoginUser;
    }
    if (record.loginPassword.isEmpty() && !linuxRules()) {
        text = "No loginPassword set in config file! ";
        return runFailureNoLoginPassword;
    }
    return runFailureNone;
}

// A configuration record of its own on the heap (it is large for the service thread's stack),
// wiped before it is released: it may hold the password.
class wipedCfg {
public:
    wipedCfg() : record(new (std::nothrow) _autostartCfg()) {}
    ~wipedCfg() {
        if (record) wipeBytes(record.get(), sizeof(_autostartCfg));
    }
    wipedCfg(const wipedCfg&) = delete;
    wipedCfg& operator=(const wipedCfg&) = delete;
    _autostartCfg* get() const { return record.get(); }

private:
    std::unique_ptr<_autostartCfg> record;
};

} // namespace

_kxService::_kxService() {
    startTime = nowSeconds();
    useTemporaryLogs();
}

bool _kxService::init() {
    if (!resolveStartupPaths(0, nullptr)) {
        if (startupPathError.isNotEmpty()) logError(startupPathError.c_str());
        failure = runFailureStartupPaths;
        return false;
    }
    for (int i = 0; i < 4; ++i) logDebug(" ");
    limitLogSizes();
    logDebug("_kxService::init  requires config file");
    logDebug("_kxService::init  try config file if exists");
    resetCfg(cfg);
    bool read = readCfg(true);
    warnAboutServiceFiles();
    if (!read) {
        failure = cfgFailure != runFailureNone ? cfgFailure : runFailureCfgInvalid;
        return false;
    }
    failure = runFailureNone;
    logDebug("_kxService::init done");
    return true;
}

void _kxService::warnAboutServiceFiles() {
    // Besides the service's own files, the folders whose thread-check files it judges: whoever
    // else may write them can have a program restarted or its hang hidden.
    for (const std::string& warning :
         serviceFilesWarnings(exeFolder.c_str(), cfgFile.c_str(), cfg.loginDomain.c_str(), cfg.loginUser.c_str(),
                              folderOf(logFile.c_str()).c_str(), farmDataFolders(cfg)))
        logError(warning.c_str());
    // The farm share's folders the programs and commands come from.
    std::vector<std::string> shareFolders;
    auto add = [&](const str500& folder) {
        if (folder.isEmpty()) return;
        for (const std::string& known : shareFolders)
            if (equalsNoCase(known.c_str(), folder.c_str())) return;
        shareFolders.emplace_back(folder.c_str());
    };
    for (const programCfg& block : cfg.programs) {
        if (block.Executable.isEmpty()) continue;
        add(folderOf(networkPathOf(block.Executable)));
        str500 autoload = farmRoot(block);
        if (autoload.isEmpty()) continue;
        autoload.append(pathSeparator());
        autoload.append("autoload");
        add(autoload);
    }
    for (const std::string& warning : shareFoldersWarnings(shareFolders, cfg.loginDomain.c_str(), cfg.loginUser.c_str()))
        logError(warning.c_str());
    // Windows: the shared log folder is used only when an administrator made it, so that its
    // rights are theirs; when it is missing the logs silently end up elsewhere.
    if (linuxRules()) return;
    str1000 sharedLogs = sharedLogFolder(str250(exeFolder.c_str()));
    if (sharedLogs.isNotEmpty() && !folderExistsTrim(str250(sharedLogs.c_str())))
        logError(("Warning: the log folder " + std::string(sharedLogs.c_str()) +
                  " does not exist, so the logs are written beside the service; create it, writable by the administrators only, to have "
                  "them there")
                     .c_str());
}

bool _kxService::readCfg(bool withLog) {
    if (withLog) logDebug("------------- readCfg ", cfgFile.c_str());
    cfgFailure = runFailureNone;
    cfgPathKind kind = cfgPathKindOf(cfgFile);
    if (kind == cfgPathKind::folder) {
        logError(cfgFolderText, cfgFile.c_str());
        cfgFailure = runFailureCfgUnreadable;
        return false;
    }
    if (kind == cfgPathKind::missing) {
        bool applied = applyCfg(withLog);
        if (applied && cfg.programs[0].Executable.isEmpty()) {
            // Without a configuration there is nothing to start: say so, or the service would
            // end its run without a word in the error log.
            logError("Config file not found: ", cfgFile.c_str());
            cfgFailure = runFailureCfgMissing;
            return false;
        }
        if (!applied) cfgFailure = runFailureCfgInvalid;
        return applied;
    }
    if (const char* refusal = judgedCfgFile(); refusal) {
        logError(refusal);
        cfgFailure = runFailureCfgInvalid;
        return false;
    }
    logDebug("Reading config file");
    str250 errorText;
    bool opened = false;
    if (!readConfigFile(cfg, cfgFile, errorText, &opened)) {
        logError(cfgFile.c_str(), ": ", errorText.c_str());
        cfgFailure = opened ? runFailureCfgInvalid : runFailureCfgUnreadable;
        return false;
    }
    if (consoleMode) cfg.writeLogFile = true;
    logDebug("Config file read");
    if (cfg.localCopyRefused && !localCopyNoticeLogged) {
        // The file is read again before every start; one line per run says it all.
        logInfo("Local copy is not made on Linux: the programs start from their configured paths.");
        localCopyNoticeLogged = true;
    }
    const char* refusal = nullptr;
    runFailure refused = requiresCfg ? loginRefusal(cfg, refusal) : runFailureNone;
    if (refused != runFailureNone) {
        logError(refusal, cfgFile.c_str());
        cfgFailure = refused;
        return false;
    }
    logDebug("This process is running as user: ", currentUserName().c_str());
    if (applyCfg(withLog)) return true;
    cfgFailure = runFailureCfgInvalid;
    return false;
}

void _kxService::secureCacheFolder(const str500& root, const char* ownRoot) {
    str250 reason;
    switch (secureCacheRoot(root, cfg.loginUser, ownRoot, reason)) {
    case cacheRootResult::secured: return;
    case cacheRootResult::userUnknown: {
        // Changed without the user's entry, the cache would lock the farm programs out of it.
        // Every start secures the roots again: once per run and root says it.
        wstr500 key = systemWideOf(root.c_str());
        if (cacheRightsUserUnknown.find(key.view(), false) >= 0) return;
        cacheRightsUserUnknown.append(key.view(), true, false);
        logError("Login user unknown, access rights of the cache folder left unchanged: ", root.c_str(), reason.c_str());
        return;
    }
    case cacheRootResult::failed: logError("Unable to set access rights for folder ", root.c_str(), reason.c_str()); return;
    }
}

bool _kxService::rereadCfg() {
    // An editor that truncates and rewrites the file, a sharing violation while it is replaced
    // or a password that no longer decodes must not leave the entries without their programs:
    // the file is read aside and taken only when all of it is good.
    str500 failure;
    wipedCfg scratch;
    if (!scratch.get()) {
        failure.assign("Out of memory");
    } else if (cfgPathKind kind = cfgPathKindOf(cfgFile); kind != cfgPathKind::present) {
        failure.assign(kind == cfgPathKind::folder ? cfgFolderText : "Config file not found: ");
        failure.append(cfgFile);
    } else if (const char* refusal = judgedCfgFile(); refusal) {
        failure.assign(refusal);
    } else {
        _autostartCfg& fresh = *scratch.get();
        // Kept across the reset of the read, as in the running record.
        fresh.writeLogFile = cfg.writeLogFile;
        logDebug("Reading config file");
        str250 errorText;
        if (!readConfigFile(fresh, cfgFile, errorText)) {
            failure.assign(cfgFile);
            failure.append(": ");
            failure.append(errorText);
        } else if (const char* refusal = nullptr; requiresCfg && loginRefusal(fresh, refusal) != runFailureNone) {
            failure.assign(refusal);
            failure.append(cfgFile);
        } else {
            if (consoleMode) fresh.writeLogFile = true;
            logDebug("Config file read");
            cfg = fresh;
            // A derived record always applies (every program path has a file name by then);
            // should it not, the entries say why.
            if (!applyCfg(false)) return false;
        }
    }
    if (failure.isEmpty()) {
        if (cfgRereadFailureReported) {
            // The error log shows the outage's start, so it shows its end too.
            noteInErrorLog("Config file read again.");
            if (!cfg.serverWatched) logInfo("Config file read again.");
        }
        cfgRereadFailureReported = false;
        return true;
    }
    ++metrics.cfgRereadFailures;
    if (!cfgRereadFailureReported) logError("Config file not read again, the running configuration stays: ", failure.c_str());
    cfgRereadFailureReported = true;
    return false;
}

const char* _kxService::judgedCfgFile() {
    if (!linuxRules()) return nullptr;
    std::string warning;
    judgeCfgFile(cfgFile.c_str(), cfgFileFactsOf(cfgFile.c_str()), cfgFileRefusal, warning);
    // The file is read again before every start: the warning once per run.
    if (!warning.empty() && !cfgReadableWarned) logError(warning.c_str());
    if (!warning.empty()) cfgReadableWarned = true;
    return cfgFileRefusal.empty() ? nullptr : cfgFileRefusal.c_str();
}

void _kxService::noteInErrorLog(const char* message, const char* p1, const char* p2) {
    bool armed = errorLogged;
    int32_t entry = errorEntry;
    errorEntry = -1;
    writingNote = true;
    logError(message, p1, p2);
    writingNote = false;
    errorEntry = entry;
    errorLogged = armed;
}

uint8_t _kxService::configuredStartupWaittime() const { return readStartupWaittime(cfgFile); }

} // namespace kx
