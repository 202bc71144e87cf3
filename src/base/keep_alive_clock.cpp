/*
 * Stands in front of another clock and passes sleeps and waits on in pieces no longer than the
 * interval. After each piece it calls the keep-alive once the interval has passed.
 */
#include "base/keep_alive_clock.h"

namespace kx {

// An interval of 0 becomes 1, so piece never returns 0 while time is left.
keepAliveClock::keepAliveClock(clockSource& inner, uint32_t intervalMs, void (*keepAlive)())
    : inner(inner), intervalMs(intervalMs ? intervalMs : 1), keepAlive(keepAlive), lastTick(inner.tickCount()) {}

void keepAliveClock::keepAliveNow() {
    lastTick = inner.tickCount();
    if (keepAlive) keepAlive();
}

void keepAliveClock::keepAliveIfDue() {
    // Unsigned difference: right across the wrap of the tick count.
    if (inner.tickCount() - lastTick >= intervalMs) keepAliveNow();
}

void keepAliveClock::sleep(uint32_t ms) {
    keepAliveIfDue();
    while (ms > 0) {
        uint32_t part = piece(ms);
        inner.sleep(part);
        ms -= part;
        keepAliveIfDue();
    }
}

waitResult keepAliveClock::waitEvent(void* event, uint32_t ms) {
    keepAliveIfDue();
    for (;;) {
        uint32_t part = piece(ms);
        waitResult result = inner.waitEvent(event, part);
        ms -= part;
        keepAliveIfDue();
        // A sleep or wait of 2500 ms with a 1000 ms interval runs as 1000, 1000 and 500.
        if (result != waitResult::timeout || ms == 0) return result;
    }
}

} // namespace kx
