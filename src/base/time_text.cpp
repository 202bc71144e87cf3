/*
 * Turns wall seconds and the millisecond tick, both read through theClock(), into local-time parts
 * and the fixed text forms of logs and status lines. It also offers the interval and stopwatch
 * arithmetic built on them. localParts is the single conversion to local time, and both text forms
 * format its fields. The stopwatch functions share one rule: differences are taken modulo 2^32 and
 * masked to 31 bits.
 */
#include "base/time_text.h"

#include <climits>
#include <cstdio>
#include <ctime>

#include "base/clock.h"

namespace kx {

namespace {

const char* const monthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// 100 ns steps from 1601-01-01 to 1970-01-01.
constexpr uint64_t fileTimeEpoch = 116444736000000000ull;
constexpr uint64_t fileTimePerSecond = 10000000ull;

// With a 64-bit time_t every int64_t wall time reaches the library without narrowing.
static_assert(sizeof(std::time_t) == 8, "wall time needs a 64-bit time_t");

// The reentrant conversion each library offers; both write only into the caller's buffer.
bool toLocal(std::time_t t, std::tm& out) {
#if defined(_WIN32)
    return localtime_s(&out, &t) == 0;
#else
    return localtime_r(&t, &out) != nullptr;
#endif
}

} // namespace

void nowSeconds(int64_t& out) { out = theClock().wallSeconds(); }

int64_t nowSeconds() { return theClock().wallSeconds(); }

bool localParts(int64_t t, localTime& out) {
    std::tm parts{};
    // The year must also survive the step from years-since-1900 to a calendar year.
    if (!toLocal(static_cast<std::time_t>(t), parts) || parts.tm_year > INT_MAX - 1900) {
        out = localTime{-1, -1, -1, -1, -1, -1};
        return false;
    }
    out = localTime{parts.tm_year + 1900, parts.tm_mon, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
    return true;
}

int64_t fileTimeToSeconds(uint32_t low, uint32_t high) {
    // Unsigned arithmetic: a file time past 2^63 must not overflow on its way to seconds.
    uint64_t ft = (static_cast<uint64_t>(high) << 32) | low;
    // Whole seconds toward zero on both sides: the epoch plus 50,000,000 gives 5, and the epoch
    // minus 15,000,000 gives -1.
    if (ft >= fileTimeEpoch) return static_cast<int64_t>((ft - fileTimeEpoch) / fileTimePerSecond);
    return -static_cast<int64_t>((fileTimeEpoch - ft) / fileTimePerSecond);
}

str250 logTimeText(int64_t t) {
    if (t < 0) return str250("--.-");
    if (t == 0) return str250("-.-");
    localTime lt;
    localParts(t, lt);
    int month = lt.month < 0 ? 0 : lt.month;
    char buffer[80];
    std::snprintf(buffer, sizeof(buffer), "%s %02d. %02d:%02d.%02d", monthNames[month], lt.day, lt.hour, lt.minute, lt.second);
    return str250(buffer);
}

str250 statusTimeText(int64_t t) {
    localTime lt;
    localParts(t, lt);
    char buffer[80];
    std::snprintf(buffer, sizeof(buffer), "%02d.%02d. %02d:%02d.%02d", lt.month + 1, lt.day, lt.hour, lt.minute, lt.second);
    return str250(buffer);
}

int32_t elapsedSeconds(int64_t start, int64_t end) {
    if (start < 1) return 0;
    if (end < 1) return 2000000000;
    return static_cast<int32_t>(end - start);
}

bool olderThan(int64_t t, int64_t intervalSeconds) { return nowSeconds() > t + intervalSeconds; }

bool intervalPassed(int64_t& last, int64_t intervalSeconds, bool update) {
    int64_t now = nowSeconds();
    // The comparison is strict. With last at 100 and an interval of 60, now = 160 returns false,
    // while now = 161 returns true and, with update, stores 161.
    if (now <= last + intervalSeconds) return false;
    if (update) last = now;
    return true;
}

int64_t bootTime() { return nowSeconds() - tickNow() / 1000; }

void sleepMs(int64_t ms) {
    // Example: 4,294,967,301 ms reads as 5 and sleeps 5 ms; -1 and 4,294,967,296 (which reads as
    // 0) do not sleep.
    int32_t m = static_cast<int32_t>(ms);
    if (m >= 1) theClock().sleep(static_cast<uint32_t>(m));
}

uint32_t tickNow() { return theClock().tickCount(); }

uint64_t monotonicNowMs() { return theClock().monotonicMs(); }

void stopwatchStart(int64_t& sw) { sw = tickNow(); }

// Example: started at 0xFFFFFF00 and read at 0x00000100, the difference wraps to 0x200, which is
// 512 ms.
uint32_t stopwatchElapsed(const int64_t& sw) { return (tickNow() - static_cast<uint32_t>(sw)) & 0x7FFFFFFFu; }

uint32_t stopwatchLap(int64_t& sw) {
    uint32_t elapsed = stopwatchElapsed(sw);
    stopwatchStart(sw);
    return elapsed;
}

str50 stopwatchLapText(int64_t& sw) {
    uint32_t e = stopwatchLap(sw);
    uint32_t s = e / 1000;
    str50 text;
    // Below one second the whole part is left out, giving .05s.ms rather than 0.05s.ms. The
    // hundredths come from the millisecond remainder divided by 10.
    if (e >= 1000) text.appendNumber(s);
    text.append('.');
    text.appendNumberPadded((e - s * 1000) / 10, 2);
    text.append("s.ms");
    return text;
}

str25 formatDuration(int64_t seconds) {
    long long v = seconds;
    long long hours = v / 3600;
    char buffer[80];
    // 129600 s is 36 hours; from there on the output switches to days and the hours left over.
    if (v <= 129600)
        std::snprintf(buffer, sizeof(buffer), "%02lld:%02lld.%02lld", hours, (v / 60) % 60, v % 60);
    else
        std::snprintf(buffer, sizeof(buffer), "%lldd %lldh ", hours / 24, hours % 24);
    return str25(buffer);
}

} // namespace kx
