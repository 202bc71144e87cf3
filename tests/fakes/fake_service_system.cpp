/*
 * Plays the service control manager for the service tests. The constructor installs the fake and
 * hooks the virtual clock, so that a wait on the stop event sees the flag and clears it. The
 * dispatcher runs serviceMain at once on the calling thread. Each status report is stored with the
 * clock's elapsed time and its accepted controls. The destructor installs no system in its place.
 */
#include "fake_service_system.h"

namespace kx::test {

fakeServiceSystem::fakeServiceSystem(virtualClock& c) : clock(c) {
    machine.add(500, 4, u"kxClient.exe");
    setServiceSystem(this);
    clock.eventSignalled = [this](void* event) {
        if (event != &eventFlag || !eventFlag) return false;
        eventFlag = false;
        return true;
    };
}

fakeServiceSystem::~fakeServiceSystem() { setServiceSystem(nullptr); }

int fakeServiceSystem::startDispatcher() {
    serviceMain(0, nullptr);
    return 1;
}

void* fakeServiceSystem::registerCtrlHandler() { return registerFails ? nullptr : this; }

void fakeServiceSystem::reportStatus(void*, const serviceStatusRecord& status) {
    states.push_back(status.currentState);
    times.push_back(clock.elapsedMs());
    accepted.push_back(status.controlsAccepted);
    records.push_back(status);
}

void* fakeServiceSystem::createStopEvent() { return &eventFlag; }

void fakeServiceSystem::signalEvent(void* event) {
    if (event == &eventFlag) eventFlag = true;
}

void fakeServiceSystem::closeEvent(void* event) {
    closed = event == &eventFlag;
    stopEventAtClose = stopEvent;
}

// Answers true while the count is above zero and counts down on each call: with 2, the first two
// checks see another instance and every later check sees none.
bool fakeServiceSystem::anotherInstanceRunning(const char*) { return otherInstanceAnswers-- > 0; }

void fakeServiceSystem::exitProcess(uint32_t code) { exitCodes.push_back(code); }

} // namespace kx::test
