// The privileged file operations on real Linux entries: symbolic links, hard links, folders and
// pipes planted at the names the service writes. Run as root, as the daemon does (a link in a
// sticky folder is then still followed by a plain open, which is what this guards).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>

#include "base/error_text.h"
#include "base/platform_rules.h"
#include "base/safe_file.h"
#include "fake_safe_file_calls_posix.h"
#include "test_files.h"

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace kx {
namespace {

using namespace kx::test;
namespace fs = std::filesystem;

// Swaps two names in one step (renameat2 with RENAME_EXCHANGE; through the system call, which
// older C libraries have no wrapper for).
int exchangeNames(const std::string& a, const std::string& b) {
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE));
}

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

// A file put at the name of a new file (a temporary name, a command file) by someone else, with
// rights of its own, is never taken over: only a file this open makes is new.
TEST_F(SafeFilePosix, CreateNewNeverReusesAPlainFileAtTheName) {
    std::string path = at("x.tmp");
    writeFile(path, "theirs\n");
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    str250 reason;
    safeFile file = openSafeFile(path.c_str(), safeOpen::createNew, reason);
    EXPECT_FALSE(file.isOpen());
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_FALSE(file.write("ours\n", 5));
    EXPECT_EQ(readFile(path), "theirs\n");
}

// The look before the open saw a plain file; by the open, a link, a second name or a device stood
// there. The descriptor itself is judged again (its facts scripted: the swap cannot be timed),
// and nothing is written through it.
TEST_F(SafeFilePosix, WhatTheOpenedDescriptorShowsIsJudgedAgain) {
    openedFacts link, names, device;
    link.link = true;
    names.names = 2;
    device.regular = false;
    const std::tuple<const char*, openedFacts, const char*> cases[] = {
        {"a link", link, "is a link"},
        {"a second name", names, "has 2 names"},
        {"not a file", device, "is not a regular file"},
    };
    std::string path = at("x.log");
    writeFile(path, "earlier\n");
    for (const auto& [name, shown, refusal] : cases) {
        for (safeOpen how : {safeOpen::append, safeOpen::existing}) {
            SCOPED_TRACE(std::string(name) + (how == safeOpen::append ? ", append" : ", existing"));
            scriptedSafeFileCalls calls;
            calls.shownFor = "x.log";
            calls.shown = shown;
            str250 reason;
            safeFile file = openSafeFile(path.c_str(), how, reason);
            EXPECT_FALSE(file.isOpen());
            EXPECT_EQ(std::string(reason.c_str()), refusal);
            EXPECT_FALSE(file.write("more\n", 5));
            EXPECT_EQ(safeEntryOf(path.c_str(), reason), safeEntry::refused);
            EXPECT_FALSE(deleteSafe(path.c_str(), reason));
        }
    }
    EXPECT_EQ(readFile(path), "earlier\n");
}

// A network file system may report a failed write only at the close (EIO, EDQUOT): the close
// says so, with the reason, and the descriptor is gone all the same.
TEST_F(SafeFilePosix, AFailedCloseIsReportedWithItsReason) {
    targetSystemScope rules(targetSystem::linuxSystem);
    scriptedSafeFileCalls calls;
    calls.failingCloses = 2;
    str250 reason;
    safeFile file = openSafeFile(at("x.log").c_str(), safeOpen::append, reason);
    ASSERT_TRUE(file.isOpen()) << reason.c_str();
    int descriptor = static_cast<int>(file.native());
    EXPECT_TRUE(file.write("line\n", 5));
    errno = 0;
    EXPECT_FALSE(file.close());
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(std::string(systemErrorText().c_str()), systemErrorText(EIO).c_str());
    EXPECT_NE(std::string(systemErrorText().c_str()).find(std::strerror(EIO)), std::string::npos) << systemErrorText().c_str();
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(::fcntl(descriptor, F_GETFD), -1) << "the descriptor is closed";
    EXPECT_EQ(calls.closes, 1);

    // A whole file whose close fails is a failure too, with the same reason.
    EXPECT_FALSE(replaceFileWhole(at("x.status").c_str(), "new", 3, reason));
    EXPECT_EQ(std::string(reason.c_str()), systemErrorText(EIO).c_str());
}

// Runs the calling thread on the `place`-th processor it may use, when there are two or more.
void runOnProcessor(int place) {
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed) || place-- > 0) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        ::sched_setaffinity(0, sizeof one, &one);
        return;
    }
}

// The look before the open sees the plain file; a thread swaps a link to a root-only file in at
// the name, and only the open itself, which follows no link, can refuse it then. The swap is not
// timed, so this test is probabilistic: with the link followed, the target took its first byte
// within 60 ms in each of 30 runs tried (one thread on each of two processors, as here; sharing
// one, some runs took seconds). It stops at the first byte, or after two seconds.
TEST_F(SafeFilePosix, RaceNeverReachesTheTarget) {
    const std::string log = at("race.log"), other = at("race.link");
    writeFile(log, "");
    ASSERT_EQ(::symlink(secret.c_str(), other.c_str()), 0);
    ASSERT_EQ(exchangeNames(log, other), 0) << std::strerror(errno);
    struct stat before;
    ASSERT_EQ(::stat(secret.c_str(), &before), 0);

    std::atomic<bool> done{false};
    std::thread swapper([&] {
        runOnProcessor(1);
        while (!done) exchangeNames(log, other);
    });
    int opened = 0, refused = 0;
    std::thread appender([&] {
        runOnProcessor(0);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        struct stat now = before;
        while (now.st_size == before.st_size && std::chrono::steady_clock::now() < end) {
            str250 reason;
            safeFile file = openSafeFile(log.c_str(), safeOpen::append, reason);
            if (file.isOpen()) {
                ++opened;
                file.write("x", 1);
                file.close();
            } else {
                ++refused;
            }
            if (::stat(secret.c_str(), &now) != 0) break;
        }
        done = true;
    });
    appender.join();
    swapper.join();
    EXPECT_EQ(readFile(secret), "root only\n") << "after " << opened << " opens and " << refused << " refusals";
    EXPECT_GT(opened, 0);
    EXPECT_GT(refused, 0) << "the link was never seen at the name";
}

} // namespace
} // namespace kx
