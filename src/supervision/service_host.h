// What the watched entries need of the service that hosts them: its logs, its configuration
// record and paths, its process table and its stop request. The service object implements it
// (service/kx_service.h); the supervision layer sees only this, so no arrow runs back up from
// supervision/ to service/.
#pragma once

#include <cstdint>

#include "base/fixed_string.h"
#include "base/text_list.h"
#include "config/autostart_cfg.h"
#include "report/metrics_file.h"

namespace kx {

class _processTable;

// Why a run ended before it could supervise, or had to end at once. The service reports the
// cause to the service control manager as its service-specific exit code (with
// ERROR_SERVICE_SPECIFIC_ERROR), so that its recovery actions restart it and `sc query` shows
// why; the test modes end with exit code 1. docs/operations.md lists the codes.
enum runFailure : uint32_t {
    runFailureNone = 0,
    runFailureStartupPaths = 1,    // no executable path, or a path that does not fit
    runFailureCfgMissing = 2,      // no configuration file (and no program to start)
    runFailureCfgUnreadable = 3,   // the file exists but cannot be opened
    runFailureCfgInvalid = 4,      // a value that cannot be decoded or a setting that cannot be used
    runFailureNoLoginUser = 5,
    runFailureNoLoginPassword = 6,
    runFailureRevertToSelf = 7,    // the service thread could not leave the login user's account
};

class _serviceHost {
public:
    virtual ~_serviceHost() = default;

    // Writes through logInfo only when verbose logging is on (configuration or test modes).
    virtual void logDebug(const char* message, const char* p1 = nullptr, const char* p2 = nullptr, const char* p3 = nullptr) = 0;
    // Writes one main-log line (and echoes it in the test modes).
    virtual void logInfo(const char* message, const char* p1 = nullptr, const char* p2 = nullptr, const char* p3 = nullptr) = 0;
    virtual void logError(const char* message, const char* p1 = nullptr, const char* p2 = nullptr) = 0;
    virtual bool stopRequested() = 0;
    // The snapshot of running processes that the watched entries look their programs up in.
    virtual _processTable& processTable() = 0;
    // Ends the process at once with `cause`, without the stop path: the farm programs keep
    // running, as after a reinstall marker. Returns only where a test replaces the ending.
    virtual void endProcessNow(runFailure cause) = 0;
    // Reads the configuration file again while the programs run. The new settings replace the
    // running ones only when the whole file reads, checks and applies; otherwise the running
    // configuration stays, and the reason is logged once until a read succeeds again. True when
    // the new settings were taken.
    virtual bool rereadCfg() = 0;
    // Gives a cache root (without its trailing separator) its protected rights for the login
    // user, and once the rights of what it holds; a failure is logged, never fatal. `ownRoot`: a
    // sub-folder that is a root of its own.
    virtual void secureCacheFolder(const str500& root, const char* ownRoot = nullptr) = 0;

    str250 exeFolder;
    str250 cfgFile;
    int32_t loopSeconds = 30;
    _autostartCfg cfg;
    bool errorLogged = false;
    // The users ("domain\\user") whose profile this run has loaded. A profile stays loaded for
    // the programs started in it, which may outlive the service; loading it again at every
    // start would add a profile reference each time.
    _textList loadedProfiles;
    // The run's counters for the metrics file (configuration re-reads, the cache's copies).
    metricsCounters metrics;
    // The watched entry (0 to 2) whose step runs now, -1 none; its error lines are kept as its
    // last error for the status file.
    int32_t errorEntry = -1;
    str250 entryLastError[3];
};

} // namespace kx
