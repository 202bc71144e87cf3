/*
 * Checks the step that turns a parsed autostart record into launch-ready values: decoding
 * executables and passwords, normalising paths, deriving client names and building each program
 * block's parameter list. The fixture installs a fake system-info source whose computer name comes
 * from the shared `machineName`, and clears it after each test. Each test parses config lines into
 * a fresh record, runs `deriveCfg`, then inspects the record. Some tests go on to call
 * `buildLaunchParams` or `userLaunchValue`, which expect a record that `deriveCfg` has already
 * processed.
 */
#include "config/derived_cfg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/system_info.h"
#include "config/encoded_values.h"

namespace kx {
namespace {

// The machine the derivation runs on, as the tests name it.
const char* machineName = nullptr;

// Copies the test-chosen name, cut to capacity - 1 characters and terminated. It reports failure
// while `machineName` is null, which the ClientNumber row without a name relies on.
bool fakeComputerName(char* buffer, uint32_t capacity) {
    if (!machineName) return false;
    std::strncpy(buffer, machineName, capacity - 1);
    buffer[capacity - 1] = 0;
    return true;
}
// Lookups other than the computer name always fail, so the derivation sees only the name.
bool noValue(const char*, char*, uint32_t) { return false; }
bool noUser(char*, uint32_t) { return false; }
const systemInfoSource fakeMachine{fakeComputerName, noValue, noUser};

class DeriveCfg : public testing::Test {
protected:
    void SetUp() override {
        // Reset on every test because ClientNumber changes it per row; "WS-PC07" is what yields
        // the "007" suffix that other tests expect.
        machineName = "WS-PC07";
        setSystemInfoSource(&fakeMachine);
    }
    // Unhooks the fake so it cannot leak into tests that run later.
    void TearDown() override { setSystemInfoSource(nullptr); }

    // A fresh record with the given lines applied, as the reader would leave it.
    std::unique_ptr<_autostartCfg> parsed(const std::vector<std::string>& lines) {
        auto cfg = std::make_unique<_autostartCfg>();
        // Lines are applied in the order given, each to the same record.
        for (std::string line : lines) parseCfgLine(*cfg, line);
        return cfg;
    }
    // Filled by `deriveCfg`; it stays empty on success, and on failure it holds a message that
    // starts with a space.
    str250 errorText;
};

// CA-encodes `plain` for capacity N and the given total. A refused encoding fails the calling test
// but still returns the unchanged text.
template <int N> str500 caOf(const char* plain, int total = 0) {
    str500 s(plain);
    EXPECT_TRUE(encodeCA(s, N, total));
    return s;
}

std::vector<std::string> namesOf(const programCfg& b) {
    std::vector<std::string> names;
    // Only the first `paramCount` entries are live, listed in stored order.
    for (uint32_t i = 0; i < b.paramCount; ++i) names.emplace_back(b.params[i].name.c_str());
    return names;
}

const paramPair* findParam(const programCfg& b, const char* name) {
    for (uint32_t i = 0; i < b.paramCount; ++i)
        if (std::strcmp(b.params[i].name.c_str(), name) == 0) return &b.params[i];
    // A null result is how tests assert that a parameter was not added.
    return nullptr;
}

// The password part of a "-user" value (domain/user/password; the encoded password may hold
// "/" itself), decoded the way a started program reads it.
std::string passwordSent(const str500& value) {
    // The value is domain/user/password; skipping two slashes lands on the password, so slashes
    // inside the encoded password survive. With fewer than two slashes nothing counts as sent.
    const char* p = std::strchr(value.c_str(), '/');
    if (p) p = std::strchr(p + 1, '/');
    str200 sent(p ? p + 1 : "");
    if (sent.isEmpty()) return "";
    EXPECT_EQ(sent.length, 73);
    // The sent form is CB wrapped in CA, so it is unwrapped outer layer first.
    EXPECT_TRUE(decodeCA(sent));
    EXPECT_TRUE(decodeCB(sent));
    return std::string(sent.characters, sent.length);
}

TEST_F(DeriveCfg, ParameterOrderOfABlock) {
    // Configured as CA text with forward slashes and no extension; derivation must decode it,
    // switch to backslashes and add ".exe".
    std::string exe = caOf<500>("C:/Farm/bin/win64/kxClient").c_str();
    auto cfg = parsed({"addParam=-a;1", "addParam=-b", "Executable=" + exe, "LocalDataFolder=C:\\data\\",
                       "ThreadToCheckPath=C:/tc/", "StartExeDebugMode=1", "useClientName=render-", "loginUser=render",
                       "loginDomain=FARM", "loginPassword=" + std::string(caOf<150>("s3cret").c_str())});
    // `plainAllowed` is false here, so only the encoded executable is accepted.
    ASSERT_TRUE(deriveCfg(*cfg, false, errorText)) << errorText.c_str();
    programCfg& b = cfg->programs[0];
    EXPECT_STREQ(b.Executable.c_str(), "C:\\Farm\\bin\\win64\\kxClient.exe");
    // The record keeps the password as configured; the plain text is only ever a scratch copy.
    EXPECT_STREQ(cfg->loginPassword.c_str(), caOf<150>("s3cret").c_str());
    str150 plain;
    ASSERT_TRUE(plainLoginPassword(*cfg, plain));
    EXPECT_STREQ(plain.c_str(), "s3cret");
    // A name ending in '-' gets a three-digit number from the machine name: "WS-PC07" gives
    // "render-007".
    EXPECT_STREQ(cfg->useClientName.c_str(), "render-007");
    // The trailing backslash of the configured folder is dropped.
    EXPECT_STREQ(b.LocalDataFolder.c_str(), "C:\\data");

    // What the watched entry does when it applies its block.
    buildLaunchParams(b, *cfg);
    // Configured `addParam` entries keep their place ahead of the automatic ones, which follow in
    // this fixed order.
    const std::vector<std::string> expected = {"-a", "-b", "-kxRoot", "-LocalDataFolder", "-ThreadCheckFolderPD",
                                               "-Debug", "-user", "-OMN", "-Service"};
    EXPECT_EQ(namesOf(b), expected);
    EXPECT_STREQ(findParam(b, "-a")->value.c_str(), "1");
    // The root is the executable path without its last three components (bin, win64, file).
    EXPECT_STREQ(findParam(b, "-kxRoot")->value.c_str(), "C:\\Farm");
    EXPECT_STREQ(findParam(b, "-LocalDataFolder")->value.c_str(), "C:\\data");
    EXPECT_STREQ(findParam(b, "-ThreadCheckFolderPD")->value.c_str(), "C:\\tc");
    EXPECT_STREQ(findParam(b, "-OMN")->value.c_str(), "render-007");
    EXPECT_TRUE(findParam(b, "-Service")->value.isEmpty());
    EXPECT_TRUE(findParam(b, "-Debug")->value.isEmpty());
    EXPECT_TRUE(findParam(b, "-user")->value.isEmpty()) << "only the place of -user is kept";
    str500 user = userLaunchValue(*cfg);
    EXPECT_EQ(std::string(user.c_str(), 11), "FARM/render");
    EXPECT_EQ(passwordSent(user), "s3cret");

    // The block without a program gets the parameters that do not depend on one.
    EXPECT_EQ(namesOf(cfg->programs[2]), (std::vector<std::string>{"-user", "-OMN"}));
    EXPECT_FALSE(cfg->programs[2].localCopy);
}

TEST_F(DeriveCfg, UserParameter) {
    struct row {
        std::vector<std::string> lines;
        const char* prefix;   // the value up to the password
        std::string password; // what the program decodes; empty: none sent
    } const rows[] = {
        {{"loginUser=u", "loginDomain=D", "loginPassword=plainpw"}, "D/u/", "plainpw"},
        {{"loginUser=u", "loginPassword=" + std::string(caOf<150>("pw").c_str())}, "/u/", "pw"},
        {{"loginUser=u", "loginPassword=" + std::string(33, 'p')}, "/u/", ""},
        {{"loginUser=u", "loginPassword=" + std::string(32, 'p')}, "/u/", std::string(32, 'p')},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.lines.back());
        auto cfg = parsed(r.lines);
        ASSERT_TRUE(deriveCfg(*cfg, false, errorText));
        const paramPair* user = findParam(cfg->programs[0], "-user");
        ASSERT_NE(user, nullptr);
        // The block only reserves the slot; the domain/user/password text is built on request by
        // `userLaunchValue`.
        EXPECT_TRUE(user->value.isEmpty());
        str500 built = userLaunchValue(*cfg);
        std::string value = built.c_str();
        EXPECT_EQ(value.substr(0, std::strlen(r.prefix)), r.prefix);
        if (r.password.empty()) {
            EXPECT_EQ(value, r.prefix);
        } else {
            EXPECT_EQ(passwordSent(built), r.password);
        }
    }
    // `changeUser=0` suppresses `-user` even though a password is configured.
    auto noUser = parsed({"changeUser=0", "loginPassword=x"});
    ASSERT_TRUE(deriveCfg(*noUser, false, errorText));
    EXPECT_EQ(findParam(noUser->programs[0], "-user"), nullptr);
}

// A password written as CA(CB(password)) is kept as written; its inner CB form (the bytes may
// include zeros) decodes for the logon and still reaches the program as the password.
TEST_F(DeriveCfg, DoublyEncodedPassword) {
    str200 inner("double");
    // The inner layer is CB with total 40; the outer CA layer, with total 75, is what gets
    // configured.
    ASSERT_TRUE(encodeCB(inner, 200, 40));
    str200 outer = inner;
    ASSERT_TRUE(encodeCA(outer, 200, 75));
    auto cfg = parsed({"loginUser=u", "loginPassword=" + std::string(outer.c_str())});
    ASSERT_TRUE(deriveCfg(*cfg, false, errorText));
    EXPECT_STREQ(cfg->loginPassword.c_str(), outer.c_str());
    str200 checked;
    // Decoding with capacity 150 removes only the CA layer and yields the CB bytes, which may hold
    // zeros, hence the comparison by length.
    ASSERT_TRUE(decodeConfiguredValue(str200(cfg->loginPassword), 150, checked));
    EXPECT_EQ(std::string(checked.characters, checked.length), std::string(inner.characters, inner.length));
    str150 plain;
    ASSERT_TRUE(plainLoginPassword(*cfg, plain));
    // `plainLoginPassword` removes both layers.
    EXPECT_STREQ(plain.c_str(), "double");
    EXPECT_EQ(passwordSent(userLaunchValue(*cfg)), "double");
}

// In these rows, a "debug" prefix in any case marks a plain path that is accepted even when
// `plainAllowed` is false. "lx64" becomes "win64", and an existing ".exe" or ".EXE" is kept rather
// than doubled.
TEST_F(DeriveCfg, ExecutableForms) {
    struct row {
        std::string configured;
        bool plainAllowed;
        bool ok;
        const char* executable;
    } const rows[] = {
        {"debugC:\\kx\\bin\\win64\\kxClient.exe", false, true, "C:\\kx\\bin\\win64\\kxClient.exe"},
        {"DEBUGC:/kx/bin/lx64/kxClient", false, true, "C:\\kx\\bin\\win64\\kxClient.exe"},
        {"debugX:\\farm\\bin\\win64\\kxServer.EXE", false, true, "X:\\farm\\bin\\win64\\kxServer.EXE"},
        {caOf<500>("C:\\kx\\bin\\lx64\\kxClient").c_str(), false, true, "C:\\kx\\bin\\win64\\kxClient.exe"},
        {"C:\\kx\\bin\\win64\\kxClient.exe", false, false, "C:\\kx\\bin\\win64\\kxClient.exe"},
        {"C:\\kx\\bin\\win64\\kxClient", true, true, "C:\\kx\\bin\\win64\\kxClient.exe"},
        {"kxCAbroken", false, false, "kxCAbroken.exe"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.configured);
        // A plain second block is added to show that a failure in the first does not stop
        // derivation of the next.
        auto cfg = parsed({"Executable=" + r.configured, "Executable2=debugD:/b/bin/x"});
        EXPECT_EQ(deriveCfg(*cfg, r.plainAllowed, errorText), r.ok);
        // A refused executable still leaves the text normalised: "kxCAbroken" fails to decode but
        // gains ".exe".
        EXPECT_STREQ(errorText.c_str(), r.ok ? "" : " Unable to decode executable");
        EXPECT_STREQ(cfg->programs[0].Executable.c_str(), r.executable);
        // A failing block does not stop the next one.
        EXPECT_STREQ(cfg->programs[1].Executable.c_str(), "D:\\b\\bin\\x.exe");
    }
}

TEST_F(DeriveCfg, PasswordDecodeFailures) {
    struct row {
        std::vector<std::string> lines;
        const char* errorText;
    } const rows[] = {
        {{"loginPassword=kxCAbad", "domainAdminPass=kxCAbad"}, " Unable to decode loginPassword"},
        {{"domainAdminPass=kxCAbad", "addLocalUserPassword=kxCAbad"}, " Unable to decode domainAdminPass"},
        {{"addLocalUserPassword=kxCAbad"}, " Unable to decode addLocalUserPassword"},
    };
    for (const auto& r : rows) {
        auto cfg = parsed(r.lines);
        EXPECT_FALSE(deriveCfg(*cfg, true, errorText));
        EXPECT_STREQ(errorText.c_str(), r.errorText);
    }
    auto cfg = parsed({"domainAdminPass=" + std::string(caOf<200>("admin").c_str()),
                       "addLocalUserPassword=" + std::string(caOf<100>("local").c_str())});
    ASSERT_TRUE(deriveCfg(*cfg, true, errorText));
    // Checked on scratch copies; the record keeps them as configured.
    EXPECT_STREQ(cfg->domainAdminPass.c_str(), caOf<200>("admin").c_str());
    EXPECT_STREQ(cfg->addLocalUserPassword.c_str(), caOf<100>("local").c_str());
    str200 plain;
    // Capacity 100 matches the one the value was encoded with.
    EXPECT_TRUE(decodeConfiguredValue(str200(cfg->addLocalUserPassword), 100, plain));
    EXPECT_STREQ(plain.c_str(), "local");
}

TEST_F(DeriveCfg, FarmRoot) {
    struct row {
        const char* executable;
        const char* root;
    } const rows[] = {
        {"C:\\Farm\\bin\\win64\\kxClient.exe", "C:\\Farm"},
        {"C:\\Farm\\BIN\\win64\\kxClient.exe", "C:\\Farm"},
        {"D:\\a\\b\\c.exe", "D:"},
        {"C:\\x\\y\\z\\p.exe", "C:\\x"},
        {"\\\\srv\\share\\farm\\bin\\win64\\kxServer.exe", "\\\\srv\\share\\farm"},
        {"kxClient.exe", ""},
        {"", ""},
    };
    for (const auto& r : rows) {
        programCfg block{};
        block.Executable.assign(r.executable);
        EXPECT_STREQ(farmRoot(block).c_str(), r.root) << r.executable;
    }
    auto cfg = parsed({"Executable=debugD:\\a\\b\\c.exe", "Executable2=debugC:\\Farm\\bin\\win64\\kxClient.exe"});
    ASSERT_TRUE(deriveCfg(*cfg, false, errorText));
    // Root "D:" gives no local copy, while "C:\Farm" does.
    EXPECT_FALSE(cfg->programs[0].localCopy);
    EXPECT_TRUE(cfg->programs[1].localCopy);
}

TEST_F(DeriveCfg, ClientNumber) {
    struct row {
        const char* machine;
        const char* configured;
        const char* derived;
    } const rows[] = {
        {"WS-PC07", "render-", "render-007"},
        {"NODE123", "render-", "render-023"},
        {"render01.farm.local", "r-", "r-001"},
        {"AB7", "r-", "r-007"},
        {"A7", "r-", "r-"},
        {"NODE", "r-", "r-"},
        {"localhost", "r-", "r-"},
        {nullptr, "r-", "r-"},
        {"WS-PC07", "render", "render"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.machine ? r.machine : "(no name)");
        // Overrides the fixture's name for this row only; SetUp restores it for the next test.
        machineName = r.machine;
        auto cfg = parsed({std::string("useClientName=") + r.configured});
        ASSERT_TRUE(deriveCfg(*cfg, false, errorText));
        EXPECT_STREQ(cfg->useClientName.c_str(), r.derived);
        EXPECT_STREQ(findParam(cfg->programs[0], "-OMN")->value.c_str(), r.derived);
    }
    // `changeMachineName=1` still derives the name but leaves `-OMN` out of the block.
    auto renamed = parsed({"useClientName=render-", "changeMachineName=1"});
    ASSERT_TRUE(deriveCfg(*renamed, false, errorText));
    EXPECT_STREQ(renamed->useClientName.c_str(), "render-007");
    EXPECT_EQ(findParam(renamed->programs[0], "-OMN"), nullptr);
}

TEST_F(DeriveCfg, HostFoldersGetBackslashes) {
    // Host and mount paths have every '/' turned into '\', a leading "//" included.
    auto cfg = parsed({"azureDataShareHost=//data/share", "linuxKXMountFileserverShare=//fs/kx", "linuxKXMountLocalFolder=/mnt/x"});
    ASSERT_TRUE(deriveCfg(*cfg, false, errorText));
    EXPECT_STREQ(cfg->azureDataShareHost.c_str(), "\\\\data\\share");
    EXPECT_STREQ(cfg->linuxKXMountFileserverShare.c_str(), "\\\\fs\\kx");
    EXPECT_STREQ(cfg->linuxKXMountLocalFolder.c_str(), "\\mnt\\x");
}

// With ten parameters configured there is no room for the automatic ones.
TEST_F(DeriveCfg, FullParameterListDropsAutomaticParameters) {
    std::vector<std::string> lines = {"Executable=debugC:\\kx\\bin\\win64\\kxClient.exe", "useClientName=n"};
    // Ten configured parameters fill the block's list.
    for (int i = 0; i < 10; ++i) lines.push_back("addParam=-p" + std::to_string(i));
    auto cfg = parsed(lines);
    ASSERT_TRUE(deriveCfg(*cfg, false, errorText));
    buildLaunchParams(cfg->programs[0], *cfg);
    // No automatic parameter is appended, and none replaces a configured one.
    EXPECT_EQ(cfg->programs[0].paramCount, 10u);
    EXPECT_EQ(findParam(cfg->programs[0], "-user"), nullptr);
    EXPECT_EQ(findParam(cfg->programs[0], "-Service"), nullptr);
}

} // namespace
} // namespace kx
