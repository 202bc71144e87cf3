// The names the service is known by to the service managers and the event log, and the states and
// controls the Windows service manager speaks of. A header of its own, so that the installers and
// the event log know them without the service's class.
#pragma once

#include <cstdint>

#include "base/fixed_string.h"

namespace kx {

inline const wstr100 serviceName(u"NimbarService");
inline const wstr100 serviceDescription(u"Nimbar Starter. Starts and watches over kxClient/kxServer.");

// SERVICE_STOPPED and the other states, SERVICE_CONTROL_STOP and the other controls.
enum : uint32_t {
    stateStopped = 1,
    stateStartPending = 2,
    stateStopPending = 3,
    stateRunning = 4,
    statePaused = 7,
    controlStop = 1,
    controlShutdown = 5,
    controlPreshutdown = 15,
};

} // namespace kx
