// The real service-account launch: a stand-in farm program is started through launchProcess and
// records the command line and the arguments it received.
#include "supervision/launch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "argument_lists.h"
#include "base/win.h"
#include "standin_record.h"
#include "supervision/command_line.h"

namespace kx {
namespace {

using namespace kx::test;

std::wstring wideOf(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

class LaunchWindows : public ::testing::Test {
protected:
    void SetUp() override {
        // Every later step copies into or writes under the farm's folder, so the test stops here
        // if the farm could not be prepared.
        ASSERT_TRUE(farm.ready());
        // A folder with a blank, and the program named without its extension.
        std::wstring folder = farm.root + L"\\my farm";
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        program = folder + L"\\kxClient.exe";
        ASSERT_TRUE(farm.copyProgram(L"kxClient", program));
        ASSERT_TRUE(standinFarm::writeControl(program, "exit 5\n"));
    }

    // Launches the stand-in with `arguments` and checks what it received.
    void launchAndCompare(const std::vector<std::u16string>& arguments) {
        _textList list;
        for (const std::u16string& a : arguments) list.append(fixedOf<500>(a).view());
        // Cuts the last four characters, ".exe", so launchProcess has to find the program by its
        // name without the extension.
        std::u16string withoutExtension(program.begin(), program.end() - 4);
        int64_t pid = launchProcess(fixedOf<250>(withoutExtension), list);
        ASSERT_GT(pid, 0);
        standinStart start;
        ASSERT_TRUE(waitUntil([&] { return standinFarm::startOf(program, static_cast<uint32_t>(pid), start); }, 5000))
            << "no start recorded for pid " << pid;
        // The expected line is built from the full path with its extension, not from the name that
        // was passed. The test therefore requires launchProcess to use the completed name.
        wstr1000 line = buildCommandLine(fixedOf<250>(std::u16string(program.begin(), program.end())), list);
        EXPECT_EQ(start.commandLine, std::wstring(line.characters, line.characters + line.length));
        // argv[0] must be the full path with its extension, followed by every argument exactly as
        // given.
        std::vector<std::wstring> expected{program};
        for (const std::u16string& a : arguments) expected.push_back(wideOf(a));
        EXPECT_EQ(start.argv, expected) << shown(arguments);
        EXPECT_TRUE(standinFarm::waitForEvent(program, static_cast<uint32_t>(pid), "exit 5", 5000));
    }

    standinFarm farm;
    std::wstring program;
};

TEST_F(LaunchWindows, ProgramReceivesEveryArgumentUnchanged) {
    launchAndCompare({});
    launchAndCompare({u"-Service", u"-kxRoot", u"C:\\my farm\\", u"-LocalDataFolder", u"C:\\data\\", u"-user", u"/u/kxCAab=c"});
    // Empty arguments, trailing backslashes, backslashes before a quote, tabs and non-ASCII text
    // are the cases that the command-line quoting must keep apart.
    launchAndCompare({u"", u"a b\\\\", u"a\\\\\"b", u"a\\\\\"b c\\\\", u"it's", u"tab\there", u"r\u00e9nder \u4e2d\u6587", u"\\\\\\"});
}

TEST_F(LaunchWindows, RandomArgumentListsArriveUnchanged) {
    argumentGenerator generator(99);
    for (int round = 0; round < 12; ++round) {
        std::vector<std::u16string> arguments;
        for (int i = 0; i < 6; ++i) {
            std::u16string a = generator.argument();
            // Arguments of 100 or more code units are dropped, so a round holds anywhere from zero
            // to six arguments.
            if (a.size() < 100) arguments.push_back(a);
        }
        SCOPED_TRACE(round);
        launchAndCompare(arguments);
    }
}

TEST_F(LaunchWindows, MissingProgramLeavesTheSystemError) {
    // Clears the last error first, so the check below sees the code set by the failed launch and
    // not one left by an earlier call.
    SetLastError(0);
    EXPECT_EQ(launchProcess(fixedOf<250>(std::u16string(program.begin(), program.end() - 4) + u"-missing"), _textList()), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

} // namespace
} // namespace kx
