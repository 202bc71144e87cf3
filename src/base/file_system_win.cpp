#include "base/file_system.h"

#include "base/clock.h"
#include "base/code_page.h"
#include "base/time_text.h"
#include "base/win.h"
#include "base/win_handle.h"

static_assert(sizeof(wchar_t) == 2, "the wide API must take 16-bit characters");

namespace kx {

namespace {

const wchar_t* wideChars(const wstr500& path) { return reinterpret_cast<const wchar_t*>(path.c_str()); }

bool isFileAttributes(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Reads the last-write time and the size of an open file into the outputs that are wanted.
bool readTimeAndSize(HANDLE file, int64_t* outTime, int64_t* outSize) {
    if (outTime) {
        FILETIME written;
        if (GetFileTime(file, nullptr, nullptr, &written)) *outTime = fileTimeToSeconds(written.dwLowDateTime, written.dwHighDateTime);
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) return false;
    if (outSize) *outSize = static_cast<int64_t>(size.QuadPart);
    return true;
}

bool readOpened(HANDLE file, int64_t* outTime, int64_t* outSize) {
    uniqueFileHandle owned(file);
    if (!owned) return false;
    return readTimeAndSize(owned.get(), outTime, outSize);
}

// A narrow path in the wide form the system takes, through the ANSI code page, with the long-path
// prefix from 250 characters on. The prefix hands the path to the file system as it is, so a long
// relative path, or one with "." or ".." in it, is made whole first, as the system would have
// made it without the prefix. False for a null path and for one that does not fit.
bool widePath(const char* path, wstr500& out) {
    if (!path || !systemWide(path, out)) return false;
    if (out.length >= 250 && !startsWithNoCase(out, "\\\\?\\")) {
        wchar_t full[wstr500::capacity + 1];
        DWORD length = GetFullPathNameW(wideChars(out), wstr500::capacity + 1, full, nullptr);
        if (length == 0 || length > static_cast<DWORD>(wstr500::capacity)) return false;
        out.assign(reinterpret_cast<const char16_t*>(full));
    }
    makeLongPath(out);
    // A path whose long form does not fit would reach the narrow limit again.
    return out.length < 250 || startsWithNoCase(out, "\\\\?\\");
}

DWORD attributesOf(const char* path) {
    wstr500 wide;
    if (!widePath(path, wide)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_FILE_ATTRIBUTES;
    }
    return GetFileAttributesW(wideChars(wide));
}

HANDLE openByName(const char* path, DWORD access, DWORD share, DWORD flags) {
    wstr500 wide;
    if (!widePath(path, wide)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(wideChars(wide), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
}

} // namespace

bool fileInfo(const char* path, int64_t* outTime, int64_t* outSize) {
    if (outTime) *outTime = 0;
    if (outSize) *outSize = 0;
    if (!path) return false;
    if (!isFileAttributes(attributesOf(path))) return false;
    if (!outTime && !outSize) return true;
    // No access rights and no sharing: enough to read the times and the size.
    return readOpened(openByName(path, 0, 0, 0), outTime, outSize);
}

bool fileInfoW(const wstr500& path, int64_t* outTime, int64_t* outSize) {
    if (outTime) *outTime = 0;
    if (outSize) *outSize = 0;
    wstr500 systemPath = longPath(path);
    if (!isFileAttributes(GetFileAttributesW(wideChars(systemPath)))) return false;
    if (!outTime && !outSize) return true;
    return readOpened(CreateFileW(wideChars(systemPath), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), outTime, outSize);
}

bool isFileW(const wstr500& path) {
    wstr500 systemPath = path;
    if (systemPath.length > 240) makeLongPath(systemPath);
    return isFileAttributes(GetFileAttributesW(wideChars(systemPath)));
}

bool deleteFileForce(const char* path) {
    if (!path) return true;
    wstr500 wide;
    if (!widePath(path, wide)) return false;
    DWORD attributes = GetFileAttributesW(wideChars(wide));
    // Only these two answers say that nothing is there. Access denied, an unreachable share or a
    // path too long for the narrow call leave a file that may well still exist.
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    // A folder is not deleted here, so its attributes are not ours to change either.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    SetFileAttributesW(wideChars(wide), FILE_ATTRIBUTE_NORMAL);
    return DeleteFileW(wideChars(wide)) != 0;
}

bool folderExists(const char* path) {
    std::size_t length = textLength(path);
    if (length < 3) return false;
    if (length > static_cast<std::size_t>(str1000::capacity)) return false;
    str1000 asked;
    asked.appendBytes(path, length);
    if (endsWithBackslash(asked)) asked.setLength(asked.length - 1);
    // A root is asked for with its backslash: "C:" alone names the current folder of the drive,
    // and a share is reached as \\srv\share\ .
    bool driveRoot = asked.length == 2 && asked[1] == ':';
    bool shareRoot = asked[1] == '\\' && !folderPartOf(asked.view()).addBackslash;
    if (driveRoot || shareRoot) asked.append('\\');
    DWORD attributes = attributesOf(asked.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool createFolderRecursive(const char* path) {
    std::size_t length = textLength(path);
    // A cut path would create another folder than the one asked for.
    if (length > static_cast<std::size_t>(str500::capacity)) return false;
    folderCalls calls{
        [](const char* folder) { return folderExists(folder); },
        [](const char* folder) {
            wstr500 wide;
            return widePath(folder, wide) && CreateDirectoryW(wideChars(wide), nullptr) != 0;
        },
    };
    return createFolderRecursiveWith(str500(path), calls);
}

namespace {

// The entry itself: with a trailing backslash the system would name what a link points to.
bool entryPath(const char* path, wstr500& wide) {
    if (!path || !widePath(path, wide)) return false;
    if (wide.length > 3 && endsWithBackslash(wide)) wide.setLength(wide.length - 1);
    return true;
}

// A handle on the entry itself: a link is opened, not followed; a folder opens too.
HANDLE openEntry(const char* path, DWORD access) {
    wstr500 wide;
    if (!entryPath(path, wide)) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(wideChars(wide), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The handle decides; the attributes by name are asked as well, since not every file system
// reports a link on a handle opened on it (Wine gives a Unix link no attributes there), and the
// name is not followed either.
entryKind kindOfEntry(HANDLE entry, const char* path) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(entry, &info)) return entryKind::unknown;
    wstr500 wide;
    DWORD byName = entryPath(path, wide) ? GetFileAttributesW(wideChars(wide)) : INVALID_FILE_ATTRIBUTES;
    if (byName == INVALID_FILE_ATTRIBUTES) byName = 0;
    if ((info.dwFileAttributes | byName) & FILE_ATTRIBUTE_REPARSE_POINT) return entryKind::link;
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? entryKind::folder : entryKind::file;
}

} // namespace

entryKind entryKindOf(const char* path) {
    uniqueFileHandle entry(openEntry(path, FILE_READ_ATTRIBUTES));
    if (!entry) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? entryKind::missing : entryKind::unknown;
    }
    return kindOfEntry(entry.get(), path);
}

bool deleteFileNoLink(const char* path) {
    uniqueFileHandle entry(openEntry(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES));
    if (!entry) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    if (kindOfEntry(entry.get(), path) != entryKind::file) {
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(entry.get(), &info)) return false;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
        FILE_BASIC_INFO basic = {};
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (!SetFileInformationByHandle(entry.get(), FileBasicInfo, &basic, sizeof basic)) return false;
    }
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(entry.get(), FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

bool renameFile(const char* from, const char* to) {
    wstr500 source, target;
    if (!widePath(from, source) || !widePath(to, target)) return false;
    if (GetFileAttributesW(wideChars(source)) == INVALID_FILE_ATTRIBUTES) return false;
    // The target is replaced in the one move, never deleted first: a source that is locked or
    // refused leaves the target as it was. Only its read-only flag has to go beforehand.
    DWORD targetAttributes = GetFileAttributesW(wideChars(target));
    bool readOnly = targetAttributes != INVALID_FILE_ATTRIBUTES &&
                    (targetAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == FILE_ATTRIBUTE_READONLY;
    if (readOnly) {
        DWORD writable = targetAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        if (!SetFileAttributesW(wideChars(target), writable ? writable : FILE_ATTRIBUTE_NORMAL)) return false;
    }
    // MoveFile's own flags, plus the replacement: a move to another volume is still a copy.
    if (MoveFileExW(wideChars(source), wideChars(target), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) return true;
    DWORD error = GetLastError();
    if (readOnly) SetFileAttributesW(wideChars(target), targetAttributes);
    SetLastError(error);
    return false;
}

bool setFileTimes(const char* path, int64_t seconds) {
    if (!path) return false;
    if (seconds == 0) seconds = theClock().wallSeconds();
    uniqueFileHandle file(openByName(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_NO_BUFFERING));
    if (!file) return false;
    // 100-ns steps since 1601.
    uint64_t ticks = static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ULL;
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return SetFileTime(file.get(), &time, &time, &time) != 0;
}

} // namespace kx
