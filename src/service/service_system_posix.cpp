// The build host has no service control manager: there is no dispatcher to hand the service to,
// so a service run ends at once, as it does on Windows when started from a console.
#include "service/autostart_service.h"

namespace kx {

namespace {
class hostServiceSystem final : public serviceSystem {
public:
    int startDispatcher() override { return 0; }
    void* registerCtrlHandler() override { return nullptr; }
    void reportStatus(void*, const serviceStatusRecord&) override {}
    void* createStopEvent() override { return nullptr; }
    void signalEvent(void*) override {}
    void closeEvent(void*) override {}
    bool anotherInstanceRunning(const char*) override { return false; }
};
} // namespace

serviceSystem& platformServiceSystem() {
    static hostServiceSystem system;
    return system;
}

} // namespace kx
