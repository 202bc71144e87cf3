// The system calls of the stand-in farm program on Windows: wide paths, the command line as the
// system split it, files taken with delete-on-close.
#include <algorithm>
#include <cstdio>

#include "base/win.h"
#include "standin_system.h"

namespace standinSystem {

namespace {

// The first call measures the size and the second converts. A failed conversion yields an empty
// text.
std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// The same two-step conversion as utf8, from UTF-8 to wide text.
std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// Joins the halves into the 100 ns count that FILETIME holds, the unit wallTime and lastWriteOf
// share.
uint64_t asNumber(FILETIME t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// The caller chooses the share mode, access and flags. The same 1 MiB cap as the Linux readFile
// applies, and a read error ends the loop with true.
bool readWith(const std::string& path, std::string& bytes, DWORD share, DWORD access, DWORD flags) {
    HANDLE file = CreateFileW(wide(path).c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bytes.clear();
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got > 0 && bytes.size() < (1u << 20)) bytes.append(chunk, got);
    CloseHandle(file);
    return true;
}

} // namespace

const char separator = '\\';

// For example, "C:/farm/x" becomes "C:\farm\x".
std::string systemPath(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// The buffer is doubled, 512 to 1024 and on, as long as the returned path fills it, which means it
// was cut short.
std::string ownPath() {
    std::wstring buffer(512, L'\0');
    while (true) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n < buffer.size()) return utf8(buffer.substr(0, n));
        buffer.resize(buffer.size() * 2);
    }
}

// argc and argv are ignored; the wide command line is split instead, so non-ASCII arguments arrive
// intact as UTF-8. commandLine keeps the quotes as given.
std::vector<std::string> arguments(int, char**, std::string& commandLine) {
    const wchar_t* line = GetCommandLineW();
    commandLine = utf8(line);
    std::vector<std::string> result;
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(line, &count);
    for (int i = 0; argv && i < count; ++i) result.push_back(utf8(argv[i]));
    if (argv) LocalFree(argv);
    return result;
}

int processId() { return static_cast<int>(GetCurrentProcessId()); }

std::string localTimeText() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    char text[32];
    std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond, t.wMilliseconds);
    return text;
}

uint64_t wallTime() {
    FILETIME t;
    GetSystemTimeAsFileTime(&t);
    return asNumber(t);
}

uint64_t lastWriteOf(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return 0;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
    return asNumber(data.ftLastWriteTime);
}

uint64_t tickMs() { return GetTickCount64(); }

bool exists(const std::string& path) { return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

void makeFolder(const std::string& path) { CreateDirectoryW(wide(path).c_str(), nullptr); }

// Sharing read, write and delete keeps a reader from blocking writers or takers.
bool readFile(const std::string& path, std::string& bytes) {
    return readWith(path, bytes, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, GENERIC_READ, 0);
}

// Nobody else may have the file open while it is taken.
bool takeFile(const std::string& path, std::string& bytes) {
    // Share mode 0 makes the open fail while anyone else still has the file open, so a busy writer
    // keeps it. Delete-on-close removes it when the handle closes after reading. On access denied
    // the attributes are reset, for example read-only, so that a later look can delete it.
    if (readWith(path, bytes, 0, GENERIC_READ | DELETE, FILE_FLAG_DELETE_ON_CLOSE)) return true;
    if (GetLastError() == ERROR_ACCESS_DENIED) SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
    return false;
}

bool writeFile(const std::string& path, const std::string& bytes, writeMode mode) {
    bool append = mode == writeMode::append;
    // Append opens with FILE_APPEND_DATA, so every write goes to the end, and OPEN_ALWAYS creates
    // a missing file. Replace truncates through CREATE_ALWAYS.
    HANDLE file = CreateFileW(wide(path).c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
    // The error is saved across CloseHandle so that lastError reports the write.
    DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return ok;
}

bool renameOver(const std::string& from, const std::string& to) {
    // An existing target is replaced, so a request file appears complete in one step.
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void removeFile(const std::string& path) {
    // The last error is kept, so a failed delete during cleanup does not hide the error being
    // reported.
    DWORD error = GetLastError();
    DeleteFileW(wide(path).c_str());
    SetLastError(error);
}

std::vector<std::string> namesIn(const std::string& folder, const std::string& prefix, const std::string& suffix) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    // The system matches the wildcard pattern without regard to case. Folders are skipped below.
    HANDLE search = FindFirstFileW(wide(folder + "\\" + prefix + "*" + suffix).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(utf8(found.cFileName));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

int lastError() { return static_cast<int>(GetLastError()); }

void sleepMs(int ms) { Sleep(static_cast<DWORD>(ms)); }

void exitProcess(int code) { ExitProcess(static_cast<UINT>(code)); }

} // namespace standinSystem
