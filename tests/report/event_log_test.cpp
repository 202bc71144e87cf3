// The event log's own rules: how many events a text and all texts together may cause. The events
// of the service's error lines are tested through the service object
// (tests/service/service_log_test.cpp); the message table in tests/report/event_log_win_test.cpp.
#include "report/event_log.h"

#include <gtest/gtest.h>

#include <string>

namespace kx {
namespace {

TEST(EventLog, RateLimitAcrossTheTickWrapAndManyTexts) {
    eventRateLimit limit;
    EXPECT_TRUE(limit.allow("a", 0xFFFFFF00u));
    EXPECT_FALSE(limit.allow("a", 0x100u)); // 512 ms later, across the wrap
    EXPECT_TRUE(limit.allow("a", 0xFFFFFF00u + 60000u));
    // More distinct texts than places, three seconds apart (within the total per minute): none
    // is refused.
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(limit.allow(std::to_string(i).c_str(), 60000 + 3000u * i)) << i;
}

} // namespace
} // namespace kx
