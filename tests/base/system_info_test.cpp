/*
 * Tests the system-information helpers against a fake machine and then against the real one. The
 * fixture installs fakeSystem, three lookups that answer from the file's globals, through
 * setSystemInfoSource, and each test sets those globals before calling localMachineName,
 * getEnvText, tempFolder or currentUserName. The SystemInfoPlatform tests use no fixture, so they
 * run with no fake installed and check the platform's own answers, including how ownExecutablePath
 * marks a cut path with a full buffer.
 */
#include "base/system_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "base/platform_rules.h"

namespace kx {
namespace {

// A machine the tests describe: its name (null: the call fails), environment and user.
const char* computer = nullptr;
const char* user = nullptr;
std::map<std::string, std::string> environment;

// Copies at most capacity - 1 characters and always ends the buffer with a zero, reporting success
// even when it cuts, so a long value arrives shortened rather than failing.
bool copyOut(const std::string& value, char* buffer, uint32_t capacity) {
    std::size_t n = value.size() < capacity - 1 ? value.size() : capacity - 1;
    std::memcpy(buffer, value.data(), n);
    buffer[n] = 0;
    return true;
}
// A null `computer` makes the lookup fail, which is how the nullptr row reaches the failure path.
bool fakeComputerName(char* buffer, uint32_t capacity) { return computer && copyOut(computer, buffer, capacity); }
// A name missing from the map fails like an unset variable, while an entry set to "" succeeds with
// empty text; the ProgramW6432 and TEMP rows depend on telling these apart.
bool fakeEnvironment(const char* name, char* buffer, uint32_t capacity) {
    auto it = environment.find(name);
    return it != environment.end() && copyOut(it->second, buffer, capacity);
}
bool fakeUser(char* buffer, uint32_t capacity) { return user && copyOut(user, buffer, capacity); }
const systemInfoSource fakeSystem{fakeComputerName, fakeEnvironment, fakeUser};

class SystemInfo : public testing::Test {
protected:
    // The globals are cleared before the fake goes in, so each test starts with a failing name and
    // user lookup and an empty environment.
    void SetUp() override {
        computer = nullptr;
        user = nullptr;
        environment.clear();
        setSystemInfoSource(&fakeSystem);
    }
    // Hands back nullptr so the fake does not outlive the fixture.
    void TearDown() override { setSystemInfoSource(nullptr); }
};

TEST_F(SystemInfo, LocalMachineName) {
    // The expected text is 50 characters: the first letter raised to upper case, the other 44
    // letters, and ".doma". That is exactly the first 50 characters of the raw name.
    const std::string long60 = std::string(45, 'n') + ".domain.local";
    const std::string cut50 = "N" + std::string(44, 'n') + ".doma";
    struct row {
        const char* raw;
        bool keepDomainPart;
        const char* expected;
    } const rows[] = {
        {"WS-PC07", false, "WS-PC07"},
        {"render01.farm.local", false, "Render01"},
        {"render01.farm.local", true, "Render01.farm.local"},
        {"a.b", false, "A"},
        {"localhost", false, ""},
        {"LocalHost.lan", true, ""},
        {"localhost2", false, ""},
        {".x", false, ""},
        {".x", true, ""},
        {"", false, ""},
        {nullptr, false, ""},
        {"1node", false, "1node"},
        {long60.c_str(), true, cut50.c_str()},
    };
    // By the rows, the first letter is upper-cased and the domain is dropped unless asked for
    // ("a.b" gives "A"). Names beginning with "localhost" in any case give empty text. So do a
    // leading dot, an empty name and a failed lookup.
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << (r.raw ? r.raw : "(fails)") << " keep " << r.keepDomainPart);
        computer = r.raw;
        EXPECT_STREQ(localMachineName(r.keepDomainPart).c_str(), r.expected);
    }
}

TEST_F(SystemInfo, ProgramFilesPrefersTheWideFolder) {
    // Asking for ProgramFiles returns ProgramW6432 when that is set and non-empty, and falls back
    // to ProgramFiles when it is empty or absent.
    environment = {{"ProgramFiles", "C:\\Program Files (x86)"}, {"ProgramW6432", "C:\\Program Files"}};
    EXPECT_STREQ(getEnvText("ProgramFiles").c_str(), "C:\\Program Files");
    environment["ProgramW6432"] = "";
    EXPECT_STREQ(getEnvText("ProgramFiles").c_str(), "C:\\Program Files (x86)");
    environment.erase("ProgramW6432");
    EXPECT_STREQ(getEnvText("ProgramFiles").c_str(), "C:\\Program Files (x86)");
    environment["ProgramW6432"] = "C:\\Program Files";
    EXPECT_TRUE(getEnvText("SystemDrive").isEmpty());
    // A 300-character value comes back cut to 250.
    environment["SystemDrive"] = std::string(300, 'v');
    EXPECT_EQ(getEnvText("SystemDrive").length, 250);
}

TEST_F(SystemInfo, TempFolder) {
    struct row {
        const char* temp;
        const char* tmp;
        std::string expected;
    } const rows[] = {
        {"C:\\t", "C:\\other", "C:\\t\\"},
        {"C:\\t\\", nullptr, "C:\\t\\"},
        {"", "C:\\tmp", "C:\\tmp\\"},
        {nullptr, "C:\\tmp", "C:\\tmp\\"},
        {nullptr, nullptr, ""},
    };
    for (const auto& r : rows) {
        environment.clear();
        if (r.temp) environment["TEMP"] = r.temp;
        if (r.tmp) environment["TMP"] = r.tmp;
        EXPECT_EQ(tempFolder().c_str(), r.expected);
    }
    // A full-length folder gets no backslash.
    environment = {{"TEMP", std::string(249, 'x')}};
    // 249 characters plus the backslash make 250, the most the result holds.
    EXPECT_EQ(tempFolder().c_str(), std::string(249, 'x') + "\\");
    environment = {{"TEMP", std::string(250, 'x')}};
    EXPECT_EQ(tempFolder().c_str(), std::string(250, 'x'));
}

TEST_F(SystemInfo, CurrentUserName) {
    user = "render";
    EXPECT_STREQ(currentUserName().c_str(), "render");
    const std::string longName(150, 'u');
    user = longName.c_str();
    // The name is cut to 100 characters, and a failed lookup gives empty text.
    EXPECT_EQ(currentUserName().c_str(), std::string(100, 'u'));
    user = nullptr;
    EXPECT_TRUE(currentUserName().isEmpty());
}

// The platform's own lookups.
TEST(SystemInfoPlatform, RealLookups) {
#ifdef _WIN32
    // The variable is set through the platform's own call so that getEnvText must read the real
    // environment.
    ASSERT_EQ(_putenv_s("KX_SYSTEM_INFO_TEST", "value 1"), 0);
#else
    ASSERT_EQ(setenv("KX_SYSTEM_INFO_TEST", "value 1", 1), 0);
#endif
    EXPECT_STREQ(getEnvText("KX_SYSTEM_INFO_TEST").c_str(), "value 1");
    EXPECT_TRUE(getEnvText("KX_SYSTEM_INFO_TEST_UNSET").isEmpty());
    EXPECT_TRUE(currentUserName().isNotEmpty());
    str50 name = localMachineName(true);
    // A machine whose name reduces to empty (for instance localhost) is allowed, so the case and
    // dot rules are checked only on a non-empty name.
    if (name.isNotEmpty()) {
        EXPECT_FALSE(name[0] >= 'a' && name[0] <= 'z');
        EXPECT_NE(name[0], '.');
    }
}

// The program's own file, whole, and cut by a buffer it does not fit: the buffer then comes back
// full, which is how every caller tells a cut path from a whole one.
TEST(SystemInfoPlatform, OwnExecutablePath) {
    // Only the file name is compared, with the separator the build system uses, since the folder
    // differs from machine to machine.
    const std::string name = buildSystem() == targetSystem::windowsSystem ? "\\system_info_test.exe" : "/system_info_test";
    char buffer[4096] = {};
    uint32_t written = 0;
    // Zero is the success result.
    ASSERT_EQ(ownExecutablePath(buffer, 4096, written), 0u);
    ASSERT_LT(written, 4096u);
    const std::string path(buffer, written);
    ASSERT_GT(path.size(), name.size());
    EXPECT_EQ(path.substr(path.size() - name.size()), name) << path;

    char cut[8] = {};
    written = 0;
    // A capacity of 5 inside an 8-byte array: the written count equals the capacity, which marks
    // the path as cut.
    ownExecutablePath(cut, 5, written);
    EXPECT_EQ(written, 5u);
    EXPECT_EQ(std::string(cut, 4), path.substr(0, 4));

#ifdef _WIN32
    // The wide form names the same file (the test's folders are ASCII).
    char16_t wide[4096] = {};
    written = 0;
    ASSERT_EQ(ownExecutablePath(wide, 4096, written), 0u);
    EXPECT_EQ(std::u16string(wide, written), std::u16string(path.begin(), path.end()));
    written = 0;
    ownExecutablePath(wide, 5, written);
    EXPECT_EQ(written, 5u);
#endif
}

} // namespace
} // namespace kx
