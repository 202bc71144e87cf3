// The Linux build of the stand-in farm programs (standin_win.cpp is the Windows one): the farm
// server, the render client and the two commander programs in one program, copied under their
// names. It reads the same control file and writes the same record as the Windows stand-in;
// README.md beside this file describes both and says where they differ.
//
// A test fixture: it uses nothing of the service and is never shipped.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// ---- texts -------------------------------------------------------------------------------

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

bool equalsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

bool containsNoCase(const std::string& text, const std::string& part) {
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
        if (equalsNoCase(text.substr(i, part.size()), part)) return true;
    return false;
}

std::string escaped(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\\') out += "\\\\";
        else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02X", c);
            out += hex;
        } else out += static_cast<char>(c);
    }
    return out;
}

std::string timeText() {
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local {};
    localtime_r(&now.tv_sec, &local);
    char text[40];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d.%03ld", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec, now.tv_nsec / 1000000);
    return text;
}

// ---- paths and files ---------------------------------------------------------------------

std::string folderOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string fileNameOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string ownPath() {
    std::vector<char> buffer(4096);
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

void createFolders(const std::string& folder) {
    struct stat info;
    if (folder.empty() || folder == "/" || stat(folder.c_str(), &info) == 0) return;
    createFolders(folderOf(folder));
    mkdir(folder.c_str(), 0777);
}

uint64_t nowMs(clockid_t clock) {
    timespec now {};
    clock_gettime(clock, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

// Last-write time in milliseconds since 1970; 0 when the file is missing or a folder.
uint64_t lastWriteOf(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return 0;
    return static_cast<uint64_t>(info.st_mtim.tv_sec) * 1000 + static_cast<uint64_t>(info.st_mtim.tv_nsec) / 1000000;
}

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

// Takes a handed-over file: renamed to a name of its own first, so that two takers never both
// get it, then read and deleted.
bool takeFile(const std::string& path, std::string& bytes) {
    std::string mine = path + ".taken." + std::to_string(getpid());
    if (rename(path.c_str(), mine.c_str()) != 0) return false;
    bool read = readFile(mine, bytes);
    unlink(mine.c_str());
    return read;
}

bool writeFile(const std::string& path, const std::string& bytes, int flags) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666);
    if (fd < 0) return false;
    bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    return ok;
}

// ---- the program -------------------------------------------------------------------------

enum class kind { server, client, commander };

const char* nameOf(kind k) { return k == kind::server ? "server" : k == kind::client ? "client" : "commander"; }

struct controlLines {
    std::vector<std::string> threads;
    bool hangAll = false;
    std::vector<std::string> hung;
    bool exitNow = false;
    int exitCode = 0;
    bool exitLater = false;
    double exitAfterSeconds = 0;
    int exitAfterCode = 0;
    bool ignoreShutdown = false;

    bool isHung(const std::string& thread) const {
        return hangAll || std::find(hung.begin(), hung.end(), thread) != hung.end();
    }
};

std::string trimmed(const std::string& text) {
    std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

controlLines parseControl(const std::string& text) {
    controlLines control;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#') continue;
        std::size_t gap = line.find_first_of(" \t");
        std::string word = line.substr(0, gap);
        std::string rest = gap == std::string::npos ? std::string() : trimmed(line.substr(gap));
        if (equalsNoCase(word, "thread") && !rest.empty()) {
            control.threads.push_back(rest);
        } else if (equalsNoCase(word, "hang")) {
            if (rest.empty()) control.hangAll = true;
            else control.hung.push_back(rest);
        } else if (equalsNoCase(word, "exit")) {
            control.exitNow = true;
            control.exitCode = std::atoi(rest.c_str());
        } else if (equalsNoCase(word, "exitafter")) {
            control.exitLater = true;
            control.exitAfterSeconds = std::atof(rest.c_str());
            std::size_t codeAt = rest.find_first_of(" \t");
            control.exitAfterCode = codeAt == std::string::npos ? 0 : std::atoi(rest.c_str() + codeAt);
        } else if (equalsNoCase(word, "ignoreshutdown")) {
            control.ignoreShutdown = true;
        }
    }
    return control;
}

class standin {
public:
    standin(int argc, char** argv) {
        path = ownPath();
        folder = folderOf(path);
        std::string name = fileNameOf(path);
        std::size_t dot = name.find_last_of('.');
        stem = dot == std::string::npos ? name : name.substr(0, dot);
        role = containsNoCase(stem, "commander") ? kind::commander : startsWithNoCase(stem, "kxServer") ? kind::server : kind::client;
        recordFile = folder + "/" + stem + ".standin.log";
        controlFile = folder + "/" + stem + ".standin.control";
        startedAt = nowMs(CLOCK_REALTIME);
        startTick = nowMs(CLOCK_MONOTONIC);
        for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
    }

    int run() {
        recordStart();
        return role == kind::commander ? passOnRequest() : serve();
    }

private:
    std::string path, folder, stem, recordFile, controlFile;
    kind role;
    uint64_t startedAt, startTick;
    std::vector<std::string> arguments;
    std::string farmRoot, threadFolder;

    struct threadState {
        std::string name;
        uint64_t writtenTick = 0;
        bool written = false, hung = false, failing = false;
    };
    std::vector<threadState> threads;

    // One write in append mode: the starts and events of two instances never interleave.
    void record(const std::string& lines) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (writeFile(recordFile, lines, O_APPEND)) return;
            usleep(10000);
        }
    }
    void event(const std::string& text) { record("event " + timeText() + " pid " + std::to_string(getpid()) + " " + text + "\n"); }

    std::string optionValue(const char* option) const {
        for (std::size_t i = 1; i + 1 < arguments.size(); ++i)
            if (equalsNoCase(arguments[i], option)) return arguments[i + 1];
        return {};
    }

    void recordStart() {
        std::string commandLine;
        for (std::size_t i = 0; i < arguments.size(); ++i) commandLine += (i ? " " : "") + arguments[i];
        std::string lines = "start " + timeText() + " pid " + std::to_string(getpid()) + " role " + nameOf(role) + "\n";
        lines += "path " + path + "\n";
        lines += "commandline " + commandLine + "\n";
        lines += "argc " + std::to_string(arguments.size()) + "\n";
        for (std::size_t i = 0; i < arguments.size(); ++i) lines += "arg " + std::to_string(i) + " " + arguments[i] + "\n";
        record(lines);

        farmRoot = withoutTrailingSlashes(optionValue("-kxRoot"));
        if (farmRoot.empty()) farmRoot = folderOf(folderOf(folder));
        threadFolder = withoutTrailingSlashes(optionValue("-ThreadCheckFolderPD"));
    }

    [[noreturn]] void finish(int code, const std::string& why) {
        event("exit " + std::to_string(code) + " " + why);
        std::exit(code);
    }

    // ---- commander ----

    int passOnRequest() {
        std::string request;
        for (std::size_t i = 1; i < arguments.size() && request.empty(); ++i)
            for (const char* known : {"-ShutdownServer", "-RestartServer", "-shutdown"})
                if (equalsNoCase(arguments[i], known)) request = arguments[i];
        if (request.empty()) {
            event("exit 2 no request among the arguments");
            return 2;
        }
        const char* target = startsWithNoCase(stem, "kxServer") ? "server" : "client";
        // Zero-padded time first, so that the names sort in the order the requests were made.
        std::string stamp = std::to_string(nowMs(CLOCK_REALTIME) * 10000);
        std::string unique = std::string(20 - stamp.size(), '0') + stamp + "_" + std::to_string(getpid());
        std::string file = farmRoot + "/kxStandin_" + target + "_" + unique + ".request";
        std::string temporary = farmRoot + "/kxStandin_writing_" + unique;
        if (!writeFile(temporary, request + "\n" + path + "\n", O_TRUNC) || rename(temporary.c_str(), file.c_str()) != 0) {
            int error = errno;
            unlink(temporary.c_str());
            event("exit 1 request " + request + " not passed on, error " + std::to_string(error) + ": " + file);
            return 1;
        }
        event("request " + request + " passed on: " + file);
        event("exit 0 done");
        return 0;
    }

    // ---- server and client ----

    int serve() {
        event("farm root " + farmRoot + ", thread folder " + (threadFolder.empty() ? std::string("(none)") : threadFolder));
        while (true) {
            std::string bytes;
            controlLines control = readFile(controlFile, bytes) ? parseControl(bytes) : controlLines();
            if (control.exitNow) finish(control.exitCode, "told by the control file");
            if (control.exitLater && nowMs(CLOCK_MONOTONIC) - startTick >= static_cast<uint64_t>(control.exitAfterSeconds * 1000))
                finish(control.exitAfterCode, "after the time the control file gave");
            keepThreadsFresh(control);
            readCommandFiles(control);
            readRequests(control);
            usleep(100000);
        }
    }

    void keepThreadsFresh(const controlLines& control) {
        for (const std::string& name : control.threads)
            if (std::none_of(threads.begin(), threads.end(), [&](const threadState& t) { return t.name == name; }))
                threads.push_back({name});
        if (threadFolder.empty()) return;
        uint64_t tick = nowMs(CLOCK_MONOTONIC);
        for (threadState& thread : threads) {
            bool hung = control.isHung(thread.name) ||
                        std::find(control.threads.begin(), control.threads.end(), thread.name) == control.threads.end();
            if (hung != thread.hung) event((hung ? "hang " : "fresh ") + thread.name);
            thread.hung = hung;
            if (hung || (thread.written && tick - thread.writtenTick < 500)) continue;
            std::string file = threadFolder + "/" + thread.name;
            createFolders(threadFolder);
            bool ok = writeFile(file, timeText() + " pid " + std::to_string(getpid()) + "\r\n", O_TRUNC);
            int error = errno;
            if (ok && !thread.written) event("thread " + thread.name + " " + file);
            if (!ok && !thread.failing) event("thread " + thread.name + " not written, error " + std::to_string(error));
            thread.failing = !ok;
            if (ok) {
                thread.written = true;
                thread.writtenTick = tick;
            }
        }
    }

    bool takeHandedOver(const std::string& file, std::string& bytes, bool settle) {
        uint64_t written = lastWriteOf(file);
        if (written == 0) return false;
        if (written < startedAt) {
            if (takeFile(file, bytes)) event("stale " + fileNameOf(file) + " removed unread");
            return false;
        }
        if (settle && nowMs(CLOCK_REALTIME) - written < 300) return false;
        return takeFile(file, bytes);
    }

    void shutdown(const controlLines& control, const std::string& source) {
        if (control.ignoreShutdown) {
            event("shutdown ignored (" + source + ")");
            return;
        }
        finish(0, "shutdown (" + source + ")");
    }

    void readCommandFiles(const controlLines& control) {
        std::string autoload = farmRoot + "/autoload/";
        std::string bytes;
        for (const threadState& thread : threads) {
            std::string name = "service_restart_" + thread.name + ".cmd";
            if (takeHandedOver(autoload + name, bytes, true)) event("restart " + thread.name + " (" + name + ": " + escaped(bytes) + ")");
        }
        if (role == kind::server && takeHandedOver(autoload + "service_shutdown.cmd", bytes, true)) {
            event("command service_shutdown.cmd: " + escaped(bytes));
            shutdown(control, "service_shutdown.cmd");
        }
    }

    void readRequests(const controlLines& control) {
        std::string prefix = std::string("kxStandin_") + (role == kind::server ? "server" : "client") + "_";
        std::vector<std::string> names;
        DIR* listing = opendir(farmRoot.c_str());
        if (!listing) return;
        while (dirent* item = readdir(listing)) {
            std::string name = item->d_name;
            if (name.compare(0, prefix.size(), prefix) == 0 && name.size() > 8 && name.compare(name.size() - 8, 8, ".request") == 0)
                names.push_back(name);
        }
        closedir(listing);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            std::string bytes;
            if (!takeHandedOver(farmRoot + "/" + name, bytes, false)) continue;
            std::size_t lineEnd = bytes.find('\n');
            std::string request = bytes.substr(0, lineEnd);
            std::string from = lineEnd == std::string::npos ? std::string() : bytes.substr(lineEnd + 1);
            while (!from.empty() && (from.back() == '\n' || from.back() == '\r')) from.pop_back();
            event("request " + request + " from " + from);
            if (role == kind::server && equalsNoCase(request, "-ShutdownServer")) shutdown(control, "commander -ShutdownServer");
            else if (role == kind::server && equalsNoCase(request, "-RestartServer")) event("restart (commander -RestartServer)");
            else if (role == kind::client && equalsNoCase(request, "-shutdown")) shutdown(control, "commander -shutdown");
            else event("request " + request + " ignored");
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    standin program(argc, argv);
    return program.run();
}
