// "kxcfg status": the status file the service writes (tests/report/status_file_test.cpp), shown
// for people and for scripts, with what the service manager says.
#include "tools/status_tool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/code_page.h"
#include "base/platform_rules.h"
#include "base/system_info.h"
#include "fake_processes.h"
#include "report/status_file.h"
#include "service_fixture.h"
#include "tools/cfg_tool.h"

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kx::test {
namespace {

// Builds a status as the service writes it and returns its text. The service started 3600 s before
// it was written (shown as 60 min) and read its config 7200 s before. A client that is not running
// gets process id -1. The server is a copy of the client with index 2 and process id 900.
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
    // The quote and the double quotes in this error exercise the escaping in the JSON output.
    client.lastError = "Process ' kxClient.exe' not found. \"Re-Starting\"...";
    statusEntry server = client;
    server.index = 2;
    server.program = "C:\\farm\\bin\\win64\\kxServer.exe";
    server.processId = 900;
    r.entries = {client, server};
    return formatStatus(r);
}

// The manager's answer for a running service: the tool reports state 4 as RUNNING, with the
// recovery text shown as given.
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
    // A fixed "now" makes every age in the rows exact.
    const int64_t now = 1765000000;
    serviceQuery stopped = running();
    stopped.state = 1;
    stopped.win32ExitCode = 1066;
    stopped.serviceExitCode = 2;
    // A default serviceQuery is not available, so the tool asks no manager.
    serviceQuery none; // the build host: no service manager to ask
    serviceQuery notInstalled; // the manager answers, but knows no such service (no state to query)
    notInstalled.available = true;
    struct row {
        const char* what;
        bool file;
        int64_t written;
        bool clientRunning;
        serviceQuery query;
        int status;
    };
    // The stale bounds: written 600 s ago is fresh and 601 s is stale. Up to 60 s in the future is
    // fresh and 61 s is stale. With no manager the status stays 0. A stopped or uninstalled
    // service gives 2 even when the file is fine.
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
        {"service not installed", true, now - 30, true, notInstalled, 2},
        {"service not installed, no file", false, 0, true, notInstalled, 2},
    };
    for (const row& r : rows) {
        std::string text = sample(r.written, r.clientRunning);
        std::string out, json;
        // The text and the JSON forms must agree on the exit status, and the JSON form carries it
        // as "exitStatus".
        EXPECT_EQ(showStatus(r.file ? &text : nullptr, "S", now, r.query, false, out), r.status) << r.what;
        EXPECT_EQ(showStatus(r.file ? &text : nullptr, "S", now, r.query, true, json), r.status) << r.what;
        EXPECT_NE(json.find("\"exitStatus\": " + std::to_string(r.status)), std::string::npos) << r.what << json;
        // A manager that answers but does not know the service is reported as not installed in
        // both forms.
        if (r.query.available && !r.query.installed) {
            EXPECT_NE(out.find("Service: not installed\n"), std::string::npos) << r.what << out;
            EXPECT_NE(json.find("\"state\": \"NOT_INSTALLED\""), std::string::npos) << r.what << json;
        }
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
    // State 1 is shown as STOPPED, together with both exit codes.
    showStatus(&text, "C:\\farm\\sub\\log\\kxAutostartservice_R.status", now, stopped, false, out);
    for (const char* part : {"Service: STOPPED, exit code 1066 (service-specific 2)\n",
                             "Recovery: restart after 60 s, restart after 60 s, restart after 600 s; failure count reset after 86400 s\n",
                             "written 30 s ago\n", "Service started 60 min ago, 120 cycles\n",
                             "Program 1: C:\\farm\\bin\\win64\\kxClient.exe\n  NOT RUNNING\n", "from the cache", "restarts 2",
                             "thread check: fresh, oldest thread file 35 s old", "Program 2: C:\\farm\\bin\\win64\\kxServer.exe\n  running, process id 900\n"})
        EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
    // Written 3600 s ago, the file is past the 600 s bound, so the text marks it STALE.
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
    // In the JSON output, every backslash in the path is doubled and the double quotes in
    // lastError are escaped.
    for (const char* part : {"\"statusFile\": \"C:\\\\s\\\\k.status\"", "\"ageSeconds\": 30", "\"stale\": false", "\"cycles\": 120",
                             "\"state\": \"RUNNING\"", "\"processId\": 812", "\"running\": true", "\"source\": \"cache\"",
                             "\"lastError\": \"Process ' kxClient.exe' not found. \\\"Re-Starting\\\"...\""})
        EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
    std::string missing;
    // With no file the result is 2, and the JSON says the file is not present.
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
    // The machine name matches "Render01" regardless of case, so only here is treated as this
    // machine.
    statusHost here{"render01", scriptedCheck};
    statusHost elsewhere{"Render02", scriptedCheck};
    struct row {
        const char* what;
        const statusHost* host;
        processCheck answer;
        int status;
        const char* shown;
    };
    // Each row holds the host, the scripted answer, the exit status and the text shown. Only GONE
    // fails (2). "unknown" stays 0. Another machine's file, or no check function, gives "not
    // checked".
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
        // The check is asked only for this machine's own file, and then always about process 321.
        EXPECT_EQ(askedPid, c.host == &here ? 321 : 0) << c.what;
    }
#ifndef _WIN32
    // The real check on Linux: this process runs; its mark is what /proc says.
    int64_t self = currentProcessId();
    // A start mark that does not match the process's own mark counts as gone, and so does an id
    // with no process.
    EXPECT_EQ(serviceProcessCheck(self, processStartMark(self), serviceQuery()), processCheck::runs);
    EXPECT_EQ(serviceProcessCheck(self, processStartMark(self) + 1, serviceQuery()), processCheck::gone);
    EXPECT_EQ(serviceProcessCheck(0x7FFFFFF0, 5, serviceQuery()), processCheck::gone);
#else
    // On Windows the answer compares the pid with the process id that the service manager reports.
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
    // Longer texts are cut to 500 characters followed by "...".
    EXPECT_EQ(shownText(std::string(600, 'x')), std::string(500, 'x') + "...");

    const int64_t now = 1765000000;
    statusRecord r;
    r.written = now;
    r.cfgFile = "C:\\caf\xE9\\kx.cfg";
    statusEntry e;
    e.index = 1;
    // The program name carries an escape sequence that ends in a bell. Neither the ESC nor the
    // bell may reach the terminal output.
    e.program = "C:\\x\x1B]0;owned\x07.exe";
    r.entries = {e};
    std::string text = formatStatus(r), out, json;
    showStatus(&text, "S", now, serviceQuery(), false, out);
    EXPECT_EQ(out.find('\x1B'), std::string::npos) << out;
    EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
    showStatus(&text, "S", now, serviceQuery(), true, json);
    // Repairing already valid UTF-8 changes nothing, so equality proves the JSON is valid.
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
    // A stopping service gives 1 and a stopped one gives 2, even though the sample still lists
    // running programs.
    const row rows[] = {
        {"running", 0, "Program 1"},
        {"stopping", 1, "Service STOPPING\n"},
        {"stopped", 2, "Service STOPPED 0 s ago: stop requested\n"},
    };
    for (const row& r : rows) {
        statusRecord record;
        // The sample is parsed back into a record, so each row changes only the state of a status
        // the service could have written.
        parseStatus(sample(now, true), record);
        record.state = r.state;
        if (std::string(r.state) == "stopped") {
            // stoppedAt equals now, hence "0 s ago".
            record.stoppedAt = now;
            record.stopReason = "stop requested";
        }
        std::string text = formatStatus(record), out;
        EXPECT_EQ(showStatus(&text, "S", now, serviceQuery(), false, out), r.status) << r.state;
        EXPECT_NE(out.find(r.shown), std::string::npos) << out;
    }
}
// Where the manager could not be asked, the tool says "unknown", not "none".
TEST(StatusTool, FailedQueriesShowUnknown) {
    const int64_t now = 1765000000;
    std::string text = sample(now - 30, true);
    serviceQuery q = running();
    // With the recovery query failed, the recovery line reads "unknown".
    q.recoveryKnown = false;
    q.recovery.clear();
    std::string out;
    showStatus(&text, "S", now, q, false, out);
    EXPECT_NE(out.find("Recovery: unknown"), std::string::npos) << out;
    q.stateKnown = false;
    // A failed state query does not fail the command (0), and its error text is shown.
    q.queryError = "Access denied.";
    out.clear();
    EXPECT_EQ(showStatus(&text, "S", now, q, false, out), 0);
    EXPECT_NE(out.find("Service: unknown (the query failed: Access denied.)"), std::string::npos) << out;
}

// The command itself, on a service folder of the test's own.
TEST(StatusTool, CommandReadsTheFileBesideTheService) {
    serviceFixture f("status_command");
    // changeUser=0 and NoLocalCopy=1 let the fake client match on its name without a user change
    // or a local copy.
    f.writeCfg(std::string(minimalCfg) + "changeUser=0\r\nNoLocalCopy=1\r\n");
    fakeProcesses machine;
    // A fake process list in which kxClient.exe runs as process 500.
    machine.add(500, 4, u"kxClient.exe");
    ASSERT_TRUE(f.service->init());
    // One global cycle writes the status file that the command then reads.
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
    // The manager's answer decides the status: 2 when it answered without RUNNING, and 0 when it
    // ran or was never asked.
    EXPECT_EQ(status, asked && !managerRunning ? 2 : 0) << io.out;

    // The file itself, as collected from a node, and a file too large to be a status.
    cfgToolIo byFile;
    std::string file = f.path("kxAutostartservice.status");
    const char* fileArgv[] = {"kxcfg", "status", "--json", file.c_str()};
    runCfgTool(4, fileArgv, byFile);
    EXPECT_NE(byFile.out.find("\"processId\": 500"), std::string::npos) << byFile.out << byFile.err;
    // The header plus statusReadLimit bytes exceeds the read limit, so the tool refuses the file
    // with 2.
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
    // node has "bin" and "sub/log", so its status goes to the shared log folder with the machine's
    // name in the file name. alone has no "sub", so the file lies beside the executable.
    fs::create_directories("status_where/node/bin/lx64");
    fs::create_directories("status_where/node/sub/log");
    fs::create_directories("status_where/alone/bin/lx64");
    const std::string machine = localMachineName(false).c_str();
    struct whereCase {
        targetSystem system;
        std::string folder, file;
    };
    // A trailing slash on the folder gives the same file name without a doubled separator.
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

#ifndef _WIN32
// "kxcfg status" run by a monitoring account that may not read the log folder: told so, and which
// group to add it to, not "No status file" while the daemon runs. Each run is a child that has
// become uid and gid nobody, without root's groups.
TEST(StatusTool, AnAccountThatMayNotReadTheStatusIsToldWhy) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as nobody";
    namespace fs = std::filesystem;
    targetSystemScope rules(targetSystem::linuxSystem);
    // The paths are made absolute because the tool's messages are compared against them in full.
    const std::string denied = fs::absolute("status_denied").string(), missing = fs::absolute("status_missing").string();
    for (const std::string& folder : {denied, missing}) {
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    writeFile(denied + "/kxAutostartservice.status", sample(1765000000, true));
    // The folder belongs to root with mode 0750, so an account outside root's group cannot enter
    // it.
    ASSERT_EQ(chown(denied.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(denied.c_str(), 0750), 0);
    ASSERT_EQ(chmod(missing.c_str(), 0755), 0);
    struct outcome {
        int status = -1;
        std::string out, err;
    };
    // Runs the tool in a forked child that gives up root. The groups are dropped first, because
    // after seteuid to 65534 setgroups and setegid are no longer permitted. The child sends the
    // exit status, a newline, standard error, a 0x1E byte and standard output through a pipe. It
    // reports 99 if dropping failed, and ends with _exit so no exit handlers run in it. A failed
    // pipe or an unparsable report leaves status at -1.
    auto runAsNobody = [](const std::string& folder) {
        int pipeEnds[2];
        outcome result;
        if (pipe(pipeEnds) != 0) return result;
        pid_t child = fork();
        if (child == 0) {
            close(pipeEnds[0]);
            cfgToolIo io;
            int status = 99;
            if (setgroups(0, nullptr) == 0 && setegid(65534) == 0 && seteuid(65534) == 0) {
                const char* argv[] = {"kxcfg", "status", folder.c_str()};
                status = runCfgTool(3, argv, io);
            }
            const std::string report = std::to_string(status) + "\n" + io.err + "\x1e" + io.out;
            ssize_t written = write(pipeEnds[1], report.data(), report.size());
            _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
        }
        close(pipeEnds[1]);
        std::string report;
        char buffer[4096];
        // Reads until end of file, which comes when the child has exited and closed its end of the
        // pipe.
        for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
        close(pipeEnds[0]);
        // The child is reaped after its output has been read.
        waitpid(child, nullptr, 0);
        std::size_t line = report.find('\n'), separator = report.find('\x1e');
        if (line == std::string::npos || separator == std::string::npos) return result;
        result.status = std::stoi(report.substr(0, line));
        result.err = report.substr(line + 1, separator - line - 1);
        result.out = report.substr(separator + 1);
        return result;
    };
    const outcome refused = runAsNobody(denied);
    EXPECT_EQ(refused.status, 2);
    // Refused, the tool exits with 2 and names both the file and the group to add the account to,
    // instead of claiming there is no status file.
    EXPECT_EQ(refused.err, "kxcfg: permission denied: " + denied + "/kxAutostartservice.status, add the account to group adm\n");
    EXPECT_EQ(refused.out, "");
    // A folder it may read without a status file: there is none.
    const outcome none = runAsNobody(missing);
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err, "");
    EXPECT_NE(none.out.find("No status file at " + missing + "/kxAutostartservice.status"), std::string::npos) << none.out;
    for (const std::string& folder : {denied, missing}) fs::remove_all(folder);
}
#endif

} // namespace
} // namespace kx::test
