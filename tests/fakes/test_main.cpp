// main() of every test program. The tests of the portable core are written against the Windows
// rules (backslash paths, ".exe", names that ignore case) and run on every build host; a test of
// the Linux rules chooses them itself (targetSystemScope).
#include <gtest/gtest.h>

#include "base/platform_rules.h"

int main(int argc, char** argv) {
    kx::setTargetSystem(kx::targetSystem::windowsSystem);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
