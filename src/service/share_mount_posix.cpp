// The farm share on a Linux machine: the kernel's mount table of this process, the folder, and
// mount(8).
#include "service/share_mount.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "service/command_posix.h"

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
        return runCommand("mount", arguments, timeoutMs, reason);
    }
};

} // namespace

mountSystem* platformMountSystem() {
    static linuxMountSystem system;
    return &system;
}

} // namespace kx
