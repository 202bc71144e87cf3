// The Linux daemon on real processes: the table read from /proc, the start by fork and exec (as
// the daemon's account and as another one), the termination of a program with its children,
// and no zombie left behind. The programs are the stand-in farm programs, copied into each
// test's own folder.
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/file_system.h"
#include "base/platform_rules.h"
#include "service/autostart_service.h"
#include "supervision/launch.h"
#include "supervision/launch_posix.h"
#include "supervision/process_table.h"
#include "supervision/process_table_posix.h"
#include "supervision/terminate.h"
#include "supervision/watch_process.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace kx {
namespace {

// Waits up to `seconds` for `done`, looking every 50 ms.
template <typename F> bool within(double seconds, F done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Children of this test that ended and were not collected.
int zombieChildren() {
    int zombies = 0;
    for (auto& entry : fs::directory_iterator("/proc")) {
        procStat stat;
        pid_t pid = std::atoi(entry.path().filename().c_str());
        if (pid > 0 && readProcStat(pid, stat) && stat.parentPid == static_cast<uint32_t>(getpid()) && stat.state == 'Z') ++zombies;
    }
    return zombies;
}

// The processes whose parent is this test, ended ones included.
std::vector<pid_t> childrenOfThisTest() {
    std::vector<pid_t> children;
    for (auto& entry : fs::directory_iterator("/proc")) {
        procStat stat;
        pid_t pid = std::atoi(entry.path().filename().c_str());
        if (pid > 0 && readProcStat(pid, stat) && stat.parentPid == static_cast<uint32_t>(getpid())) children.push_back(pid);
    }
    return children;
}

bool isRunning(pid_t pid) {
    procStat stat;
    return readProcStat(pid, stat) && stat.state != 'Z' && stat.state != 'X';
}

class LinuxProcesses : public testing::Test {
protected:
    void SetUp() override {
        const char* bin = std::getenv("KX_BIN_DIR");
        ASSERT_NE(bin, nullptr) << "KX_BIN_DIR names the build's programs";
        binDir = bin;
        root = fs::absolute(fs::path("linux_processes") / testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "farm" / "bin" / "lx64");
    }
    void TearDown() override {
        for (pid_t pid : started) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        reapEndedPrograms();
        fs::remove_all(root);
    }

    // A stand-in copied under `name` into the farm's program folder.
    std::string program(const char* name) {
        fs::path to = root / "farm" / "bin" / "lx64" / name;
        fs::copy_file(binDir / "kxClient", to, fs::copy_options::overwrite_existing);
        return to.string();
    }
    void control(const char* name, const std::string& lines) {
        std::ofstream(root / "farm" / "bin" / "lx64" / (std::string(name) + ".standin.control")) << lines;
    }
    std::string record(const char* name) { return test::readFile(root / "farm" / "bin" / "lx64" / (std::string(name) + ".standin.log")); }

    pid_t start(const std::string& path, std::vector<std::u16string> arguments = {}, const char* user = nullptr) {
        programStart request;
        request.program.assign(path.c_str());
        for (auto& a : arguments) request.arguments.append(textView<char16_t>(a.data(), a.size()));
        if (user) request.user.assign(user);
        str250 reason;
        int64_t pid = theLauncher().startLinuxProgram(request, reason);
        EXPECT_GT(pid, 0) << reason.c_str();
        if (pid > 0) started.push_back(static_cast<pid_t>(pid));
        return static_cast<pid_t>(pid);
    }

    targetSystemScope rules{targetSystem::linuxSystem};
    fs::path binDir, root;
    std::vector<pid_t> started;
};

TEST(LinuxProcStat, FieldsAfterTheLastParenthesis) {
    procStat stat;
    // The name holds blanks and parentheses; field 22 (the start time) is 4711.
    const char* text = "123 (a) b) (c) S 77 123 123 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 4711 1000 10";
    ASSERT_TRUE(parseProcStat(text, stat));
    EXPECT_EQ(stat.state, 'S');
    EXPECT_EQ(stat.parentPid, 77u);
    EXPECT_EQ(stat.startTicks, 4711u);
    EXPECT_FALSE(parseProcStat("123 (cut S 77", stat));
    EXPECT_FALSE(parseProcStat("123 (x) S 77 1 2", stat));
}

TEST(LinuxProcStat, ImageNameFromLinkOrFirstArgument) {
    struct {
        const char* link;
        const char* name;
    } cases[] = {
        {"/farm/bin/lx64/kxClientcommander", "kxClientcommander"},
        {"/farm/bin/lx64/kxClient (deleted)", "kxClient"},
        {"kxServer", "kxServer"},
        {"/usr/bin/a b (deleted) (deleted)", "a b (deleted)"},
        {"", ""},
    };
    for (auto& c : cases) EXPECT_STREQ(imageNameFromLink(c.link).c_str(), c.name) << c.link;
}

TEST_F(LinuxProcesses, TableFindsAProgramByItsFullNameAndItsParent) {
    // 18 characters (kxClientcommander has 17): the kernel's own name of the process is cut at 15.
    pid_t pid = start(program("kxClientRenderNode"));
    ASSERT_GT(pid, 0);
    _processTable table;
    ASSERT_TRUE(within(5, [&] { return table.findProcess(str25("kxClientRenderNode"), true); }));
    EXPECT_FALSE(table.findProcess(str25("kxClientRenderN"), false));
    EXPECT_FALSE(table.findProcess(str25("kxclientrendernode"), false));
    bool listed = false;
    for (int32_t i = 0; i < table.count; ++i)
        if (table.entry(i).pid == static_cast<uint32_t>(pid)) {
            listed = true;
            EXPECT_EQ(table.entry(i).parentPid, static_cast<uint32_t>(getpid()));
        }
    EXPECT_TRUE(listed);
}

TEST_F(LinuxProcesses, ReplacedBinaryIsStillFoundByItsName) {
    std::string path = program("kxServer");
    pid_t pid = start(path);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(within(5, [&] { return record("kxServer").find("farm root") != std::string::npos; }));
    fs::remove(path);
    _processTable table;
    EXPECT_TRUE(table.findProcess(str25("kxServer"), true));
}

TEST_F(LinuxProcesses, StartGivesTheArgumentVectorDevNullAndASessionOfItsOwn) {
    setenv("NOTIFY_SOCKET", "/run/systemd/notify", 1);
    setenv("WATCHDOG_USEC", "90000000", 1);
    setenv("KX_TEST_KEPT", "yes", 1);
    pid_t pid = start(program("kxClient"), {u"-Service", u"", u"-LocalDataFolder", u"/var/lib/my data", u"say \"hi\""});
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
    unsetenv("KX_TEST_KEPT");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(within(5, [&] { return record("kxClient").find("arg 5") != std::string::npos; }));
    std::string text = record("kxClient");
    EXPECT_NE(text.find("argc 6\n"), std::string::npos) << text;
    EXPECT_NE(text.find("arg 1 -Service\narg 2 \narg 3 -LocalDataFolder\narg 4 /var/lib/my data\narg 5 say \"hi\"\n"),
              std::string::npos)
        << text;

    EXPECT_EQ(getsid(pid), pid);
    for (const char* fd : {"0", "1", "2"})
        EXPECT_EQ(fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "fd" / fd), "/dev/null") << fd;
    std::string environment = test::readFile(fs::path("/proc") / std::to_string(pid) / "environ");
    EXPECT_EQ(environment.find("NOTIFY_SOCKET="), std::string::npos);
    EXPECT_EQ(environment.find("WATCHDOG_USEC="), std::string::npos);
    EXPECT_NE(environment.find("KX_TEST_KEPT=yes"), std::string::npos);
    // Nothing else the test holds open reaches the program.
    int open = 0;
    for (auto& entry : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd")) {
        (void)entry;
        ++open;
    }
    EXPECT_EQ(open, 3);
}

TEST_F(LinuxProcesses, FailedExecIsAFailedStartAndLeavesNoZombie) {
    programStart request;
    request.program.assign((root / "missing" / "kxClient").c_str());
    str250 reason;
    EXPECT_EQ(theLauncher().startLinuxProgram(request, reason), -1);
    EXPECT_STREQ(reason.c_str(), "exec failed: No such file or directory");
    // The failed child was collected by the start itself.
    EXPECT_EQ(zombieChildren(), 0);

    request.user.assign("no-such-account-kx");
    EXPECT_EQ(theLauncher().startLinuxProgram(request, reason), -1);
    EXPECT_STREQ(reason.c_str(), "No such local account: no-such-account-kx");
}

// An exec that never reports (a program on a file server that stopped answering) is a failed
// start after the wait, not a daemon that hangs with it; the child is killed and collected by
// the next reap. Here the child waits for a signal before its exec, and the wait is shortened.
TEST_F(LinuxProcesses, AnExecThatDoesNotReportIsAFailedStartAndItsChildIsCollected) {
    struct execSeams {
        execSeams() {
            setExecReportTimeout(300);
            setBeforeExec([] { pause(); });
        }
        ~execSeams() {
            setExecReportTimeout(0);
            setBeforeExec(nullptr);
        }
    } seams;
    std::vector<pid_t> before = childrenOfThisTest();
    programStart request;
    request.program.assign(program("kxClient").c_str());
    str250 reason;
    auto begin = std::chrono::steady_clock::now();
    errno = 0;
    EXPECT_EQ(theLauncher().startLinuxProgram(request, reason), -1);
    int error = errno;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    EXPECT_STREQ(reason.c_str(), "exec did not finish within 300 ms");
    EXPECT_EQ(error, ETIMEDOUT);
    // The program never ran.
    EXPECT_FALSE(fs::exists(root / "farm" / "bin" / "lx64" / "kxClient.standin.log"));

    std::vector<pid_t> left;
    for (pid_t pid : childrenOfThisTest())
        if (std::find(before.begin(), before.end(), pid) == before.end()) left.push_back(pid);
    ASSERT_EQ(left.size(), 1u) << "the child of the start, killed and not yet collected";
    pid_t child = left[0];
    bool collected = within(5, [&] {
        reapEndedPrograms();
        return !fs::exists(fs::path("/proc") / std::to_string(child));
    });
    EXPECT_TRUE(collected) << "the killed child " << child << " is left " << (isRunning(child) ? "running" : "a zombie");
    if (!collected) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
}

TEST_F(LinuxProcesses, EndedProgramsAreReaped) {
    control("kxClient", "exit 3\n");
    pid_t pid = start(program("kxClient"));
    ASSERT_GT(pid, 0);
    // The next walk collects it: it is neither listed nor left a zombie.
    ASSERT_TRUE(within(5, [&] { return record("kxClient").find("exit 3") != std::string::npos; }));
    _processTable table;
    ASSERT_TRUE(within(5, [&] {
        table.refreshTable();
        return !fs::exists(fs::path("/proc") / std::to_string(pid));
    }));
    // By its id: another kxClient may run on the machine while the test does.
    table.refreshTable();
    for (int32_t i = 0; i < table.count; ++i) EXPECT_NE(table.entry(i).pid, static_cast<uint32_t>(pid));
}

TEST_F(LinuxProcesses, StartAsAnotherAccount) {
    if (geteuid() != 0) GTEST_SKIP() << "a start as another account needs root; this test runs as uid " << geteuid();
    passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr) << "every Debian has the account nobody";
    // The stand-in in a folder nobody can reach: every folder above it searchable by others.
    fs::path farm = root / "nobody";
    for (fs::path up = root; up != up.root_path(); up = up.parent_path())
        if ((fs::status(up).permissions() & fs::perms::others_exec) == fs::perms::none)
            GTEST_SKIP() << "the account nobody cannot reach the test folder through " << up;
    fs::create_directories(farm);
    fs::copy_file(binDir / "kxClient", farm / "kxClient");
    fs::permissions(farm, fs::perms::all);
    pid_t pid = 0;
    {
        programStart request;
        request.program.assign((farm / "kxClient").c_str());
        request.user.assign("nobody");
        request.umaskSet = umaskFromDigits(27, request.umaskBits);
        str250 reason;
        pid = static_cast<pid_t>(theLauncher().startLinuxProgram(request, reason));
        ASSERT_GT(pid, 0) << reason.c_str();
        started.push_back(pid);
    }
    ASSERT_TRUE(within(5, [&] { return fs::exists(farm / "kxClient.standin.log"); }));
    std::string status = test::readFile(fs::path("/proc") / std::to_string(pid) / "status");
    std::string uid = std::to_string(nobody->pw_uid), gid = std::to_string(nobody->pw_gid);
    EXPECT_NE(status.find("Uid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid), std::string::npos) << status;
    EXPECT_NE(status.find("Gid:\t" + gid + "\t" + gid + "\t" + gid + "\t" + gid), std::string::npos) << status;
    EXPECT_NE(status.find("Umask:\t0027"), std::string::npos) << status;
    // The groups are nobody's, not root's.
    int count = 16;
    std::vector<gid_t> groups(16);
    ASSERT_GE(getgrouplist("nobody", nobody->pw_gid, groups.data(), &count), 0);
    std::string expected = "Groups:\t";
    for (int i = 0; i < count; ++i) expected += std::to_string(groups[i]) + " ";
    EXPECT_NE(status.find(expected), std::string::npos) << status;
    std::string environment = test::readFile(fs::path("/proc") / std::to_string(pid) / "environ");
    EXPECT_NE(environment.find(std::string("HOME=") + nobody->pw_dir), std::string::npos);
    EXPECT_NE(environment.find("USER=nobody"), std::string::npos);
    EXPECT_NE(environment.find("LOGNAME=nobody"), std::string::npos);
    EXPECT_NE(environment.find("PATH=/usr/local/bin:/usr/bin:/bin"), std::string::npos);
    kill(pid, SIGKILL);
    reapEndedPrograms();

    // A program nobody may not run: the child's failure reaches the start.
    fs::permissions(farm / "kxClient", fs::perms::owner_all);
    programStart denied;
    denied.program.assign((farm / "kxClient").c_str());
    denied.user.assign("nobody");
    str250 reason;
    EXPECT_EQ(theLauncher().startLinuxProgram(denied, reason), -1);
    EXPECT_STREQ(reason.c_str(), "exec failed: Permission denied");
}

// A service object whose first entry watches `name` from the test's farm.
struct watchedFarm {
    explicit watchedFarm(const std::string& path) {
        service.cfg.programs[0].Executable.assign(path.c_str());
        service.entries[0].programCfg = &service.cfg.programs[0];
        service.entries[0].service = &service;
        service.entries[0].processName.assign(fileNameOf(path.c_str()).c_str());
    }
    _kxAutostartservice_win service;
};

TEST_F(LinuxProcesses, TerminationAsksWithSigtermThenKillsWithSigkill) {
    std::string path = program("kxClient");
    pid_t client = start(path);
    ASSERT_GT(client, 0);

    watchedFarm farm(path);
    ASSERT_TRUE(within(5, [&] { return farm.service.processTable().findProcess(str25("kxClient"), true); }));
    auto begin = std::chrono::steady_clock::now();
    farm.service.entries[0].terminateExecutable();
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_FALSE(isRunning(client));
    // The stand-in leaves at SIGTERM: no wait for the grace.
    EXPECT_LT(took, 2.0);

    // One that ignores SIGTERM goes by SIGKILL after the grace.
    pid_t stubborn = fork();
    if (stubborn == 0) {
        signal(SIGTERM, SIG_IGN);
        execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(stubborn, 0);
    ASSERT_TRUE(within(5, [&] { return farm.service.processTable().findProcess(str25("kxClient"), true); }));
    begin = std::chrono::steady_clock::now();
    farm.service.entries[0].terminateExecutable();
    took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    int status = 0;
    bool ended = within(3, [&] { return waitpid(stubborn, &status, WNOHANG) == stubborn; });
    if (!ended) kill(stubborn, SIGKILL), waitpid(stubborn, &status, 0);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_GE(took, 4.5);
}

// A process created after the table was read is not the one the table lists under its id: it is
// left running, one created before is ended.
TEST_F(LinuxProcesses, AProcessStartedAfterTheTableWasReadIsLeftAlone) {
    std::string path = program("kxClient");
    watchedFarm farm(path);
    _processTable& table = farm.service.processTable();
    ASSERT_TRUE(table.refreshTable());
    // The start times count in clock ticks: the program starts well after the reading's tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pid_t client = start(path);
    ASSERT_GT(client, 0);
    terminatePid(farm.service, static_cast<uint32_t>(client), table.readAt);
    theProcessAccess().finishTermination();
    EXPECT_TRUE(isRunning(client));

    ASSERT_TRUE(table.refreshTable());
    terminatePid(farm.service, static_cast<uint32_t>(client), table.readAt);
    theProcessAccess().finishTermination();
    EXPECT_TRUE(within(3, [&] { return !isRunning(client); }));
}

// The program, its child and grandchild go; the generation below them stays. Each generation is
// a copy of the shell under a name of its own running the next one's script.
TEST_F(LinuxProcesses, TerminationReachesChildrenAndGrandchildrenOnly) {
    fs::path folder = root / "farm" / "bin" / "lx64";
    const char* names[] = {"kxTree", "kxGen1", "kxGen2", "kxGen3"};
    for (const char* name : names) fs::copy_file(fs::canonical("/bin/sh"), folder / name);
    for (int i = 0; i < 3; ++i)
        std::ofstream(folder / (std::string(names[i]) + ".sh")) << "\"" << (folder / names[i + 1]).string() << "\" \""
                                                                 << (folder / names[i + 1]).string() << ".sh\" &\nwait\n";
    std::ofstream(folder / "kxGen3.sh") << "while :; do sleep 1; done\n";
    pid_t tree = start((folder / "kxTree").string(), {(folder / "kxTree.sh").u16string()});
    ASSERT_GT(tree, 0);

    watchedFarm farm((folder / "kxTree").string());
    _processTable& table = farm.service.processTable();
    ASSERT_TRUE(within(5, [&] { return table.findProcess(str25("kxGen3"), true); }));
    auto pidOf = [&](const char* name) { return static_cast<pid_t>(table.processIdOf(str25(name))); };
    pid_t gen1 = pidOf("kxGen1"), gen2 = pidOf("kxGen2"), gen3 = pidOf("kxGen3");
    ASSERT_TRUE(gen1 > 0 && gen2 > 0 && gen3 > 0);
    farm.service.entries[0].terminateExecutable();
    EXPECT_TRUE(within(3, [&] { return !isRunning(tree) && !isRunning(gen1) && !isRunning(gen2); }));
    EXPECT_TRUE(isRunning(gen3));
    kill(gen3, SIGKILL);
}

} // namespace
} // namespace kx
