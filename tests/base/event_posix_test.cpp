// The Linux daemon's stop event, a pipe that a signal handler writes to, on a real pipe.
#include "base/event_posix.h"

#include <gtest/gtest.h>

namespace kx::test {
namespace {

TEST(StopEvent, ASignalBeforeTheWaitIsConsumedOnceLikeAnAutoResetEvent) {
    posixEvent event;
    ASSERT_TRUE(openPosixEvent(event));
    EXPECT_EQ(waitPosixEvent(event, 0), posixWait::timeout);
    signalPosixEvent(event);
    EXPECT_EQ(waitPosixEvent(event, 1000), posixWait::signalled);
    EXPECT_EQ(waitPosixEvent(event, 20), posixWait::timeout);
    closePosixEvent(event);
    EXPECT_EQ(waitPosixEvent(event, 0), posixWait::failed);
}

} // namespace
} // namespace kx::test
