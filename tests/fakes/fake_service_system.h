// Scripted service control manager: records every status report with its virtual time and
// keeps the stop event as a flag that a wait consumes (auto-reset). Installs itself for its
// lifetime, with a machine on which the configured client (kxClient.exe) runs already, so the
// cycles start nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "fake_processes.h"
#include "service/autostart_service.h"
#include "virtual_clock.h"

namespace kx::test {

class fakeServiceSystem final : public serviceSystem {
public:
    explicit fakeServiceSystem(virtualClock& c);
    ~fakeServiceSystem() override;

    int startDispatcher() override;
    void* registerCtrlHandler() override;
    void reportStatus(void*, const serviceStatusRecord& status) override;
    void* createStopEvent() override;
    void signalEvent(void* event) override;
    void closeEvent(void* event) override;
    bool anotherInstanceRunning(const char*) override;
    void exitProcess(uint32_t code) override;

    virtualClock& clock;
    fakeProcesses machine;
    bool eventFlag = false;
    bool closed = false;
    void* stopEventAtClose = &eventFlag;
    bool registerFails = false;
    int otherInstanceAnswers = 0;
    std::vector<uint32_t> states, accepted;
    std::vector<uint64_t> times;
    std::vector<serviceStatusRecord> records;
    std::vector<uint32_t> exitCodes;
};

} // namespace kx::test
