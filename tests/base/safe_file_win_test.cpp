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

#include <functional>
#include <string>
#include <vector>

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
// can be made to take half the text and fail, as on a full disk. Every open is recorded with what
// it asked for; one can be preceded by a user's file planted at its name, and the full access
// refused as by a list that keeps part of it from the service.
class scriptedFileCalls final : public safeFileCalls {
public:
    struct openCall {
        std::string name;
        uint32_t access = 0;
        uint32_t disposition = 0;
        uint32_t flags = 0;
    };
    scriptedFileCalls() { setSafeFileCalls(this); }
    ~scriptedFileCalls() override { setSafeFileCalls(nullptr); }
    nativeFile open(const char16_t* name, uint32_t access, uint32_t share, void* security, uint32_t disposition,
                    uint32_t flags) override {
        std::string narrow;
        for (const char16_t* c = name; *c; ++c) narrow += static_cast<char>(*c);
        opens.push_back({narrow, access, disposition, flags});
        bool plantHere = !plantAt.empty() && narrow.size() >= plantAt.size() &&
                         narrow.compare(narrow.size() - plantAt.size(), plantAt.size(), plantAt) == 0;
        if (plantHere) {
            plantAt.clear();
            planted = narrow;
            writeAsUser(name, "planted\r\n");
        }
        if (refuseFullAccess && (access & WRITE_DAC)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return -1;
        }
        return safeFileCalls::open(name, access, share, security, disposition, flags);
    }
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
    std::string plantAt;          // the end of a name that a file is planted at before its open
    std::string planted;          // the name it was planted at
    bool refuseFullAccess = false;
    std::vector<openCall> opens;

private:
    static void writeAsUser(const char16_t* name, const std::string& text) {
        HANDLE file =
            CreateFileW(reinterpret_cast<const wchar_t*>(name), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
        CloseHandle(file);
    }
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
    EXPECT_STREQ(reason.c_str(), "is a link");
    EXPECT_FALSE(deleteSafe(at("x.log").c_str(), reason));
    removeFolderLink(at("x.log"));
    EXPECT_TRUE(exists(at("elsewhere")));
    // A plain folder at the name is named as what it is.
    file = openSafeFile(at("elsewhere").c_str(), safeOpen::append, reason);
    EXPECT_FALSE(file.isOpen());
    EXPECT_STREQ(reason.c_str(), "is not a regular file");
    EXPECT_FALSE(deleteSafe(at("elsewhere").c_str(), reason));
    EXPECT_STREQ(reason.c_str(), "is not a regular file");
    EXPECT_TRUE(exists(at("elsewhere")));
}

// A new file is the service's only when this open made it: a file that stood at the name first
// (put there by a user who may write the folder, with a list of their own) is never reused. The
// temporary name of a whole-file replacement cannot be guessed, so the seam plants the file there
// just before the open, as a user who guessed it would.
TEST_F(SafeFileWin, ANewFileIsNeverOneThatStoodAtItsNameBefore) {
    write(at("x.new"), "planted\r\n");
    str250 reason;
    {
        safeFile file = openSafeFile(at("x.new").c_str(), safeOpen::createNew, reason);
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
        EXPECT_FALSE(reason.isEmpty());
    }
    EXPECT_EQ(readFile(at("x.new")), "planted\r\n");

    write(at("x.status"), "old\r\n");
    {
        scriptedFileCalls calls;
        calls.plantAt = ".tmp";
        EXPECT_FALSE(replaceFileWhole(at("x.status").c_str(), "new\r\n", 5, reason));
        ASSERT_FALSE(calls.planted.empty()) << "no temporary file was opened";
        EXPECT_EQ(readFile(calls.planted), "planted\r\n") << "the user's file is left as it was";
    }
    EXPECT_EQ(readFile(at("x.status")), "old\r\n");
}

// Every open of an entry asks the system not to follow a link at the name, in every operation and
// on the second try with less access too. Wine opens a file link's target whatever the flags say
// (and shows the target), so only the flags the open asks for tell.
TEST_F(SafeFileWin, EveryOpenAsksNotToFollowALink) {
    write(at("x.log"), "earlier\r\n");
    write(at("old.log"), "old\r\n");
    str250 reason;
    auto opens = [&](const char* name, safeOpen how) {
        return [&reason, this, name, how] { return openSafeFile(at(name).c_str(), how, reason).isOpen(); };
    };
    struct {
        const char* what;
        std::function<bool()> operation;
        DWORD disposition;
        std::size_t opens;
        bool refuseFullAccess = false;
    } cases[] = {
        {"append to a file", opens("x.log", safeOpen::append), OPEN_ALWAYS, 1},
        {"append to a new file", opens("new.log", safeOpen::append), OPEN_ALWAYS, 1},
        {"append with part of the access refused", opens("x.log", safeOpen::append), OPEN_ALWAYS, 2, true},
        {"create a new file", opens("x.cmd", safeOpen::createNew), CREATE_NEW, 1},
        {"open an existing file", opens("x.log", safeOpen::existing), OPEN_EXISTING, 1},
        {"replace a whole file", [&] { return replaceFileWhole(at("x.status").c_str(), "new\r\n", 5, reason); }, CREATE_NEW, 1},
        {"look at a name", [&] { return safeEntryOf(at("old.log").c_str(), reason) == safeEntry::file; }, OPEN_EXISTING, 1},
        {"rename", [&] { return renameSafe(at("x.log").c_str(), at("old.log").c_str(), reason); }, OPEN_EXISTING, 1},
        {"delete", [&] { return deleteSafe(at("old.log").c_str(), reason); }, OPEN_EXISTING, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scriptedFileCalls calls;
        calls.refuseFullAccess = c.refuseFullAccess;
        EXPECT_TRUE(c.operation()) << reason.c_str();
        ASSERT_EQ(calls.opens.size(), c.opens);
        for (const auto& open : calls.opens) {
            EXPECT_EQ(open.flags & FILE_FLAG_OPEN_REPARSE_POINT, static_cast<DWORD>(FILE_FLAG_OPEN_REPARSE_POINT)) << open.name;
            EXPECT_EQ(open.disposition, c.disposition) << open.name;
        }
    }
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
