#include "base/clock.h"

namespace kx {

namespace {
clockSource* installed = nullptr;
}

uint64_t clockSource::monotonicMs() {
    uint32_t tick = tickCount();
    if (tick < lastTick) ++tickWraps;
    lastTick = tick;
    return (tickWraps << 32) | tick;
}

clockSource& theClock() { return installed ? *installed : systemClock(); }

void setClock(clockSource* clock) { installed = clock; }

} // namespace kx
