#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <share.h>
#endif

#include "fake_processes.h"
#include "fake_service_system.h"
#include "fake_user_start.h"
#include "service/program_main.h"
#include "base/platform_rules.h"
#include "service_fixture.h"

namespace kx::test {
namespace {

// The states reported: `expected` up to the stop path's first stop-pending report, then the
// stop path's own progress reports (stop pending), then stopped.
void expectStates(const std::vector<uint32_t>& states, const std::vector<uint32_t>& expected) {
    ASSERT_GT(states.size(), expected.size()) << ::testing::PrintToString(states);
    EXPECT_EQ(std::vector<uint32_t>(states.begin(), states.begin() + expected.size()), expected);
    for (std::size_t i = expected.size(); i + 1 < states.size(); ++i) EXPECT_EQ(states[i], stateStopPending) << i;
    EXPECT_EQ(states.back(), stateStopped);
}

TEST(Lifecycle, FailedInitStillRunsTheStopPathAndReportsStopped) {
    serviceFixture f("lifecycle_noconfig");
    fakeServiceSystem scm(f.clock);
    f.service->runAsService();
    expectStates(scm.states, {stateStartPending, stateRunning, stateStopPending});
    EXPECT_EQ(scm.accepted[1], 0x101u);
    EXPECT_EQ(scm.accepted.back(), 0x100u); // stop and shutdown bits cleared on the way out
    EXPECT_TRUE(scm.closed);
    EXPECT_EQ(scm.stopEventAtClose, nullptr); // a late stop request finds no handle, not a closed one
    EXPECT_EQ(stopEvent, nullptr);
    // Up for an hour: no start-up wait beyond the fixed five seconds.
    EXPECT_EQ(f.clock.sleeps, (std::vector<uint32_t>{5000}));
    EXPECT_NE(f.errorLog().find("Config file not found: "), std::string::npos);
}

TEST(Lifecycle, StopRequestEndsTheCycleWaitAtOnce) {
    serviceFixture f("lifecycle_stop");
    f.writeCfg(minimalCfg);
    fakeServiceSystem scm(f.clock);
    f.clock.at(40000, [] { serviceCtrlHandler(controlStop); });
    f.service->runAsService();
    expectStates(scm.states, {stateStartPending, stateRunning, stateStopPending, stateStopPending});
    // The handler answered at 40 s, and the second 30-second wait ended there too.
    EXPECT_EQ(scm.times[2], 40000u);
    EXPECT_EQ(scm.times[3], 40000u);
    // The waits up to the stop; the stop path's own follow (the client's shutdown request and exit wait).
    ASSERT_GE(f.clock.sleeps.size(), 3u);
    EXPECT_EQ(std::vector<uint32_t>(f.clock.sleeps.begin(), f.clock.sleeps.begin() + 3), (std::vector<uint32_t>{5000, 30000, 30000}));
}

TEST(Lifecycle, StopDuringStartupWaitIsActedOnAtTheFirstWait) {
    // Booted 100 s ago: wait StartupWaittime - 5 = 15 s, then 5 s.
    serviceFixture f("lifecycle_boot", 1765000000, 100000);
    f.writeCfg(minimalCfg);
    fakeServiceSystem scm(f.clock);
    fakeUserStart users;
    f.clock.at(2000, [] { serviceCtrlHandler(controlStop); });
    f.service->runAsService();
    expectStates(scm.states, {stateStartPending, stateRunning, stateStopPending, stateStopPending});
    ASSERT_GE(scm.times.size(), 4u);
    EXPECT_EQ(scm.times[2], 2000u); // answered at once
    EXPECT_EQ(scm.times[3], 2000u); // the boot wait ends with the request; nothing is started
    ASSERT_GE(f.clock.sleeps.size(), 1u);
    EXPECT_EQ(f.clock.sleeps[0], 15000u);
    for (uint32_t ms : f.clock.sleeps) EXPECT_NE(ms, 30000u) << "a cycle's wait after the stop request";
    EXPECT_TRUE(users.calls.empty()) << "a program was started after the stop request";
}

TEST(Lifecycle, StartupWaitTakesStartupWaittimeFromTheFile) {
    // Booted 100 s ago. The wait comes before the configuration is read, so the value must come
    // from the file itself; the object's own field still holds the default then.
    const std::vector<std::pair<std::string, uint32_t>> cases = {
        {"StartupWaittime=60\r\n", 55000},
        {"  startupwaittime=60  \r\n", 55000},
        {"StartupWaittime=60\r\nStartupWaittime=30\r\n", 25000}, // the last line wins, as in the full read
        {"# StartupWaittime=60\r\n", 15000},
        {"StartupWaittime=\r\n", 15000},
        {"", 15000},
        {"StartupWaittime=3\r\n", 0}, // (3 - 5) s is no sleep at all
        {"StartupWaittime=300\r\n", 39000}, // an 8-bit field: 300 is 44
    };
    for (const auto& [lines, wait] : cases) {
        serviceFixture f("lifecycle_bootwait", 1765000000, 100000);
        f.writeCfg(std::string(minimalCfg) + lines);
        fakeServiceSystem scm(f.clock);
        f.clock.at(1, [] { serviceCtrlHandler(controlStop); });
        f.service->runAsService();
        std::vector<uint32_t> expected = {5000};
        if (wait) expected.insert(expected.begin(), wait);
        ASSERT_GE(f.clock.sleeps.size(), expected.size()) << lines;
        EXPECT_EQ(std::vector<uint32_t>(f.clock.sleeps.begin(), f.clock.sleeps.begin() + expected.size()), expected) << lines;
    }
}

TEST(Lifecycle, StartupWaitWithoutConfigurationFileIsTheDefault) {
    serviceFixture f("lifecycle_bootwait_nocfg", 1765000000, 100000);
    fakeServiceSystem scm(f.clock);
    f.service->runAsService();
    EXPECT_EQ(f.clock.sleeps, (std::vector<uint32_t>{15000, 5000}));
}

TEST(Lifecycle, SecondInstanceIsAskedThreeTimesFiveSecondsApart) {
    serviceFixture f("lifecycle_twice");
    fakeServiceSystem scm(f.clock);
    scm.otherInstanceAnswers = 3;
    f.service->runAsService();
    EXPECT_EQ(scm.states, (std::vector<uint32_t>{stateStartPending, stateRunning, stateStopped}));
    EXPECT_EQ(f.clock.sleeps, (std::vector<uint32_t>{5000, 5000}));
    EXPECT_NE(f.errorLog().find("kxAutostartservice  already running, shutting down\n"), std::string::npos);
    // Its event goes too, forgotten before it is closed.
    EXPECT_TRUE(scm.closed);
    EXPECT_EQ(scm.stopEventAtClose, nullptr);
    EXPECT_EQ(stopEvent, nullptr);
}

TEST(Lifecycle, SecondInstanceThatGoesAwayLetsTheServiceRun) {
    serviceFixture f("lifecycle_gone");
    fakeServiceSystem scm(f.clock);
    scm.otherInstanceAnswers = 2;
    f.service->runAsService();
    expectStates(scm.states, {stateStartPending, stateRunning, stateStopPending});
    EXPECT_EQ(f.clock.sleeps, (std::vector<uint32_t>{5000, 5000, 5000}));
}

TEST(Lifecycle, FailedHandlerRegistrationReportsNothing) {
    serviceFixture f("lifecycle_noreg");
    fakeServiceSystem scm(f.clock);
    scm.registerFails = true;
    f.service->runAsService();
    EXPECT_TRUE(scm.states.empty());
}

TEST(Lifecycle, OtherControlsReportTheStatusUnchanged) {
    serviceFixture f("lifecycle_interrogate");
    fakeServiceSystem scm(f.clock);
    serviceStatus.currentState = stateRunning;
    serviceCtrlHandler(4); // interrogate
    EXPECT_EQ(scm.states, (std::vector<uint32_t>{stateRunning}));
    EXPECT_FALSE(scm.eventFlag);
    for (uint32_t control : {controlShutdown, controlPreshutdown}) {
        stopEvent = &scm.eventFlag;
        serviceCtrlHandler(control);
        EXPECT_TRUE(scm.eventFlag);
        EXPECT_EQ(scm.states.back(), stateStopPending);
        scm.eventFlag = false;
    }
    stopEvent = nullptr;
}

TEST(Lifecycle, StopRequestAfterTheServiceStoppedLeavesItStopped) {
    serviceFixture f("lifecycle_latestop");
    fakeServiceSystem scm(f.clock);
    f.service->runAsService();
    ASSERT_EQ(scm.states.back(), stateStopped);
    serviceCtrlHandler(controlStop);
    EXPECT_EQ(scm.states.back(), stateStopped);
    EXPECT_EQ(serviceStatus.currentState, stateStopped);
    serviceCtrlHandler(4); // a later interrogation still sees it stopped
    EXPECT_EQ(scm.states.back(), stateStopped);
}

// Records the status reports made before the stop path runs.
class recordingService final : public _kxAutostartservice_win {
public:
    explicit recordingService(fakeServiceSystem& system) : scm(system) {}
    void serviceShutdown() override {
        statesAtShutdown = scm.states;
        logInfo("stop path");
    }
    fakeServiceSystem& scm;
    std::vector<uint32_t> statesAtShutdown;
};

TEST(Lifecycle, StopPathRunsAfterStopPendingAndClosingLinesAreLogged) {
    serviceFixture f("lifecycle_closing");
    f.writeCfg(std::string(minimalCfg) + "writeLogFile=1\r\n");
    fakeServiceSystem scm(f.clock);
    auto owned = std::make_unique<recordingService>(scm);
    recordingService& service = *owned;
    char arg0[] = "kxAutostartservice.exe";
    char* argv[] = {arg0, nullptr};
    ASSERT_TRUE(service.resolveStartupPaths(1, argv));
    service.cfg.writeLogFile = true; // before the file is read too, so that the first line is kept
    f.clock.at(40000, [] { serviceCtrlHandler(controlStop); });
    service.runAsService();

    EXPECT_EQ(service.statesAtShutdown, (std::vector<uint32_t>{stateStartPending, stateRunning, stateStopPending, stateStopPending}));
    EXPECT_EQ(scm.states.back(), stateStopped);
    std::string log = f.mainLog();
    std::size_t at = 0;
    for (const char* line : {"] Service object initialized\r\n", "] executeFirstGlobal done\r\n", "] Service object going down\r\n",
                             "] stop path\r\n", "] Service down\r\n"}) {
        std::size_t found = log.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << " missing or out of order in\n" << log;
        if (found != std::string::npos) at = found;
    }
}

TEST(Lifecycle, StartOnceEndsTheLoopAfterTheFirstExecution) {
    serviceFixture f("lifecycle_once");
    fakeProcesses machine;
    machine.add(500, 4, u"kxClient.exe");
    f.writeCfg(std::string(minimalCfg) + "StartOnce=1\r\n");
    f.service->consoleMode = true;
    f.service->notAsService = true;
    EXPECT_TRUE(f.service->loopExecute());
    EXPECT_TRUE(f.clock.sleeps.empty());
    EXPECT_NE(f.console.find("cfg.startOnce set, exiting"), std::string::npos);
    EXPECT_NE(f.console.find("executeFirstGlobal done"), std::string::npos);
}

TEST(Lifecycle, TestModesSleepInsteadOfWaitingOnTheEvent) {
    serviceFixture f("lifecycle_sleep");
    bool consulted = false;
    f.clock.eventSignalled = [&](void*) { return consulted = true; };
    f.service->notAsService = true;
    EXPECT_TRUE(f.service->loopWait());
    EXPECT_EQ(f.clock.sleeps, (std::vector<uint32_t>{30000}));
    EXPECT_FALSE(consulted);
    // Without a stop event the one-second stop test fails, which counts as a stop request.
    EXPECT_TRUE(f.service->stopRequested());
}

TEST(Lifecycle, StopRequestedSeesTheEventWithinOneSecond) {
    serviceFixture f("lifecycle_stoptest");
    bool flag = false;
    f.clock.eventSignalled = [&](void*) {
        bool was = flag;
        flag = false;
        return was;
    };
    stopEvent = &flag;
    EXPECT_FALSE(f.service->stopRequested());
    f.clock.at(500, [&] { flag = true; });
    EXPECT_TRUE(f.service->stopRequested());
    EXPECT_FALSE(flag); // consumed
    stopEvent = nullptr;
}

TEST(Lifecycle, ServerWatchedFollowsTheFirstTwoEntries) {
    serviceFixture f("lifecycle_server");
    f.writeCfg(std::string(minimalCfg) + "Executable2=debugC:\\farm\\bin\\win64\\kxServer.exe\r\nStartOnce=1\r\n");
    EXPECT_TRUE(f.service->loopExecute());
    EXPECT_FALSE(f.service->entries[0].isServer);
    EXPECT_TRUE(f.service->entries[1].isServer);
    EXPECT_TRUE(f.service->cfg.serverWatched);
    EXPECT_FALSE(f.service->entries[2].enabled);
    // A later read of the file (the login-user start reads it again) keeps it.
    EXPECT_TRUE(f.service->readCfg(false));
    EXPECT_TRUE(f.service->cfg.serverWatched);
}

// The first read and every later one judge a file alike: no password is refused on Windows and
// accepted on Linux, where a start as the login user needs none.
TEST(Lifecycle, ReadAndReReadAgreeOnAMissingPassword) {
    for (targetSystem system : {targetSystem::windowsSystem, targetSystem::linuxSystem}) {
        targetSystemScope rules(system);
        const bool linux = system == targetSystem::linuxSystem;
        serviceFixture f(linux ? "lifecycle_nopassword_linux" : "lifecycle_nopassword_windows");
        // The fixture's folder is a Windows one: the files lie beside the test under either rules.
        const std::string stem = linux ? "nopassword_linux" : "nopassword_windows";
        f.service->cfgFile.assign((stem + ".cfg").c_str());
        f.service->errorLogFile.assign((stem + "_Errors.log").c_str());
        writeFile(f.service->cfgFile.c_str(), "loginUser=render\r\nExecutable=debug/farm/bin/lx64/kxClient\r\n");
        EXPECT_EQ(f.service->readCfg(false), linux);
        EXPECT_EQ(f.service->rereadCfg(), linux);
        std::string errors = readFile(f.service->errorLogFile.c_str());
        EXPECT_EQ(errors.find("No loginPassword set in config file! ") == std::string::npos, linux) << errors;
    }
}

TEST(Lifecycle, SetWaitCyclesReachesAllEntries) {
    serviceFixture f("lifecycle_waitcycles");
    int32_t cycles = 4;
    f.service->setWaitCycles(&cycles);
    for (auto& e : f.service->entries) EXPECT_EQ(e.waitCycles, 4);
}

// A run that cannot start supervising tells the service manager why: a service-specific exit
// code per cause, so that recovery actions restart it and `sc query` shows the cause.
TEST(Lifecycle, UnusableConfigurationEndsWithItsServiceSpecificCode) {
    const std::vector<std::pair<std::string, uint32_t>> cases = {
        {"", runFailureCfgMissing},
        {"loginPassword=secret\r\nExecutable=debugC:\\farm\\bin\\win64\\kxClient.exe\r\n", runFailureNoLoginUser},
        {"loginUser=render\r\nExecutable=debugC:\\farm\\bin\\win64\\kxClient.exe\r\n", runFailureNoLoginPassword},
        {"loginUser=render\r\nloginPassword=kxCAABCDE\r\nExecutable=debugC:\\farm\\bin\\win64\\kxClient.exe\r\n",
         runFailureCfgInvalid},
        {minimalCfg, runFailureNone},
    };
    for (const auto& [content, code] : cases) {
        serviceFixture f("lifecycle_exitcode");
        if (!content.empty()) f.writeCfg(content);
        fakeServiceSystem scm(f.clock);
        f.clock.at(40000, [] { serviceCtrlHandler(controlStop); });
        f.service->runAsService();
        ASSERT_FALSE(scm.records.empty()) << content;
        const serviceStatusRecord& last = scm.records.back();
        EXPECT_EQ(last.currentState, stateStopped) << content;
        EXPECT_EQ(last.win32ExitCode, code == runFailureNone ? 0u : 1066u) << content;
        EXPECT_EQ(last.serviceSpecificExitCode, static_cast<uint32_t>(code)) << content;
        // The run still went through the stop path; the process was not ended early.
        EXPECT_TRUE(scm.exitCodes.empty()) << content;
    }
}

TEST(Lifecycle, StartupPathThatDoesNotFitEndsWithCodeOne) {
    serviceFixture f("lifecycle_longpath");
    fakeServiceSystem scm(f.clock);
    // The system hands over a module path longer than any start-up path may be.
    std::string exe = "C:\\" + std::string(230, 'm') + "\\kxAutostartservice.exe";
    setModuleFileNameOverride(exe.c_str());
    f.service->runAsService();
    setModuleFileNameOverride(f.exePath.c_str());
    ASSERT_FALSE(scm.records.empty());
    EXPECT_EQ(scm.records.back().win32ExitCode, 1066u);
    EXPECT_EQ(scm.records.back().serviceSpecificExitCode, static_cast<uint32_t>(runFailureStartupPaths));
}

// The test modes end with 1 for the same causes, 0 after a run that did its job.
TEST(Lifecycle, TestModesExitWithOneWhenTheConfigurationCannotBeUsed) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"", 1}, // no file
        {"loginUser=render\r\nExecutable=debugC:\\farm\\bin\\win64\\kxClient.exe\r\n", 1},
        {std::string(minimalCfg) + "StartOnce=1\r\n", 0},
    };
    for (const char* mode : {"-test", "-testonce"}) {
        for (const auto& [content, code] : cases) {
            serviceFixture f("lifecycle_testmode");
            if (!content.empty()) f.writeCfg(content);
            fakeProcesses machine;
            machine.add(500, 4, u"kxClient.exe");
            char arg0[] = "kxAutostartservice.exe";
            std::string flag = mode;
            char* argv[] = {arg0, flag.data(), nullptr};
            EXPECT_EQ(programMain(2, argv), code) << mode << " " << content;
        }
    }
}

#ifdef _WIN32
TEST(Lifecycle, ConfigurationThatCannotBeOpenedHasItsOwnCode) {
    serviceFixture f("lifecycle_unreadable");
    f.writeCfg(minimalCfg);
    // Another process holding the file without sharing, as an editor saving it may.
    std::FILE* held = _fsopen(f.path("kxAutostartservice.cfg").c_str(), "rb", _SH_DENYRW);
    ASSERT_NE(held, nullptr);
    fakeServiceSystem scm(f.clock);
    f.service->runAsService();
    std::fclose(held);
    ASSERT_FALSE(scm.records.empty());
    EXPECT_EQ(scm.records.back().win32ExitCode, 1066u);
    EXPECT_EQ(scm.records.back().serviceSpecificExitCode, static_cast<uint32_t>(runFailureCfgUnreadable));
}
#endif

TEST(Lifecycle, EndingAtOnceReportsStoppedWithTheCodeAndSkipsTheStopPath) {
    serviceFixture f("lifecycle_endnow");
    f.writeCfg(minimalCfg);
    fakeServiceSystem scm(f.clock);
    serviceStatusHandle = &scm;
    serviceStatus = {};
    serviceStatus.currentState = stateRunning;
    serviceStatus.controlsAccepted = 0x101;
    f.service->endProcessNow(runFailureRevertToSelf);
    ASSERT_EQ(scm.records.size(), 1u);
    EXPECT_EQ(scm.records[0].currentState, stateStopped);
    EXPECT_EQ(scm.records[0].win32ExitCode, 1066u);
    EXPECT_EQ(scm.records[0].serviceSpecificExitCode, 7u);
    EXPECT_EQ(scm.records[0].controlsAccepted, 0u);
    EXPECT_EQ(scm.exitCodes, std::vector<uint32_t>{7});
    EXPECT_EQ(f.service->failure, runFailureRevertToSelf);

    // In the test modes there is no service manager: the process ends with 1.
    serviceFixture g("lifecycle_endnow_test");
    fakeServiceSystem console(g.clock);
    g.service->notAsService = true;
    g.service->endProcessNow(runFailureRevertToSelf);
    EXPECT_TRUE(console.records.empty());
    EXPECT_EQ(console.exitCodes, std::vector<uint32_t>{1});
}

// Two slow programs: the stop path's waits each move the check point on, with a wait hint, so
// the service manager sees a long stop progressing.
TEST(Lifecycle, StopPendingCheckPointRisesThroughTheStopPath) {
    serviceFixture f("lifecycle_progress");
    f.writeCfg(std::string(minimalCfg) + "Executable2=debugC:\\farm\\bin\\win64\\kxRender.exe\r\nNoLocalCopy=1\r\nNoLocalCopy2=1\r\n");
    fakeServiceSystem scm(f.clock);
    scm.machine.add(600, 4, u"kxRender.exe"); // neither program ever ends by itself
    f.clock.at(40000, [] { serviceCtrlHandler(controlStop); });
    f.service->runAsService();

    std::vector<serviceStatusRecord> pending;
    for (const serviceStatusRecord& r : scm.records)
        if (r.currentState == stateStopPending) pending.push_back(r);
    ASSERT_GE(pending.size(), 5u);
    for (std::size_t i = 0; i < pending.size(); ++i) {
        EXPECT_EQ(pending[i].checkPoint, i + 1) << i;
        EXPECT_GT(pending[i].waitHint, 0u) << i;
    }
    // Each exit wait is announced with a hint longer than the wait itself; the third entry has
    // no program and is not waited for.
    int exitWaits = 0;
    for (const serviceStatusRecord& r : pending)
        if (r.waitHint == stopExitWaitHintMs) ++exitWaits;
    EXPECT_EQ(exitWaits, 2);
    // Both programs outlived their waits and were killed, each kill announced too.
    int kills = 0;
    for (const serviceStatusRecord& r : pending)
        if (r.waitHint == stopKillWaitHintMs) ++kills;
    EXPECT_EQ(kills, 2);
    EXPECT_GT(stopExitWaitHintMs, 20000u);
    EXPECT_EQ(scm.records.back().checkPoint, 0u);
    EXPECT_EQ(scm.records.back().waitHint, 0u);
}

// The handler and the service thread share the stop event: the handler must never signal an
// event that the service thread has closed. The handler is held inside its signal while the
// service thread comes to close the event; the close must wait for it.
TEST(Lifecycle, StopRequestNeverSignalsAClosedEvent) {
    serviceFixture f("lifecycle_race");
    f.writeCfg(std::string(minimalCfg) + "StartOnce=1\r\n");

    class racingSystem final : public serviceSystem {
    public:
        int startDispatcher() override {
            serviceMain(0, nullptr);
            return 1;
        }
        void* registerCtrlHandler() override { return this; }
        void reportStatus(void*, const serviceStatusRecord&) override {}
        void* createStopEvent() override { return &event; }
        void signalEvent(void*) override {
            // Gives the service thread every chance to close the event meanwhile.
            std::unique_lock<std::mutex> lock(m);
            inSignal = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return closed; });
            signalledAfterClose = closed;
            signalled = true;
        }
        void closeEvent(void*) override {
            std::lock_guard<std::mutex> lock(m);
            closed = true;
            changed.notify_all();
        }
        bool anotherInstanceRunning(const char*) override { return false; }
        void exitProcess(uint32_t) override {}

        int event = 0;
        std::mutex m;
        std::condition_variable changed;
        bool inSignal = false, closed = false, signalled = false, signalledAfterClose = false;
    } scm;
    setServiceSystem(&scm);
    fakeProcesses machine;
    machine.add(500, 4, u"kxClient.exe");
    std::thread handler;
    f.clock.at(1, [&] {
        handler = std::thread([] { serviceCtrlHandler(controlStop); });
        // The service thread goes on only once the handler is inside its signal.
        std::unique_lock<std::mutex> lock(scm.m);
        scm.changed.wait_for(lock, std::chrono::seconds(10), [&] { return scm.inSignal; });
    });
    f.service->runAsService();
    if (handler.joinable()) handler.join();
    setServiceSystem(nullptr);
    EXPECT_TRUE(scm.signalled);
    EXPECT_FALSE(scm.signalledAfterClose);
    EXPECT_TRUE(scm.closed);
}

} // namespace
} // namespace kx::test
