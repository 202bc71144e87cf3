// The Linux daemon under systemd. There is no dispatcher: the service main runs on the main
// thread. SIGTERM and SIGINT are the stop request; their handler only writes to the stop event's
// pipe, which the waits of the loop consume. systemd learns readiness, status and liveness
// through the notify socket (daemon_notify.h); with a watchdog, every sleep and wait of the
// service goes through a clock that feeds it.
#include <csignal>
#include <cstring>

#include "base/clock.h"
#include "base/event_posix.h"
#include "base/keep_alive_clock.h"
#include "service/instance_lock.h"
#include "service/autostart_service.h"
#include "service/daemon_notify.h"
#include "supervision/process_table.h"

namespace kx {

namespace {

posixEvent stopPipe;
int statusHandle = 1; // any non-null address: the notify socket needs no registration

extern "C" void onStopSignal(int) { signalPosixEvent(stopPipe); }
extern "C" void onReloadSignal(int) { requestReload(); }

void feedWatchdog() { daemonWatchdog(); }

class linuxServiceSystem final : public serviceSystem {
public:
    int startDispatcher() override {
        daemonNotifyStart();
        if (stopPipe.readEnd < 0 && !openPosixEvent(stopPipe)) return 0;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        struct sigaction oldTerm, oldInt, oldHup;
        sigaction(SIGTERM, &action, &oldTerm);
        sigaction(SIGINT, &action, &oldInt);
        // SIGHUP (systemctl reload) reads the configuration again; before the handler is in
        // place, systemd has not been told the daemon is ready, so it sends none.
        action.sa_handler = onReloadSignal;
        sigaction(SIGHUP, &action, &oldHup);
        takeReloadRequest();

        clockSource& before = theClock();
        uint32_t watchdogMs = daemonWatchdogMs();
        // Half the watchdog's time, as systemd advises: a late keep-alive still arrives in time.
        keepAliveClock feeding(before, watchdogMs / 2, feedWatchdog);
        if (watchdogMs > 0) setClock(&feeding);

        serviceMain(0, nullptr);

        if (watchdogMs > 0) setClock(&before == &systemClock() ? nullptr : &before);
        sigaction(SIGTERM, &oldTerm, nullptr);
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGHUP, &oldHup, nullptr);
        daemonNotifyStop();
        return 1;
    }
    void* registerCtrlHandler() override { return &statusHandle; }
    void reportStatus(void*, const serviceStatusRecord&) override {}
    void* createStopEvent() override { return stopPipe.readEnd >= 0 ? &stopPipe : nullptr; }
    void signalEvent(void* event) override {
        if (event) signalPosixEvent(*static_cast<posixEvent*>(event));
    }
    // The pipe stays open for the life of the process: a late signal must find a pipe to write to.
    void closeEvent(void*) override {}
    // The lock only the service can take decides, not the names of running programs, which any
    // user can choose. A lock that cannot be made here never keeps the service from starting.
    bool anotherInstanceRunning(const char* name) override { return takeInstanceLock(name) == instanceLock::heldByAnother; }
    bool takesReloadRequests() override { return true; }
};

} // namespace

serviceSystem& platformServiceSystem() {
    static linuxServiceSystem system;
    return system;
}

} // namespace kx
