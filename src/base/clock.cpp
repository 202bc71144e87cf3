/*
 * Holds the installed clock and the stop watch that every pause of a start shares.
 * pauseUnlessStopped waits on the watch's event when one is installed, keeps a consumed signal in
 * stopRequestSeen, and then calls progress at most once a second. monotonicMs widens the 32-bit
 * tick by counting its wraps.
 */
#include "base/clock.h"

namespace kx {

namespace {
clockSource* installed = nullptr;
stopWatch watch;
bool stopRequestSeen = false;
uint64_t lastProgressMs = 0;
constexpr uint64_t progressSpacingMs = 1000;

void reportProgress() {
    if (!watch.progress) return;
    uint64_t now = theClock().monotonicMs();
    // A zero lastProgressMs means nothing was reported yet, so the first call always reports;
    // after a report at 5000, a call at 5600 is skipped and one at 6000 reports.
    if (lastProgressMs != 0 && now - lastProgressMs < progressSpacingMs) return;
    lastProgressMs = now;
    watch.progress();
}
} // namespace

void setStopWatch(const stopWatch& w) {
    watch = w;
    lastProgressMs = 0;
}

bool stopSeen() { return stopRequestSeen; }

void noteStopSeen(bool seen) { stopRequestSeen = seen; }

bool pauseUnlessStopped(uint32_t ms) {
    if (!watch.event) {
        if (ms > 0) theClock().sleep(ms);
        return true;
    }
    if (stopRequestSeen) {
        reportProgress();
        return false;
    }
    if (ms == 0) return true;
    switch (theClock().waitEvent(watch.event, ms)) {
    case waitResult::timeout: return true;
    case waitResult::signalled:
        stopRequestSeen = true;
        reportProgress();
        return false;
    case waitResult::failed: break;
    }
    // An event that cannot be waited on still leaves the pause its length.
    theClock().sleep(ms);
    return true;
}

uint64_t clockSource::monotonicMs() {
    uint32_t tick = tickCount();
    // A reading below the last one means the tick wrapped: last 0xFFFFFF00, now 0x10 gives
    // 0x1'00000010.
    if (tick < lastTick) ++tickWraps;
    lastTick = tick;
    return (tickWraps << 32) | tick;
}

clockSource& theClock() { return installed ? *installed : systemClock(); }

void setClock(clockSource* clock) { installed = clock; }

} // namespace kx
