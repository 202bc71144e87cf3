// The folder lister on real folders under a temporary root.
#include <gtest/gtest.h>

#include <map>

#include <algorithm>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "base/folder_lister.h"
#include "base/win.h"
#include "win_test_files.h"

namespace kx {
namespace {

using names = std::vector<std::string>;

using namespace kx::test;

// Takes a copy and sorts it, so lists can be compared without regard to order.
names sorted(names n) {
    std::sort(n.begin(), n.end());
    return n;
}

// Builds a temporary tree with five files and the folders sub.dll and plugins, where plugins holds
// inner.dll, so the tests can check that listing stays on one level.
class Lister : public tempTreeTest {
protected:
    Lister() : tempTreeTest("kxls") {}
    void SetUp() override {
        // Clears the static refuseLargeFetch flag both before and after each test, so a test that
        // sets it and fails cannot change how later tests list.
        _folderLister::refuseLargeFetch = 0;
        tempTreeTest::SetUp();
        // If the base SetUp failed, the root is not there, so nothing is created in it.
        if (HasFatalFailure()) return;
        for (const char* file : {"A.DLL", "b.dll", "a.dll.old", "c.Manifest", "readme.txt"}) write(at(file), file);
        for (const char* folder : {"sub.dll", "plugins"}) ASSERT_TRUE(CreateDirectoryA(at(folder).c_str(), nullptr));
        write(at("plugins\\inner.dll"), "inner");
    }
    void TearDown() override {
        _folderLister::refuseLargeFetch = 0;
        tempTreeTest::TearDown();
    }

    // Every name the lister hands out, checking that each path is the listed folder + name and
    // that isFolder tells folders from files.
    static names walk(_folderLister& lister, const std::string& folder) {
        names found;
        while (lister.next()) {
            std::string name = narrow(lister.currentName());
            found.push_back(name);
            EXPECT_EQ(narrow(lister.currentPath()), folder + "\\" + name);
            // The path goes through longPath before the call, so this check also works for paths
            // longer than the usual limit; INVALID_FILE_ATTRIBUTES would mean the path names
            // nothing.
            DWORD attributes = GetFileAttributesW(wideChars(longPath(lister.currentPath())));
            EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES) << name;
            EXPECT_EQ(lister.isFolder(), (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) << name;
        }
        // Once the listing is exhausted, next must keep returning false.
        EXPECT_FALSE(lister.next());
        return found;
    }
    names list(const std::vector<const char*>& suffixes, bool includeFolders, bool collectFirst) {
        _folderLister lister;
        for (const char* s : suffixes) lister.addSuffix(s);
        // The last two arguments turn sorting off and pass order 0, so names come in the order the
        // listing produced them.
        lister.start(str500(root.c_str()).view(), includeFolders, collectFirst, false, 0);
        return walk(lister, root);
    }
};

// Duplicate suffixes that differ only in case must not hand out a name twice. An empty suffix adds
// no filter, and plugins passes as a folder even though it has no .dll ending.
TEST_F(Lister, SuffixFilterAndFolders) {
    struct {
        std::vector<const char*> suffixes;
        bool includeFolders;
        names expected;
    } cases[] = {
        {{".dll"}, false, {"A.DLL", "b.dll"}},
        {{".dll", ".manifest"}, false, {"A.DLL", "b.dll", "c.Manifest"}},
        {{".DLL", ".dll"}, false, {"A.DLL", "b.dll"}},
        {{".old"}, false, {"a.dll.old"}},
        {{".exe"}, false, {}},
        // An empty suffix is ignored, so the filter stays open.
        {{""}, false, {"A.DLL", "a.dll.old", "b.dll", "c.Manifest", "readme.txt"}},
        {{}, false, {"A.DLL", "a.dll.old", "b.dll", "c.Manifest", "readme.txt"}},
        {{}, true, {"A.DLL", "a.dll.old", "b.dll", "c.Manifest", "plugins", "readme.txt", "sub.dll"}},
        // A wanted folder passes without the suffix test.
        {{".dll"}, true, {"A.DLL", "b.dll", "plugins", "sub.dll"}},
    };
    for (const auto& c : cases) {
        for (bool collectFirst : {true, false}) {
            EXPECT_EQ(sorted(list(c.suffixes, c.includeFolders, collectFirst)), sorted(c.expected))
                << "collectFirst " << collectFirst << ", folders " << c.includeFolders << ", suffixes " << c.suffixes.size();
        }
    }
}

TEST_F(Lister, WideSuffixes) {
    _folderLister lister;
    lister.addSuffix(u".Manifest");
    // An empty 16-bit suffix is ignored just like an empty 8-bit one, so only c.Manifest passes.
    lister.addSuffix(u"");
    lister.start(wide(root), false, true, false, 0);
    EXPECT_EQ(walk(lister, root), names{"c.Manifest"});
}

// Backslashes, forward slashes, a trailing separator and "\*" all list the whole folder. A pattern
// ending in "*" filters names, a file path lists that file alone, and a folder path lists what is
// inside it.
TEST_F(Lister, FormsOfThePath) {
    std::string slashed = root;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    names allFiles = {"A.DLL", "a.dll.old", "b.dll", "c.Manifest", "readme.txt"};
    struct {
        std::string path;
        names expected;
    } cases[] = {
        {root, allFiles},
        {root + "\\", allFiles},
        {root + "\\*", allFiles},
        {slashed, allFiles},
        {slashed + "/*", allFiles},
        {at("b*"), {"b.dll"}},
        {at("*.old"), {}},  // not ending in "*": taken as a folder, which does not exist
        {at("b.dll"), {"b.dll"}},
        {at("missing"), {}},
        {at("plugins"), {"inner.dll"}},
    };
    for (const auto& c : cases) {
        _folderLister lister;
        lister.start(wide(c.path), false, true, false, 0);
        // Only the plugins case lists inside another folder; patterns and single-file paths report
        // their entries under root.
        std::string folder = c.path == at("plugins") ? at("plugins") : root;
        EXPECT_EQ(sorted(walk(lister, folder)), sorted(c.expected)) << c.path;
    }
}

// The names are fixed when the listing starts: files deleted and created afterwards, before the
// first entry or while the caller works through them, change nothing.
TEST_F(Lister, CollectFirstIsASnapshot) {
    // The three names (A.DLL, b.dll, readme.txt) in their listed order become the expected order,
    // so a collecting listing must hand out names in a repeatable order.
    names before = list({".dll", ".txt"}, false, true);
    ASSERT_EQ(before.size(), 3u);

    _folderLister lister;
    lister.addSuffix(".dll");
    lister.addSuffix(".txt");
    lister.start(str500(root.c_str()).view(), false, true, false, 0);
    // The file is deleted after start but before the first next; it must still be handed out.
    ASSERT_TRUE(DeleteFileA(at(before.back()).c_str()));
    write(at("early.dll"), "early");
    names seen;
    while (lister.next()) {
        if (seen.empty()) {
            // After the first entry, every other collected file is deleted and new matching files
            // are created; none of these changes may show up.
            for (std::size_t i = 0; i + 1 < before.size(); ++i) ASSERT_TRUE(DeleteFileA(at(before[i]).c_str()));
            for (const char* name : {"new1.dll", "new2.dll", "new3.txt"}) write(at(name), name);
        }
        seen.push_back(narrow(lister.currentName()));
    }
    EXPECT_EQ(seen, before);
}

// The lister is expected to clear refuseLargeFetch after one listing, so each mode meets exactly
// one refusal and must still find both .dll files.
TEST_F(Lister, FallsBackWhenLargeFetchIsRefused) {
    names expected = {"A.DLL", "b.dll"};
    for (bool collectFirst : {true, false}) {
        _folderLister::refuseLargeFetch = 1;
        EXPECT_EQ(sorted(list({".dll"}, false, collectFirst)), expected) << collectFirst;
        EXPECT_EQ(_folderLister::refuseLargeFetch, 0) << collectFirst;
    }
}

TEST_F(Lister, SortedBothWays) {
    for (int order : {0, 1}) {
        _folderLister lister;
        // Sorting is on, and order 1 must give the exact reverse of order 0; folders are left out.
        lister.start(wide(root), false, false, true, order);
        names expected = {"A.DLL", "a.dll.old", "b.dll", "c.Manifest", "readme.txt"};
        if (order) std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(walk(lister, root), expected) << order;
    }
}

// next before any start returns false and leaves the name empty. Calling start again in the middle
// of a walk restarts it, so the name already handed out comes again.
TEST_F(Lister, StartAgainAndNextWithoutStart) {
    _folderLister idle;
    EXPECT_FALSE(idle.next());
    EXPECT_EQ(idle.currentName().length, 0);

    _folderLister lister;
    lister.addSuffix(".dll");
    lister.start(wide(root), false, false, false, 0);
    ASSERT_TRUE(lister.next());
    lister.start(wide(root), false, false, false, 0);
    EXPECT_EQ(sorted(walk(lister, root)), (names{"A.DLL", "b.dll"}));
}

TEST_F(Lister, TimesAndSizesInBothModes) {
    ASSERT_TRUE(setFileTimes(at("b.dll").c_str(), 1700000000));
    for (bool collectFirst : {true, false}) {
        _folderLister lister;
        // A path that names a single file gives one entry carrying the time set above and the
        // 5-byte size.
        lister.start(wide(at("b.dll")), false, collectFirst, false, 0);
        ASSERT_TRUE(lister.next());
        EXPECT_EQ(lister.currentTime(), 1700000000) << collectFirst;
        EXPECT_EQ(lister.currentSize(), 5) << collectFirst;
        EXPECT_FALSE(lister.isFolder());
        EXPECT_FALSE(lister.next());
    }
}

// The facts a listing returned are kept with each collected name: a file rewritten after the
// listing still shows the listed size and time, which is what a caller deciding from the listing
// alone gets. A sorted listing keeps none.
TEST_F(Lister, ListedFactsInBothModes) {
    ASSERT_TRUE(setFileTimes(at("b.dll").c_str(), 1700000000));
    ASSERT_TRUE(CreateDirectoryA(at("folder.dll").c_str(), nullptr));
    for (bool collectFirst : {true, false}) {
        SCOPED_TRACE(collectFirst);
        _folderLister lister;
        lister.addSuffix("b.dll");
        lister.start(wide(root), true, collectFirst, false, 0);
        // Nothing is known before the first next.
        EXPECT_FALSE(lister.listed().known);
        std::map<std::string, _folderLister::listedFacts> seen;
        while (lister.next()) {
            // The rewrite is only done in collecting mode; the size and time recorded by the
            // listing must still be reported.
            if (collectFirst && seen.empty()) write(at("b.dll"), "rewritten after the listing");
            seen[narrow(lister.currentName())] = lister.listed();
        }
        EXPECT_FALSE(lister.listed().known);
        ASSERT_EQ(seen.size(), 4u); // b.dll and the folders folder.dll, sub.dll, plugins
        const auto& file = seen["b.dll"];
        EXPECT_TRUE(file.known);
        EXPECT_EQ(file.size, 5);
        EXPECT_EQ(file.time, 1700000000);
        EXPECT_EQ(file.attributes & (_folderLister::listedFolder | _folderLister::listedLink), 0u);
        EXPECT_TRUE(seen["folder.dll"].known);
        EXPECT_NE(seen["folder.dll"].attributes & _folderLister::listedFolder, 0u);
        // Restores the 5-byte content and the time, so the next pass starts from the same b.dll.
        write(at("b.dll"), "12345");
        ASSERT_TRUE(setFileTimes(at("b.dll").c_str(), 1700000000));
    }
    _folderLister sorted;
    sorted.start(wide(root), false, true, true, 0);
    ASSERT_TRUE(sorted.next());
    // A sorted listing keeps no listed facts, even for an entry it has handed out.
    EXPECT_FALSE(sorted.listed().known);
}

// A folder deep enough that its search pattern passes the old length limit.
TEST_F(Lister, ListsALongFolder) {
    std::string folder = root;
    // Keeps adding 45-character components, with the letter changing from level to level, until
    // the path reaches at least 290 characters; longPath lets CreateDirectoryW make such deep
    // folders.
    while (folder.size() < 290) {
        folder += "\\" + std::string(45, static_cast<char>('k' + folder.size() % 10));
        ASSERT_TRUE(CreateDirectoryW(wideChars(longPath(wide(folder))), nullptr)) << folder.size();
    }
    write(folder + "\\one.dll", "1");
    write(folder + "\\two.DLL", "22");
    write(folder + "\\three.txt", "333");
    for (bool collectFirst : {true, false}) {
        _folderLister lister;
        lister.addSuffix(".dll");
        lister.start(wide(folder), false, collectFirst, false, 0);
        names found;
        int64_t bytes = 0;
        while (lister.next()) {
            found.push_back(narrow(lister.currentName()));
            EXPECT_EQ(narrow(lister.currentPath()), folder + "\\" + found.back());
            EXPECT_TRUE(isFileW(lister.currentPath()));
            bytes += lister.currentSize();
        }
        EXPECT_EQ(sorted(found), (names{"one.dll", "two.DLL"})) << collectFirst;
        // The two .dll files hold 1 and 2 bytes; the 3 bytes of three.txt must not be counted.
        EXPECT_EQ(bytes, 3) << collectFirst;
    }
}

// Folder and name that together pass 500 characters cannot be handed out as one path: cut,
// it would name another file. Such files are made and removed with paths of their own.
TEST_F(Lister, PathBeyondFiveHundredCharactersIsEmpty) {
    std::string folder = root;
    while (folder.size() < 420) {
        folder += "\\" + std::string(45, static_cast<char>('m' + folder.size() % 10));
        ASSERT_TRUE(CreateDirectoryW(wideChars(longPath(wide(folder))), nullptr)) << folder.size();
    }
    // fits is the name length that makes folder + "\" + name exactly 500 characters; exact has
    // that length and over is one longer, which gives 501.
    std::size_t fits = 500 - folder.size() - 1;
    std::string exact = std::string(fits - 4, 'e') + ".dll", over = std::string(fits - 3, 'o') + ".dll";
    auto longForm = [](const std::string& path) {
        std::wstring w = L"\\\\?\\";
        for (char c : path) w += static_cast<wchar_t>(c);
        return w;
    };
    for (const std::string& name : {exact, over}) {
        HANDLE file = CreateFileW(longForm(folder + "\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << name.size();
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(file, "12345", 5, &written, nullptr));
        CloseHandle(file);
    }
    ASSERT_EQ((folder + "\\" + exact).size(), 500u);

    for (bool collectFirst : {true, false}) {
        _folderLister lister;
        lister.addSuffix(".dll");
        lister.start(wide(folder), false, collectFirst, false, 0);
        names found;
        while (lister.next()) {
            std::string name = narrow(lister.currentName());
            found.push_back(name);
            // The 500-character path is handed out whole with its size; the longer one still
            // yields its name but an empty path.
            if (name == exact) {
                EXPECT_EQ(narrow(lister.currentPath()), folder + "\\" + exact) << collectFirst;
                EXPECT_EQ(lister.currentSize(), 5) << collectFirst;
            } else {
                EXPECT_TRUE(lister.currentPath().isEmpty()) << collectFirst << " " << narrow(lister.currentPath());
            }
        }
        EXPECT_EQ(sorted(found), sorted({exact, over})) << collectFirst;
    }
    // The long-form paths are needed to remove these files again.
    for (const std::string& name : {exact, over}) EXPECT_TRUE(DeleteFileW(longForm(folder + "\\" + name).c_str())) << name.size();
}

// How a listing ended: read to its end, not there, or failed with the system's code.
uint32_t failWith53(const wstr500&) { return ERROR_BAD_NETPATH; }

// A missing parent gives missing with ERROR_PATH_NOT_FOUND as well, a file path is listed with its
// one entry, and a fault reports exactly the code that the hook returned.
TEST_F(Lister, TellsMissingEmptyAndFailedApart) {
    ASSERT_TRUE(CreateDirectoryA(at("empty").c_str(), nullptr));
    using outcome = _folderLister::outcome;
    struct {
        std::string path;
        bool fault;
        outcome expected;
        uint32_t code;
        std::size_t count;
    } cases[] = {
        {root, false, outcome::listed, 0, 5},
        {at("empty"), false, outcome::listed, 0, 0},
        {at("missing"), false, outcome::missing, ERROR_PATH_NOT_FOUND, 0},
        {at("missing\\deeper"), false, outcome::missing, ERROR_PATH_NOT_FOUND, 0},
        {at("readme.txt"), false, outcome::listed, 0, 1},
        {root, true, outcome::failed, ERROR_BAD_NETPATH, 0},
    };
    for (auto& c : cases) {
        for (bool collectFirst : {true, false}) {
            SCOPED_TRACE(c.path + (c.fault ? " fault" : "") + (collectFirst ? " collect" : ""));
            _folderLister::fault = c.fault ? failWith53 : nullptr;
            _folderLister lister;
            lister.start(str500(c.path.c_str()).view(), false, collectFirst);
            // The readme.txt case reports its entry under root, so its paths are checked against
            // root.
            std::size_t count = walk(lister, c.path == at("readme.txt") ? root : c.path).size();
            _folderLister::fault = nullptr;
            EXPECT_EQ(count, c.count);
            EXPECT_EQ(lister.result(), c.expected);
            EXPECT_EQ(lister.errorCode(), c.code);
        }
    }
}

// A narrow path is read in the ANSI code page, as the narrow file calls read it.
TEST_F(Lister, ANarrowPathBeyondAscii) {
    std::wstring folder = L"caf\u00E9";
    char narrowName[16] = {};
    BOOL usedDefault = FALSE;
    // WC_NO_BEST_FIT_CHARS together with the usedDefault check makes sure the name survives the
    // ANSI code page unchanged; otherwise the test stops here.
    ASSERT_GT(WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, folder.c_str(), -1, narrowName, sizeof narrowName, nullptr, &usedDefault), 0);
    ASSERT_FALSE(usedDefault);
    ASSERT_TRUE(CreateDirectoryA(at(narrowName).c_str(), nullptr));
    HANDLE file = CreateFileA(at(std::string(narrowName) + "\\x.dll").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    _folderLister lister;
    // The narrow path must be read in the ANSI code page to find the folder; the listing must hand
    // out its one file and end as listed.
    lister.start(str500(at(narrowName).c_str()).view());
    ASSERT_TRUE(lister.next());
    EXPECT_EQ(narrow(lister.currentName()), "x.dll");
    EXPECT_FALSE(lister.next());
    EXPECT_EQ(lister.result(), _folderLister::outcome::listed);
}

} // namespace
} // namespace kx
