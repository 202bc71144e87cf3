#include "report/event_log.h"

namespace kx {

namespace {

eventLogSystem* installedSystem = nullptr;

// FNV-1a: texts are told apart by a 64-bit hash, so the table holds no copies of them.
uint64_t hashOf(const char* text) {
    uint64_t h = 14695981039346656037ull;
    for (const char* c = text; c && *c; ++c) {
        h ^= static_cast<unsigned char>(*c);
        h *= 1099511628211ull;
    }
    return h;
}

} // namespace

eventLogSystem& theEventLogSystem() { return installedSystem ? *installedSystem : platformEventLogSystem(); }
void setEventLogSystem(eventLogSystem* system) { installedSystem = system; }

bool eventRateLimit::allow(const char* text, uint32_t nowMs) {
    uint64_t h = hashOf(text);
    seen* known = nullptr;
    for (seen& s : table) {
        if (!s.used || s.hash != h) continue;
        // Unsigned difference: right across the wrap of the tick count.
        if (nowMs - s.atMs < intervalMs) return false;
        known = &s;
        break;
    }
    // The total over the last minute: the oldest of the last events must lie a minute back.
    if (reported == totalPerInterval && nowMs - reportedAt[oldest] < intervalMs) return false;
    if (reported < totalPerInterval) {
        reportedAt[reported++] = nowMs;
    } else {
        reportedAt[oldest] = nowMs;
        oldest = (oldest + 1) % totalPerInterval;
    }
    if (known) {
        known->atMs = nowMs;
        return true;
    }
    // A new text takes the oldest place; with more than `slots` distinct texts a minute, one
    // may be reported twice within the minute, which is better than one not reported at all.
    seen& s = table[next];
    next = (next + 1) % slots;
    s = {h, nowMs, true};
    return true;
}

} // namespace kx
