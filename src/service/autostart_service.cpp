#include "service/autostart_service.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "base/clock.h"
#include "base/time_text.h"
#include "base/version.h"
#include "service/daemon_notify.h"

namespace kx {

_kxAutostartservice* theService = nullptr;
void* serviceStatusHandle = nullptr;
serviceStatusRecord serviceStatus = {};
void* stopEvent = nullptr;
const wstr100 serviceName(u"NimbarService");
const wstr100 serviceDescription(u"Nimbar Starter. Starts and watches over kxClient/kxServer.");
const str100 programName(programNameText);

namespace {
serviceSystem* installedSystem = nullptr;
constexpr uint32_t ownOrSharedProcess = 0x30;
constexpr uint32_t acceptStopAndPreshutdown = 0x101;
constexpr uint32_t recentBootSeconds = 240;

// The control handler runs on another thread and writes the state too; both sides go through
// these two, so neither reads a half-written state.
std::atomic_ref<uint32_t> currentState() { return std::atomic_ref<uint32_t>(serviceStatus.currentState); }

// The handler writes no other field.
serviceStatusRecord statusWithState(uint32_t state) {
    const serviceStatusRecord& s = serviceStatus;
    return {s.serviceType, state, s.controlsAccepted, s.win32ExitCode, s.serviceSpecificExitCode, s.checkPoint, s.waitHint};
}

std::atomic_ref<void*> sharedStopEvent() { return std::atomic_ref<void*>(stopEvent); }

void reportState(uint32_t state) {
    currentState().store(state);
    theServiceSystem().reportStatus(serviceStatusHandle, statusWithState(state));
}

// Forgets the stop event before closing it, so that a stop request in between finds no handle
// rather than a closed one.
void closeStopEvent(serviceSystem& sys) {
    sys.closeEvent(sharedStopEvent().exchange(nullptr));
}
} // namespace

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
    return theClock().waitEvent(stopEvent, ms) == waitResult::timeout;
}

bool _kxAutostartservice::stopRequested() { return theClock().waitEvent(stopEvent, 1000) != waitResult::timeout; }

bool _kxAutostartservice::startEntries() {
    // One snapshot for all entries; a failed one is the entries' to judge (they then start nothing).
    processes.refreshTable();
    for (_watchProcess_win& entry : entries)
        if (entry.enabled && !entry.executeFirst()) return false;
    return true;
}

bool _kxAutostartservice::executeFirstGlobal() {
    if (!prepareExecute()) return false;
    // Nothing is started from a share that is not there; the cycles try the mount again.
    firstExecutionPending = !shareReady();
    if (!firstExecutionPending && !startEntries()) return false;
    logDebug("executeFirstGlobal done");
    if (daemonNotifyActive()) {
        str500 summary(firstExecutionPending ? "Waiting for the farm share" : "Started:");
        if (!firstExecutionPending) appendProgramStates(summary);
        daemonStatus(summary.c_str());
    }
    return true;
}

bool _kxAutostartservice::executeLoopGlobal() {
    if (!shareReady()) return true;
    if (firstExecutionPending) {
        firstExecutionPending = false;
        return startEntries();
    }
    processes.refreshTable();
    for (_watchProcess_win& entry : entries)
        if (!entry.executeLoop()) return false;
    return true;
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
    for (const _watchProcess_win& entry : entries) {
        if (!entry.enabled || entry.programCfg->Executable.isEmpty()) continue;
        summary.append(any ? ", " : " ");
        any = true;
        const char* name = entry.processName.c_str();
        while (*name == ' ') ++name;
        summary.append(name);
        if (entry.notFoundCount == 0) {
            summary.append(" running");
        } else {
            summary.append(" missing ");
            summary.appendNumber(entry.notFoundCount);
            summary.append(entry.notFoundCount == 1 ? " time" : " times");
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
    cfg.serverWatched = entries[0].isServer || entries[1].isServer;
    if (!executeFirstGlobal()) return false;
    if (cfg.StartOnce) {
        logDebug("cfg.startOnce set, exiting");
        return true;
    }
    uint32_t cycle = 0;
    do {
        loopBegin();
        if (!executeLoopGlobal()) return false;
        reportCycle(++cycle);
    } while (loopWait());
    logDebug("loopExecute end");
    return true;
}


int _kxAutostartservice::runAsService() {
    theService = this;
    return theServiceSystem().startDispatcher();
}

void serviceMain(uint32_t, char16_t**) {
    serviceSystem& sys = theServiceSystem();
    serviceStatus = {};
    serviceStatus.serviceType = ownOrSharedProcess;
    serviceStatus.currentState = stateStopped;

    serviceStatusHandle = sys.registerCtrlHandler();
    if (!serviceStatusHandle) return;
    reportState(stateStartPending);
    sharedStopEvent().store(sys.createStopEvent());
    serviceStatus.controlsAccepted |= acceptStopAndPreshutdown;
    reportState(stateRunning);

    _kxAutostartservice* service = theService;
    daemonStatus("Looking for another instance");
    for (int ask = 1; sys.anotherInstanceRunning(programName.c_str()); ++ask) {
        if (ask == 3) {
            daemonStatus("Another instance is running; shutting down");
            service->logError(programName.c_str(), " already running, shutting down\n");
            closeStopEvent(sys);
            reportState(stateStopped);
            return;
        }
        sleepMs(5000);
    }

    int64_t bootWaitMs = 0;
    if (theClock().tickCount() / 1000u < recentBootSeconds) bootWaitMs = (int64_t(service->configuredStartupWaittime()) - 5) * 1000;
    // Ready before the waits: systemd's start timeout must not cover a long boot wait.
    daemonReady();
    daemonStatus(bootWaitMs > 0 ? "Waiting after a recent boot" : "Starting");
    sleepMs(bootWaitMs);
    sleepMs(5000);

    service->logDebug("Service object initialized");
    service->loopExecute();
    service->logDebug("Service object going down");
    reportState(stateStopPending);
    daemonStopping();
    daemonStatus("Stopping: shutting down the farm programs");
    service->serviceShutdown();
    service->logDebug("Service down");
    daemonStatus("Stopped");

    closeStopEvent(sys);
    serviceStatus.controlsAccepted &= ~0x5u;
    reportState(stateStopped);
}

void serviceCtrlHandler(uint32_t control) {
    serviceSystem& sys = theServiceSystem();
    if (control == controlStop || control == controlShutdown || control == controlPreshutdown) {
        // A service that has already reported stopped stays stopped: a stop pending sent after
        // it would leave the manager waiting for a stop that never comes.
        uint32_t seen = currentState().load();
        while (seen != stateStopped && !currentState().compare_exchange_weak(seen, stateStopPending)) {
        }
        sys.reportStatus(serviceStatusHandle, statusWithState(seen == stateStopped ? stateStopped : stateStopPending));
        if (void* event = sharedStopEvent().load()) sys.signalEvent(event);
        return;
    }
    sys.reportStatus(serviceStatusHandle, statusWithState(currentState().load()));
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
