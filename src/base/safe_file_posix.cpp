// Linux: the folder is opened first and the entry relative to it (openat, renameat, unlinkat), so
// the name is looked up once in the folder that was meant; the entry itself is never followed
// (O_NOFOLLOW), and it is looked at before it is opened, so a device or a pipe at the name is
// never opened at all.
#include "base/safe_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/error_text.h"

namespace kx {

namespace {

// The folder part and the name of a path ("/a/b" => "/a", "b"; "b" => ".", "b").
void splitPath(const char* path, str500& folder, str500& name) {
    const char* slash = std::strrchr(path, '/');
    if (!slash) {
        folder.assign(".");
        name.assign(path);
        return;
    }
    folder.clear();
    if (slash == path) folder.assign("/");
    else folder.appendBytes(path, static_cast<std::size_t>(slash - path));
    name.assign(slash + 1);
}

const char* nameOf(const str500& path) {
    const char* slash = std::strrchr(path.c_str(), '/');
    return slash ? slash + 1 : path.c_str();
}

openedFacts factsOfStat(const struct stat& info) {
    openedFacts facts;
    facts.link = S_ISLNK(info.st_mode);
    facts.regular = S_ISREG(info.st_mode);
    facts.names = static_cast<uint32_t>(info.st_nlink);
    return facts;
}

} // namespace

bool safeFileCalls::facts(nativeFile file, const char*, openedFacts& out) {
    struct stat info;
    if (::fstat(static_cast<int>(file), &info) != 0) return false;
    out = factsOfStat(info);
    return true;
}

bool safeFileCalls::write(nativeFile file, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(static_cast<int>(file), data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool safeFileCalls::close(nativeFile file) { return ::close(static_cast<int>(file)) == 0; }

void safeFile::release() {
    int error = errno;
    if (handle >= 0) ::close(static_cast<int>(handle));
    if (folder >= 0) ::close(folder);
    handle = -1;
    folder = -1;
    errno = error;
}

bool safeFile::isOpen() const { return handle >= 0; }

bool safeFile::write(const char* data, std::size_t size) {
    if (!isOpen()) return false;
    return theSafeFileCalls().write(handle, data, size);
}

int64_t safeFile::size() const {
    struct stat info;
    if (!isOpen() || ::fstat(static_cast<int>(handle), &info) != 0) return -1;
    return static_cast<int64_t>(info.st_size);
}

bool safeFile::truncate(uint64_t size) { return isOpen() && ::ftruncate(static_cast<int>(handle), static_cast<off_t>(size)) == 0; }

// The name still names this file: nobody has put another entry in its place since it was opened.
static bool nameIsStill(int folder, const char* name, int handle) {
    struct stat byName, opened;
    if (::fstatat(folder, name, &byName, AT_SYMLINK_NOFOLLOW) != 0 || ::fstat(handle, &opened) != 0) return false;
    if (byName.st_dev != opened.st_dev || byName.st_ino != opened.st_ino) {
        errno = ESTALE;
        return false;
    }
    return true;
}

bool safeFile::renameTo(const char* target) {
    if (!isOpen()) return false;
    str500 targetFolder, targetName;
    splitPath(target, targetFolder, targetName);
    str500 ownFolder, ownName;
    splitPath(filePath.c_str(), ownFolder, ownName);
    if (!(targetFolder == ownFolder)) {
        errno = EXDEV;
        return false;
    }
    if (!nameIsStill(folder, nameOf(filePath), static_cast<int>(handle))) return false;
    // renameat replaces a link at the target itself, never what it leads to.
    if (::renameat(folder, nameOf(filePath), folder, targetName.c_str()) != 0) return false;
    filePath.assign(target);
    return true;
}

bool safeFile::remove() {
    if (!isOpen()) return false;
    bool removed = nameIsStill(folder, nameOf(filePath), static_cast<int>(handle)) && ::unlinkat(folder, nameOf(filePath), 0) == 0;
    release();
    return removed;
}

bool safeFile::close() {
    if (!isOpen()) return true;
    bool closed = theSafeFileCalls().close(handle);
    handle = -1;
    release();
    return closed;
}

safeFile openSafeFile(const char* path, safeOpen how, str250& reason, const void*) {
    reason.clear();
    safeFile file;
    if (!path || !*path) {
        errno = ENOENT;
        reason = systemErrorText();
        return file;
    }
    str500 folderPath, name;
    splitPath(path, folderPath, name);
    int folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        if (how == safeOpen::existing && errno == ENOENT) return file;
        reason = systemErrorText();
        return file;
    }
    // Looked at before it is opened: opening a pipe or a device can block or act.
    struct stat before;
    bool present = ::fstatat(folder, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0;
    if (present) {
        refusalOf(factsOfStat(before), reason);
        if (reason.isNotEmpty() && how != safeOpen::createNew) {
            ::close(folder);
            errno = S_ISLNK(before.st_mode) ? ELOOP : EINVAL;
            return file;
        }
        reason.clear();
    } else if (how == safeOpen::existing) {
        ::close(folder);
        return file;
    }
    int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (how == safeOpen::createNew) flags |= O_CREAT | O_EXCL;
    else if (how == safeOpen::append) flags |= O_CREAT | O_APPEND;
    else flags |= O_APPEND;
    int fd = ::openat(folder, name.c_str(), flags, 0644);
    if (fd < 0) {
        reason = errno == ELOOP ? str250("is a link") : systemErrorText();
        ::close(folder);
        return file;
    }
    ::fcntl(fd, F_SETFL, O_APPEND & flags);
    file.handle = fd;
    file.folder = folder;
    file.filePath.assign(path);
    file.wasCreated = how == safeOpen::createNew || !present;
    openedFacts facts;
    if (!theSafeFileCalls().facts(fd, path, facts)) {
        reason = systemErrorText();
        file.release();
        return file;
    }
    refusalOf(facts, reason);
    if (reason.isNotEmpty()) {
        file.release();
        errno = EINVAL;
    }
    return file;
}

str25 unguessableName() {
    uint8_t bytes[8] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    str25 name;
    for (uint8_t byte : bytes) {
        name.append(hex[byte >> 4]);
        name.append(hex[byte & 0xF]);
    }
    return name;
}

} // namespace kx
