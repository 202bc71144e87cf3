// The execute loop of the watched entries, cycle by cycle in virtual time: first execution,
// restarts with back-off, thread checks with the soft and the hard restart, a stop while a
// program is missing, machines that cannot list their processes, and the exit wait.
#include <gtest/gtest.h>

#include "report/status_file.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/error_text.h"
#include "fake_processes.h"
#include "service_fixture.h"
#include "supervision/launch.h"

namespace kx::test {
namespace {

constexpr uint32_t systemPid = 4;

// Starts nothing, but can make a started program appear in the scripted process list, as one
// that keeps running would.
class farmLauncher final : public processLauncher {
public:
    explicit farmLauncher(fakeProcesses& m) : machine(m) { setLauncher(this); }
    ~farmLauncher() override { setLauncher(nullptr); }

    int64_t createProcess(const launchRequest& request) override {
        commandLines.emplace_back(request.commandLine.characters, request.commandLine.length);
        uint32_t pid = nextPid++;
        if (!keepsRunning.empty()) machine.add(pid, systemPid, keepsRunning);
        return pid;
    }

    fakeProcesses& machine;
    std::u16string keepsRunning; // image name a started program runs under; empty: it dies at once
    std::vector<std::u16string> commandLines;
    uint32_t nextPid = 5000;
};

// Sets a file's last-write time to a wall time in seconds since 1970.
void touch(const std::string& path, int64_t wallSeconds) {
    writeFile(path, "alive");
    using namespace std::chrono;
    auto at = file_clock::from_sys(sys_seconds(seconds(wallSeconds)));
    std::filesystem::last_write_time(std::filesystem::path(path), at);
}

const char* clientCfg = "writeLogFile=1\r\n"
                        "changeUser=0\r\n"
                        "loginUser=render\r\n"
                        "loginPassword=secret\r\n"
                        "Executable=debugC:\\farm\\bin\\win64\\kxClient.exe\r\n"
                        "NoLocalCopy=1\r\n";

// A service in virtual time whose machine lists only the System process until the test adds
// programs, with a stop event the test can signal.
class loopFixture {
public:
    explicit loopFixture(const std::string& name, const std::string& extraCfg = "") : f(name), launcher(machine) {
        machine.add(systemPid, 0, u"System");
        stopEvent = &stopFlag;
        f.clock.eventSignalled = [this](void* event) {
            if (event != &stopFlag || !stopFlag) return false;
            stopFlag = false;
            return true;
        };
        f.writeCfg(std::string(clientCfg) + extraCfg);
        initialised = f.service->init();
    }
    ~loopFixture() { stopEvent = nullptr; }

    _watchProcess& entry(int i) { return f.service->entries[i]; }

    // What the main log gained since the last call.
    std::string newLog() {
        std::string log = f.mainLog();
        std::string added = log.size() > seen ? log.substr(seen) : std::string();
        seen = log.size();
        return added;
    }

    bool first() { return f.service->executeFirstGlobal(); }

    // The wait between cycles, then one cycle.
    bool cycle() {
        f.clock.advance(30000);
        ++cycles;
        return f.service->executeLoopGlobal();
    }

    void removeProcess(const std::u16string& image) {
        std::erase_if(machine.list, [&](const fakeProcesses::process& p) { return p.image == image; });
    }

    serviceFixture f;
    fakeProcesses machine;
    farmLauncher launcher;
    bool stopFlag = false;
    bool initialised = false;
    int cycles = 0;
    std::size_t seen = 0;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ExecuteFirst, StartsOnlyWhatIsNotRunning) {
    struct {
        std::vector<std::u16string> running;
        bool started;
        const char* logged;
    } cases[] = {
        {{}, true, "Process ' kxClient.exe ' not found. Starting it..."},
        {{u"kxclient.exe"}, false, "kxClient.exe  found. "},
        // Two copies still count as the program running.
        {{u"KXCLIENT.EXE", u"kxClient.exe"}, false, "kxClient.exe  found. "},
        {{u"kxClientcommander.exe"}, true, "Process ' kxClient.exe ' not found. Starting it..."},
    };
    for (const auto& c : cases) {
        loopFixture t("execute_loop_first");
        ASSERT_TRUE(t.initialised);
        uint32_t pid = 100;
        for (const auto& image : c.running) t.machine.add(pid++, systemPid, image);
        // Counters left over from an earlier run of the loop start afresh.
        t.entry(0).notFoundCount = 7;
        t.entry(0).waitCycles = 3;
        t.entry(0).softRestartArmed = false;

        int walks = t.machine.walks;
        EXPECT_TRUE(t.first());
        std::string log = t.newLog();
        EXPECT_TRUE(contains(log, c.logged)) << log;
        EXPECT_EQ(t.launcher.commandLines.size(), c.started ? 1u : 0u) << c.logged;
        EXPECT_EQ(t.machine.walks, walks + 1) << c.logged;
        EXPECT_EQ(t.entry(0).notFoundCount, 0);
        EXPECT_EQ(t.entry(0).waitCycles, 0);
        EXPECT_TRUE(t.entry(0).softRestartArmed);
    }
}

TEST(ExecuteLoop, EntryWithoutProgramIsNotTouched) {
    loopFixture t("execute_loop_empty");
    ASSERT_TRUE(t.initialised);
    _watchProcess& third = t.entry(2);
    ASSERT_FALSE(third.enabled);
    third.notFoundCount = 5;
    third.waitCycles = 3;
    third.softRestartArmed = false;
    EXPECT_TRUE(third.executeFirst());
    EXPECT_TRUE(third.executeLoop());
    // Switched on without a program: still nothing.
    third.enabled = true;
    EXPECT_TRUE(third.executeFirst());
    EXPECT_TRUE(third.executeLoop());
    EXPECT_EQ(third.notFoundCount, 5);
    EXPECT_EQ(third.waitCycles, 3);
    EXPECT_FALSE(third.softRestartArmed);
    EXPECT_TRUE(t.launcher.commandLines.empty());
}

TEST(ExecuteLoop, ProgramThatKeepsDyingIsRestartedWithBackoff) {
    loopFixture t("execute_loop_crash");
    ASSERT_TRUE(t.initialised);
    ASSERT_TRUE(t.first());
    ASSERT_EQ(t.launcher.commandLines.size(), 1u);

    std::vector<int> restarts, looks;
    std::size_t launches = 1;
    auto runCycles = [&](int last) {
        while (t.cycles < last) {
            ASSERT_TRUE(t.cycle());
            std::string log = t.newLog();
            bool restarted = t.launcher.commandLines.size() > launches;
            EXPECT_EQ(restarted, contains(log, "Process ' kxClient.exe ' not found. Re-Starting...")) << "cycle " << t.cycles;
            if (restarted) restarts.push_back(t.cycles);
            launches = t.launcher.commandLines.size();
            // A skipped cycle does not even look.
            if (contains(log, "kxClient.exe  executeLoop()")) looks.push_back(t.cycles);
        }
    };
    runCycles(49);
    EXPECT_EQ(restarts, (std::vector<int>{1, 2, 3, 10, 17, 24, 37}));

    // The start in cycle 50 stays up: the next look (cycle 63) finds it and forgets the back-off,
    // so when it dies later it is restarted in the next cycles again.
    t.launcher.keepsRunning = u"kxClient.exe";
    runCycles(50);
    t.launcher.keepsRunning.clear();
    runCycles(69);
    ASSERT_EQ(t.machine.list.size(), 2u);
    EXPECT_EQ(restarts, (std::vector<int>{1, 2, 3, 10, 17, 24, 37, 50}));
    EXPECT_EQ(t.entry(0).notFoundCount, 0);
    t.removeProcess(u"kxClient.exe");
    runCycles(80);
    EXPECT_EQ(restarts, (std::vector<int>{1, 2, 3, 10, 17, 24, 37, 50, 70, 71, 72, 79}));
    EXPECT_EQ(looks, (std::vector<int>{1, 2, 3, 10, 17, 24, 37, 50, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 79}));
}

TEST(ExecuteLoop, BackoffByConsecutiveMisses) {
    // notFoundCount before the look => after it, and the cycles then skipped.
    struct {
        int32_t before, after, waitCycles;
    } cases[] = {
        {0, 1, 0},   {1, 2, 0},    {2, 3, 6},    {4, 5, 6},         {5, 6, 12},        {11, 12, 12},
        {12, 13, 30}, {24, 25, 30}, {25, 26, 60}, {65534, 65535, 60}, {65535, 65535, 60},
    };
    loopFixture t("execute_loop_backoff");
    ASSERT_TRUE(t.initialised);
    for (const auto& c : cases) {
        t.entry(0).notFoundCount = c.before;
        t.entry(0).waitCycles = 0;
        ASSERT_TRUE(t.cycle());
        EXPECT_EQ(t.entry(0).notFoundCount, c.after) << c.before;
        EXPECT_EQ(t.entry(0).waitCycles, c.waitCycles) << c.before;
    }
}

TEST(ExecuteLoop, MissingProgramIsLookedForAgainWithAFreshSnapshot) {
    loopFixture t("execute_loop_second_look");
    ASSERT_TRUE(t.initialised);
    t.entry(0).notFoundCount = 4;
    t.f.clock.sleeps.clear();
    int walks = t.machine.walks;
    // Gone at the cycle's snapshot, back a second later (a program restarting itself).
    t.f.clock.at(31000, [&] { t.machine.add(200, systemPid, u"kxClient.exe"); });
    ASSERT_TRUE(t.cycle());
    EXPECT_TRUE(t.launcher.commandLines.empty());
    EXPECT_EQ(t.entry(0).notFoundCount, 0);
    EXPECT_EQ(t.machine.walks - walks, 2);
    EXPECT_EQ(t.f.clock.sleeps, (std::vector<uint32_t>{2000}));

    // Running: one snapshot for the cycle, no pause.
    t.f.clock.sleeps.clear();
    ASSERT_TRUE(t.cycle());
    EXPECT_EQ(t.machine.walks - walks, 3);
    EXPECT_TRUE(t.f.clock.sleeps.empty());

    // Killed between two cycles: the second look, the stop test, then the start.
    t.removeProcess(u"kxClient.exe");
    t.f.clock.sleeps.clear();
    ASSERT_TRUE(t.cycle());
    EXPECT_EQ(t.launcher.commandLines.size(), 1u);
    EXPECT_EQ(t.entry(0).notFoundCount, 1);
    ASSERT_GE(t.f.clock.sleeps.size(), 2u);
    EXPECT_EQ(std::vector<uint32_t>(t.f.clock.sleeps.begin(), t.f.clock.sleeps.begin() + 2), (std::vector<uint32_t>{2000, 1000}));
}

TEST(ExecuteLoop, StopWhileAProgramIsMissingEndsTheCycleThere) {
    loopFixture t("execute_loop_stop", "Executable2=debugC:\\farm\\bin\\win64\\kxServer.exe\r\nNoLocalCopy2=1\r\n");
    ASSERT_TRUE(t.initialised);
    ASSERT_TRUE(t.entry(1).enabled);
    t.machine.add(300, systemPid, u"kxServer.exe");
    t.entry(1).waitCycles = 5;
    t.f.clock.at(31000, [&] { t.stopFlag = true; });
    EXPECT_FALSE(t.cycle());
    std::string log = t.newLog();
    EXPECT_TRUE(contains(log, "Process ' kxClient.exe ' not found. OS Shutdown...")) << log;
    EXPECT_FALSE(contains(log, "Re-Starting"));
    EXPECT_TRUE(contains(t.f.errorLog(), "kxClient.exe' not found. OS Shutdown..."));
    EXPECT_TRUE(t.launcher.commandLines.empty());
    EXPECT_FALSE(t.stopFlag); // consumed
    EXPECT_EQ(t.entry(0).notFoundCount, 1);
    // The server's entry was not visited: its skip count is where it was.
    EXPECT_EQ(t.entry(1).waitCycles, 5);
}

// A running farm program whose thread-check file "main" the test keeps fresh or lets go stale.
class threadFixture : public loopFixture {
public:
    threadFixture(const std::string& name, const char* program)
        : loopFixture(name, threadCfg(name, program)), threadFile(name + "\\tc\\main") {
#ifdef _WIN32
        // The farm lies in the test's folder, so that its restart command files can be written.
        std::filesystem::create_directories(name + "\\tc");
        std::filesystem::create_directories(name + "\\farm\\autoload");
#endif
        start = f.clock.wallSeconds();
        std::filesystem::remove(threadFile);
        machine.add(400, systemPid, program == std::string("kxServer") ? u"kxServer.exe" : u"kxClient.exe");
        machine.add(401, 400, u"renderhelper.exe");
    }
    static std::string threadCfg(const std::string& name, const char* program) {
        return "Executable=debug" + name + "\\farm\\bin\\win64\\" + program + ".exe\r\n" + "ThreadToCheck=main\r\n" +
               "ThreadToCheckPath=" + name + "\\tc\\\r\n";
    }
    void fresh() { touch(threadFile, f.clock.wallSeconds()); }
    void staleSince(int64_t wall) { touch(threadFile, wall); }

    // Runs cycles up to `last` and tells in which ones the main log gained `text`.
    std::vector<int> cyclesLogging(int last, const std::string& text, const std::function<void(int)>& before = {}) {
        std::vector<int> found;
        while (cycles < last) {
            if (before) before(cycles + 1);
            EXPECT_TRUE(cycle());
            if (contains(newLog(), text)) found.push_back(cycles);
        }
        return found;
    }

    std::string threadFile;
    int64_t start = 0;
};

TEST(ThreadCheck, HungServerGetsARestartCommandThenAHardRestart) {
    // The file is fresh at first and never again written: stale from 480 s on. Checks fall in
    // cycles 1, 10, 19, 28, ... (each more than 240 s after the last).
    threadFixture t("execute_loop_hung", "kxServer");
    ASSERT_TRUE(t.initialised);
    ASSERT_TRUE(t.entry(0).isServer);
    const std::string restartFile = "execute_loop_hung\\farm\\autoload\\service_restart_main.cmd";
    std::filesystem::remove(restartFile);
    t.fresh();
    EXPECT_EQ(t.cyclesLogging(19, "Sending Restart command. Inactive Thread:  main"), std::vector<int>{19});
    EXPECT_FALSE(t.entry(0).softRestartArmed);
    EXPECT_TRUE(t.machine.killed.empty());
    EXPECT_TRUE(t.launcher.commandLines.empty());
    EXPECT_TRUE(fileExists(restartFile));

    EXPECT_EQ(t.cyclesLogging(28, "Terminating Application. Inactive Thread:  main"), std::vector<int>{28});
    EXPECT_EQ(t.machine.killed, (std::vector<uint32_t>{401, 400}));
    EXPECT_EQ(t.launcher.commandLines.size(), 1u);
    EXPECT_TRUE(contains(t.f.mainLog(), "Inactive thread in last execution found"));
    // The status shows the new server unchecked, not the verdict on the one killed.
    statusRecord status;
    ASSERT_TRUE(parseStatus(readFile(t.f.path("kxAutostartservice.status")), status));
    ASSERT_EQ(status.entries.size(), 1u);
    EXPECT_EQ(status.entries[0].threadCheck, "not checked");
    EXPECT_EQ(status.entries[0].oldestThreadFile, -1);
    // The request the server did not act on goes with the hard restart: the new server must not
    // restart its thread on reading it.
    EXPECT_FALSE(fileExists(restartFile));
    // Each of these is an error-log line, not only a main-log one.
    std::string errors = t.f.errorLog();
    for (const char* line : {"Inactive thread file", "Sending Restart command. Inactive Thread:  main", "Write command file: ",
                             "Terminating Application. Inactive Thread:  main"})
        EXPECT_TRUE(contains(errors, line)) << line;
}

TEST(ThreadCheck, ServerThatRecoveredIsArmedForASoftRestartAgain) {
    threadFixture t("execute_loop_recovered", "kxServer");
    ASSERT_TRUE(t.initialised);
    t.fresh();
    EXPECT_EQ(t.cyclesLogging(19, "Sending Restart command. Inactive Thread:  main"), std::vector<int>{19});
    t.fresh(); // the restart command helped
    EXPECT_EQ(t.cyclesLogging(28, "There was an inactive Thread, but not any more."), std::vector<int>{28});
    EXPECT_TRUE(contains(t.f.errorLog(), "There was an inactive Thread, but not any more."));
    EXPECT_TRUE(t.entry(0).softRestartArmed);
    // Hung again (stale 480 s after cycle 19, at the check of cycle 37): a restart command
    // first, not a kill.
    EXPECT_EQ(t.cyclesLogging(37, "Sending Restart command. Inactive Thread:  main"), std::vector<int>{37});
    EXPECT_TRUE(t.machine.killed.empty());
    EXPECT_TRUE(t.launcher.commandLines.empty());
    EXPECT_FALSE(contains(t.f.mainLog(), "Terminating Application"));
}

TEST(ThreadCheck, RenderClientsSecondStaleFileIsAHardRestart) {
    threadFixture t("execute_loop_client_hung", "kxClient");
    ASSERT_TRUE(t.initialised);
    ASSERT_FALSE(t.entry(0).isServer);
    // No thread file yet: the first check (cycle 1, started under the service account) asks
    // for a restart.
    EXPECT_EQ(t.cyclesLogging(1, "Sending Restart command. Inactive Thread:  main"), std::vector<int>{1});
    EXPECT_TRUE(contains(t.f.errorLog(), "No thread file found: "));
    t.fresh();
    // A passing check of a client says nothing and leaves the soft restart used up.
    EXPECT_TRUE(t.cyclesLogging(10, "Inactive Thread").empty());
    EXPECT_FALSE(contains(t.f.mainLog(), "not any more"));
    EXPECT_FALSE(t.entry(0).softRestartArmed);
    t.staleSince(t.start - 1000);
    EXPECT_EQ(t.cyclesLogging(19, "Terminating Application. Inactive Thread:  main"), std::vector<int>{19});
    EXPECT_EQ(t.machine.killed, (std::vector<uint32_t>{401, 400}));
    EXPECT_EQ(t.launcher.commandLines.size(), 1u);
}

TEST(ThreadCheck, FirstCheckWaitsForTheGraceAfterALoginUserStart) {
    // The thread file never exists, so every check fails. The spacing is counted from the cycle
    // in which a check first became due, even when the grace then held it back.
    struct {
        int64_t startedAgo; // seconds before the wait for the first cycle; -1: never started as the login user
        int firstCheck;
    } cases[] = {{-1, 1}, {0, 10}, {150, 10}, {151, 1}, {10000, 1}};
    for (const auto& c : cases) {
        threadFixture t("execute_loop_grace", "kxServer");
        ASSERT_TRUE(t.initialised);
        if (c.startedAgo >= 0) {
            uint64_t now = t.f.clock.monotonicMs(), ago = static_cast<uint64_t>(c.startedAgo) * 1000;
            t.entry(0).startedAt = now > ago ? now - ago : 1; // 1: as long ago as the clock goes back
        }
        std::vector<int> checks = t.cyclesLogging(12, "No thread file found: ");
        ASSERT_FALSE(checks.empty()) << c.startedAgo;
        EXPECT_EQ(checks.front(), c.firstCheck) << c.startedAgo;
    }
}

TEST(ThreadCheck, ServiceAccountStartGetsTheGraceToo) {
    // Not running at the service start: started under the service account (changeUser=0), with
    // thread files left from a run long ago. The first check falls in cycle 10, the first cycle
    // more than 180 s after the start (cycle 1 made the check due and was held back).
    for (const char* program : {"kxServer", "kxClient"}) {
        SCOPED_TRACE(program);
        threadFixture t("execute_loop_grace_service", program);
        ASSERT_TRUE(t.initialised);
        const std::u16string image = program == std::string("kxServer") ? u"kxServer.exe" : u"kxClient.exe";
        t.removeProcess(image);
        t.staleSince(t.start - 100000);
        t.launcher.keepsRunning = image;
        ASSERT_TRUE(t.first());
        ASSERT_EQ(t.launcher.commandLines.size(), 1u);
        int64_t startedWall = t.f.clock.wallSeconds();
        t.newLog();
        std::vector<int> checks = t.cyclesLogging(12, "Inactive thread file");
        ASSERT_FALSE(checks.empty());
        EXPECT_EQ(checks.front(), 10);
        EXPECT_GT(t.start + 30 * checks.front(), startedWall + 180);
        // The one soft restart comes with that first check, not in the first cycle.
        EXPECT_EQ(t.cyclesLogging(12, "Sending Restart command"), std::vector<int>{});
        EXPECT_TRUE(contains(t.f.errorLog(), "Sending Restart command. Inactive Thread:  main"));
        EXPECT_FALSE(contains(t.f.errorLog(), "Terminating Application"));
    }
}

TEST(ThreadCheck, SpacingAndGraceIgnoreStepsOfTheWallClock) {
    // The wall clock is put back an hour (or forward a day) at 100 s: the thread checks keep
    // their rhythm (due in cycles 1, 10, 19, 28), and the grace after a start made at the
    // beginning still ends after 180 s, so the first check runs in cycle 10.
    for (int64_t stepMs : {int64_t(-3600000), int64_t(86400000)}) {
        SCOPED_TRACE(stepMs);
        threadFixture t("execute_loop_clock_step", "kxServer");
        ASSERT_TRUE(t.initialised);
        t.entry(0).startedAt = t.f.clock.monotonicMs();
        t.f.clock.at(100000, [&] { t.f.clock.wallMs += stepMs; });
        std::vector<int> due;
        uint64_t last = t.entry(0).lastThreadCheck;
        // The thread file is fresh, except that it is missing in cycle 10.
        std::vector<int> checks = t.cyclesLogging(30, "No thread file found: ", [&](int next) {
            if (t.entry(0).lastThreadCheck != last) due.push_back(t.cycles);
            last = t.entry(0).lastThreadCheck;
            if (next == 10) std::filesystem::remove(t.threadFile);
            else t.fresh();
        });
        if (t.entry(0).lastThreadCheck != last) due.push_back(t.cycles);
        EXPECT_EQ(due, (std::vector<int>{1, 10, 19, 28}));
        EXPECT_EQ(checks, std::vector<int>{10});
    }
}

// The reason a snapshot failed, as the system would give it.
const errorMessageSource outOfResources = {
    [] { return 1450u; },
    [](uint32_t code, char* buffer, uint32_t capacity) -> uint32_t {
        return code == 1450 ? static_cast<uint32_t>(std::snprintf(buffer, capacity, "Insufficient system resources exist.")) : 0;
    },
    [](uint32_t, char16_t*, uint32_t) -> uint32_t { return 0; },
    [](uint32_t, char*, uint32_t) -> uint32_t { return 0; },
};

TEST(SnapshotFailure, NothingIsStartedWhileProcessesCannotBeListed) {
    loopFixture t("execute_loop_blind");
    ASSERT_TRUE(t.initialised);
    struct sourceGuard {
        sourceGuard() { setErrorMessageSource(&outOfResources); }
        ~sourceGuard() { setErrorMessageSource(nullptr); }
    } reasons;
    t.machine.add(500, systemPid, u"kxClient.exe"); // runs, but no one can see it
    t.machine.snapshotFails = true;
    ASSERT_TRUE(t.first());
    EXPECT_FALSE(contains(t.newLog(), "Starting it..."));
    t.f.clock.sleeps.clear();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(t.cycle());
    EXPECT_TRUE(t.launcher.commandLines.empty());
    EXPECT_EQ(t.entry(0).notFoundCount, 0);
    EXPECT_EQ(t.entry(0).waitCycles, 0);
    // No second look and no stop test while blind.
    EXPECT_TRUE(t.f.clock.sleeps.empty());
    // Logged once for the whole outage, with the system's reason.
    std::string errors = t.f.errorLog();
    std::size_t at = errors.find("Unable to list the running processes: ");
    ASSERT_NE(at, std::string::npos) << errors;
    EXPECT_TRUE(contains(errors.substr(at), "Error 1450: Insufficient system resources exist.")) << errors;
    EXPECT_EQ(errors.find("Unable to list the running processes: ", at + 1), std::string::npos);

    // Listed again: it runs, so nothing is started either.
    t.machine.snapshotFails = false;
    t.newLog();
    ASSERT_TRUE(t.cycle());
    std::string log = t.newLog();
    EXPECT_TRUE(contains(log, "The running processes can be listed again.")) << log;
    EXPECT_TRUE(contains(log, "kxClient.exe  executeLoop()"));
    EXPECT_TRUE(t.launcher.commandLines.empty());

    // A second outage is reported again; a program that really went is restarted after it.
    t.machine.snapshotFails = true;
    ASSERT_TRUE(t.cycle());
    EXPECT_TRUE(contains(t.newLog(), "Unable to list the running processes: "));
    t.removeProcess(u"kxClient.exe");
    t.machine.snapshotFails = false;
    ASSERT_TRUE(t.cycle());
    EXPECT_TRUE(contains(t.newLog(), "Process ' kxClient.exe ' not found. Re-Starting..."));
    EXPECT_EQ(t.launcher.commandLines.size(), 1u);
}

TEST(SnapshotFailure, FailedSecondLookStartsNothing) {
    loopFixture t("execute_loop_blind_second");
    ASSERT_TRUE(t.initialised);
    t.entry(0).notFoundCount = 2;
    t.f.clock.at(31000, [&] { t.machine.snapshotFails = true; });
    ASSERT_TRUE(t.cycle());
    EXPECT_TRUE(t.launcher.commandLines.empty());
    EXPECT_EQ(t.entry(0).notFoundCount, 2);
    EXPECT_EQ(t.entry(0).waitCycles, 0);
    EXPECT_TRUE(contains(t.f.errorLog(), "Unable to list the running processes: "));
    EXPECT_FALSE(contains(t.f.errorLog(), "not found"));
}

TEST(WaitForExit, PollsEveryHalfSecondUpToTwiceTheSeconds) {
    struct {
        const char* what;
        int64_t leavesAfterMs; // -1: never; 0: not running at all
        bool blind;            // every snapshot fails
        bool gone;
        std::vector<uint32_t> sleeps;
    } cases[] = {
        {"not running", 0, false, true, {}},
        {"leaves after 1.2 s", 1200, false, true, {500, 500, 500}},
        {"never leaves", -1, false, false, std::vector<uint32_t>(10, 500)},
        // A failed snapshot is no proof that it has gone: the wait runs to its end.
        {"cannot be listed", -1, true, false, std::vector<uint32_t>(10, 500)},
    };
    for (const auto& c : cases) {
        loopFixture t("execute_loop_wait");
        ASSERT_TRUE(t.initialised);
        if (c.leavesAfterMs != 0) t.machine.add(600, systemPid, u"kxClient.exe");
        if (c.leavesAfterMs > 0) t.f.clock.at(c.leavesAfterMs, [&] { t.removeProcess(u"kxClient.exe"); });
        t.machine.snapshotFails = c.blind;
        t.f.clock.sleeps.clear();
        EXPECT_EQ(t.entry(0).waitForExit(5), c.gone) << c.what;
        EXPECT_EQ(t.f.clock.sleeps, c.sleeps) << c.what;
    }
}

} // namespace
} // namespace kx::test
