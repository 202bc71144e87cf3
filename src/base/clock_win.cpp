/*
 * Windows clock: the tick, sleeps and event waits go straight to the system calls. monotonicMs
 * uses GetTickCount64, which does not wrap, so the base class's wrap counting is not used here.
 */
#include "base/clock.h"

#include <ctime>

#include "base/win.h"

namespace kx {

namespace {
class windowsClock final : public clockSource {
public:
    int64_t wallSeconds() override { return static_cast<int64_t>(std::time(nullptr)); }
    uint32_t tickCount() override { return GetTickCount(); }
    uint64_t monotonicMs() override { return GetTickCount64(); }
    void sleep(uint32_t ms) override { Sleep(ms); }
    waitResult waitEvent(void* event, uint32_t ms) override {
        if (!event) return waitResult::failed;
        DWORD r = WaitForSingleObject(static_cast<HANDLE>(event), ms);
        if (r == WAIT_OBJECT_0) return waitResult::signalled;
        if (r == WAIT_TIMEOUT) return waitResult::timeout;
        // WAIT_ABANDONED and WAIT_FAILED both land here, and pauseUnlessStopped then sleeps the
        // full pause instead.
        return waitResult::failed;
    }
};
} // namespace

clockSource& systemClock() {
    static windowsClock clock;
    return clock;
}

} // namespace kx
