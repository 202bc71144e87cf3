#include "config/autostart_cfg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace kx {
namespace {

namespace fs = std::filesystem;

// A folder of its own under the system's temporary folder, removed afterwards.
class cfgFiles : public testing::Test {
protected:
    void SetUp() override {
        std::random_device seed;
        dir = fs::temp_directory_path() / ("kx_cfg_test_" + std::to_string(seed()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    str250 write(const std::string& name, const std::string& bytes) {
        fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return str250(p.string().c_str());
    }
    fs::path dir;
};

std::unique_ptr<_autostartCfg> freshCfg() { return std::make_unique<_autostartCfg>(); }

void applyLines(_autostartCfg& cfg, const std::vector<std::string>& lines) {
    for (std::string line : lines) {
        parseCfgLine(cfg, line);
        ASSERT_TRUE(line.empty());
    }
}

bool sameRecord(const _autostartCfg& a, const _autostartCfg& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

std::string repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

TEST(AutostartCfg, DefaultsAfterConstruction) {
    auto cfg = freshCfg();
    EXPECT_TRUE(cfg->programs[0].localCopy);
    EXPECT_TRUE(cfg->programs[1].localCopy);
    EXPECT_FALSE(cfg->programs[2].localCopy);
    EXPECT_EQ(cfg->StartupWaittime, 20);
    EXPECT_EQ(cfg->linuxUMask, 2);
    EXPECT_STREQ(cfg->linuxKXMountLocalFolder.c_str(), "/mnt/KXNetShare");
    for (bool flag : {cfg->loginAddUserToAdminGroup, cfg->LoadUserProfile, cfg->ElevateToken, cfg->changeUser,
                      cfg->linuxKXMountExecute, cfg->linuxAllowSshLogin, cfg->openFireWallports})
        EXPECT_TRUE(flag);
    EXPECT_FALSE(cfg->writeLogFile);
    EXPECT_FALSE(cfg->serverWatched);
}

// Each case applies its lines to a fresh record and checks what they did.
TEST(AutostartCfg, LineTable) {
    using check = std::function<void(const _autostartCfg&)>;
    struct row {
        std::vector<std::string> lines;
        check expect;
    };
    const std::string long501 = "C:\\" + repeat('e', 498);
    const row rows[] = {
        {{"  loginUser=render  "}, [](auto& c) { EXPECT_STREQ(c.loginUser.c_str(), "render"); }},
        {{"LOGINUSER=x"}, [](auto& c) { EXPECT_STREQ(c.loginUser.c_str(), "x"); }},
        {{"loginUser = x"}, [](auto& c) { EXPECT_TRUE(c.loginUser.isEmpty()); }},
        {{"# loginUser=x"}, [](auto& c) { EXPECT_TRUE(c.loginUser.isEmpty()); }},
        {{"\tloginUser=x"}, [](auto& c) { EXPECT_TRUE(c.loginUser.isEmpty()); }},
        {{"loginUser=a", "loginUser="}, [](auto& c) { EXPECT_STREQ(c.loginUser.c_str(), "a"); }},
        {{"loginUser=a", "loginUser=   \r"}, [](auto& c) { EXPECT_STREQ(c.loginUser.c_str(), "a"); }},
        {{"loginUser=a", "loginUser=b"}, [](auto& c) { EXPECT_STREQ(c.loginUser.c_str(), "b"); }},
        {{"loginUser=\tx y \r"}, [](auto& c) { EXPECT_STREQ(c.loginUser.c_str(), "\tx y"); }},
        {{"loginDomain=a=b"}, [](auto& c) { EXPECT_STREQ(c.loginDomain.c_str(), "a=b"); }},
        {{"loginUserrender"}, [](auto& c) { EXPECT_TRUE(c.loginUser.isEmpty()); }},
        {{"domainAdminPass=p", "domainAdmin=a"},
         [](auto& c) {
             EXPECT_STREQ(c.domainAdminPass.c_str(), "p");
             EXPECT_STREQ(c.domainAdmin.c_str(), "a");
         }},
        {{"NoLocalCopy=0"}, [](auto& c) { EXPECT_TRUE(c.programs[0].localCopy); }},
        {{"NoLocalCopy=no"}, [](auto& c) { EXPECT_TRUE(c.programs[0].localCopy); }},
        {{"NoLocalCopy=1"}, [](auto& c) { EXPECT_FALSE(c.programs[0].localCopy); }},
        {{"NoLocalCopy=10", "NoLocalCopy2=1", "NoLocalCopy2=x"},
         [](auto& c) {
             EXPECT_FALSE(c.programs[0].localCopy);
             EXPECT_TRUE(c.programs[1].localCopy);
         }},
        {{"StartOnce=true"}, [](auto& c) { EXPECT_FALSE(c.StartOnce); }},
        {{"StartOnce=1"}, [](auto& c) { EXPECT_TRUE(c.StartOnce); }},
        {{"changeUser=yes"}, [](auto& c) { EXPECT_FALSE(c.changeUser); }},
        {{"UseLogFile=1"}, [](auto& c) { EXPECT_TRUE(c.writeLogFile); }},
        {{"addLoginUserToMachine=1"}, [](auto& c) { EXPECT_TRUE(c.addUserToMachine); }},
        {{"StartupWaittime=300"}, [](auto& c) { EXPECT_EQ(c.StartupWaittime, 44); }},
        {{"StartupWaittime=-1"}, [](auto& c) { EXPECT_EQ(c.StartupWaittime, 255); }},
        {{"StartupWaittime=15abc"}, [](auto& c) { EXPECT_EQ(c.StartupWaittime, 15); }},
        {{"StartupWaittime=abc"}, [](auto& c) { EXPECT_EQ(c.StartupWaittime, 0); }},
        {{"StartupWaittime=\t+7"}, [](auto& c) { EXPECT_EQ(c.StartupWaittime, 7); }},
        {{"StartupWaittime=" + repeat('0', 49) + "12"}, [](auto& c) { EXPECT_EQ(c.StartupWaittime, 1); }},
        {{"time=9999999999"}, [](auto& c) { EXPECT_EQ(c.time, 9999999999LL); }},
        {{"timeZoneOffset=9999999999"}, [](auto& c) { EXPECT_EQ(c.timeZoneOffset, 2147483647); }},
        {{"timeZoneOffset=-9999999999"}, [](auto& c) { EXPECT_EQ(c.timeZoneOffset, -2147483647 - 1); }},
        {{"timeZoneID=70000", "linuxKXMountType=257"},
         [](auto& c) {
             EXPECT_EQ(c.timeZoneID, 70000 - 65536);
             EXPECT_EQ(c.linuxKXMountType, 1);
         }},
        {{"linuxUMask=18"},
         [](auto& c) {
             EXPECT_EQ(c.linuxUMask, 18);
             EXPECT_TRUE(c.linuxUMaskSet);
         }},
        {{"Executable=" + long501}, [&](auto& c) { EXPECT_EQ(std::string(c.programs[0].Executable.c_str()), long501.substr(0, 500)); }},
        {{"Executable2=X:\\b.exe", "LocalDataFolder2=D", "ThreadToCheckPath2=T", "StartExeDebugMode2=1", "BackupServer2=1"},
         [](auto& c) {
             const programCfg& b = c.programs[1];
             EXPECT_STREQ(b.Executable.c_str(), "X:\\b.exe");
             EXPECT_STREQ(b.LocalDataFolder.c_str(), "D");
             EXPECT_STREQ(b.ThreadToCheckPath.c_str(), "T");
             EXPECT_TRUE(b.StartExeDebugMode && b.BackupServer);
             EXPECT_TRUE(c.programs[0].Executable.isEmpty());
         }},
        {{"ThreadToCheck=a", "ThreadToCheck=b", "ThreadToCheck2=z", "ThreadToCheck=c", "ThreadToCheck=d", "ThreadToCheck=e",
          "ThreadToCheck=sixth", "ThreadToCheck=" + repeat('t', 60)},
         [](auto& c) {
             ASSERT_EQ(c.programs[0].threadToCheckCount, 5);
             const char* names[] = {"a", "b", "c", "d", "e"};
             for (int i = 0; i < 5; ++i) EXPECT_STREQ(c.programs[0].ThreadToCheck[i].c_str(), names[i]);
             ASSERT_EQ(c.programs[1].threadToCheckCount, 1);
             EXPECT_STREQ(c.programs[1].ThreadToCheck[0].c_str(), "z");
         }},
        {{"ThreadToCheck2=" + repeat('t', 60)}, [](auto& c) { EXPECT_EQ(c.programs[1].ThreadToCheck[0].length, 50); }},
        {{"foo=bar", "Executable3=x", "=x", "#Executable=x"}, [](auto& c) { EXPECT_TRUE(sameRecord(c, _autostartCfg())); }},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(testing::Message() << "row " << i << ": " << rows[i].lines.front().substr(0, 60));
        auto cfg = freshCfg();
        applyLines(*cfg, rows[i].lines);
        rows[i].expect(*cfg);
    }
}

TEST(AutostartCfg, ParameterLines) {
    struct row {
        std::vector<std::string> lines;
        std::vector<std::pair<std::string, std::string>> params;
    } const rows[] = {
        {{"addParam=-X;1", "addParam=-X;2"}, {{"-X", "2"}}},
        {{"addParam=-Y"}, {{"-Y", ""}}},
        {{"addParam=;a", "addParam=-Z;", "addParam=-A;b;c"}, {{";a", ""}, {"-Z", ""}, {"-A", "b;c"}}},
        {{"addParam=-x;1", "addParam=-X;2"}, {{"-x", "1"}, {"-X", "2"}}},
        {{"addParam=-p;1", "addParam2=-q;2"}, {{"-p", "1"}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.lines.front());
        auto cfg = freshCfg();
        applyLines(*cfg, r.lines);
        const programCfg& b = cfg->programs[0];
        ASSERT_EQ(b.paramCount, r.params.size());
        for (std::size_t i = 0; i < r.params.size(); ++i) {
            EXPECT_EQ(b.params[i].name.c_str(), r.params[i].first);
            EXPECT_EQ(b.params[i].value.c_str(), r.params[i].second);
        }
    }
}

TEST(AutostartCfg, EleventhParameterIsDropped) {
    auto cfg = freshCfg();
    for (int i = 0; i < 11; ++i) applyLines(*cfg, {"addParam=-p" + std::to_string(i) + ";" + std::to_string(i)});
    applyLines(*cfg, {"addParam=-p3;new"});
    const programCfg& b = cfg->programs[0];
    ASSERT_EQ(b.paramCount, 10u);
    EXPECT_STREQ(b.params[9].name.c_str(), "-p9");
    EXPECT_STREQ(b.params[3].value.c_str(), "new");
    EXPECT_TRUE(b.params[10].name.isEmpty());
}

const char* const sampleLines[] = {
    "# farm machine",
    "loginUser=render",
    "  loginDomain=FARM  ",
    "loginPassword=secret",
    "StartupWaittime=45",
    "Executable=debugC:\\Farm\\bin\\win64\\kxClient.exe",
    "ThreadToCheck=main",
    "addParam=-X;1",
    "",
    "writeLogFile=1",
    "useClientName=node",
};

std::string joined(const char* lineEnd, bool lastLineEnd) {
    std::string text;
    for (std::size_t i = 0; i < std::size(sampleLines); ++i) {
        text += sampleLines[i];
        if (i + 1 < std::size(sampleLines) || lastLineEnd) text += lineEnd;
    }
    return text;
}

TEST_F(cfgFiles, LineEndsGiveTheSameRecord) {
    str250 errorText;
    auto lf = freshCfg();
    ASSERT_TRUE(readConfigFile(*lf, write("lf.cfg", joined("\n", true)), errorText)) << errorText.c_str();
    EXPECT_STREQ(lf->loginUser.c_str(), "render");
    EXPECT_STREQ(lf->loginDomain.c_str(), "FARM");
    EXPECT_EQ(lf->StartupWaittime, 45);
    EXPECT_STREQ(lf->useClientName.c_str(), "node");
    for (const auto& [name, content] : {std::pair{"crlf.cfg", joined("\r\n", true)}, std::pair{"crlf-open.cfg", joined("\r\n", false)},
                                        std::pair{"lf-open.cfg", joined("\n", false)}}) {
        SCOPED_TRACE(name);
        auto other = freshCfg();
        ASSERT_TRUE(readConfigFile(*other, write(name, content), errorText)) << errorText.c_str();
        EXPECT_TRUE(sameRecord(*lf, *other));
    }
}

TEST_F(cfgFiles, SecondReadKeepsOnlyWriteLogFile) {
    str250 errorText;
    std::string first = joined("\n", true) + "NoLocalCopy=1\nlinuxUMask=7\naddParam2=-Q\n";
    std::string second = "loginUser=other\n";
    auto twice = freshCfg();
    ASSERT_TRUE(readConfigFile(*twice, write("first.cfg", first), errorText));
    ASSERT_TRUE(twice->writeLogFile);
    ASSERT_TRUE(readConfigFile(*twice, write("second.cfg", second), errorText));

    auto once = freshCfg();
    once->writeLogFile = true;
    ASSERT_TRUE(readConfigFile(*once, write("second.cfg", second), errorText));
    EXPECT_TRUE(sameRecord(*twice, *once));
    EXPECT_STREQ(twice->loginUser.c_str(), "other");
}

TEST_F(cfgFiles, VeryLongLines) {
    std::string text = "# " + repeat('c', 200000) + "\n";
    text += "loginUser=" + repeat('u', 20000) + "\r\n";
    text += "loginDomain=" + repeat('d', 5000);
    auto cfg = freshCfg();
    str250 errorText;
    ASSERT_TRUE(readConfigFile(*cfg, write("long.cfg", text), errorText));
    EXPECT_EQ(std::string(cfg->loginUser.c_str()), repeat('u', 100));
    EXPECT_EQ(std::string(cfg->loginDomain.c_str()), repeat('d', 100));
}

TEST_F(cfgFiles, MissingFile) {
    auto cfg = freshCfg();
    applyLines(*cfg, {"loginUser=stale"});
    str250 errorText;
    EXPECT_FALSE(readConfigFile(*cfg, str250((dir / "none.cfg").string().c_str()), errorText));
    const char* prefix = " Unable to open file! ";
    EXPECT_EQ(std::strncmp(errorText.c_str(), prefix, std::strlen(prefix)), 0) << errorText.c_str();
    EXPECT_GT(errorText.length, std::strlen(prefix));
    EXPECT_TRUE(cfg->loginUser.isEmpty());
}

TEST_F(cfgFiles, DerivationFailureFailsTheRead) {
    auto cfg = freshCfg();
    str250 errorText;
    EXPECT_FALSE(readConfigFile(*cfg, write("plain.cfg", "Executable=C:\\Farm\\bin\\win64\\kxClient.exe\n"), errorText));
    EXPECT_STREQ(errorText.c_str(), " Unable to decode executable");
}

// The sample configuration shipped in examples/ reads without error.
TEST(AutostartCfgExample, SampleReads) {
    fs::path sample = fs::path(__FILE__).parent_path().parent_path().parent_path() / "examples" / "kxAutostartservice.cfg";
    std::string path = sample.string();
#ifdef _WIN32
    // Under Wine the source tree is reached through the drive that maps the host's root.
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
#endif
    auto cfg = freshCfg();
    str250 errorText;
    ASSERT_TRUE(readConfigFile(*cfg, str250(path.c_str()), errorText)) << path << errorText.c_str();
    EXPECT_STREQ(cfg->programs[0].Executable.c_str(), "C:\\Farm\\bin\\win64\\kxClient.exe");
    EXPECT_STREQ(cfg->loginPassword.c_str(), "ChangeMe!");
    EXPECT_STREQ(cfg->programs[0].LocalDataFolder.c_str(), "C:\\KX_localdata");
    EXPECT_EQ(cfg->programs[0].threadToCheckCount, 2);
    EXPECT_TRUE(cfg->programs[1].Executable.isEmpty());
}

} // namespace
} // namespace kx
