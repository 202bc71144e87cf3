/*
 * Windows file queries and changes for the local cache: file facts, file and folder existence,
 * forced deletion, recursive folder creation, renaming and setting file times, each calling the
 * narrow or wide Win32 API directly. The facts calls test the attributes first and open the file
 * only when its time or size is wanted, with uniqueFileHandle closing it. renameFile uses fileInfo
 * and deleteFileForce to clear the target before moving.
 */
#include "localcache/file_system.h"

#include "base/clock.h"
#include "base/time_text.h"
#include "base/win.h"
#include "base/win_handle.h"

static_assert(sizeof(wchar_t) == 2, "the wide API must take 16-bit characters");

namespace kx {

namespace {

// Reinterprets the string's characters as wchar_t; the assertion above guarantees both are 16 bits
// wide.
const wchar_t* wideChars(const wstr500& path) { return reinterpret_cast<const wchar_t*>(path.c_str()); }

bool isFileAttributes(DWORD attributes) {
    // True only for an existing entry that is not a folder; a failed query returns
    // INVALID_FILE_ATTRIBUTES.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Reads the last-write time and the size of an open file into the outputs that are wanted.
bool readTimeAndSize(HANDLE file, int64_t* outTime, int64_t* outSize) {
    // A failed time query leaves *outTime as the caller set it; only the size decides the result.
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
    // Owning the handle closes it on every return, and a failed CreateFile gives an owner that
    // tests false.
    uniqueFileHandle owned(file);
    if (!owned) return false;
    return readTimeAndSize(owned.get(), outTime, outSize);
}

} // namespace

bool fileInfo(const char* path, int64_t* outTime, int64_t* outSize) {
    // Outputs are zeroed first, so every failure leaves 0 in them.
    if (outTime) *outTime = 0;
    if (outSize) *outSize = 0;
    if (!path) return false;
    if (!isFileAttributes(GetFileAttributesA(path))) return false;
    // With no output wanted, existence as a file is the whole answer and nothing is opened.
    if (!outTime && !outSize) return true;
    // No access rights and no sharing: enough to read the times and the size.
    return readOpened(CreateFileA(path, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), outTime, outSize);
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
    // Only paths longer than 240 characters are put into the long form.
    if (systemPath.length > 240) makeLongPath(systemPath);
    return isFileAttributes(GetFileAttributesW(wideChars(systemPath)));
}

bool deleteFileForce(const char* path) {
    // A null or missing path counts as already deleted.
    if (!path) return true;
    if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) return true;
    // Clears attributes such as read-only that would make DeleteFileA fail.
    SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
    return DeleteFileA(path) != 0;
}

bool folderExists(const char* path) {
    std::size_t length = textLength(path);
    if (length < 3) return false;
    if (path[length - 1] != '\\') {
        DWORD attributes = GetFileAttributesA(path);
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    str1000 trimmed;
    // A path too long for the buffer is reported missing rather than cut; otherwise "C:\data\" is
    // tested as "C:\data".
    if (length - 1 > static_cast<std::size_t>(str1000::capacity)) return false;
    trimmed.appendBytes(path, length - 1);
    return folderExists(trimmed.c_str());
}

bool createFolderRecursive(const char* path) {
    std::size_t length = textLength(path);
    // A cut path would create another folder than the one asked for.
    if (length > static_cast<std::size_t>(str500::capacity)) return false;
    // Gives createFolderRecursiveWith its existence test and one-level create.
    folderCalls calls{
        [](const char* folder) { return folderExists(folder); },
        [](const char* folder) { return CreateDirectoryA(folder, nullptr) != 0; },
    };
    return createFolderRecursiveWith(str500(path), calls);
}

bool renameFile(const char* from, const char* to) {
    if (!from || !to) return false;
    // The source is checked first: with nothing to move in, the target is not given up.
    if (GetFileAttributesA(from) == INVALID_FILE_ATTRIBUTES) return false;
    // MoveFileA does not replace an existing file, so the target is deleted first; if that fails,
    // so does the rename.
    if (fileInfo(to, nullptr, nullptr) && !deleteFileForce(to)) return false;
    return MoveFileA(from, to) != 0;
}

bool setFileTimes(const char* path, int64_t seconds) {
    if (!path) return false;
    // Zero stands for the current wall-clock time.
    if (seconds == 0) seconds = theClock().wallSeconds();
    uniqueFileHandle file(CreateFileA(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_NO_BUFFERING, nullptr));
    if (!file) return false;
    // 100-ns steps since 1601.
    uint64_t ticks = static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ULL;
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    // Creation, last-access and last-write times all get the same value.
    return SetFileTime(file.get(), &time, &time, &time) != 0;
}

} // namespace kx
