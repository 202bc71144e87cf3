#include "service/autostart_service.h"

#include <atomic>
#include <mutex>
#include <cstdlib>
#include <new>

#include "base/clock.h"
#include "base/code_page.h"
#include "base/file_system.h"
#include "base/system_info.h"
#include "base/time_text.h"
#include "base/version.h"
#include "install/daemon_install.h"
#include "install/service_install.h"
#include "service/daemon_notify.h"
#include "report/status_file.h"
#include "supervision/entry_rules.h"

namespace kx {

_kxAutostartservice* theService = nullptr;
void* serviceStatusHandle = nullptr;
serviceStatusRecord serviceStatus = {};
void* stopEvent = nullptr;
const str100 programName(programNameText);

namespace {
serviceSystem* installedSystem = nullptr;
constexpr uint32_t ownOrSharedProcess = 0x30;
constexpr uint32_t acceptStopAndPreshutdown = 0x101;
constexpr uint32_t recentBootSeconds = 240;
constexpr uint32_t serviceSpecificError = 1066; // ERROR_SERVICE_SPECIFIC_ERROR
// A stop request may arrive in the middle of a cycle (a login retry, a share wait, a copy).
constexpr uint32_t stopRequestWaitHintMs = 60000;

// The control handler runs on the dispatcher's thread. It and the service thread take this lock
// for every change and every report of the status record and for every use of the stop event,
// so the handler never reports a stale check point and never signals an event that the service
// thread has closed in the meantime.
std::mutex statusLock;

// Set by a signal handler: lock-free, so setting it is safe there.
std::atomic<bool> reloadRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
// How soon the wait between cycles sees a reload request.
constexpr uint32_t reloadCheckMs = 1000;

std::atomic_ref<uint32_t> acceptedControls() { return std::atomic_ref<uint32_t>(serviceStatus.controlsAccepted); }

// Called with the lock held.
void reportLocked(serviceSystem& sys) {
    serviceStatusRecord s = serviceStatus;
    s.controlsAccepted = acceptedControls().load();
    sys.reportStatus(serviceStatusHandle, s);
}

// A stop-pending report moves the check point on; every other state has none.
void reportState(uint32_t state, uint32_t waitHintMs = 0) {
    std::lock_guard<std::mutex> lock(statusLock);
    serviceStatus.currentState = state;
    if (state == stateStopPending) {
        ++serviceStatus.checkPoint;
        serviceStatus.waitHint = waitHintMs;
    } else {
        serviceStatus.checkPoint = 0;
        serviceStatus.waitHint = 0;
    }
    reportLocked(theServiceSystem());
}

// Forgets the stop event and closes it under the lock, so that a stop request finds either the
// open event or none.
void closeStopEvent(serviceSystem& sys) {
    std::lock_guard<std::mutex> lock(statusLock);
    void* event = stopEvent;
    stopEvent = nullptr;
    sys.closeEvent(event);
}

void setExitCode(runFailure cause) {
    std::lock_guard<std::mutex> lock(statusLock);
    serviceStatus.win32ExitCode = cause == runFailureNone ? 0 : serviceSpecificError;
    serviceStatus.serviceSpecificExitCode = cause;
}
} // namespace

void serviceSystem::exitProcess(uint32_t code) { std::_Exit(static_cast<int>(code)); }

void requestReload() { reloadRequested.store(true); }
bool takeReloadRequest() { return reloadRequested.exchange(false); }

serviceSystem& theServiceSystem() { return installedSystem ? *installedSystem : platformServiceSystem(); }
void setServiceSystem(serviceSystem* system) { installedSystem = system; }

_kxAutostartservice::_kxAutostartservice() {
    for (int i = 0; i < 3; ++i) {
        entries[i].service = this;
        entries[i].programCfg = &cfg.programs[i];
    }
}

// Members go in reverse order of declaration: the process table first, then the watched
// entries from the last to the first.
_kxAutostartservice::~_kxAutostartservice() = default;

bool _kxAutostartservice_win::prepareExecute() { return true; }

// The registration steps know nothing of the service object; the build's service manager decides
// which of them run.
bool _kxAutostartservice::installService() {
    return theServiceManagerKind() == serviceManagerKind::systemd ? installDaemon() : installWindowsService();
}

bool _kxAutostartservice::uninstallService() {
    return theServiceManagerKind() == serviceManagerKind::systemd ? uninstallDaemon() : uninstallWindowsService();
}

bool _kxAutostartservice::applyCfg(bool) {
    for (auto& entry : entries)
        if (!entry.applyEntryCfg()) return false;
    // Every read resets the record; a read during the run (the login-user start reads the file
    // again) must not leave the server's error lines out of the main log.
    cfg.serverWatched = entries[0].isServer || entries[1].isServer;
    createLocalDataFolders();
    return true;
}

void _kxAutostartservice::setWaitCycles(const int32_t* count) {
    for (auto& entry : entries) entry.waitCycles = *count;
}

void _kxAutostartservice::logError(const char* message, const char* p1, const char* p2) { writeErrorLine(message, p1, p2); }

void _kxAutostartservice::loopBegin() {}

bool _kxAutostartservice::loopWait() {
    uint32_t ms = static_cast<uint32_t>(loopSeconds) * 1000u;
    if (consoleMode || notAsService) {
        sleepMs(ms);
        return true;
    }
    // A pause of the cycle may have consumed the request already.
    if (stopSeen()) return false;
    if (!theServiceSystem().takesReloadRequests()) {
        waitResult result = theClock().waitEvent(stopEvent, ms);
        if (result == waitResult::signalled) noteStopSeen();
        return result == waitResult::timeout;
    }
    // In pieces, so that a reload request is acted on within a second, not after the cycle.
    const uint64_t end = monotonicNowMs() + ms;
    for (;;) {
        if (takeReloadRequest()) reloadCfg();
        uint64_t now = monotonicNowMs();
        if (now >= end) return true;
        uint32_t piece = static_cast<uint32_t>(end - now < reloadCheckMs ? end - now : reloadCheckMs);
        waitResult result = theClock().waitEvent(stopEvent, piece);
        if (result == waitResult::signalled) noteStopSeen();
        if (result != waitResult::timeout) return false;
    }
}

void _kxAutostartservice::reloadCfg() {
    logInfo("Reload requested, reading the configuration again: ", cfgFile.c_str());
    daemonReloading();
    daemonStatus("Reloading the configuration");
    // Asked for by hand: a failure is reported every time, not once per outage.
    cfgRereadFailureReported = false;
    bool taken = rereadCfg();
    if (taken) logInfo("Configuration reloaded; changes take effect at the next start of a program.");
    daemonReady();
    daemonStatus(taken ? "Configuration reloaded" : "Configuration not reloaded, the running one stays; see the error log");
}

bool _kxAutostartservice::stopRequested() {
    if (stopSeen()) return true;
    waitResult result = theClock().waitEvent(stopEvent, 1000);
    if (result == waitResult::signalled) noteStopSeen();
    return result != waitResult::timeout;
}

void _kxAutostartservice::beginCycle() {
    for (auto& entry : entries) entry.cycleStart = 0;
}

bool _kxAutostartservice::startEntries() {
    beginCycle();
    // One snapshot for all entries; a failed one is the entries' to judge (they then start nothing).
    processes.refreshTable();
    for (int i = 0; i < 3; ++i) {
        _watchProcess_win& entry = entries[i];
        errorEntry = i;
        bool done = !entry.enabled || entry.executeFirst();
        errorEntry = -1;
        startsAtFirst[i] = entry.starts;
        if (!done) return false;
    }
    cycles = 0;
    writeStatus();
    return true;
}

bool _kxAutostartservice::executeFirstGlobal() {
    if (!prepareExecute()) return false;
    // Nothing is started from a share that is not there; the cycles try the mount again.
    firstExecutionPending = !shareReady();
    if (firstExecutionPending)
        writeStatus();
    else if (!startEntries())
        return false;
    logDebug("executeFirstGlobal done");
    // A stop seen before (in the boot wait, say) started nothing: the stop's own status follows.
    if (daemonNotifyActive() && !stopSeen()) {
        str500 summary(firstExecutionPending ? "Waiting for the farm share" : "Started:");
        if (!firstExecutionPending) appendProgramStates(summary);
        daemonStatus(summary.c_str());
    }
    return true;
}

bool _kxAutostartservice::executeLoopGlobal() {
    beginCycle();
    if (!shareReady()) {
        writeStatus();
        return true;
    }
    if (firstExecutionPending) {
        firstExecutionPending = false;
        return startEntries();
    }
    processes.refreshTable();
    bool done = true;
    for (int i = 0; i < 3 && done; ++i) {
        errorEntry = i;
        done = entries[i].executeLoop();
        errorEntry = -1;
    }
    ++cycles;
    writeStatus();
    return done;
}

void _kxAutostartservice::reportCycle(uint32_t cycle) {
    daemonWatchdog();
    if (!daemonNotifyActive()) return;
    str500 summary("Cycle ");
    summary.appendNumber(cycle);
    summary.append(':');
    if (firstExecutionPending || shareMountFailed)
        summary.append(" waiting for the farm share");
    else
        appendProgramStates(summary);
    daemonStatus(summary.c_str());
}

void _kxAutostartservice::appendProgramStates(str500& summary) {
    bool any = false;
    for (int i = 0; i < 3; ++i) {
        const _watchProcess_win& entry = entries[i];
        if (!hasWatchedProgram(entry)) continue;
        summary.append(any ? ", " : " ");
        any = true;
        const char* name = entry.processName.c_str();
        while (*name == ' ') ++name;
        summary.append(name);
        // What the status file says, so that both tell the same.
        int64_t pid = shownProcessId[i];
        if (pid == processUnknown) {
            summary.append(" unknown (the processes cannot be listed)");
        } else if (pid >= 0) {
            summary.append(entry.cycleStart > 0 ? " started" : " running");
        } else {
            summary.append(entry.cycleStart < 0 ? " not running (its start failed)" : " not running");
            if (entry.waitCycles > 0) {
                summary.append(", next try in ");
                summary.appendNumber(entry.waitCycles);
                summary.append(entry.waitCycles == 1 ? " cycle" : " cycles");
            }
        }
    }
    if (!any) summary.append(" no program to watch");
}

bool _kxAutostartservice::loopExecute() {
    daemonStatus("Reading the configuration");
    if (!init()) {
        daemonStatus("The configuration could not be read; see the error log");
        return false;
    }
    daemonReady();
    warnAboutProcVisibility();
    cfg.serverWatched = entries[0].isServer || entries[1].isServer;
    if (!executeFirstGlobal()) return false;
    if (cfg.StartOnce) {
        logDebug("cfg.startOnce set, exiting");
        return true;
    }
    uint32_t cycle = 0;
    // A share the first execution could not mount is tried again a cycle later, not at once: one
    // failed mount, one line, and no second wait of up to a minute for a mount that just failed.
    if (firstExecutionPending && shareMountFailed && !loopWait()) {
        logDebug("loopExecute end");
        return true;
    }
    do {
        loopBegin();
        if (!executeLoopGlobal()) return false;
        reportCycle(++cycle);
    } while (loopWait());
    logDebug("loopExecute end");
    return true;
}


namespace {

// The cache when the program's local copy is there, the share otherwise. The cache falls back
// to the share when a copy fails, so a present copy is what a start finds.
const char* sourceOf(const _kxService& service, const _watchProcess& entry) {
    if (!entry.programCfg->localCopy) return "share";
    str500 networkPath = networkPathOf(entry.programCfg->Executable);
    str500 local = localCacheFolderOf(service.exeFolder.c_str(), networkPath);
    local.append(fileNameOf(networkPath));
    return fileInfo(local.c_str(), nullptr, nullptr) ? "cache" : "share";
}

} // namespace

bool _kxAutostartservice::hasWatchedProgram(const _watchProcess& entry) {
    return entry.enabled && entry.programCfg && entry.programCfg->Executable.isNotEmpty();
}

int64_t _kxAutostartservice::statusProcessId(int i, bool& refreshed) {
    const _watchProcess_win& entry = entries[i];
    if (entry.cycleStart < 0) return processNotRunning;
    // The table was read before this cycle's start: the started process is not in it.
    if (entry.cycleStart > 0 && entry.startedProcessId > 0) return entry.startedProcessId;
    if (entry.cycleStart > 0 && !refreshed) {
        processes.refreshTable();
        refreshed = true;
    }
    if (processes.snapshotFailed) return processUnknown;
    return processes.processIdOf(entry.processName);
}

void _kxAutostartservice::writeStatus(const char* state, const char* stopReason) {
    statusRecord record;
    record.written = nowSeconds();
    record.serviceStarted = startTime;
    if (statusMachine.empty()) statusMachine = utf8Text(localMachineName(true).c_str());
    record.machine = statusMachine;
    record.servicePid = currentProcessId();
    if (ownStartMark == 0) ownStartMark = processStartMark(record.servicePid);
    record.serviceProcessStart = ownStartMark;
    record.state = state ? state : (firstExecutionPending || shareMountFailed) ? "waiting for the farm share" : "running";
    if (stopReason) {
        record.stoppedAt = record.written;
        record.stopReason = stopReason;
    }
    record.cycles = cycles;
    record.cfgFile = utf8Text(cfgFile.c_str());
    fileInfo(cfgFile.c_str(), &record.cfgTime, nullptr);
    bool refreshed = false;
    for (int i = 0; i < 3; ++i) {
        const _watchProcess_win& entry = entries[i];
        if (!hasWatchedProgram(entry)) continue;
        statusEntry e;
        e.index = i + 1;
        e.program = utf8Text(entry.programCfg->Executable.c_str());
        e.processId = shownProcessId[i] = statusProcessId(i, refreshed);
        // The entry keeps its start on the monotonic clock; the status shows it on the wall clock.
        if (entry.startedAt != 0) {
            uint64_t ago = monotonicNowMs() - entry.startedAt;
            e.startedAt = nowSeconds() - static_cast<int64_t>(ago / 1000);
        }
        e.source = sourceOf(*this, entry);
        e.restarts = entry.starts - startsAtFirst[i];
        e.backoffStep = entry.notFoundCount;
        e.waitCycles = entry.waitCycles;
        if (entry.lastThreadCheckResult < 0) e.threadCheck = "not checked";
        else if (entry.lastThreadCheckResult > 0) e.threadCheck = "fresh";
        else e.threadCheck = std::string("inactive ") + utf8Text(entry.inactiveThread.c_str());
        e.oldestThreadFile = entry.oldestThreadFileAge;
        e.lastError = utf8Text(entryLastError[i].c_str());
        record.entries.push_back(e);
    }
    writeMetrics(record);
    str250 path = statusFilePath(logFile);
    str250 reason;
    if (replaceServiceFile(path, formatStatus(record), &reason)) {
        if (statusWriteFailed) noteInErrorLog("The status file is written again: ", path.c_str());
        statusWriteFailed = false;
        return;
    }
    // Once per outage: a cycle every 30 s would fill the error log otherwise.
    if (statusWriteFailed) return;
    statusWriteFailed = true;
    logError("Unable to write the status file ", path.isEmpty() ? "(no name fits beside the log)" : path.c_str(), reason.c_str());
}

void _kxAutostartservice::writeMetrics(const statusRecord& record) {
    if (cfg.metricsFolder.isEmpty()) return;
    str250 path = metricsFilePath(cfg.metricsFolder);
    str250 reason;
    if (path.isNotEmpty() && replaceServiceFile(path, formatMetrics(record, metrics), &reason)) {
        if (metricsWriteFailed) noteInErrorLog("The metrics file is written again: ", path.c_str());
        metricsWriteFailed = false;
        return;
    }
    if (metricsWriteFailed) return;
    metricsWriteFailed = true;
    logError("Unable to write the metrics file ", path.isEmpty() ? cfg.metricsFolder.c_str() : path.c_str(),
             path.isEmpty() ? "The path is too long" : reason.c_str());
}

int _kxAutostartservice::runAsService() {
    theService = this;
    return theServiceSystem().startDispatcher();
}

void reportStopProgress(uint32_t waitHintMs) {
    std::lock_guard<std::mutex> lock(statusLock);
    if (!serviceStatusHandle || serviceStatus.currentState != stateStopPending) return;
    ++serviceStatus.checkPoint;
    serviceStatus.waitHint = waitHintMs;
    reportLocked(theServiceSystem());
}

void _kxAutostartservice::endProcessNow(runFailure cause) {
    failure = cause;
    serviceSystem& sys = theServiceSystem();
    if (notAsService) {
        sys.exitProcess(1);
        return;
    }
    setExitCode(cause);
    {
        std::lock_guard<std::mutex> lock(statusLock);
        acceptedControls().fetch_and(~0x105u);
    }
    reportState(stateStopped);
    sys.exitProcess(cause);
}

void serviceMain(uint32_t, char16_t**) {
    serviceSystem& sys = theServiceSystem();
    {
        std::lock_guard<std::mutex> lock(statusLock);
        serviceStatus = {};
        serviceStatus.serviceType = ownOrSharedProcess;
        serviceStatus.currentState = stateStopped;
    }

    serviceStatusHandle = sys.registerCtrlHandler();
    if (!serviceStatusHandle) return;
    reportState(stateStartPending);
    {
        std::lock_guard<std::mutex> lock(statusLock);
        stopEvent = sys.createStopEvent();
        acceptedControls().fetch_or(acceptStopAndPreshutdown);
    }
    reportState(stateRunning);
    // Every pause of the start and the cycles watches the stop event from here on.
    noteStopSeen(false);
    setStopWatch({stopEvent, [] { reportStopProgress(stopRequestWaitHintMs); }});

    _kxAutostartservice* service = theService;
    daemonStatus("Looking for another instance");
    for (int ask = 1; sys.anotherInstanceRunning(programName.c_str()); ++ask) {
        if (ask == 3) {
            daemonStatus("Another instance is running; shutting down");
            service->logError(programName.c_str(), " already running, shutting down\n");
            setStopWatch({});
            closeStopEvent(sys);
            reportState(stateStopped);
            return;
        }
        pauseUnlessStopped(5000);
    }

    int64_t bootWaitMs = 0;
    if (theClock().tickCount() / 1000u < recentBootSeconds) bootWaitMs = (int64_t(service->configuredStartupWaittime()) - 5) * 1000;
    // Not ready yet: systemd hears READY=1 once the configuration has been read and checked, so
    // that a start that cannot work fails `systemctl start` itself. The unit's start time-out
    // covers the longest boot wait.
    if (bootWaitMs > 0) {
        str100 waiting("Waiting after a recent boot: ");
        waiting.appendNumber(bootWaitMs / 1000 + 5);
        waiting.append(" s");
        daemonStatus(waiting.c_str());
    } else {
        daemonStatus("Starting");
    }
    if (pauseUnlessStopped(bootWaitMs > 0 ? static_cast<uint32_t>(bootWaitMs) : 0u)) pauseUnlessStopped(5000);

    service->logDebug("Service object initialized");
    service->loopExecute();
    service->logDebug("Service object going down");
    service->stopReason = stopReasonOf(service->failure);
    // The stop path reports its own steps and keeps its own waits.
    setStopWatch({});
    reportState(stateStopPending, stopPathStartWaitHintMs);
    daemonStopping();
    daemonStatus("Stopping: shutting down the farm programs");
    service->serviceShutdown();
    service->logDebug("Service down");
    daemonStatus("Stopped");

    closeStopEvent(sys);
    // A run that could not start supervising is a failure to the service manager, so that its
    // recovery actions restart the service.
    setExitCode(service->failure);
    acceptedControls().fetch_and(~0x5u);
    reportState(stateStopped);
}

void serviceCtrlHandler(uint32_t control) {
    serviceSystem& sys = theServiceSystem();
    std::lock_guard<std::mutex> lock(statusLock);
    if (control == controlStop || control == controlShutdown || control == controlPreshutdown) {
        // A service that has already reported stopped stays stopped: a stop pending sent after
        // it would leave the manager waiting for a stop that never comes. A second request while
        // stopping keeps the check point where the stop path has it.
        if (serviceStatus.currentState != stateStopped && serviceStatus.currentState != stateStopPending) {
            serviceStatus.currentState = stateStopPending;
            ++serviceStatus.checkPoint;
            serviceStatus.waitHint = stopRequestWaitHintMs;
        }
        reportLocked(sys);
        if (stopEvent) sys.signalEvent(stopEvent);
        return;
    }
    reportLocked(sys);
}

const char* stopReasonOf(runFailure cause) {
    switch (cause) {
    case runFailureNone: return "stop requested";
    case runFailureStartupPaths: return "the start-up paths could not be resolved";
    case runFailureCfgMissing: return "no configuration file";
    case runFailureCfgUnreadable: return "the configuration file could not be read";
    case runFailureCfgInvalid: return "the configuration could not be used";
    case runFailureNoLoginUser: return "no login user";
    case runFailureNoLoginPassword: return "no login password";
    case runFailureRevertToSelf: return "the service thread could not leave the login user's account";
    }
    return "stopped";
}

_kxAutostartservice* newServiceObject() {
    void* memory = std::calloc(1, sizeof(_kxAutostartservice_win));
    if (!memory) return nullptr;
    return new (memory) _kxAutostartservice_win();
}

void deleteServiceObject(_kxAutostartservice* service) {
    if (!service) return;
    service->~_kxAutostartservice();
    std::free(service);
}

} // namespace kx
