// The event log as a list: every event the service reports, with its type, category, id and
// text. Installs itself for its lifetime.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/event_log.h"

namespace kx::test {

class recordingEventLog final : public eventLogSystem {
public:
    recordingEventLog();
    ~recordingEventLog() override;
    struct event {
        uint16_t type, category;
        uint32_t id;
        std::string text;
    };
    void reportEvent(uint16_t type, uint16_t category, uint32_t id, const char* text) override;
    std::vector<event> events;
};

} // namespace kx::test
