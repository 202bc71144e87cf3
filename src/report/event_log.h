// Error-log lines in the Windows event log, under the event source that installing registers.
// The message table compiled into the executable (resources/messages.mc) holds one message whose
// only insert is the text, so the Event Viewer shows the line itself.
#pragma once

#include <cstdint>

namespace kx {

enum : uint32_t {
    eventTypeError = 1,            // EVENTLOG_ERROR_TYPE
    eventCategoryService = 1,      // the one category the source registers
    eventIdErrorLine = 0xC0000100, // severity "error" in the top bits, message 0x100
};

// ReportEventW under the service's source, with `text` as the one insert. The real one opens
// and closes the source for each event; tests record the calls.
class eventLogSystem {
public:
    virtual ~eventLogSystem() = default;
    virtual void reportEvent(uint16_t type, uint16_t category, uint32_t eventId, const char* text) = 0;
};

eventLogSystem& theEventLogSystem();
void setEventLogSystem(eventLogSystem* system); // null restores the platform's
eventLogSystem& platformEventLogSystem();

// At most one event per distinct text per minute, on the monotonic tick: a fault repeated every
// cycle would otherwise flood the event log. Remembers the last texts in a small fixed table.
// Beside that, at most `totalPerInterval` events in any minute, whatever their texts: many
// distinct lines at once (a share full of odd names, every file a line) reach the error log,
// not the event log. A text refused by the total is not remembered, so it is reported once the
// minute allows it.
class eventRateLimit {
public:
    // True when `text` may be reported at tick `nowMs`; records it.
    bool allow(const char* text, uint32_t nowMs);

    static constexpr uint32_t intervalMs = 60000;
    static constexpr int totalPerInterval = 30;

private:
    struct seen {
        uint64_t hash = 0;
        uint32_t atMs = 0;
        bool used = false;
    };
    static constexpr int slots = 32;
    seen table[slots];
    int next = 0;
    // The ticks of the last `totalPerInterval` events reported, oldest at `oldest`.
    uint32_t reportedAt[totalPerInterval] = {};
    int reported = 0;
    int oldest = 0;
};

} // namespace kx
