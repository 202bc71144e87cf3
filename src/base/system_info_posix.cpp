// Native lookups, so the portable rules run (and are sanitised) on the build host.
#include "base/system_info.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kx {

namespace {
bool copyCut(const char* value, char* buffer, uint32_t capacity) {
    // An unset environment variable arrives here as a null value and reports false, which
    // rawEnvText turns into an empty text.
    if (!value || !buffer || capacity == 0) return false;
    std::size_t n = std::strlen(value);
    // Longer values are cut to capacity - 1 characters to leave room for the terminator: a
    // 300-character value with capacity 251 yields 250.
    if (n >= capacity) n = capacity - 1;
    std::memcpy(buffer, value, n);
    buffer[n] = 0;
    return true;
}

bool hostName(char* buffer, uint32_t capacity) {
    char name[256] = {};
    // One byte less than the array is offered, so a name that fills it still ends in the zeroed
    // last byte.
    if (gethostname(name, sizeof(name) - 1) != 0) return false;
    return copyCut(name, buffer, capacity);
}

bool environmentValue(const char* name, char* buffer, uint32_t capacity) { return copyCut(std::getenv(name), buffer, capacity); }

bool userName(char* buffer, uint32_t capacity) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no limit to report; 16384 bytes then serve as the work area for
    // the account record.
    std::vector<char> work(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, work.data(), work.size(), &found) != 0 || !found) return false;
    return copyCut(found->pw_name, buffer, capacity);
}
} // namespace

int64_t currentProcessId() { return static_cast<int64_t>(getpid()); }

uint32_t ownExecutablePath(char* buffer, uint32_t size, uint32_t& written) {
    written = 0;
    // readlink writes no terminator and cuts silently at size, so a result equal to size is how
    // the caller spots a cut path.
    ssize_t n = ::readlink("/proc/self/exe", buffer, size);
    if (n < 0) return static_cast<uint32_t>(errno);
    written = static_cast<uint32_t>(n);
    return 0;
}

int64_t processStartMark(int64_t pid) {
    if (pid <= 0) return 0;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(pid));
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    char text[1024] = {};
    std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = 0;
    // The name in parentheses may hold blanks and parentheses: the fields start after the last ')'.
    const char* at = std::strrchr(text, ')');
    if (!at) return 0;
    // Field 3 (state) follows; the start time is field 22.
    ++at;
    // Each pass skips the blanks before a field and then the field itself. Field 22 is read as
    // soon as it is reached; running out of text first gives 0.
    for (int field = 3; field <= 22; ++field) {
        while (*at == ' ') ++at;
        if (field == 22) return std::strtoll(at, nullptr, 10);
        while (*at && *at != ' ') ++at;
        if (!*at) return 0;
    }
    return 0;
}

const systemInfoSource& platformSystemInfo() {
    static const systemInfoSource native{hostName, environmentValue, userName};
    return native;
}

} // namespace kx
