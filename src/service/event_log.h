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
class eventRateLimit {
public:
    // True when `text` may be reported at tick `nowMs`; records it.
    bool allow(const char* text, uint32_t nowMs);

    static constexpr uint32_t intervalMs = 60000;

private:
    struct seen {
        uint64_t hash = 0;
        uint32_t atMs = 0;
        bool used = false;
    };
    static constexpr int slots = 32;
    seen table[slots];
    int next = 0;
};

} // namespace kx
