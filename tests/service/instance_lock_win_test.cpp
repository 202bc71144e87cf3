// The service's single-instance lock under Wine: a named object in the global namespace.
#include "service/instance_lock.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/win.h"
#include "fake_security_system_win.h"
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

// The lock is made with a list of its own, only the system account and the administrators: a
// user could otherwise open it and keep it alive after the service ends, and every later start
// would find "another instance". Wine enforces no list but keeps the one a named object was made
// with, so it is read back from the object.
TEST(InstanceLockWine, TheLockIsMadeWithItsOwnList) {
    ASSERT_EQ(takeInstanceLock("kx_lock_list"), instanceLock::taken);
    HANDLE lock = OpenMutexW(READ_CONTROL | SYNCHRONIZE, FALSE, L"Global\\kx_lock_list");
    ASSERT_NE(lock, nullptr) << GetLastError();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(lock, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor), 0u);
    EXPECT_EQ(entriesOf(dacl), (std::vector<aclEntry>{allowed(maskFull, systemSid), allowed(maskFull, administrators)}));
    LocalFree(descriptor);
    CloseHandle(lock);
}

} // namespace
} // namespace kx::test
