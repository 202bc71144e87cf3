/*
 * Tests how the service turns its module path into its folder, configuration and log paths: the
 * `parentFolder` and `normalisePath` string rules under Windows and Linux conventions, and
 * `resolveStartupPaths`, which places the configuration and logs and enforces the 250-character
 * limit. Most cases follow one order: set a module file name override, create an object with
 * `newServiceObject`, resolve with a one-element argv, check its fields, then
 * `deleteServiceObject`. The override is global state, so every test clears it with nullptr
 * afterwards; otherwise later tests would see a stale path. `targetSystemScope` switches the path
 * rules only for its own scope.
 */
#include "service/startup_paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/platform_rules.h"
#include "base/system_info.h"
#include "service_fixture.h"

namespace kx::test {
namespace {

// The parent is cut after the last separator, ignoring a trailing one: "C:\farm\bin\win64\" gives
// "C:\farm\bin\". A drive root and a bare UNC share are their own parents but end with a
// backslash.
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
    // Each input goes through a `str250`; streaming it names the failing case.
    for (auto& [in, expected] : cases) EXPECT_STREQ(parentFolder(str250(in.c_str())).c_str(), expected.c_str()) << in;
}

// Slashes become backslashes, doubled separators collapse except the UNC lead, and ".." drops the
// folder before it. "C:/a//b/../c" becomes "C:\a\b\..\c" and then "C:\a\c".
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
        // A ".." that stayed is not a folder for the next one to remove.
        {"<root>\\..\\..\\x", "<root>\\..\\..\\x"},
        {"C:\\..\\..\\x", "C:\\..\\..\\x"},
        {"C:\\a\\..\\..\\x", "C:\\..\\x"},
    };
    // "C:\a\..\..\x": the first ".." removes "a", leaving "C:\..\x". The second finds only the
    // drive root above it, so it stays.
    for (auto& [in, expected] : cases) EXPECT_STREQ(normalisePath(str250(in.c_str())).c_str(), expected.c_str()) << in;
}

// The case matters: "build_debug" with lowercase letters climbs from out past x64 and build_debug
// to C:\dev\kx, while "build_DEBUG" keeps the configuration beside the executable.
TEST(StartupPaths, ConfigBesideTheExecutableOrThreeFoldersUp) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"C:\\Nimbar\\bin\\win64\\kxAutostartservice.exe", "C:\\Nimbar\\bin\\win64\\kxAutostartservice.cfg"},
        {"C:\\dev\\kx\\build_debug\\x64\\out\\kxAutostartservice.exe", "C:\\dev\\kx\\kxAutostartservice.cfg"},
        {"C:\\dev\\kx\\build_release\\x64\\out\\kxAutostartservice.exe", "C:\\dev\\kx\\kxAutostartservice.cfg"},
        {"C:\\dev\\kx\\build_DEBUG\\x64\\out\\kxAutostartservice.exe", "C:\\dev\\kx\\build_DEBUG\\x64\\out\\kxAutostartservice.cfg"},
    };
    for (auto& [exe, cfg] : cases) {
        // The override, not argv[0], supplies the executable path here; "x" is only a placeholder
        // argument.
        setModuleFileNameOverride(exe.c_str());
        _kxAutostartservice* s = newServiceObject();
        char arg0[] = "x";
        char* argv[] = {arg0};
        EXPECT_TRUE(s->resolveStartupPaths(1, argv));
        EXPECT_STREQ(s->cfgFile.c_str(), cfg.c_str()) << exe;
        deleteServiceObject(s);
    }
    // Cleared so later tests read the real module path again.
    setModuleFileNameOverride(nullptr);
}

// The system's module path under the build's own rules; natively under the Windows rules none at
// all (the service's backslash form does not exist there), so the start falls back to argv[0].
TEST(StartupPaths, RealModulePath) {
    const bool windows = buildSystem() == targetSystem::windowsSystem;
    str250 path("stale");
    // On a non-Windows build the default rules are the Windows ones, and under them no module path
    // exists. The call still succeeds, and the "stale" text proves it emptied the buffer rather
    // than leaving it alone.
    if (!windows) {
        ASSERT_TRUE(moduleFileName(path));
        EXPECT_TRUE(path.isEmpty()) << path.c_str();
    }
    // Only under the build's own rules does the call return the running test binary.
    targetSystemScope rules(buildSystem());
    ASSERT_TRUE(moduleFileName(path));
    const std::string text = path.c_str();
    const std::string name = windows ? "\\startup_paths_test.exe" : "/startup_paths_test";
    ASSERT_GT(text.size(), name.size());
    // Only the suffix is compared, because the folder the test runs from varies.
    EXPECT_EQ(text.substr(text.size() - name.size()), name) << text;
}

// The Linux daemon: "/" everywhere, the root before "/bin/" (exact case), "../../../" climbed.
TEST(StartupPaths, LinuxPathsUseTheSlash) {
    // A backslash is an ordinary character here: the parent of "/a\b/c" is "/a\b/". `parentFolder`
    // does not normalise, so "/a//b/c/../../../x/" keeps its dots, while `normalisePath` removes
    // c, b and a and collapses "//", giving "/x/".
    targetSystemScope rules(targetSystem::linuxSystem);
    struct {
        const char* path;
        const char* parent;
        const char* normalised;
    } folders[] = {
        {"/opt/kx/bin/lx64/kxAutostartservice", "/opt/kx/bin/lx64/", "/opt/kx/bin/lx64/kxAutostartservice"},
        {"/opt/kx/", "/opt/", "/opt/kx/"},
        {"/kx", "/", "/kx"},
        {"/", "/", "/"},
        {"/a//b/c/../../../x/", "/a//b/c/../../../", "/x/"},
        {"/a\\b/c", "/a\\b/", "/a\\b/c"},
    };
    for (auto& f : folders) {
        EXPECT_STREQ(parentFolder(str250(f.path)).c_str(), f.parent) << f.path;
        EXPECT_STREQ(normalisePath(str250(f.path)).c_str(), f.normalised) << f.path;
    }
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/opt/kx/bin/lx64/kxAutostartservice", "/opt/kx/bin/lx64/kxAutostartservice.cfg"},
        {"/home/dev/kx/build_debug/x64/out/kxAutostartservice", "/home/dev/kx/kxAutostartservice.cfg"},
    };
    for (auto& [exe, cfg] : cases) {
        setModuleFileNameOverride(exe.c_str());
        _kxAutostartservice* s = newServiceObject();
        char arg0[] = "x";
        char* argv[] = {arg0};
        EXPECT_TRUE(s->resolveStartupPaths(1, argv));
        EXPECT_STREQ(s->cfgFile.c_str(), cfg.c_str()) << exe;
        // The Linux log is the whole executable path plus ".log", since there is no extension to
        // replace.
        EXPECT_STREQ(s->logFile.c_str(), (exe + ".log").c_str()) << exe;
        deleteServiceObject(s);
    }
    setModuleFileNameOverride(nullptr);
#ifndef _WIN32
    // The shared log folder of an installation: <root>/sub/log/ beside <root>/bin/ (a real Linux
    // folder, so only natively).
    std::filesystem::path root = std::filesystem::absolute("linux_install");
    // Only root/sub/log must exist for the shared log folder to be chosen; the bin/lx64 folder of
    // the executable is never created.
    std::filesystem::create_directories(root / "sub" / "log");
    // BIN/lx64 exists on disk, so the second case below fails only on the case of "/BIN/", not on
    // a missing folder.
    std::filesystem::create_directories(root / "BIN" / "lx64");
    std::string exe = (root / "bin" / "lx64" / "kxAutostartservice").string();
    setModuleFileNameOverride(exe.c_str());
    _kxAutostartservice* s = newServiceObject();
    char arg0[] = "x";
    char* argv[] = {arg0};
    EXPECT_TRUE(s->resolveStartupPaths(1, argv));
    // `rfind(prefix, 0) == 0` is a starts-with check; the text after "kxAutostartservice_" is not
    // pinned.
    EXPECT_EQ(std::string(s->logFile.c_str()).rfind((root / "sub" / "log" / "kxAutostartservice_").string(), 0), 0u)
        << s->logFile.c_str();
    // "/BIN/" is no "/bin/" on Linux.
    exe = (root / "BIN" / "lx64" / "kxAutostartservice").string();
    setModuleFileNameOverride(exe.c_str());
    // The same object is resolved a second time, so this also shows that a new resolution replaces
    // the shared-folder log path from the first one.
    EXPECT_TRUE(s->resolveStartupPaths(1, argv));
    EXPECT_STREQ(s->logFile.c_str(), (exe + ".log").c_str());
    deleteServiceObject(s);
    setModuleFileNameOverride(nullptr);
    // Removes the folders so the next run starts from nothing.
    std::filesystem::remove_all(root);
#endif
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
    // The switch is matched without regard to case and in any position after argv[0]. "-testing"
    // is not accepted, so the whole argument must match.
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

// TEMP of the test, so that the fallback logs are files the test can read.
bool tempInTestFolder(const char* name, char* buffer, uint32_t capacity) {
    // Only TEMP is answered; snprintf keeps the result within `capacity`.
    if (std::string(name) != "TEMP") return false;
    std::snprintf(buffer, capacity, "%s", "startup_temp\\");
    return true;
}
bool noComputer(char*, uint32_t) { return false; }
bool noUser(char*, uint32_t) { return false; }
// Installed by the fixture so the temporary-folder fallback lands in startup_temp\; the other two
// lookups fail.
const systemInfoSource testTemp{noComputer, tempInTestFolder, noUser};

class LongStartupPaths : public ::testing::Test {
protected:
    void SetUp() override {
        setSystemInfoSource(&testTemp);
#ifdef _WIN32
        // On other systems "startup_temp\kxService.log" is a single file name in the working
        // folder, so no folder is needed.
        std::filesystem::create_directories("startup_temp");
#endif
        // Clears logs left by earlier runs so that reads see only this test's output.
        std::remove("startup_temp\\kxService_Errors.log");
        std::remove("startup_temp\\kxService.log");
    }
    void TearDown() override {
        // Resets every global hook so tests outside this fixture see the real system again.
        setModuleFileNameOverride(nullptr);
        setSystemInfoSource(nullptr);
        setConsoleCapture(nullptr);
    }
    // An executable in a folder whose path, backslash included, is `length` characters long.
    static std::string exeInFolderOf(int length) {
        // "C:\" (3 characters) plus length-4 letters plus "\" (1) makes `length`. For example, 221
        // gives a 221-character folder.
        std::string folder = "C:\\" + std::string(static_cast<std::size_t>(length - 4), 'f') + "\\";
        return folder + "kxAutostartservice.exe";
    }
};

TEST_F(LongStartupPaths, APathThatDoesNotFitIsAnErrorNeverAShorterName) {
    // The error log needs 29 characters behind the folder, the log, the configuration and the
    // executable itself 22; from 229 on the module path is the first that does not fit.
    struct row {
        int folderLength;
        const char* tooLong; // the file whose path is reported, or null when everything fits
    };
    const row rows[] = {
        {221, nullptr},
        {222, "kxAutostartservice_Errors.log"},
        {228, "kxAutostartservice_Errors.log"},
        {229, "kxAutostartservice.exe"},
        {232, "kxAutostartservice.exe"},
        {237, "kxAutostartservice.exe"},
    };
    for (const row& r : rows) {
        std::string exe = exeInFolderOf(r.folderLength);
        std::string folder = exe.substr(0, exe.size() - std::string("kxAutostartservice.exe").size());
        setModuleFileNameOverride(exe.c_str());
        _kxAutostartservice* s = newServiceObject();
        char arg0[] = "x";
        char* argv[] = {arg0};
        bool resolved = s->resolveStartupPaths(1, argv);
        // Resolution succeeds only when every derived path fits.
        EXPECT_EQ(resolved, r.tooLong == nullptr) << r.folderLength;
        if (r.tooLong) {
            std::string path = folder + r.tooLong;
            // Only an over-long module path is reported cut to 250 characters plus "..."; any
            // other file is reported whole. At 229 the executable path is 229+22 = 251 characters,
            // so it is cut.
            std::string reported = path.size() > 250 && path == exe ? path.substr(0, 250) + "..." : path;
            EXPECT_EQ(std::string(s->startupPathError.c_str()), "Path longer than 250 characters: " + reported);
            // On failure the configuration is empty and both logs fall back to the temporary
            // folder.
            EXPECT_STREQ(s->cfgFile.c_str(), "");
            EXPECT_STREQ(s->logFile.c_str(), "startup_temp\\kxService.log");
            EXPECT_STREQ(s->errorLogFile.c_str(), "startup_temp\\kxService_Errors.log");
        } else {
            EXPECT_EQ(std::string(s->errorLogFile.c_str()), folder + "kxAutostartservice_Errors.log");
            // 221 + 29 = 250: the error log fits exactly at the limit.
            EXPECT_EQ(s->errorLogFile.length, 250);
            EXPECT_EQ(std::string(s->cfgFile.c_str()), folder + "kxAutostartservice.cfg");
            EXPECT_STREQ(s->startupPathError.c_str(), "");
        }
        deleteServiceObject(s);
    }
}

TEST_F(LongStartupPaths, AModulePathTheSystemCutIsAnError) {
    // 3 + 230 + 1 + 22 = 256 characters, longer than the limit.
    std::string exe = "C:\\" + std::string(230, 'm') + "\\kxAutostartservice.exe"; // 256 characters
    setModuleFileNameOverride(exe.c_str());
    _kxAutostartservice* s = newServiceObject();
    char arg0[] = "C:\\short\\kxAutostartservice.exe";
    char* argv[] = {arg0};
    // argv[0] holds a short valid path, yet resolution still fails; a cut module path is never
    // replaced by argv[0].
    EXPECT_FALSE(s->resolveStartupPaths(1, argv));
    EXPECT_EQ(std::string(s->startupPathError.c_str()), "Path longer than 250 characters: " + exe.substr(0, 250) + "...");
    // No executable folder is kept from the cut path.
    EXPECT_STREQ(s->exeFolder.c_str(), "");
    EXPECT_STREQ(s->cfgFile.c_str(), "");
    deleteServiceObject(s);
}

TEST_F(LongStartupPaths, InitFailsWithTheMessageOnTheConsoleAndInTheTemporaryErrorLog) {
    std::string exe = exeInFolderOf(225);
    std::string folder = exe.substr(0, exe.size() - std::string("kxAutostartservice.exe").size());
    // What a cut name would have been: the error log without its extension.
    std::string cut = (folder + "kxAutostartservice_Errors.log").substr(0, 250);
    std::remove(cut.c_str());
    setModuleFileNameOverride(exe.c_str());
    std::string console;
    setConsoleCapture(&console);
    _kxAutostartservice* s = newServiceObject();
    // Console mode echoes the error to the captured console text.
    s->consoleMode = true;
    EXPECT_FALSE(s->init());
    std::string message = "Path longer than 250 characters: " + folder + "kxAutostartservice_Errors.log";
    EXPECT_NE(console.find(message), std::string::npos) << console;
    EXPECT_NE(readFile("startup_temp\\kxService_Errors.log").find(message), std::string::npos);
    // The truncated name must not appear, showing that the log was never written under a shorter
    // name.
    EXPECT_FALSE(fileExists(cut));
    deleteServiceObject(s);
}

TEST(StartupPaths, ConstructionUsesTheTemporaryFolder) {
    _kxAutostartservice* s = newServiceObject();
    std::string temp = tempFolder().c_str();
    // Before any resolution the logs live in the temporary folder, so an early error still has
    // somewhere to go.
    EXPECT_EQ(std::string(s->logFile.c_str()), temp + "kxService.log");
    EXPECT_EQ(std::string(s->errorLogFile.c_str()), temp + "kxService_Errors.log");
    EXPECT_EQ(s->loopSeconds, 30);
    EXPECT_TRUE(s->requiresCfg && s->tryCfg);
    EXPECT_FALSE(s->consoleMode || s->notAsService || s->logWriteFailed || s->errorLogged);
    // Each entry points back to its service and to the program configuration of the same index.
    EXPECT_EQ(s->entries[1].service, s);
    EXPECT_EQ(s->entries[2].programCfg, &s->cfg.programs[2]);
    deleteServiceObject(s);
}

} // namespace
} // namespace kx::test
