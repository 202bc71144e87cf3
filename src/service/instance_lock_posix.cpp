#include "service/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kx {

instanceLock takeInstanceLockFile(const char* path) {
    int fd = ::open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) return instanceLock::unavailable;
    struct stat info;
    // A file someone else made at the name could be held by them forever.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_uid != ::geteuid() ||
        (info.st_mode & 0022) != 0) {
        ::close(fd);
        return instanceLock::unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return instanceLock::taken; // held until the process ends
    int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? instanceLock::heldByAnother : instanceLock::unavailable;
}

instanceLock takeInstanceLock(const char* name) {
    // The one lock of this process (tests may ask for others by name).
    static std::string taken;
    std::string path = std::string("/run/") + name + ".lock";
    if (taken == path) return instanceLock::taken;
    instanceLock result = takeInstanceLockFile(path.c_str());
    if (result == instanceLock::taken) taken = path;
    return result;
}

} // namespace kx
