// The real calls of the start as the login user, as far as Wine lets them run: with the
// process's own token the environment block, the token information and CreateProcessAsUserA
// work, so a stand-in farm program is started that way and reports the arguments it received.
// Wine's logon hands out a token that nothing accepts: a service with changeUser on then stops at
// the impersonation, says so in its error log, starts nothing and goes on.
#include "supervision/login_start.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service_fixture.h"
#include "argument_lists.h"
#include "base/error_text.h"
#include "base/win.h"
#include "standin_record.h"

namespace kx {
namespace {

using namespace kx::test;

std::vector<std::string> systemSplit(const std::string& line) {
    std::wstring wide(line.begin(), line.end());
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(wide.c_str(), &count);
    std::vector<std::string> result;
    for (int i = 0; argv && i < count; ++i) result.push_back(utf8Of(argv[i]));
    if (argv) LocalFree(argv);
    return result;
}

// A primary token of this process, as a logon would give one.
HANDLE ownPrimaryToken() {
    HANDLE own = nullptr, primary = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &own)) return nullptr;
    DuplicateTokenEx(own, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, &primary);
    CloseHandle(own);
    return primary;
}

// Values a farm configuration may hold: blanks, trailing backslashes, quotes inside.
const std::vector<std::pair<std::string, std::string>> trickyPairs = {
    {"-kxRoot", "C:\\my farm\\"},
    {"-LocalDataFolder", "C:\\data\\\\"},
    {"-note", "say \"hi\" now"},
    {"-path", "a\\\"b c"},
    {"-empty", ""},
    {"-user", "FARM/render/kxCAabc=()!_/x"},
};

programCfg blockOf(const std::vector<std::pair<std::string, std::string>>& pairs) {
    programCfg block{};
    for (const auto& [name, value] : pairs) addParam(block, name.c_str(), textView<char>(value.c_str()));
    return block;
}

std::vector<std::string> expectedArguments(const std::string& program, const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::vector<std::string> expected{program};
    for (const auto& [name, value] : pairs) {
        expected.push_back(name);
        if (!value.empty()) expected.push_back(value);
    }
    return expected;
}

TEST(LoginStartWindows, CommandLineSplitsBackIntoTheParameters) {
    const std::string program = "C:\\Program Files\\farm\\kxClient.exe";
    userCommand command = userCommandOf(str500(program.c_str()), blockOf(trickyPairs));
    EXPECT_EQ(systemSplit(command.commandLine.c_str()), expectedArguments(program, trickyPairs));

    // Random printable values, each pair on its own line.
    argumentGenerator generator(17);
    for (int round = 0; round < 2000; ++round) {
        std::u16string text = generator.argument();
        std::string value;
        for (char16_t c : text)
            if (c >= 0x20 && c < 0x7F) value += static_cast<char>(c);
        if (value.size() > 200) value.resize(200);
        std::vector<std::pair<std::string, std::string>> pairs = {{"-v", value}};
        userCommand one = userCommandOf(str500(program.c_str()), blockOf(pairs));
        ASSERT_EQ(systemSplit(one.commandLine.c_str()), expectedArguments(program, pairs)) << one.commandLine.c_str();
    }
}

class LoginStartOwnToken : public ::testing::Test {
protected:
    void SetUp() override {
        token = ownPrimaryToken();
        ASSERT_NE(token, nullptr);
    }
    void TearDown() override {
        if (token) CloseHandle(token);
    }
    userStartSystem& system = platformUserStartSystem();
    HANDLE token = nullptr;
};

TEST_F(LoginStartOwnToken, TokenInformation) {
    uint32_t type = 0;
    ASSERT_EQ(system.elevationType(token, &type), 0u);
    EXPECT_TRUE(type >= 1 && type <= 3) << type;
    void* linked = nullptr;
    if (system.linkedToken(token, &linked) == 0) {
        EXPECT_NE(linked, nullptr);
        system.closeHandle(linked);
    }
}

TEST_F(LoginStartOwnToken, ProgramStartsWithTheUsersEnvironmentAndItsArguments) {
    standinFarm farm;
    ASSERT_TRUE(farm.ready());
    std::wstring program = farm.program(L"kxClient");
    ASSERT_TRUE(standinFarm::writeControl(program, "exit 5\n"));

    void* environment = nullptr;
    ASSERT_EQ(system.createEnvironment(token, false, &environment), 0u);
    ASSERT_NE(environment, nullptr);

    std::string path = utf8Of(program);
    userCommand command = userCommandOf(str500(path.c_str()), blockOf(trickyPairs));
    void* process = nullptr;
    void* thread = nullptr;
    uint32_t error = system.createProcessAsUser(token, command.application.c_str(), command.commandLine, userCreationFlags,
                                                environment, &process, &thread);
    system.destroyEnvironment(environment);
    ASSERT_EQ(error, 0u) << systemErrorText(error).c_str();
    uint32_t pid = GetProcessId(static_cast<HANDLE>(process));
    system.closeHandle(thread);

    standinStart start;
    EXPECT_TRUE(waitUntil([&] { return standinFarm::startOf(program, pid, start); }, 5000)) << "no start recorded";
    std::vector<std::string> received;
    for (const std::wstring& a : start.argv) received.push_back(utf8Of(a));
    EXPECT_EQ(received, expectedArguments(path, trickyPairs));
    EXPECT_EQ(WaitForSingleObject(static_cast<HANDLE>(process), 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(static_cast<HANDLE>(process), &code);
    EXPECT_EQ(code, 5u);
    system.closeHandle(process);
}

TEST_F(LoginStartOwnToken, MissingProgramGivesFileNotFound) {
    str500 line("\"C:\\no such folder\\kxClient.exe\" ");
    void* process = nullptr;
    void* thread = nullptr;
    EXPECT_EQ(system.createProcessAsUser(token, "C:\\no such folder\\kxClient.exe", line, userCreationFlags, nullptr, &process,
                                         &thread),
              3u);
    EXPECT_EQ(process, nullptr);
}

// The whole start through a service object on the real calls: Wine logs anyone on, but with a
// token that impersonation refuses.
TEST(LoginStartWine, ChangeUserStopsAtTheImpersonationAndStartsNothing) {
    standinFarm farm;
    ASSERT_TRUE(farm.ready());
    std::wstring program = farm.program(L"kxClient");
    ASSERT_TRUE(standinFarm::writeControl(program, "exit 5\n"));

    serviceFixture f("login_start_wine");
    f.writeCfg("loginUser=render\r\nloginDomain=FARM\r\nloginPassword=s3cret-Pw\r\nchangeUser=1\r\nwriteLogFile=1\r\n"
               "NoLocalCopy=1\r\nExecutable=debug" + utf8Of(program) + "\r\n");
    ASSERT_TRUE(f.service->init());
    _watchProcess_win& entry = f.service->entries[0];
    ASSERT_TRUE(entry.enabled);
    EXPECT_FALSE(entry.startProgram(str500("test"), str500(), _textList(), false));

    std::string errors = f.errorLog();
    EXPECT_NE(errors.find(std::string("Unable to ImpersonateLoggedOnUser ") + systemErrorText(6).c_str()), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Unable to start process as user"), std::string::npos);
    std::string log = f.mainLog();
    EXPECT_NE(log.find("LogonUser successful."), std::string::npos);
    EXPECT_EQ(log.find("Starting Executable"), std::string::npos);
    EXPECT_EQ((errors + log).find("s3cret-Pw"), std::string::npos);
    // Give a wrongly started program time to record itself before looking.
    Sleep(500);
    EXPECT_TRUE(standinFarm::recordLines(program).empty());
    EXPECT_EQ(entry.startedAt, 0u);

    // The service goes on: the next start runs the same way again.
    EXPECT_FALSE(entry.startProgram(str500("test"), str500(), _textList(), false));
    std::string again = f.errorLog();
    EXPECT_GT(again.size(), errors.size());
}

} // namespace
} // namespace kx
