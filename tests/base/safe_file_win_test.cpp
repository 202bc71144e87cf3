// The privileged file operations on real files under Wine, and file links through the seam.
//
// Wine 8 facts these tests rely on (measured):
// - A Unix symbolic link to a file is invisible to Windows code: CreateFileW with
//   FILE_FLAG_OPEN_REPARSE_POINT opens the target, handle and name show attributes 0x20 and
//   reparse tag 0, and a rename or delete through that handle acts on the target. So a file link
//   is scripted through safeFileCalls::facts here; real file links are tested natively on Linux.
// - A Unix symbolic link to a folder shows FILE_ATTRIBUTE_REPARSE_POINT (0x410) by name.
// - A Unix hard link made by the host's "ln" gives nNumberOfLinks 2.
#include <gtest/gtest.h>

#include <string>

#include "base/safe_file.h"
#include "base/win.h"
#include "test_files.h"
#include "win_test_files.h"

namespace kx {
namespace {

using namespace kx::test;

class SafeFileWin : public tempTreeTest {
protected:
    SafeFileWin() : tempTreeTest("kxsafe") {}
    // Files left in the root besides `keep`.
    int filesBesides(const std::string& keep) {
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA(at("*").c_str(), &found);
        int n = 0;
        if (search == INVALID_HANDLE_VALUE) return 0;
        do {
            std::string name = found.cFileName;
            if (name != "." && name != ".." && name != keep) ++n;
        } while (FindNextFileA(search, &found));
        FindClose(search);
        return n;
    }
};

// The system's calls, except that chosen names show as file links on their handle, and writes
// can be made to take half the text and fail, as on a full disk.
class scriptedFileCalls final : public safeFileCalls {
public:
    scriptedFileCalls() { setSafeFileCalls(this); }
    ~scriptedFileCalls() override { setSafeFileCalls(nullptr); }
    bool facts(nativeFile file, const char* path, openedFacts& out) override {
        if (!safeFileCalls::facts(file, path, out)) return false;
        if (linkName.size() && std::string(path).find(linkName) != std::string::npos) out.link = true;
        return true;
    }
    bool write(nativeFile file, const char* data, std::size_t size) override {
        if (!failWrites) return safeFileCalls::write(file, data, size);
        safeFileCalls::write(file, data, size / 2);
        SetLastError(ERROR_DISK_FULL);
        return false;
    }
    std::string linkName;
    bool failWrites = false;
};

TEST_F(SafeFileWin, AFileLinkIsRefusedAndNothingIsWrittenThroughIt) {
    scriptedFileCalls calls;
    calls.linkName = "x.log";
    // Under Wine the "link" opens its target: the file at the name stands for that target.
    write(at("x.log"), "someone else's\r\n");
    str250 reason;
    safeFile file = openSafeFile(at("x.log").c_str(), safeOpen::append, reason);
    EXPECT_FALSE(file.isOpen());
    EXPECT_STREQ(reason.c_str(), "is a link");
    EXPECT_FALSE(deleteSafe(at("x.log").c_str(), reason));
    EXPECT_FALSE(renameSafe(at("x.log").c_str(), at("y.log").c_str(), reason));
    EXPECT_STREQ(reason.c_str(), "is a link");
    EXPECT_EQ(readFile(at("x.log")), "someone else's\r\n");
    EXPECT_FALSE(exists(at("y.log")));
}

TEST_F(SafeFileWin, AHardLinkIsRefusedWithItsNumberOfNames) {
    write(at("secret"), "system only\r\n");
    ASSERT_TRUE(makeHardLink(at("x.log"), at("secret")));
    str250 reason;
    safeFile file = openSafeFile(at("x.log").c_str(), safeOpen::append, reason);
    EXPECT_FALSE(file.isOpen());
    EXPECT_STREQ(reason.c_str(), "has 2 names");
    EXPECT_FALSE(deleteSafe(at("x.log").c_str(), reason));
    EXPECT_STREQ(reason.c_str(), "has 2 names");
    EXPECT_EQ(readFile(at("secret")), "system only\r\n");
    EXPECT_TRUE(exists(at("x.log")));
}

TEST_F(SafeFileWin, AFolderLinkAtTheNameIsNeitherWrittenNorEntered) {
    CreateDirectoryA(at("elsewhere").c_str(), nullptr);
    ASSERT_TRUE(makeFolderLink(at("x.log"), at("elsewhere")));
    str250 reason;
    safeFile file = openSafeFile(at("x.log").c_str(), safeOpen::append, reason);
    EXPECT_FALSE(file.isOpen());
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_FALSE(deleteSafe(at("x.log").c_str(), reason));
    removeFolderLink(at("x.log"));
    EXPECT_TRUE(exists(at("elsewhere")));
}

TEST_F(SafeFileWin, AWholeFileIsReplacedThroughItsHandleAndAFailedWriteKeepsTheOldOne) {
    str250 reason;
    ASSERT_TRUE(replaceFileWhole(at("x.status").c_str(), "first\r\n", 7, reason)) << reason.c_str();
    ASSERT_TRUE(replaceFileWhole(at("x.status").c_str(), "second\r\n", 8, reason)) << reason.c_str();
    EXPECT_EQ(readFile(at("x.status")), "second\r\n");
    EXPECT_EQ(filesBesides("x.status"), 0) << "no temporary file is left";
    {
        scriptedFileCalls calls;
        calls.failWrites = true;
        EXPECT_FALSE(replaceFileWhole(at("x.status").c_str(), "third, longer\r\n", 15, reason));
        EXPECT_FALSE(reason.isEmpty());
    }
    EXPECT_EQ(readFile(at("x.status")), "second\r\n");
    EXPECT_EQ(filesBesides("x.status"), 0);
}

TEST_F(SafeFileWin, PlainFilesAreAppendedRenamedCutAndDeletedThroughTheHandle) {
    write(at("x.cmd"), "earlier\r\n");
    str250 reason;
    {
        safeFile file = openSafeFile(at("x.cmd").c_str(), safeOpen::append, reason);
        ASSERT_TRUE(file.isOpen()) << reason.c_str();
        EXPECT_FALSE(file.created());
        EXPECT_TRUE(file.write("more\r\n", 6));
        EXPECT_EQ(file.size(), 15);
        EXPECT_TRUE(file.truncate(9));
        EXPECT_TRUE(file.close());
    }
    EXPECT_EQ(readFile(at("x.cmd")), "earlier\r\n");
    {
        safeFile file = openSafeFile(at("new.cmd").c_str(), safeOpen::append, reason);
        ASSERT_TRUE(file.isOpen());
        EXPECT_TRUE(file.created());
        EXPECT_TRUE(file.remove());
    }
    EXPECT_FALSE(exists(at("new.cmd")));
    write(at("old.log"), "old\r\n");
    EXPECT_TRUE(renameSafe(at("x.cmd").c_str(), at("old.log").c_str(), reason)) << reason.c_str();
    EXPECT_EQ(readFile(at("old.log")), "earlier\r\n");
    EXPECT_FALSE(exists(at("x.cmd")));
    SetFileAttributesA(at("old.log").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(deleteSafe(at("old.log").c_str(), reason)) << reason.c_str();
    EXPECT_FALSE(exists(at("old.log")));
    EXPECT_TRUE(deleteSafe(at("old.log").c_str(), reason));
    EXPECT_EQ(safeEntryOf(at("old.log").c_str(), reason), safeEntry::missing);
    EXPECT_NE(unguessableName(), unguessableName());
}

} // namespace
} // namespace kx
