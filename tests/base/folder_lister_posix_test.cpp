// The native stand-in of the folder lister that the cache walks with on the build host, on real
// folders in the test's working folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "base/folder_lister.h"
#include "base/text_list.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using names = std::multiset<std::string>;

// Copies each 16-bit unit into a char by cutting it to its low byte, which is enough for the ASCII
// names this fixture creates; the result is then compared with std::string paths.
std::string narrow(const wstr500& w) {
    std::string s;
    for (int i = 0; i < w.length; ++i) s += static_cast<char>(w[i]);
    return s;
}

class NativeLister : public ::testing::Test {
protected:
    // The tree is removed before it is built, so files left by an earlier run that stopped before
    // TearDown cannot show up as extra names.
    void SetUp() override {
        fs::remove_all(root);
        fs::create_directories(root + "/sub.dll");
        // Each file holds its own name as content, so b.dll is 5 bytes long, which
        // ListedFactsStayWithTheNames relies on; sub.dll/inner.dll never appears in any expected
        // set, so listing does not descend into folders.
        for (const char* name : {"A.DLL", "b.dll", "a.dll.old", "c.Manifest", "readme.txt", "sub.dll/inner.dll"})
            std::ofstream(root + "/" + name) << name;
    }
    void TearDown() override { fs::remove_all(root); }

    // Names go into a multiset, so the order is free but a name handed out twice would still show.
    // Each path must be root + "/" + name, and isFolder must agree with the file system.
    names walk(_folderLister& lister) {
        names found;
        while (lister.next()) {
            found.insert(narrow(lister.currentName()));
            EXPECT_EQ(narrow(lister.currentPath()), root + "/" + narrow(lister.currentName()));
            EXPECT_EQ(lister.isFolder(), fs::is_directory(root + "/" + narrow(lister.currentName())));
        }
        // Once next has returned false, a further call must keep returning false.
        EXPECT_FALSE(lister.next());
        return found;
    }

    const std::string root = "native_lister";
};

TEST_F(NativeLister, SuffixesFoldersAndPatterns) {
    struct {
        std::vector<const char*> suffixes;
        std::string path;
        bool includeFolders;
        names expected;
    } cases[] = {
        {{".dll", ".manifest"}, root, false, {"A.DLL", "b.dll", "c.Manifest"}},
        {{".dll"}, root + "/", true, {"A.DLL", "b.dll", "sub.dll"}},
        {{}, root, false, {"A.DLL", "b.dll", "a.dll.old", "c.Manifest", "readme.txt"}},
        {{}, root + "/*", false, {"A.DLL", "b.dll", "a.dll.old", "c.Manifest", "readme.txt"}},
        {{}, root + "/a*", false, {"A.DLL", "a.dll.old"}},
        {{}, root + "/readme.txt", false, {"readme.txt"}},
        {{}, root + "/missing", false, {}},
    };
    for (auto& c : cases) {
        // The collecting and the streaming modes must hand out the same set of names.
        for (bool collect : {false, true}) {
            _folderLister lister;
            for (const char* s : c.suffixes) lister.addSuffix(s);
            lister.start(str500(c.path.c_str()).view(), c.includeFolders, collect);
            EXPECT_EQ(walk(lister), c.expected) << c.path << " collect " << collect;
        }
    }
}

// With only a path given, the names handed out must be exactly those present when start ran.
TEST_F(NativeLister, CollectedNamesAreASnapshot) {
    _folderLister lister;
    lister.start(str500(root.c_str()).view());
    names found;
    while (lister.next()) {
        found.insert(narrow(lister.currentName()));
        // Deleting the rest and adding new files does not change what is handed out.
        for (const char* name : {"A.DLL", "b.dll", "a.dll.old", "c.Manifest", "readme.txt"}) fs::remove(root + "/" + name);
        std::ofstream(root + "/new.dll") << "new";
    }
    EXPECT_EQ(found, (names{"A.DLL", "b.dll", "a.dll.old", "c.Manifest", "readme.txt"}));
}

// When installed as _folderLister::fault, this hook makes the listing fail with the nonzero code
// it returns.
uint32_t failWith53(const wstr500&) { return 53; }

// sub.dll is left out because folders are not requested, so the root gives 5 names. A path through
// a file (A.DLL/x) counts as missing, and a fault fails with no names.
TEST_F(NativeLister, TellsMissingEmptyAndFailedApart) {
    fs::create_directories(root + "/empty");
    using outcome = _folderLister::outcome;
    struct {
        std::string path;
        bool fault;
        outcome expected;
        std::size_t count;
    } cases[] = {
        {root, false, outcome::listed, 5},
        {root + "/empty", false, outcome::listed, 0},
        {root + "/missing", false, outcome::missing, 0},
        {root + "/A.DLL/x", false, outcome::missing, 0},
        {root, true, outcome::failed, 0},
    };
    for (auto& c : cases) {
        for (bool collectFirst : {true, false}) {
            _folderLister::fault = c.fault ? failWith53 : nullptr;
            _folderLister lister;
            lister.start(str500(c.path.c_str()).view(), false, collectFirst);
            std::size_t count = 0;
            while (lister.next()) ++count;
            _folderLister::fault = nullptr;
            EXPECT_EQ(count, c.count) << c.path;
            EXPECT_EQ(lister.result(), c.expected) << c.path << " collect " << collectFirst;
            // errorCode is nonzero exactly when the outcome is not listed.
            EXPECT_EQ(lister.errorCode() != 0, c.expected != outcome::listed) << c.path;
        }
    }
}

// Names that could not all be kept are not the folder: nothing is handed out and the listing
// failed, so nobody deletes what seems to be missing from it.
int growths = 0;
_textList::reallocFn originalRealloc = nullptr;
// Counts every growth that goes through _textList::reallocator, fails the third one and passes the
// others on to the saved original.
void* failingThirdGrowth(void* block, std::size_t bytes) {
    if (++growths == 3) return nullptr;
    return originalRealloc(block, bytes);
}

TEST_F(NativeLister, ACollectionThatCannotGrowFails) {
    for (bool sort : {false, true}) {
        growths = 0;
        originalRealloc = _textList::reallocator;
        _textList::reallocator = failingThirdGrowth;
        _folderLister lister;
        lister.start(str500(root.c_str()).view(), false, true, sort);
        // The real reallocator is back before next is called, so the failure can only have
        // happened while start collected the names.
        _textList::reallocator = originalRealloc;
        EXPECT_FALSE(lister.next()) << "sort " << sort;
        EXPECT_EQ(lister.result(), _folderLister::outcome::failed);
        EXPECT_NE(lister.errorCode(), 0u);
    }
}

// The facts each entry was listed with stay with the collected name, and a link shows as one.
TEST_F(NativeLister, ListedFactsStayWithTheNames) {
    // The link target "b.dll" is relative and resolves inside root.
    fs::create_symlink("b.dll", root + "/link.dll");
    _folderLister lister;
    lister.addSuffix(".dll");
    lister.start(str500(root.c_str()).view(), true);
    std::map<std::string, _folderLister::listedFacts> seen;
    while (lister.next()) {
        // b.dll is rewritten after the first entry; its listed size must still be the 5 bytes it
        // had at start.
        if (seen.empty()) std::ofstream(root + "/b.dll") << "rewritten after the listing";
        seen[narrow(lister.currentName())] = lister.listed();
    }
    // After the end of the listing, no facts are known.
    EXPECT_FALSE(lister.listed().known);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_TRUE(seen["b.dll"].known);
    EXPECT_EQ(seen["b.dll"].size, 5);
    EXPECT_EQ(seen["b.dll"].attributes, 0u);
    // The link reports listedLink as its only attribute.
    EXPECT_EQ(seen["link.dll"].attributes, _folderLister::listedLink);
    EXPECT_EQ(seen["sub.dll"].attributes, _folderLister::listedFolder);
}

} // namespace
} // namespace kx
