// Windows has no systemd: the installation goes to the service control manager.
#include "install/daemon_install.h"

#include "base/console.h"

namespace kx {

namespace {
// Lets the shared systemd steps run on Windows: there is no unit folder, and both calls fail with
// a reason instead of acting.
class noDaemonSystem final : public daemonSystem {
public:
    std::string unitFolder() override { return std::string(); }
    bool executablePath(std::string&, std::string& reason) override {
        reason = "no systemd on this system";
        return false;
    }
    int systemctl(const std::vector<std::string>&, std::string& reason) override {
        reason = "no systemd on this system";
        return -1;
    }
};
} // namespace

serviceManagerKind platformServiceManagerKind() { return serviceManagerKind::windowsServiceManager; }

daemonSystem& platformDaemonSystem() {
    static noDaemonSystem system;
    return system;
}

// Both systemd commands only print and fail here, without touching theDaemonSystem().
bool installDaemon() {
    consolePrint("There is no systemd on this system \n");
    return false;
}

bool uninstallDaemon() {
    consolePrint("There is no systemd on this system \n");
    return false;
}

} // namespace kx
