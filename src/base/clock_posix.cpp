// The Linux clock. The stop event is a pipe (event_posix.h) that the daemon's signal handler
// writes to; a null event fails at once, as a missing event handle does on Windows.
#include "base/clock.h"

#include <chrono>
#include <ctime>
#include <thread>

#include "base/event_posix.h"

namespace kx {

namespace {
class posixClock final : public clockSource {
public:
    int64_t wallSeconds() override { return static_cast<int64_t>(std::time(nullptr)); }
    uint32_t tickCount() override {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
        return static_cast<uint32_t>(ms.count());
    }
    void sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    waitResult waitEvent(void* event, uint32_t ms) override {
        if (!event) return waitResult::failed;
        switch (waitPosixEvent(*static_cast<const posixEvent*>(event), ms)) {
        case posixWait::signalled: return waitResult::signalled;
        case posixWait::timeout: return waitResult::timeout;
        case posixWait::failed: break;
        }
        return waitResult::failed;
    }
};
} // namespace

clockSource& systemClock() {
    static posixClock clock;
    return clock;
}

} // namespace kx
