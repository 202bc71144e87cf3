#include "supervision/process_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/platform_rules.h"
#include "fake_processes.h"

// Every allocation of this program goes through here, so a test can tell whether a stretch of
// code allocated at all.
namespace {
bool allocationSeen = false;
int allocations = 0;
void* allocate(std::size_t n) {
    allocationSeen = true;
    ++allocations;
    return std::malloc(n ? n : 1);
}
} // namespace

void* operator new(std::size_t n) {
    void* p = allocate(n);
    if (!p) std::abort();
    return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace kx::test {
namespace {

// A machine as Windows lists it: the idle process first, then the system, then the rest.
class ProcessTable : public testing::Test {
protected:
    ProcessTable() {
        machine.add(0, 0, u"[System Process]");
        machine.add(4, 0, u"System");
        machine.add(400, 4, u"smss.exe");
    }
    fakeProcesses machine;
    std::unique_ptr<_processTable> table = std::make_unique<_processTable>();
};

TEST_F(ProcessTable, LookupNamesAreFoldedAndCompletedWithinTwentyFiveCharacters) {
    struct lookupCase {
        const char16_t* image; // as the system lists it
        const char* lookup;    // as a watched entry asks for it
        bool found;
    };
    const lookupCase cases[] = {
        {u"kxclient.exe", "kxClient.exe", true},
        {u"kxclient.exe", "KXCLIENT.EXE", true},
        {u"kxclient.exe", "kxclient", true},
        {u"kxClient.EXE", "kxclient.exe", true},
        {u"kxclient.exe", "kxclient.ex", false},           // completed to "KXCLIENT.EX.EXE"
        {u"kxclientcommander.exe", "kxClient", false},     // a prefix is not the name
        {u"kxclient.exe", "kxClientcommander.exe", false}, // nor the other way round
        {u"axclient.exe", "kxclient.exe", false},          // same length, first letter differs
        {u"kxclient.exf", "kxclient.exe", false},          // same first letter and length
        // Longer than 25: the system's name and the entry's name are cut at the same place.
        {u"kxClient_render_node_x64_release.exe", "kxClient_render_node_x64_release.exe", true},
        {u"kxClient_render_node_x64_release.exe", "kxClient_render_node_x64_", true},
        {u"kxClient_render_node_x64_release.exe", "kxClient_render_node_x64_other.exe", true},
        {u"kxClient_render_node_x64_release.exe", "kxClient_render_node_x6", false},
        // 22 to 24 characters without ".EXE" get only as much of it as fits in 25 ...
        {u"abcdefghijklmnopqrstuv.exe", "abcdefghijklmnopqrstuv", true},       // 22 + ".EX"
        {u"abcdefghijklmnopqrstuvw.exe", "abcdefghijklmnopqrstuvw", true},     // 23 + ".E"
        {u"abcdefghijklmnopqrstuvwx.exe", "abcdefghijklmnopqrstuvwx", true},   // 24 + "."
        {u"abcdefghijklmnopqrstuvwxy.exe", "abcdefghijklmnopqrstuvwxy", true}, // 25, nothing added
        // ... and then match only an image name cut at that same point.
        {u"abcdefghijklmnopqrstuv.e", "abcdefghijklmnopqrstuv", false},
        {u"abcdefghijklmnopqrstuvw.exe", "abcdefghijklmnopqrstuv", false},
        {u"abcdefghijklmnopqrstuv.exe", "abcdefghijklmnopqrstuvw", false},
        // Each 16-bit unit keeps only its low byte: U+0161 lists as 'a'.
        {u"\u0161vc.exe", "avc.exe", true},
    };
    for (const lookupCase& c : cases) {
        machine.add(900, 4, c.image);
        EXPECT_EQ(table->findProcess(str25(c.lookup), true), c.found) << "image of " << c.lookup;
        machine.list.pop_back();
    }
}

// The id the status file shows for an entry: found by the same name rules as a lookup, on
// Windows (folded, ".exe" completed) and on Linux (exact names, no extension).
TEST_F(ProcessTable, TheIdOfAProgramFollowsTheLookupRulesOfEachSystem) {
    struct idCase {
        targetSystem system;
        const char* name;
        int64_t id;
    };
    const idCase cases[] = {
        {targetSystem::windowsSystem, "kxClient.exe", 500}, {targetSystem::windowsSystem, "KXCLIENT", 500},
        {targetSystem::windowsSystem, "kxServer.exe", -1},  {targetSystem::windowsSystem, "", -1},
        {targetSystem::linuxSystem, "kxClient", 501},       {targetSystem::linuxSystem, "KXCLIENT", -1},
        {targetSystem::linuxSystem, "kxclient.exe", 500},   {targetSystem::linuxSystem, "kxClient.exe", -1},
        {targetSystem::linuxSystem, "", -1},
    };
    machine.add(500, 4, u"kxclient.exe");
    machine.add(501, 4, u"kxClient");
    for (const idCase& c : cases) {
        targetSystemScope rules(c.system);
        _processTable table;
        ASSERT_TRUE(table.refreshTable());
        EXPECT_EQ(table.processIdOf(str25(c.name)), c.id) << c.name;
    }
}

TEST_F(ProcessTable, ImageNamesAreKeptUpperCaseAndCutAtTwentyFive) {
    machine.add(500, 400, u"kxClient_render_node_x64_release.exe");
    machine.add(501, 400, u"kxServer.exe");
    ASSERT_TRUE(table->refreshTable());
    ASSERT_EQ(table->count, 5);
    EXPECT_STREQ(table->entry(3).name.c_str(), "KXCLIENT_RENDER_NODE_X64_");
    EXPECT_EQ(table->entry(3).pid, 500u);
    EXPECT_EQ(table->entry(3).parentPid, 400u);
    EXPECT_STREQ(table->entry(4).name.c_str(), "KXSERVER.EXE");
    EXPECT_STREQ(table->entry(1).name.c_str(), "SYSTEM");
}

TEST_F(ProcessTable, TheProcessWithIdZeroIsListedAsIdle) {
    ASSERT_TRUE(table->refreshTable());
    EXPECT_STREQ(table->entry(0).name.c_str(), "IDLE");
    EXPECT_EQ(table->countProcesses(str25("idle")), 1);
    // A lookup completes names with ".EXE", so the idle process is never taken for a program.
    EXPECT_FALSE(table->findProcess(str25("IDLE"), false));
    EXPECT_EQ(table->countProcesses(str25("[System Process]")), 0);
}

TEST_F(ProcessTable, TwoProcessesOfOneImageAreBothCounted) {
    machine.add(500, 400, u"kxAutostartservice.exe");
    EXPECT_TRUE(table->findProcess(str25("kxAutostartservice.exe"), true));
    EXPECT_EQ(table->countProcesses(str25("KXAUTOSTARTSERVICE.EXE")), 1);

    machine.add(600, 4, u"KXAUTOSTARTSERVICE.EXE");
    ASSERT_TRUE(table->refreshTable());
    EXPECT_TRUE(table->findProcess(str25("kxAutostartservice.exe"), false));
    EXPECT_EQ(table->countProcesses(str25("kxautostartservice.exe")), 2);
    EXPECT_EQ(table->countProcesses(str25("kxautostartservice")), 0); // no completion when counting
}

TEST_F(ProcessTable, TheFirstLookupTakesTheFirstSnapshot) {
    machine.add(500, 400, u"kxclient.exe");
    EXPECT_FALSE(table->filled);
    EXPECT_TRUE(table->findProcess(str25("kxClient"), false));
    EXPECT_TRUE(table->filled);
    EXPECT_EQ(machine.walks, 1);

    auto counting = std::make_unique<_processTable>();
    EXPECT_EQ(counting->countProcesses(str25("kxclient.exe")), 1);
    EXPECT_EQ(machine.walks, 2);
}

TEST_F(ProcessTable, LookupsSeeTheLastSnapshotUntilTheNext) {
    machine.add(500, 400, u"kxclient.exe");
    ASSERT_TRUE(table->refreshTable());
    machine.list.pop_back();
    EXPECT_TRUE(table->findProcess(str25("kxClient.exe"), false)); // exited since, still listed
    EXPECT_FALSE(table->findProcess(str25("kxClient.exe"), true));
    EXPECT_EQ(machine.walks, 2);
}

TEST_F(ProcessTable, AnEmptyNameIsNeverFoundAndTakesNoSnapshot) {
    machine.add(500, 400, u"");
    EXPECT_FALSE(table->findProcess(str25(""), true));
    EXPECT_EQ(machine.walks, 0);
}

TEST_F(ProcessTable, AFailedSnapshotLeavesTheTableEmptyUntilOneSucceeds) {
    machine.add(500, 400, u"kxclient.exe");
    ASSERT_TRUE(table->refreshTable());
    machine.snapshotFails = true;
    EXPECT_FALSE(table->refreshTable());
    EXPECT_TRUE(table->filled);
    EXPECT_EQ(table->count, 0);
    EXPECT_FALSE(table->findProcess(str25("kxclient.exe"), false));
    EXPECT_EQ(table->countProcesses(str25("kxclient.exe")), 0);
    machine.snapshotFails = false;
    EXPECT_TRUE(table->findProcess(str25("kxclient.exe"), true));
}

TEST_F(ProcessTable, ConstructionEnablesTheDebugPrivilege) {
    machine.calls.clear();
    _processTable another;
    EXPECT_EQ(machine.calls, (std::vector<std::string>{"token", "lookup SeDebugPrivilege", "adjust SeDebugPrivilege", "closeToken"}));
    EXPECT_TRUE(machine.enabled.count(u"SeDebugPrivilege"));
    EXPECT_EQ(another.count, 0);
    EXPECT_FALSE(another.filled);
}

// A farm machine may run more processes than the fixed entries hold; a program listed after
// them is still running and must be found, or a second copy of it would be started.
TEST_F(ProcessTable, AProgramListedAfterTheFirstThousandIsFound) {
    machine.addFiller(1496);
    machine.add(7000, 400, u"kxclient.exe");
    ASSERT_EQ(machine.list.size(), 1500u);

    EXPECT_TRUE(table->refreshTable());
    ASSERT_EQ(table->count, 1500);
    EXPECT_TRUE(table->complete);
    EXPECT_EQ(table->entry(1499).pid, 7000u);
    EXPECT_STREQ(table->entry(1499).name.c_str(), "KXCLIENT.EXE");
    EXPECT_STREQ(table->entry(1000).name.c_str(), "FILLER997.EXE");
    EXPECT_TRUE(table->findProcess(str25("kxClient.exe"), false));
    EXPECT_EQ(table->countProcesses(str25("kxclient.exe")), 1);

    machine.add(7001, 400, u"kxclient.exe");
    EXPECT_EQ(table->countProcesses(str25("kxclient.exe")), 1);
    ASSERT_TRUE(table->refreshTable());
    EXPECT_EQ(table->countProcesses(str25("kxclient.exe")), 2);
    EXPECT_FALSE(table->findProcess(str25("kxServer.exe"), false));
}

TEST_F(ProcessTable, RefreshingAllocatesOnlyWhenTheFixedEntriesOverflow) {
    machine.addFiller(_processTable::fixedEntries - 3);
    allocationSeen = false;
    bool refreshed = table->refreshTable();
    EXPECT_FALSE(allocationSeen) << "a refresh within the fixed entries allocated";
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(table->count, _processTable::fixedEntries);

    machine.addFiller(1500, 200000);
    allocationSeen = false;
    ASSERT_TRUE(table->refreshTable());
    EXPECT_TRUE(allocationSeen); // the spill area
    EXPECT_EQ(table->count, 2500);
    // The spill area is kept: the same machine at the next cycle allocates nothing.
    allocationSeen = false;
    refreshed = table->refreshTable();
    EXPECT_FALSE(allocationSeen) << "a refresh of a machine seen before allocated again";
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(table->count, 2500);

    allocationSeen = false;
    bool found = table->findProcess(str25("filler1499.exe"), false);
    EXPECT_FALSE(allocationSeen);
    EXPECT_TRUE(found);
}

// The spill area doubles when it is full: a machine with many processes beyond the fixed
// entries costs a few allocations at its first refresh, not one per process.
TEST_F(ProcessTable, TheSpillAreaGrowsByBlocksNotPerProcess) {
    struct {
        int beyond;     // processes beyond the fixed entries
        int allocations; // at the first refresh that sees them
    } cases[] = {{1, 1}, {1000, 1}, {1001, 2}, {3000, 3}};
    for (const auto& c : cases) {
        fakeProcesses crowd;
        crowd.addFiller(_processTable::fixedEntries + c.beyond);
        auto fresh = std::make_unique<_processTable>();
        allocations = 0;
        bool refreshed = fresh->refreshTable();
        int counted = allocations;
        ASSERT_TRUE(refreshed);
        EXPECT_EQ(fresh->count, _processTable::fixedEntries + c.beyond);
        EXPECT_EQ(counted, c.allocations) << c.beyond;
    }
}

// Past the limit of the spill area the table keeps what it has and answers lookups by a walk of
// its own, so a program is still never reported missing because of the table's size.
TEST_F(ProcessTable, BeyondItsLimitTheTableLooksProgramsUpInTheSnapshotItself) {
    const int limit = _processTable::fixedEntries + _processTable::spillLimit;
    machine.addFiller(limit);
    machine.add(7000, 400, u"kxclient.exe");
    machine.add(7001, 400, u"kxclient.exe");

    EXPECT_FALSE(table->refreshTable());
    EXPECT_FALSE(table->complete);
    EXPECT_EQ(table->count, limit);
    EXPECT_TRUE(table->findProcess(str25("kxClient"), false));
    EXPECT_EQ(table->countProcesses(str25("KXCLIENT.EXE")), 2);
    EXPECT_FALSE(table->findProcess(str25("kxServer"), false));

    machine.list.resize(10);
    machine.add(7000, 400, u"kxclient.exe");
    EXPECT_TRUE(table->refreshTable());
    EXPECT_TRUE(table->complete);
    EXPECT_EQ(table->count, 11);
}

} // namespace
} // namespace kx::test
