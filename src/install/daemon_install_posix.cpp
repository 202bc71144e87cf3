// The daemon's installation on a Linux machine: the unit file in /etc/systemd/system, systemctl
// run as a child and waited for.
#include "install/daemon_install.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/console.h"
#include "base/file_system.h"
#include "base/safe_file.h"
#include "base/run_command_posix.h"
#include "base/system_info.h"

namespace kx {

namespace {

// Written whole under a new temporary name and renamed through its descriptor, so systemd never
// reads half a unit and no link planted in the unit folder is written through.
bool writeUnit(const std::string& path, const std::string& text, std::string& reason) {
    str250 why;
    if (replaceFileWhole(path.c_str(), text.data(), text.size(), why,
                         [](safeFile& file) { return ::fchmod(static_cast<int>(file.native()), 0644) == 0; }))
        return true;
    reason = why.c_str();
    return false;
}

// Runs one systemctl step; prints why it failed.
bool systemctlStep(std::vector<std::string> arguments) {
    std::string reason;
    int status = theDaemonSystem().systemctl(arguments, reason);
    if (status == 0) return true;
    std::string shown = "systemctl";
    for (const std::string& a : arguments) shown += " " + a;
    if (status < 0)
        consolePrint("Unable to run %s: %s \n", shown.c_str(), reason.c_str());
    else
        consolePrint("%s failed with exit status %d \n", shown.c_str(), status);
    return false;
}

class linuxDaemonSystem final : public daemonSystem {
public:
    std::string unitFolder() override { return "/etc/systemd/system/"; }
    bool executablePath(std::string& path, std::string& reason) override {
        char buffer[PATH_MAX + 1];
        uint32_t n = 0;
        uint32_t error = ownExecutablePath(buffer, PATH_MAX, n);
        if (error != 0 || n == 0) {
            reason = std::strerror(static_cast<int>(error));
            return false;
        }
        path.assign(buffer, n);
        return true;
    }
    int systemctl(const std::vector<std::string>& arguments, std::string& reason) override {
        // Its messages reach the administrator's console.
        pid_t child = startCommand("systemctl", arguments, false, reason);
        if (child < 0) return -1;
        int status = 0;
        while (waitpid(child, &status, 0) < 0) {
            if (errno != EINTR) {
                reason = std::strerror(errno);
                return -1;
            }
        }
        if (WIFEXITED(status)) {
            if (WEXITSTATUS(status) == 127) {
                reason = "systemctl not found";
                return -1;
            }
            return WEXITSTATUS(status);
        }
        reason = "ended by a signal";
        return -1;
    }
};

} // namespace

serviceManagerKind platformServiceManagerKind() { return serviceManagerKind::systemd; }

daemonSystem& platformDaemonSystem() {
    static linuxDaemonSystem system;
    return system;
}

bool installDaemon() {
    daemonSystem& sys = theDaemonSystem();
    std::string exePath, reason, unit;
    if (!sys.executablePath(exePath, reason)) {
        consolePrint("Unable to read the path of this executable: %s \n", reason.c_str());
        return false;
    }
    if (!daemonUnitText(exePath, unit)) {
        consolePrint("systemd cannot start this executable from its path: %s \n", exePath.c_str());
        return false;
    }
    std::string unitPath = sys.unitFolder() + daemonUnitName;
    if (fileInfo(unitPath.c_str(), nullptr, nullptr)) {
        // As on Windows: an installed daemon is started, not rewritten.
        systemctlStep({"start", daemonUnitName});
        consolePrint("Service already installed and running\n");
        return false;
    }
    if (!writeUnit(unitPath, unit, reason)) {
        consolePrint("Unable to write %s: %s \n", unitPath.c_str(), reason.c_str());
        return false;
    }
    return systemctlStep({"daemon-reload"}) && systemctlStep({"enable", "--now", daemonUnitName});
}

bool uninstallDaemon() {
    daemonSystem& sys = theDaemonSystem();
    std::string unitPath = sys.unitFolder() + daemonUnitName;
    if (!fileInfo(unitPath.c_str(), nullptr, nullptr)) {
        consolePrint("%s is not installed (no %s) \n", daemonUnitName, unitPath.c_str());
        return false;
    }
    // systemctl stop waits for the stop path to end.
    if (!systemctlStep({"stop", daemonUnitName})) {
        consolePrint("Cannot uninstall, kxService cannot be stopped\n");
        return false;
    }
    if (!systemctlStep({"disable", daemonUnitName})) return false;
    if (std::remove(unitPath.c_str()) != 0) {
        consolePrint("Unable to remove %s: %s \n", unitPath.c_str(), std::strerror(errno));
        return false;
    }
    return systemctlStep({"daemon-reload"});
}

} // namespace kx
