// The clock that keeps a watchdog fed: no stretch of sleeping or waiting, long or made of many
// short pieces, goes longer than the interval without a keep-alive.
#include <gtest/gtest.h>

#include <vector>

#include "base/keep_alive_clock.h"
#include "virtual_clock.h"

namespace kx::test {
namespace {

virtualClock* inner = nullptr;
std::vector<uint64_t> fedAt;
void recordKeepAlive() { fedAt.push_back(inner->elapsedMs()); }

uint64_t longestGap(uint64_t endMs) {
    uint64_t last = 0, gap = 0;
    for (uint64_t t : fedAt) {
        gap = std::max(gap, t - last);
        last = t;
    }
    return std::max(gap, endMs - last);
}

class KeepAlive : public ::testing::Test {
protected:
    void SetUp() override {
        inner = &clock;
        fedAt.clear();
    }
    virtualClock clock;
};

TEST_F(KeepAlive, LongSleepsAndWaitsAreCutIntoPiecesOfTheInterval) {
    keepAliveClock feeding(clock, 10000, recordKeepAlive);
    feeding.sleep(600000);                          // a boot wait of ten minutes
    bool flag = false;
    clock.eventSignalled = [&](void*) { return flag; };
    EXPECT_EQ(feeding.waitEvent(&flag, 30000), waitResult::timeout); // a cycle wait
    EXPECT_EQ(longestGap(clock.elapsedMs()), 10000u);
    EXPECT_EQ(clock.elapsedMs(), 630000u);
    EXPECT_EQ(fedAt.size(), 63u);
}

TEST_F(KeepAlive, ManyShortSleepsStillFeedIt) {
    keepAliveClock feeding(clock, 10000, recordKeepAlive);
    for (int i = 0; i < 120; ++i) feeding.sleep(500); // the exit polls of a stop
    EXPECT_LE(longestGap(clock.elapsedMs()), 10000u);
    EXPECT_GE(fedAt.size(), 6u);
}

TEST_F(KeepAlive, AWaitEndsAtTheSignalNotAtTheEndOfItsPiece) {
    keepAliveClock feeding(clock, 10000, recordKeepAlive);
    bool flag = false;
    clock.eventSignalled = [&](void*) {
        bool was = flag;
        flag = false;
        return was;
    };
    clock.at(25000, [&] { flag = true; });
    EXPECT_EQ(feeding.waitEvent(&flag, 30000), waitResult::signalled);
    EXPECT_EQ(clock.elapsedMs(), 25000u);
    EXPECT_EQ(feeding.waitEvent(nullptr, 30000), waitResult::failed);
    EXPECT_EQ(clock.elapsedMs(), 25000u);
}

TEST_F(KeepAlive, TimeComesFromTheClockBehind) {
    keepAliveClock feeding(clock, 10000, recordKeepAlive);
    EXPECT_EQ(feeding.wallSeconds(), clock.wallSeconds());
    EXPECT_EQ(feeding.tickCount(), clock.tickCount());
    feeding.keepAliveNow();
    EXPECT_EQ(fedAt.size(), 1u);
}

} // namespace
} // namespace kx::test
