// The real mount system of a Linux machine: mount(8) run and waited for, the kernel's mount
// table read back. The mount is a bind mount of a folder of the test's own, so it needs root and
// a machine that lets it mount; otherwise the test says why it skipped.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <iterator>
#include <string>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/event_posix.h"
#include "base/run_command_posix.h"
#include "service/share_mount.h"
#include "supervision/process_table_posix.h"
#include "virtual_clock.h"

namespace kx::test {
namespace {

namespace fs = std::filesystem;

bool isMountPoint(const std::string& table, const std::string& folder) {
    for (const mountEntry& e : parseMountInfo(table))
        if (e.mountPoint == folder) return true;
    return false;
}

TEST(RealMount, ABindMountAppearsInTheMountTableAndGoesAgain) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root; these tests run as uid " << geteuid();
    mountSystem* sys = platformMountSystem();
    ASSERT_NE(sys, nullptr);
    fs::path root = fs::current_path() / "real_mount";
    fs::remove_all(root);
    fs::create_directories(root / "share");
    std::ofstream(root / "share" / "kxClient") << "stand-in";
    const std::string share = (root / "share").string();
    const std::string folder = (root / "mnt with blank" / "KXNetShare").string();

    std::string reason, table;
    ASSERT_TRUE(sys->createFolder(folder, reason)) << reason;
    ASSERT_TRUE(sys->mountTable(table, reason)) << reason;
    EXPECT_FALSE(isMountPoint(table, folder));

    if (!sys->runMount({"--bind", share, folder}, mountTimeoutMs, reason))
        GTEST_SKIP() << "this machine does not let root mount here: " << reason;
    ASSERT_TRUE(sys->mountTable(table, reason)) << reason;
    EXPECT_TRUE(isMountPoint(table, folder)) << table;
    EXPECT_TRUE(fs::exists(fs::path(folder) / "kxClient"));

    std::string unmountReason;
    EXPECT_TRUE(runCommand("umount", {folder}, mountTimeoutMs, unmountReason)) << unmountReason;
    ASSERT_TRUE(sys->mountTable(table, reason)) << reason;
    EXPECT_FALSE(isMountPoint(table, folder));
    EXPECT_FALSE(fs::exists(fs::path(folder) / "kxClient"));
    fs::remove_all(root);
}

TEST(RealMount, AFolderThatCannotBeMadeSaysWhy) {
    std::string reason;
    fs::path file = fs::current_path() / "real_mount_file";
    std::ofstream(file) << "x";
    EXPECT_FALSE(platformMountSystem()->createFolder((file / "below").string(), reason));
    EXPECT_NE(reason.find("cannot create " + (file / "below").string()), std::string::npos) << reason;
}

// The credentials file for one mount: a new name in a folder only root may enter, mode 0600,
// owner root, deleted after the mount. A folder others may enter is not used.
TEST(RealMount, CredentialsFileOnlyRootCanRead) {
    if (geteuid() != 0) GTEST_SKIP() << "the credentials folder under /run is root's; these tests run as uid " << geteuid();
    const std::string folder = "/run/kxAutostartservice";
    const bool existed = fs::exists(folder);
    mountSystem* sys = platformMountSystem();
    std::string path, reason;
    ASSERT_TRUE(sys->writeCredentials("password=TopSecret7\n", path, reason)) << reason;
    EXPECT_EQ(path.rfind(folder + "/share-", 0), 0u) << path;
    struct stat info;
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, 0u);
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    std::ifstream in(path);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "password=TopSecret7\n");
    std::string second;
    ASSERT_TRUE(sys->writeCredentials("password=x\n", second, reason)) << reason;
    EXPECT_NE(second, path) << "a name given out twice";
    sys->removeCredentials(path);
    sys->removeCredentials(second);
    EXPECT_FALSE(fs::exists(path));

    if (!existed) {
        // Opened up by someone: refused, nothing written.
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
        EXPECT_FALSE(sys->writeCredentials("password=x\n", path, reason));
        EXPECT_NE(reason.find("is not a folder that only this service may use"), std::string::npos) << reason;
        EXPECT_TRUE(fs::is_empty(folder));
        fs::remove(folder);
    }
}

TEST(RunCommand, ExitStatusTimeoutAndMissingProgram) {
    std::string reason;
    EXPECT_TRUE(runCommand("true", {}, 10000, reason)) << reason;
    EXPECT_FALSE(runCommand("sh", {"-c", "exit 32"}, 10000, reason));
    EXPECT_EQ(reason, "sh exited with 32");
    EXPECT_FALSE(runCommand("kx-no-such-program", {}, 10000, reason));
    EXPECT_EQ(reason, "kx-no-such-program could not be run (not found)");
    // A mount that hangs (a file server that does not answer) is killed and reaped.
    EXPECT_FALSE(runCommand("sleep", {"30"}, 300, reason));
    EXPECT_EQ(reason, "sleep killed after 300 ms");
}

// A stop request ends a mount in progress at once: the child is killed and collected, the
// caller learns that the stop consumed the request.
TEST(RunCommand, AStopRequestEndsTheCommandAtOnce) {
    posixEvent stop;
    ASSERT_TRUE(openPosixEvent(stop));
    signalPosixEvent(stop);
    std::string reason;
    bool stopped = false;
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(runCommand("sleep", {"30"}, 60000, reason, &stop, &stopped));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(stopped);
    EXPECT_EQ(reason, "sleep stopped: the service is stopping");
    // Collected: no child of this process is left.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    // Without a request the command runs to its end.
    EXPECT_TRUE(runCommand("true", {}, 10000, reason, &stop, &stopped)) << reason;
    EXPECT_FALSE(stopped);
    closePosixEvent(stop);
}

// A killed child that does not end (stuck in the kernel on a file server that went away) is
// waited for a bounded time and then left; the next command collects it once it has ended. The
// child here ignores the signal it is killed with.
TEST(RunCommand, AKilledChildThatDoesNotEndIsLeftAndCollectedLater) {
    struct killSignalScope {
        killSignalScope() { setKillSignal(SIGUSR1); }
        ~killSignalScope() { setKillSignal(0); }
    } ignored;
    const std::string pidFile = fs::absolute("stuck_child.pid").string();
    fs::remove(pidFile);
    auto readPid = [&] {
        pid_t pid = 0;
        std::ifstream(pidFile) >> pid;
        return pid;
    };
    auto state = [](pid_t pid) {
        procStat stat;
        return readProcStat(pid, stat) ? stat.state : '-';
    };
    // The child names itself once it ignores the signal; an ignored signal stays ignored through
    // the exec.
    const std::vector<std::string> arguments{"-c", "trap '' USR1; echo $$ >\"$1.tmp\" && mv \"$1.tmp\" \"$1\"; exec sleep 30", "sh",
                                             pidFile};
    std::string reason;
    pid_t child = 0;
    {
        virtualClock clock;
        // The signal must not reach the child before its trap: the first wait lets it get there.
        clock.at(50, [&] {
            for (int i = 0; i < 200 && readPid() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
        EXPECT_FALSE(runCommand("sh", arguments, 300, reason));
        EXPECT_EQ(reason, "sh killed after 300 ms");
        EXPECT_EQ(clock.elapsedMs(), 300 + killedChildWaitMs);
        child = readPid();
    }
    ASSERT_GT(child, 0) << "the child never named itself";
    char before = state(child);
    EXPECT_TRUE(before != '-' && before != 'Z') << "the child should still run, its state: " << before;

    // It ends at last; until the next command it is a zombie of this process.
    kill(child, SIGKILL);
    for (int i = 0; i < 100 && state(child) != 'Z'; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(state(child), 'Z');
    EXPECT_TRUE(runCommand("true", {}, 10000, reason)) << reason;
    EXPECT_EQ(state(child), '-') << "the ended child was not collected";
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    waitpid(child, nullptr, 0);
}

} // namespace
} // namespace kx::test
