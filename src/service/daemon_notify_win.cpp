// The Windows service reports its states to the service control manager; there is no notify
// socket to talk to.
#include "service/daemon_notify.h"

namespace kx {

bool daemonNotifyStart() { return false; }
void daemonNotifyStop() {}
bool daemonNotifyActive() { return false; }
uint32_t daemonWatchdogMs() { return 0; }
bool daemonNotify(const char*) { return false; }

} // namespace kx
