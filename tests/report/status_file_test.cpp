// The status file the service writes at every cycle, and "kxcfg status" reading it.
#include "report/status_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <cstring>
#include <string>
#include <vector>

#include "base/code_page.h"
#include "base/platform_rules.h"
#include "base/safe_file.h"
#include "base/system_info.h"
#include "fake_launcher.h"
#include "fake_processes.h"
#include "service_fixture.h"
#include "tools/cfg_tool.h"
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

std::string sample(int64_t written, bool clientRunning) {
    statusRecord r;
    r.written = written;
    r.serviceStarted = written - 3600;
    r.cycles = 120;
    r.cfgFile = "C:\\farm\\bin\\win64\\kxAutostartservice.cfg";
    r.cfgTime = written - 7200;
    statusEntry client;
    client.index = 1;
    client.program = "C:\\farm\\bin\\win64\\kxClient.exe";
    client.processId = clientRunning ? 812 : -1;
    client.startedAt = written - 600;
    client.source = "cache";
    client.restarts = 2;
    client.threadCheck = "fresh";
    client.oldestThreadFile = 35;
    client.lastError = "Process ' kxClient.exe' not found. \"Re-Starting\"...";
    statusEntry server = client;
    server.index = 2;
    server.program = "C:\\farm\\bin\\win64\\kxServer.exe";
    server.processId = 900;
    r.entries = {client, server};
    return formatStatus(r);
}

serviceQuery running() {
    serviceQuery q;
    q.available = true;
    q.installed = true;
    q.stateKnown = true;
    q.recoveryKnown = true;
    q.state = 4;
    q.recovery = "restart after 60 s, restart after 60 s, restart after 600 s; failure count reset after 86400 s";
    return q;
}

TEST(StatusTool, ExitStatusByCase) {
    const int64_t now = 1765000000;
    serviceQuery stopped = running();
    stopped.state = 1;
    stopped.win32ExitCode = 1066;
    stopped.serviceExitCode = 2;
    serviceQuery none; // the build host: no service manager to ask
    struct row {
        const char* what;
        bool file;
        int64_t written;
        bool clientRunning;
        serviceQuery query;
        int status;
    };
    const std::vector<row> rows = {
        {"all running", true, now - 30, true, running(), 0},
        {"client not running", true, now - 30, false, running(), 1},
        {"stale", true, now - 601, true, running(), 1},
        {"ten minutes is not yet stale", true, now - 600, true, running(), 0},
        {"a minute ahead is not yet stale", true, now + 60, true, running(), 0},
        {"further ahead is stale (a clock stepped back)", true, now + 61, true, running(), 1},
        {"an hour ahead is stale", true, now + 3600, true, running(), 1},
        {"no file", false, 0, true, running(), 2},
        {"service stopped", true, now - 30, true, stopped, 2},
        {"no service manager", true, now - 30, true, none, 0},
    };
    for (const row& r : rows) {
        std::string text = sample(r.written, r.clientRunning);
        std::string out, json;
        EXPECT_EQ(showStatus(r.file ? &text : nullptr, "S", now, r.query, false, out), r.status) << r.what;
        EXPECT_EQ(showStatus(r.file ? &text : nullptr, "S", now, r.query, true, json), r.status) << r.what;
        EXPECT_NE(json.find("\"exitStatus\": " + std::to_string(r.status)), std::string::npos) << r.what << json;
    }
}

TEST(StatusTool, TextForPeople) {
    const int64_t now = 1765000000;
    std::string text = sample(now - 30, false);
    serviceQuery stopped = running();
    stopped.state = 1;
    stopped.win32ExitCode = 1066;
    stopped.serviceExitCode = 2;
    std::string out;
    showStatus(&text, "C:\\farm\\sub\\log\\kxAutostartservice_R.status", now, stopped, false, out);
    for (const char* part : {"Service: STOPPED, exit code 1066 (service-specific 2)\n",
                             "Recovery: restart after 60 s, restart after 60 s, restart after 600 s; failure count reset after 86400 s\n",
                             "written 30 s ago\n", "Service started 60 min ago, 120 cycles\n",
                             "Program 1: C:\\farm\\bin\\win64\\kxClient.exe\n  NOT RUNNING\n", "from the cache", "restarts 2",
                             "thread check: fresh, oldest thread file 35 s old", "Program 2: C:\\farm\\bin\\win64\\kxServer.exe\n  running, process id 900\n"})
        EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
    std::string stale;
    std::string old = sample(now - 3600, true);
    showStatus(&old, "S", now, running(), false, stale);
    EXPECT_NE(stale.find("STALE"), std::string::npos) << stale;
}

TEST(StatusTool, JsonForScripts) {
    const int64_t now = 1765000000;
    std::string text = sample(now - 30, true);
    std::string out;
    showStatus(&text, "C:\\s\\k.status", now, running(), true, out);
    for (const char* part : {"\"statusFile\": \"C:\\\\s\\\\k.status\"", "\"ageSeconds\": 30", "\"stale\": false", "\"cycles\": 120",
                             "\"state\": \"RUNNING\"", "\"processId\": 812", "\"running\": true", "\"source\": \"cache\"",
                             "\"lastError\": \"Process ' kxClient.exe' not found. \\\"Re-Starting\\\"...\""})
        EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
    std::string missing;
    EXPECT_EQ(showStatus(nullptr, "x", now, serviceQuery(), true, missing), 2);
    EXPECT_NE(missing.find("\"present\": false"), std::string::npos);
}

// Whether the service that wrote the status still runs: asked only for this machine's own file.
processCheck answer = processCheck::runs;
int64_t askedPid = 0;
processCheck scriptedCheck(int64_t pid, int64_t, const serviceQuery&) {
    askedPid = pid;
    return answer;
}

TEST(StatusTool, ServiceProcessChecked) {
    const int64_t now = 1765000000;
    statusRecord r;
    r.written = now - 30;
    r.machine = "Render01";
    r.servicePid = 321;
    r.serviceProcessStart = 99;
    r.state = "running";
    std::string text = formatStatus(r);
    statusHost here{"render01", scriptedCheck};
    statusHost elsewhere{"Render02", scriptedCheck};
    struct row {
        const char* what;
        const statusHost* host;
        processCheck answer;
        int status;
        const char* shown;
    };
    const row rows[] = {
        {"runs", &here, processCheck::runs, 0, "Service process 321: runs\n"},
        {"gone", &here, processCheck::gone, 2, "Service process 321: GONE"},
        {"cannot tell", &here, processCheck::unknown, 0, "Service process 321: unknown\n"},
        {"from another machine", &elsewhere, processCheck::gone, 0, "Service process 321: not checked\n"},
        {"no check", nullptr, processCheck::gone, 0, "Service process 321: not checked\n"},
    };
    for (const row& c : rows) {
        answer = c.answer;
        askedPid = 0;
        std::string out, json;
        EXPECT_EQ(showStatus(&text, "S", now, serviceQuery(), false, out, c.host), c.status) << c.what;
        EXPECT_NE(out.find(c.shown), std::string::npos) << c.what << "\n" << out;
        EXPECT_EQ(showStatus(&text, "S", now, serviceQuery(), true, json, c.host), c.status) << c.what;
        EXPECT_EQ(askedPid, c.host == &here ? 321 : 0) << c.what;
    }
#ifndef _WIN32
    // The real check on Linux: this process runs; its mark is what /proc says.
    int64_t self = currentProcessId();
    EXPECT_EQ(serviceProcessCheck(self, processStartMark(self), serviceQuery()), processCheck::runs);
    EXPECT_EQ(serviceProcessCheck(self, processStartMark(self) + 1, serviceQuery()), processCheck::gone);
    EXPECT_EQ(serviceProcessCheck(0x7FFFFFF0, 5, serviceQuery()), processCheck::gone);
#else
    serviceQuery manager = running();
    manager.processId = 321;
    EXPECT_EQ(serviceProcessCheck(321, 1, manager), processCheck::runs);
    manager.processId = 654;
    EXPECT_EQ(serviceProcessCheck(321, 1, manager), processCheck::gone);
#endif
}

// Texts from the file reach a terminal with their control characters escaped, and --json is
// valid UTF-8 whatever bytes the file holds.
TEST(StatusTool, TextsEscapedAndJsonIsUtf8) {
    struct row {
        std::string in, shown, json;
    };
    const row rows[] = {
        {"plain", "plain", "\"plain\""},
        {"a\x1B[2Jb", "a\\x1B[2Jb", "\"a\\u001b[2Jb\""},
        {"bell\x07 del\x7F", "bell\\x07 del\\x7F", "\"bell\\u0007 del\\u007f\""},
        {"C1 \xC2\x9B", "C1 \\x9B", "\"C1 \\u009b\""},
        {"caf\xC3\xA9", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"caf\xE9", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"q\"b\\", "q\"b\\", "\"q\\\"b\\\\\""},
    };
    for (const row& r : rows) {
        EXPECT_EQ(shownText(r.in), r.shown) << r.in;
        EXPECT_EQ(jsonText(r.in), r.json) << r.in;
    }
    EXPECT_EQ(shownText(std::string(600, 'x')), std::string(500, 'x') + "...");

    const int64_t now = 1765000000;
    statusRecord r;
    r.written = now;
    r.cfgFile = "C:\\caf\xE9\\kx.cfg";
    statusEntry e;
    e.index = 1;
    e.program = "C:\\x\x1B]0;owned\x07.exe";
    r.entries = {e};
    std::string text = formatStatus(r), out, json;
    showStatus(&text, "S", now, serviceQuery(), false, out);
    EXPECT_EQ(out.find('\x1B'), std::string::npos) << out;
    EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
    showStatus(&text, "S", now, serviceQuery(), true, json);
    EXPECT_EQ(utf8Repaired(json), json);
    EXPECT_NE(json.find("caf\xC3\xA9"), std::string::npos) << json;
    EXPECT_NE(json.find("\"schema\": 2"), std::string::npos);
}

// While the stop path runs the status says so (1); its final status is a stopped service (2),
// whatever the programs left running show.
TEST(StatusTool, StoppingAndStopped) {
    const int64_t now = 1765000000;
    struct row {
        const char* state;
        int status;
        const char* shown;
    };
    const row rows[] = {
        {"running", 0, "Program 1"},
        {"stopping", 1, "Service STOPPING\n"},
        {"stopped", 2, "Service STOPPED 0 s ago: stop requested\n"},
    };
    for (const row& r : rows) {
        statusRecord record;
        parseStatus(sample(now, true), record);
        record.state = r.state;
        if (std::string(r.state) == "stopped") {
            record.stoppedAt = now;
            record.stopReason = "stop requested";
        }
        std::string text = formatStatus(record), out;
        EXPECT_EQ(showStatus(&text, "S", now, serviceQuery(), false, out), r.status) << r.state;
        EXPECT_NE(out.find(r.shown), std::string::npos) << out;
    }
}

// A file with entry lines in any order keeps one record per entry, at most three.
TEST(StatusTool, EntriesBounded) {
    std::string text = "written=5\r\n";
    for (int i = 0; i < 3000; ++i) text += "entry" + std::to_string(1 + i % 3) + ".program=P" + std::to_string(i) + "\r\n";
    statusRecord back;
    ASSERT_TRUE(parseStatus(text, back));
    EXPECT_EQ(back.entries.size(), 3u);
}

// Where the manager could not be asked, the tool says "unknown", not "none".
TEST(StatusTool, FailedQueriesShowUnknown) {
    const int64_t now = 1765000000;
    std::string text = sample(now - 30, true);
    serviceQuery q = running();
    q.recoveryKnown = false;
    q.recovery.clear();
    std::string out;
    showStatus(&text, "S", now, q, false, out);
    EXPECT_NE(out.find("Recovery: unknown"), std::string::npos) << out;
    q.stateKnown = false;
    q.queryError = "Access denied.";
    out.clear();
    EXPECT_EQ(showStatus(&text, "S", now, q, false, out), 0);
    EXPECT_NE(out.find("Service: unknown (the query failed: Access denied.)"), std::string::npos) << out;
}

// The command itself, on a service folder of the test's own.
TEST(StatusTool, CommandReadsTheFileBesideTheService) {
    serviceFixture f("status_command");
    f.writeCfg(std::string(minimalCfg) + "changeUser=0\r\nNoLocalCopy=1\r\n");
    fakeProcesses machine;
    machine.add(500, 4, u"kxClient.exe");
    ASSERT_TRUE(f.service->init());
    ASSERT_TRUE(f.service->executeFirstGlobal());
    std::string folder = f.folder + "\\";
    EXPECT_EQ(statusFileOf(folder), f.path("kxAutostartservice.status"));
    cfgToolIo io;
    const char* argv[] = {"kxcfg", "status", "--json", folder.c_str()};
    int status = runCfgTool(4, argv, io);
    EXPECT_NE(io.out.find("\"processId\": 500"), std::string::npos) << io.out << io.err;
    // Under Wine the manager answers for the test's prefix: a service not installed or not
    // running there (a fresh prefix) makes the status 2; one left running by a manual run, 0.
    bool asked = io.out.find("\"serviceManager\"") != std::string::npos;
    bool managerRunning = io.out.find("\"state\": \"RUNNING\"") != std::string::npos;
    EXPECT_EQ(status, asked && !managerRunning ? 2 : 0) << io.out;

    // The file itself, as collected from a node, and a file too large to be a status.
    cfgToolIo byFile;
    std::string file = f.path("kxAutostartservice.status");
    const char* fileArgv[] = {"kxcfg", "status", "--json", file.c_str()};
    runCfgTool(4, fileArgv, byFile);
    EXPECT_NE(byFile.out.find("\"processId\": 500"), std::string::npos) << byFile.out << byFile.err;
    writeFile(f.path("big.status"), "written=1\r\n" + std::string(statusReadLimit, '#'));
    std::string big = f.path("big.status");
    const char* bigArgv[] = {"kxcfg", "status", big.c_str()};
    cfgToolIo tooBig;
    EXPECT_EQ(runCfgTool(3, bigArgv, tooBig), 2);
    EXPECT_NE(tooBig.err.find("is larger than 64 KiB"), std::string::npos) << tooBig.err;
}

// Where "kxcfg status" looks: where the service writes it, by the service's own rule for its log
// files (the shared "sub" log folder of a tree with "bin", else beside the executable), with the
// separator of each system.
TEST(StatusTool, TheFileIsWhereTheServiceWritesIt) {
    namespace fs = std::filesystem;
    fs::create_directories("status_where/node/bin/lx64");
    fs::create_directories("status_where/node/sub/log");
    fs::create_directories("status_where/alone/bin/lx64");
    const std::string machine = localMachineName(false).c_str();
    struct whereCase {
        targetSystem system;
        std::string folder, file;
    };
    const whereCase cases[] = {
        {targetSystem::linuxSystem, "status_where/node/bin/lx64", "status_where/node/sub/log/kxAutostartservice_" + machine + ".status"},
        {targetSystem::linuxSystem, "status_where/alone/bin/lx64/", "status_where/alone/bin/lx64/kxAutostartservice.status"},
        {targetSystem::linuxSystem, "status_where/alone", "status_where/alone/kxAutostartservice.status"},
    };
    for (const whereCase& c : cases) {
        targetSystemScope rules(c.system);
        EXPECT_EQ(statusFileOf(c.folder), c.file) << c.folder;
    }
}

} // namespace
} // namespace kx::test
