#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "base/console.h"
#include "base/time_text.h"
#include "fake_event_log.h"
#include "report/event_log.h"
#include "service_fixture.h"

#ifndef _WIN32
#include "fake_safe_file_calls_posix.h"
#endif

namespace kx::test {
namespace {

constexpr int64_t wallStart = 1765000000;

// The main-log prefix at the fixture's start: an hour of OS uptime, none of the program's.
std::string mainPrefix(int64_t now, const char* os = "01:00.00", const char* kx = "00:00.00") {
    return std::string(" 9.1.10d|  ") + logTimeText(now).c_str() + " [os" + os + "|kx" + kx + "] ";
}
std::string errorPrefix(int64_t now, const char* os = "01:00.00", const char* kx = "00:00.00") {
    return std::string(logTimeText(now).c_str()) + " [ 9.1.10d |os" + os + "|kx" + kx + "] ";
}

TEST(ServiceLog, MainLogLineFormat) {
    serviceFixture f("log_format");
    f.service->logInfo("Message", "p1", nullptr, "p3");
    f.service->logInfo(nullptr, "a", "b");
    f.service->logInfo(nullptr);
    EXPECT_EQ(f.mainLog(), mainPrefix(wallStart) + "Message p1 p3\r\n" + mainPrefix(wallStart) + " a b\r\n" + mainPrefix(wallStart) + "\r\n");
    EXPECT_TRUE(f.console.find("Message") == std::string::npos); // no echo outside the test modes
}

TEST(ServiceLog, UptimesInBothForms) {
    serviceFixture f("log_uptime");
    f.clock.advance(129600ull * 1000);
    f.service->logInfo("at36h");
    f.clock.advance(1000);
    f.service->logInfo("later");
    int64_t t1 = wallStart + 129600, t2 = t1 + 1;
    EXPECT_EQ(f.mainLog(), mainPrefix(t1, "1d 13h ", "36:00.00") + "at36h\r\n" + mainPrefix(t2, "1d 13h ", "1d 12h ") + "later\r\n");
}

TEST(ServiceLog, ErrorLineAndItsRelay) {
    serviceFixture f("log_error");
    f.service->cfg.serverWatched = true;
    f.service->logError("Process '", "kxClient.exe", "' not found. Re-Starting...");
    f.service->logError("Unable to write ", "C:\\x.log", "Error 5: Access denied..");
    f.service->logError("only");
    EXPECT_EQ(f.errorLog(), errorPrefix(wallStart) + "Process ' kxClient.exe' not found. Re-Starting...\r\n" + errorPrefix(wallStart) +
                                "Unable to write  C:\\x.log Error 5: Access denied..\r\n" + errorPrefix(wallStart) + "only\r\n");
    // The relay has the main log's own prefix and a blank before every parameter.
    EXPECT_EQ(f.mainLog(), mainPrefix(wallStart) + "Process ' kxClient.exe ' not found. Re-Starting...\r\n" + mainPrefix(wallStart) +
                               "Unable to write  C:\\x.log Error 5: Access denied..\r\n" + mainPrefix(wallStart) + "only\r\n");
    EXPECT_TRUE(f.service->errorLogged);
}

TEST(ServiceLog, ErrorWithoutServerWatchedWritesOnlyTheErrorFile) {
    serviceFixture f("log_error_only");
    f.service->logError("failure", "x");
    EXPECT_EQ(lineCount(f.errorLog()), 1);
    EXPECT_FALSE(fileExists(f.path("kxAutostartservice.log")));
}

TEST(ServiceLog, DebugLinesFollowWriteLogFileAndConsoleMode) {
    // writeLogFile, consoleMode: main-log lines written, console lines printed
    const std::vector<std::tuple<bool, bool, int, bool>> cases = {
        {false, false, 0, false},
        {true, false, 1, false},
        {false, true, 0, true}, // before the configuration is read in a test run: console only
        {true, true, 1, true},
    };
    int n = 0;
    for (auto [writeLogFile, consoleMode, fileLines, echoed] : cases) {
        serviceFixture f("log_debug" + std::to_string(n++));
        f.service->cfg.writeLogFile = writeLogFile;
        f.service->consoleMode = consoleMode;
        f.service->logDebug("verbose", "x");
        EXPECT_EQ(lineCount(f.mainLog()), fileLines) << writeLogFile << consoleMode;
        EXPECT_EQ(f.console == mainPrefix(wallStart) + " verbose x\n", echoed) << f.console;
    }
}

TEST(ServiceLog, MainLogRollsOverOnlyAboveFiveMebibytes) {
    const std::vector<std::pair<std::size_t, bool>> cases = {{5242880, true}, {5242881, false}};
    int n = 0;
    for (auto [size, kept] : cases) {
        serviceFixture f("log_limit" + std::to_string(n++));
        writeFile(f.path("kxAutostartservice.log"), std::string(size, 'x'));
        writeFile(f.path("kxAutostartservice_previous.log"), "older generation");
        f.service->logInfo("next");
        std::string log = f.mainLog();
        std::string line = mainPrefix(wallStart) + "next\r\n";
        EXPECT_EQ(log.size(), kept ? size + line.size() : line.size()) << size;
        // The full log is the previous generation now, whole; the one before it is gone.
        EXPECT_EQ(readFile(f.path("kxAutostartservice_previous.log")), kept ? "older generation" : std::string(size, 'x')) << size;
    }
}

// The error log has the main log's limit while the service runs: a long run cannot fill the disk.
TEST(ServiceLog, ErrorLogRollsOverAboveFiveMebibytesWhileRunning) {
    const std::vector<std::pair<std::size_t, bool>> cases = {{5242880, true}, {5242881, false}};
    int n = 0;
    for (auto [size, kept] : cases) {
        serviceFixture f("log_errlimit" + std::to_string(n++));
        writeFile(f.path("kxAutostartservice_Errors.log"), std::string(size, 'y'));
        f.service->logError("next");
        std::string log = f.errorLog();
        ASSERT_GE(log.size(), 6u);
        EXPECT_EQ(log.size() > size, kept) << size;
        EXPECT_EQ(log.substr(log.size() - 6), "next\r\n");
        EXPECT_EQ(fileExists(f.path("kxAutostartservice_Errors_previous.log")), !kept) << size;
        if (!kept) { EXPECT_EQ(readFile(f.path("kxAutostartservice_Errors_previous.log")), std::string(size, 'y')); }
        // Two distinct generations: the main log's is not touched.
        EXPECT_FALSE(fileExists(f.path("kxAutostartservice_previous.log"))) << size;
    }
}

TEST(ServiceLog, ErrorLogNeverGrowsPastItsLimit) {
    serviceFixture f("log_errgrowth");
    std::string text(100000, 'e');
    for (int i = 0; i < 60; ++i) f.service->logError(text.c_str());
    std::string line = f.errorLog();
    EXPECT_LE(line.size(), 5242880u + 100200u);
    EXPECT_GT(readFile(f.path("kxAutostartservice_Errors_previous.log")).size(), 5242880u);
}

TEST(ServiceLog, InitRollsBothLogsOverAboveOneMebibyte) {
    const std::vector<std::pair<std::size_t, bool>> cases = {{1048576, true}, {1048577, false}};
    int n = 0;
    for (auto [size, kept] : cases) {
        serviceFixture f("log_initlimit" + std::to_string(n++));
        writeFile(f.path("kxAutostartservice.log"), std::string(size, 'x'));
        writeFile(f.path("kxAutostartservice_Errors.log"), std::string(size, 'y'));
        f.service->limitLogSizes();
        EXPECT_EQ(fileExists(f.path("kxAutostartservice.log")), kept) << size;
        EXPECT_EQ(fileExists(f.path("kxAutostartservice_Errors.log")), kept) << size;
        EXPECT_EQ(readFile(f.path("kxAutostartservice_previous.log")), kept ? "" : std::string(size, 'x')) << size;
        EXPECT_EQ(readFile(f.path("kxAutostartservice_Errors_previous.log")), kept ? "" : std::string(size, 'y')) << size;
    }
}

// Something other than a plain file at the previous generation's name (here a folder someone
// made) used to get the full log deleted. It is reported once, the full log is kept whole, and
// that log is not written on (so it stays within its bound) until the name is free again.
TEST(ServiceLog, RollOverOntoAForeignPreviousGenerationKeepsTheFullLog) {
    for (bool errorLog : {false, true}) {
        SCOPED_TRACE(errorLog ? "error log" : "main log");
        serviceFixture f(errorLog ? "log_prev_error" : "log_prev_main");
        const std::string log = f.path(errorLog ? "kxAutostartservice_Errors.log" : "kxAutostartservice.log");
        const std::string previous = f.path(errorLog ? "kxAutostartservice_Errors_previous.log" : "kxAutostartservice_previous.log");
        const std::string full(5242881, 'x');
        writeFile(log, full);
        std::filesystem::create_directories(previous);
        for (int i = 0; i < 3; ++i) {
            if (errorLog) f.service->logError("next");
            else f.service->logInfo("next");
        }
        EXPECT_EQ(readFile(log), full);
        const std::string other = errorLog ? f.mainLog() : f.errorLog();
        const std::string line = std::string("Log kept, previous generation refused:  ") + previous + " is not a regular file";
        EXPECT_EQ(occurrences(other, line), 1) << other;
        std::filesystem::remove_all(previous);
        if (errorLog) f.service->logError("after");
        else f.service->logInfo("after");
        EXPECT_EQ(readFile(previous), full);
        EXPECT_NE(readFile(log).find("after\r\n"), std::string::npos);
    }
}

// The previous generation's name taken, freed and taken again: the second blocking is told as
// the first was, so a log that takes no more lines never stays silent about it.
TEST(ServiceLog, EveryBlockingOfThePreviousGenerationIsReported) {
    for (bool errorLog : {false, true}) {
        SCOPED_TRACE(errorLog ? "error log" : "main log");
        serviceFixture f(errorLog ? "log_reblock_error" : "log_reblock_main");
        const std::string log = f.path(errorLog ? "kxAutostartservice_Errors.log" : "kxAutostartservice.log");
        const std::string previous = f.path(errorLog ? "kxAutostartservice_Errors_previous.log" : "kxAutostartservice_previous.log");
        auto line = [&](const char* text) {
            if (errorLog) f.service->logError(text);
            else f.service->logInfo(text);
        };
        const std::string full(5242881, 'x');
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            writeFile(log, full);
            std::filesystem::remove_all(previous);
            std::filesystem::create_directories(previous);
            line("kept out");
            line("kept out");
            EXPECT_EQ(readFile(log), full);
            std::filesystem::remove_all(previous);
            line("after");
            EXPECT_EQ(readFile(previous), full);
        }
        const std::string other = errorLog ? f.mainLog() : f.errorLog();
        const std::string told = std::string("Log kept, previous generation refused:  ") + previous + " is not a regular file";
        EXPECT_EQ(occurrences(other, told), 2) << other;
    }
}

TEST(ServiceLog, UnwritableMainLogIsReportedOnce) {
    serviceFixture f("log_unwritable");
    // A folder where the log should be: no system lets it be opened for appending.
    std::filesystem::create_directories("log_unwritable_dir");
    f.service->logFile.assign("log_unwritable_dir");
    f.service->notAsService = true;
    f.service->logInfo("first");
    f.service->logInfo("second");
    std::string errors = f.errorLog();
    EXPECT_EQ(lineCount(errors), 1);
    std::string expected = errorPrefix(wallStart) + "Unable to write  " + f.service->logFile.c_str() + " ";
    EXPECT_EQ(errors.compare(0, expected.size(), expected), 0) << errors;
    EXPECT_EQ(f.console.rfind("ERROR: Unable to write " + std::string(f.service->logFile.c_str()) + " ", 0), 0u) << f.console;
    EXPECT_EQ(f.console.find("ERROR:", 1), std::string::npos);
    EXPECT_TRUE(f.service->logWriteFailed);
}

// A log held by another program for a moment, or on a full disk: the lines in between are
// counted, the next line tries again, and the outage is told once at its start and once at its
// end. Under systemd the journal gets every error line and every line its log could not take.
TEST(ServiceLog, LogsResumeAfterAnOutage) {
    for (bool journal : {false, true}) {
        serviceFixture f(journal ? "log_resume_journal" : "log_resume");
        std::string journalLines;
        setJournalCapture(&journalLines);
        setJournalStreamCheck([] { return true; });
        f.service->journalLines = journal;
        f.service->logInfo("before");
        // A folder at the log's name: every open fails.
        std::filesystem::remove(f.path("kxAutostartservice.log"));
        std::filesystem::create_directories(f.path("kxAutostartservice.log"));
        f.service->logInfo("lost one");
        f.service->logInfo("lost two");
        f.service->logInfo("lost three");
        std::filesystem::remove_all(f.path("kxAutostartservice.log"));
        f.service->logInfo("after");
        f.service->logInfo("and on");
        setJournalCapture(nullptr);
        setJournalStreamCheck(nullptr);

        std::string main = f.mainLog();
        EXPECT_EQ(main, mainPrefix(wallStart) + "after\r\n" + mainPrefix(wallStart) + "Writing the log again:  " + f.path("kxAutostartservice.log") +
                            " 3 lines were lost\r\n" + mainPrefix(wallStart) + "and on\r\n");
        std::string errors = f.errorLog();
        EXPECT_EQ(lineCount(errors), 2) << errors;
        EXPECT_NE(errors.find("Unable to write  " + f.path("kxAutostartservice.log")), std::string::npos) << errors;
        EXPECT_NE(errors.find("Writing the log again:  " + f.path("kxAutostartservice.log") + " 3 lines were lost"), std::string::npos) << errors;
        EXPECT_FALSE(f.service->logWriteFailed);
        if (!journal) {
            EXPECT_EQ(journalLines, "");
            continue;
        }
        for (const char* line : {"<6>lost one\n", "<6>lost two\n", "<6>lost three\n"})
            EXPECT_NE(journalLines.find(line), std::string::npos) << line << journalLines;
        EXPECT_NE(journalLines.find("<3>Unable to write  " + f.path("kxAutostartservice.log")), std::string::npos) << journalLines;
        EXPECT_NE(journalLines.find("<5>Writing the log again: "), std::string::npos) << journalLines;
        EXPECT_EQ(journalLines.find("<6>before"), std::string::npos);
        EXPECT_EQ(journalLines.find("<6>after"), std::string::npos);
    }
}

// journald's priorities: errors <3>, the audit's warnings and the other findings that leave the
// service running <4>, recoveries and a program started after errors <5>; the prefixes only where
// standard error is the journal, plain lines on a terminal.
TEST(ServiceLog, JournalPrioritiesWhereStandardErrorIsTheJournal) {
    struct row {
        const char* text;
        bool note; // written as the end of an outage
        const char* priority;
    } const rows[] = {
        {"Unable to mount the farm share; nothing is started until it is mounted: ", false, "<3>"},
        {"Config file refused: its group can write it", false, "<3>"},
        {"Warning: /opt/kx can be written by its group (mode 0775); fix with: chmod go-w '/opt/kx'", false, "<4>"},
        {"Config file readable by every local user: it holds the encoded login password", false, "<4>"},
        {"/proc is mounted without hidepid: every local user can read the farm programs' command lines", false, "<4>"},
        {"Sucessfully started  ", false, "<5>"},
        {"The status file is written again: ", true, "<5>"},
        {"Writing the log again: ", true, "<5>"},
    };
    for (bool journal : {true, false}) {
        serviceFixture f(journal ? "log_priorities_journal" : "log_priorities_terminal");
        f.service->journalLines = true;
        std::string lines, expected;
        setJournalCapture(&lines);
        setJournalStreamCheck(journal ? +[] { return true; } : +[] { return false; });
        for (const row& r : rows) {
            if (r.note) f.service->noteInErrorLog(r.text);
            else f.service->logError(r.text);
            expected += std::string(journal ? r.priority : "") + r.text + "\n";
        }
        setJournalStreamCheck(nullptr);
        setJournalCapture(nullptr);
        EXPECT_EQ(lines, expected);
    }
}

// The error log's own outage is told in the main log (and the event log); its end in the error
// log itself.
TEST(ServiceLog, ErrorLogResumesAfterAnOutage) {
    serviceFixture f("log_error_resume");
    f.service->cfg.serverWatched = true;
    std::filesystem::create_directories(f.path("kxAutostartservice_Errors.log"));
    f.service->logError("first");
    f.service->logError("second");
    std::filesystem::remove_all(f.path("kxAutostartservice_Errors.log"));
    f.service->logError("third");
    EXPECT_EQ(f.errorLog(), errorPrefix(wallStart) + "third\r\n" + errorPrefix(wallStart) + "Writing the error log again:  " +
                                f.path("kxAutostartservice_Errors.log") + " 2 lines were lost\r\n");
    std::string main = f.mainLog();
    EXPECT_EQ(occurrences(main, "Unable to write  " + f.path("kxAutostartservice_Errors.log")), 1) << main;
}

// Each outage tells its own gap: the count of lost lines starts again when one ends.
TEST(ServiceLog, EachOutageCountsItsOwnLostLines) {
    for (bool errorLog : {false, true}) {
        SCOPED_TRACE(errorLog ? "error log" : "main log");
        serviceFixture f(errorLog ? "log_outages_error" : "log_outages_main");
        const std::string log = f.path(errorLog ? "kxAutostartservice_Errors.log" : "kxAutostartservice.log");
        auto line = [&](const char* text) {
            if (errorLog) f.service->logError(text);
            else f.service->logInfo(text);
        };
        std::string errorLines; // all the error log held, across the outages
        for (int lost : {3, 1}) {
            line("before");
            if (errorLog) errorLines += f.errorLog();
            // A folder at the log's name: every open fails.
            std::filesystem::remove(log);
            std::filesystem::create_directories(log);
            for (int i = 0; i < lost; ++i) line("lost");
            std::filesystem::remove_all(log);
            line("after");
        }
        errorLines += f.errorLog();
        const std::string again = std::string(errorLog ? "Writing the error log again:  " : "Writing the log again:  ") + log;
        EXPECT_EQ(occurrences(errorLines, again + " 3 lines were lost\r\n"), 1) << errorLines;
        EXPECT_EQ(occurrences(errorLines, again + " 1 line was lost\r\n"), 1) << errorLines;
        EXPECT_EQ(occurrences(errorLines, again), 2) << errorLines;
        // Each outage was told at its start too: the error log's in the main log.
        EXPECT_EQ(occurrences(errorLog ? f.mainLog() : errorLines, "Unable to write  " + log), 2);
    }
}

#ifndef _WIN32
// A full disk, or a network file system, may report a failed write only at the close: the line
// counts as lost, as a failed write does, and the next line tries again.
TEST(ServiceLog, FailedCloseIsAFailedWrite) {
    for (bool atClose : {true, false}) {
        SCOPED_TRACE(atClose ? "failed close" : "failed write");
        serviceFixture f(atClose ? "log_failed_close" : "log_failed_write");
        const std::string log = f.path("kxAutostartservice.log");
        f.service->logInfo("before");
        {
            scriptedSafeFileCalls calls; // only the main log's append meets the failure
            if (atClose) calls.failingCloses = 1;
            else calls.failingWrites = 1;
            f.service->logInfo("lost");
            EXPECT_TRUE(f.service->logWriteFailed);
            EXPECT_EQ(calls.failingCloses + calls.failingWrites, 0) << "the failure was met";
        }
        EXPECT_NE(f.errorLog().find("Unable to write  " + log), std::string::npos) << f.errorLog();
        f.service->logInfo("after");
        EXPECT_FALSE(f.service->logWriteFailed);
        EXPECT_NE(f.errorLog().find("Writing the log again:  " + log + " 1 line was lost\r\n"), std::string::npos) << f.errorLog();
    }
}
#endif

TEST(ServiceLog, OutsideTextsAreNeverFormats) {
    serviceFixture f("log_percent");
    f.service->consoleMode = true;
    f.service->cfg.writeLogFile = true;
    f.service->logInfo("100%s %n %d", "%x");
    EXPECT_NE(f.console.find("100%s %n %d %x\n"), std::string::npos);
    EXPECT_NE(f.mainLog().find("100%s %n %d %x\r\n"), std::string::npos);
}

TEST(ServiceLog, ControlCharactersFromOutsideCannotForgeALine) {
    // A configured value, a program name or a flag may hold any byte; each call stays one line.
    const std::tuple<std::string, std::string> cases[] = {
        {"C:\\farm\r\n 9.1.10d|  forged", "C:\\farm\\r\\n 9.1.10d|  forged"},
        {"a\nb", "a\\nb"},
        {"tab\there", "tab\\there"},
        {std::string("esc\x1b[2Jx\x7f"), "esc\\x1B[2Jx\\x7F"},
        {std::string("bell\x07"), "bell\\x07"},
        {"r\xe9nder % \\ '", "r\xe9nder % \\ '"}, // bytes of the code page, percent and backslash stay
    };
    for (const auto& [text, written] : cases) {
        SCOPED_TRACE(written);
        serviceFixture f("log_escape");
        f.service->consoleMode = true;
        f.service->cfg.writeLogFile = true;
        f.service->cfg.serverWatched = true;
        f.service->logInfo(text.c_str(), text.c_str(), text.c_str(), text.c_str());
        f.service->logError(text.c_str(), text.c_str(), text.c_str());
        EXPECT_EQ(f.errorLog(), errorPrefix(wallStart) + written + " " + written + " " + written + "\r\n");
        EXPECT_EQ(f.mainLog(), mainPrefix(wallStart) + written + " " + written + " " + written + " " + written + "\r\n" +
                                   mainPrefix(wallStart) + written + " " + written + " " + written + "\r\n");
        EXPECT_EQ(lineCount(f.mainLog()), 2);
        EXPECT_NE(f.console.find(" " + written + " " + written + " " + written + " " + written + "\n"), std::string::npos);
        EXPECT_EQ(std::count(f.console.begin(), f.console.end(), '\n'), 2);
    }
    // A line end that closes the last text stays (a fixed text may end in one); nothing can
    // follow it. Anywhere else it is escaped.
    serviceFixture f("log_escape_end");
    f.service->logError("kxAutostartservice", "x\n", " already running, shutting down\n");
    EXPECT_EQ(f.errorLog(), errorPrefix(wallStart) + "kxAutostartservice x\\n  already running, shutting down\n\r\n");
}

} // namespace
} // namespace kx::test

namespace kx::test {
namespace {

// Every error line reaches the event log with its text alone, as an error of the one category;
// the main-log relay of the same line does not.
TEST(EventLog, ErrorLinesAreReportedWithTheirText) {
    serviceFixture f("eventlog_text");
    recordingEventLog events;
    f.service->cfg.serverWatched = true; // the relay writes a main-log line too
    f.service->logError("Process '", "kxClient.exe", "' not found. Re-Starting...");
    f.service->logInfo("plain main-log line");
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].text, "Process ' kxClient.exe' not found. Re-Starting...");
    EXPECT_EQ(events.events[0].type, 1u);
    EXPECT_EQ(events.events[0].category, 1u);
    EXPECT_EQ(events.events[0].id, 0xC0000100u);
    EXPECT_NE(f.mainLog().find("Process ' kxClient.exe ' not found"), std::string::npos);
}

TEST(EventLog, OneEventPerDistinctTextPerMinute) {
    serviceFixture f("eventlog_rate");
    recordingEventLog events;
    f.service->logError("share gone");
    f.service->logError("share gone");
    f.service->logError("another text");
    f.clock.advance(59999);
    f.service->logError("share gone");
    EXPECT_EQ(events.events.size(), 2u);
    f.clock.advance(1);
    f.service->logError("share gone");
    f.service->logError("another text");
    ASSERT_EQ(events.events.size(), 4u);
    EXPECT_EQ(events.events[2].text, "share gone");
    // The error log itself keeps every line.
    EXPECT_EQ(lineCount(f.errorLog()), 6);
}

// Many distinct texts at once: the first ones of the minute are reported, the rest only reach
// the error log; a text refused by the total is reported once the minute has passed, and the
// minute slides, across the wrap of the tick count too.
TEST(EventLog, TotalEventsPerMinuteAreCapped) {
    eventRateLimit limit;
    const uint32_t start = 0xFFFFF000u;
    const int cap = eventRateLimit::totalPerInterval;
    int allowed = 0;
    for (int i = 0; i < 300; ++i) allowed += limit.allow(("odd name " + std::to_string(i)).c_str(), start + i) ? 1 : 0;
    EXPECT_EQ(allowed, cap);
    EXPECT_FALSE(limit.allow("odd name 299", start + 59999));
    EXPECT_TRUE(limit.allow("odd name 299", start + 60000));
    // One place came free a minute after the first event; the next frees a millisecond later.
    EXPECT_FALSE(limit.allow("odd name 298", start + 60000));
    EXPECT_TRUE(limit.allow("odd name 298", start + 60001));

    serviceFixture f("eventlog_total");
    recordingEventLog events;
    for (int i = 0; i < 300; ++i) f.service->logError(("Unsafe file name skipped! " + std::to_string(i)).c_str());
    EXPECT_EQ(static_cast<int>(events.events.size()), cap);
    EXPECT_EQ(lineCount(f.errorLog()), 300);
}

} // namespace
} // namespace kx::test
