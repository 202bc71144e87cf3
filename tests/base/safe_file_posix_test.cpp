// The privileged file operations on real Linux entries: symbolic links, hard links, folders and
// pipes planted at the names the service writes. Run as root, as the daemon does (a link in a
// sticky folder is then still followed by a plain open, which is what this guards).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/safe_file.h"
#include "test_files.h"

namespace kx {
namespace {

using namespace kx::test;
namespace fs = std::filesystem;

class SafeFilePosix : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kxsafeXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        secret = root + "/secret";
        writeFile(secret, "root only\n");
        ::chmod(secret.c_str(), 0600);
    }
    void TearDown() override { fs::remove_all(root); }
    std::string at(const std::string& name) const { return root + "/" + name; }

    // What an attacker may plant at a name, and the refusal it must give.
    enum class plant { symlink, danglingLink, hardLink, folder, pipe };
    void plantAt(const std::string& path, plant kind) {
        switch (kind) {
        case plant::symlink: ASSERT_EQ(::symlink(secret.c_str(), path.c_str()), 0); break;
        case plant::danglingLink: ASSERT_EQ(::symlink((root + "/nothing").c_str(), path.c_str()), 0); break;
        case plant::hardLink: ASSERT_EQ(::link(secret.c_str(), path.c_str()), 0); break;
        case plant::folder: ASSERT_EQ(::mkdir(path.c_str(), 0755), 0); break;
        case plant::pipe: ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); break;
        }
    }
    std::string root, secret;
};

struct plantCase {
    const char* name;
    int kind;
    const char* refusal;
};
const plantCase plants[] = {
    {"symbolic link", 0, "is a link"},
    {"dangling link", 1, "is a link"},
    {"hard link", 2, "has 2 names"},
    {"folder", 3, "is not a regular file"},
    {"pipe", 4, "is not a regular file"},
};

TEST_F(SafeFilePosix, AppendAndDeleteRefuseWhatWasPlantedAndLeaveItAlone) {
    for (const plantCase& c : plants) {
        SCOPED_TRACE(c.name);
        std::string path = at("x.log");
        plantAt(path, static_cast<plant>(c.kind));
        str250 reason;
        safeFile file = openSafeFile(path.c_str(), safeOpen::append, reason);
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(std::string(reason.c_str()), c.refusal);
        EXPECT_TRUE(isRefusal(reason));
        EXPECT_FALSE(deleteSafe(path.c_str(), reason));
        EXPECT_EQ(std::string(reason.c_str()), c.refusal);
        EXPECT_FALSE(renameSafe(path.c_str(), at("y.log").c_str(), reason));
        EXPECT_EQ(std::string(reason.c_str()), c.refusal);
        EXPECT_EQ(safeEntryOf(path.c_str(), reason), safeEntry::refused);
        struct stat info;
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << "the planted entry stays";
        EXPECT_FALSE(fs::exists(at("y.log")));
        EXPECT_EQ(readFile(secret), "root only\n");
        fs::remove_all(path);
    }
}

TEST_F(SafeFilePosix, ReplacingAWholeFileReplacesALinkItselfAndLeavesNothingBehind) {
    for (const plantCase& c : plants) {
        if (c.kind == static_cast<int>(plant::folder)) continue; // a folder cannot be replaced by a file
        SCOPED_TRACE(c.name);
        std::string path = at("x.status");
        plantAt(path, static_cast<plant>(c.kind));
        str250 reason;
        EXPECT_TRUE(replaceFileWhole(path.c_str(), "new\r\n", 5, reason)) << reason.c_str();
        struct stat info;
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_nlink, 1u);
        EXPECT_EQ(readFile(path), "new\r\n");
        EXPECT_EQ(readFile(secret), "root only\n");
        // Only the file itself is left: the temporary name went with the rename.
        int entries = 0;
        for (const auto& entry : fs::directory_iterator(root)) entries += entry.path().filename() != "secret";
        EXPECT_EQ(entries, 1);
        fs::remove_all(path);
    }
}

TEST_F(SafeFilePosix, ReplacingOntoAFolderFailsAndKeepsIt) {
    std::string path = at("x.status");
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    str250 reason;
    EXPECT_FALSE(replaceFileWhole(path.c_str(), "new", 3, reason));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_TRUE(fs::is_directory(path));
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(root)) entries += entry.path().filename() != "secret";
    EXPECT_EQ(entries, 1) << "the temporary file is deleted";
}

TEST_F(SafeFilePosix, CreateNewRefusesEveryEntryAtTheName) {
    for (const plantCase& c : plants) {
        SCOPED_TRACE(c.name);
        std::string path = at("x.tmp");
        plantAt(path, static_cast<plant>(c.kind));
        str250 reason;
        safeFile file = openSafeFile(path.c_str(), safeOpen::createNew, reason);
        EXPECT_FALSE(file.isOpen());
        EXPECT_FALSE(reason.isEmpty());
        EXPECT_FALSE(fs::exists(root + "/nothing")) << "a dangling link's target is never created";
        EXPECT_EQ(readFile(secret), "root only\n");
        fs::remove_all(path);
    }
}

TEST_F(SafeFilePosix, PlainFilesAreAppendedRenamedCutAndDeleted) {
    std::string path = at("x.cmd");
    writeFile(path, "earlier\n");
    str250 reason;
    {
        safeFile file = openSafeFile(path.c_str(), safeOpen::append, reason);
        ASSERT_TRUE(file.isOpen()) << reason.c_str();
        EXPECT_FALSE(file.created());
        EXPECT_TRUE(file.write("more\n", 5));
        EXPECT_EQ(file.size(), 13);
        EXPECT_TRUE(file.truncate(8));
        EXPECT_TRUE(file.close());
    }
    EXPECT_EQ(readFile(path), "earlier\n");
    {
        safeFile file = openSafeFile(at("new.cmd").c_str(), safeOpen::append, reason);
        ASSERT_TRUE(file.isOpen());
        EXPECT_TRUE(file.created());
        EXPECT_TRUE(file.remove());
    }
    EXPECT_FALSE(fs::exists(at("new.cmd")));
    EXPECT_TRUE(renameSafe(path.c_str(), at("y.cmd").c_str(), reason));
    EXPECT_EQ(readFile(at("y.cmd")), "earlier\n");
    EXPECT_TRUE(deleteSafe(at("y.cmd").c_str(), reason));
    EXPECT_FALSE(fs::exists(at("y.cmd")));
    EXPECT_TRUE(deleteSafe(at("y.cmd").c_str(), reason)) << "absent counts as deleted";
    EXPECT_EQ(safeEntryOf(at("y.cmd").c_str(), reason), safeEntry::missing);
    EXPECT_NE(unguessableName(), unguessableName());
    EXPECT_EQ(unguessableName().length, 16);
}

// A rename through the handle moves the file that was opened, not whatever was put at its name
// in the meantime.
TEST_F(SafeFilePosix, AnEntrySwappedInAfterTheOpenIsNotMoved) {
    std::string path = at("x.log");
    writeFile(path, "log\n");
    str250 reason;
    safeFile file = openSafeFile(path.c_str(), safeOpen::existing, reason);
    ASSERT_TRUE(file.isOpen());
    fs::remove(path);
    ASSERT_EQ(::symlink(secret.c_str(), path.c_str()), 0);
    EXPECT_FALSE(file.renameTo(at("x_previous.log").c_str()));
    EXPECT_FALSE(file.remove());
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_FALSE(fs::exists(at("x_previous.log")));
}

} // namespace
} // namespace kx
