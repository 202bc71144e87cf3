#include "localcache/copy_engine_io.h"
#include "base/code_page.h"

#include "base/file_system.h"
#include "base/fixed_string.h"
#include "base/time_text.h"
#include "base/win.h"

namespace kx::copyIo {

namespace {

HANDLE asHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// A narrow path as the wide calls take it: through the ANSI code page, with the long-path prefix
// from 250 characters on. False for a null path and for one that does not fit, so that a cut
// path never names another file.
bool systemPath(const char* path, wstr500& out) {
    out.clear();
    if (!path || !*path || !systemWide(path, out)) return false;
    makeLongPath(out);
    return true;
}

const wchar_t* wideChars(const wstr500& path) { return reinterpret_cast<const wchar_t*>(path.c_str()); }

intptr_t openFile(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    wstr500 wide;
    if (!systemPath(path, wide)) {
        SetLastError(ERROR_INVALID_NAME);
        return -1;
    }
    HANDLE h = CreateFileW(wideChars(wide), access, share, nullptr, disposition, flags, nullptr);
    return h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(h);
}

entryAttributesSeam attributesSeam = nullptr;

// The attributes of an entry opened on itself. Not every file system reports a link on a handle
// opened on it (Wine gives a Unix link to a folder no attributes there), so the attributes by
// name are added; asking by name does not follow a link either.
// The attribute-and-tag query is the one that reads nothing of the file (under Wine the full
// information and the file type move its access time); a device or a console has none.
bool entryAttributes(HANDLE entry, const char* path, DWORD& attributes) {
    FILE_ATTRIBUTE_TAG_INFO info;
    if (!GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &info, sizeof info)) return false;
    attributes = info.FileAttributes;
    wstr500 wide;
    if (systemPath(path, wide)) {
        DWORD byName = GetFileAttributesW(wideChars(wide));
        if (byName != INVALID_FILE_ATTRIBUTES) attributes |= byName & FILE_ATTRIBUTE_REPARSE_POINT;
    }
    if (attributesSeam) {
        uint32_t seen = attributes;
        attributesSeam(path, seen);
        attributes = seen;
    }
    return true;
}

blockFile::kind kindOf(HANDLE entry, const char* path) {
    DWORD attributes = 0;
    if (!entryAttributes(entry, path, attributes)) return blockFile::kind::unknown;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return blockFile::kind::link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return blockFile::kind::folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return blockFile::kind::device;
    return blockFile::kind::file;
}

} // namespace

void setEntryAttributesSeam(entryAttributesSeam seam) { attributesSeam = seam; }

blockFile::kind entryOf(const char* path) {
    intptr_t entry = openFile(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (entry == -1) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? blockFile::kind::missing : blockFile::kind::unknown;
    }
    blockFile::kind found = kindOf(asHandle(entry), path);
    CloseHandle(asHandle(entry));
    return found == blockFile::kind::unknown ? blockFile::kind::device : found;
}

blockFile::~blockFile() { close(); }

bool blockFile::openForReading(const char* path) {
    close();
    refusal = kind::file;
    handle = openFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING,
                      FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == -1) return false;
    // What is read is decided on the handle that reads it: a link put in place of the file since
    // it was looked at by name is refused here.
    kind found = kindOf(asHandle(handle), path);
    if (found == kind::file) return true;
    close();
    refusal = found;
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return false;
}

bool blockFile::createForWriting(const char* path) {
    close();
    handle = openFile(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
    return handle != -1;
}

int64_t blockFile::read(unsigned char* buffer, uint32_t size) {
    if (handle == -1) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    // A read from a share may return less than asked before the end; the block is filled so
    // that the sample of its last bytes describes the file's end, not a chance short read.
    uint32_t total = 0;
    while (total < size) {
        DWORD got = 0;
        if (!ReadFile(asHandle(handle), buffer + total, size - total, &got, nullptr)) return -1;
        if (got == 0) break;
        total += got;
    }
    return total;
}

bool blockFile::write(const unsigned char* buffer, uint32_t size) {
    if (handle == -1) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    DWORD written = 0;
    if (!WriteFile(asHandle(handle), buffer, size, &written, nullptr)) return false;
    if (written == size) return true;
    SetLastError(ERROR_DISK_FULL);
    return false;
}

bool blockFile::close() {
    if (handle == -1) return true;
    DWORD before = GetLastError();
    bool closed = CloseHandle(asHandle(handle)) != 0;
    handle = -1;
    if (closed) SetLastError(before);
    return closed;
}

bool blockFile::facts(int64_t& size, int64_t& seconds, int64_t& stamp) const {
    size = seconds = stamp = 0;
    if (handle == -1) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    LARGE_INTEGER length;
    FILETIME written;
    if (!GetFileSizeEx(asHandle(handle), &length) || !GetFileTime(asHandle(handle), nullptr, nullptr, &written)) return false;
    size = static_cast<int64_t>(length.QuadPart);
    seconds = fileTimeToSeconds(written.dwLowDateTime, written.dwHighDateTime);
    stamp = static_cast<int64_t>((static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime);
    return true;
}

bool systemCopy(const char* source, const char* dest) {
    wstr500 from, to;
    if (!systemPath(source, from) || !systemPath(dest, to)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    return CopyFileW(wideChars(from), wideChars(to), FALSE) != 0;
}

uint32_t lastSystemError() { return GetLastError(); }
void setLastSystemError(uint32_t code) { SetLastError(code); }
void setOutOfMemoryError() { SetLastError(ERROR_NOT_ENOUGH_MEMORY); }

} // namespace kx::copyIo
