/*
 * Records each reported event in order. The object installs itself as the event log on
 * construction and removes itself on destruction.
 */
#include "fake_event_log.h"

namespace kx::test {

recordingEventLog::recordingEventLog() { setEventLogSystem(this); }
recordingEventLog::~recordingEventLog() { setEventLogSystem(nullptr); }

void recordingEventLog::reportEvent(uint16_t type, uint16_t category, uint32_t id, const char* text) {
    // The text is copied into a std::string, so the caller's buffer need not outlive the call.
    events.push_back({type, category, id, text});
}

} // namespace kx::test
