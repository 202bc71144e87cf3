// Native stand-in for the system clock, so the portable core runs (and is sanitised) on the
// build host. There are no operating-system events here: every wait fails at once.
#include "base/clock.h"

#include <chrono>
#include <ctime>
#include <thread>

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
    waitResult waitEvent(void*, uint32_t) override { return waitResult::failed; }
};
} // namespace

clockSource& systemClock() {
    static posixClock clock;
    return clock;
}

} // namespace kx
