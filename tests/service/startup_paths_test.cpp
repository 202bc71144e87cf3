#include "service/startup_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/system_info.h"
#include "service_fixture.h"

namespace kx::test {
namespace {

TEST(StartupPaths, ParentFolder) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"C:\\farm\\bin\\win64\\kxAutostartservice.exe", "C:\\farm\\bin\\win64\\"},
        {"C:\\farm\\bin\\win64\\", "C:\\farm\\bin\\"},
        {"C:\\x", "C:\\"},
        {"C:\\", "C:\\"},
        {"\\\\srv\\share\\bin\\x.exe", "\\\\srv\\share\\bin\\"},
        {"\\\\srv\\share\\bin", "\\\\srv\\share\\"},
        {"\\\\srv\\share", "\\\\srv\\share\\"},
        {"ab", "ab"},
        {"name", "name\\"},
    };
    for (auto& [in, expected] : cases) EXPECT_STREQ(parentFolder(str250(in.c_str())).c_str(), expected.c_str()) << in;
}

TEST(StartupPaths, NormalisePath) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"C:/a//b/../c", "C:\\a\\c"},
        {"C:\\a\\b\\c\\../../../", "C:\\"},
        {"C:\\kx\\bin_debug\\x64\\sub\\../../../", "C:\\kx\\"},
        {"\\\\srv\\share\\x\\", "\\\\srv\\share\\x\\"},
        {"\\\\srv\\\\share\\\\x", "\\\\srv\\share\\x"},
        {"//srv/share/a/../b", "\\\\srv\\share\\b"},
        {"C:\\..\\x", "C:\\..\\x"}, // nothing above a drive root
        {"a", "a"},
        // A placeholder stands for unknown folders: its ".." stays, later ones still resolve.
        {"<root>\\..\\x", "<root>\\..\\x"},
        {"C:\\a\\<farm>\\..\\b\\c\\..\\d", "C:\\a\\<farm>\\..\\b\\d"},
        {"C:\\a\\<farm\\..\\b", "C:\\a\\b"},
    };
    for (auto& [in, expected] : cases) EXPECT_STREQ(normalisePath(str250(in.c_str())).c_str(), expected.c_str()) << in;
}

TEST(StartupPaths, ConfigBesideTheExecutableOrThreeFoldersUp) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"C:\\Nimbar\\bin\\win64\\kxAutostartservice.exe", "C:\\Nimbar\\bin\\win64\\kxAutostartservice.cfg"},
        {"C:\\dev\\kx\\build_debug\\x64\\out\\kxAutostartservice.exe", "C:\\dev\\kx\\kxAutostartservice.cfg"},
        {"C:\\dev\\kx\\build_release\\x64\\out\\kxAutostartservice.exe", "C:\\dev\\kx\\kxAutostartservice.cfg"},
        {"C:\\dev\\kx\\build_DEBUG\\x64\\out\\kxAutostartservice.exe", "C:\\dev\\kx\\build_DEBUG\\x64\\out\\kxAutostartservice.cfg"},
    };
    for (auto& [exe, cfg] : cases) {
        setModuleFileNameOverride(exe.c_str());
        _kxAutostartservice* s = newServiceObject();
        char arg0[] = "x";
        char* argv[] = {arg0};
        EXPECT_TRUE(s->resolveStartupPaths(1, argv));
        EXPECT_STREQ(s->cfgFile.c_str(), cfg.c_str()) << exe;
        deleteServiceObject(s);
    }
    setModuleFileNameOverride(nullptr);
}

TEST(StartupPaths, LogsBesideTheExecutableWithoutTheSharedLogFolder) {
    // "\bin\" in the path, but no "sub\log\" under the root: the logs stay beside the program.
    setModuleFileNameOverride("C:\\no_such_root\\bin\\win64\\kxAutostartservice.exe");
    _kxAutostartservice* s = newServiceObject();
    char arg0[] = "x";
    char* argv[] = {arg0};
    s->resolveStartupPaths(1, argv);
    EXPECT_STREQ(s->logFile.c_str(), "C:\\no_such_root\\bin\\win64\\kxAutostartservice.log");
    EXPECT_STREQ(s->errorLogFile.c_str(), "C:\\no_such_root\\bin\\win64\\kxAutostartservice_Errors.log");
    deleteServiceObject(s);
    setModuleFileNameOverride(nullptr);
}

TEST(StartupPaths, TestSwitchAfterTheFirstArgumentTurnsOnConsoleEcho) {
    setModuleFileNameOverride("C:\\svc\\kxAutostartservice.exe");
    const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
        {{"x", "-install", "-TEST"}, true},
        {{"x", "-test"}, true},
        {{"x", "-testing"}, false},
        {{"x"}, false},
    };
    for (auto& [args, echo] : cases) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        _kxAutostartservice* s = newServiceObject();
        s->resolveStartupPaths(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(s->consoleMode, echo) << args.back();
        // A later resolution without arguments never clears it.
        s->resolveStartupPaths(0, nullptr);
        EXPECT_EQ(s->consoleMode, echo);
        deleteServiceObject(s);
    }
    setModuleFileNameOverride(nullptr);
}

TEST(StartupPaths, ConstructionUsesTheTemporaryFolder) {
    _kxAutostartservice* s = newServiceObject();
    std::string temp = tempFolder().c_str();
    EXPECT_EQ(std::string(s->logFile.c_str()), temp + "kxService.log");
    EXPECT_EQ(std::string(s->errorLogFile.c_str()), temp + "kxService_Errors.log");
    EXPECT_EQ(s->loopSeconds, 30);
    EXPECT_TRUE(s->requiresCfg && s->tryCfg);
    EXPECT_FALSE(s->consoleMode || s->notAsService || s->logWriteFailed || s->errorLogged);
    EXPECT_EQ(s->entries[1].service, s);
    EXPECT_EQ(s->entries[2].programCfg, &s->cfg.programs[2]);
    deleteServiceObject(s);
}

} // namespace
} // namespace kx::test
