/*
 * These tests check the path helpers and the folder walk against fixed tables, comparing results
 * as std::string through the text overloads. The recursive folder creation runs against walkWorld,
 * whose static state stands for a disk and records each exists and create call made through
 * folderCalls. On non-Windows systems, the NativeFiles fixture makes a fresh /tmp folder in SetUp
 * and removes it in TearDown, and the native file calls run on real files inside it.
 */
#include "base/file_system.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "virtual_clock.h"
#endif

namespace kx {
namespace {

// Copies exactly length characters, so the result does not depend on a terminating zero.
std::string text(const str500& s) { return std::string(s.c_str(), static_cast<std::size_t>(s.length)); }
std::string text(const str100& s) { return std::string(s.c_str(), static_cast<std::size_t>(s.length)); }
std::string text(const wstr500& s) {
    std::string r;
    // Every case is ASCII, so casting each 16-bit unit gives back the original character.
    for (int i = 0; i < s.length; ++i) r += static_cast<char>(s[i]);
    return r;
}
wstr500 wide(const std::string& s) {
    wstr500 w;
    w.widen(s.c_str());
    return w;
}

// Path arithmetic (R"()" keeps every backslash as written).
struct folderCase {
    const char* path;
    const char* folder;
};
// Rows show the rules: the last component is dropped and the trailing separator kept; "C:\" has no
// parent and gives ""; a share root such as \\srv\share stays itself and never climbs to \\srv; a
// doubled trailing separator loses only one.
const folderCase folderCases[] = {
    {R"(C:\a\b.exe)", R"(C:\a\)"},
    {R"(C:\a\)", R"(C:\)"},
    {R"(C:\a)", R"(C:\)"},
    {R"(C:\)", ""},
    {R"(C:)", R"(C:)"},
    {R"(C:name.exe)", ""},
    {R"(C:\a\b\\)", R"(C:\a\b\)"},
    {R"(\\srv\share\bin\x.exe)", R"(\\srv\share\bin\)"},
    {R"(\\srv\share\bin)", R"(\\srv\share\)"},
    {R"(\\srv\share\bin\)", R"(\\srv\share\)"},
    {R"(\\srv\share)", R"(\\srv\share)"},
    {R"(\\srv\share\)", R"(\\srv\share)"},
    {R"(\\srv)", R"(\\srv)"},
    {R"(dir\name.exe)", R"(dir\)"},
    {R"(\dir\name.exe)", R"(\dir\)"},
    {"name.exe", ""},
    {"ab", "ab"},
    {"", ""},
};

TEST(FolderOf, TableOfPaths) {
    for (const folderCase& c : folderCases) {
        EXPECT_EQ(text(folderOf(str500(c.path))), c.folder) << c.path;
        // The same table runs through the str500, const char*, wide and str250 forms, so all of
        // them have to agree.
        EXPECT_EQ(text(folderOf(c.path)), c.folder) << c.path;
        EXPECT_EQ(text(folderOfW(wide(c.path))), c.folder) << c.path;
        str250 shortPath(c.path);
        str250 shortFolder = folderOf(shortPath);
        EXPECT_EQ(std::string(shortFolder.c_str()), c.folder) << c.path;
    }
}

TEST(FolderOf, KeepsTheCapacityOfItsArgument) {
    static_assert(std::is_same_v<decltype(folderOf(str250())), str250>);
    static_assert(std::is_same_v<decltype(folderOf(str500())), str500>);
    // A plain string literal comes back as str500.
    static_assert(std::is_same_v<decltype(folderOf("C:\\x")), str500>);
    static_assert(std::is_same_v<decltype(folderOfW(wstr500())), wstr500>);
}

TEST(FolderOf, RepeatedClimbsOneLevelEachTime) {
    str500 path(R"(C:\farm\bin\kxClient.exe)");
    // Past the drive root the result is "", and "" stays "", so further climbs stop there.
    const char* expected[] = {R"(C:\farm\bin\)", R"(C:\farm\)", R"(C:\)", "", ""};
    for (const char* e : expected) {
        path = folderOf(path);
        EXPECT_EQ(text(path), e);
    }
    str500 share(R"(\\srv\share\farm\bin\x.exe)");
    const char* shareExpected[] = {R"(\\srv\share\farm\bin\)", R"(\\srv\share\farm\)", R"(\\srv\share\)", R"(\\srv\share)",
                                   R"(\\srv\share)"};
    for (const char* e : shareExpected) {
        share = folderOf(share);
        EXPECT_EQ(text(share), e);
    }
}

TEST(FileNameOf, TableOfPaths) {
    // A 150-character name comes back cut to its first 100 characters, whether or not a folder
    // comes before it.
    std::string longName(150, 'n');
    struct {
        std::string path, name;
    } cases[] = {
        {R"(C:\a\b.exe)", "b.exe"},
        {"b.exe", "b.exe"},
        {R"(C:\a\)", ""},
        {R"(\\srv\share)", "share"},
        {"", ""},
        {R"(C:\a\)" + longName, longName.substr(0, 100)},
        {longName, longName.substr(0, 100)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(fileNameOf(str500(c.path.c_str()))), c.name) << c.path;
        EXPECT_EQ(text(fileNameOf(c.path.c_str())), c.name) << c.path;
        EXPECT_EQ(text(fileNameOf(str250(c.path.c_str()))), c.name) << c.path;
    }
}

// A drive path of exactly `length` characters: C:\ then folders of 9 letters.
std::string drivePath(int length, char separator = '\\') {
    std::string p = "C:\\";
    while (static_cast<int>(p.size()) < length) p += (p.size() % 10 == 2) ? separator : 'd';
    p.resize(static_cast<std::size_t>(length));
    p.back() = 'x';
    return p;
}
std::string sharePath(int length, char separator = '\\') {
    std::string p = "\\\\srv\\share\\";
    while (static_cast<int>(p.size()) < length) p += (p.size() % 10 == 5) ? separator : 's';
    p.resize(static_cast<std::size_t>(length));
    p.back() = 'x';
    return p;
}
std::string slashesToBack(std::string s) {
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

std::string backToSlashes(std::string s) {
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

TEST(LongPath, TableOfPaths) {
    std::string d249 = drivePath(249), d250 = drivePath(250), d400 = drivePath(400);
    std::string d249slash = drivePath(249, '/'), d250slash = drivePath(250, '/');
    std::string s249 = sharePath(249), s250 = sharePath(250, '/');
    std::string already = "\\\\?\\" + drivePath(300, '/');
    std::string d496 = drivePath(496), d497 = drivePath(497);
    // The prefix itself written with forward slashes.
    std::string slashedPrefix = "//?/" + backToSlashes(drivePath(300));
    // substr(1) drops one of the two leading slashes, giving "//?/UNC/srv/share/...", the slashed
    // form of \\?\UNC\srv\share\....
    std::string slashedShare = "//?/UNC" + backToSlashes(sharePath(300)).substr(1);
    std::string mixedPrefix = "\\\\?/" + backToSlashes(drivePath(300));
    std::string s494 = sharePath(494), s495 = sharePath(495);
    // These guard the generators themselves, so a failing case below points at longPath and not at
    // its input.
    ASSERT_EQ(d250.size(), 250u);
    ASSERT_EQ(s250.size(), 250u);
    ASSERT_NE(d250slash.find('/'), std::string::npos);
    ASSERT_NE(s250.find('/'), std::string::npos);
    struct {
        std::string path, expected;
    } cases[] = {
        {"", ""},
        {R"(C:\a\b.exe)", R"(C:\a\b.exe)"},
        {d249, d249},
        {d249slash, d249slash},
        {d250, "\\\\?\\" + d250},
        {d250slash, "\\\\?\\" + slashesToBack(d250slash)},
        {d400, "\\\\?\\" + d400},
        {s249, s249},
        {s250, "\\\\?\\UNC" + slashesToBack(s250).substr(1)},
        {already, already},
        // The longest paths whose long form still fits; one more character and they stay as
        // they are instead of being cut into another name.
        {d496, "\\\\?\\" + d496},
        {d497, d497},
        {s494, "\\\\?\\UNC" + s494.substr(1)},
        {s495, s495},
        {slashedPrefix, "\\\\?\\" + drivePath(300)},
        {slashedShare, "\\\\?\\UNC" + sharePath(300).substr(1)},
        {mixedPrefix, "\\\\?\\" + drivePath(300)},
        {"//?/C:/short", "//?/C:/short"},
    };
    // longPath returns a converted copy and makeLongPath changes its argument, and both must give
    // the same result.
    for (const auto& c : cases) {
        EXPECT_EQ(text(longPath(wide(c.path))), c.expected) << c.path.size() << " " << c.path;
        wstr500 inPlace = wide(c.path);
        makeLongPath(inPlace);
        EXPECT_EQ(text(inPlace), c.expected) << c.path.size();
    }
    EXPECT_EQ(text(longPath(wide(s250))).substr(0, 12), "\\\\?\\UNC\\srv\\");
}

// The recursive walk, on a made-up set of existing folders.
struct walkWorld {
    // Static state, shared by exists and create, is cleared by reset before each case so the
    // recorded calls belong to that case alone.
    static std::vector<std::string> existing;
    static std::vector<std::string> asked, created;
    static std::string refuse;
    static bool exists(const char* path) {
        asked.push_back(path);
        std::string p = path;
        // The trailing backslash is dropped except on a three-character root like "C:\", so
        // "C:\a\" matches the stored "C:\a".
        if (p.size() > 3 && p.back() == '\\') p.pop_back();
        for (const std::string& e : existing)
            if (e == p) return true;
        return false;
    }
    static bool create(const char* path) {
        created.push_back(path);
        // A refused folder is still recorded as asked for, but it is not added, so the walk sees
        // it as missing.
        if (refuse == path) return false;
        std::string p = path;
        // Folders are stored without a trailing separator, the form exists compares against.
        if (p.back() == '\\') p.pop_back();
        existing.push_back(p);
        return true;
    }
    static void reset(std::vector<std::string> folders, std::string refused = "") {
        existing = std::move(folders);
        asked.clear();
        created.clear();
        refuse = std::move(refused);
    }
};
std::vector<std::string> walkWorld::existing, walkWorld::asked, walkWorld::created;
std::string walkWorld::refuse;

TEST(CreateFolderRecursive, WalksUpToTheFirstExistingFolder) {
    folderCalls calls{walkWorld::exists, walkWorld::create};
    using list = std::vector<std::string>;
    struct {
        const char* path;
        list existing;
        const char* refused;
        bool result;
        list created;
    } cases[] = {
        // Short texts and drive roots count as created without a single call.
        {R"(C:\)", {}, "", true, {}},
        {R"(Q:)", {}, "", true, {}},
        {"", {}, "", true, {}},
        {R"(C:\a\b\c)", {R"(C:\a)"}, "", true, {R"(C:\a\b\)", R"(C:\a\b\c)"}},
        {R"(C:\a\b\c\)", {}, "", true, {R"(C:\a\)", R"(C:\a\b\)", R"(C:\a\b\c\)"}},
        {R"(C:\a\b)", {R"(C:\a\b)"}, "", true, {}},
        {R"(C:\a\b\c)", {}, R"(C:\a\b\)", false, {R"(C:\a\)", R"(C:\a\b\)"}},
        {R"(\\srv\share\x\y)", {R"(\\srv\share)"}, "", true, {R"(\\srv\share\x\)", R"(\\srv\share\x\y)"}},
        // A missing share cannot be created: its root is its own parent.
        {R"(\\srv\share\x)", {}, "", false, {}},
        {R"(rel\sub)", {}, "", true, {R"(rel\)", R"(rel\sub)"}},
    };
    for (const auto& c : cases) {
        walkWorld::reset(c.existing, c.refused);
        EXPECT_EQ(createFolderRecursiveWith(str500(c.path), calls), c.result) << c.path;
        EXPECT_EQ(walkWorld::created, c.created) << c.path;
    }
    walkWorld::reset({});
    EXPECT_TRUE(createFolderRecursiveWith(str500(R"(C:\)"), calls));
    // A drive root is accepted before any callback runs, so not even exists is called.
    EXPECT_TRUE(walkWorld::asked.empty());
}

#ifndef _WIN32
// The native stand-ins, on '/' paths in a temporary folder.
class NativeFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/kxfsXXXXXX";
        // mkdtemp replaces the XXXXXX in templ itself, so templ then holds the folder's name.
        ASSERT_NE(mkdtemp(templ), nullptr);
        root = templ;
    }
    void TearDown() override {
        // The quotes keep the shell from splitting the path. rm -rf clears whatever a test left
        // behind, read-only files included.
        std::string command = "rm -rf '" + root + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    void write(const std::string& path, const std::string& content) {
        // The temporary stream is closed at the end of the statement, so the content is on disk
        // before the next call.
        std::ofstream(path, std::ios::binary) << content;
    }
    std::string root;
};

TEST_F(NativeFiles, FileInfoAndDelete) {
    std::string file = root + "/log.txt";
    write(file, "12345");
    int64_t time = -1, size = -1;
    EXPECT_TRUE(fileInfo(file.c_str(), &time, &size));
    EXPECT_EQ(size, 5);
    EXPECT_GT(time, 0);
    EXPECT_TRUE(fileInfo(str250(file.c_str()), nullptr, nullptr));
    EXPECT_TRUE(fileInfo(str500(file.c_str()), nullptr, &size));

    time = size = -1;
    // A folder counts as no file: the call returns false and sets both outputs to 0 rather than
    // leaving the -1.
    EXPECT_FALSE(fileInfo(root.c_str(), &time, &size));
    EXPECT_EQ(time, 0);
    EXPECT_EQ(size, 0);
    time = size = -1;
    EXPECT_FALSE(fileInfo((root + "/missing").c_str(), &time, &size));
    EXPECT_EQ(time, 0);
    EXPECT_EQ(size, 0);

    // The file is read-only for the owner, yet deleteFileForce removes it. A second delete of the
    // now absent file still returns true.
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    EXPECT_TRUE(deleteFileForce(str500(file.c_str())));
    EXPECT_FALSE(fileInfo(file.c_str(), nullptr, nullptr));
    EXPECT_TRUE(deleteFileForce(str250(file.c_str())));
}

// Only a missing file or folder counts as absent; a name the system refuses to look up may
// still stand for a file, and a folder is neither deleted nor changed.
TEST_F(NativeFiles, DeleteFileForceTellsAbsentFromUnknown) {
    std::string file = root + "/f.txt";
    write(file, "x");
    // A 300-character name is past the usual 255-byte name limit, so the lookup fails for a reason
    // other than absence and the delete reports false.
    std::string tooLong = root + "/" + std::string(300, 'n');
    struct {
        std::string path;
        bool result;
    } cases[] = {
        {root + "/missing.txt", true},
        {root + "/missing/x.txt", true},
        {file + "/x.txt", true},  // a file where a folder should be: nothing there either
        {tooLong, false},
    };
    for (const auto& c : cases) EXPECT_EQ(deleteFileForce(c.path.c_str()), c.result) << c.path;
    EXPECT_TRUE(fileInfo(file.c_str(), nullptr, nullptr));

    std::string folder = root + "/keep";
    // Mode 0555 is checked again after the call, so deleteFileForce must neither remove the folder
    // nor change its permissions.
    ASSERT_EQ(mkdir(folder.c_str(), 0555), 0);
    EXPECT_FALSE(deleteFileForce(folder.c_str()));
    struct stat info;
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0555u);
}

// A move that fails (here a folder onto a file) leaves the target as it was.
TEST_F(NativeFiles, FailedRenameKeepsTheTarget) {
    std::string from = root + "/dir", to = root + "/target";
    ASSERT_EQ(mkdir(from.c_str(), 0755), 0);
    write(to, "keep me");
    EXPECT_FALSE(renameFile(from.c_str(), to.c_str()));
    int64_t size = 0;
    EXPECT_TRUE(fileInfo(to.c_str(), nullptr, &size));
    EXPECT_EQ(size, 7);
    EXPECT_TRUE(folderExists(from.c_str()));
}

TEST_F(NativeFiles, FoldersAndRename) {
    EXPECT_FALSE(folderExists("/t"));
    EXPECT_TRUE(folderExists(root.c_str()));
    EXPECT_TRUE(folderExists((root + "/").c_str()));
    // A trailing backslash is accepted as well as a trailing slash.
    EXPECT_TRUE(folderExists(str250((root + "\\").c_str())));

    std::string nested = root + "/a/b/c";
    EXPECT_TRUE(createFolderRecursive(str500(nested.c_str())));
    EXPECT_TRUE(folderExists(str500(nested.c_str())));
    // Asking again for folders that already exist still returns true.
    EXPECT_TRUE(createFolderRecursive(nested.c_str()));

    std::string from = root + "/from", to = root + "/to";
    write(from, "new");
    write(to, "old!");
    // The read-only target is replaced anyway: its size afterwards is 3, the length of "new".
    ASSERT_EQ(chmod(to.c_str(), 0444), 0);
    EXPECT_TRUE(renameFile(from.c_str(), to.c_str()));
    int64_t size = 0;
    EXPECT_TRUE(fileInfo(to.c_str(), nullptr, &size));
    EXPECT_EQ(size, 3);
    EXPECT_FALSE(fileInfo(from.c_str(), nullptr, nullptr));
    // With the source gone the rename fails and leaves the target where it is.
    EXPECT_FALSE(renameFile(from.c_str(), to.c_str()));
    EXPECT_TRUE(fileInfo(to.c_str(), nullptr, nullptr));
}

TEST_F(NativeFiles, TimesAndWideForms) {
    std::string file = root + "/t.bin";
    write(file, "ab");
    EXPECT_TRUE(setFileTimes(file.c_str(), 1700000000));
    int64_t time = 0, size = 0;
    EXPECT_TRUE(fileInfoW(wide(file), &time, &size));
    EXPECT_EQ(time, 1700000000);
    EXPECT_EQ(size, 2);
    test::virtualClock clock(1600000123);
    // setFileTimes with no time takes its time from the installed clock. setClock(nullptr) right
    // after keeps later tests off the virtual clock.
    setClock(&clock);
    EXPECT_TRUE(setFileTimes(file.c_str()));
    setClock(nullptr);
    EXPECT_TRUE(fileInfo(file.c_str(), &time, nullptr));
    EXPECT_EQ(time, 1600000123);
    EXPECT_TRUE(isFileW(wide(file)));
    // isFileW is false for the folder itself.
    EXPECT_FALSE(isFileW(wide(root)));
    EXPECT_FALSE(setFileTimes((root + "/missing").c_str(), 1700000000));
}
#endif

} // namespace
} // namespace kx
