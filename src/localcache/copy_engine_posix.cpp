// Native stand-in of the copy engine's byte side, on file descriptors, so that the block copy,
// its checks and its failures run on the build host with the sanitizers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

#include "base/file_system.h"
#include "localcache/copy_engine_io.h"

namespace kx::copyIo {

namespace {

int fd(intptr_t handle) { return static_cast<int>(handle); }

entryAttributesSeam attributesSeam = nullptr;

constexpr uint32_t linkAttribute = 0x400;

blockFile::kind kindOf(const struct stat& info, const char* path) {
    uint32_t attributes = S_ISLNK(info.st_mode) ? linkAttribute : 0;
    if (attributesSeam) attributesSeam(path, attributes);
    if (attributes & linkAttribute) return blockFile::kind::link;
    if (S_ISDIR(info.st_mode)) return blockFile::kind::folder;
    return S_ISREG(info.st_mode) ? blockFile::kind::file : blockFile::kind::device;
}

} // namespace

void setEntryAttributesSeam(entryAttributesSeam seam) { attributesSeam = seam; }

blockFile::kind entryOf(const char* path) {
    struct stat info;
    if (!path || !*path) return blockFile::kind::missing;
    if (::lstat(path, &info) != 0) return errno == ENOENT || errno == ENOTDIR ? blockFile::kind::missing : blockFile::kind::unknown;
    return kindOf(info, path);
}

blockFile::~blockFile() { close(); }

bool blockFile::openForReading(const char* path) {
    close();
    refusal = kind::file;
    if (!path || !*path) {
        errno = ENOENT;
        return false;
    }
    // No link is followed, and a pipe or device on the share neither blocks the open nor becomes
    // the process's terminal; what was opened is then checked on the descriptor.
    handle = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (handle == -1) {
        if (errno == ELOOP) refusal = kind::link;
        return false;
    }
    struct stat info;
    kind found = ::fstat(fd(handle), &info) == 0 ? kindOf(info, path) : kind::unknown;
    if (found == kind::file) return true;
    close();
    refusal = found;
    errno = found == kind::link ? ELOOP : EINVAL;
    return false;
}

bool blockFile::createForWriting(const char* path) {
    close();
    if (!path || !*path) {
        errno = ENOENT;
        return false;
    }
    handle = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return handle != -1;
}

int64_t blockFile::read(unsigned char* buffer, uint32_t size) {
    if (handle == -1) {
        errno = EBADF;
        return -1;
    }
    uint32_t total = 0;
    while (total < size) {
        ssize_t got = ::read(fd(handle), buffer + total, size - total);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        total += static_cast<uint32_t>(got);
    }
    return total;
}

bool blockFile::write(const unsigned char* buffer, uint32_t size) {
    if (handle == -1) {
        errno = EBADF;
        return false;
    }
    // A partial write is normal here; the rest follows, or the next call says why it cannot.
    uint32_t total = 0;
    while (total < size) {
        ssize_t written = ::write(fd(handle), buffer + total, size - total);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        total += static_cast<uint32_t>(written);
    }
    return true;
}

bool blockFile::close() {
    if (handle == -1) return true;
    int before = errno;
    bool closed = ::close(fd(handle)) == 0;
    handle = -1;
    if (closed) errno = before;
    return closed;
}

bool systemCopy(const char* source, const char* dest) {
    int64_t time = 0;
    if (!fileInfo(source, &time, nullptr)) {
        errno = ENOENT;
        return false;
    }
    constexpr uint32_t chunk = 1 << 20;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[chunk]);
    if (!buffer) {
        setOutOfMemoryError();
        return false;
    }
    blockFile in, out;
    if (!in.openForReading(source) || !out.createForWriting(dest)) return false;
    for (;;) {
        int64_t n = in.read(buffer.get(), chunk);
        if (n < 0) return false;
        if (n == 0) break;
        if (!out.write(buffer.get(), static_cast<uint32_t>(n))) return false;
    }
    if (!out.close()) return false;
    // As the system's copy does, the copy keeps the source's last-write time.
    setFileTimes(dest, time);
    return true;
}

uint32_t lastSystemError() { return static_cast<uint32_t>(errno); }
void setLastSystemError(uint32_t code) { errno = static_cast<int>(code); }
void setOutOfMemoryError() { errno = ENOMEM; }

bool blockFile::facts(int64_t& size, int64_t& seconds, int64_t& stamp) const {
    size = seconds = stamp = 0;
    struct stat info;
    if (handle == -1) {
        errno = EBADF;
        return false;
    }
    if (::fstat(fd(handle), &info) != 0) return false;
    size = static_cast<int64_t>(info.st_size);
    seconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    stamp = seconds * 1000000000 + static_cast<int64_t>(info.st_mtim.tv_nsec);
    return true;
}

} // namespace kx::copyIo
