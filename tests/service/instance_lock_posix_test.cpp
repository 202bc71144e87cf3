// The daemon's single-instance lock on real files and processes: a program of the daemon's name
// that any user can run does not count; another holder of the lock does; a file planted at the
// lock's name is never taken over.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "service/autostart_service.h"
#include "service/instance_lock.h"
#include "test_files.h"

namespace kx::test {
namespace {

namespace fs = std::filesystem;

class InstanceLock : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kxlockXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }
    // What the lock gives in a child process (a process of its own, as another instance is).
    instanceLock inChild(const std::string& path) {
        pid_t child = fork();
        if (child == 0) _exit(static_cast<int>(takeInstanceLockFile(path.c_str())));
        int status = 0;
        waitpid(child, &status, 0);
        return static_cast<instanceLock>(WEXITSTATUS(status));
    }
    std::string root;
};

TEST_F(InstanceLock, AnotherHolderCountsAProgramOfTheSameNameDoesNot) {
    const std::string lock = root + "/kxAutostartservice.lock";
    // Any user may run a program of the daemon's name: it once made the daemon log "already
    // running, shutting down" and start nothing for as long as it ran.
    const std::string impostor = root + "/kxAutostartservice";
    fs::copy_file("/bin/sleep", impostor);
    pid_t running = fork();
    if (running == 0) {
        execl(impostor.c_str(), "kxAutostartservice", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    EXPECT_EQ(inChild(lock), instanceLock::taken);
    kill(running, SIGKILL);
    waitpid(running, nullptr, 0);

    EXPECT_EQ(takeInstanceLockFile(lock.c_str()), instanceLock::taken);
    EXPECT_EQ(inChild(lock), instanceLock::heldByAnother);
    struct stat info;
    ASSERT_EQ(stat(lock.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The daemon's own check, with two programs of its name running (the name here is a probe's,
// so that no daemon on this machine is disturbed by the lock this test then holds).
TEST_F(InstanceLock, TheDaemonsCheckIgnoresProgramsOfItsName) {
    const std::string impostor = root + "/kx_lock_probe";
    fs::copy_file("/bin/sleep", impostor);
    pid_t running[2];
    for (pid_t& pid : running) {
        pid = fork();
        if (pid == 0) {
            execl(impostor.c_str(), "kx_lock_probe", "30", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    usleep(100000); // both have replaced their image by now
    EXPECT_FALSE(platformServiceSystem().anotherInstanceRunning("kx_lock_probe"));
    for (pid_t pid : running) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    fs::remove("/run/kx_lock_probe.lock");
}

TEST_F(InstanceLock, AFilePlantedAtTheLockIsNotTakenOver) {
    const std::string target = root + "/elsewhere";
    writeFile(target, "x");
    const std::string link = root + "/link.lock";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(takeInstanceLockFile(link.c_str()), instanceLock::unavailable);
    const std::string open = root + "/open.lock";
    writeFile(open, "");
    chmod(open.c_str(), 0666);
    EXPECT_EQ(takeInstanceLockFile(open.c_str()), instanceLock::unavailable) << "a lock others may write is someone else's";
    // A file of this account with a second name is also some other file: whoever made the link
    // reaches it, and could hold it, through the other name.
    const std::string own = root + "/own";
    writeFile(own, "");
    chmod(own.c_str(), 0600);
    const std::string second = root + "/second.lock";
    ASSERT_EQ(::link(own.c_str(), second.c_str()), 0);
    EXPECT_EQ(takeInstanceLockFile(second.c_str()), instanceLock::unavailable) << "a lock file with a second name";
    if (geteuid() == 0) {
        const std::string foreign = root + "/foreign.lock";
        writeFile(foreign, "");
        chmod(foreign.c_str(), 0600);
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_EQ(takeInstanceLockFile(foreign.c_str()), instanceLock::unavailable) << "owned by another account";
    }
    EXPECT_EQ(readFile(target), "x");
}

} // namespace
} // namespace kx::test
