#include "install/daemon_install.h"

#include "base/service_names.h"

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

// A file: address for Documentation=: everything but unreserved characters and "/" written as
// %XX (a blank would end the address), then "%" doubled as in ExecStart=.
std::string documentationAddress(const std::string& exePath) {
    std::size_t bin = exePath.find("/bin/");
    std::string root = bin != std::string::npos && bin > 0 ? exePath.substr(0, bin) : exePath.substr(0, exePath.rfind('/'));
    std::string path = root + "/docs/linux.md";
    std::string out = "file:";
    const char* hex = "0123456789ABCDEF";
    for (unsigned char c : path) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '.' ||
                     c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += "%%";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

const char* const daemonOpenFilesLimit = "65536:524288";
const char* const daemonTasksMax = "infinity";
const char* const daemonLockedMemoryLimit = "infinity";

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
    // docs/linux.md gives the reason for every line, and for every setting left out.
    unit = "[Unit]\n"
           "Description=" + description + "\n"
           "Documentation=" + documentationAddress(exePath) + "\n"
           "After=network-online.target\n"
           "Wants=network-online.target\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "ExecStart=" + quotedCommand(exePath) + "\n"
           "ExecReload=/bin/kill -HUP $MAINPID\n"
           // The daemon stops the farm programs itself, or leaves them running for a reinstall.
           "KillMode=process\n"
           "TimeoutStartSec=" + std::to_string(daemonStartTimeoutSeconds) + "\n"
           "TimeoutStopSec=" + std::to_string(daemonStopTimeoutSeconds) + "\n"
           "Restart=on-failure\n"
           "RestartSec=60\n"
           "WatchdogSec=" + std::to_string(daemonWatchdogSeconds) + "\n"
           // A renderer that the kernel ends for want of memory is the daemon's to restart; the
           // unit and the rest of the farm go on.
           "OOMPolicy=continue\n"
           "TasksMax=" + daemonTasksMax + "\n"
           "LimitNOFILE=" + daemonOpenFilesLimit + "\n"
           "LimitMEMLOCK=" + daemonLockedMemoryLimit + "\n"
           // Hardening that every farm program inherits, so nothing that builds a mount
           // namespace (the share must stay visible to the host and to programs that outlive a
           // restart), hides devices (GPUs) or forbids writable code (JIT compilers). Nor
           // RestrictSUIDSGID= (set-group-id project folders on shared storage, images with
           // set-user-id files) or LockPersonality= (setarch -R, linux32, gdb without ASLR).
           "CapabilityBoundingSet=~CAP_SYS_MODULE CAP_MKNOD CAP_SYS_BOOT CAP_SYS_TIME CAP_WAKE_ALARM CAP_SYS_PACCT "
           "CAP_LINUX_IMMUTABLE CAP_SYS_TTY_CONFIG CAP_BLOCK_SUSPEND CAP_MAC_ADMIN CAP_MAC_OVERRIDE CAP_SYSLOG CAP_BPF "
           "CAP_AUDIT_CONTROL CAP_AUDIT_READ CAP_SYS_RAWIO CAP_LEASE CAP_NET_ADMIN CAP_IPC_LOCK\n"
           "SystemCallFilter=~@clock @module @obsolete @raw-io @reboot @swap\n"
           "SystemCallErrorNumber=EPERM\n"
           "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
           "RestrictRealtime=yes\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
    return true;
}

} // namespace kx
