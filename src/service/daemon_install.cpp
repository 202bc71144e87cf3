#include "service/daemon_install.h"

#include "service/autostart_service.h"

namespace kx {

const char* const daemonUnitName = "kxAutostartservice.service";

namespace {

daemonSystem* installedDaemonSystem = nullptr;
const serviceManagerKind* chosenKind = nullptr;

// ExecStart= in double quotes: a blank stays part of the path; "\" and the quote are escaped and
// "%" (a specifier) is doubled. "$" stays: systemd expands variables in arguments, not in the
// program's own path.
std::string quotedCommand(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '%') out += c;
        out += c;
    }
    return out + "\"";
}

} // namespace

serviceManagerKind theServiceManagerKind() { return chosenKind ? *chosenKind : platformServiceManagerKind(); }
void setServiceManagerKind(const serviceManagerKind* kind) { chosenKind = kind; }

daemonSystem& theDaemonSystem() { return installedDaemonSystem ? *installedDaemonSystem : platformDaemonSystem(); }
void setDaemonSystem(daemonSystem* system) { installedDaemonSystem = system; }

bool daemonUnitText(const std::string& exePath, std::string& unit) {
    unit.clear();
    if (exePath.empty() || exePath[0] != '/') return false;
    for (unsigned char c : exePath)
        if (c < 0x20 || c == 0x7F) return false;
    std::string description;
    for (const char16_t* c = serviceDescription.c_str(); *c; ++c) description += static_cast<char>(*c);
    unit = "[Unit]\n"
           "Description=" + description + "\n"
           "After=network-online.target\n"
           "Wants=network-online.target\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "ExecStart=" + quotedCommand(exePath) + "\n"
           // The daemon stops the farm programs itself, or leaves them running for a reinstall.
           "KillMode=process\n"
           "TimeoutStopSec=" + std::to_string(daemonStopTimeoutSeconds) + "\n"
           "Restart=on-failure\n"
           "RestartSec=60\n"
           "WatchdogSec=" + std::to_string(daemonWatchdogSeconds) + "\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
    return true;
}

} // namespace kx
