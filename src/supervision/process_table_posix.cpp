// The Linux process table: one walk of /proc. A program is known by the base name of its
// executable, not by the kernel's short name, which is cut at 15 characters
// ("kxClientcommander" has 17).
#include "supervision/process_table_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "supervision/launch.h"
#include "supervision/process_table.h"

namespace kx {

namespace {

long ticksPerSecond() {
    static long ticks = sysconf(_SC_CLK_TCK) > 0 ? sysconf(_SC_CLK_TCK) : 100;
    return ticks;
}

// Reads a small file of /proc whole; false when it cannot be opened.
bool readSmallFile(const char* path, char* buffer, std::size_t size, std::size_t& length) {
    length = 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    while (length + 1 < size) {
        ssize_t got = read(fd, buffer + length, size - 1 - length);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        length += static_cast<std::size_t>(got);
    }
    close(fd);
    buffer[length] = '\0';
    return true;
}

bool isPid(const char* name, pid_t& pid) {
    if (!*name) return false;
    long value = 0;
    for (const char* c = name; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        value = value * 10 + (*c - '0');
        if (value > 0x7FFFFFFF) return false;
    }
    pid = static_cast<pid_t>(value);
    return true;
}

class procSource final : public processSource {
public:
    // In the unit of the start times of /proc: clock ticks since boot.
    uint64_t systemTime() override { return bootTicksNow(); }

    bool walk(visitor visit, void* context) override {
        // Our own programs that ended are collected first: a zombie is no running program.
        reapEndedPrograms();
        DIR* folder = opendir("/proc");
        if (!folder) return false;
        while (dirent* item = readdir(folder)) {
            pid_t pid = 0;
            if (!isPid(item->d_name, pid)) continue;
            procStat stat;
            // Gone since the listing, or ended and not yet reaped by its parent.
            if (!readProcStat(pid, stat) || stat.state == 'Z' || stat.state == 'X') continue;
            str100 name = imageNameOf(pid);
            char16_t wide[str100::capacity + 1];
            for (int i = 0; i < name.length; ++i) wide[i] = static_cast<unsigned char>(name[i]);
            wide[name.length] = 0;
            listedProcess process;
            process.pid = static_cast<uint32_t>(pid);
            process.parentPid = stat.parentPid;
            process.imageName = wide;
            if (!visit(process, context)) break;
        }
        closedir(folder);
        return true;
    }
};

} // namespace

bool parseProcStat(const char* text, procStat& out) {
    const char* close = std::strrchr(text, ')');
    if (!close) return false;
    // Field 3 (the state) follows ") "; field 22 is the start time.
    const char* p = close + 1;
    int field = 2;
    uint64_t values[23] = {};
    char state = 0;
    while (*p && field < 22) {
        while (*p == ' ') ++p;
        if (!*p) break;
        ++field;
        if (field == 3) {
            state = *p;
        } else {
            char* end = nullptr;
            values[field] = std::strtoull(p, &end, 10);
            if (end == p) return false;
        }
        while (*p && *p != ' ') ++p;
    }
    if (field < 22) return false;
    out.state = state;
    out.parentPid = static_cast<uint32_t>(values[4]);
    out.startTicks = values[22];
    return true;
}

bool readProcStat(pid_t pid, procStat& out) {
    char path[48];
    std::snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
    char text[1024];
    std::size_t length = 0;
    return readSmallFile(path, text, sizeof(text), length) && length > 0 && parseProcStat(text, out);
}

str100 imageNameFromLink(const char* link) {
    std::size_t length = std::strlen(link);
    constexpr const char* deleted = " (deleted)";
    constexpr std::size_t deletedLength = 10;
    if (length > deletedLength && std::strcmp(link + length - deletedLength, deleted) == 0) length -= deletedLength;
    std::size_t start = 0;
    for (std::size_t i = 0; i < length; ++i)
        if (link[i] == '/') start = i + 1;
    str100 name;
    name.appendBytes(link + start, length - start);
    return name;
}

str100 imageNameOf(pid_t pid) {
    char path[48];
    char text[4096];
    std::snprintf(path, sizeof(path), "/proc/%d/exe", static_cast<int>(pid));
    ssize_t length = readlink(path, text, sizeof(text) - 1);
    if (length > 0) {
        text[length] = '\0';
        return imageNameFromLink(text);
    }
    std::snprintf(path, sizeof(path), "/proc/%d/cmdline", static_cast<int>(pid));
    std::size_t read = 0;
    // The first argument ends at the first zero byte.
    if (!readSmallFile(path, text, sizeof(text), read) || read == 0) return str100();
    return imageNameFromLink(text);
}

uint64_t bootTicksNow() {
    timespec now {};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * static_cast<uint64_t>(ticksPerSecond()) +
           static_cast<uint64_t>(now.tv_nsec) * static_cast<uint64_t>(ticksPerSecond()) / 1000000000u;
}

processSource& platformProcessSource() {
    static procSource source;
    return source;
}

} // namespace kx
