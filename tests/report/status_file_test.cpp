// The status file the service writes at every cycle and at the stop. "kxcfg status", which reads
// it, has its tests in tests/tools/status_tool_test.cpp.
#include "report/status_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <cstring>
#include <string>
#include <vector>

#include "base/code_page.h"
#include "base/safe_file.h"
#include "fake_launcher.h"
#include "fake_processes.h"
#include "service_fixture.h"
#include "tools/status_tool.h"

namespace kx::test {
namespace {

statusRecord readStatus(serviceFixture& f) {
    statusRecord record;
    EXPECT_TRUE(parseStatus(readFile(f.path("kxAutostartservice.status")), record));
    return record;
}

// A client under the service account, found running, then gone and restarted.
TEST(StatusFile, WrittenAtEveryCycleWithEachProgram) {
    serviceFixture f("status_cycles");
    f.writeCfg(std::string(minimalCfg) + "changeUser=0\r\nNoLocalCopy=1\r\n");
    fakeProcesses machine;
    machine.add(4, 0, u"System");
    machine.add(500, 4, u"kxClient.exe");
    fakeLauncher launcher;
    // A stop event that is never signalled, so the vanished client is restarted.
    int neverSignalled = 0;
    stopEvent = &neverSignalled;
    ASSERT_TRUE(f.service->init());
    ASSERT_TRUE(f.service->executeFirstGlobal());
    statusRecord first = readStatus(f);
    EXPECT_EQ(first.cycles, 0u);
    EXPECT_EQ(first.written, f.clock.wallSeconds());
    EXPECT_EQ(first.serviceStarted, f.service->startTime);
    EXPECT_EQ(first.cfgFile, f.path("kxAutostartservice.cfg"));
    EXPECT_GT(first.cfgTime, 0);
    ASSERT_EQ(first.entries.size(), 1u);
    EXPECT_EQ(first.entries[0].index, 1);
    EXPECT_EQ(first.entries[0].program, "C:\\farm\\bin\\win64\\kxClient.exe");
    EXPECT_EQ(first.entries[0].processId, 500);
    EXPECT_EQ(first.entries[0].source, "share");
    EXPECT_EQ(first.entries[0].restarts, 0u);
    EXPECT_EQ(first.entries[0].threadCheck, "not checked");

    // The client vanishes and its restart fails: the file shows it missing, the back-off step
    // and the entry's error line.
    launcher.results = {-1};
    machine.list.pop_back();
    f.clock.advance(30000);
    ASSERT_TRUE(f.service->executeLoopGlobal());
    statusRecord second = readStatus(f);
    EXPECT_EQ(second.cycles, 1u);
    ASSERT_EQ(second.entries.size(), 1u);
    EXPECT_EQ(second.entries[0].restarts, 0u);
    EXPECT_EQ(second.entries[0].processId, -1);
    EXPECT_EQ(second.entries[0].backoffStep, 1);
    EXPECT_EQ(second.entries[0].lastError.rfind("Unable to execute ", 0), 0u) << second.entries[0].lastError;

    // The next cycle starts it: one restart.
    f.clock.advance(30000);
    ASSERT_TRUE(f.service->executeLoopGlobal());
    statusRecord started = readStatus(f);
    EXPECT_EQ(started.cycles, 2u);
    EXPECT_EQ(started.entries[0].restarts, 1u);
    EXPECT_EQ(started.entries[0].backoffStep, 2);
    EXPECT_EQ(launcher.commandLines.size(), 2u);

    machine.add(4000, 4, u"kxClient.exe");
    f.clock.advance(30000);
    ASSERT_TRUE(f.service->executeLoopGlobal());
    statusRecord third = readStatus(f);
    EXPECT_EQ(third.cycles, 3u);
    EXPECT_EQ(third.entries[0].processId, 4000);
    EXPECT_EQ(third.entries[0].backoffStep, 0);
    EXPECT_EQ(third.written, f.clock.wallSeconds());
    // Written through a temporary name that does not stay behind.
    EXPECT_FALSE(fileExists(f.path("kxAutostartservice.status.tmp")));
    stopEvent = nullptr;
}

// The calls of base/safe_file.h, with every write taking half its text and failing, as on a
// full disk.
class failingWrites final : public safeFileCalls {
public:
    failingWrites() { setSafeFileCalls(this); }
    ~failingWrites() override { setSafeFileCalls(nullptr); }
    bool write(nativeFile file, const char* data, std::size_t size) override {
        safeFileCalls::write(file, data, size / 2);
        return false;
    }
};

// The same, for the status file's writes only: the logs, which tell of the failure, still work.
class failingStatusWrites final : public safeFileCalls {
public:
    failingStatusWrites() { setSafeFileCalls(this); }
    ~failingStatusWrites() override { setSafeFileCalls(nullptr); }
    bool write(nativeFile file, const char* data, std::size_t size) override {
        static const char header[] = "# kxAutostartservice status";
        if (size < sizeof header - 1 || std::memcmp(data, header, sizeof header - 1) != 0) return safeFileCalls::write(file, data, size);
        safeFileCalls::write(file, data, size / 2);
        return false;
    }
};

std::string programStates(serviceFixture& f) {
    str500 summary;
    f.service->appendProgramStates(summary);
    return summary.c_str();
}

// The status and the notify line tell what the cycle left running: the process a restart made
// (not the table read before it), a failed start as not running, the thread check of the new
// process, and errors only as the last error.
TEST(StatusFile, TellsWhatTheCycleLeftRunning) {
    serviceFixture f("status_truth");
    f.writeCfg(std::string(minimalCfg) + "changeUser=0\r\nNoLocalCopy=1\r\n");
    fakeProcesses machine;
    machine.add(4, 0, u"System");
    fakeLauncher launcher;
    int neverSignalled = 0;
    stopEvent = &neverSignalled;
    ASSERT_TRUE(f.service->init());

    // The first start fails: not running, in the file and in the notify line.
    launcher.results = {-1};
    ASSERT_TRUE(f.service->executeFirstGlobal());
    statusRecord first = readStatus(f);
    ASSERT_EQ(first.entries.size(), 1u);
    EXPECT_EQ(first.entries[0].processId, processNotRunning);
    EXPECT_EQ(first.entries[0].lastError.rfind("Unable to execute ", 0), 0u) << first.entries[0].lastError;
    EXPECT_EQ(programStates(f), " kxClient.exe not running (its start failed)");

    // The next cycle starts it (4000): the status names that process at once.
    f.service->entries[0].lastThreadCheckResult = 0; // as a kill for an inactive thread leaves it
    f.service->entries[0].inactiveThread = "render";
    f.clock.advance(30000);
    ASSERT_TRUE(f.service->executeLoopGlobal());
    statusRecord restarted = readStatus(f);
    EXPECT_EQ(restarted.entries[0].processId, 4000);
    EXPECT_EQ(restarted.entries[0].threadCheck, "not checked");
    EXPECT_EQ(restarted.entries[0].lastError.find("Sucessfully"), std::string::npos) << restarted.entries[0].lastError;
    EXPECT_NE(f.errorLog().find("Sucessfully started"), std::string::npos);
    EXPECT_EQ(programStates(f), " kxClient.exe started");
    std::string out, now = readFile(f.path("kxAutostartservice.status"));
    EXPECT_EQ(showStatus(&now, "S", f.clock.wallSeconds(), serviceQuery(), false, out), 0) << out;

    // Listed in the next cycle's table: running.
    machine.add(4000, 4, u"kxClient.exe");
    f.clock.advance(30000);
    ASSERT_TRUE(f.service->executeLoopGlobal());
    EXPECT_EQ(readStatus(f).entries[0].processId, 4000);
    EXPECT_EQ(programStates(f), " kxClient.exe running");

    // While the processes cannot be listed, the state is unknown, never "not running".
    machine.snapshotFails = true;
    f.clock.advance(30000);
    ASSERT_TRUE(f.service->executeLoopGlobal());
    EXPECT_EQ(readStatus(f).entries[0].processId, processUnknown);
    EXPECT_EQ(programStates(f), " kxClient.exe unknown (the processes cannot be listed)");
    machine.snapshotFails = false;

    // The stop writes the final status.
    f.clock.advance(5000);
    f.service->serviceShutdown();
    statusRecord last = readStatus(f);
    EXPECT_EQ(last.state, "stopped");
    EXPECT_EQ(last.stoppedAt, f.clock.wallSeconds());
    EXPECT_EQ(last.stopReason, "stop requested");
    EXPECT_GT(last.servicePid, 0);
    std::string text = readFile(f.path("kxAutostartservice.status"));
    std::string shown;
    EXPECT_EQ(showStatus(&text, "S", f.clock.wallSeconds(), serviceQuery(), false, shown), 2);
    EXPECT_NE(shown.find("Service STOPPED 0 s ago: stop requested"), std::string::npos) << shown;
    stopEvent = nullptr;
}

// A status that cannot be written is logged once per outage, and the last good one stays whole
// (it is replaced through a temporary name, never written in place).
TEST(StatusFile, FailedWriteLoggedOnceAndTheOldStatusKept) {
    serviceFixture f("status_write_fails");
    f.writeCfg(std::string(minimalCfg) + "changeUser=0\r\nNoLocalCopy=1\r\n");
    fakeProcesses machine;
    machine.add(500, 4, u"kxClient.exe");
    int neverSignalled = 0;
    stopEvent = &neverSignalled;
    ASSERT_TRUE(f.service->init());
    ASSERT_TRUE(f.service->executeFirstGlobal());
    std::string good = readFile(f.path("kxAutostartservice.status"));
    ASSERT_FALSE(good.empty());
    {
        // Every status write fails part-way, as on a full disk.
        failingStatusWrites faults;
        for (int cycle = 0; cycle < 3; ++cycle) {
            f.clock.advance(30000);
            ASSERT_TRUE(f.service->executeLoopGlobal());
        }
    }
    EXPECT_EQ(readFile(f.path("kxAutostartservice.status")), good);
    std::string errors = f.errorLog();
    std::size_t first = errors.find("Unable to write the status file ");
    EXPECT_NE(first, std::string::npos) << errors;
    EXPECT_EQ(errors.find("Unable to write the status file ", first + 1), std::string::npos) << errors;
    f.clock.advance(30000);
    ASSERT_TRUE(f.service->executeLoopGlobal());
    EXPECT_NE(readFile(f.path("kxAutostartservice.status")), good);
    EXPECT_NE(f.errorLog().find("The status file is written again: "), std::string::npos);
    stopEvent = nullptr;
}

// The file's texts are UTF-8 whatever the system's narrow texts are (a Western code page on
// Windows), so "kxcfg status --json" on any machine reads a path with "é" right.
TEST(StatusFile, TextsAreUtf8) {
    serviceFixture f("status_utf8");
    f.writeCfg(std::string(minimalCfg) + "changeUser=0\r\nNoLocalCopy=1\r\n");
    fakeProcesses machine;
    machine.add(500, 4, u"kxClient.exe");
    ASSERT_TRUE(f.service->init());
    f.service->cfgFile.assign("C:\\caf\xE9\\kx.cfg");
    f.service->writeStatus();
    std::string text = readFile(f.path("kxAutostartservice.status"));
    EXPECT_NE(text.find("configFile=C:\\caf\xC3\xA9\\kx.cfg\r\n"), std::string::npos) << text;
    EXPECT_EQ(utf8Repaired(text), text);
}

// A status write that fails part-way leaves the previous status whole (the file is written under
// a temporary name and renamed), and no temporary file behind.
TEST(StatusFile, FailedWriteLeavesThePreviousStatusWhole) {
    serviceFixture f("status_fault");
    const std::string path = f.path("kxAutostartservice.status");
    statusRecord before;
    before.written = 1000;
    before.cfgFile = "C:\\farm\\kxAutostartservice.cfg";
    ASSERT_TRUE(replaceServiceFile(str250(path.c_str()), formatStatus(before)));
    const std::string previous = readFile(path);
    statusRecord after = before;
    after.written = 2000;
    after.entries.resize(3);
    {
        failingWrites faults;
        EXPECT_FALSE(replaceServiceFile(str250(path.c_str()), formatStatus(after)));
    }
    EXPECT_EQ(readFile(path), previous);
    EXPECT_EQ(filesBeginningWith(path), 1) << "no temporary file stays";
}

// A link or file planted at the temporary name the status file once used is never written
// through, renamed or given rights: the temporary name is new at every write and not known in
// advance. (Natively a real symbolic link; under Wine, which shows file links as their target, a
// plain file stands for it.)
TEST(StatusFile, PlantedTemporaryNameIsLeftAlone) {
    serviceFixture f("status_planted");
    const std::string path = f.path("kxAutostartservice.status");
    const std::string target = f.path("elsewhere.txt");
    writeFile(target, "not the service's\r\n");
    std::error_code linkError;
    std::filesystem::create_symlink(std::filesystem::absolute(target), path + ".tmp", linkError);
    if (linkError) writeFile(path + ".tmp", "not the service's\r\n");
    statusRecord record;
    record.written = 1000;
    ASSERT_TRUE(replaceServiceFile(str250(path.c_str()), formatStatus(record)));
    EXPECT_EQ(readFile(target), "not the service's\r\n");
    EXPECT_EQ(readFile(path + ".tmp"), "not the service's\r\n");
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path + ".tmp")));
    statusRecord read;
    EXPECT_TRUE(parseStatus(readFile(path), read));
    EXPECT_EQ(read.written, 1000);
}

TEST(StatusFile, PathBesideTheLogs) {
    EXPECT_STREQ(statusFilePath(str250("C:\\farm\\sub\\log\\kxAutostartservice_Render01.log")).c_str(),
                 "C:\\farm\\sub\\log\\kxAutostartservice_Render01.status");
    EXPECT_STREQ(statusFilePath(str250("C:\\x\\kxService.LOG")).c_str(), "C:\\x\\kxService.status");
    EXPECT_STREQ(statusFilePath(str250("")).c_str(), "");
    EXPECT_STREQ(statusFilePath(str250(("C:\\" + std::string(238, 'l') + ".log").c_str())).c_str(), "");
}

TEST(StatusFile, ValuesStayOnOneLine) {
    statusRecord r;
    r.written = 5;
    statusEntry e;
    e.index = 2;
    e.program = "P";
    e.lastError = "first\r\nsecond";
    r.entries.push_back(e);
    statusRecord back;
    ASSERT_TRUE(parseStatus(formatStatus(r), back));
    ASSERT_EQ(back.entries.size(), 1u);
    EXPECT_EQ(back.entries[0].index, 2);
    EXPECT_EQ(back.entries[0].lastError, "first  second");
    EXPECT_FALSE(parseStatus("# nothing\r\n", back));
}

// A file with entry lines in any order keeps one record per entry, at most three.
TEST(StatusFile, EntriesBounded) {
    std::string text = "written=5\r\n";
    for (int i = 0; i < 3000; ++i) text += "entry" + std::to_string(1 + i % 3) + ".program=P" + std::to_string(i) + "\r\n";
    statusRecord back;
    ASSERT_TRUE(parseStatus(text, back));
    EXPECT_EQ(back.entries.size(), 3u);
}

} // namespace
} // namespace kx::test
