/*
 * Tests how the service works out its startup paths on Windows: the configuration file, its own
 * folder, and the main and error logs. Each test either fakes the module file name through a
 * global override or leaves the real one, then builds a service object, calls resolveStartupPaths
 * and compares the derived paths. TearDown clears the override, so no test inherits another's fake
 * path. Folder trees are made under the current folder with std::filesystem.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "base/system_info.h"
#include "service/autostart_service.h"
#include "service/startup_paths.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

// Turns a relative name into an absolute native string against the current folder, so expected
// paths carry the same backslash form the service produces.
std::string absoluteWindows(const fs::path& p) { return fs::absolute(p).string(); }

class StartupPathsWin : public ::testing::Test {
protected:
    // The override is global state that resolveStartupPaths reads, so it must be reset after every
    // test.
    void TearDown() override { setModuleFileNameOverride(nullptr); }
    // The override must be set before resolving; argv[0] is a dummy because the module path wins
    // over it. The caller owns the returned object and frees it with deleteServiceObject.
    _kxAutostartservice* resolveFor(const std::string& exe) {
        setModuleFileNameOverride(exe.c_str());
        _kxAutostartservice* s = newServiceObject();
        char arg0[] = "x";
        char* argv[] = {arg0};
        EXPECT_TRUE(s->resolveStartupPaths(1, argv));
        return s;
    }
};

// The root is the folder above "bin": farm\bin\win64\kxAutostartservice.exe gives
// farm\sub\log\kxAutostartservice_<computer>.log, while the cfg file stays beside the executable.
TEST_F(StartupPathsWin, LogsGoToTheSharedLogFolderWithTheComputerName) {
    fs::remove_all("farm");
    fs::create_directories("farm/bin/win64");
    fs::create_directories("farm/sub/log");
    std::string root = absoluteWindows("farm");
    _kxAutostartservice* s = resolveFor(root + "\\bin\\win64\\kxAutostartservice.exe");
    std::string computer = localMachineName(false).c_str();
    EXPECT_EQ(std::string(s->logFile.c_str()), root + "\\sub\\log\\kxAutostartservice_" + computer + ".log");
    EXPECT_EQ(std::string(s->errorLogFile.c_str()), root + "\\sub\\log\\kxAutostartservice_" + computer + "_Errors.log");
    EXPECT_EQ(std::string(s->cfgFile.c_str()), root + "\\bin\\win64\\kxAutostartservice.cfg");
    EXPECT_EQ(std::string(s->exeFolder.c_str()), root + "\\bin\\win64\\");
    deleteServiceObject(s);
}

// The service never makes the shared log folder (made by it, the folder would carry whatever the
// root grants): without it the logs stay beside the service, and the error log says so.
TEST_F(StartupPathsWin, AMissingSharedLogFolderIsWarnedAboutNeverCreated) {
    fs::remove_all("nolog");
    fs::create_directories("nolog/bin/win64");
    std::string root = absoluteWindows("nolog");
    _kxAutostartservice* s = resolveFor(root + "\\bin\\win64\\kxAutostartservice.exe");
    // Without sub\log the error log falls back to the executable's folder and drops the computer
    // name from its file name.
    EXPECT_EQ(std::string(s->errorLogFile.c_str()), root + "\\bin\\win64\\kxAutostartservice_Errors.log");
    s->warnAboutServiceFiles();
    s->logError("after the check");
    // Checks that neither the log folder nor its parent was created by the warning or the write.
    EXPECT_FALSE(fs::exists("nolog/sub/log"));
    EXPECT_FALSE(fs::exists("nolog/sub"));
    std::ifstream in(s->errorLogFile.c_str(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("Warning: the log folder " + root + "\\sub\\log\\ does not exist, so the logs are written beside the service"),
              std::string::npos)
        << text.str();
    deleteServiceObject(s);

    // With the folder there, nothing is said about it.
    fs::create_directories("nolog/sub/log");
    // The override set by the first resolveFor is still active, so this resolves the same
    // executable against a tree that now has the folder.
    s = resolveFor(root + "\\bin\\win64\\kxAutostartservice.exe");
    s->warnAboutServiceFiles();
    s->logError("after the check");
    std::ifstream again(s->errorLogFile.c_str(), std::ios::binary);
    std::stringstream second;
    second << again.rdbuf();
    EXPECT_NE(second.str().find("after the check"), std::string::npos);
    EXPECT_EQ(second.str().find("does not exist"), std::string::npos) << second.str();
    deleteServiceObject(s);
}

// With "bin" twice in the path, the root is the folder before the first one ("twice"), not
// twice\bin\x.
TEST_F(StartupPathsWin, FirstBinFolderIsTheRoot) {
    fs::remove_all("twice");
    fs::create_directories("twice/bin/x/bin/win64");
    fs::create_directories("twice/sub/log");
    fs::create_directories("twice/bin/x/sub/log");
    std::string root = absoluteWindows("twice");
    _kxAutostartservice* s = resolveFor(root + "\\bin\\x\\bin\\win64\\kxAutostartservice.exe");
    EXPECT_EQ(std::string(s->logFile.c_str()).rfind(root + "\\sub\\log\\kxAutostartservice_", 0), 0u) << s->logFile.c_str();
    deleteServiceObject(s);
}

// No override is set, so the test executable's real path is used; argv[0] names a folder that does
// not exist, yet exeFolder does.
TEST_F(StartupPathsWin, RealModulePathAndRelativeStart) {
    // The module's own path wins over argv[0].
    _kxAutostartservice* s = newServiceObject();
    char arg0[] = "..\\elsewhere\\kxAutostartservice.exe";
    char* argv[] = {arg0};
    ASSERT_TRUE(s->resolveStartupPaths(1, argv));
    std::string folder = s->exeFolder.c_str();
    EXPECT_EQ(folder.back(), '\\');
    EXPECT_TRUE(folderExists(s->exeFolder)) << folder;
    deleteServiceObject(s);
}

// An empty override makes resolution fall back to argv[0], taken against the current folder:
// ..\tools\kxAutostartservice.exe gives <parent>\tools\.
TEST_F(StartupPathsWin, RelativeArgumentWhenTheModulePathIsMissing) {
    setModuleFileNameOverride("");
    _kxAutostartservice* s = newServiceObject();
    char arg0[] = "..\\tools\\kxAutostartservice.exe";
    char* argv[] = {arg0};
    ASSERT_TRUE(s->resolveStartupPaths(1, argv));
    std::string parent = fs::absolute(fs::current_path().parent_path()).string();
    if (parent.back() != '\\') parent += '\\';
    EXPECT_EQ(std::string(s->exeFolder.c_str()), parent + "tools\\");
    char shortArg[] = "a.e";
    char* shortArgv[] = {shortArg};
    EXPECT_FALSE(s->resolveStartupPaths(1, shortArgv)); // shorter than four characters: no path
    deleteServiceObject(s);
}

TEST_F(StartupPathsWin, RelativeArgumentThatDoesNotFitWithTheCurrentFolderIsAnError) {
    setModuleFileNameOverride("");
    std::string current = fs::current_path().string();
    if (current.back() != '\\') current += '\\';
    // Fits on its own, but not behind the current folder.
    std::string tail = "\\kxAutostartservice.exe";
    // Sized so current + relative is exactly 255 characters; the 6 is "tools\" and the tail is 23.
    // With current "C:\work\" (8), the filler is 255-8-6-23 = 218, relative is 247 and the whole
    // is 255.
    std::string relative = "tools\\" + std::string(255 - current.size() - 6 - tail.size(), 'r') + tail;
    ASSERT_LE(relative.size(), 250u);
    _kxAutostartservice* s = newServiceObject();
    std::vector<char> arg0(relative.begin(), relative.end());
    arg0.push_back(0);
    char* argv[] = {arg0.data()};
    EXPECT_FALSE(s->resolveStartupPaths(1, argv));
    EXPECT_EQ(std::string(s->startupPathError.c_str()), "Path longer than 250 characters: " + current + relative);
    // On failure the cfg path is left empty rather than half-resolved.
    EXPECT_STREQ(s->cfgFile.c_str(), "");
    deleteServiceObject(s);
}

// A trailing backslash is accepted or not; a bare drive and a missing subfolder both give false.
TEST_F(StartupPathsWin, FolderExistsTrim) {
    fs::create_directories("trim_folder");
    std::string abs = absoluteWindows("trim_folder");
    EXPECT_TRUE(folderExistsTrim(str250((abs + "\\").c_str())));
    EXPECT_TRUE(folderExistsTrim(str250(abs.c_str())));
    EXPECT_FALSE(folderExistsTrim(str250("C:")));
    EXPECT_FALSE(folderExistsTrim(str250((abs + "\\missing\\").c_str())));
}

} // namespace
} // namespace kx
