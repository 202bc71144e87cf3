// The process table on the Toolhelp snapshot under Wine, which lists the prefix's own processes
// with their real parents (and no idle process: that case is tested on a written list).
#include "supervision/process_table.h"

#include <gtest/gtest.h>

#include <string>

#include "base/win.h"
#include "spawned_processes.h"
#include "service/autostart_service.h"

namespace kx::test {
namespace {

std::string ownImageName() {
    wchar_t path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring full(path, n);
    std::wstring name = full.substr(full.find_last_of(L"\\/") + 1);
    return std::string(name.begin(), name.end());
}

TEST(ProcessTableWine, ListsThisProgramUnderItsCutUpperCaseName) {
    _processTable table;
    ASSERT_TRUE(table.refreshTable());
    ASSERT_GT(table.count, 1);
    std::string own = ownImageName();
    ASSERT_GT(own.size(), 25u) << "the test relies on an image name longer than 25: " << own;

    int ownEntries = 0;
    for (int32_t i = 0; i < table.count; ++i) {
        if (table.entry(i).pid != GetCurrentProcessId()) continue;
        ++ownEntries;
        str25 expected(own.c_str());
        expected.toUpper();
        EXPECT_STREQ(table.entry(i).name.c_str(), expected.c_str());
    }
    EXPECT_EQ(ownEntries, 1);
    EXPECT_TRUE(table.findProcess(str25(own.c_str()), false));
}

// Copies of a program are listed as children of their starter and counted by name; the
// service's single-instance check no longer counts them: any user can run a program of the
// service's name (it once kept the service from starting for as long as it ran).
TEST(ProcessTableWine, StartedCopiesAreListedAndCountedButDoNotStopTheService) {
    std::string probe = spawnChainCopy("table_probe.exe");
    ASSERT_FALSE(probe.empty());
    _processTable table;

    spawnedProcess first;
    ASSERT_TRUE(first.start(probe));
    ASSERT_TRUE(pollUntil(5000, [&] { return table.findProcess(str25("table_probe"), true); }));
    bool listed = false;
    for (int32_t i = 0; i < table.count; ++i)
        if (table.entry(i).pid == first.pid) {
            listed = true;
            EXPECT_STREQ(table.entry(i).name.c_str(), "TABLE_PROBE.EXE");
            EXPECT_EQ(table.entry(i).parentPid, GetCurrentProcessId());
        }
    EXPECT_TRUE(listed);

    spawnedProcess second;
    ASSERT_TRUE(second.start(probe));
    ASSERT_TRUE(pollUntil(5000, [&] {
        table.refreshTable();
        return table.countProcesses(str25("Table_Probe.exe")) == 2;
    }));
    EXPECT_FALSE(platformServiceSystem().anotherInstanceRunning("table_probe"));
    EXPECT_FALSE(platformServiceSystem().anotherInstanceRunning("table_probe")) << "the lock is this process's now";

    first = spawnedProcess();
    second = spawnedProcess();
    EXPECT_TRUE(pollUntil(5000, [&] { return !table.findProcess(str25("table_probe"), true); }));
}

} // namespace
} // namespace kx::test
