// The system calls of the stand-in farm program on Linux: "/" paths, the arguments as given,
// files taken by renaming them to a name of their own.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "standin_system.h"

namespace standinSystem {

namespace {

// Nanoseconds are truncated, so 1 s and 999999999 ns gives 1999 ms.
uint64_t milliseconds(const timespec& t) {
    return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
}

// The result of clock_gettime is not checked. A failure leaves the zeroed timespec and gives 0.
uint64_t nowMs(clockid_t clock) {
    timespec now {};
    clock_gettime(clock, &now);
    return milliseconds(now);
}

} // namespace

const char separator = '/';

// Paths pass unchanged, since a backslash is an ordinary name character on Linux.
std::string systemPath(std::string path) { return path; }

// readlink does not terminate the text, so its length n is used. A failure gives an empty path.
std::string ownPath() {
    std::vector<char> buffer(4096);
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

// Arguments are joined by single blanks without quoting, so an argument that contains a blank
// cannot be told apart in commandLine.
std::vector<std::string> arguments(int argc, char** argv, std::string& commandLine) {
    std::vector<std::string> result(argv, argv + argc);
    commandLine.clear();
    for (std::size_t i = 0; i < result.size(); ++i) commandLine += (i ? " " : "") + result[i];
    return result;
}

int processId() { return static_cast<int>(getpid()); }

// The milliseconds come from the nanoseconds of the same reading as the seconds.
std::string localTimeText() {
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local {};
    localtime_r(&now.tv_sec, &local);
    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 1000000));
    return text;
}

// Milliseconds on the 100 ns scale: file times and the clock are compared at the same grain.
uint64_t wallTime() { return nowMs(CLOCK_REALTIME) * 10000; }

// The modification time in milliseconds is multiplied by 10000, the same scale as wallTime, so the
// two compare directly.
uint64_t lastWriteOf(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return 0;
    return milliseconds(info.st_mtim) * 10000;
}

uint64_t tickMs() { return nowMs(CLOCK_MONOTONIC); }

bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

void makeFolder(const std::string& path) { mkdir(path.c_str(), 0777); }

// Reading stops once more than 1 MiB has been gathered; the last chunk can add up to 4096 bytes
// beyond it. A read error ends the loop quietly and still returns true.
bool readFile(const std::string& path, std::string& bytes) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bytes.clear();
    char chunk[4096];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof(chunk))) > 0 && bytes.size() < (1u << 20)) bytes.append(chunk, static_cast<std::size_t>(got));
    close(fd);
    return true;
}

// The rename to a name holding this process id is atomic within the folder, so only one taker
// wins. The taken file is removed even when reading it fails.
bool takeFile(const std::string& path, std::string& bytes) {
    std::string mine = path + ".taken." + std::to_string(getpid());
    if (rename(path.c_str(), mine.c_str()) != 0) return false;
    bool read = readFile(mine, bytes);
    unlink(mine.c_str());
    return read;
}

// O_APPEND makes each write land at the end of the file, even with several writers. errno is
// restored after close, so lastError reports the write.
bool writeFile(const std::string& path, const std::string& bytes, writeMode mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (mode == writeMode::append ? O_APPEND : O_TRUNC), 0666);
    if (fd < 0) return false;
    bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    int error = errno;
    close(fd);
    errno = error;
    return ok;
}

bool renameOver(const std::string& from, const std::string& to) { return rename(from.c_str(), to.c_str()) == 0; }

void removeFile(const std::string& path) {
    int error = errno;
    unlink(path.c_str());
    errno = error;
}

// Prefix and suffix match case-sensitively. A missing folder gives an empty list.
std::vector<std::string> namesIn(const std::string& folder, const std::string& prefix, const std::string& suffix) {
    std::vector<std::string> names;
    DIR* listing = opendir(folder.c_str());
    if (!listing) return names;
    while (dirent* item = readdir(listing)) {
        std::string name = item->d_name;
        if (name.size() >= prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(name);
    }
    closedir(listing);
    return names;
}

int lastError() { return errno; }

void sleepMs(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

void exitProcess(int code) { std::exit(code); }

} // namespace standinSystem
