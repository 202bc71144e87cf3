// Room service/: the process itself (entry, class tree, service-manager protocols, start-up
// prerequisites, stop path); it is the only room that owns the host object.
//
// The start-up service: starts, watches and stops up to three farm programs, under the service
// control manager or in the console test modes.
#pragma once

#include <cstdint>
#include <memory>

#include "base/service_names.h"
#include "service/kx_service.h"
#include "report/status_file.h"
#include "supervision/process_table.h"
#include "supervision/watch_process.h"

namespace kx {

class _kxAutostartservice : public _kxService_win {
public:
    _kxAutostartservice();
    ~_kxAutostartservice() override;

    bool loopExecute() override;
    void serviceShutdown() override;
    bool applyCfg(bool withLog) override;
    void setWaitCycles(const int32_t* count) override;
    void logError(const char* message, const char* p1 = nullptr, const char* p2 = nullptr) override;
    bool installService() override;
    bool uninstallService() override;
    int runAsService() override;
    void loopBegin() override;
    bool loopWait() override;
    bool stopRequested() override;
    _processTable& processTable() override { return processes; }
    // Reports the service stopped with `cause` as its service-specific exit code (the test modes:
    // exit code 1) and ends the process through the service system.
    void endProcessNow(runFailure cause) override;
    virtual bool prepareExecute() = 0;

    bool executeFirstGlobal();
    bool executeLoopGlobal();
    // Asks the three watched programs to shut down, waits for each and kills what is left,
    // except the farm server.
    void shutdownAll(const str500& reason);
    // Tells systemd that a cycle is done (keep-alive and a one-line status); nothing on Windows.
    void reportCycle(uint32_t cycle);
    // Reads the configuration again at once, on the administrator's request (SIGHUP): systemd
    // hears RELOADING=1 before and READY=1 after. The new settings are taken only when the whole
    // file reads and checks; each take effect at the next start of a program.
    void reloadCfg();
    // " kxServer running, kxClient missing 2 times": the watched programs as the loop last saw them.
    void appendProgramStates(str500& summary);

    // Creates the cache folders beside the service ("lc64", "lc64\lib", "tc") and the machine's
    // local data folder once the configuration is known; nothing without a first executable.
    void createLocalDataFolders();
    // Makes sure `path` exists. An existing folder keeps its rights; a new one grants the login
    // user full control, added to its inherited rights or, with `replaceRights`, in place of them.
    bool createFolderWithRights(const str500& path, bool replaceRights);
    // Makes sure that a cache folder exists; its rights are secureCacheFolder's.
    bool createCacheFolder(const str500& path);

    // Writes the status file beside the logs: the service and every enabled entry. `state`
    // overrides what the loop is doing ("stopping", "stopped"); `stopReason` marks the final
    // status. A failed write is logged once until a write succeeds again.
    void writeStatus(const char* state = nullptr, const char* stopReason = nullptr);
    // The process id the status shows for entry `i` after this cycle: the process a start of this
    // cycle made (looked up in a fresh table, read at most once per status, when the start did
    // not tell its id), else the table's; processNotRunning after a failed start,
    // processUnknown while the processes cannot be listed.
    int64_t statusProcessId(int i, bool& refreshed);
    static bool hasWatchedProgram(const _watchProcess& entry);
    // The same state as the metrics file in the folder `metricsFolder=` names (none when empty);
    // a failed write is logged once until one succeeds.
    void writeMetrics(const statusRecord& record);
    // With a farm share to mount (Linux), true once the local folder is a mount point of it;
    // mounts it when it is not. Without one, or on Windows, always true.
    bool shareReady();
    // On Linux, one error-log line when /proc lets every user read every command line.
    void warnAboutProcVisibility();

    _watchProcess_win entries[3];
    _processTable processes;
    // Cycles run since the first execution, and each entry's starts by then (the rest are
    // restarts).
    uint64_t cycles = 0;
    uint32_t startsAtFirst[3] = {};
    // The last look at the farm share found it unmounted (the next success is logged).
    bool shareMountFailed = false;
    // The first execution waits for the farm share; the first cycle that finds it mounted runs it.
    bool firstExecutionPending = false;
    // The process id of each entry as the last status showed it (for the notify line).
    int64_t shownProcessId[3] = {-1, -1, -1};
    // The last status or metrics write failed (each logged once until one succeeds).
    bool statusWriteFailed = false;
    bool metricsWriteFailed = false;
    // What every status repeats for the whole run, asked once: the machine's name and this
    // process's start mark (0 until it could be read).
    std::string statusMachine;
    int64_t ownStartMark = 0;
    // Why the run ends, for the final status; the stop path's own words when none is set.
    const char* stopReason = nullptr;

private:
    // One snapshot, then each active entry starts its program if it is not running.
    bool startEntries();
    // A stand-in entry for the program entry `index` started in this run when no entry names
    // that program any more (a re-read removed it or named another one); null otherwise.
    std::unique_ptr<_watchProcess_win> retiredEntry(int index);
    // The stop path's decision: the reinstall marker keeps the programs, else shutdownAll.
    void stopProgramsOrKeep();
    // Forgets the last cycle's starts.
    void beginCycle();
};

class _kxAutostartservice_win : public _kxAutostartservice {
public:
    bool prepareExecute() override;
};

// SERVICE_STATUS, field for field, so the portable lifecycle can be driven and observed in tests.
struct serviceStatusRecord {
    uint32_t serviceType;
    uint32_t currentState;
    uint32_t controlsAccepted;
    uint32_t win32ExitCode;
    uint32_t serviceSpecificExitCode;
    uint32_t checkPoint;
    uint32_t waitHint;
};

// Process-wide state of the one service in this process.
extern _kxAutostartservice* theService;
extern void* serviceStatusHandle;
extern serviceStatusRecord serviceStatus;
extern void* stopEvent;
extern const str100 programName;

// The service control manager and the few kernel objects the lifecycle needs. The real one
// (service_system_win.cpp) talks to Windows; tests script it.
class serviceSystem {
public:
    virtual ~serviceSystem() = default;
    // StartServiceCtrlDispatcherW with serviceMain; blocks until the service has stopped.
    virtual int startDispatcher() = 0;
    // RegisterServiceCtrlHandlerExW with serviceCtrlHandler; null on failure.
    virtual void* registerCtrlHandler() = 0;
    virtual void reportStatus(void* statusHandle, const serviceStatusRecord& status) = 0;
    // An auto-reset, unsignalled, unnamed event.
    virtual void* createStopEvent() = 0;
    virtual void signalEvent(void* event) = 0;
    virtual void closeEvent(void* event) = 0;
    // Another instance of the service holds the single-instance lock `name`
    // (service/instance_lock.h); this process takes it when none does.
    virtual bool anotherInstanceRunning(const char* name) = 0;
    // Ends this process at once with `code`; nothing else runs. Only a test's version returns.
    virtual void exitProcess(uint32_t code);
    // An administrator can ask the running service to read its configuration again
    // (`requestReload`, SIGHUP on Linux); the wait between cycles then looks for the request.
    virtual bool takesReloadRequests() { return false; }
};

// Asks the running service to read its configuration again before its next step. Safe in a
// signal handler: it only sets a flag.
void requestReload();
// The request since the last call, if any.
bool takeReloadRequest();

serviceSystem& theServiceSystem();
void setServiceSystem(serviceSystem* system); // null restores the platform's
serviceSystem& platformServiceSystem();

// The Windows callbacks.
void serviceMain(uint32_t argc, char16_t** argv);
void serviceCtrlHandler(uint32_t control);

// Wait hints of the stop, in milliseconds: each says how long the next step may take before the
// check point moves again.
enum : uint32_t {
    stopPathStartWaitHintMs = 5000, // the reinstall marker's look before the first request
    stopRequestsWaitHintMs = 30000, // a shutdown request: the server's 5 s, or a commander's start
    stopExitWaitHintMs = 25000,     // one program's 20-second exit wait
    stopKillWaitHintMs = 10000,
};
// While the service reports stop pending: the check point moves on and `waitHintMs` is the time
// the next step may take. Does nothing in any other state (and so in the test modes).
void reportStopProgress(uint32_t waitHintMs);

// The final status's words for why a run ended.
const char* stopReasonOf(runFailure cause);

// Builds the one service object: zero-filled memory, then the constructor.
_kxAutostartservice* newServiceObject();
void deleteServiceObject(_kxAutostartservice* service);

} // namespace kx
