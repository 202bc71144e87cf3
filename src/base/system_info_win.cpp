/*
 * Implements the Windows lookups behind systemInfoSource. The computer name, environment values
 * and account name are each read into a local or temporary buffer and then cut to the caller's
 * capacity. The process id, the executable path and the process creation time come straight from
 * the API.
 */
#include "base/system_info.h"

#include <cstring>
#include <vector>

#include "base/win.h"

namespace kx {

namespace {
bool computerName(char* buffer, uint32_t capacity) {
    if (!buffer || capacity == 0) return false;
    char name[256] = {};
    DWORD size = sizeof(name) - 1;
    if (!GetComputerNameA(name, &size)) return false;
    // On success size holds the length written without the terminator; the index is clamped so the
    // terminator always lands inside the array.
    name[size < sizeof(name) ? size : sizeof(name) - 1] = 0;
    std::size_t n = std::strlen(name);
    if (n >= capacity) n = capacity - 1;
    std::memcpy(buffer, name, n);
    buffer[n] = 0;
    return true;
}

// A value longer than the buffer is fetched whole and then cut: callers get its first
// characters, not nothing.
bool environmentValue(const char* name, char* buffer, uint32_t capacity) {
    if (!name || !buffer || capacity == 0) return false;
    // GetEnvironmentVariableA returns the length without the terminator when the value fit, and
    // the size needed with the terminator when it did not, so n < capacity means the value is
    // already in buffer.
    DWORD n = GetEnvironmentVariableA(name, buffer, capacity);
    if (n == 0) {
        buffer[0] = 0;
        return false;
    }
    if (n < capacity) return true;
    std::vector<char> whole(n + 1);
    DWORD m = GetEnvironmentVariableA(name, whole.data(), static_cast<DWORD>(whole.size()));
    // The value can change between the two calls; if it vanished or no longer fits the new block,
    // the caller gets nothing. Example: capacity 251 and a 300-character value give n = 301, a
    // block of 302, m = 300 and keep = 250.
    if (m == 0 || m >= whole.size()) {
        buffer[0] = 0;
        return false;
    }
    std::size_t keep = m < capacity ? m : capacity - 1;
    std::memcpy(buffer, whole.data(), keep);
    buffer[keep] = 0;
    return true;
}

bool userName(char* buffer, uint32_t capacity) {
    if (!buffer || capacity == 0) return false;
    char name[257] = {};
    DWORD size = sizeof(name);
    if (!GetUserNameA(name, &size)) return false;
    // GetUserNameA counts the terminator in size; forcing the last byte to zero keeps strlen
    // inside the array whatever it wrote.
    name[sizeof(name) - 1] = 0;
    std::size_t n = std::strlen(name);
    if (n >= capacity) n = capacity - 1;
    std::memcpy(buffer, name, n);
    buffer[n] = 0;
    return true;
}
} // namespace

int64_t currentProcessId() { return static_cast<int64_t>(GetCurrentProcessId()); }

uint32_t ownExecutablePath(char* buffer, uint32_t size, uint32_t& written) {
    DWORD n = GetModuleFileNameA(nullptr, buffer, size);
    // A cut path also returns 0 here; the caller tells it from a whole one only by written
    // equalling size.
    written = n;
    return n == 0 ? GetLastError() : 0;
}

uint32_t ownExecutablePath(char16_t* buffer, uint32_t size, uint32_t& written) {
    DWORD n = GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(buffer), size);
    written = n;
    return n == 0 ? GetLastError() : 0;
}

int64_t processStartMark(int64_t pid) {
    if (pid <= 0) return 0;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) return 0;
    FILETIME created{}, exited{}, kernel{}, user{};
    BOOL known = GetProcessTimes(process, &created, &exited, &kernel, &user);
    // The handle is closed before the result is checked, so neither outcome keeps it open.
    CloseHandle(process);
    if (!known) return 0;
    return static_cast<int64_t>((static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime);
}

const systemInfoSource& platformSystemInfo() {
    static const systemInfoSource windows{computerName, environmentValue, userName};
    return windows;
}

} // namespace kx
