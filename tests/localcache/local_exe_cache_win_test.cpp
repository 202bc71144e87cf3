// The cache copy rules on real folders: a folder under the temporary root stands in for the farm
// share, another for the service's cache folder. The copies go through the real copy engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "service_fixture.h"
#include "base/console.h"
#include "base/error_text.h"
#include "base/file_system.h"
#include "base/folder_lister.h"
#include "base/win.h"
#include "localcache/copy_engine.h"
#include "localcache/copy_engine_io.h"
#include "localcache/local_exe_cache.h"
#include "virtual_clock.h"
#include "win_test_files.h"

namespace kx {
namespace {

using namespace kx::test;
using fileSet = std::set<std::string>;
namespace fs = std::filesystem;

// What a file is on disk: its identity (a rewritten or replaced file gets a new one), size and
// last-write time.
struct fileStamp {
    uint64_t index = 0;
    uint64_t size = 0;
    uint64_t time = 0;
    bool operator==(const fileStamp&) const = default;
};

fileStamp stampOf(const std::string& path) {
    fileStamp stamp;
    HANDLE file = CreateFileW(wideChars(longPath(wide(path))), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return stamp;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(file, &info)) {
        stamp.index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        stamp.size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        stamp.time = (uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    }
    CloseHandle(file);
    return stamp;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The farm share of the tests: one program folder with every program and library the rules
// tell apart, the shared plug-in images and the render-application configuration of the
// "_release" twin of this "_debug" farm.
const std::vector<std::string> shareFiles = {
    "kx_debug\\bin\\win64\\kxClient.exe",
    "kx_debug\\bin\\win64\\kxClient_console.exe",
    "kx_debug\\bin\\win64\\kxControl.exe",
    "kx_debug\\bin\\win64\\kxCreateVideo.exe",
    "kx_debug\\bin\\win64\\kxClientcommander.exe",
    "kx_debug\\bin\\win64\\kxServercommander.exe",
    "kx_debug\\bin\\win64\\Qt5Core.dll",
    "kx_debug\\bin\\win64\\QtGui4.dll",
    "kx_debug\\bin\\win64\\python37.dll",
    "kx_debug\\bin\\win64\\libpyKX.dll",
    "kx_debug\\bin\\win64\\avcodec-58.dll",
    "kx_debug\\bin\\win64\\Half.dll",
    "kx_debug\\bin\\win64\\UPPER.DLL",
    "kx_debug\\bin\\win64\\x.dll.old",
    "kx_debug\\bin\\win64\\x.old.dll",
    "kx_debug\\bin\\win64\\y.upd.dll",
    "kx_debug\\bin\\win64\\kxClient.exe.manifest",
    "kx_debug\\bin\\win64\\notes.txt",
    "kx_debug\\bin\\win64\\inner\\nested.dll",
    "kx_debug\\bin\\win64\\platforms\\qwindows.dll",
    "kx_debug\\bin\\win64\\platforms\\readme.txt",
    "kx_debug\\plugins64\\image\\a.png",
    "kx_debug\\plugins64\\image\\keep.upd.png",
    "kx_debug\\plugins64\\image\\c.old",
    "kx_debug\\plugins64\\image\\libimg.dylib",
    "kx_debug\\plugins\\image\\thirtytwo.png",
    "kx_debug\\render_apps\\_config\\debug.cfg",
    "kx_release\\render_apps\\_config\\a.cfg",
    "kx_release\\render_apps\\_config\\b.png",
    "kx_release\\render_apps\\_config\\notes.doc",
    "kx_release\\render_apps\\_config\\a.cfg.old",
    "kx_release\\render_apps\\_config\\c.udp.txt",
    "kx_release\\render_apps\\_config_inhouse\\x.inc",
};

class CacheCopy : public ::testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH + 1];
        ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
        root = std::string(temp) + "kxlc" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount());
        ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr));
        for (const std::string& file : shareFiles) write(file, "share " + file);
        local = root + "\\svc\\lc64\\";
        setConsoleCapture(&console);
    }
    void TearDown() override {
        setConsoleCapture(nullptr);
        setCacheFolderRightsCall(nullptr);
        removeTree(root);
        EXPECT_EQ(GetFileAttributesA(root.c_str()), INVALID_FILE_ATTRIBUTES);
    }

    std::string at(const std::string& relative) const { return root + "\\" + relative; }
    void write(const std::string& relative, const std::string& content) const {
        fs::path path(at(relative));
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }
    std::string exe(const std::string& name) const { return at("kx_debug\\bin\\win64\\" + name); }

    str500 copy(const std::string& exeWithPath, bool verbose = false, int waitSeconds = 0, bool printDetails = false) {
        info.assign("stale information");
        error.assign("stale error");
        return localExeCache_copy(str500(exeWithPath.c_str()), str500(local.c_str()), &info, &error, verbose, true, waitSeconds,
                                  printDetails);
    }

    // Every file below a folder, as paths relative to it.
    static fileSet filesBelow(const std::string& folder) {
        fileSet files;
        std::error_code failure;
        if (!fs::exists(folder, failure)) return files;
        for (auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), folder).string());
        return files;
    }
    static std::map<std::string, fileStamp> stampsBelow(const std::string& folder) {
        std::map<std::string, fileStamp> stamps;
        for (const std::string& file : filesBelow(folder)) stamps[file] = stampOf(folder + "\\" + file);
        return stamps;
    }

    virtualClock clock;
    std::string root; // no trailing backslash
    std::string local;
    str1000 info;
    str1000 error;
    std::string console;
};

TEST_F(CacheCopy, WhatEachProgramTakes) {
    const fileSet platforms = {"platforms\\qwindows.dll", "platforms\\readme.txt"};
    // Of the images only a.png passes the filter.
    const fileSet images = {"image\\a.png"};
    struct {
        const char* program;
        fileSet expected;
    } cases[] = {
        {"kxClient.exe",
         {"kxClient.exe", "kxClientcommander.exe", "Qt5Core.dll", "QtGui4.dll", "Half.dll", "UPPER.DLL", "kxClient.exe.manifest"}},
        {"kxClient_console.exe",
         {"kxClient_console.exe", "kxClientcommander.exe", "Qt5Core.dll", "Half.dll", "UPPER.DLL", "kxClient.exe.manifest"}},
        {"kxCreateVideo.exe",
         {"kxCreateVideo.exe", "Qt5Core.dll", "QtGui4.dll", "python37.dll", "avcodec-58.dll", "Half.dll", "UPPER.DLL",
          "kxClient.exe.manifest"}},
        {"kxControl.exe",
         {"kxControl.exe", "Qt5Core.dll", "QtGui4.dll", "python37.dll", "UPPER.DLL", "kxClient.exe.manifest", "_config\\a.cfg",
          "_config\\b.png", "_config_inhouse\\x.inc"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.program);
        removeTree(root + "\\svc");
        std::string program = c.program;
        fileSet expected = c.expected;
        expected.insert(platforms.begin(), platforms.end());
        if (program != "kxControl.exe") expected.insert(images.begin(), images.end());

        str500 result = copy(exe(program));
        EXPECT_STREQ(result.c_str(), (local + program).c_str());
        EXPECT_STREQ(error.c_str(), "");
        EXPECT_NE(std::string(info.c_str()).find("Copy "), std::string::npos) << info.c_str();
        EXPECT_EQ(filesBelow(local), expected);
        for (const std::string& file : expected) {
            std::string source = file.rfind("_config", 0) == 0 ? at("kx_release\\render_apps\\" + file)
                                 : file.rfind("image", 0) == 0 ? at("kx_debug\\plugins64\\" + file)
                                                               : exe(file);
            EXPECT_EQ(readAll(local + file), readAll(source)) << file;
        }
    }
}

TEST_F(CacheCopy, SecondCallOnACurrentCacheCopiesNothing) {
    for (const char* program : {"kxClient.exe", "kxControl.exe"}) {
        SCOPED_TRACE(program);
        ASSERT_STREQ(copy(exe(program)).c_str(), (local + program).c_str()) << error.c_str();
        auto before = stampsBelow(local);
        clock.sleeps.clear();
        EXPECT_STREQ(copy(exe(program)).c_str(), (local + program).c_str());
        EXPECT_STREQ(info.c_str(), "");
        EXPECT_STREQ(error.c_str(), "");
        EXPECT_EQ(stampsBelow(local), before);
        EXPECT_TRUE(clock.sleeps.empty());
    }
}

TEST_F(CacheCopy, ImageFolderFollowsTheShare) {
    write("svc\\lc64\\image\\gone.png", "left the share");
    write("svc\\lc64\\image\\keep.upd.png", "local version");
    write("svc\\lc64\\image\\c.old", "local old");
    ASSERT_STREQ(copy(exe("kxClient.exe")).c_str(), (local + "kxClient.exe").c_str()) << error.c_str();
    fileSet images;
    for (const std::string& file : filesBelow(local + "image")) images.insert(file);
    // gone.png left the share; the filtered files with a namesake on the share stay as they were.
    EXPECT_EQ(images, (fileSet{"a.png", "c.old", "keep.upd.png"}));
    EXPECT_EQ(readAll(local + "image\\keep.upd.png"), "local version");
    EXPECT_EQ(readAll(local + "image\\c.old"), "local old");
}

TEST_F(CacheCopy, ImagesOfA32BitProgramComeFromPlugins) {
    write("kx\\bin\\win32\\kxViewer.exe", "viewer");
    write("kx\\plugins\\image\\thirtytwo.png", "32");
    write("kx\\plugins64\\image\\sixtyfour.png", "64");
    std::string program = at("kx\\bin\\win32\\kxViewer.exe");
    ASSERT_STREQ(copy(program).c_str(), (local + "kxViewer.exe").c_str()) << error.c_str();
    EXPECT_EQ(filesBelow(local), (fileSet{"kxViewer.exe", "image\\thirtytwo.png"}));
}

TEST_F(CacheCopy, ConfigurationFolders) {
    write("svc\\lc64\\_config\\old.cfg", "left the share");
    write("svc\\lc64\\_config\\other.doc", "never on the share");
    write("svc\\lc64\\_config\\notes.doc", "namesake on the share");
    write("svc\\lc64\\_config\\a.cfg.old", "namesake on the share");
    ASSERT_STREQ(copy(exe("kxControl.exe"), false, 0, true).c_str(), (local + "kxControl.exe").c_str()) << error.c_str();
    EXPECT_EQ(filesBelow(local + "_config"), (fileSet{"a.cfg", "b.png", "notes.doc", "a.cfg.old"}));
    EXPECT_EQ(readAll(local + "_config\\notes.doc"), "namesake on the share");
    EXPECT_NE(console.find("Deleting old file old.cfg\n"), std::string::npos) << console;
    EXPECT_NE(console.find("Deleting old file other.doc\n"), std::string::npos) << console;

    // Without an in-house folder on the share none is made locally, and what was there goes.
    removeTree(at("kx_release\\render_apps\\_config_inhouse"));
    write("svc\\lc64\\_config\\stale.txt", "left the share");
    console.clear();
    ASSERT_STREQ(copy(exe("kxControl.exe")).c_str(), (local + "kxControl.exe").c_str()) << error.c_str();
    EXPECT_EQ(filesBelow(local + "_config_inhouse"), fileSet{});
    EXPECT_FALSE(fs::exists(local + "_config\\stale.txt"));
    EXPECT_EQ(console.find("Deleting old file"), std::string::npos) << console;
}

TEST_F(CacheCopy, MacBundle) {
    const std::string app = "kx\\bin\\mac64\\kxViewer.app\\Contents\\";
    for (const char* file : {"Info.plist", "PkgInfo", "_CodeSignature\\CodeDirectory", "_CodeSignature\\CodeRequirements",
                             "_CodeSignature\\CodeRequirements-1", "_CodeSignature\\CodeResources", "_CodeSignature\\CodeSignature",
                             "Resources\\empty.lproj", "Resources\\qt.conf", "Resources\\kxViewer.icns", "MacOS\\kxViewer"})
        write(app + file, file);
    write("kx\\bin\\mac64\\libqt.dll", "library");
    // The bundle's separators below the program folder are slashes; the rest of the path is not.
    std::string program = at("kx\\bin\\mac64\\kxViewer.app/Contents\\MacOS\\kxViewer");
    const fileSet bundle = {"libqt.dll",
                            "kxViewer.app\\Contents\\Info.plist",
                            "kxViewer.app\\Contents\\PkgInfo",
                            "kxViewer.app\\Contents\\_CodeSignature\\CodeDirectory",
                            "kxViewer.app\\Contents\\_CodeSignature\\CodeRequirements",
                            "kxViewer.app\\Contents\\_CodeSignature\\CodeRequirements-1",
                            "kxViewer.app\\Contents\\_CodeSignature\\CodeResources",
                            "kxViewer.app\\Contents\\_CodeSignature\\CodeSignature",
                            "kxViewer.app\\Contents\\Resources\\empty.lproj",
                            "kxViewer.app\\Contents\\Resources\\qt.conf",
                            "kxViewer.app\\Contents\\Resources\\kxViewer.icns",
                            "kxViewer.app\\Contents\\MacOS\\kxViewer"};
    // The parts are named with slashes below the cache folder, which the folder arithmetic of the
    // copy does not climb: on Windows the bundle's folders must already be in the cache.
    auto bundleFolders = [&] {
        for (const char* folder : {"_CodeSignature", "Resources", "MacOS"}) fs::create_directories(local + "kxViewer.app\\Contents\\" + folder);
    };
    bundleFolders();
    EXPECT_STREQ(copy(program, true).c_str(), (local + "kxViewer").c_str()) << error.c_str();
    EXPECT_EQ(filesBelow(local), bundle);
    std::string sourcePath = at("kx\\bin\\mac64\\");
    std::string paths = "localExeCache_copy\nexeWithPath " + program + "\nlocalFolder " + local + "\nsourcePath ";
    EXPECT_EQ(console.find(paths + at("kx\\bin\\mac64\\kxViewer.app/Contents\\MacOS\\") + "\n" + paths + sourcePath + "\n"), 0u) << console;

    // The optional parts are taken when the share has them, and missing ones are no failure.
    removeTree(root + "\\svc");
    write("kx\\bin\\mac64\\kxViewer.app\\Contents\\MacOS\\startlocal.sh", "start");
    DeleteFileA(at(app + "Resources\\kxViewer.icns").c_str());
    bundleFolders();
    EXPECT_STREQ(copy(program).c_str(), (local + "kxViewer").c_str()) << error.c_str();
    fileSet withScript = bundle;
    withScript.erase("kxViewer.app\\Contents\\Resources\\kxViewer.icns");
    withScript.insert("kxViewer.app\\Contents\\MacOS\\startlocal.sh");
    EXPECT_EQ(filesBelow(local), withScript);

    // A required part that is missing fails the copy.
    removeTree(root + "\\svc");
    DeleteFileA(at(app + "PkgInfo").c_str());
    bundleFolders();
    EXPECT_STREQ(copy(program).c_str(), program.c_str());
    EXPECT_FALSE(fs::exists(local + "kxViewer.app\\Contents\\MacOS\\kxViewer"));
}

TEST_F(CacheCopy, VerboseConsoleOnACurrentCache) {
    ASSERT_STREQ(copy(exe("kxControl.exe")).c_str(), (local + "kxControl.exe").c_str()) << error.c_str();
    write("svc\\lc64\\_config\\old.cfg", "left the share");
    console.clear();
    ASSERT_STREQ(copy(exe("kxControl.exe"), true, 0, true).c_str(), (local + "kxControl.exe").c_str()) << error.c_str();
    std::string source = at("kx_debug\\bin\\win64\\");
    std::string configRoot = at("kx_release\\render_apps\\");
    std::string expected = "localExeCache_copy\nexeWithPath " + exe("kxControl.exe") + "\nlocalFolder " + local + "\nsourcePath " + source +
                           "\n" + "libSourcePath  " + source + "\nDestFolderAdd \n" + "\n" + "sourcePath " + source + "\nlocalFolder " +
                           local + "\n" + "libSourcePath  " + source + "platforms/\nDestFolderAdd platforms/\n" + "pluginSubPath  " +
                           configRoot + "_config\\\nDestFolderAdd _config\\\n" + "Deleting old file old.cfg\n" + "pluginSubPath  " +
                           configRoot + "_config_inhouse\\\nDestFolderAdd _config_inhouse\\\n";
    EXPECT_EQ(console, expected);
}

// The share or the cache cannot be reached: the network path comes back, the reason is in the
// error text (and on the console when verbose), and the cache keeps the copy it had.
TEST_F(CacheCopy, UnreachableShareOrCache) {
    ASSERT_STREQ(copy(exe("kxClient.exe")).c_str(), (local + "kxClient.exe").c_str()) << error.c_str();
    auto before = stampsBelow(local);
    ASSERT_FALSE(before.empty());

    std::string missing = at("gone\\bin\\win64\\kxClient.exe");
    std::string missingFolder = at("gone\\bin\\win64\\");
    for (int wait : {0, 10}) {
        clock.sleeps.clear();
        console.clear();
        EXPECT_STREQ(copy(missing, true, wait).c_str(), missing.c_str());
        EXPECT_EQ(std::string(error.c_str()), "KX network folder not found! " + missingFolder + "\n");
        EXPECT_STREQ(info.c_str(), "");
        EXPECT_EQ(clock.sleeps, wait ? std::vector<uint32_t>{10000u} : std::vector<uint32_t>{});
        EXPECT_NE(console.find("KX network folder not found! " + missingFolder + "\n"), std::string::npos) << console;
        EXPECT_EQ(stampsBelow(local), before);
    }

    // A share that comes up while we wait is copied from.
    removeTree(root + "\\svc");
    clock.sleeps.clear();
    std::string later = at("later\\bin\\win64\\kxServer.exe");
    clock.at(3000, [&] { write("later\\bin\\win64\\kxServer.exe", "server"); write("later\\bin\\win64\\kxServercommander.exe", "c"); });
    EXPECT_STREQ(copy(later, false, 5).c_str(), (local + "kxServer.exe").c_str()) << error.c_str();
    ASSERT_FALSE(clock.sleeps.empty());
    EXPECT_EQ(clock.sleeps.front(), 5000u);

    // A cache folder that cannot be made: a file stands where its parent should be.
    write("blocked", "a file");
    local = at("blocked\\lc64\\");
    console.clear();
    EXPECT_STREQ(copy(exe("kxClient.exe"), true).c_str(), exe("kxClient.exe").c_str());
    EXPECT_EQ(std::string(error.c_str()), "KX local cache folder not found! " + local + "\n");
    EXPECT_NE(console.find("KX local cache folder not found! " + local + "\n"), std::string::npos) << console;
    EXPECT_EQ(readAll(at("blocked")), "a file");
}

TEST_F(CacheCopy, FailuresOnTheWayKeepWhatWasCopied) {
    // The commander is missing on the share: the libraries are already in the cache.
    DeleteFileA(exe("kxClientcommander.exe").c_str());
    EXPECT_STREQ(copy(exe("kxClient.exe")).c_str(), exe("kxClient.exe").c_str());
    EXPECT_NE(std::string(error.c_str()).find(exe("kxClientcommander.exe")), std::string::npos) << error.c_str();
    EXPECT_EQ(filesBelow(local), (fileSet{"Qt5Core.dll", "QtGui4.dll", "Half.dll", "UPPER.DLL", "kxClient.exe.manifest"}));

    // A file where the "platforms" folder belongs.
    write("kx_debug\\bin\\win64\\kxClientcommander.exe", "back");
    write("svc\\lc64\\platforms", "a file");
    console.clear();
    EXPECT_STREQ(copy(exe("kxClient.exe"), true).c_str(), exe("kxClient.exe").c_str());
    EXPECT_EQ(std::string(error.c_str()), "Unable to create directory! " + local + "platforms\n");
    EXPECT_NE(console.find("Unable to create directory! " + local + "platforms \n"), std::string::npos) << console;
    EXPECT_FALSE(fs::exists(local + "kxClient.exe"));

    // The rights of the "platforms" folder cannot be set.
    DeleteFileA((local + "platforms").c_str());
    static std::string rightsAskedFor;
    setCacheFolderRightsCall([](const char* path) {
        rightsAskedFor = path;
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    });
    console.clear();
    EXPECT_STREQ(copy(exe("kxClient.exe"), true).c_str(), exe("kxClient.exe").c_str());
    std::string reason = systemErrorText(ERROR_ACCESS_DENIED).c_str();
    EXPECT_EQ(rightsAskedFor, local + "platforms");
    EXPECT_EQ(std::string(error.c_str()), "Unable to set access rights for folder " + local + "platforms! " + reason + "\n");
    EXPECT_NE(console.find("Unable to set access rights for folder! " + local + "platforms " + reason + "\n"), std::string::npos)
        << console;
    EXPECT_FALSE(fs::exists(local + "platforms\\qwindows.dll"));
    EXPECT_FALSE(fs::exists(local + "kxClient.exe"));
}

TEST_F(CacheCopy, TextsMayBeAbsent) {
    str500 result = localExeCache_copy(str500(exe("kxClient.exe").c_str()), str500(local.c_str()), nullptr, nullptr, false, true, 0, false);
    EXPECT_STREQ(result.c_str(), (local + "kxClient.exe").c_str());
    std::string missing = at("gone\\bin\\kxClient.exe");
    result = localExeCache_copy(str500(missing.c_str()), str500(local.c_str()), nullptr, nullptr, false, true, 0, false);
    EXPECT_STREQ(result.c_str(), missing.c_str());
}

// The server takes its own commander; the client's stays on the share.
TEST_F(CacheCopy, TheServerTakesItsCommander) {
    write("kx_debug\\bin\\win64\\kxServer.exe", "server");
    ASSERT_STREQ(copy(exe("kxServer.exe")).c_str(), (local + "kxServer.exe").c_str()) << error.c_str();
    EXPECT_EQ(readAll(local + "kxServercommander.exe"), readAll(exe("kxServercommander.exe")));
    EXPECT_FALSE(fs::exists(local + "kxClientcommander.exe"));
}

// A local file whose namesake on the share differs only in case is the same file: it is
// refreshed, not deleted.
TEST_F(CacheCopy, SynchronisationIgnoresTheCaseOfNames) {
    write("svc\\lc64\\image\\A.PNG", "an older local copy");
    write("svc\\lc64\\_config\\A.CFG", "an older local copy");
    ASSERT_STREQ(copy(exe("kxClient.exe")).c_str(), (local + "kxClient.exe").c_str()) << error.c_str();
    ASSERT_STREQ(copy(exe("kxControl.exe")).c_str(), (local + "kxControl.exe").c_str()) << error.c_str();
    EXPECT_EQ(readAll(local + "image\\a.png"), readAll(at("kx_debug\\plugins64\\image\\a.png")));
    EXPECT_EQ(readAll(local + "_config\\a.cfg"), readAll(at("kx_release\\render_apps\\_config\\a.cfg")));
}

// Without an in-house folder on the share none is made in a new cache.
TEST_F(CacheCopy, NoInHouseFolderWithoutOneOnTheShare) {
    removeTree(at("kx_release\\render_apps\\_config_inhouse"));
    ASSERT_STREQ(copy(exe("kxControl.exe")).c_str(), (local + "kxControl.exe").c_str()) << error.c_str();
    EXPECT_TRUE(fs::exists(local + "_config"));
    EXPECT_FALSE(fs::exists(local + "_config_inhouse"));
}

// ---- decisions from the listings ------------------------------------------------------------

// What the listing of the share says about files whose name begins with "stale": the size and
// time of the cache's copy, as a listing kept from before the share's file changed would.
int64_t staleRecentTime = 0, staleSettledTime = 0;
void staleShareListing(const wstr500& folder, const wstr500& name, _folderLister::listedFacts& facts) {
    if (findNoCase(folder, "\\svc\\") >= 0 || !startsWithNoCase(name, "stale")) return;
    facts.size = 4;
    facts.time = startsWithNoCase(name, "stalerecent") ? staleRecentTime : staleSettledTime;
}

// The refresh of a cache decides from the listings of both sides what the file-by-file look of
// the copy engine decided, in each folder it walks; only a listing that could be stale (a
// recent or future time) is confirmed on the files themselves.
TEST_F(CacheCopy, DecisionsFromListingsMatchTheFileByFileOnes) {
    ASSERT_STREQ(copy(exe("kxClient.exe")).c_str(), (local + "kxClient.exe").c_str()) << error.c_str();
    const int64_t now = clock.wallSeconds();
    const int64_t old = now - 86400;
    enum outcome { kept, copied, deleted };
    struct row {
        const char* name;
        const char* shareContent; // null: missing on the share
        int64_t shareTime;
        const char* localContent; // null: missing locally
        int64_t localTime;
        outcome library, image; // the libraries and "platforms" keep files that left the share
    };
    const std::vector<row> rows = {
        {"same", "abcd", old, "abcd", old, kept, kept},
        {"newer", "abcd", old + 60, "abcd", old, copied, copied},
        {"older", "abcd", old - 60, "abcd", old, copied, copied},
        {"bigger", "abcde", old, "abcd", old, copied, copied},
        {"smaller", "abc", old, "abcd", old, copied, copied},
        {"missinglocally", "abcd", old, nullptr, 0, copied, copied},
        {"missingonshare", nullptr, 0, "abcd", old, kept, deleted},
        {"recent", "abcd", now - 60, "abcd", now - 60, kept, kept},
        {"future", "abcd", now + 3600, "abcd", now + 3600, kept, kept},
        // The share's file changed, but its listing still gives the cache's size and time.
        {"stalerecent", "abcde", now - 60, "abcd", now - 60, copied, copied},
        {"stalesettled", "abcde", old, "abcd", old, kept, kept},
    };
    struct place {
        std::string share, cache, suffix;
    };
    const std::vector<place> places = {
        {"kx_debug\\bin\\win64\\", "svc\\lc64\\", ".dll"},
        {"kx_debug\\bin\\win64\\platforms\\", "svc\\lc64\\platforms\\", ".dll"},
        {"kx_debug\\plugins64\\image\\", "svc\\lc64\\image\\", ".png"},
    };
    auto place = [&](const std::string& relative, const char* content, int64_t time) {
        if (!content) return;
        write(relative, content);
        ASSERT_TRUE(setFileTimes(at(relative).c_str(), time)) << relative;
    };
    std::map<std::string, fileStamp> before;
    for (const auto& p : places)
        for (const row& r : rows) {
            place(p.share + r.name + p.suffix, r.shareContent, r.shareTime);
            place(p.cache + r.name + p.suffix, r.localContent, r.localTime);
            before[p.cache + r.name + p.suffix] = stampOf(at(p.cache + r.name + p.suffix));
        }
    staleRecentTime = now - 60;
    staleSettledTime = old;
    _folderLister::staleListing = staleShareListing;
    str500 result = copy(exe("kxClient.exe"));
    _folderLister::staleListing = nullptr;
    // The recent stale file is confirmed on the file with the recent time it really has.
    EXPECT_STREQ(result.c_str(), (local + "kxClient.exe").c_str()) << error.c_str();
    EXPECT_STREQ(error.c_str(), "");

    for (const auto& p : places)
        for (const row& r : rows) {
            std::string cached = p.cache + r.name + p.suffix;
            SCOPED_TRACE(cached);
            outcome expected = p.suffix == ".png" ? r.image : r.library;
            bool there = fs::exists(at(cached));
            if (expected == deleted) {
                EXPECT_FALSE(there);
            } else if (expected == kept) {
                ASSERT_TRUE(there);
                EXPECT_EQ(stampOf(at(cached)), before[cached]);
                EXPECT_EQ(readAll(at(cached)), r.localContent);
                EXPECT_FALSE(fs::exists(at(cached + "_old")));
            } else {
                ASSERT_TRUE(there);
                EXPECT_EQ(readAll(at(cached)), r.shareContent);
                EXPECT_EQ(stampOf(at(cached)).time, stampOf(at(p.share + r.name + p.suffix)).time);
                EXPECT_EQ(fs::exists(at(cached + "_old")), r.localContent != nullptr);
            }
        }
}

// A folder where the cache's file was: the listing of the cache does not show it, so the copy
// engine decides as it always did (it cannot replace a folder, and the refresh fails). A folder
// where the share's file was leaves the cache's library alone.
TEST_F(CacheCopy, AFolderWhereAFileWas) {
    ASSERT_STREQ(copy(exe("kxClient.exe")).c_str(), (local + "kxClient.exe").c_str()) << error.c_str();
    ASSERT_TRUE(DeleteFileA(at("kx_debug\\bin\\win64\\Half.dll").c_str()));
    ASSERT_TRUE(CreateDirectoryA(at("kx_debug\\bin\\win64\\Half.dll").c_str(), nullptr));
    EXPECT_STREQ(copy(exe("kxClient.exe")).c_str(), (local + "kxClient.exe").c_str()) << error.c_str();
    EXPECT_TRUE(fs::is_regular_file(local + "Half.dll"));

    ASSERT_TRUE(DeleteFileA((local + "Qt5Core.dll").c_str()));
    ASSERT_TRUE(CreateDirectoryA((local + "Qt5Core.dll").c_str(), nullptr));
    EXPECT_STREQ(copy(exe("kxClient.exe")).c_str(), exe("kxClient.exe").c_str());
    EXPECT_NE(std::string(error.c_str()).find("Unable to copy file! "), std::string::npos) << error.c_str();
    EXPECT_TRUE(fs::is_directory(local + "Qt5Core.dll"));
}

// ---- names and listings --------------------------------------------------------------------

std::wstring wideOfNarrow(const std::string& s) {
    wstr500 w = wide(s);
    return std::wstring(reinterpret_cast<const wchar_t*>(w.c_str()), static_cast<std::size_t>(w.length));
}

// Every file below a folder, relative to it, with the names kept wide; the "\\?\" form reaches
// names that end in a dot.
std::set<std::wstring> wideFilesBelow(const std::wstring& folder, const std::wstring& prefix = L"") {
    std::set<std::wstring> files;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((L"\\\\?\\" + folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return files;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            for (const std::wstring& inner : wideFilesBelow(folder + L"\\" + name, prefix + name + L"\\")) files.insert(inner);
        } else {
            files.insert(prefix + name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return files;
}

class CacheNames : public CacheCopy {
protected:
    std::wstring wideRoot() const { return wideOfNarrow(root); }
    void writeWide(const std::wstring& relative, const std::string& content) const {
        HANDLE file = CreateFileW((L"\\\\?\\" + wideRoot() + L"\\" + relative).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr));
        CloseHandle(file);
    }
    // The content of a file whose path may pass the old length limit.
    static std::string readLong(const std::string& path) {
        HANDLE file = CreateFileW((L"\\\\?\\" + wideOfNarrow(path)).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return "(missing)";
        char buffer[256];
        DWORD got = 0;
        std::string content;
        while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
        CloseHandle(file);
        return content;
    }
    bool existsWide(const std::wstring& relative) const {
        return GetFileAttributesW((L"\\\\?\\" + wideRoot() + L"\\" + relative).c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    // Every file under the temporary root that is not inside the cache folder.
    std::set<std::wstring> outsideTheCache() const {
        std::set<std::wstring> files;
        for (const std::wstring& file : wideFilesBelow(wideRoot()))
            if (file.rfind(L"svc\\lc64\\", 0) != 0) files.insert(file);
        return files;
    }
};

// A name whose byte-by-byte narrowing reads "..\": U+012E U+012E U+015C.
const std::wstring up = L"\u012E\u012E\u015C";
const std::string upShown = "\\u012E\\u012E\\u015C";

TEST_F(CacheNames, NamesThatWouldLeaveTheCacheAreSkipped) {
    struct {
        std::wstring file;       // on the share or in the cache, below the root
        std::string shown;       // the skipped name as the error line gives it
        std::string pointsTo;    // what the narrowed name would have named on the share
    } cases[] = {
        {L"kx_debug\\bin\\win64\\" + up + up + L"planted.dll", upShown + upShown + "planted.dll", "kx_debug\\planted.dll"},
        {L"kx_debug\\bin\\win64\\\uFF0E\uFF0E\uFF3C\uFF0E\uFF0E\uFF3Cwide.dll", "\\uFF0E\\uFF0E\\uFF3C\\uFF0E\\uFF0E\\uFF3Cwide.dll",
         "kx_debug\\wide.dll"},
        {L"kx_debug\\bin\\win64\\platforms\\" + up + up + L"plat.dll", upShown + upShown + "plat.dll", "kx_debug\\bin\\plat.dll"},
        {L"kx_debug\\bin\\win64\\platforms\\qwindows.dll.", "qwindows.dll.", "kx_debug\\bin\\win64\\platforms\\qwindows.dll"},
        {L"kx_debug\\plugins64\\image\\" + up + up + L"img.png", upShown + upShown + "img.png", "kx_debug\\img.png"},
        {L"kx_release\\render_apps\\_config\\" + up + up + L"conf.cfg", upShown + upShown + "conf.cfg", "kx_release\\conf.cfg"},
        {L"kx_release\\render_apps\\_config\\b.cfg ", "b.cfg ", "kx_release\\render_apps\\_config\\b.cfg"},
        // Local files without a namesake on the share, which the synchronisation would delete.
        {L"svc\\lc64\\image\\" + up + up + L"victim.png", upShown + upShown + "victim.png", "svc\\victim.png"},
        {L"svc\\lc64\\_config\\" + up + L"victim.cfg", upShown + "victim.cfg", "svc\\lc64\\victim.cfg"},
    };
    for (const char* folder : {"image", "_config"}) fs::create_directories(local + folder);
    for (auto& c : cases) {
        write(c.pointsTo, "what the narrowed name points to");
        writeWide(c.file, "a crafted name");
    }
    std::set<std::wstring> outside = outsideTheCache();
    std::string errors;
    for (const char* program : {"kxClient.exe", "kxControl.exe"}) {
        SCOPED_TRACE(program);
        str500 result = copy(exe(program));
        // The rest of the copy went on: the program starts from the cache.
        EXPECT_STREQ(result.c_str(), (local + program).c_str()) << error.c_str();
        EXPECT_EQ(readAll(local + program), readAll(exe(program)));
        EXPECT_EQ(outsideTheCache(), outside);
        errors += error.c_str();
    }
    for (auto& c : cases) {
        EXPECT_TRUE(existsWide(c.file));
        EXPECT_EQ(readAll(at(c.pointsTo)), "what the narrowed name points to") << c.pointsTo;
        EXPECT_NE(errors.find(c.shown + "\n"), std::string::npos) << c.shown << "\n" << errors;
    }
    EXPECT_NE(errors.find("Unsafe file name skipped! " + at("kx_debug\\bin\\win64\\") + upShown + upShown + "planted.dll\n"), std::string::npos)
        << errors;
    EXPECT_EQ(readAll(local + "platforms\\qwindows.dll"), readAll(exe("platforms\\qwindows.dll")));
    EXPECT_FALSE(fs::exists(local + "plat.dll"));
}

// A share whose path holds a character of the ANSI code page beyond ASCII.
TEST_F(CacheNames, AFarmPathBeyondAsciiIsListed) {
    std::wstring farm = L"farm\u00E9";
    char narrowFarm[32] = {};
    BOOL usedDefault = FALSE;
    ASSERT_GT(WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, farm.c_str(), -1, narrowFarm, sizeof narrowFarm, nullptr, &usedDefault), 0);
    ASSERT_FALSE(usedDefault);
    ASSERT_TRUE(CreateDirectoryW((wideRoot() + L"\\" + farm).c_str(), nullptr));
    for (const wchar_t* folder : {L"\\bin", L"\\bin\\win64", L"\\plugins64", L"\\plugins64\\image"})
        ASSERT_TRUE(CreateDirectoryW((wideRoot() + L"\\" + farm + folder).c_str(), nullptr));
    for (const wchar_t* file : {L"\\bin\\win64\\kxClient.exe", L"\\bin\\win64\\kxClientcommander.exe", L"\\bin\\win64\\Qt5Core.dll",
                                L"\\plugins64\\image\\a.png"})
        writeWide(farm + file, "share");
    std::string share = at(narrowFarm);
    write("svc\\lc64\\image\\a.png", "an older local copy");
    ASSERT_STREQ(copy(share + "\\bin\\win64\\kxClient.exe").c_str(), (local + "kxClient.exe").c_str()) << error.c_str();
    EXPECT_EQ(readAll(local + "Qt5Core.dll"), "share");
    EXPECT_EQ(readAll(local + "image\\a.png"), "share");
    // A second call finds everything current and keeps it (the older copy, moved aside in the
    // image folder, has no namesake on the share and goes).
    auto before = stampsBelow(local);
    EXPECT_EQ(before.erase("image\\a.png_old"), 1u);
    ASSERT_STREQ(copy(share + "\\bin\\win64\\kxClient.exe").c_str(), (local + "kxClient.exe").c_str()) << error.c_str();
    EXPECT_EQ(stampsBelow(local), before);
    EXPECT_STREQ(info.c_str(), "");
}

// The folder whose listing fails and the system error it fails with.
std::wstring failingFolder;
uint32_t failingCode = 0;
uint32_t listingFault(const wstr500& folder) {
    std::wstring asked(reinterpret_cast<const wchar_t*>(folder.c_str()), static_cast<std::size_t>(folder.length));
    return _wcsicmp(asked.c_str(), failingFolder.c_str()) == 0 ? failingCode : 0;
}

TEST_F(CacheNames, AFailedListingDeletesNothing) {
    struct {
        std::string folder;
        uint32_t code;
        bool copied;    // the local path comes back
        bool goneKept;  // the local image without a namesake on the share stays
    } cases[] = {
        {"kx_debug\\bin\\win64\\", ERROR_BAD_NETPATH, false, true},
        {"kx_debug\\bin\\win64\\platforms\\", ERROR_NETNAME_DELETED, false, true},
        {"kx_debug\\plugins64\\image\\", ERROR_UNEXP_NET_ERR, false, true},
        {"kx_debug\\plugins64\\image\\", ERROR_ACCESS_DENIED, false, true},
        {"svc\\lc64\\image\\", ERROR_ACCESS_DENIED, true, true},
        // A folder that is not there is no failure: the share has no images, so none stay.
        {"kx_debug\\plugins64\\image\\", ERROR_PATH_NOT_FOUND, true, false},
        {"kx_debug\\bin\\win64\\platforms\\", ERROR_FILE_NOT_FOUND, true, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.folder + " " + std::to_string(c.code));
        _folderLister::fault = nullptr;
        removeTree(root + "\\svc");
        ASSERT_STREQ(copy(exe("kxClient.exe")).c_str(), (local + "kxClient.exe").c_str()) << error.c_str();
        write("svc\\lc64\\image\\gone.png", "left the share");
        auto before = filesBelow(local);
        failingFolder = wideOfNarrow(at(c.folder));
        failingCode = c.code;
        _folderLister::fault = listingFault;
        str500 result = copy(exe("kxClient.exe"));
        _folderLister::fault = nullptr;
        EXPECT_STREQ(result.c_str(), (c.copied ? local + "kxClient.exe" : exe("kxClient.exe")).c_str()) << error.c_str();
        EXPECT_EQ(fs::exists(local + "image\\gone.png"), c.goneKept);
        // Only the images go with a share that has none.
        for (const std::string& file : before)
            if (c.goneKept || file.rfind("image\\", 0) != 0) { EXPECT_TRUE(fs::exists(local + file)) << file; }
        bool failure = c.code != ERROR_PATH_NOT_FOUND && c.code != ERROR_FILE_NOT_FOUND;
        // The "platforms" folder is named as the copy rules write it.
        std::string folder = at(c.folder);
        if (folder.size() > 10 && folder.compare(folder.size() - 10, 10, "platforms\\") == 0) folder.back() = '/';
        std::string line = "Unable to list folder! " + folder + " " + systemErrorText(c.code).c_str() + "\n";
        EXPECT_EQ(std::string(error.c_str()).find(line) != std::string::npos, failure) << error.c_str();
    }
}

// A link in the cache, to a folder outside it: nothing is written into that folder and nothing
// deleted there, and the program starts from the share.
TEST_F(CacheNames, LinksInTheCacheAreRefused) {
    struct {
        const char* link;
        const char* program;
    } cases[] = {
        {"svc\\lc64", "kxClient.exe"},
        {"svc\\lc64\\image", "kxClient.exe"},
        {"svc\\lc64\\platforms", "kxClient.exe"},
        {"svc\\lc64\\_config", "kxControl.exe"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.link);
        removeTree(root + "\\svc");
        removeTree(root + "\\elsewhere");
        write("elsewhere\\victim.png", "not the cache's");
        write("elsewhere\\victim.cfg", "not the cache's");
        fs::create_directories(root + "\\svc\\lc64");
        if (std::string(c.link) == "svc\\lc64") RemoveDirectoryA(at(c.link).c_str());
        ASSERT_TRUE(makeFolderLink(at(c.link), at("elsewhere")));
        str500 result = copy(exe(c.program));
        EXPECT_STREQ(result.c_str(), exe(c.program).c_str());
        std::string link = at(c.link);
        if (link == root + "\\svc\\lc64") link += "\\";
        if (std::string(c.link).find("platforms") == std::string::npos && link.back() != '\\') link += "\\";
        EXPECT_NE(std::string(error.c_str()).find("Link in the local cache refused! " + link + "\n"), std::string::npos) << error.c_str();
        EXPECT_EQ(filesBelow(at("elsewhere")), (fileSet{"victim.png", "victim.cfg"}));
        removeFolderLink(at(c.link));
    }
}

// ---- the farm share as untrusted input ----------------------------------------------------

// Takes every line of the copy while it lives, as the service's log does, where the error text
// would stop at its capacity.
class lineCollector final : public copyReport {
public:
    lineCollector() { setCopyReport(this); }
    ~lineCollector() override { setCopyReport(nullptr); }
    void copyLines(bool isError, const copyText& lines) override {
        if (isError) errors += lines.c_str();
    }
    std::string errors;
};

// Lines of the error text that begin with `start`.
int linesStartingWith(const std::string& text, const std::string& start) {
    int n = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, start.size(), start) == 0) ++n;
        at = end + 1;
    }
    return n;
}

// A folder of the share that is a link to a folder of the machine: nothing is read through it,
// nothing deleted for it, one line names it, and the rest of the copy goes on. (Wine reports a
// Unix link to a folder as a reparse point, so these are real links.)
TEST_F(CacheNames, FolderLinksOnTheShareAreNotFollowed) {
    struct {
        const char* link;    // below the root, made a link to "node"
        const char* program;
        const char* cached;  // where a file read through the link would land in the cache
    } cases[] = {
        {"kx_debug\\bin\\win64\\platforms", "kxClient.exe", "platforms\\private.key"},
        {"kx_debug\\plugins64\\image", "kxClient.exe", "image\\private.key"},
        {"kx_debug\\plugins64", "kxClient.exe", "image\\private.key"},
        {"kx_release\\render_apps\\_config", "kxControl.exe", "_config\\private.cfg"},
        {"kx_release\\render_apps", "kxControl.exe", "_config\\private.cfg"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.link);
        removeTree(root + "\\svc");
        removeTree(root + "\\node");
        std::string kept = std::string(c.cached).substr(0, std::string(c.cached).find('\\')) + "\\kept.png";
        write("svc\\lc64\\" + kept, "local");
        // The machine's folder, as each link points into it.
        for (const char* file : {"node\\private.key", "node\\private.cfg", "node\\image\\private.key", "node\\_config\\private.cfg"})
            write(file, "secret of the machine");
        std::string moved = at(c.link) + ".real";
        ASSERT_TRUE(MoveFileA(at(c.link).c_str(), moved.c_str()));
        ASSERT_TRUE(makeFolderLink(at(c.link), at("node")));
        str500 result = copy(exe(c.program));
        removeFolderLink(at(c.link));
        ASSERT_TRUE(MoveFileA(moved.c_str(), at(c.link).c_str()));

        EXPECT_STREQ(result.c_str(), (local + c.program).c_str()) << error.c_str();
        EXPECT_FALSE(fs::exists(local + c.cached));
        EXPECT_EQ(linesStartingWith(error.c_str(), "Link on the farm share skipped! " + at(c.link) + "\n"), 1) << error.c_str();
        // The local files of a folder whose source is a link stay.
        EXPECT_TRUE(fs::exists(local + kept)) << kept;
        EXPECT_EQ(readAll(local + c.program), readAll(exe(c.program)));
    }
}

// A share file that is a link to a file of the machine (the service's configuration, with the
// encoded password; win.ini). Wine reads through a Unix link to a file and shows a plain file, so
// the tests play the link through the seams: the listing's attributes (what Windows lists for a
// link) and the attributes of the entry and of the handle opened on it (what Windows shows
// there when a link was put in place after the listing).
std::vector<std::string> linkNames;
bool playedLink(const std::string& name) {
    for (const std::string& link : linkNames)
        if (name.size() >= link.size() && _stricmp(name.c_str() + name.size() - link.size(), link.c_str()) == 0) return true;
    return false;
}
void listedAsLink(const wstr500&, const wstr500& name, _folderLister::listedFacts& facts) {
    if (playedLink(narrow(name))) facts.attributes |= _folderLister::listedLink;
}
void openedAsLink(const char* path, uint32_t& attributes) {
    if (playedLink(path)) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
}

TEST_F(CacheNames, FileLinksOnTheShareAreNotRead) {
    // What the links would lead to: the service's configuration file beside it, win.ini.
    write("svc\\kxAutostartservice.cfg", "loginPassword=kxCBsecret");
    write("kx_debug\\bin\\win64\\settings.dll", "loginPassword=kxCBsecret");
    write("kx_debug\\bin\\win64\\platforms\\win.ini", "[windows]");
    write("kx_debug\\plugins64\\image\\system.png", "the machine's file");
    linkNames = {"settings.dll", "win.ini", "system.png"};
    // A "platforms" file is named as the copy rules write its folder.
    const std::vector<std::string> links = {exe("settings.dll"), exe("platforms/win.ini"), at("kx_debug\\plugins64\\image\\system.png")};
    for (bool listed : {true, false}) {
        SCOPED_TRACE(listed ? "the listing shows the links" : "only the opened entries show them");
        removeTree(root + "\\svc\\lc64");
        // Each check alone: the listing's, then the one on the entry and on the handle read from.
        _folderLister::staleListing = listed ? listedAsLink : nullptr;
        copyIo::setEntryAttributesSeam(listed ? nullptr : openedAsLink);
        str500 result = copy(exe("kxClient.exe"));
        _folderLister::staleListing = nullptr;
        copyIo::setEntryAttributesSeam(nullptr);
        EXPECT_STREQ(result.c_str(), (local + "kxClient.exe").c_str()) << error.c_str();
        for (const char* cached : {"settings.dll", "platforms\\win.ini", "image\\system.png"}) EXPECT_FALSE(fs::exists(local + cached)) << cached;
        std::string errors = error.c_str();
        for (const std::string& link : links) {
            EXPECT_NE(errors.find("Link on the farm share skipped! " + link), std::string::npos) << link << "\n" << errors;
        }
        EXPECT_EQ(readAll(local + "Qt5Core.dll"), readAll(exe("Qt5Core.dll")));
        EXPECT_EQ(readAll(local + "image\\a.png"), readAll(at("kx_debug\\plugins64\\image\\a.png")));
    }

    // A file the program cannot start without: the copy stops, and the program starts from the
    // share as with a missing commander.
    linkNames = {"kxClientcommander.exe"};
    removeTree(root + "\\svc\\lc64");
    copyIo::setEntryAttributesSeam(openedAsLink);
    str500 result = copy(exe("kxClient.exe"));
    copyIo::setEntryAttributesSeam(nullptr);
    EXPECT_STREQ(result.c_str(), exe("kxClient.exe").c_str());
    EXPECT_NE(std::string(error.c_str()).find("Link on the farm share skipped! " + exe("kxClientcommander.exe") + ";\n"), std::string::npos)
        << error.c_str();
    EXPECT_FALSE(fs::exists(local + "kxClientcommander.exe"));
}

// Names no Windows folder can hold as a file of its own (device names in any case and with any
// extension, * ? < > | " and control characters, a name too long for its generations): each is
// skipped with one line, and the rest of the copy goes on. A share on a Unix server holds such
// names; Wine lists them as they are. On the cache side a device name is never opened.
TEST_F(CacheNames, OddShareNamesSkipOneFileEach) {
    const std::string bin = at("kx_debug\\bin\\win64");
    const std::vector<std::wstring> libraries = {L"nul.dll", L"CON.dll", L"COM1.dll", L"LPT1.dll", L"aux.dll", L"a*b.dll", L"q?.dll",
                                                 L"x<y.dll", L"p|q.dll", L"qu\"o.dll", L"c\x01.dll", L"aux .dll",
                                                 std::wstring(247, L'n') + L".dll"};
    const std::vector<std::wstring> platforms = {L"PRN", L"CONOUT$", L"nul.txt"};
    for (const std::wstring& name : libraries) ASSERT_TRUE(writeExactName(bin, name, "odd"));
    for (const std::wstring& name : platforms) ASSERT_TRUE(writeExactName(bin + "\\platforms", name, "odd"));
    fs::create_directories(local + "image");
    ASSERT_TRUE(writeExactName(local + "image", L"COM1.png", "a local file no share file claims"));

    lineCollector lines;
    str500 result = copy(exe("kxClient.exe"));
    EXPECT_STREQ(result.c_str(), (local + "kxClient.exe").c_str()) << lines.errors;
    const std::string& errors = lines.errors;
    EXPECT_EQ(linesStartingWith(errors, "Unsafe file name skipped! "), static_cast<int>(libraries.size() + platforms.size() + 1)) << errors;
    EXPECT_EQ(linesStartingWith(errors, "Unsafe file name skipped! " + bin + "\\nul.dll\n"), 1) << errors;
    EXPECT_EQ(linesStartingWith(errors, "Unsafe file name skipped! " + bin + "\\a*b.dll\n"), 1) << errors;
    EXPECT_EQ(linesStartingWith(errors, "Unsafe file name skipped! " + bin + "\\c\\u0001.dll\n"), 1) << errors;
    EXPECT_EQ(linesStartingWith(errors, "Unsafe file name skipped! " + bin + "\\platforms/CONOUT$\n"), 1) << errors;
    EXPECT_EQ(linesStartingWith(errors, "Unsafe file name skipped! " + local + "image\\COM1.png\n"), 1) << errors;
    // The rest came: the libraries, "platforms", the images.
    EXPECT_EQ(readAll(local + "Qt5Core.dll"), readAll(exe("Qt5Core.dll")));
    EXPECT_EQ(readAll(local + "platforms\\qwindows.dll"), readAll(exe("platforms\\qwindows.dll")));
    EXPECT_EQ(readAll(local + "image\\a.png"), readAll(at("kx_debug\\plugins64\\image\\a.png")));
    std::set<std::wstring> cached = wideFilesBelow(wideOfNarrow(root + "\\svc\\lc64"));
    for (const std::wstring& name : libraries) EXPECT_EQ(cached.count(name), 0u);
    for (const std::wstring& name : platforms) EXPECT_EQ(cached.count(L"platforms\\" + name), 0u);
    EXPECT_EQ(cached.count(L"image\\COM1.png"), 1u);
}

// A path past the old length limit of 260 characters is copied through the long form; a name
// whose oldest generation ("_old2") would not fit a path component is skipped with a line.
TEST_F(CacheNames, LongPathsAreCopiedOrSkippedWithALine) {
    std::string fits = std::string(260 - local.size(), 'f') + ".dll";
    std::string tooLong = std::string(247, 't') + ".dll";
    ASSERT_GT((local + fits).size(), 260u);
    write("kx_debug\\bin\\win64\\" + fits, "long");
    write("kx_debug\\bin\\win64\\" + tooLong, "too long");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        str500 result = copy(exe("kxClient.exe"));
        EXPECT_STREQ(result.c_str(), (local + "kxClient.exe").c_str()) << error.c_str();
        EXPECT_EQ(std::string(error.c_str()), "Unsafe file name skipped! " + exe(tooLong) + "\n");
        EXPECT_EQ(readLong(local + fits), "long");
        EXPECT_FALSE(fs::exists(local + tooLong));
    }
    // A changed long file is moved aside to its generations and copied again.
    write("kx_debug\\bin\\win64\\" + fits, "longer");
    ASSERT_STREQ(copy(exe("kxClient.exe")).c_str(), (local + "kxClient.exe").c_str()) << error.c_str();
    EXPECT_EQ(readLong(local + fits), "longer");
    EXPECT_EQ(readLong(local + fits + "_old"), "long");
}

// Two share names that differ only in case: the one with the smallest character codes is kept
// whatever order the share lists them in, the other skipped with a line, and a second start
// copies nothing.
TEST_F(CacheNames, NamesDifferingOnlyInCase) {
    const std::string bin = at("kx_debug\\bin\\win64");
    ASSERT_TRUE(writeExactName(bin, L"imgjpeg.dll", "lower"));
    ASSERT_TRUE(writeExactName(bin, L"IMGJPEG.DLL", "upper, the longer one"));
    ASSERT_TRUE(writeExactName(at("kx_debug\\plugins64\\image"), L"b.png", "lower"));
    ASSERT_TRUE(writeExactName(at("kx_debug\\plugins64\\image"), L"B.png", "upper, the longer one"));
    ASSERT_STREQ(copy(exe("kxClient.exe")).c_str(), (local + "kxClient.exe").c_str()) << error.c_str();
    EXPECT_EQ(std::string(error.c_str()), "File name differing only in case skipped! " + bin + "\\imgjpeg.dll\n" +
                                              "File name differing only in case skipped! " + at("kx_debug\\plugins64\\image\\b.png") + "\n");
    EXPECT_EQ(readAll(local + "imgjpeg.dll"), "upper, the longer one");
    EXPECT_EQ(readAll(local + "image\\b.png"), "upper, the longer one");
    auto before = stampsBelow(local);
    for (int start = 0; start < 2; ++start) {
        ASSERT_STREQ(copy(exe("kxClient.exe")).c_str(), (local + "kxClient.exe").c_str()) << error.c_str();
        EXPECT_STREQ(info.c_str(), "");
        EXPECT_EQ(stampsBelow(local), before);
    }
}

// Three hundred odd names in one folder give twenty lines and one that counts the rest.
TEST_F(CacheNames, AFloodOfOddNamesIsBounded) {
    const std::string bin = at("kx_debug\\bin\\win64");
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(writeExactName(bin, L"odd*" + std::to_wstring(1000 + i) + L".dll", "odd"));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(writeExactName(at("kx_debug\\plugins64\\image"), L"odd?" + std::to_wstring(i) + L".png", "odd"));
    lineCollector lines;
    ASSERT_STREQ(copy(exe("kxClient.exe")).c_str(), (local + "kxClient.exe").c_str()) << lines.errors;
    const std::string& errors = lines.errors;
    EXPECT_EQ(linesStartingWith(errors, "Unsafe file name skipped! " + bin + "\\odd*"), 20) << errors;
    EXPECT_EQ(linesStartingWith(errors, "... and 280 more\n"), 1) << errors;
    // Another folder is another step with its own lines.
    EXPECT_EQ(linesStartingWith(errors, "Unsafe file name skipped! " + at("kx_debug\\plugins64\\image\\odd?")), 5) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 26) << errors;
    EXPECT_EQ(readAll(local + "Qt5Core.dll"), readAll(exe("Qt5Core.dll")));
}

// The watched entry's way to its program: a service in a folder of its own, a share beside it.
class EntryCopy : public ::testing::Test {
protected:
    void SetUp() override {
        f = std::make_unique<serviceFixture>("entry_svc");
        removeTree(share);
        service().cfg.writeLogFile = true;
    }
    void TearDown() override {
        f.reset();
        removeTree("entry_svc");
        removeTree(share);
    }
    _kxAutostartservice& service() { return *f->service; }
    _watchProcess& entry() { return service().entries[0]; }
    void configure(const std::string& exe, bool localCopy = true) {
        service().cfg.programs[0].Executable.assign(exe.c_str());
        service().cfg.programs[0].localCopy = localCopy;
    }
    void shareProgram(const std::string& folder) {
        for (const char* name : {"kxClient.exe", "kxClientcommander.exe", "Qt5Core.dll"}) {
            fs::create_directories(share + "\\" + folder);
            std::ofstream(share + "\\" + folder + "\\" + name, std::ios::binary) << name;
        }
    }
    std::string exeFolder() { return service().exeFolder.c_str(); }

    const std::string share = "entry_share"; // no "64" of its own: the bitness comes from below it
    std::unique_ptr<serviceFixture> f;
};

TEST_F(EntryCopy, LocalCopyOff) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"X:\\farm\\bin\\win(64bit)\\kxClient.exe", "X:\\farm\\bin\\win64\\kxClient.exe"},
        {"X:\\farm\\(64BIT)bin(64bit)\\kxClient.exe", "X:\\farm\\64bin64\\kxClient.exe"},
        {"X:\\farm\\bin\\win32\\kxClient.exe", "X:\\farm\\bin\\win32\\kxClient.exe"},
    };
    for (auto& [configured, expected] : cases) {
        configure(configured, false);
        std::string log = f->mainLog();
        EXPECT_STREQ(entry().executableCopy().c_str(), expected.c_str());
        std::string added = f->mainLog().substr(log.size());
        EXPECT_EQ(lineCount(added), 1) << added;
        EXPECT_NE(added.find("] LocalCopy not set \r\n"), std::string::npos) << added;
    }
    EXPECT_EQ(f->errorLog(), "");
    EXPECT_FALSE(fs::exists(exeFolder() + "lc64"));
    EXPECT_FALSE(fs::exists(exeFolder() + "lc32"));
}

TEST_F(EntryCopy, CacheFolderByBitness) {
    // folder on the share, folder as configured, program, cache, verbose
    const std::vector<std::tuple<std::string, std::string, std::string, std::string, bool>> cases = {
        {"bin\\win64", "bin\\win(64bit)", "kxClient.exe", "lc64", true},
        {"bin\\win32", "bin\\win32", "kxClient.exe", "lc32", false},
        {"bin64\\win", "bin64\\win", "kxClient.exe", "lc64", false},
        // Only the folder counts, not the program's own name.
        {"bin\\win", "bin\\win", "kxClient64.exe", "lc32", false},
    };
    for (auto& [folder, configured, program, cache, verbose] : cases) {
        SCOPED_TRACE(configured + " " + program);
        shareProgram(folder);
        std::ofstream(share + "\\" + folder + "\\" + program, std::ios::binary) << "kxClient.exe";
        configure(share + "\\" + configured + "\\" + program);
        service().cfg.writeLogFile = verbose;
        f->console.clear();
        std::string expected = exeFolder() + cache + "\\" + program;
        EXPECT_EQ(std::string(entry().executableCopy().c_str()), expected);
        EXPECT_EQ(readAll(expected), "kxClient.exe");
        EXPECT_EQ(f->errorLog(), "");
        std::string network = share + "\\" + folder + "\\" + program;
        EXPECT_EQ(f->console.find("localExeCache_copy\nexeWithPath " + network + "\n") != std::string::npos, verbose) << f->console;
        if (verbose) {
            std::string log = f->mainLog();
            EXPECT_NE(log.find("] LocalCopy enabled\r\n"), std::string::npos) << log;
            EXPECT_NE(log.find("] ExecutableCopy:  Copy "), std::string::npos) << log;
        }
        removeTree(share);
    }
}

TEST_F(EntryCopy, ShareThatComesUpDuringTheFirstWait) {
    configure(share + "\\bin\\win64\\kxClient.exe");
    f->clock.at(4000, [&] { shareProgram("bin\\win64"); });
    EXPECT_EQ(std::string(entry().executableCopy().c_str()), exeFolder() + "lc64\\kxClient.exe");
    ASSERT_FALSE(f->clock.sleeps.empty());
    EXPECT_EQ(f->clock.sleeps.front(), 10000u);
    EXPECT_EQ(std::count(f->clock.sleeps.begin(), f->clock.sleeps.end(), 10000u), 1);
    std::string errors = f->errorLog();
    EXPECT_EQ(lineCount(errors), 1) << errors;
    EXPECT_NE(errors.find("] KX network folder not found (ExecutableCopy)! Waiting 10 seconds... " + share + "\\bin\\win64\\\r\n"),
              std::string::npos)
        << errors;
}

TEST_F(EntryCopy, UnreachableShare) {
    std::string network = share + "\\bin\\win64\\kxClient.exe";
    std::string folder = share + "\\bin\\win64\\";
    configure(network);
    EXPECT_EQ(std::string(entry().executableCopy().c_str()), network);
    // Two waits here, one in the copy rules.
    EXPECT_EQ(f->clock.sleeps, (std::vector<uint32_t>{10000, 10000, 10000}));
    std::string errors = f->errorLog();
    EXPECT_EQ(lineCount(errors), 3) << errors;
    for (const std::string& line : {"] KX network folder not found (ExecutableCopy)! Waiting 10 seconds... " + folder + "\r\n",
                                    "] KX network folder not found (ExecutableCopy)! " + folder + "\r\n",
                                    "] ExecutableCopy:  KX network folder not found! " + folder + "\r\n"})
        EXPECT_NE(errors.find(line), std::string::npos) << line << errors;
}

TEST_F(EntryCopy, CacheFolderThatCannotBeMade) {
    shareProgram("bin\\win64");
    std::ofstream(exeFolder() + "lc64", std::ios::binary) << "a file where the cache belongs";
    std::string network = share + "\\bin\\win64\\kxClient.exe";
    configure(network);
    EXPECT_EQ(std::string(entry().executableCopy().c_str()), network);
    std::string local = exeFolder() + "lc64\\";
    std::string errors = f->errorLog();
    EXPECT_EQ(lineCount(errors), 3) << errors;
    EXPECT_NE(errors.find("] Unable to create folder  (ExecutableCopy) " + local + " Error "), std::string::npos) << errors;
    EXPECT_NE(errors.find("] KX local cache folder not found  (ExecutableCopy)!  " + local + "\r\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("] ExecutableCopy:  KX local cache folder not found! " + local + "\r\n"), std::string::npos) << errors;
}

// A copy of many files with long names: every copied file is a log line of its own, with the
// log's prefix and ending in CR LF; no name is cut off at the capacity of one text.
TEST_F(EntryCopy, EveryCopiedFileIsALogLineOfItsOwn) {
    shareProgram("bin\\win64");
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        std::string name = "library_" + std::to_string(100 + i) + "_" + std::string(100, 'n') + ".dll";
        names.push_back(name);
        std::ofstream(share + "\\bin\\win64\\" + name, std::ios::binary) << name;
    }
    names.push_back("Qt5Core.dll");
    names.push_back("kxClientcommander.exe");
    names.push_back("kxClient.exe");
    configure(share + "\\bin\\win64\\kxClient.exe");
    EXPECT_EQ(std::string(entry().executableCopy().c_str()), exeFolder() + "lc64\\kxClient.exe");
    EXPECT_EQ(f->errorLog(), "");
    std::string log = f->mainLog();
    for (const std::string& name : names) {
        std::string line = "] ExecutableCopy:  Copy " + share + "\\bin\\win64\\" + name + " => " + exeFolder() + "lc64\\" + name + " ... ;\r\n";
        EXPECT_NE(log.find(line), std::string::npos) << name;
    }
    // Every line has the prefix and ends in CR LF: no bare line feed inside an entry.
    std::size_t start = 0;
    int lines = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        ASSERT_NE(end, std::string::npos) << log.substr(start);
        EXPECT_GT(end, start) << "empty line at " << start;
        EXPECT_EQ(log[end - 1], '\r') << log.substr(start, end - start);
        EXPECT_EQ(log.compare(start, 11, " 9.1.10d|  "), 0) << log.substr(start, end - start);
        start = end + 1;
        ++lines;
    }
    EXPECT_GT(lines, static_cast<int>(names.size()));
}

} // namespace
} // namespace kx
