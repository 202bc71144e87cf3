/*
 * Builds the notify messages on top of daemonNotify, which sends nothing when no notify socket is
 * known; reloading and status also return early in that case.
 */
#include "service/daemon_notify.h"

#include <chrono>
#include <string>

namespace kx {

void daemonReady() { daemonNotify("READY=1"); }
void daemonReloading() {
    if (!daemonNotifyActive()) return;
    // steady_clock is CLOCK_MONOTONIC on Linux, the clock systemd reads MONOTONIC_USEC against.
    auto usec = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    std::string message = "RELOADING=1\nMONOTONIC_USEC=" + std::to_string(usec);
    daemonNotify(message.c_str());
}
void daemonStopping() { daemonNotify("STOPPING=1"); }
void daemonWatchdog() {
    // A zero interval means no watchdog is set for this process, so no keep-alive is sent.
    if (daemonWatchdogMs() > 0) daemonNotify("WATCHDOG=1");
}

void daemonStatus(const char* summary) {
    if (!daemonNotifyActive()) return;
    std::string message = "STATUS=";
    // A null summary sends a bare "STATUS="; "a\r\nb" becomes "a  b".
    for (const char* c = summary ? summary : ""; *c; ++c) message += (*c == '\n' || *c == '\r') ? ' ' : *c;
    daemonNotify(message.c_str());
}

} // namespace kx
