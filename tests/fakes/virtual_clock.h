// Virtual time for tests: sleeping and waiting advance the clock at once. Actions scheduled at a
// virtual moment (a stop request, a file going stale) run when time passes that moment.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/clock.h"

namespace kx::test {

class virtualClock final : public clockSource {
public:
    explicit virtualClock(int64_t wallStart = 1765000000, uint32_t tickStart = 3600000);
    ~virtualClock() override;

    int64_t wallSeconds() override { return wallMs / 1000; }
    uint32_t tickCount() override { return tick; }
    // The tick without its wrap; the wall clock may be stepped without moving it.
    uint64_t monotonicMs() override { return monotonicStartMs + nowMs; }
    void sleep(uint32_t ms) override;
    waitResult waitEvent(void* event, uint32_t ms) override;

    // Moves time on by `ms` and runs what falls due.
    void advance(uint64_t ms);
    // Runs `action` once virtual time reaches `afterMs` milliseconds from now.
    void at(uint64_t afterMs, std::function<void()> action);
    // Tells whether an event is signalled, consuming it (the Windows fake uses a zero-timeout
    // wait); without it, waits on a non-null event only time out.
    std::function<bool(void*)> eventSignalled;

    uint64_t elapsedMs() const { return nowMs; }
    std::vector<uint32_t> sleeps; // every sleep and wait request, in order

    int64_t wallMs;
    uint32_t tick;
    uint64_t monotonicStartMs;

private:
    struct scheduled {
        uint64_t dueMs;
        std::function<void()> action;
    };
    void runDue();
    uint64_t nowMs = 0;
    std::vector<scheduled> pending;
};

} // namespace kx::test
