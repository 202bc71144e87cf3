// Killing real processes under Wine: a chain of copies of the spawn_chain test program, and real
// creation times behind a written snapshot.
#include "supervision/terminate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "service_fixture.h"
#include "base/win.h"
#include "spawned_processes.h"
#include "fake_processes.h"
#include "supervision/process_table.h"

namespace kx::test {
namespace {

// The system time now, as the process table takes it before a snapshot.
uint64_t systemTimeNow() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// The child of `parent` with this (upper-case) image name, as the table lists it; 0 if none.
uint32_t childNamed(const _processTable& table, uint32_t parent, const char* name) {
    for (int32_t i = 0; i < table.count; ++i)
        if (table.entry(i).parentPid == parent && std::strcmp(table.entry(i).name.c_str(), name) == 0) return table.entry(i).pid;
    return 0;
}

TEST(TerminateWine, AChainIsKilledDownToTheGrandchildAndTheThirdGenerationSurvives) {
    serviceFixture f("terminate_chain");
    const char* names[4] = {"chain_program.exe", "chain_child.exe", "chain_grandchild.exe", "chain_third.exe"};
    const char* listed[4] = {"CHAIN_PROGRAM.EXE", "CHAIN_CHILD.EXE", "CHAIN_GRANDCHILD.EXE", "CHAIN_THIRD.EXE"};
    std::string program = spawnChainCopy(names[0]);
    std::vector<std::string> chain;
    for (int g = 1; g < 4; ++g) chain.push_back(spawnChainCopy(names[g]));
    ASSERT_FALSE(program.empty());
    ASSERT_FALSE(chain.back().empty());

    spawnedProcess generation[4];
    ASSERT_TRUE(generation[0].start(program, chain));
    _processTable& table = f.service->processTable();
    uint32_t pids[4] = {generation[0].pid, 0, 0, 0};
    ASSERT_TRUE(pollUntil(10000, [&] {
        table.refreshTable();
        for (int g = 1; g < 4; ++g) pids[g] = childNamed(table, pids[g - 1], listed[g]);
        return pids[1] && pids[2] && pids[3];
    })) << "the chain did not start: " << pids[1] << " " << pids[2] << " " << pids[3];
    for (int g = 1; g < 4; ++g) ASSERT_TRUE(generation[g].attach(pids[g])) << g;

    f.service->entries[0].processName.assign("chain_program.exe");
    f.service->entries[0].terminateExecutable();

    EXPECT_EQ(generation[0].exitCode(5000), 1);
    EXPECT_EQ(generation[1].exitCode(5000), 1);
    EXPECT_EQ(generation[2].exitCode(5000), 1);
    EXPECT_TRUE(generation[3].running());
    ASSERT_TRUE(table.refreshTable());
    EXPECT_TRUE(table.findProcess(str25(names[3]), false));
    EXPECT_EQ(f.errorLog(), "");
}

// Ids cannot be made to repeat on purpose, so the snapshot is written: it lists a process as the
// child of a program that started after it, as Windows does once the real parent has gone and
// its id went to the program. The processes and their creation times are real.
TEST(TerminateWine, ARealProcessOlderThanTheHolderOfItsParentIdIsLeftRunning) {
    serviceFixture f("terminate_reuse");
    std::string probe = spawnChainCopy("reuse_probe.exe");
    ASSERT_FALSE(probe.empty());
    spawnedProcess older, program, younger;
    ASSERT_TRUE(older.start(probe));
    Sleep(50);
    ASSERT_TRUE(program.start(probe));
    Sleep(50);
    ASSERT_TRUE(younger.start(probe));

    fakeProcesses snapshot;
    setProcessAccess(nullptr); // only the list is written
    snapshot.add(older.pid, program.pid, u"sqlservr.exe");
    snapshot.add(program.pid, 4, u"kxclient.exe");
    snapshot.add(younger.pid, program.pid, u"render.exe");
    f.service->entries[0].processName.assign("kxClient.exe");
    snapshot.snapshotTime = systemTimeNow();
    ASSERT_TRUE(f.service->processTable().refreshTable());
    f.service->entries[0].terminateExecutable();

    EXPECT_EQ(younger.exitCode(5000), 1);
    EXPECT_EQ(program.exitCode(5000), 1);
    EXPECT_TRUE(older.running());
    EXPECT_EQ(f.errorLog(), "");
}

// The snapshot is written at one moment; a process started after it holds an id the table lists
// for the program (as when the program ended and its id was given out again): it is left running.
TEST(TerminateWine, ARealProcessStartedAfterTheSnapshotIsLeftRunning) {
    serviceFixture f("terminate_late");
    f.service->cfg.writeLogFile = true;
    std::string probe = spawnChainCopy("late_probe.exe");
    ASSERT_FALSE(probe.empty());
    spawnedProcess listed, late;
    ASSERT_TRUE(listed.start(probe));
    Sleep(50);
    uint64_t readAt = systemTimeNow();
    Sleep(50);
    ASSERT_TRUE(late.start(probe));

    fakeProcesses snapshot;
    setProcessAccess(nullptr); // only the list is written
    snapshot.add(listed.pid, 4, u"kxclient.exe");
    snapshot.add(late.pid, 4, u"kxclient.exe");
    snapshot.snapshotTime = readAt;
    f.service->entries[0].processName.assign("kxClient.exe");
    ASSERT_TRUE(f.service->processTable().refreshTable());
    f.service->entries[0].terminateExecutable();

    EXPECT_EQ(listed.exitCode(5000), 1);
    EXPECT_TRUE(late.running());
    EXPECT_NE(f.mainLog().find("Left running, started after the process list was read: " + std::to_string(late.pid)),
              std::string::npos)
        << f.mainLog();
    EXPECT_EQ(f.errorLog(), "");
}

TEST(TerminateWine, PrivilegesOfTheOwnToken) {
    serviceFixture f("terminate_privileges");
    EXPECT_TRUE(enableDebugPrivilege());
    enablePrivilege(*f.service, u"SeDebugPrivilege");
    EXPECT_EQ(f.errorLog(), "");

    enablePrivilege(*f.service, u"SeNoSuchPrivilege");
    std::string log = f.errorLog();
    EXPECT_EQ(lineCount(log), 1);
    EXPECT_NE(log.find("] SeNoSuchPrivilege | Unable to LookupPrivilegeValue  Error 1313"), std::string::npos) << log;

    // Wine's token holds the debug, backup and restore privileges, but not this one.
    enablePrivilege(*f.service, u"SeCreateTokenPrivilege");
    log = f.errorLog();
    EXPECT_EQ(lineCount(log), 2);
    EXPECT_NE(log.find("] SeCreateTokenPrivilege | AdjustTokenPrivileges: The token does not have the specified privilege.  Error 1300"),
              std::string::npos)
        << log;
}

// A process listed in the snapshot that has ended since: its id is unknown to the system.
TEST(TerminateWine, AProcessThatHasGoneIsReportedAndTheRestIsKilled) {
    serviceFixture f("terminate_gone");
    std::string probe = spawnChainCopy("gone_probe.exe");
    ASSERT_FALSE(probe.empty());
    spawnedProcess running;
    ASSERT_TRUE(running.start(probe));

    fakeProcesses snapshot;
    setProcessAccess(nullptr); // only the list is written
    snapshot.add(0x7FFFFFF0, 4, u"kxclient.exe");
    snapshot.add(running.pid, 4, u"kxclient.exe");
    f.service->entries[0].processName.assign("kxClient.exe");
    snapshot.snapshotTime = systemTimeNow();
    ASSERT_TRUE(f.service->processTable().refreshTable());
    f.service->entries[0].terminateExecutable();

    EXPECT_EQ(running.exitCode(5000), 1);
    std::string log = f.errorLog();
    EXPECT_EQ(lineCount(log), 1) << log;
    EXPECT_NE(log.find("] Unable to open process  Error 87"), std::string::npos) << log;
}

} // namespace
} // namespace kx::test
