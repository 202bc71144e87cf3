// The stack protector of the release build, whose guard value and failure routine are the
// service's own (src/base/stack_guard_win.cpp): the guard is seeded from the system's random
// source before any other code runs, and a function that wrote past its buffer ends the process
// with GCC's message instead of returning. The test builds go without the protector; this
// program alone is built with it and with that file (CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "base/win.h"

extern "C" uintptr_t __stack_chk_guard;

namespace {

// The guard's value before the seeding, as stack_guard_win.cpp starts it.
constexpr uintptr_t unseeded = static_cast<uintptr_t>(0x2f8d3c61a94be107ULL);

volatile std::size_t overrunLength = 64;

char source[64];

// Copies `length` bytes into a 16-byte buffer, its only local: past its end, over the guard, when
// longer.
__attribute__((noinline)) int overrun(std::size_t length) {
    char buffer[16];
    std::memcpy(buffer, source, length);
    return buffer[0] + buffer[15];
}

// Started again with KX_STACK_SMASH set, the program overruns a buffer before anything else; a
// protector that let the function return would end it with exit code 0.
struct smashWhenAsked {
    smashWhenAsked() {
        std::memset(source, 'A', sizeof source);
        if (GetEnvironmentVariableA("KX_STACK_SMASH", nullptr, 0) == 0) return;
        volatile int sum = overrun(overrunLength);
        (void)sum;
        ExitProcess(0);
    }
} smash;

TEST(StackGuard, SeededAtStartAndAnOverwrittenGuardEndsTheProcess) {
    EXPECT_NE(__stack_chk_guard, unseeded) << "the guard was never seeded";
    EXPECT_NE(__stack_chk_guard, 0u);
    EXPECT_EQ(overrun(16), 'A' + 'A'); // within the buffer: returns as any function does

    char self[MAX_PATH + 1] = {};
    ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    const std::string errorPath = "stack_smash_stderr.txt";
    HANDLE errorFile = CreateFileA(errorPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(errorFile, INVALID_HANDLE_VALUE);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = errorFile;
    startup.hStdError = errorFile;
    PROCESS_INFORMATION child = {};
    std::string command = std::string("\"") + self + "\"";
    SetEnvironmentVariableA("KX_STACK_SMASH", "1");
    BOOL started = CreateProcessA(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
    SetEnvironmentVariableA("KX_STACK_SMASH", nullptr);
    CloseHandle(errorFile);
    ASSERT_TRUE(started) << GetLastError();
    ASSERT_EQ(WaitForSingleObject(child.hProcess, 30000), WAIT_OBJECT_0);
    DWORD exitCode = 0;
    GetExitCodeProcess(child.hProcess, &exitCode);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    EXPECT_NE(exitCode, 0u) << "the overrun function returned";

    std::string written;
    if (FILE* f = std::fopen(errorPath.c_str(), "rb")) {
        char chunk[256];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) written.append(chunk, n);
        std::fclose(f);
    }
    EXPECT_NE(written.find("*** stack smashing detected ***: terminated"), std::string::npos) << written;
}

} // namespace
