// The service's single-instance lock under Wine: a named object in the global namespace.
#include "service/instance_lock.h"

#include <gtest/gtest.h>

#include "base/win.h"
#include "service/autostart_service.h"

namespace kx::test {
namespace {

// The lock is a named object in the global namespace: while another process holds it (here
// the test, which makes it first), the service's check finds another instance.
TEST(InstanceLockWine, TheInstanceLockHeldElsewhereMeansAnotherInstance) {
    HANDLE other = CreateMutexW(nullptr, FALSE, L"Global\\kx_lock_probe");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(takeInstanceLock("kx_lock_probe"), instanceLock::heldByAnother);
    EXPECT_TRUE(platformServiceSystem().anotherInstanceRunning("kx_lock_probe"));
    CloseHandle(other);
    EXPECT_EQ(takeInstanceLock("kx_lock_probe"), instanceLock::taken);
}

} // namespace
} // namespace kx::test
