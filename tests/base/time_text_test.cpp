/*
 * Tests the time helpers: breaking a second count into local parts, the log and status stamps
 * built from them, file-time conversion, interval checks, the stopwatch and duration text. The
 * utcTime fixture pins TZ to UTC0 for its whole suite and restores it afterwards, so those stamps
 * can be compared exactly. The clock-reading tests construct a virtualClock with seconds and a
 * tick and advance it in milliseconds, and nowSeconds, tickNow, olderThan, intervalPassed,
 * bootTime, sleepMs and the stopwatch read it while it is alive. A stopwatch is an int64 holding
 * the tick it was started or last lapped at.
 */
#include "base/time_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <string>
#include <vector>

#include "virtual_clock.h"

namespace kx {
namespace {

using test::virtualClock;

// localParts fails on this value, which drives the error-value rows.
constexpr int64_t maxTime = INT64_MAX; // beyond what any library can break down
constexpr int64_t dec03 = 1733268436;  // 2024-12-03 23:27:16 UTC

// A null zone removes TZ so the machine's own zone applies again; tzset (_tzset on Windows) makes
// the C library reread TZ after the change.
void setTimeZone(const char* zone) {
#if defined(_WIN32)
    _putenv_s("TZ", zone ? zone : "");
    _tzset();
#else
    if (zone)
        setenv("TZ", zone, 1);
    else
        unsetenv("TZ");
    tzset();
#endif
}

// Pins local time to UTC so that texts can be checked character for character.
class utcTime : public ::testing::Test {
protected:
    // The previous TZ is saved once per suite, including whether it existed at all, before forcing
    // UTC0, so TearDownTestSuite can restore or unset it.
    static void SetUpTestSuite() {
        const char* old = std::getenv("TZ");
        hadZone = old != nullptr;
        if (old) oldZone = old;
        setTimeZone("UTC0");
    }
    static void TearDownTestSuite() { setTimeZone(hadZone ? oldZone.c_str() : nullptr); }
    static inline bool hadZone = false;
    static inline std::string oldZone;
};

// Turns the fixed-size text into a std::string so EXPECT_EQ compares contents rather than
// pointers.
std::string text(const str250& s) { return s.c_str(); }

TEST_F(utcTime, LocalPartsBreaksDownWallTime) {
    struct row {
        int64_t t;
        localTime want;
    };
    // Months are zero-based (0 is January, 11 is December) while days are calendar days. For
    // example, 951782400 gives {2000, 1, 29}, the 29th of February.
    const row rows[] = {
        {0, {1970, 0, 1, 0, 0, 0}},
        {1, {1970, 0, 1, 0, 0, 1}},
        {951782400, {2000, 1, 29, 0, 0, 0}},
        {dec03, {2024, 11, 3, 23, 27, 16}},
        {1765000000, {2025, 11, 6, 5, 46, 40}},
        {4102444799, {2099, 11, 31, 23, 59, 59}},
    };
    for (const row& r : rows) {
        localTime got{};
        ASSERT_TRUE(localParts(r.t, got)) << r.t;
        EXPECT_EQ(got.year, r.want.year) << r.t;
        EXPECT_EQ(got.month, r.want.month) << r.t;
        EXPECT_EQ(got.day, r.want.day) << r.t;
        EXPECT_EQ(got.hour, r.want.hour) << r.t;
        EXPECT_EQ(got.minute, r.want.minute) << r.t;
        EXPECT_EQ(got.second, r.want.second) << r.t;
    }
}

TEST_F(utcTime, LocalPartsFailureLeavesErrorValues) {
    // Every field starts at a non-error value so the test proves a failure writes -1 into each
    // one.
    localTime got{1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(localParts(maxTime, got));
    for (int field : {got.year, got.month, got.day, got.hour, got.minute, got.second}) EXPECT_EQ(field, -1);
}

TEST_F(utcTime, LogTimeText) {
    // Negative times give "--.-" and zero gives "-.-"; anything else is "Mon DD. HH:MM.SS".
    const std::pair<int64_t, const char*> rows[] = {
        {INT64_MIN, "--.-"},
        {-1, "--.-"},
        {0, "-.-"},
        {1, "Jan 01. 00:00.01"},
        {1683615903, "May 09. 07:05.03"},
        {dec03, "Dec 03. 23:27.16"},
        {4102444799, "Dec 31. 23:59.59"},
        // A failed conversion shows its error values under the first month, never past the table.
        {maxTime, "Jan -1. -1:-1.-1"},
    };
    for (const auto& [t, want] : rows) EXPECT_EQ(text(logTimeText(t)), want) << t;
}

TEST_F(utcTime, StatusTimeText) {
    // Unlike the log stamp, zero gets no marker here. The month is printed as month + 1, so the
    // failure value -1 shows as "00", followed by the other fields' -1.
    const std::pair<int64_t, const char*> rows[] = {
        {0, "01.01. 00:00.00"},
        {1683615903, "05.09. 07:05.03"},
        {dec03, "12.03. 23:27.16"},
        {maxTime, "00.-1. -1:-1.-1"},
    };
    for (const auto& [t, want] : rows) EXPECT_EQ(text(statusTimeText(t)), want) << t;
}

// In whatever zone the machine is in, the stamp shows the broken-down local time.
TEST(timeText, LogTimeTextFollowsLocalParts) {
    // No fixture runs here, so the expected text is built from localParts in whatever zone is
    // active, checking only that both stamps follow it.
    localTime lt{};
    ASSERT_TRUE(localParts(dec03, lt));
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    auto two = [](int v) { return std::string(v < 10 ? "0" : "") + std::to_string(v); };
    EXPECT_EQ(text(logTimeText(dec03)),
              std::string(months[lt.month]) + " " + two(lt.day) + ". " + two(lt.hour) + ":" + two(lt.minute) + "." + two(lt.second));
    EXPECT_EQ(text(statusTimeText(dec03)), two(lt.month + 1) + "." + two(lt.day) + ". " + two(lt.hour) + ":" + two(lt.minute) + "." + two(lt.second));
}

TEST(timeText, FileTimeToSeconds) {
    // One second is 10,000,000 steps, so a file time of 0 gives -11644473600. Division truncates
    // toward zero, which is why epoch - 1 gives 0 rather than -1.
    constexpr uint64_t epoch = 116444736000000000ull; // 1970 in 100 ns steps since 1601
    struct row {
        uint64_t fileTime;
        int64_t want;
    };
    const row rows[] = {
        {0, -11644473600},
        {epoch - 10000000, -1},
        {epoch - 1, 0}, // truncated toward zero
        {epoch, 0},
        {epoch + 9999999, 0},
        {epoch + 10000000, 1},
        {epoch + 17650000000000000ull, 1765000000},
        {0xFFFFFFFFFFFFFFFFull, 1833029933770},
    };
    // The 64-bit value is passed as its low and high 32-bit halves.
    for (const row& r : rows)
        EXPECT_EQ(fileTimeToSeconds(static_cast<uint32_t>(r.fileTime), static_cast<uint32_t>(r.fileTime >> 32)), r.want) << r.fileTime;
}

TEST(timeText, ElapsedSeconds) {
    struct row {
        int64_t start, end;
        int32_t want;
    };
    // A start of zero or below gives 0, checked first, so {0, 0} is 0. An end of zero or below
    // then gives 2000000000. Otherwise the result is end minus start, negative allowed: 160 to 100
    // gives -60.
    const row rows[] = {
        {0, 1765000000, 0},
        {-5, 100, 0},
        {0, 0, 0},
        {1, 0, 2000000000},
        {100, -1, 2000000000},
        {100, 160, 60},
        {160, 100, -60},
        {1, 1, 0},
        {1765000000, 1765129600, 129600},
    };
    for (const row& r : rows) EXPECT_EQ(elapsedSeconds(r.start, r.end), r.want) << r.start << " " << r.end;
}

TEST(timeText, NowAndTickReadTheClock) {
    virtualClock clock(1765000000, 123456);
    int64_t out = 0;
    nowSeconds(out);
    EXPECT_EQ(out, 1765000000);
    EXPECT_EQ(nowSeconds(), 1765000000);
    EXPECT_EQ(tickNow(), 123456u);
    // Advancing 2500 ms moves the seconds by 2 (the half second is dropped) and the tick from
    // 123456 to 125956.
    clock.advance(2500);
    EXPECT_EQ(nowSeconds(), 1765000002);
    EXPECT_EQ(tickNow(), 125956u);
}

TEST(timeText, OlderThan) {
    struct row {
        int64_t now, t, interval;
        bool want;
    };
    // True only when now - t is strictly greater than the interval: 601 - 0 > 600 holds but 600
    // does not, and with interval 0, 1000 - 999 = 1 passes.
    const row rows[] = {
        {601, 0, 600, true},
        {600, 0, 600, false},
        {1765000000, 0, 600, true},
        {1000, 400, 600, false},
        {1001, 400, 600, true},
        {1000, 1000, 0, false},
        {1000, 999, 0, true},
    };
    for (const row& r : rows) {
        virtualClock clock(r.now);
        EXPECT_EQ(olderThan(r.t, r.interval), r.want) << r.now << " " << r.t << " " << r.interval;
    }
}

TEST(timeText, IntervalPassed) {
    constexpr int64_t now = 1765000000;
    struct row {
        int64_t last;
        bool update;
        bool want;
        int64_t lastAfter;
    };
    // It passes only when now - last exceeds 30. With update set, a pass writes now into `last`,
    // while a miss leaves it alone.
    const row rows[] = {
        {now - 30, true, false, now - 30}, // exactly last + interval
        {now - 31, false, true, now - 31},
        {now - 31, true, true, now},
        {now, true, false, now},
        {0, true, true, now},
    };
    for (const row& r : rows) {
        virtualClock clock(now);
        int64_t last = r.last;
        EXPECT_EQ(intervalPassed(last, 30, r.update), r.want) << r.last;
        EXPECT_EQ(last, r.lastAfter) << r.last;
    }
}

TEST(timeText, IntervalPassedOneSecondAfterTheInterval) {
    virtualClock clock(1765000000);
    int64_t last = 1765000000;
    clock.advance(30000);
    EXPECT_FALSE(intervalPassed(last, 30, true));
    clock.advance(1000);
    EXPECT_TRUE(intervalPassed(last, 30, true));
    // The pass stored the current time, so an immediate second check sees a difference of 0 and
    // fails.
    EXPECT_EQ(last, 1765000031);
    EXPECT_FALSE(intervalPassed(last, 30, true));
}

TEST(timeText, BootTime) {
    // The result is now minus whole seconds of tick: 3600500 ms gives 3600 s and 1764996400, 999
    // ms gives 0 s, and 0xFFFFFFFF gives 4294967.
    const std::pair<uint32_t, int64_t> rows[] = {{0, 1765000000}, {999, 1765000000}, {3600500, 1764996400}, {0xFFFFFFFF, 1765000000 - 4294967}};
    for (const auto& [tick, want] : rows) {
        virtualClock clock(1765000000, tick);
        EXPECT_EQ(bootTime(), want) << tick;
    }
}

TEST(timeText, SleepMsSleepsOnlyForPositive32BitValues) {
    struct row {
        int64_t ms;
        std::vector<uint32_t> want;
    };
    // Only the low 32 bits are kept and read as signed, and only a positive result sleeps:
    // 0x100000005 sleeps 5, while 0xFFFFFFFF is -1 and does not sleep.
    const row rows[] = {
        {0, {}},
        {-1, {}},
        {-5000, {}},
        {0xFFFFFFFF, {}},   // -1 as 32 bits
        {0x80000000, {}},   // the most negative 32-bit value
        {1, {1}},
        {2000, {2000}},
        {0x100000005, {5}}, // only the low 32 bits count
        {0x7FFFFFFF, {0x7FFFFFFF}},
    };
    for (const row& r : rows) {
        virtualClock clock;
        sleepMs(r.ms);
        EXPECT_EQ(clock.sleeps, r.want) << r.ms;
        // The clock's elapsed time must equal the sum of sleeps, so each sleep advances the
        // virtual clock by exactly what was asked.
        uint64_t total = 0;
        for (uint32_t s : r.want) total += s;
        EXPECT_EQ(clock.elapsedMs(), total) << r.ms;
    }
}

TEST(timeText, StopwatchElapsedAndLap) {
    virtualClock clock(1765000000, 5000);
    int64_t sw = 0;
    // Starting stores the current tick, 5000.
    stopwatchStart(sw);
    EXPECT_EQ(sw, 5000);
    clock.advance(1234);
    EXPECT_EQ(stopwatchElapsed(sw), 1234u);
    EXPECT_EQ(stopwatchElapsed(sw), 1234u); // reading does not restart
    EXPECT_EQ(stopwatchLap(sw), 1234u);
    EXPECT_EQ(stopwatchElapsed(sw), 0u); // a lap does
    clock.advance(7);
    EXPECT_EQ(stopwatchLap(sw), 7u);
}

TEST(timeText, StopwatchSurvivesTheTickWrap) {
    struct row {
        uint32_t startTick;
        uint64_t advance;
        uint32_t want;
    };
    // Differences are taken modulo 2^32 and then kept to 31 bits. From 0x80000000, advancing
    // 0x90000000 ends at tick 0x10000000 after the wrap, a difference of 0x10000000. An advance of
    // 0x80000005 reads as 5.
    const row rows[] = {
        {0xFFFFFFFF, 1, 1},
        {0xFFFFFF00, 0x200, 0x200},
        {0xFFFFFC18, 2000, 2000},
        {0x80000000, 0x90000000, 0x10000000}, // wraps past 2^32 from above 2^31
        {100, 0x80000005, 5},                 // readings keep 31 bits
    };
    for (const row& r : rows) {
        virtualClock clock(1765000000, r.startTick);
        int64_t sw = 0;
        stopwatchStart(sw);
        clock.advance(r.advance);
        EXPECT_EQ(stopwatchElapsed(sw), r.want) << r.startTick;
        EXPECT_EQ(stopwatchLap(sw), r.want) << r.startTick;
        // After a lap the stopwatch holds the clock's current 32-bit tick.
        EXPECT_EQ(static_cast<uint32_t>(sw), clock.tick) << r.startTick;
        clock.advance(50);
        EXPECT_EQ(stopwatchElapsed(sw), 50u) << r.startTick;
    }
}

TEST(timeText, StopwatchLapText) {
    // The seconds are ms / 1000, printed as nothing when 0. The hundredths are truncated, not
    // rounded: 9 gives ".00", 999 gives ".99", 1234 gives "1.23", and 2147483647 gives
    // "2147483.64". The start tick 0xFFFFFFF0 makes each advance cross the wrap.
    const std::pair<uint64_t, const char*> rows[] = {
        {0, ".00s.ms"},      {9, ".00s.ms"},     {50, ".05s.ms"},
        {999, ".99s.ms"},    {1000, "1.00s.ms"}, {1234, "1.23s.ms"},
        {61005, "61.00s.ms"}, {0x7FFFFFFF, "2147483.64s.ms"},
    };
    for (uint32_t startTick : {1000u, 0xFFFFFFF0u}) {
        for (const auto& [ms, want] : rows) {
            virtualClock clock(1765000000, startTick);
            int64_t sw = 0;
            stopwatchStart(sw);
            clock.advance(ms);
            EXPECT_STREQ(stopwatchLapText(sw).c_str(), want) << ms << " from " << startTick;
            EXPECT_STREQ(stopwatchLapText(sw).c_str(), ".00s.ms") << "the lap restarts";
        }
    }
}

TEST(timeText, FormatDuration) {
    // Up to 129600 seconds (36 hours) the text is hours:minutes.seconds with hours past 24, so
    // 129599 is "35:59.59" and 3725 is "01:02.05". Above that only days and hours show, with a
    // trailing space. For example, 200000 is 2 days with 27200 seconds left, which gives 7 h.
    const std::pair<int64_t, const char*> rows[] = {
        {0, "00:00.00"},
        {59, "00:00.59"},
        {3725, "01:02.05"},
        {36000, "10:00.00"},
        {129599, "35:59.59"},
        {129600, "36:00.00"},
        {129601, "1d 12h "},
        {200000, "2d 7h "},
        {8640000, "100d 0h "},
        {2000000000, "23148d 3h "},
        {INT64_MAX, "106751991167300d 15h "},
    };
    for (const auto& [seconds, want] : rows) EXPECT_STREQ(formatDuration(seconds).c_str(), want) << seconds;
}

} // namespace
} // namespace kx
