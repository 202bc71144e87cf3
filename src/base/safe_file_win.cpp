// Windows: the entry is opened with FILE_FLAG_OPEN_REPARSE_POINT, so a link is opened itself and
// not followed, and the handle is asked what it is. Renames and deletions go through the handle
// (SetFileInformationByHandle), rights too (SetSecurityInfo, localcache/access_rights_win.cpp).
#define _CRT_RAND_S
#include <stdlib.h>

#include "base/safe_file.h"

#include <cstring>

#include "base/code_page.h"
#include "base/error_text.h"
#include "base/file_system.h"
#include "base/win.h"


namespace kx {

namespace {

HANDLE asHandle(nativeFile file) { return reinterpret_cast<HANDLE>(file); }
const wchar_t* wideChars(const wstr500& path) { return reinterpret_cast<const wchar_t*>(path.c_str()); }

bool widePath(const char* path, wstr500& out) {
    if (!systemWide(path, out)) return false;
    makeLongPath(out);
    return true;
}

// Everything the operations on the handle need: writing, the size, rename and deletion, the
// attributes, and the rights on a new file.
constexpr DWORD fullAccess = GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES | READ_CONTROL | WRITE_DAC | SYNCHRONIZE;
// An existing file whose list keeps some of those from the service is still written.
constexpr DWORD writeAccess = GENERIC_WRITE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// INVALID_HANDLE_VALUE as a nativeFile.
constexpr nativeFile invalidFile = -1;

} // namespace

bool safeFileCalls::facts(nativeFile file, const char* path, openedFacts& out) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(asHandle(file), &info)) return false;
    // Not every file system shows a link on the handle opened on it (Wine shows a folder link
    // only by name), so the name is asked too; asking for attributes follows nothing.
    wstr500 wide;
    DWORD byName = path && widePath(path, wide) ? GetFileAttributesW(wideChars(wide)) : INVALID_FILE_ATTRIBUTES;
    if (byName == INVALID_FILE_ATTRIBUTES) byName = 0;
    out.link = ((info.dwFileAttributes | byName) & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    out.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && GetFileType(asHandle(file)) == FILE_TYPE_DISK;
    out.names = info.nNumberOfLinks;
    return true;
}

bool safeFileCalls::write(nativeFile file, const char* data, std::size_t size) {
    // Every write goes to the end, as an append does, whoever wrote last.
    LARGE_INTEGER zero = {};
    if (!SetFilePointerEx(asHandle(file), zero, nullptr, FILE_END)) return false;
    while (size > 0) {
        DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(asHandle(file), data, chunk, &written, nullptr)) return false;
        if (written == 0) {
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool safeFileCalls::close(nativeFile file) { return CloseHandle(asHandle(file)) != 0; }
nativeFile safeFileCalls::open(const char16_t* name, uint32_t access, uint32_t share, void* security, uint32_t disposition,
                               uint32_t flags) {
    auto attributes = static_cast<SECURITY_ATTRIBUTES*>(security);
    HANDLE opened = CreateFileW(reinterpret_cast<const wchar_t*>(name), access, share, attributes, disposition, flags, nullptr);
    return reinterpret_cast<nativeFile>(opened);
}

void safeFile::release() {
    if (isOpen()) {
        DWORD error = GetLastError();
        CloseHandle(asHandle(handle));
        SetLastError(error);
    }
    handle = -1;
}

bool safeFile::isOpen() const { return handle != -1 && handle != 0; }

bool safeFile::write(const char* data, std::size_t size) {
    if (!isOpen()) return false;
    return theSafeFileCalls().write(handle, data, size);
}

int64_t safeFile::size() const {
    LARGE_INTEGER size;
    if (!isOpen() || !GetFileSizeEx(asHandle(handle), &size)) return -1;
    return static_cast<int64_t>(size.QuadPart);
}

bool safeFile::truncate(uint64_t size) {
    if (!isOpen()) return false;
    FILE_END_OF_FILE_INFO end = {};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(asHandle(handle), FileEndOfFileInfo, &end, sizeof end) != 0;
}

bool safeFile::renameTo(const char* target) {
    if (!isOpen()) return false;
    wstr500 wide;
    if (!systemWide(target, wide)) return false;
    // The system's own form of the full name ("\??\C:\..." or "\??\UNC\srv\share\..."): the
    // rename takes no other, and it has no length limit.
    wchar_t absolute[wstr500::capacity + 1];
    DWORD length = GetFullPathNameW(wideChars(wide), wstr500::capacity + 1, absolute, nullptr);
    if (length == 0 || length > wstr500::capacity) {
        if (length) SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    wstr500 full;
    full.appendBytes(reinterpret_cast<const char16_t*>(absolute), length);
    makeLongPath(full);
    wstr500 name;
    name.append("\\??\\");
    bool prefixed = full.length >= 4 && full[0] == u'\\' && full[1] == u'\\' && full[2] == u'?' && full[3] == u'\\';
    bool share = !prefixed && full.length >= 2 && full[0] == u'\\' && full[1] == u'\\';
    if (prefixed) name.appendBytes(full.characters + 4, static_cast<std::size_t>(full.length - 4));
    else if (share) {
        name.append("UNC");
        name.appendBytes(full.characters + 1, static_cast<std::size_t>(full.length - 1));
    } else name.append(full);
    if (name.length >= wstr500::capacity - 1) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    DWORD nameBytes = static_cast<DWORD>(name.length) * sizeof(wchar_t);
    DWORD bytes = static_cast<DWORD>(sizeof(FILE_RENAME_INFO)) + nameBytes;
    alignas(FILE_RENAME_INFO) unsigned char buffer[sizeof(FILE_RENAME_INFO) + sizeof(wchar_t) * (wstr500::capacity + 1)] = {};
    FILE_RENAME_INFO* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer);
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = nameBytes;
    std::memcpy(info->FileName, name.characters, nameBytes);
    if (!SetFileInformationByHandle(asHandle(handle), FileRenameInfo, info, bytes)) return false;
    filePath.assign(target);
    return true;
}

bool safeFile::remove() {
    if (!isOpen()) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(asHandle(handle), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
        FILE_BASIC_INFO basic = {};
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(asHandle(handle), FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    bool removed = SetFileInformationByHandle(asHandle(handle), FileDispositionInfo, &disposition, sizeof disposition) != 0;
    release();
    return removed;
}

bool safeFile::close() {
    if (!isOpen()) return true;
    bool closed = theSafeFileCalls().close(handle);
    handle = -1;
    return closed;
}

safeFile openSafeFile(const char* path, safeOpen how, str250& reason, const void* newFileSecurity) {
    reason.clear();
    safeFile file;
    wstr500 wide;
    if (!path || !widePath(path, wide)) {
        SetLastError(ERROR_INVALID_NAME);
        reason = systemErrorText();
        return file;
    }
    DWORD disposition = how == safeOpen::createNew ? CREATE_NEW : how == safeOpen::append ? OPEN_ALWAYS : OPEN_EXISTING;
    DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    void* security = const_cast<void*>(newFileSecurity);
    safeFileCalls& calls = theSafeFileCalls();
    nativeFile opened = calls.open(wide.c_str(), fullAccess, sharing, security, disposition, flags);
    DWORD error = GetLastError();
    if (opened == invalidFile && error == ERROR_ACCESS_DENIED && how != safeOpen::createNew) {
        opened = calls.open(wide.c_str(), writeAccess, sharing, security, disposition, flags);
        error = GetLastError();
    }
    if (opened == invalidFile) {
        if (how == safeOpen::existing && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) return file;
        // A folder (or a link to one) does not open as a file: say what stands there.
        DWORD byName = GetFileAttributesW(wideChars(wide));
        if (byName != INVALID_FILE_ATTRIBUTES && (byName & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
            reason.assign((byName & FILE_ATTRIBUTE_REPARSE_POINT) ? "is a link" : "is not a regular file");
            SetLastError(error);
            return file;
        }
        SetLastError(error);
        reason = systemErrorText();
        SetLastError(error);
        return file;
    }
    file.handle = opened;
    file.filePath.assign(path);
    file.wasCreated = how == safeOpen::createNew || (how == safeOpen::append && error != ERROR_ALREADY_EXISTS);
    openedFacts facts;
    if (!calls.facts(file.handle, path, facts)) {
        reason = systemErrorText();
        file.release();
        return file;
    }
    refusalOf(facts, reason);
    if (reason.isNotEmpty()) {
        // A file this open created was never anyone else's: it goes again.
        if (file.wasCreated) file.remove();
        file.release();
        SetLastError(ERROR_CANT_ACCESS_FILE);
    }
    return file;
}

str25 unguessableName() {
    static const char hex[] = "0123456789abcdef";
    str25 name;
    for (int i = 0; i < 2; ++i) {
        unsigned int value = 0;
        // RtlGenRandom, the system's random source.
        rand_s(&value);
        for (int shift = 28; shift >= 0; shift -= 4) name.append(hex[(value >> shift) & 0xF]);
    }
    return name;
}

} // namespace kx
