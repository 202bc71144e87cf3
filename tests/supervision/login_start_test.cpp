// The start as the login user on scripted calls, in virtual time: logon retries, profile, token
// choice, impersonation, the command line, creation retries and the clean-up. After every test
// no handle is left open, the password buffer was wiped after each logon call, and no log line
// carries the password in any form.
#include "supervision/login_start.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "base/error_text.h"
#include "config/derived_cfg.h"
#include "config/encoded_values.h"
#include "encoded_text.h"
#include "fake_launcher.h"
#include "fake_processes.h"
#include "fake_user_start.h"
#include "service_fixture.h"
#include "service/autostart_service.h"

namespace kx::test {
namespace {

// encodedCA turns this into the configured value. checkNothingLeaks searches every log for both
// the plain and the configured form.
const std::string plainPassword = "s3cret-Pw";

// The system's text for a code, as the log shows it (the build host has no message table).
std::string errorText(uint32_t code) { return systemErrorText(code).c_str(); }

// One service with its configuration, the privileges of its token and the scripted user-start
// calls. `checkNothingLeaks` is what every start must leave behind.
class loginScene {
public:
    // The configuration is written at construction, so the first rereadCfg inside start already
    // finds the login user, domain and password.
    explicit loginScene(const std::string& extra = "", const std::string& executable = defaultExecutable) {
        writeCfg(extra, executable);
    }

    static constexpr const char* defaultExecutable = "C:\\farm\\bin\\win64\\kxClient.exe";

    // The configuration of every test, with `extra` lines appended.
    void writeCfg(const std::string& extra, const std::string& executable = defaultExecutable) {
        // The program path carries the "debug" prefix. The plain-text path in
        // FailedReReadKeepsTheRunningConfiguration is refused with "Unable to decode executable".
        // writeLogFile=1 produces the main and error logs that the tests read.
        fixture.writeCfg("loginUser=render\r\nloginDomain=FARM\r\nloginPassword=" + configuredPassword +
                         "\r\nExecutable=debug" + executable + "\r\nNoLocalCopy=1\r\nwriteLogFile=1\r\n" + extra);
    }

    _watchProcess_win& entry() { return fixture.service->entries[0]; }

    // Unless commandStart is set, the configuration is read again first. A command start therefore
    // runs with whatever record the service already holds.
    bool start(const std::string& path = "", const std::vector<std::u16string>& arguments = {}, bool commandStart = false) {
        _textList list;
        for (const std::u16string& a : arguments) list.append(textView<char16_t>(a.data(), a.size()));
        // As the watched start does before it chooses the way of starting.
        if (!commandStart) fixture.service->rereadCfg();
        bool started = entry().startExecutable(str500(path.c_str()), list, commandStart);
        // Whatever the configuration made of the password for the command line must stay out
        // of the logs.
        if (fixture.service->cfg.changeUser) userValues.emplace_back(userLaunchValue(fixture.service->cfg).c_str());
        return started;
    }

    // Checks the fake system's counters for open handles and for password or command-line buffers
    // left unwiped. It then scans the main log, the error log and the console text together for
    // the plain password, the configured password and each collected -user value.
    void checkNothingLeaks() {
        EXPECT_EQ(system.openHandles(), 0) << "left open after the start";
        EXPECT_EQ(system.passwordLeftInMemory, 0);
        EXPECT_EQ(system.commandLineLeftInMemory, 0) << "the command line with the -user value not wiped";
        std::string logs = fixture.mainLog() + fixture.errorLog() + fixture.console;
        EXPECT_EQ(logs.find(plainPassword), std::string::npos) << "the plain password in a log";
        EXPECT_EQ(logs.find(configuredPassword), std::string::npos) << "the configured password in a log";
        for (const std::string& value : userValues) EXPECT_EQ(logs.find(value), std::string::npos) << "the -user value in a log";
    }

    // rfind(prefix, 0) can only match at position 0, so this is a prefix test. "create" matches
    // "create logon environment" but not "recreate".
    std::vector<std::string> callsStartingWith(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const std::string& call : system.calls)
            if (call.rfind(prefix, 0) == 0) found.push_back(call);
        return found;
    }
    // Counts only calls equal to the whole text, unlike callsStartingWith.
    int count(const std::string& call) const { return static_cast<int>(std::count(system.calls.begin(), system.calls.end(), call)); }

    std::string configuredPassword = encodedCA(plainPassword);
    std::vector<std::string> userValues;
    serviceFixture fixture{"login_start"};
    fakeProcesses machine;
    fakeUserStart system;
};

// Runs checkNothingLeaks after each test of this fixture. The table-driven TEST cases below build
// their own scenes and call it themselves.
class LoginStart : public ::testing::Test {
protected:
    void TearDown() override { scene.checkNothingLeaks(); }
    loginScene scene;
    // These references are bound to members of scene. scene is declared first, so it is
    // constructed before they are bound.
    serviceFixture& fixture = scene.fixture;
    fakeUserStart& system = scene.system;
    bool start(const std::string& path = "", const std::vector<std::u16string>& arguments = {}, bool commandStart = false) {
        return scene.start(path, arguments, commandStart);
    }
    void writeCfg(const std::string& extra, const std::string& executable = loginScene::defaultExecutable) {
        scene.writeCfg(extra, executable);
    }
    std::vector<std::string> callsStartingWith(const std::string& prefix) const { return scene.callsStartingWith(prefix); }
    _watchProcess_win& entry() { return scene.entry(); }
};

// Four scripted logon failures give four attempts and three pauses of 5000 ms. No pause follows
// the last failure, and nothing is impersonated or created.
TEST_F(LoginStart, WrongPasswordIsTriedFourTimesFiveSecondsApart) {
    system.logonResults = {1326, 1326, 1326, 1326};
    EXPECT_FALSE(start());
    EXPECT_EQ(callsStartingWith("logon FARM\\render").size(), 4u);
    EXPECT_EQ(system.passwords, std::vector<std::string>(4, plainPassword));
    // The fixture's virtual clock records each sleep instead of waiting, so the three 5-second
    // pauses cost no real time.
    EXPECT_EQ(fixture.clock.sleeps, std::vector<uint32_t>(3, 5000));
    EXPECT_TRUE(callsStartingWith("create").empty());
    EXPECT_TRUE(callsStartingWith("impersonate").empty());

    std::string errors = fixture.errorLog();
    const std::string failure = "Unable to logon user 'FARM\\render' (to start 'C:\\farm\\bin\\win64\\kxClient.exe').";
    // The failure sentence is logged once per attempt. The first three add the retry notice and
    // the system text, and only those three carry the notice.
    EXPECT_EQ(occurrences(errors, failure), 4);
    EXPECT_EQ(occurrences(errors, failure + "  Retrying in 5 sec...  " + errorText(1326)), 3);
    EXPECT_EQ(occurrences(errors, " Retrying in 5 sec... "), 3);
    // The last line tells the error without announcing another attempt.
    std::size_t last = errors.rfind(failure);
    EXPECT_EQ(errors.find(" Retrying", last), std::string::npos);
    // In the last line, the system text follows the failure sentence after a single blank. Its
    // offset is therefore last plus the sentence length plus 1.
    EXPECT_EQ(errors.find(errorText(1326), last), last + failure.size() + 1);
}

TEST_F(LoginStart, LogonThatSucceedsOnARetryStartsTheProgram) {
    // Two scripted failures are followed by a success once the list runs out. That gives three
    // logons and two pauses, and the program is created once.
    system.logonResults = {1326, 1311};
    EXPECT_TRUE(start());
    EXPECT_EQ(callsStartingWith("logon").size(), 3u);
    EXPECT_EQ(fixture.clock.sleeps, std::vector<uint32_t>(2, 5000));
    EXPECT_EQ(system.applications, std::vector<std::string>{"C:\\farm\\bin\\win64\\kxClient.exe"});
}

TEST_F(LoginStart, LongLogonFailureTextIsCutAt200) {
    // A 300-character folder name makes the failure sentence longer than the 200-character limit.
    writeCfg("", "C:\\farm\\" + std::string(300, 'p') + "\\kxClient.exe");
    system.logonResults = {1326, 1326, 1326, 1326};
    EXPECT_FALSE(start());
    std::string head = "Unable to logon user 'FARM\\render' (to start 'C:\\farm\\";
    // The head is 54 characters long, so 146 'p's complete the 200-character cut. The closing
    // quote and "')." of the sentence are lost.
    std::string cut = head + std::string(200 - head.size(), 'p');
    std::string errors = fixture.errorLog();
    EXPECT_EQ(occurrences(errors, cut + "  Retrying in 5 sec... "), 3);
    // Even after the cut, the retry notice or the system text is appended, each behind the
    // truncated sentence.
    EXPECT_EQ(occurrences(errors, cut + " " + errorText(1326)), 1);
}

// Creation codes 2 and 53 are retried with a pause of 7000 ms, up to seven attempts. Any other
// code ends the start at once. The number in parentheses depends on the case: 2 for a last failure
// of 2, 3 for 53, 4 for other codes on the configured program, 5 for a given path.
TEST(LoginStartCases, CreationErrorsAndRetries) {
    struct {
        std::deque<uint32_t> results;
        std::string path;
        bool started;
        int attempts;
        int retryLines;
        std::string errorLine; // empty: none expected
    } cases[] = {
        {{53, 53}, "", true, 3, 2, ""},
        {{2}, "", true, 2, 1, ""},
        {std::deque<uint32_t>(7, 2), "", false, 7, 6, "Unable to start process as user(2).  C:\\farm\\bin\\win64\\kxClient.exe " + errorText(2)},
        {std::deque<uint32_t>(7, 53), "", false, 7, 6, "Unable to start process as user(3).  C:\\farm\\bin\\win64\\kxClient.exe " + errorText(53)},
        {{2, 53, 2, 53, 2, 53, 2}, "", false, 7, 6, "Unable to start process as user(2).  C:\\farm\\bin\\win64\\kxClient.exe " + errorText(2)},
        {{5}, "", false, 1, 0, "Unable to start process as user(4).  C:\\farm\\bin\\win64\\kxClient.exe " + errorText(5)},
        {{53, 193}, "", false, 2, 1, "Unable to start process as user(4).  C:\\farm\\bin\\win64\\kxClient.exe " + errorText(193)},
        {{5}, "C:\\tools\\helper.exe", false, 1, 0, "Unable to start process as user(5).  C:\\tools\\helper.exe " + errorText(5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.errorLine + " after " + std::to_string(c.attempts));
        loginScene scene;
        serviceFixture& f = scene.fixture;
        fakeUserStart& calls = scene.system;
        calls.createResults = c.results;
        EXPECT_EQ(scene.start(c.path), c.started);
        // Every creation attempt adds its application. For example, {53, 193} gives two attempts:
        // 53 is retried, and 193 then stops the start.
        EXPECT_EQ(calls.applications.size(), static_cast<std::size_t>(c.attempts));
        // Every failure with 2 or 53 is followed by a pause, the seventh too.
        int pauses = static_cast<int>(std::count_if(c.results.begin(), c.results.end(), [](uint32_t e) { return e == 2 || e == 53; }));
        EXPECT_EQ(f.clock.sleeps, std::vector<uint32_t>(static_cast<std::size_t>(pauses), 7000));
        std::string log = f.mainLog();
        EXPECT_EQ(occurrences(log, "Retrying to start in 7s. Error was: Unable to start process as user.  C:\\"), c.retryLines);
        std::string errors = f.errorLog();
        if (c.errorLine.empty()) EXPECT_EQ(errors.find("Unable to start process as user"), std::string::npos);
        else EXPECT_EQ(occurrences(errors, c.errorLine), 1) << errors;
        // Whatever happened, the identity goes back and every handle is released.
        EXPECT_EQ(scene.count("revert"), 1);
        EXPECT_EQ(scene.count("destroyEnvironment"), 1);
        // Each case builds its own scene with fresh fakes, and this TEST has no TearDown, so the
        // leak check is made here for every case.
        scene.checkNothingLeaks();
    }
}

// ElevateToken=1 together with elevation type 3 makes the start use the linked token, as
// TokenChoice shows, so two tokens are open.
TEST_F(LoginStart, CleanUpInItsOrderAndBothTokensClosed) {
    writeCfg("ElevateToken=1\r\n");
    system.elevationTypeValue = 3;
    ASSERT_TRUE(start());
    std::vector<std::string> tail(system.calls.end() - 6, system.calls.end());
    // The process and thread handles go first, then the environment. The identity is reverted
    // before the linked token is closed, and the logon token is closed last.
    EXPECT_EQ(tail, (std::vector<std::string>{"close thread", "close process", "destroyEnvironment", "revert", "close linked",
                                              "close logon"}));
}

// The linked token is used only when ElevateToken=1, the type query succeeds, the type is 3 and
// the linked-token query succeeds. Every other case keeps the logon token and logs why.
TEST(LoginStartCases, TokenChoice) {
    struct {
        std::string cfg;
        uint32_t typeError, type, linkedError;
        std::string used;
        std::vector<std::string> lines; // debug lines in order
    } cases[] = {
        {"ElevateToken=0\r\n", 0, 3, 0, "logon", {"Not elevating token."}},
        {"ElevateToken=1\r\n", 87, 3, 0, "logon", {"Unable to get TokenElevationType from user token. " + errorText(87), "Not elevating token."}},
        {"ElevateToken=1\r\n", 0, 1, 0, "logon", {"Elevated token."}},
        {"ElevateToken=1\r\n", 0, 2, 0, "logon", {"Elevated token."}},
        {"ElevateToken=1\r\n", 0, 3, 0, "linked", {"Elevating Token using linkedToken.LinkedToken."}},
        {"ElevateToken=1\r\n", 0, 3, 1312, "logon", {"Unable to get TokenLinkedToken from user token. " + errorText(1312), "Not elevating token."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.front());
        loginScene scene(c.cfg);
        serviceFixture& f = scene.fixture;
        fakeUserStart& calls = scene.system;
        calls.elevationTypeError = c.typeError;
        calls.elevationTypeValue = c.type;
        calls.linkedTokenError = c.linkedError;
        EXPECT_TRUE(scene.start());
        // The chosen token serves all three steps: impersonation, the environment block and the
        // creation.
        EXPECT_NE(std::find(calls.calls.begin(), calls.calls.end(), "impersonate " + c.used), calls.calls.end());
        EXPECT_NE(std::find(calls.calls.begin(), calls.calls.end(), "environment " + c.used), calls.calls.end());
        EXPECT_NE(std::find(calls.calls.begin(), calls.calls.end(), "create " + c.used + " environment"), calls.calls.end());
        std::string log = f.mainLog();
        // The expected lines are searched in order, each from where the previous one was found,
        // starting at the logon success. The last of them must come before the impersonation
        // success.
        std::size_t at = log.find("LogonUser successful.");
        for (const std::string& line : c.lines) {
            at = log.find(line, at);
            EXPECT_NE(at, std::string::npos) << line;
        }
        EXPECT_LT(at, log.find("ImpersonateLoggedOnUser successful."));
        scene.checkNothingLeaks();
    }
}

// With the linked token chosen and impersonation failing, nothing is created and nothing is
// reverted, since the identity never changed. Both tokens are closed, the linked one first.
TEST_F(LoginStart, FailedImpersonationStartsNothingAndClosesBothTokens) {
    writeCfg("ElevateToken=1\r\n");
    system.elevationTypeValue = 3;
    system.impersonateError = 6;
    EXPECT_FALSE(start());
    EXPECT_TRUE(callsStartingWith("create").empty());
    EXPECT_TRUE(callsStartingWith("revert").empty());
    std::vector<std::string> tail(system.calls.end() - 3, system.calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"impersonate linked", "close linked", "close logon"}));
    EXPECT_NE(fixture.errorLog().find("Unable to ImpersonateLoggedOnUser " + errorText(6)), std::string::npos);
    // No start time is recorded for a failed start.
    EXPECT_EQ(entry().startedAt, 0u);
}

// The service manager's side of a process that ends at once: what it was told, and the ending.
class endingServiceSystem final : public serviceSystem {
public:
    endingServiceSystem() { setServiceSystem(this); }
    ~endingServiceSystem() override { setServiceSystem(nullptr); }
    int startDispatcher() override { return 0; }
    void* registerCtrlHandler() override { return this; }
    void reportStatus(void*, const serviceStatusRecord& status) override { reports.push_back(status); }
    void* createStopEvent() override { return nullptr; }
    void signalEvent(void*) override {}
    void closeEvent(void*) override {}
    bool anotherInstanceRunning(const char*) override { return false; }
    void exitProcess(uint32_t code) override { exitCodes.push_back(code); }
    std::vector<serviceStatusRecord> reports;
    std::vector<uint32_t> exitCodes;
};

// A service thread left in the login user's account must not go on: the process ends at once
// with its own code, and the started program is left running for the restarted service.
TEST_F(LoginStart, FailedRevertEndsTheProcessAtOnce) {
    endingServiceSystem scm;
    // The start reports through this global handle. The state is set to running so that the single
    // report shows the change to stopped.
    serviceStatusHandle = &scm;
    serviceStatus = {};
    serviceStatus.currentState = stateRunning;
    system.revertError = 1314;
    EXPECT_FALSE(start());
    EXPECT_NE(fixture.errorLog().find("Unable to RevertToSelf " + errorText(1314)), std::string::npos);
    // exitProcess is asked exactly once, with the code that names a failed revert.
    EXPECT_EQ(scm.exitCodes, std::vector<uint32_t>{runFailureRevertToSelf});
    ASSERT_EQ(scm.reports.size(), 1u);
    EXPECT_EQ(scm.reports[0].currentState, stateStopped);
    EXPECT_EQ(scm.reports[0].win32ExitCode, 1066u);
    // The service-specific exit code in the report is the same code that was given to exitProcess.
    EXPECT_EQ(scm.reports[0].serviceSpecificExitCode, static_cast<uint32_t>(runFailureRevertToSelf));
    // The program was created and is not touched.
    EXPECT_EQ(callsStartingWith("create").size(), 1u);
    // The program was already created when the revert failed, and it is neither killed nor
    // recorded as started.
    EXPECT_TRUE(scene.machine.killed.empty());
    EXPECT_EQ(entry().startedAt, 0);
    // Clears the global handle so that later tests do not report to the destroyed scm.
    serviceStatusHandle = nullptr;
}

TEST_F(LoginStart, ProcessGetsTheUsersOwnEnvironmentInSixteenBitCharacters) {
    system.createResults = {2}; // a retry creates again with the same block and flags
    EXPECT_TRUE(start());
    // One entry that is false means the environment block was built once, without the service's
    // own variables. The retry after code 2 reuses that block.
    EXPECT_EQ(system.environmentInherits, std::vector<bool>{false});
    EXPECT_EQ(system.flags, (std::vector<uint32_t>{0x600, 0x600})); // CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP
    EXPECT_EQ(callsStartingWith("create"), (std::vector<std::string>{"create logon environment", "create logon environment"}));
}

// When the user's environment cannot be built, the creation passes no block ("none"), and there is
// nothing to destroy afterwards.
TEST_F(LoginStart, FailedEnvironmentLeavesTheServicesOwn) {
    system.environmentError = 6;
    EXPECT_TRUE(start());
    EXPECT_EQ(callsStartingWith("create"), std::vector<std::string>{"create logon none"});
    EXPECT_TRUE(callsStartingWith("destroyEnvironment").empty());
}

// A failed profile-path query leaves the path empty in the load call. A failed load and an
// unloaded HKCU are logged, but the start goes on. LoadUserProfile=0 skips both the profile calls
// and the two privilege adjustments.
TEST(LoginStartCases, Profile) {
    struct {
        std::string cfg;
        uint32_t pathError;
        uint32_t loadError;
        bool hkcu;
        std::string loadCall; // empty: no profile is loaded
        std::string errorLine;
    } cases[] = {
        {"", 2221, 0, true, "loadProfile logon render ", ""},
        {"", 0, 0, true, "loadProfile logon render \\\\fs\\profiles\\render", ""},
        {"", 2221, 5, true, "loadProfile logon render ", "LoadUserProfile failed:  " + errorText(5)},
        {"", 2221, 0, false, "loadProfile logon render ", "LoadUserProfile failed. HKCU not loaded:  " + errorText(1008)},
        {"LoadUserProfile=0\r\n", 0, 0, true, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loadCall + c.errorLine);
        loginScene scene(c.cfg);
        serviceFixture& f = scene.fixture;
        fakeProcesses& token = scene.machine;
        fakeUserStart& calls = scene.system;
        calls.profilePathError = c.pathError;
        calls.profilePath = u"\\\\fs\\profiles\\render";
        calls.loadProfileError = c.loadError;
        calls.hkcuLoaded = c.hkcu;
        calls.loadProfileLastError = 1008;
        EXPECT_TRUE(scene.start());
        std::vector<std::string> profileCalls;
        for (const std::string& call : calls.calls)
            if (call.rfind("profilePath", 0) == 0 || call.rfind("loadProfile", 0) == 0) profileCalls.push_back(call);
        std::vector<std::string> adjusted;
        for (const std::string& call : token.calls)
            if (call.rfind("adjust", 0) == 0) adjusted.push_back(call);
        if (c.loadCall.empty()) {
            EXPECT_TRUE(profileCalls.empty());
            EXPECT_TRUE(adjusted.empty());
        } else {
            EXPECT_EQ(profileCalls, (std::vector<std::string>{"profilePath FARM\\render", c.loadCall}));
            // Both adjustments are seen only when a profile is loaded: the restore privilege
            // first, then the backup privilege.
            EXPECT_EQ(adjusted, (std::vector<std::string>{"adjust SeRestorePrivilege previous", "adjust SeBackupPrivilege previous"}));
        }
        std::string errors = f.errorLog();
        if (c.errorLine.empty()) EXPECT_EQ(errors.find("LoadUserProfile"), std::string::npos);
        else EXPECT_NE(errors.find(c.errorLine), std::string::npos) << errors;
        scene.checkNothingLeaks();
    }
}

// The first three starts share one profile load. A different domain counts as another user and
// gets its own load. Returning to the first user loads nothing new, so the count stays at 2.
TEST_F(LoginStart, ProfileIsLoadedOncePerRunAndUser) {
    // A program that crashes again and again is started again and again.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(start());
    EXPECT_EQ(system.profileLoads, 1);
    EXPECT_EQ(callsStartingWith("loadProfile").size(), 1u);
    EXPECT_EQ(callsStartingWith("profilePath").size(), 1u);

    // Another login user gets a profile of its own; the first stays loaded.
    writeCfg("loginDomain=FARM2\r\n");
    EXPECT_TRUE(start());
    EXPECT_TRUE(start());
    EXPECT_EQ(system.profileLoads, 2);
    EXPECT_EQ(callsStartingWith("loadProfile").size(), 2u);
    writeCfg("");
    EXPECT_TRUE(start());
    EXPECT_EQ(system.profileLoads, 2);
}

// A load that fails, and one that leaves HKCU unloaded, both count as not loaded, so the next
// start tries again. Only the third start succeeds, which gives three loads over four starts.
TEST_F(LoginStart, ProfileThatDidNotLoadIsTriedAgainAtTheNextStart) {
    system.loadProfileError = 5;
    EXPECT_TRUE(start());
    system.loadProfileError = 0;
    system.hkcuLoaded = false;
    EXPECT_TRUE(start());
    system.hkcuLoaded = true;
    EXPECT_TRUE(start());
    EXPECT_TRUE(start());
    EXPECT_EQ(callsStartingWith("loadProfile").size(), 3u);
}

TEST_F(LoginStart, SuccessSetsTheStartTimeUnlessACommanderStarts) {
    // Advancing the clock makes the recorded start time non-zero, so it cannot be confused with
    // the unset value 0.
    fixture.clock.advance(42000);
    entry().softRestartArmed = true;
    EXPECT_TRUE(start());
    EXPECT_EQ(entry().startedAt, fixture.clock.monotonicMs());
    EXPECT_FALSE(entry().softRestartArmed); // a client, not the server
    EXPECT_NE(fixture.mainLog().find("startExecutable successful."), std::string::npos);

    entry().startedAt = 7;
    entry().softRestartArmed = true;
    // A command start of another program touches neither the start time nor the soft-restart flag.
    EXPECT_TRUE(start("C:\\tools\\helper.exe", {}, true));
    EXPECT_EQ(entry().startedAt, 7u);
    EXPECT_TRUE(entry().softRestartArmed);
}

TEST_F(LoginStart, ServerArmsTheSoftRestart) {
    // Starting a program named kxServer.exe arms the soft restart, while kxClient.exe clears it,
    // as the test above shows.
    writeCfg("", "C:\\farm\\bin\\win64\\kxServer.exe");
    entry().softRestartArmed = false;
    EXPECT_TRUE(start());
    EXPECT_TRUE(entry().softRestartArmed);
}

// The start as the login user reads the file again before it chooses how to start:
// "changeUser=0" added to a running configuration starts the next time under the service's own
// account, and removing the entry's program starts nothing. A run under the service's account
// reads the file again only when asked (a reload).
TEST_F(LoginStart, ReReadDecidesTheWayOfTheNextStart) {
    // Starts under the service's own account are recorded by the fake launcher as commandLines.
    // Starts as the login user add to system.applications, so the two counts show which way was
    // taken.
    fakeLauncher launcher;
    auto startOwn = [&] { return entry().startProgram(str500("Service started."), str500(), _textList(), false); };
    fixture.service->rereadCfg();
    ASSERT_TRUE(fixture.service->cfg.changeUser);
    EXPECT_TRUE(startOwn());
    EXPECT_EQ(system.applications.size(), 1u);
    EXPECT_TRUE(launcher.commandLines.empty());

    // changeUser=0 is picked up by the start's own re-read, so this start uses the launcher.
    writeCfg("changeUser=0\r\n");
    EXPECT_TRUE(startOwn());
    EXPECT_EQ(system.applications.size(), 1u) << "started as the login user again";
    ASSERT_EQ(launcher.commandLines.size(), 1u);
    EXPECT_NE(launcher.commandLines[0].find(u"kxClient.exe"), std::u16string::npos);

    // Back to the login user: taken at a reload, not by a start under the service's account.
    writeCfg("");
    EXPECT_TRUE(startOwn());
    EXPECT_EQ(launcher.commandLines.size(), 2u);
    ASSERT_TRUE(fixture.service->rereadCfg());
    EXPECT_TRUE(startOwn());
    EXPECT_EQ(system.applications.size(), 2u);
    // Then the program removed: nothing is started.
    fixture.writeCfg("loginUser=render\r\nloginDomain=FARM\r\nloginPassword=" + scene.configuredPassword + "\r\nwriteLogFile=1\r\n");
    EXPECT_FALSE(startOwn());
    EXPECT_EQ(system.applications.size(), 2u);
    EXPECT_EQ(launcher.commandLines.size(), 2u);
    EXPECT_NE(fixture.mainLog().find("Not started: the configuration no longer names a program for  kxClient.exe"), std::string::npos)
        << fixture.mainLog();
}

// The re-read changes both the started program and the entry's processName.
TEST_F(LoginStart, ConfigurationIsReadAgainFirst) {
    writeCfg("", "C:\\farm\\bin\\win64\\kxServer.exe");
    EXPECT_TRUE(start());
    EXPECT_EQ(system.applications.back(), "C:\\farm\\bin\\win64\\kxServer.exe");
    EXPECT_STREQ(entry().processName.c_str(), "kxServer.exe");

    // A file that reads but does not check out is not taken: the start goes on with the
    // configuration the service runs with.
    fixture.writeCfg("loginPassword=x\r\nExecutable=debugC:\\farm\\bin\\win64\\kxClient.exe\r\n"); // no loginUser
    EXPECT_TRUE(start());
    EXPECT_EQ(system.applications.back(), "C:\\farm\\bin\\win64\\kxServer.exe");
    EXPECT_STREQ(entry().processName.c_str(), "kxServer.exe");
}

// The record as bytes, to tell that nothing of it changed.
std::vector<unsigned char> bytesOf(const _autostartCfg& cfg) {
    std::vector<unsigned char> bytes(sizeof(cfg));
    std::memcpy(bytes.data(), &cfg, sizeof(cfg));
    return bytes;
}

TEST(LoginStartCases, FailedReReadKeepsTheRunningConfiguration) {
    struct {
        const char* what;
        // The "-" case deletes the file. Each case ends with the good file back, which is then
        // taken and logged.
        std::string file; // "-" : no file at all
        std::string logged;
    } cases[] = {
        {"truncated by an editor", "", "No loginUser set in config file! "},
        {"replaced, not there for a moment", "-", "Config file not found: "},
        {"program path in plain text", "loginUser=render\r\nloginPassword=x\r\nExecutable=C:\\farm\\x.exe\r\n",
         " Unable to decode executable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        loginScene scene;
        serviceFixture& f = scene.fixture;
        ASSERT_TRUE(scene.start());
        std::vector<unsigned char> running = bytesOf(f.service->cfg);
        _watchProcess_win& entry = scene.entry();
        ASSERT_TRUE(entry.enabled);

        // Two starts while the file is bad: both go on with the running configuration, and the
        // reason is logged once.
        if (c.file == "-") std::remove(f.path("kxAutostartservice.cfg").c_str());
        else f.writeCfg(c.file);
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(scene.start());
            EXPECT_EQ(scene.system.applications.back(), loginScene::defaultExecutable);
            EXPECT_TRUE(bytesOf(f.service->cfg) == running) << "the running record changed";
            EXPECT_TRUE(entry.enabled);
            EXPECT_STREQ(entry.processName.c_str(), "kxClient.exe");
        }
        std::string errors = f.errorLog();
        const std::string kept = "Config file not read again, the running configuration stays: ";
        // Two starts with the same bad file log the "stays" line once. The specific reason appears
        // somewhere after it.
        EXPECT_EQ(occurrences(errors, kept), 1) << errors;
        EXPECT_NE(errors.find(c.logged, errors.find(kept)), std::string::npos) << errors;

        // The good file back: it is taken at the next start.
        scene.writeCfg("", "C:\\farm\\bin\\win64\\kxServer.exe");
        EXPECT_TRUE(scene.start());
        EXPECT_EQ(scene.system.applications.back(), "C:\\farm\\bin\\win64\\kxServer.exe");
        EXPECT_TRUE(entry.isServer);
        EXPECT_NE(f.mainLog().find("Config file read again."), std::string::npos);
        // The error log that shows the outage shows its end.
        EXPECT_NE(f.errorLog().find("Config file read again.", f.errorLog().find(kept)), std::string::npos) << f.errorLog();
        scene.checkNothingLeaks();
    }
}

// The seeded generator (seed 7) makes the search repeatable. It looks for a "kxCB" text with 16
// random letters that decodeCB rejects, trying up to 10000 candidates, and wraps it with encodedCA
// so the configuration check still passes.
TEST_F(LoginStart, PasswordThatDoesNotDecodeStopsBeforeTheLogon) {
    // A value that passes the configuration's own check (scheme CA) but not the second
    // decoding (a scheme CB text whose length byte is out of range).
    std::string inner;
    std::mt19937 random(7);
    for (int round = 0; round < 10000 && inner.empty(); ++round) {
        std::string candidate = "kxCB";
        for (int i = 0; i < 16; ++i) candidate += static_cast<char>('a' + random() % 26);
        str150 copy(candidate.c_str());
        if (!decodeCB(copy, 150)) inner = candidate;
    }
    ASSERT_FALSE(inner.empty());
    scene.configuredPassword = encodedCA(inner);
    writeCfg("");
    EXPECT_FALSE(start());
    // The start stops while reading the password, before any logon or other system call.
    EXPECT_TRUE(system.calls.empty());
    EXPECT_NE(fixture.errorLog().find("Error reading config file values PassWd!  " + std::string(fixture.service->cfgFile.c_str())),
              std::string::npos);
}

TEST_F(LoginStart, CommandLineCarriesTheUserValueAndTheLogMasksIt) {
    // addParam splits at the semicolon into "-note" and "C:\my data\". The trailing backslash is
    // doubled before the closing quote.
    writeCfg("addParam=-note;C:\\my data\\\r\n");
    ASSERT_TRUE(start());
    ASSERT_EQ(scene.userValues.size(), 1u);
    ASSERT_FALSE(scene.userValues[0].empty());
    ASSERT_EQ(system.commandLines.size(), 1u);
    const std::string& line = system.commandLines[0];
    // The value ending in a backslash keeps it, doubled before the closing quote.
    EXPECT_EQ(line.rfind("\"C:\\farm\\bin\\win64\\kxClient.exe\"  \"-note\" \"C:\\my data\\\\\" \"-Service\"", 0), 0u) << line;
    EXPECT_NE(line.find(" \"-user\" \"" + scene.userValues[0] + "\""), std::string::npos) << line;
    std::string log = fixture.mainLog();
    EXPECT_NE(log.find("Starting Executable  C:\\farm\\bin\\win64\\kxClient.exe"), std::string::npos);
    // The log shows the command line with the -user value replaced by ***.
    EXPECT_NE(log.find(" \"-user\" \"***\""), std::string::npos) << log;
}

// Where a text lies in memory: the offset of its first occurrence, or -1.
long findBytes(const void* memory, std::size_t size, const std::string& text) {
    const char* begin = static_cast<const char*>(memory);
    const char* found = std::search(begin, begin + size, text.begin(), text.end());
    return found == begin + size ? -1 : static_cast<long>(found - begin);
}

TEST_F(LoginStart, ServiceObjectHoldsNeitherThePasswordNorTheUserValue) {
    // Read, derived and applied by the start itself, which then logs on and creates the process.
    writeCfg("domainAdminPass=" + encodedCA("dom-Admin7") + "\r\naddLocalUserPassword=" + encodedCA("local-Pw5") + "\r\n");
    ASSERT_TRUE(start());
    ASSERT_EQ(system.passwords, std::vector<std::string>{plainPassword});
    ASSERT_EQ(system.commandLines.size(), 1u);
    // The -user value is "FARM/render/" followed by encodeForCommandLine of the plain password.
    std::string userValue = "FARM/render/" + std::string(encodeForCommandLine(str200(plainPassword.c_str())).c_str());
    ASSERT_NE(system.commandLines[0].find(userValue), std::string::npos);

    const auto& service = static_cast<const _kxAutostartservice_win&>(*fixture.service);
    // Only the sizeof bytes of the service object itself are searched, not memory it points to.
    // None of the decoded secrets or derived values may appear there.
    for (const std::string& secret : {plainPassword, std::string("dom-Admin7"), std::string("local-Pw5"), userValue,
                                      std::string(encodeForCommandLine(str200(plainPassword.c_str())).c_str())})
        EXPECT_EQ(findBytes(&service, sizeof(service), secret), -1) << secret << " in the service object";
    // The record keeps every password as configured.
    EXPECT_STREQ(service.cfg.loginPassword.c_str(), scene.configuredPassword.c_str());
    EXPECT_STREQ(service.cfg.domainAdminPass.c_str(), encodedCA("dom-Admin7").c_str());
}

TEST_F(LoginStart, CommandLineIsTheOneTheRecordUsedToCarry) {
    // The line a record with the -user value in it gives, built beside the start.
    writeCfg("addParam=-note;x\r\nStartExeDebugMode=1\r\nLocalDataFolder=C:\\data\\\r\n");
    ASSERT_TRUE(start());
    ASSERT_EQ(system.commandLines.size(), 1u);
    // A heap copy of the program block, whose -user parameter holds only an empty placeholder.
    // Filling that placeholder and calling userCommandOf must reproduce the line the start used.
    auto block = std::make_unique<programCfg>(fixture.service->cfg.programs[0]);
    int places = 0;
    for (uint32_t i = 0; i < block->paramCount; ++i)
        if (block->params[i].name == str500("-user")) {
            ++places;
            EXPECT_TRUE(block->params[i].value.isEmpty()) << "the record holds only the place of -user";
            block->params[i].value.assign(("FARM/render/" + std::string(encodeForCommandLine(str200(plainPassword.c_str())).c_str())).c_str());
        }
    ASSERT_EQ(places, 1);
    EXPECT_EQ(system.commandLines[0], std::string(userCommandOf(str500(system.applications[0].c_str()), *block).commandLine.c_str()));
    // The parameter order follows from the configuration. LocalDataFolder loses its trailing
    // backslash, and StartExeDebugMode=1 adds -Debug before -user.
    EXPECT_EQ(system.commandLines[0],
              "\"C:\\farm\\bin\\win64\\kxClient.exe\"  \"-note\" \"x\" \"-Service\" \"-LocalDataFolder\" \"C:\\data\" \"-Debug\" \"-user\" \"FARM/render/" +
                  std::string(encodeForCommandLine(str200(plainPassword.c_str())).c_str()) + "\"");
    // Wipes the copy's values so the password-derived text does not stay in the released memory.
    for (auto& p : block->params) wipe(p.value);
}

TEST_F(LoginStart, CommandLineIsWipedAfterEveryCreation) {
    // Code 2 is retried and code 5 ends the start. The command line is built twice and wiped after
    // each creation.
    system.createResults = {2, 5};
    EXPECT_FALSE(start());
    EXPECT_EQ(system.commandLines.size(), 2u);
    EXPECT_EQ(system.commandLineLeftInMemory, 0);
}

TEST_F(LoginStart, GivenProgramMasksTheArgumentAfterUser) {
    // A given program gets no program path in front of its arguments, so the line starts with a
    // blank. The argument after "-User" is not masked in the command line itself.
    ASSERT_TRUE(start("C:\\tools\\helper.exe", {u"-User", u"FARM/render/kxCAsecretvalue", u"-x"}));
    EXPECT_EQ(system.applications, std::vector<std::string>{"C:\\tools\\helper.exe"});
    EXPECT_EQ(system.commandLines, std::vector<std::string>{" \"-User\" \"FARM/render/kxCAsecretvalue\" \"-x\""});
    // Adding the value lets TearDown check that it appears in no log.
    scene.userValues.push_back("kxCAsecretvalue");
}

// Every argument is quoted. Backslashes are doubled only when they come before a quote or the
// closing quote, and an embedded quote is escaped with a backslash. é appears as the single byte
// 0xE9 in both texts.
TEST(UserCommand, ArgumentsAreQuotedAndEscaped) {
    struct {
        std::u16string argument;
        std::string written;
    } cases[] = {
        {u"plain", " \"plain\""},
        {u"", " \"\""},
        {u"C:\\data\\", " \"C:\\data\\\\\""},
        {u"C:\\my data\\\\", " \"C:\\my data\\\\\\\\\""},
        {u"a\"b", " \"a\\\"b\""},
        {u"a\\\"b", " \"a\\\\\\\"b\""},
        {u"a\\b", " \"a\\b\""},
        {u"\"quoted\"", " \"\\\"quoted\\\"\""},
        {u"r\u00e9nder", " \"r\xe9nder\""},
    };
    for (const auto& c : cases) {
        _textList list;
        list.append(textView<char16_t>(c.argument.data(), c.argument.size()));
        userCommand command = userCommandOf(str500("C:\\x.exe"), list);
        EXPECT_STREQ(command.commandLine.c_str(), c.written.c_str());
        // Without a -user argument, the shown line equals the command line.
        EXPECT_STREQ(command.shown.c_str(), c.written.c_str());
        EXPECT_STREQ(command.application.c_str(), "C:\\x.exe");
    }
}

TEST(UserCommand, BatchFileRunsThroughTheInterpreterWithoutParameters) {
    // The block starts zero-initialized, so its only parameters are the two that are added.
    programCfg block{};
    addParam(block, "-Service", {});
    addParam(block, "-user", str500("FARM/render/kxCAxyz"));
    for (const char* path : {"C:\\farm\\run.bat", "C:\\farm\\Run.BAT"}) {
        userCommand command = userCommandOf(str500(path), block);
        EXPECT_STREQ(command.application.c_str(), "C:\\Windows\\System32\\cmd.exe");
        // A .bat name, in any case, runs through cmd.exe with /c and the quoted path. All
        // parameters, -user included, are dropped.
        EXPECT_EQ(std::string(command.commandLine.c_str()), "/c \"" + std::string(path) + "\" ");
        EXPECT_STREQ(command.shown.c_str(), command.commandLine.c_str());
    }
    // A name that only contains ".bat" in the middle is run directly, with its parameters. Only
    // the shown line masks the -user value as ***.
    userCommand program = userCommandOf(str500("C:\\farm\\run.bat.exe"), block);
    EXPECT_STREQ(program.application.c_str(), "C:\\farm\\run.bat.exe");
    EXPECT_STREQ(program.commandLine.c_str(), "\"C:\\farm\\run.bat.exe\"  \"-Service\" \"-user\" \"FARM/render/kxCAxyz\"");
    EXPECT_STREQ(program.shown.c_str(), "\"C:\\farm\\run.bat.exe\"  \"-Service\" \"-user\" \"***\"");
}

} // namespace
} // namespace kx::test
