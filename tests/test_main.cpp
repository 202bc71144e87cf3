// The main of every test program. Tests write their files relative to the current folder (on
// the build host a Windows path is a flat file name there), so before any test runs the program
// moves into a fresh folder of its own under the temporary folder, whatever folder it was
// started from: a test binary started by hand from the checkout leaves nothing behind in it.
// The folder is removed when every test passed and kept (and named) when one failed.
// The tests of the portable core are written against the Windows rules (backslash paths, ".exe",
// names that ignore case) and run on every build host; a test of the Linux rules chooses them
// itself (targetSystemScope).
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "base/platform_rules.h"

#ifdef _WIN32
#include <process.h>
#define kxGetPid _getpid
#else
#include <unistd.h>
#define kxGetPid getpid
#endif

namespace {

std::filesystem::path programStem(const char* argv0) {
    std::filesystem::path stem = std::filesystem::path(argv0 ? argv0 : "").stem();
    return stem.empty() ? std::filesystem::path("kx_test") : stem;
}

} // namespace

int main(int argc, char** argv) {
    kx::setTargetSystem(kx::targetSystem::windowsSystem);
    testing::InitGoogleTest(&argc, argv);
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path root = fs::temp_directory_path(error) / ("kx-test-" + std::to_string(kxGetPid()));
    fs::path folder = root / programStem(argc > 0 ? argv[0] : nullptr);
    fs::remove_all(folder, error);
    fs::create_directories(folder, error);
    fs::current_path(folder, error);
    if (error) {
        std::fprintf(stderr, "cannot work in a temporary folder of its own (%s): %s\n", folder.string().c_str(),
                     error.message().c_str());
        return 1;
    }
    int result = RUN_ALL_TESTS();
    fs::current_path(fs::temp_directory_path(error), error);
    if (result == 0)
        fs::remove_all(root, error);
    else
        std::fprintf(stderr, "test files kept in %s\n", folder.string().c_str());
    return result;
}
