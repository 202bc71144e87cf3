// Running a system program as the service runs mount(8): its exit status, its timeout, a stop
// request that ends it at once, and a killed child that does not end, on real child processes.
#include "base/run_command_posix.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "base/event_posix.h"
#include "supervision/process_table_posix.h"
#include "virtual_clock.h"

namespace kx::test {
namespace {

namespace fs = std::filesystem;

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

// mount(8) runs its helper (mount.cifs, mount.nfs) as a process of its own: a stop or the timeout
// ends the command's whole process group, so no helper is left to finish the mount afterwards.
// The stand-in mount forks a long-lived helper, names it and waits for it.
TEST(RunCommand, AStopOrTheTimeoutEndsTheCommandsHelpersToo) {
    const std::string pidFile = fs::absolute("mount_helper.pid").string();
    const std::vector<std::string> arguments{"-c", "sleep 30 & echo $! >\"$1.tmp\" && mv \"$1.tmp\" \"$1\"; wait", "sh", pidFile};
    auto readPid = [&] {
        pid_t pid = 0;
        std::ifstream(pidFile) >> pid;
        return pid;
    };
    auto gone = [](pid_t pid) {
        procStat stat;
        return !readProcStat(pid, stat) || stat.state == 'Z';
    };
    for (const bool byStop : {true, false}) {
        SCOPED_TRACE(byStop ? "stop" : "timeout");
        fs::remove(pidFile);
        bool stopRequested = false;
        std::string reason;
        bool stopped = false;
        {
            virtualClock clock;
            clock.eventSignalled = [&](void*) { return std::exchange(stopRequested, false); };
            // The helper must run before the stop: the first wait lets it get there.
            clock.at(50, [&] {
                for (int i = 0; i < 200 && readPid() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                stopRequested = byStop;
            });
            EXPECT_FALSE(runCommand("sh", arguments, 300, reason, &stopRequested, &stopped));
        }
        EXPECT_EQ(stopped, byStop);
        EXPECT_EQ(reason, byStop ? "sh stopped: the service is stopping" : "sh killed after 300 ms");
        const pid_t helper = readPid();
        ASSERT_GT(helper, 0) << "the helper never named itself";
        // SIGKILL reached it with the group.
        for (int i = 0; i < 100 && !gone(helper); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(gone(helper)) << "the helper " << helper << " still runs";
        if (!gone(helper)) kill(helper, SIGKILL);
        // A test run as a subreaper is that new parent.
        waitpid(helper, nullptr, 0);
    }
    // The killed commands themselves, waited for in virtual time, are collected by the next one.
    std::string reason;
    EXPECT_TRUE(runCommand("true", {}, 10000, reason)) << reason;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

} // namespace
} // namespace kx::test
