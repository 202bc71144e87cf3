// The service host: paths, the two logs and the configuration record. The start-up service
// (autostart_service.h) builds on it; the watched entries reach the logs, paths and
// configuration through it.
#pragma once

#include <cstdint>

#include "base/fixed_string.h"
#include "base/text_list.h"
#include "config/autostart_cfg.h"
#include "service/event_log.h"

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

class _kxService {
public:
    _kxService();
    virtual ~_kxService() = default;

    // Writes through logInfo only when verbose logging is on (configuration or test modes).
    virtual void logDebug(const char* message, const char* p1 = nullptr, const char* p2 = nullptr, const char* p3 = nullptr);
    // Writes one main-log line (and echoes it in the test modes).
    virtual void logInfo(const char* message, const char* p1 = nullptr, const char* p2 = nullptr, const char* p3 = nullptr);
    virtual bool loopExecute() = 0;
    virtual void serviceShutdown() = 0;
    virtual bool applyCfg(bool withLog) = 0;
    virtual void setWaitCycles(const int32_t* count) = 0;
    virtual void logError(const char* message, const char* p1 = nullptr, const char* p2 = nullptr) = 0;
    virtual bool installService() = 0;
    virtual bool uninstallService() = 0;
    virtual int runAsService() = 0;
    virtual void loopBegin() = 0;
    virtual bool loopWait() = 0;
    virtual bool stopRequested() = 0;
    // The snapshot of running processes that the watched entries look their programs up in.
    virtual _processTable& processTable() = 0;
    // Ends the process at once with `cause`, without the stop path: the farm programs keep
    // running, as after a reinstall marker. Returns only where a test replaces the ending.
    virtual void endProcessNow(runFailure cause) = 0;

    bool init();
    bool resolveStartupPaths(int argc, char** argv);
    bool exeFolderOf(const char* argv0);
    bool readCfg(bool withLog);
    // Reads the configuration file again while the programs run. The new settings replace the
    // running ones only when the whole file reads, checks and applies; otherwise the running
    // configuration stays, and the reason is logged once until a read succeeds again. True when
    // the new settings were taken.
    bool rereadCfg();
    // One error-log warning for each entry or owner that lets a broad group or another account
    // write the service's folder, its configuration file, its log folder, the local data folder
    // or a thread-check folder; on Windows also one when the shared log folder is missing.
    void warnAboutServiceFiles();
    void limitLogSizes();
    // StartupWaittime as the configuration file sets it, read before anything else of the file
    // (the boot wait comes before the full read); 20 when the file or the line is missing.
    uint8_t configuredStartupWaittime() const;
    // Gives a cache root (without its trailing separator) its protected rights for the login
    // user, and once the rights of what it holds; a failure is logged, never fatal. `ownRoot`: a
    // sub-folder that is a root of its own.
    void secureCacheFolder(const str500& root, const char* ownRoot = nullptr);

    str250 exeFolder;
    str250 logFile;
    str250 errorLogFile;
    str250 cfgFile;
    bool logWriteFailed = false;
    // The error log was refused (a link, a second name) and that has been said.
    bool errorLogRefused = false;
    // Bit 0 the main log, bit 1 the error log: a rollover found its previous generation's name
    // taken by something else, which has been reported.
    uint8_t rollOverBlocked = 0;
    int32_t loopSeconds = 30;
    bool requiresCfg = true;
    bool tryCfg = true;
    bool consoleMode = false;
    bool notAsService = false;
    int64_t startTime = 0;
    _autostartCfg cfg;
    bool errorLogged = false;
    // The Linux notice that no local copy is made has been written in this run.
    bool localCopyNoticeLogged = false;
    // The users ("domain\user") whose profile this run has loaded. A profile stays loaded for
    // the programs started in it, which may outlive the service; loading it again at every
    // start would add a profile reference each time.
    _textList loadedProfiles;
    // A failed re-read has been logged; cleared by the next one that succeeds.
    bool cfgRereadFailureReported = false;
    // Why the last start-up path resolution failed, naming the path that does not fit; empty
    // when it succeeded or no executable path was found at all.
    str1000 startupPathError;
    // Why the last `readCfg` failed (none after a good read).
    runFailure cfgFailure = runFailureNone;
    // Why `init` failed: what the service reports as its exit code and the test modes as 1.
    runFailure failure = runFailureNone;
    // Which error lines went to the event log lately.
    eventRateLimit eventLimit;
    // The watched entry (0 to 2) whose step runs now, -1 none; its error lines are kept as its
    // last error for the status file.
    int32_t errorEntry = -1;
    str250 entryLastError[3];

protected:
    // The error-log writer behind logError: the line, its relay to the main log, the file.
    void writeErrorLine(const char* message, const char* p1, const char* p2);
    // Rolls the main log (`which` 0) or the error log (1) over; false when it must not be written.
    bool rollLogOver(const str250& path, int which);

private:
    // A path that does not fit is an error, never a shorter name: a cut name could be another
    // file (the configuration read as log, or the error log read as configuration).
    bool composeFilePaths();
    void pathDoesNotFit(textView<char> path, bool cutBySystem);
    // The constructor's logs in the temporary folder, or none when even they do not fit.
    void useTemporaryLogs();
};

// The Windows layer of the host; it adds no operation of its own.
class _kxService_win : public _kxService {};

// The name of a log's previous generation: "_previous" before its ".log" (appended when it has
// none); empty when that name would not fit.
str250 previousLogGeneration(const str250& path);
// Renames a full log to its previous generation, or deletes it when that fails (both through
// base/safe_file.h). `blocked` when something other than a plain file stands at the previous
// generation's name: the log is then kept, and `reason` names that entry and why.
enum class rollOver { done, blocked, failed };
rollOver rollOverLog(const str250& path, str250& reason);

// Main-log and error-log prefixes, exposed for tests: "<uptime>" texts per formatDuration.
str25 osUptimeText(int64_t now);

} // namespace kx
