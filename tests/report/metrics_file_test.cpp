// The metrics file: its text format, and the values the service writes after each cycle and at
// the stop, in virtual time.
#include "report/metrics_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "fake_launcher.h"
#include "fake_processes.h"
#include "service_fixture.h"

namespace kx::test {
namespace {

// The leading "\n" lets the first line match, and the trailing "\n" makes the match whole. So
// "kxautostart_up 1" does not match inside "kxautostart_up 10", and the last line only matches if
// the text ends with a line end.
bool hasLine(const std::string& text, const std::string& line) { return ("\n" + text).find("\n" + line + "\n") != std::string::npos; }

// The second entry copies the first and changes only what differs. Its program has a slash path
// with a quote and a line end, so the label escaping can be checked.
TEST(MetricsFile, TextFormat) {
    statusRecord r;
    r.written = 1765000000;
    r.serviceStarted = 1764990000;
    r.cycles = 12;
    r.state = "running";
    statusEntry client;
    client.index = 1;
    client.program = "C:\\farm\\bin\\win64\\kxClient.exe";
    client.processId = 812;
    client.restarts = 3;
    client.backoffStep = 2;
    client.waitCycles = 1;
    client.oldestThreadFile = 35;
    client.source = "cache";
    statusEntry server = client;
    server.index = 2;
    server.program = "/farm/bin/lx64/kx\"Ser\nver";
    // An unknown process shows as a NaN sample, and an age of -1 gives no age sample at all.
    server.processId = processUnknown;
    server.oldestThreadFile = -1;
    server.source = "share";
    r.entries = {client, server};
    metricsCounters counters;
    counters.cfgRereadFailures = 4;
    counters.copiedFiles = 7;
    counters.copiedBytes = 123456789;
    counters.copyFailures = 1;
    counters.lastCopyMs = 2500;
    std::string text = formatMetrics(r, counters);

    EXPECT_EQ(text.find('\r'), std::string::npos) << "node_exporter refuses CR";
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // Only the part after the last path separator becomes the program label. In the second label
    // the quote becomes backslash-quote and the line end becomes backslash-n.
    const std::string c = "{entry=\"1\",program=\"kxClient.exe\"}";
    const std::string s = "{entry=\"2\",program=\"kx\\\"Ser\\nver\"}";
    for (const std::string& line : {std::string("kxautostart_build_info{version=\"9.1.10d\"} 1"), std::string("kxautostart_up 1"),
                                    std::string("kxautostart_start_time_seconds 1764990000"),
                                    std::string("kxautostart_last_cycle_timestamp_seconds 1765000000"), std::string("kxautostart_cycles_total 12"),
                                    std::string("kxautostart_config_reread_failures_total 4"), std::string("kxautostart_copied_files_total 7"),
                                    std::string("kxautostart_copied_bytes_total 123456789"), std::string("kxautostart_copy_failures_total 1"),
                                    std::string("kxautostart_last_copy_duration_seconds 2.500"), "kxautostart_program_running" + c + " 1",
                                    "kxautostart_program_running" + s + " NaN", "kxautostart_program_restarts_total" + c + " 3",
                                    "kxautostart_program_backoff_step" + c + " 2", "kxautostart_program_wait_cycles" + c + " 1",
                                    "kxautostart_program_thread_file_age_seconds" + c + " 35", "kxautostart_program_started_from_cache" + c + " 1",
                                    "kxautostart_program_started_from_cache" + s + " 0", std::string("# TYPE kxautostart_cycles_total counter"),
                                    std::string("# TYPE kxautostart_program_running gauge")})
        EXPECT_TRUE(hasLine(text, line)) << line << "\n" << text;
    // No thread file read: no sample rather than a made-up age.
    EXPECT_EQ(text.find("kxautostart_program_thread_file_age_seconds" + s), std::string::npos);
    // Each family's help and type once, before its samples.
    EXPECT_EQ(text.find("# TYPE kxautostart_program_running gauge"), text.rfind("# TYPE kxautostart_program_running gauge"));
    // Compares first positions: the TYPE line must come before the first labelled sample of its
    // family.
    EXPECT_LT(text.find("# TYPE kxautostart_program_running"), text.find("kxautostart_program_running{"));

    // The "stopped" state turns the up gauge to 0 with every other value unchanged.
    r.state = "stopped";
    EXPECT_TRUE(hasLine(formatMetrics(r, counters), "kxautostart_up 0"));
    // Default counters give no duration line at all. The next test shows that an explicit 0 gives
    // "0.000", so the default is not the same as zero milliseconds.
    metricsCounters none;
    EXPECT_EQ(formatMetrics(r, none).find("kxautostart_last_copy_duration_seconds"), std::string::npos);
}

// Durations are seconds with their milliseconds as three digits after the point.
TEST(MetricsFile, DurationsKeepTheirMilliseconds) {
    // Whole seconds, then milliseconds padded to three digits: 61230 ms is 61 s and 230 ms, giving
    // "61.230", and 5 ms gives "0.005".
    const std::pair<int64_t, const char*> rows[] = {{0, "0.000"}, {5, "0.005"}, {50, "0.050"}, {1005, "1.005"}, {2500, "2.500"}, {61230, "61.230"}};
    for (const auto& [ms, shown] : rows) {
        statusRecord r;
        metricsCounters counters;
        counters.lastCopyMs = ms;
        std::string text = formatMetrics(r, counters);
        EXPECT_TRUE(hasLine(text, std::string("kxautostart_last_copy_duration_seconds ") + shown)) << ms << "\n" << text;
    }
}

// A trailing backslash on the folder gives the same path, and an empty folder gives an empty path.
// With 223 characters the result is 3 + 223 + 24 = 250 characters and is kept. One more makes it
// 251, and the path is then empty.
TEST(MetricsFile, PathInTheFolder) {
    EXPECT_STREQ(metricsFilePath(str250("C:\\metrics")).c_str(), "C:\\metrics\\kxautostartservice.prom");
    EXPECT_STREQ(metricsFilePath(str250("C:\\metrics\\")).c_str(), "C:\\metrics\\kxautostartservice.prom");
    EXPECT_STREQ(metricsFilePath(str250("")).c_str(), "");
    EXPECT_STREQ(metricsFilePath(str250(("C:\\" + std::string(223, 'm')).c_str())).c_str(),
                 ("C:\\" + std::string(223, 'm') + "\\kxautostartservice.prom").c_str());
    EXPECT_STREQ(metricsFilePath(str250(("C:\\" + std::string(224, 'm')).c_str())).c_str(), "");
}

// The file always has this name inside the metrics folder that the configuration names.
std::string metricsOf(serviceFixture& f) { return readFile(f.path("metrics\\kxautostartservice.prom")); }

// After every cycle and at the stop, with each value's change: a program that vanishes, fails to
// start and is started again; its restarts, back-off step and wait cycles; the final state.
TEST(MetricsFile, WrittenAfterEveryCycleAndAtTheStop) {
    serviceFixture f("metrics_cycles");
#ifdef _WIN32
    std::filesystem::create_directories(f.path("metrics"));
#endif
    f.writeCfg(std::string(minimalCfg) + "changeUser=0\r\nNoLocalCopy=1\r\nmetricsFolder=" + f.path("metrics") + "\r\n");
    fakeProcesses machine;
    machine.add(4, 0, u"System");
    machine.add(500, 4, u"kxClient.exe");
    fakeLauncher launcher;
    int neverSignalled = 0;
    // A stop event that is never signalled lets the service restart the vanished program. The
    // global is reset to null at the end so later tests do not see this local.
    stopEvent = &neverSignalled;
    ASSERT_TRUE(f.service->init()) << f.errorLog();
    ASSERT_TRUE(f.service->executeFirstGlobal());
    const std::string c = "{entry=\"1\",program=\"kxClient.exe\"}";
    // The first pass writes cycles_total 0, so only the loop passes after it are counted.
    std::string first = metricsOf(f);
    EXPECT_TRUE(hasLine(first, "kxautostart_program_running" + c + " 1")) << first;
    EXPECT_TRUE(hasLine(first, "kxautostart_program_restarts_total" + c + " 0")) << first;
    EXPECT_TRUE(hasLine(first, "kxautostart_cycles_total 0")) << first;

    // Gone, and its start fails: not running, back-off step 1.
    machine.list.pop_back();
    // The fake launcher answers the next two start attempts with failures. The start after them
    // makes process 4000.
    launcher.results = {-1, -1};
    struct step {
        bool listed;
        const char* running;
        const char* restarts;
        const char* backoff;
        const char* waits;
    };
    // Each row is what one cycle leaves in the file. The back-off step rises with each start
    // attempt, including the one that succeeds. Wait cycles count down once the program is listed.
    // Row three shows the launched process as running before it appears in the process table.
    const step steps[] = {
        {false, "0", "0", "1", "0"}, // restart failed
        {false, "0", "0", "2", "0"}, // failed again
        {false, "1", "1", "3", "6"}, // started (4000): the third look backs off 180 s = 6 cycles
        {true, "1", "1", "3", "5"},  // listed and running; the back-off waits its cycles out
        {true, "1", "1", "3", "4"},
    };
    int cycle = 0;
    for (const step& s : steps) {
        // For the listed rows the new process is put into the fake table before the cycle runs.
        if (s.listed) machine.add(4000, 4, u"kxClient.exe");
        // Each cycle is 30 s of virtual time, which is how a back-off of 180 s becomes 6 wait
        // cycles.
        f.clock.advance(30000);
        ASSERT_TRUE(f.service->executeLoopGlobal());
        ++cycle;
        std::string text = metricsOf(f);
        SCOPED_TRACE("cycle " + std::to_string(cycle) + "\n" + text);
        EXPECT_TRUE(hasLine(text, "kxautostart_cycles_total " + std::to_string(cycle)));
        // The timestamp equals the virtual wall clock after the advance, which proves the file was
        // rewritten in this cycle and is not left over from the previous one.
        EXPECT_TRUE(hasLine(text, "kxautostart_last_cycle_timestamp_seconds " + std::to_string(f.clock.wallSeconds())));
        EXPECT_TRUE(hasLine(text, "kxautostart_program_running" + c + " " + s.running));
        EXPECT_TRUE(hasLine(text, "kxautostart_program_restarts_total" + c + " " + s.restarts));
        EXPECT_TRUE(hasLine(text, "kxautostart_program_backoff_step" + c + " " + s.backoff));
        EXPECT_TRUE(hasLine(text, "kxautostart_program_wait_cycles" + c + " " + s.waits));
    }
    // No temporary name stays behind beside the file the collector reads.
    EXPECT_EQ(filesBeginningWith(f.path("metrics\\kxautostartservice.prom")), 1);

    // The stop writes the file once more, now with up 0.
    f.service->serviceShutdown();
    EXPECT_TRUE(hasLine(metricsOf(f), "kxautostart_up 0")) << metricsOf(f);
    stopEvent = nullptr;
}

// A folder that cannot take the file: one error line until it can again.
TEST(MetricsFile, FailedWriteLoggedOnce) {
    // On Windows a plain file stands where the folder should be, so the metrics file cannot be
    // created inside it. Elsewhere the folder is a path under /proc.
    serviceFixture f("metrics_fails");
#ifdef _WIN32
    // A file where the folder should be.
    writeFile(f.path("afile"), "x");
    const std::string folder = f.path("afile");
#else
    const std::string folder = "/proc/kx-no-such-folder";
#endif
    f.writeCfg(std::string(minimalCfg) + "changeUser=0\r\nNoLocalCopy=1\r\nmetricsFolder=" + folder + "\r\n");
    fakeProcesses machine;
    machine.add(500, 4, u"kxClient.exe");
    int neverSignalled = 0;
    stopEvent = &neverSignalled;
    ASSERT_TRUE(f.service->init());
    ASSERT_TRUE(f.service->executeFirstGlobal());
    // The first pass and these three cycles each fail to write, yet only one error line may
    // result.
    for (int i = 0; i < 3; ++i) {
        f.clock.advance(30000);
        ASSERT_TRUE(f.service->executeLoopGlobal());
    }
    EXPECT_EQ(occurrences(f.errorLog(), "Unable to write the metrics file "), 1) << f.errorLog();
    stopEvent = nullptr;
}

} // namespace
} // namespace kx::test
