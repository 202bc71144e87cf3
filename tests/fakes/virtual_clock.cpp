/*
 * Takes over as the clock source from construction to destruction, and its time moves only through
 * advance, sleep and waitEvent. Scheduled actions are kept sorted by due time and run in that
 * order as time passes them. An action scheduled from inside an action, at or before the current
 * moment, runs in the same pass.
 */
#include "virtual_clock.h"

#include <algorithm>

namespace kx::test {

virtualClock::virtualClock(int64_t wallStart, uint32_t tickStart)
    : wallMs(wallStart * 1000), tick(tickStart), monotonicStartMs(tickStart) {
    setClock(this);
}

virtualClock::~virtualClock() { setClock(nullptr); }

void virtualClock::at(uint64_t afterMs, std::function<void()> action) {
    pending.push_back({nowMs + afterMs, std::move(action)});
    // A stable sort keeps actions with the same due time in the order they were scheduled.
    std::stable_sort(pending.begin(), pending.end(), [](const scheduled& a, const scheduled& b) { return a.dueMs < b.dueMs; });
}

void virtualClock::runDue() {
    while (!pending.empty() && pending.front().dueMs <= nowMs) {
        // The action is moved out and erased before it runs, so it can schedule new actions
        // without disturbing this loop.
        auto action = std::move(pending.front().action);
        pending.erase(pending.begin());
        action();
    }
}

void virtualClock::advance(uint64_t ms) {
    uint64_t end = nowMs + ms;
    while (true) {
        // Stops at each due time in turn, so an action sees the clocks at its own moment: from 0,
        // advance(100) with an action due at 30 steps 30, runs it, then steps 70.
        uint64_t next = pending.empty() ? end : std::min(end, pending.front().dueMs);
        uint64_t step = next - nowMs;
        nowMs = next;
        wallMs += static_cast<int64_t>(step);
        tick += static_cast<uint32_t>(step);
        runDue();
        if (nowMs >= end) return;
    }
}

void virtualClock::sleep(uint32_t ms) {
    sleeps.push_back(ms);
    advance(ms);
}

waitResult virtualClock::waitEvent(void* event, uint32_t ms) {
    sleeps.push_back(ms);
    if (!event) return waitResult::failed;
    auto signalled = [&] { return eventSignalled && eventSignalled(event); };
    if (signalled()) return waitResult::signalled;
    uint64_t end = nowMs + ms;
    while (nowMs < end) {
        // Waits step to the next due action or to the end, checking the event after each step,
        // since an action may signal it. max with nowMs makes an entry already past due a step of
        // 0.
        uint64_t next = pending.empty() ? end : std::min(end, std::max(pending.front().dueMs, nowMs));
        advance(next - nowMs);
        if (signalled()) return waitResult::signalled;
    }
    return waitResult::timeout;
}

} // namespace kx::test
