// Native stand-ins for the file-system calls, so that the portable core (the logs, the
// configuration reader) works on real files on the build host. Paths here use '/'; the wide forms
// take ASCII paths.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "base/clock.h"
#include "base/file_system.h"
#include "base/platform_rules.h"

namespace kx {

namespace {

bool statOf(const char* path, struct stat& info) { return path && ::stat(path, &info) == 0; }

bool isFile(const char* path) {
    struct stat info;
    return statOf(path, info) && !S_ISDIR(info.st_mode);
}

str1000 narrowPath(const wstr500& path) { return narrowOf<1000>(path); }

} // namespace

bool fileInfo(const char* path, int64_t* outTime, int64_t* outSize) {
    if (outTime) *outTime = 0;
    if (outSize) *outSize = 0;
    struct stat info;
    if (!statOf(path, info) || S_ISDIR(info.st_mode)) return false;
    if (outTime) *outTime = static_cast<int64_t>(info.st_mtime);
    if (outSize) *outSize = static_cast<int64_t>(info.st_size);
    return true;
}

bool deleteFileForce(const char* path) {
    if (!path) return true;
    struct stat info;
    // As on Windows, only "no such file" and "no such folder" mean absent; a name that is too
    // long or a folder that cannot be searched says nothing about the file.
    if (::stat(path, &info) != 0) return errno == ENOENT || errno == ENOTDIR;
    if (S_ISDIR(info.st_mode)) return false;
    ::chmod(path, info.st_mode | S_IWUSR);
    return ::unlink(path) == 0;
}

bool folderExists(const char* path) {
    std::size_t length = textLength(path);
    if (length < 3) return false;
    str1000 copy;
    if (length > static_cast<std::size_t>(str1000::capacity)) return false;
    copy.assign(path);
    if (endsWithChar(copy, '\\') || endsWithChar(copy, '/')) copy.setLength(copy.length - 1);
    struct stat info;
    return statOf(copy.c_str(), info) && S_ISDIR(info.st_mode);
}

bool createFolderRecursive(const char* path) {
    std::size_t length = textLength(path);
    // Under the Linux rules only the root needs no creation; a short name such as /ab does.
    if (linuxRules() ? length == 0 || (length == 1 && path[0] == '/') : length < 4) return true;
    if (folderExists(path)) return true;
    if (length > static_cast<std::size_t>(str500::capacity)) return false;
    // The same walk as on Windows, with '/' as the separator.
    str500 parent(path);
    if (endsWithChar(parent, '/')) parent.setLength(parent.length - 1);
    int cut = -1;
    for (int i = parent.length - 1; i >= 0; --i) {
        if (parent[i] == '/') {
            cut = i;
            break;
        }
    }
    if (cut > 0) {
        parent.setLength(cut);
        if (!createFolderRecursive(parent.c_str())) return false;
    }
    return ::mkdir(path, 0777) == 0;
}

entryKind entryKindOf(const char* path) {
    if (!path || !*path) return entryKind::missing;
    str1000 asked(path);
    if (asked.length > 1 && (endsWithChar(asked, '/') || endsWithChar(asked, '\\'))) asked.setLength(asked.length - 1);
    struct stat info;
    if (::lstat(asked.c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR ? entryKind::missing : entryKind::unknown;
    if (S_ISLNK(info.st_mode)) return entryKind::link;
    return S_ISDIR(info.st_mode) ? entryKind::folder : entryKind::file;
}

bool deleteFileNoLink(const char* path) {
    entryKind kind = entryKindOf(path);
    if (kind == entryKind::missing) return true;
    if (kind != entryKind::file) return false;
    return ::unlink(path) == 0 || errno == ENOENT;
}

bool renameFile(const char* from, const char* to) {
    struct stat info;
    if (!statOf(from, info) || !to) return false;
    // rename replaces the target in one step, so a move that fails leaves the target as it was.
    return std::rename(from, to) == 0;
}

bool setFileTimes(const char* path, int64_t seconds) {
    if (!path) return false;
    if (seconds == 0) seconds = theClock().wallSeconds();
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, path, times, 0) == 0;
}

bool isFileW(const wstr500& path) { return isFile(narrowPath(path).c_str()); }

bool fileInfoW(const wstr500& path, int64_t* outTime, int64_t* outSize) {
    return fileInfo(narrowPath(path).c_str(), outTime, outSize);
}

} // namespace kx
