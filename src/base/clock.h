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
// The platform's real clock (clock_win.cpp on Windows, clock_posix.cpp elsewhere).
clockSource& systemClock();

} // namespace kx
