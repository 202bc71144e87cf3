// What the daemon tells systemd beyond starting and ending: readiness, a one-line status, the
// start of its stop and that it is alive, as datagrams to $NOTIFY_SOCKET (the notify protocol,
// spoken without a library). On Windows the service control manager learns what it needs from the
// status reports, and every call here does nothing.
#pragma once

#include <cstdint>

namespace kx {

// Takes NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID from the environment and removes them, so
// that no program the daemon starts inherits them. True when a notify socket was given.
bool daemonNotifyStart();
// Forgets the socket (tests, and the end of a daemon run).
void daemonNotifyStop();
// A notify socket is known.
bool daemonNotifyActive();
// The watchdog interval systemd asked for, in milliseconds; 0 when it watches nothing (or
// watches another process).
uint32_t daemonWatchdogMs();

// One datagram with `message` (lines "KEY=value"); false when none could be sent.
bool daemonNotify(const char* message);
void daemonReady();
// "RELOADING=1" with the monotonic time, which systemd checks against its own.
void daemonReloading();
void daemonStopping();
void daemonWatchdog();
// "STATUS=" with the summary, line breaks turned into blanks: systemctl status shows one line.
void daemonStatus(const char* summary);

} // namespace kx
