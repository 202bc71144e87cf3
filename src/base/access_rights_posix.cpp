#include "base/access_rights.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kx {

// The build host has no access lists of this kind: a new file or folder keeps the mode it was
// created with, and nothing here can fail.
// Root's own files: readable by every account, written by root only.
bool setOpenFileRights(safeFile& file, rightsTarget target) {
    if (!file.isOpen()) return false;
    if (target != rightsTarget::serviceFile) return true;
    return ::fchmod(static_cast<int>(file.native()), 0644) == 0;
}

struct newFileRights::parts {};
newFileRights::newFileRights(rightsTarget) {}
newFileRights::~newFileRights() = default;

bool setFileRightsAll(const char*, bool) { return true; }
bool setFolderRightsAll(const wstr500&) { return true; }
bool setFolderRightsAll(const char*) { return true; }
bool setFileExecuteRights(const wstr500&) { return true; }
bool setFileExecuteRights(const char*) { return true; }
// Linux has no access lists here: the folder the daemon creates as root is given to the login
// user (owner and group), mode 0755, so the farm programs can write their files there. Done on a
// descriptor of the folder itself, never through a link. Without a user it stays root's.
bool createFolderForUser(const wstr500& path, const wstr100& user, bool) {
    str1000 folder = narrowOf<1000>(path);
    if (::mkdir(folder.c_str(), 0755) != 0) return false;
    if (user.isEmpty()) return true;
    str250 name = narrowOf<250>(user);
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        if (errno == 0) errno = ENOENT;
        return false;
    }
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool done = ::fchown(fd, found->pw_uid, found->pw_gid) == 0 && ::fchmod(fd, 0755) == 0;
    int error = errno;
    ::close(fd);
    errno = error;
    return done;
}
cacheRootRights setCacheRootRights(const wstr500&, const wstr100&) { return cacheRootRights::applied; }

} // namespace kx
