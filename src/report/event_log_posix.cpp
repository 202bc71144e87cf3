// The build host has no event log: error lines stay in the error log only.
#include "report/event_log.h"

namespace kx {

namespace {
class noEventLog final : public eventLogSystem {
public:
    void reportEvent(uint16_t, uint16_t, uint32_t, const char*) override {}
};
} // namespace

eventLogSystem& platformEventLogSystem() {
    static noEventLog system;
    return system;
}

} // namespace kx
