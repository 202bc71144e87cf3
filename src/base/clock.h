// The one clock of the service. Wall time, the millisecond tick, sleeps and the timed waits on
// the stop event all go through it, so tests can run the 30-second cycle, the start-up wait and
// the back-off in virtual time and deliver a stop request at a chosen moment.
#pragma once

#include <cstdint>

namespace kx {

enum class waitResult { signalled, timeout, failed };

class clockSource {
public:
    virtual ~clockSource() = default;
    // Seconds since 1970-01-01 00:00 UTC.
    virtual int64_t wallSeconds() = 0;
    // Milliseconds since the system started; wraps after about 49.7 days.
    virtual uint32_t tickCount() = 0;
    virtual void sleep(uint32_t ms) = 0;
    // Waits up to `ms` for an operating-system event (a HANDLE on Windows). A signalled
    // auto-reset event is consumed by the wait. A null event fails at once.
    virtual waitResult waitEvent(void* event, uint32_t ms) = 0;
    // Milliseconds since the system started, without the wrap: a span measured on it is right
    // whatever the wall clock does (a time-zone fix, a time server's correction). By default the
    // tick widened by counting its wraps, which needs one reading per 49.7 days.
    virtual uint64_t monotonicMs();

private:
    uint32_t lastTick = 0;
    uint64_t tickWraps = 0;
};

// The clock in use: the system clock unless a test installed another one.
clockSource& theClock();
// Installs a clock (null restores the system clock). The caller keeps ownership.
void setClock(clockSource* clock);
// The stop request as the pauses of a start see it. While the service runs, every pause of a
// start (share waits, copy waits, logon and creation retries, the boot wait) waits on the stop
// event instead of sleeping, so a stop never waits for a pause to end; `progress` (the service's
// check point with its wait hint) is called at least once a second while a stop is pending, so
// the service manager sees a long step move. The event is auto-reset: a pause that consumes the
// signal keeps it as `stopSeen` for the loop.
struct stopWatch {
    void* event = nullptr;
    void (*progress)() = nullptr;
};
// Installs the watch (null event: none; pauses then just sleep). Keeps `stopSeen` as it is.
void setStopWatch(const stopWatch& watch);
// Pauses up to `ms`; false at once when a stop has been requested (before or during the pause).
bool pauseUnlessStopped(uint32_t ms);
// A pause, the loop's wait or the check before a restart has seen the stop request in this run.
bool stopSeen();
// Notes a stop request that a wait on the event consumed elsewhere (the loop's own waits);
// `clear` forgets it (a new run, tests).
void noteStopSeen(bool seen = true);

// The platform's real clock (clock_win.cpp on Windows, clock_posix.cpp elsewhere).
clockSource& systemClock();

} // namespace kx
