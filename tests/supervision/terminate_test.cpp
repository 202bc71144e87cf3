/*
 * Tests that end the watched program's processes on a scripted machine. Each test lists processes
 * in a fake machine, refreshes the service's process table, then calls terminateExecutable on
 * entry 0, which watches kxClient.exe. The checks then read which ids the fake recorded as killed,
 * the calls it saw, the handles left open and the error and main logs. The tests cover the order
 * of kills, failures that the walk skips past, ids given out again since the table was read, and
 * the enabling of token privileges.
 */
#include "supervision/terminate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "service_fixture.h"
#include "fake_processes.h"
#include "base/error_text.h"
#include "supervision/process_table.h"

namespace kx::test {
namespace {

// Filled into an errorMessageSource in brace order; oneMessage writes "msg" and returns the count
// snprintf reports, so every logged code reads "Error N: msg." whatever the host.
uint32_t noError() { return 0; }
uint32_t oneMessage(uint32_t, char* buffer, uint32_t capacity) { return static_cast<uint32_t>(std::snprintf(buffer, capacity, "msg")); }
uint32_t noMessage(uint32_t, char*, uint32_t) { return 0; }
uint32_t noMessageWide(uint32_t, char16_t*, uint32_t) { return 0; }
// One wording for every code ("Error 5: msg."), the same under Wine and on the build host.
const errorMessageSource bareCodes{noError, oneMessage, noMessageWide, noMessage};

// A service whose first entry watches kxClient.exe on a scripted machine.
class Terminate : public testing::Test {
protected:
    // The message source is set before anything can log, and the idle and System processes sit at
    // ids 0 and 4 as Windows lists them.
    Terminate() {
        setErrorMessageSource(&bareCodes);
        machine.add(0, 0, u"[System Process]");
        machine.add(4, 0, u"System");
        entry().processName.assign("kxClient.exe");
    }
    // Puts the source back to nullptr so that no later test keeps this file's wording.
    ~Terminate() override { setErrorMessageSource(nullptr); }
    _watchProcess_win& entry() { return f.service->entries[0]; }
    _processTable& table() { return f.service->processTable(); }
    // The table is refreshed first because the kill walks the table as last read, not the live
    // list; calls are cleared after the refresh so that checks see only the kill's own calls.
    void killClient() {
        ASSERT_TRUE(table().refreshTable());
        machine.calls.clear();
        entry().terminateExecutable();
    }
    // The pid must be listed: the find_if result is dereferenced without a check.
    fakeProcesses::process& at(uint32_t pid) {
        return *std::find_if(machine.list.begin(), machine.list.end(), [&](const auto& p) { return p.pid == pid; });
    }
    bool alive(uint32_t pid) const {
        return std::any_of(machine.list.begin(), machine.list.end(), [&](const auto& p) { return p.pid == pid; });
    }

    fakeProcesses machine;
    serviceFixture f{"terminate"};
};

TEST_F(Terminate, EachInstanceGoesAfterItsChildrenAndGrandchildrenButNotFurther) {
    // Listed in an order that is not the order of creation: children before their parents.
    machine.add(300, 4, u"explorer.exe");
    machine.add(100, 300, u"kxclient.exe");
    machine.add(110, 100, u"render.exe");
    machine.add(111, 110, u"tool.exe");
    machine.add(112, 111, u"worker.exe"); // third generation
    machine.add(200, 300, u"KXCLIENT.EXE");
    machine.add(120, 100, u"license.exe");
    machine.add(210, 200, u"render.exe");
    machine.add(113, 110, u"tool.exe");
    machine.add(400, 300, u"kxServer.exe");
    // Reorder the snapshot: the second instance's child first, then the rest.
    std::rotate(machine.list.begin() + 2, machine.list.begin() + 9, machine.list.begin() + 10);

    killClient();
    // Instance 100 goes first: 110's children 111 and 113, then 110, then 120, then 100. Only then
    // come 210 and 200, although 210 is listed before all of them. Worker 112 is a third
    // generation and is not reached.
    EXPECT_EQ(machine.killed, (std::vector<uint32_t>{111, 113, 110, 120, 100, 210, 200}));
    EXPECT_TRUE(alive(112));
    EXPECT_TRUE(alive(300));
    EXPECT_TRUE(alive(400));
    EXPECT_EQ(machine.openHandles(), 0);
    EXPECT_EQ(f.errorLog(), "");
    // Killed with exit code 1, each handle closed after its kill.
    auto at = std::find(machine.calls.begin(), machine.calls.end(), "terminate 100 1");
    ASSERT_NE(at, machine.calls.end());
    EXPECT_EQ(*(at + 1), "close 100");
}

// Enabling the privilege opens, adjusts and closes the token, and all of this happens before any
// process is opened.
TEST_F(Terminate, TheDebugPrivilegeIsEnabledBeforeTheFirstProcessIsOpened) {
    machine.add(100, 4, u"kxclient.exe");
    killClient();
    ASSERT_GE(machine.calls.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(machine.calls.begin(), machine.calls.begin() + 5),
              (std::vector<std::string>{"token", "lookup SeDebugPrivilege", "adjust SeDebugPrivilege", "closeToken", "open 100"}));
}

TEST_F(Terminate, TheWalkUsesTheTableAsItWasAndGoesOnPastFailures) {
    machine.add(100, 4, u"kxclient.exe");
    machine.add(110, 100, u"render.exe");
    machine.add(120, 100, u"render.exe");
    machine.add(200, 4, u"kxclient.exe");
    ASSERT_TRUE(table().refreshTable());
    // Pid 500 has parent 100 but is not in the table, so the walk never reaches it.
    machine.list.push_back({500, 100, u"late.exe", 99999}); // started after the snapshot
    machine.openFailures[110] = 5;
    machine.terminateFailures[120] = 5;
    // Index 5 is instance 200; opening it now fails, and the fake answers with code 87, the third
    // logged line.
    machine.list.erase(machine.list.begin() + 5); // instance 200 has exited since the snapshot
    machine.calls.clear();

    entry().terminateExecutable();
    // Opening 110 fails and terminating 120 fails, yet the walk goes on and 100 is still killed.
    EXPECT_EQ(machine.killed, (std::vector<uint32_t>{100}));
    EXPECT_TRUE(alive(500));
    EXPECT_EQ(machine.openHandles(), 0);
    std::string log = f.errorLog();
    EXPECT_EQ(lineCount(log), 3);
    EXPECT_NE(log.find("] Unable to open process  Error 5: msg."), std::string::npos);
    EXPECT_NE(log.find("] Unable to terminate process Error 5: msg."), std::string::npos);
    EXPECT_NE(log.find("] Unable to open process  Error 87: msg."), std::string::npos);
}

// An empty name stops the kill before the token is even opened, so not one call is recorded.
TEST_F(Terminate, AnEntryWithoutAProgramKillsNothing) {
    machine.add(100, 4, u"");
    entry().processName.clear();
    killClient();
    EXPECT_TRUE(machine.killed.empty());
    EXPECT_TRUE(machine.calls.empty());
}

// Windows keeps a parent id after the parent has ended and gives the id out again. A process
// that is older than the program now holding its parent's id was not started by it.
TEST_F(Terminate, AProcessOlderThanTheHolderOfItsParentIdIsLeftRunning) {
    machine.add(300, 4, u"services.exe");
    machine.add(700, 100, u"sqlservr.exe"); // its parent 100 has ended ...
    machine.add(701, 700, u"sqlagent.exe");
    machine.add(100, 300, u"kxclient.exe"); // ... and 100 went to the client
    machine.add(110, 100, u"render.exe");
    machine.add(111, 110, u"tool.exe");
    // add returns the new entry; one tick before 110's creation makes 112 older than the holder of
    // its parent id.
    machine.add(112, 110, u"backup.exe").created = at(110).created - 1; // 110 was reused as well
    // An equal creation time still counts as started by the holder: 120 is killed.
    machine.add(120, 100, u"license.exe").created = at(100).created;    // in the same clock tick
    ASSERT_LT(at(700).created, at(100).created);

    // Turns on the main log, where the left-running lines are checked.
    f.service->cfg.writeLogFile = true;
    killClient();
    // 701 is reached only through 700, so it survives with it.
    EXPECT_EQ(machine.killed, (std::vector<uint32_t>{111, 110, 120, 100}));
    EXPECT_TRUE(alive(700));
    EXPECT_TRUE(alive(701));
    EXPECT_TRUE(alive(112));
    EXPECT_EQ(f.errorLog(), "");
    std::string log = f.mainLog();
    EXPECT_NE(log.find("Left running, started before the holder of its parent id: 700 parent 100\r\n"), std::string::npos);
    EXPECT_NE(log.find("Left running, started before the holder of its parent id: 112 parent 110\r\n"), std::string::npos);
}

// The table may be minutes old when the kill comes (a start can take that long): an id listed in
// it may belong to another process by now, one created after the table was read.
TEST(TerminateStaleTable, IdsGivenOutAgainSinceTheTableWasReadAreLeftRunning) {
    // The guard restores the message source on any exit, including an ASSERT that returns early
    // from the loop.
    struct messagesGuard {
        messagesGuard() { setErrorMessageSource(&bareCodes); }
        ~messagesGuard() { setErrorMessageSource(nullptr); }
    } messages;
    struct {
        const char* what;
        uint32_t reused; // 0: none
        std::vector<uint32_t> killed;
        const char* logged;
    } cases[] = {
        {"nothing reused", 0, {111, 110, 100}, nullptr},
        {"the program's id", 100, {}, "Left running, started after the process list was read: 100\r\n"},
        // The grandchild is older than the new holder of its parent's id: not taken for its child.
        {"a child's id", 110, {100}, "Left running, started after the process list was read: 110\r\n"},
        {"a grandchild's id", 111, {110, 100}, "Left running, started after the process list was read: 111\r\n"},
    };
    // Each case gets a fresh machine and service, so a kill in one case cannot change the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fakeProcesses scene;
        serviceFixture g{"terminate_reused"};
        g.service->cfg.writeLogFile = true;
        _watchProcess_win& client = g.service->entries[0];
        client.processName.assign("kxClient.exe");
        scene.add(4, 0, u"System");
        scene.add(100, 4, u"kxclient.exe");
        scene.add(110, 100, u"render.exe");
        scene.add(111, 110, u"tool.exe");
        ASSERT_TRUE(g.service->processTable().refreshTable());
        if (c.reused) {
            // Ended after the snapshot; its id went to a new process of someone else.
            std::erase_if(scene.list, [&](const auto& p) { return p.pid == c.reused; });
            // Added after the refresh, the stranger is created after the table was read, under an
            // id the table gives to the program or its tree.
            scene.add(c.reused, 4, u"stranger.exe");
        }
        // With 110 reused, 111 is older than the new holder of its parent id, so only 100 is
        // killed. With 111 reused, 110 and 100 still die.
        client.terminateExecutable();
        EXPECT_EQ(scene.killed, c.killed);
        if (c.reused) {
            EXPECT_TRUE(std::any_of(scene.list.begin(), scene.list.end(), [&](const auto& p) { return p.pid == c.reused; }));
            EXPECT_NE(g.mainLog().find(c.logged), std::string::npos) << g.mainLog();
        }
        EXPECT_EQ(scene.openHandles(), 0);
        EXPECT_EQ(g.errorLog(), "");
    }
}

TEST_F(Terminate, AProcessWhoseAgeCannotBeReadThroughItsHandleIsLeftRunning) {
    machine.add(100, 4, u"kxclient.exe");
    machine.add(110, 100, u"render.exe");
    // Here the start time is read through the opened handle; when that read fails, the process is
    // skipped and an error line is written.
    machine.ageFailures[110] = 5;
    killClient();
    EXPECT_EQ(machine.killed, (std::vector<uint32_t>{100}));
    EXPECT_EQ(machine.openHandles(), 0);
    EXPECT_NE(f.errorLog().find("] Unable to read the start time of process 110, left running: Error 5: msg."), std::string::npos);
}

TEST_F(Terminate, AProcessWhoseAgeCannotBeReadIsLeftRunningAndLogged) {
    machine.add(100, 4, u"kxclient.exe");
    machine.add(110, 100, u"render.exe");
    machine.add(120, 100, u"render.exe");
    machine.add(200, 4, u"kxclient.exe");
    machine.add(210, 200, u"render.exe");
    machine.add(211, 210, u"tool.exe");
    // 110 alone is left running. 200 cannot be judged, so it is killed as the instance, while its
    // children 210 and 211 are left.
    machine.timeFailures[110] = 5;
    machine.timeFailures[200] = 5; // the parent: none of its processes can be judged

    killClient();
    EXPECT_EQ(machine.killed, (std::vector<uint32_t>{120, 100, 200}));
    std::string log = f.errorLog();
    EXPECT_EQ(lineCount(log), 2);
    EXPECT_NE(log.find("] Unable to read the start time of process 110, left running: Error 5: msg."), std::string::npos);
    EXPECT_NE(log.find("] Unable to read the start time of process 200, its children left running: Error 5: msg."), std::string::npos);
}

TEST_F(Terminate, TheServiceKillsFromItsOwnTableAfterTheFixedEntries) {
    // 2 + 1496 + 2 = 1500 entries, with 100 and 110 listed last, past the table's fixed entries.
    machine.addFiller(1496);
    machine.add(100, 4, u"kxclient.exe");
    machine.add(110, 100, u"render.exe");
    ASSERT_EQ(machine.list.size(), 1500u);
    killClient();
    EXPECT_EQ(machine.killed, (std::vector<uint32_t>{110, 100}));
}

// The two failures are codes the fake returns for opening and adjusting the token. When held is
// false, the token lacks the privilege.
struct privilegeCase {
    const char16_t* name;
    uint32_t tokenFailure, adjustFailure;
    bool held;
    const char* logged; // after "] ", empty: no line
};

// A failed token open logs the same line as a failed adjust. An unknown name gives 1313, and a
// privilege the token lacks gives 1300 with its own text. Names past 50 characters are cut at 50
// in the line.
TEST_F(Terminate, EnablingAPrivilegeLogsWhyItFailed) {
    const privilegeCase cases[] = {
        {u"SeIncreaseQuotaPrivilege", 0, 0, true, ""},
        {u"SeNoSuchPrivilege", 0, 0, true, "SeNoSuchPrivilege | Unable to LookupPrivilegeValue  Error 1313: msg."},
        {u"SeTcbPrivilege", 0, 0, false,
         "SeTcbPrivilege | AdjustTokenPrivileges: The token does not have the specified privilege.  Error 1300: msg."},
        {u"SeBackupPrivilege", 0, 6, true, "SeBackupPrivilege | Unable to AdjustTokenPrivileges  Error 6: msg."},
        {u"SeRestorePrivilege", 5, 0, true, "SeRestorePrivilege | Unable to AdjustTokenPrivileges  Error 5: msg."},
        {u"SeAssignPrimaryTokenPrivilegeWithANameLongerThanFiftyCharacters", 0, 0, true,
         "SeAssignPrimaryTokenPrivilegeWithANameLongerThanFi | Unable to LookupPrivilegeValue  Error 1313: msg."},
    };
    for (const privilegeCase& c : cases) {
        // The error log is removed for each case, so every case sees only its own line.
        std::remove(f.path("kxAutostartservice_Errors.log").c_str());
        machine.calls.clear();
        machine.tokenFailure = c.tokenFailure;
        machine.adjustFailure = c.adjustFailure;
        machine.notHeld.clear();
        if (!c.held) machine.notHeld.insert(c.name);
        enablePrivilege(*f.service, c.name);

        std::string log = f.errorLog();
        if (*c.logged == 0) {
            EXPECT_EQ(log, "") << c.logged;
        } else {
            EXPECT_EQ(lineCount(log), 1) << c.logged;
            EXPECT_NE(log.find(std::string("] ") + c.logged + "\r\n"), std::string::npos) << log;
        }
        EXPECT_EQ(machine.openHandles(), 0) << c.logged;
        // When the token opens, it is closed last, whatever else failed.
        if (c.tokenFailure == 0) {
            EXPECT_EQ(machine.calls.back(), "closeToken") << c.logged;
        }
        // Only the first case meets this condition, which is why the call expected here names
        // SeIncreaseQuotaPrivilege.
        if (c.tokenFailure == 0 && c.held && c.adjustFailure == 0 && *c.logged == 0) {
            EXPECT_TRUE(machine.enabled.count(c.name));
            EXPECT_EQ(machine.calls[2], "adjust SeIncreaseQuotaPrivilege previous");
        }
    }
}

TEST_F(Terminate, TheDebugPrivilegeIsReportedEnabledOnlyWhenTheTokenHasIt) {
    struct debugCase {
        uint32_t tokenFailure, adjustFailure;
        bool held, known, enabled;
    };
    const debugCase cases[] = {
        {0, 0, true, true, true},
        {0, 0, false, true, false},
        {0, 6, true, true, false},
        {5, 0, true, true, false},
        {0, 0, true, false, false},
    };
    // Only the first case reports true. A failed token open, a failed adjust, a missing privilege
    // or an unknown name each give false, and none of them writes a log line.
    for (const debugCase& c : cases) {
        machine.tokenFailure = c.tokenFailure;
        machine.adjustFailure = c.adjustFailure;
        machine.notHeld.clear();
        if (!c.held) machine.notHeld.insert(u"SeDebugPrivilege");
        machine.knownPrivileges = c.known ? std::vector<std::u16string>{u"SeDebugPrivilege"} : std::vector<std::u16string>{};
        EXPECT_EQ(enableDebugPrivilege(), c.enabled) << c.tokenFailure << " " << c.adjustFailure << " " << c.held << c.known;
        EXPECT_EQ(machine.openHandles(), 0);
    }
    EXPECT_EQ(f.errorLog(), "");
}

} // namespace
} // namespace kx::test
