// A stand-in for the farm programs the service starts: the farm server, the render client and
// the two commander programs. One program, copied under their names; what it is follows from
// its own file name. Tests and the demo steer it through small files and read what it did from
// its record file. README.md beside this file describes both. The same program runs on Windows
// and Linux; only the system calls of standin_system.h differ.
//
// A test fixture: it uses nothing of the service and is never shipped.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "standin_system.h"

namespace {

namespace sys = standinSystem;

// ---- texts -------------------------------------------------------------------------------

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// Only ASCII A to Z are folded, so bytes of UTF-8 sequences must match exactly. Texts of different
// lengths fail before any byte is compared.
bool equalsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

// An empty prefix always matches. A prefix longer than the text never does.
bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

// Tries every start position at which `part` still fits. A part longer than the text is never
// found, and an empty part is found at position 0.
bool containsNoCase(const std::string& text, const std::string& part) {
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
        if (equalsNoCase(text.substr(i, part.size()), part)) return true;
    return false;
}

// File contents for a record line: line ends and other control bytes made visible.
std::string escaped(const std::string& bytes) {
    std::string out;
    // The bytes are read as unsigned, so bytes 0x80 and above pass through unchanged and UTF-8
    // text stays readable in the record.
    for (unsigned char c : bytes) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\\') out += "\\\\";
        else if (c < 0x20 || c == 0x7F) {
            // Holds the four visible characters and the terminator. For example, a tab (0x09)
            // becomes \x09.
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02X", c);
            out += hex;
        } else out += static_cast<char>(c);
    }
    return out;
}

// Strips blanks, tabs and carriage returns from both ends, so control files with CRLF line ends
// parse like LF ones. For example, "  hang A\r" becomes "hang A", and a line of blanks alone
// becomes empty.
std::string trimmed(const std::string& text) {
    std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// ---- paths -------------------------------------------------------------------------------

std::string folderOf(const std::string& path) {
    // A path without a separator has no folder and gives empty. A separator at index 0 gives the
    // root itself, so the folder of "/x" is "/" and not empty.
    std::size_t slash = path.find_last_of(sys::separator);
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string(1, sys::separator) : path.substr(0, slash);
}

std::string fileNameOf(const std::string& path) {
    std::size_t slash = path.find_last_of(sys::separator);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Converts to the system's separators first, so "C:/farm/" becomes "C:\farm" on Windows. A lone
// separator is kept so that the root survives. An empty path stays empty, which lets callers see
// that an option was absent.
std::string withoutTrailingSeparators(std::string path) {
    path = sys::systemPath(path);
    while (path.size() > 1 && path.back() == sys::separator) path.pop_back();
    return path;
}

// Adds exactly one separator, so `folder` should not already end in one.
std::string under(const std::string& folder, const std::string& name) { return folder + sys::separator + name; }

// Recurses up to the first ancestor that exists, then creates each missing folder on the way back
// down. It stops at an empty path or the root. The result of makeFolder is not checked here; a
// failure surfaces as a failed write afterwards.
void createFolders(const std::string& folder) {
    if (folder.empty() || folder == std::string(1, sys::separator) || sys::exists(folder)) return;
    createFolders(folderOf(folder));
    sys::makeFolder(folder);
}

// ---- the program -------------------------------------------------------------------------

enum class kind { server, client, commander };

const char* nameOf(kind k) { return k == kind::server ? "server" : k == kind::client ? "client" : "commander"; }

// What the control file asks for; read again at every look, so every instance of one program
// name follows the same file.
struct controlLines {
    // Names from "thread <name>" lines, in file order, used to create and refresh thread files.
    std::vector<std::string> threads;
    // Set by a bare "hang" line; it hangs every thread.
    bool hangAll = false;
    // Names from "hang <name>" lines.
    std::vector<std::string> hung;
    bool exitNow = false;
    // atoi gives 0 for a missing or non-numeric code. A later "exit" line overwrites an earlier
    // code.
    int exitCode = 0;
    bool exitLater = false;
    // "exitafter <seconds> <code>": atof stops at the blank, so "exitafter 2.5 3" gives 2.5
    // seconds and code 3, while "exitafter 2" gives code 0.
    double exitAfterSeconds = 0;
    int exitAfterCode = 0;
    // Set by an "ignoreshutdown" line; shutdown requests are then recorded but not obeyed.
    bool ignoreShutdown = false;

    bool isHung(const std::string& thread) const {
        return hangAll || std::find(hung.begin(), hung.end(), thread) != hung.end();
    }
};

// The loop runs while start <= size, so a last line without a newline is still read. A text ending
// in "\n" yields one extra empty line, which is skipped. Words match ignoring case, unknown words
// and "#" lines are ignored, and empty text gives the defaults.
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

// Holds one process: its identity, which comes from its own file name, the record and control
// files beside it, and the loop of its role. run is called once after construction.
class standin {
public:
    // The role is decided in order: a stem containing "commander" anywhere is a commander, even
    // one starting with "kxServer". Otherwise a stem starting with "kxServer" is the server, and
    // every other stem is a client.
    standin(int argc, char** argv) {
        path = sys::ownPath();
        folder = folderOf(path);
        std::string name = fileNameOf(path);
        // Only the part after the last dot is dropped. A name without a dot is kept whole as the
        // stem.
        std::size_t dot = name.find_last_of('.');
        stem = dot == std::string::npos ? name : name.substr(0, dot);
        role = containsNoCase(stem, "commander") ? kind::commander : startsWithNoCase(stem, "kxServer") ? kind::server : kind::client;
        recordFile = under(folder, stem + ".standin.log");
        controlFile = under(folder, stem + ".standin.control");
        // startedAt is on the scale of lastWriteOf and tells left-over hand-over files apart from
        // new ones. startTick is monotonic and times "exitafter".
        startedAt = sys::wallTime();
        startTick = sys::tickMs();
        arguments = sys::arguments(argc, argv, commandLine);
    }

    // The start is recorded before anything else. A commander returns its exit code; serve ends
    // only through finish, which exits the process.
    int run() {
        recordStart();
        return role == kind::commander ? passOnRequest() : serve();
    }

private:
    std::string path, folder, stem, recordFile, controlFile, commandLine;
    kind role;
    uint64_t startedAt, startTick;
    std::vector<std::string> arguments;
    // Both are set by recordStart and stay empty until run.
    std::string farmRoot, threadFolder;

    // `hung` and `failing` hold the last state that was recorded, so only changes produce events.
    // `writtenTick` paces the refresh to 500 ms.
    struct threadState {
        std::string name;
        uint64_t writtenTick = 0;
        bool written = false, hung = false, failing = false;
    };
    // Only grows. A name that leaves the control file stays here and is treated as hung.
    std::vector<threadState> threads;

    // One write in append mode: the starts and events of two instances never interleave.
    void record(const std::string& lines) {
        // Makes up to 20 attempts 10 ms apart, about 200 ms in all, because another instance may
        // hold the file. After that the lines are dropped without notice.
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (sys::writeFile(recordFile, lines, sys::writeMode::append)) return;
            sys::sleepMs(10);
        }
    }
    void event(const std::string& text) {
        record("event " + sys::localTimeText() + " pid " + std::to_string(sys::processId()) + " " + text + "\n");
    }

    // Options match ignoring case, and the first occurrence wins. The search starts at 1 to skip
    // the program's own name. An option given as the last argument has no value and yields empty.
    std::string optionValue(const char* option) const {
        for (std::size_t i = 1; i + 1 < arguments.size(); ++i)
            if (equalsNoCase(arguments[i], option)) return arguments[i + 1];
        return {};
    }

    void recordStart() {
        std::string lines = "start " + sys::localTimeText() + " pid " + std::to_string(sys::processId()) + " role " + nameOf(role) + "\n";
        lines += "path " + path + "\n";
        lines += "commandline " + commandLine + "\n";
        lines += "argc " + std::to_string(arguments.size()) + "\n";
        for (std::size_t i = 0; i < arguments.size(); ++i) lines += "arg " + std::to_string(i) + " " + arguments[i] + "\n";
        record(lines);

        // Without "-kxRoot" the farm root is two folders above the program's folder; a program in
        // /farm/bin/x64 gets /farm.
        farmRoot = withoutTrailingSeparators(optionValue("-kxRoot"));
        if (farmRoot.empty()) farmRoot = folderOf(folderOf(folder));
        // Empty means no thread files are written.
        threadFolder = withoutTrailingSeparators(optionValue("-ThreadCheckFolderPD"));
    }

    // The exit is recorded first, because exitProcess does not return.
    [[noreturn]] void finish(int code, const std::string& why) {
        event("exit " + std::to_string(code) + " " + why);
        sys::exitProcess(code);
    }

    // ---- commander ----

    int passOnRequest() {
        std::string request;
        // Takes the first argument that matches one of the three known requests, ignoring case,
        // and keeps it as typed.
        for (std::size_t i = 1; i < arguments.size() && request.empty(); ++i)
            for (const char* known : {"-ShutdownServer", "-RestartServer", "-shutdown"})
                if (equalsNoCase(arguments[i], known)) request = arguments[i];
        if (request.empty()) {
            event("exit 2 no request among the arguments");
            return 2;
        }
        // The target is chosen by stem alone, so a commander whose stem starts with "kxServer"
        // addresses the server and every other commander addresses a client.
        const char* target = startsWithNoCase(stem, "kxServer") ? "server" : "client";
        // Zero-padded time first, so that the names sort in the order the requests were made.
        std::string stamp = std::to_string(sys::wallTime());
        // The wall time has at most 20 digits, so the padding is never negative; an 18-digit stamp
        // gets two zeros. The process id keeps two commanders of the same instant apart.
        std::string unique = std::string(20 - stamp.size(), '0') + stamp + "_" + std::to_string(sys::processId());
        std::string file = under(farmRoot, std::string("kxStandin_") + target + "_" + unique + ".request");
        // The temporary name lacks the ".request" suffix, so namesIn never lists it while it is
        // being written.
        std::string temporary = under(farmRoot, "kxStandin_writing_" + unique);
        // Written aside and renamed, so the program never sees half a request.
        if (!sys::writeFile(temporary, request + "\n" + path + "\n", sys::writeMode::replace) || !sys::renameOver(temporary, file)) {
            // The error is taken before cleanup, so the record shows the cause of the failed write
            // or rename.
            int error = sys::lastError();
            sys::removeFile(temporary);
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
        // Each pass, about every 100 ms plus the work, rereads the control file. It then acts on
        // an exit and finally tends threads, command files and requests, in that order.
        while (true) {
            std::string bytes;
            // A missing control file gives the defaults: no threads and no exit.
            controlLines control = sys::readFile(controlFile, bytes) ? parseControl(bytes) : controlLines();
            if (control.exitNow) finish(control.exitCode, "told by the control file");
            // Measured on the monotonic clock since start; for example, 2.5 seconds becomes 2500
            // ms.
            if (control.exitLater && sys::tickMs() - startTick >= static_cast<uint64_t>(control.exitAfterSeconds * 1000))
                finish(control.exitAfterCode, "after the time the control file gave");
            keepThreadsFresh(control);
            readCommandFiles(control);
            readRequests(control);
            sys::sleepMs(100);
        }
    }

    // New names are added even without a thread folder. A thread counts as hung if the control
    // file hangs it or no longer lists it. A hung thread's file is not rewritten and so ages,
    // while the others are rewritten at most every 500 ms.
    void keepThreadsFresh(const controlLines& control) {
        for (const std::string& name : control.threads)
            if (std::none_of(threads.begin(), threads.end(), [&](const threadState& t) { return t.name == name; }))
                threads.push_back({name});
        if (threadFolder.empty()) return;
        uint64_t tick = sys::tickMs();
        for (threadState& thread : threads) {
            bool hung = control.isHung(thread.name) ||
                        std::find(control.threads.begin(), control.threads.end(), thread.name) == control.threads.end();
            if (hung != thread.hung) event((hung ? "hang " : "fresh ") + thread.name);
            thread.hung = hung;
            if (hung || (thread.written && tick - thread.writtenTick < 500)) continue;
            std::string file = under(threadFolder, thread.name);
            // Called before every write, so a thread folder removed while running is created
            // again.
            createFolders(threadFolder);
            bool ok = sys::writeFile(file, sys::localTimeText() + " pid " + std::to_string(sys::processId()) + "\r\n",
                                     sys::writeMode::replace);
            // The error is read straight after the write, before event calls can change it.
            int error = sys::lastError();
            if (ok && !thread.written) event("thread " + thread.name + " " + file);
            if (!ok && !thread.failing) event("thread " + thread.name + " not written, error " + std::to_string(error));
            thread.failing = !ok;
            if (ok) {
                thread.written = true;
                thread.writtenTick = tick;
            }
        }
    }

    // Takes a handed-over file once its writer is done with it: older than this process it is
    // left over from an earlier run and only removed; fresher than 300 ms it may still be on its
    // way (the service sets the file's rights right after writing it).
    bool takeHandedOver(const std::string& file, std::string& bytes, bool settle) {
        // 0 means there is no such file, or the path is a folder.
        uint64_t written = sys::lastWriteOf(file);
        if (written == 0) return false;
        if (written < startedAt) {
            if (sys::takeFile(file, bytes)) event("stale " + fileNameOf(file) + " removed unread");
            return false;
        }
        // 300 ms is 300 × 10000 in 100 ns units. Requests pass settle false because they appear
        // complete, by rename.
        if (settle && sys::wallTime() - written < 300 * 10000ull) return false;
        return sys::takeFile(file, bytes);
    }

    // ignoreShutdown comes from this pass's reading of the control file, so changing the file
    // changes the answer to the next shutdown.
    void shutdown(const controlLines& control, const std::string& source) {
        if (control.ignoreShutdown) {
            event("shutdown ignored (" + source + ")");
            return;
        }
        finish(0, "shutdown (" + source + ")");
    }

    // Looks in the "autoload" folder under the farm root for one restart file per known thread. A
    // restart is only recorded and the process goes on. Only the server takes the shutdown file.
    void readCommandFiles(const controlLines& control) {
        std::string autoload = under(farmRoot, "autoload");
        std::string bytes;
        for (const threadState& thread : threads) {
            std::string name = "service_restart_" + thread.name + ".cmd";
            if (takeHandedOver(under(autoload, name), bytes, true))
                event("restart " + thread.name + " (" + name + ": " + escaped(bytes) + ")");
        }
        if (role == kind::server && takeHandedOver(under(autoload, "service_shutdown.cmd"), bytes, true)) {
            event("command service_shutdown.cmd: " + escaped(bytes));
            shutdown(control, "service_shutdown.cmd");
        }
    }

    // Only requests addressed to this role are listed. Sorting puts them in the order they were
    // made, thanks to the zero-padded time. The first line is the request, the rest is the
    // commander's path without trailing line ends.
    void readRequests(const controlLines& control) {
        std::string prefix = std::string("kxStandin_") + (role == kind::server ? "server" : "client") + "_";
        std::vector<std::string> names = sys::namesIn(farmRoot, prefix, ".request");
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            std::string bytes;
            if (!takeHandedOver(under(farmRoot, name), bytes, false)) continue;
            std::size_t lineEnd = bytes.find('\n');
            std::string request = bytes.substr(0, lineEnd);
            std::string from = lineEnd == std::string::npos ? std::string() : bytes.substr(lineEnd + 1);
            while (!from.empty() && (from.back() == '\n' || from.back() == '\r')) from.pop_back();
            event("request " + request + " from " + from);
            // The server obeys "-ShutdownServer" and records "-RestartServer". A client obeys
            // "-shutdown". Anything else is recorded as ignored.
            if (role == kind::server && equalsNoCase(request, "-ShutdownServer")) shutdown(control, "commander -ShutdownServer");
            else if (role == kind::server && equalsNoCase(request, "-RestartServer")) event("restart (commander -RestartServer)");
            else if (role == kind::client && equalsNoCase(request, "-shutdown")) shutdown(control, "commander -shutdown");
            else event("request " + request + " ignored");
        }
    }
};

} // namespace

// run either returns the commander's exit code or ends the process itself through finish.
int main(int argc, char** argv) {
    standin program(argc, argv);
    return program.run();
}
