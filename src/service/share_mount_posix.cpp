// The farm share on a Linux machine: the kernel's mount table of this process, the folder, and
// mount(8).
#include "service/share_mount.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "service/autostart_service.h"
#include "base/run_command_posix.h"

namespace kx {

namespace {

class linuxMountSystem final : public mountSystem {
public:
    bool mountTable(std::string& text, std::string& reason) override {
        std::ifstream in("/proc/self/mountinfo", std::ios::binary);
        if (!in) {
            reason = std::string("cannot read /proc/self/mountinfo: ") + std::strerror(errno);
            return false;
        }
        std::stringstream s;
        s << in.rdbuf();
        text = s.str();
        return true;
    }
    bool createFolder(const std::string& path, std::string& reason) override {
        for (std::size_t at = 1; at <= path.size(); ++at) {
            if (at < path.size() && path[at] != '/') continue;
            std::string part = path.substr(0, at);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
                reason = "cannot create " + part + ": " + std::strerror(errno);
                return false;
            }
        }
        struct stat info;
        if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            reason = path + " is not a folder";
            return false;
        }
        return true;
    }
    bool runMount(const std::vector<std::string>& arguments, uint32_t timeoutMs, std::string& reason) override {
        // A stop request (SIGTERM) ends a mount in progress instead of waiting out its time-out.
        bool stopped = false;
        bool mounted = runCommand("mount", arguments, timeoutMs, reason, stopEvent, &stopped);
        // The wait consumed the request; the loop and the stop path must see it too.
        if (stopped) theServiceSystem().signalEvent(stopEvent);
        return mounted;
    }
    bool writeCredentials(const std::string& content, std::string& path, std::string& reason) override {
        // A folder of our own that only root may enter: no one else can plant or read a name there.
        const std::string folder = credentialsFolder;
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            reason = "cannot create " + folder + ": " + std::strerror(errno);
            return false;
        }
        struct stat info;
        if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
            reason = folder + " is not a folder that only this service may use (chmod 0700, owner root)";
            return false;
        }
        std::string name = folder + "/share-XXXXXX";
        int fd = mkostemp(name.data(), O_CLOEXEC); // mode 0600, a name nobody knew before
        if (fd < 0) {
            reason = "cannot create a credentials file in " + folder + ": " + std::strerror(errno);
            return false;
        }
        bool written = fchmod(fd, 0600) == 0 && write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
        int error = errno;
        if (close(fd) != 0 && written) {
            written = false;
            error = errno;
        }
        if (!written) {
            unlink(name.c_str());
            reason = "cannot write the credentials file " + name + ": " + std::strerror(error);
            return false;
        }
        path = name;
        return true;
    }
    void removeCredentials(const std::string& path) override { unlink(path.c_str()); }

    std::string credentialsFolder = "/run/kxAutostartservice";
};

} // namespace

mountSystem* platformMountSystem() {
    static linuxMountSystem system;
    return &system;
}

} // namespace kx
