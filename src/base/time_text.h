// Wall time in whole seconds since 1970 (0 = not set) and the 32-bit millisecond tick, with the
// short text forms in which times appear in the logs and status files. Every reading of the
// time goes through theClock(), so tests drive all of this in virtual time.
#pragma once

#include <cstdint>

#include "base/fixed_string.h"

namespace kx {

// Broken-down local time; month counts 0 to 11. A failed conversion leaves every field at -1.
struct localTime {
    int year, month, day, hour, minute, second;
};

void nowSeconds(int64_t& out);
int64_t nowSeconds();

// Converts a wall time to local time with the caller's buffer (reentrant); false when the
// library cannot represent it.
bool localParts(int64_t t, localTime& out);

// A Windows file time (100 ns steps since 1601) as wall time, truncated toward zero.
int64_t fileTimeToSeconds(uint32_t low, uint32_t high);

// "Dec 03. 23:27.16"; "-.-" for an unset time (0), "--.-" for a negative one.
str250 logTimeText(int64_t t);
// "12.03. 23:27.16" (month before day), with no special cases.
str250 statusTimeText(int64_t t);

// end - start; 0 when start is not set, 2,000,000,000 when end is not set.
int32_t elapsedSeconds(int64_t start, int64_t end);
// The current time is past t + intervalSeconds.
bool olderThan(int64_t t, int64_t intervalSeconds);
// The current time is past last + intervalSeconds; then, when `update` is set, last becomes now.
bool intervalPassed(int64_t& last, int64_t intervalSeconds, bool update);

// Wall time at which the operating system started.
int64_t bootTime();
// Sleeps only when `ms`, read as a signed 32-bit number, is at least 1.
void sleepMs(int64_t ms);
uint32_t tickNow();
// Milliseconds on the monotonic clock (since the system started); never 0 once it has run a
// millisecond, and unmoved by changes of the wall clock.
uint64_t monotonicNowMs();

// A stopwatch holds a tick value. Readings are taken modulo 2^32 and masked to 31 bits, so they
// stay right across the tick's wrap after about 49.7 days.
void stopwatchStart(int64_t& sw);
uint32_t stopwatchElapsed(const int64_t& sw);
// The elapsed milliseconds, and restarts the stopwatch.
uint32_t stopwatchLap(int64_t& sw);
// The lap as seconds and hundredths: 1234 ms => "1.23s.ms", 50 ms => ".05s.ms".
str50 stopwatchLapText(int64_t& sw);

// An uptime: up to 36 hours "HH:MM.SS" (3725 => "01:02.05", 129600 => "36:00.00"), beyond that
// days and hours (200000 => "2d 7h ").
str25 formatDuration(int64_t seconds);

} // namespace kx
