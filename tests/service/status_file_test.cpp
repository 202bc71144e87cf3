// The status file the service writes at every cycle, and "kxcfg status" reading it.
#include "service/status_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <vector>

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

// Files of the test's folder (or, natively under the Windows rules, of the working folder, where
// its backslash names are flat) whose name begins with `prefix`.
int filesBeginningWith(const std::string& prefix) {
    std::filesystem::path whole(prefix);
    std::filesystem::path folder = whole.has_parent_path() ? whole.parent_path() : std::filesystem::path(".");
    std::string start = whole.filename().string();
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind(start, 0) == 0) ++n;
    return n;
}

// A status write that fails part-way leaves the previous status whole (the file is written under
// a temporary name and renamed), and no temporary file behind.
TEST(StatusFile, FailedWriteLeavesThePreviousStatusWhole) {
    serviceFixture f("status_fault");
    const std::string path = f.path("kxAutostartservice.status");
    statusRecord before;
    before.written = 1000;
    before.cfgFile = "C:\\farm\\kxAutostartservice.cfg";
    ASSERT_TRUE(writeStatusFile(str250(path.c_str()), formatStatus(before)));
    const std::string previous = readFile(path);
    statusRecord after = before;
    after.written = 2000;
    after.entries.resize(3);
    {
        failingWrites faults;
        EXPECT_FALSE(writeStatusFile(str250(path.c_str()), formatStatus(after)));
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
    ASSERT_TRUE(writeStatusFile(str250(path.c_str()), formatStatus(record)));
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
