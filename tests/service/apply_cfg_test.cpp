/*
 * Tests how the service turns its configuration into program entries, both by setting fields and
 * calling applyCfg directly and by writing a file and running init. applyCfg derives each entry's
 * process name, server flag and enabled state from the executable path, and derives a farm root
 * that decides whether a local copy is kept. init reads and decodes the file, then builds each
 * program's parameter list, so parameter order and error-log text are checked after that whole
 * path. Every case builds a fresh serviceFixture under its own folder name, so no state carries
 * from one case to the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "config/encoded_values.h"
#include "service_fixture.h"

namespace kx::test {
namespace {

std::vector<std::string> paramNames(const programCfg& block) {
    std::vector<std::string> names;
    // Only the first paramCount slots are filled; anything beyond them is ignored.
    for (uint32_t i = 0; i < block.paramCount; ++i) names.emplace_back(block.params[i].name.c_str());
    return names;
}

TEST(ApplyCfg, ImageNameAndServerFlag) {
    // The cases show a server is a name starting with kxServer in either case, and that a long
    // name is cut to 25 characters.
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"C:\\farm\\bin\\win64\\kxServer.exe", "kxServer.exe", true},
        {"C:\\farm\\bin\\win64\\kxserver_console.exe", "kxserver_console.exe", true},
        {"C:\\farm\\bin\\win64\\myNbServer.exe", "myNbServer.exe", false},
        {"C:\\farm\\bin\\win64\\kxServe.exe", "kxServe.exe", false},
        {"C:\\farm\\bin\\win64\\averyveryverylongprogramname.exe", "averyveryverylongprogramn", false},
        {"kxClient.exe", "kxClient.exe", false},
    };
    for (auto& [exe, name, server] : cases) {
        serviceFixture f("apply_name");
        f.service->cfg.programs[0].Executable.assign(exe.c_str());
        EXPECT_TRUE(f.service->applyCfg(true)) << exe;
        EXPECT_STREQ(f.service->entries[0].processName.c_str(), name.c_str());
        EXPECT_EQ(f.service->entries[0].isServer, server) << exe;
        EXPECT_TRUE(f.service->entries[0].enabled);
        // The fixture's other program blocks have no executable set, so their entries stay off.
        EXPECT_FALSE(f.service->entries[1].enabled);
        EXPECT_FALSE(f.service->entries[2].enabled);
    }
}

TEST(ApplyCfg, ExecutableWithoutFileNameStopsAtThatEntry) {
    serviceFixture f("apply_ep");
    f.service->cfg.programs[0].Executable.assign("C:\\farm\\bin\\win64\\");
    f.service->cfg.programs[1].Executable.assign("C:\\farm\\bin\\win64\\kxServer.exe");
    // applyCfg stops at the first executable with no file name, so program 1 is left off even
    // though its path is valid.
    EXPECT_FALSE(f.service->applyCfg(true));
    EXPECT_FALSE(f.service->entries[0].enabled);
    EXPECT_FALSE(f.service->entries[1].enabled); // never reached
    // The error line must end the log, with the config file path and a CRLF, so it is matched as a
    // suffix.
    std::string expected = std::string("Error reading config file values EP!  ") + f.service->cfgFile.c_str() + "\r\n";
    std::string errors = f.errorLog();
    ASSERT_GE(errors.size(), expected.size());
    EXPECT_EQ(errors.substr(errors.size() - expected.size()), expected);
}

TEST(ApplyCfg, ShortFarmRootClearsTheLocalCopy) {
    serviceFixture f("apply_root");
    f.service->consoleMode = true;
    // The root is three levels above the executable: c.exe, b and a come off and leave only the
    // drive D:, which turns the local copy off; the second path gives C:\Farm.
    f.service->cfg.programs[0].Executable.assign("D:\\a\\b\\c.exe");
    f.service->cfg.programs[1].Executable.assign("C:\\Farm\\bin\\win64\\kxClient.exe");
    ASSERT_TRUE(f.service->applyCfg(true));
    EXPECT_FALSE(f.service->cfg.programs[0].localCopy);
    EXPECT_TRUE(f.service->cfg.programs[1].localCopy);
    EXPECT_NE(f.console.find("]  kxRoot folder D:\n"), std::string::npos) << f.console;
    EXPECT_NE(f.console.find("]  kxRoot folder C:\\Farm\n"), std::string::npos);
}

TEST(ApplyCfg, ParameterOrderAfterBothPasses) {
    serviceFixture f("apply_order");
    str500 exe("C:\\farm\\bin\\win64\\kxClient.exe");
    // The executable is stored encoded, so init must decode it before any parameter is built from
    // it.
    ASSERT_TRUE(encodeCA(exe, 500, 0));
    f.writeCfg(std::string("loginUser=render\nloginPassword=secret\nuseClientName=node-\nLocalDataFolder=apply_order\\data\\\n") +
               "addParam=-Z;1\naddParam=-A\nExecutable=" + exe.c_str() + "\n");
    ASSERT_TRUE(f.service->init()) << f.errorLog();
    const programCfg& block = f.service->cfg.programs[0];
    // Configured pairs, the first pass, "-OMN", then what only the decoded path shows.
    std::vector<std::string> expected = {"-Z", "-A", "-kxRoot", "-LocalDataFolder", "-user", "-OMN", "-Service"};
    EXPECT_EQ(paramNames(block), expected);
    EXPECT_STREQ(block.Executable.c_str(), "C:\\farm\\bin\\win64\\kxClient.exe");
    EXPECT_STREQ(block.params[2].value.c_str(), "C:\\farm");
    // The trailing backslash of LocalDataFolder is gone from the value.
    EXPECT_STREQ(block.params[3].value.c_str(), "apply_order\\data");
    EXPECT_TRUE(f.service->entries[0].enabled);
}

TEST(ApplyCfg, ReadCfgMessages) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"loginPassword=x\nExecutable=debugC:\\kx\\bin\\win64\\kxClient.exe\n", "No loginUser set in config file!  "},
        {"loginUser=x\nExecutable=debugC:\\kx\\bin\\win64\\kxClient.exe\n", "No loginPassword set in config file!  "},
        {"loginUser=x\nloginPassword=x\nExecutable=C:\\kx\\bin\\win64\\kxClient.exe\n", ":   Unable to decode executable"},
        {"loginUser=x\nloginPassword=kxCAAAAAAAA\n", ":   Unable to decode loginPassword"},
    };
    int n = 0;
    for (auto& [cfg, message] : cases) {
        serviceFixture f("apply_msg" + std::to_string(n++));
        f.writeCfg(cfg);
        EXPECT_FALSE(f.service->init()) << cfg;
        EXPECT_NE(f.errorLog().find(message), std::string::npos) << f.errorLog();
        // The password text that fails to decode must never reach the error log.
        EXPECT_EQ(f.errorLog().find("kxCAAAAAAAA"), std::string::npos);
    }
}

TEST(ApplyCfg, TestModeTurnsOnTheLogAndNamesTheAccount) {
    serviceFixture f("apply_testmode");
    f.service->consoleMode = true;
    f.writeCfg(minimalCfg);
    ASSERT_TRUE(f.service->init());
    EXPECT_TRUE(f.service->cfg.writeLogFile);
    EXPECT_NE(f.console.find("]  This process is running as user: "), std::string::npos);
    EXPECT_NE(f.mainLog().find("_kxService::init done\r\n"), std::string::npos);
    // The password from minimalCfg must not show up in either the console or the log.
    EXPECT_EQ(f.console.find("secret"), std::string::npos);
    EXPECT_EQ(f.mainLog().find("secret"), std::string::npos);
}

} // namespace
} // namespace kx::test
