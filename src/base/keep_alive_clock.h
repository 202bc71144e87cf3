// A clock in front of another that calls a keep-alive at least every `intervalMs` while the
// service sleeps or waits: long sleeps and waits are cut into pieces no longer than the interval.
// The Linux daemon puts it in front of the system clock when systemd watches it, so a service
// that is merely waiting (boot wait, retries, the exit waits of a stop) is never taken for hung.
#pragma once

#include <cstdint>

#include "base/clock.h"

namespace kx {

class keepAliveClock final : public clockSource {
public:
    keepAliveClock(clockSource& inner, uint32_t intervalMs, void (*keepAlive)());

    int64_t wallSeconds() override { return inner.wallSeconds(); }
    uint32_t tickCount() override { return inner.tickCount(); }
    void sleep(uint32_t ms) override;
    waitResult waitEvent(void* event, uint32_t ms) override;

    // Calls the keep-alive now and starts a new interval.
    void keepAliveNow();

private:
    void keepAliveIfDue();
    uint32_t piece(uint32_t left) const { return left < intervalMs ? left : intervalMs; }

    clockSource& inner;
    uint32_t intervalMs;
    void (*keepAlive)();
    uint32_t lastTick;
};

} // namespace kx
