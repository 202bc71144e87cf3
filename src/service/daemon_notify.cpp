#include "service/daemon_notify.h"

#include <string>

namespace kx {

void daemonReady() { daemonNotify("READY=1"); }
void daemonStopping() { daemonNotify("STOPPING=1"); }
void daemonWatchdog() {
    if (daemonWatchdogMs() > 0) daemonNotify("WATCHDOG=1");
}

void daemonStatus(const char* summary) {
    if (!daemonNotifyActive()) return;
    std::string message = "STATUS=";
    for (const char* c = summary ? summary : ""; *c; ++c) message += (*c == '\n' || *c == '\r') ? ' ' : *c;
    daemonNotify(message.c_str());
}

} // namespace kx
