// The pauses of a start once a stop is requested: how often they move the service's check point.
// The pauses themselves are tested with the starts (tests/supervision/watch_process_start_test.cpp).
#include "base/clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "virtual_clock.h"

namespace kx::test {
namespace {

std::vector<uint64_t> progressTimes;
virtualClock* progressClock = nullptr;
void recordProgress() { progressTimes.push_back(progressClock->elapsedMs()); }

// Once the stop is seen every later pause ends at once and reports progress. A start may go
// through hundreds of them in a row (a copy of many files), and each report is a call into the
// service manager: the check point moves at most once a second, the first time at once.
TEST(StopWatch, TheCheckPointMovesAtMostOnceASecond) {
    virtualClock clock;
    progressClock = &clock;
    progressTimes.clear();
    bool stop = false;
    clock.eventSignalled = [&](void*) {
        bool was = stop;
        stop = false;
        return was;
    };
    noteStopSeen(false);
    setStopWatch({&stop, recordProgress});
    clock.at(300, [&] { stop = true; });
    EXPECT_FALSE(pauseUnlessStopped(5000));
    // Every 100 ms another pause, for three seconds.
    for (int i = 0; i < 30; ++i) {
        clock.advance(100);
        EXPECT_FALSE(pauseUnlessStopped(5000)) << i;
    }
    EXPECT_EQ(progressTimes, (std::vector<uint64_t>{300, 1300, 2300, 3300}));
    // A new watch (the next run of the service) reports at once again.
    setStopWatch({&stop, recordProgress});
    EXPECT_FALSE(pauseUnlessStopped(5000));
    EXPECT_EQ(progressTimes.size(), 5u);
    setStopWatch({});
    noteStopSeen(false);
    progressClock = nullptr;
}

} // namespace
} // namespace kx::test
