// A stand-in for the farm programs the service starts: the farm server, the render client and
// the two commander programs. One program, copied under their names; what it is follows from
// its own file name. Tests and the demo steer it through small files and read what it did from
// its record file. README.md beside this file describes both.
//
// A test fixture: it uses nothing of the service and is never shipped.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/win.h"

namespace {

// ---- texts -------------------------------------------------------------------------------

wchar_t lowerAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + (L'a' - L'A')) : c; }

bool equalsNoCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

bool startsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

bool containsNoCase(const std::wstring& text, const std::wstring& part) {
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
        if (equalsNoCase(text.substr(i, part.size()), part)) return true;
    return false;
}

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring fromUtf8(const std::string& text) {
    if (text.empty()) return {};
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// File contents for a record line: line ends and other control bytes made visible.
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
    SYSTEMTIME t;
    GetLocalTime(&t);
    char text[32];
    std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond, t.wMilliseconds);
    return text;
}

// ---- paths -------------------------------------------------------------------------------

std::wstring folderOf(const std::wstring& path) {
    std::size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring fileNameOf(const std::wstring& path) {
    std::size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring withoutTrailingBackslashes(std::wstring path) {
    std::replace(path.begin(), path.end(), L'/', L'\\');
    while (path.size() > 1 && path.back() == L'\\') path.pop_back();
    return path;
}

std::wstring ownPath() {
    std::wstring buffer(512, L'\0');
    while (true) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n < buffer.size()) return buffer.substr(0, n);
        buffer.resize(buffer.size() * 2);
    }
}

void createFolders(const std::wstring& folder) {
    if (folder.empty() || GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) return;
    createFolders(folderOf(folder));
    CreateDirectoryW(folder.c_str(), nullptr);
}

uint64_t asNumber(FILETIME t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

uint64_t now100ns() {
    FILETIME t;
    GetSystemTimeAsFileTime(&t);
    return asNumber(t);
}

// Last-write time in 100 ns units; 0 when the file is missing.
uint64_t lastWriteOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
    return asNumber(data.ftLastWriteTime);
}

bool readFile(const std::wstring& path, std::string& bytes, DWORD share, DWORD access, DWORD flags) {
    HANDLE file = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bytes.clear();
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got > 0 && bytes.size() < (1u << 20)) bytes.append(chunk, got);
    CloseHandle(file);
    return true;
}

// Reads a file that someone handed over and deletes it in the same step. Nobody else may have it
// open, so a writer that is still busy with it keeps it until the next look.
bool takeFile(const std::wstring& path, std::string& bytes) {
    if (readFile(path, bytes, 0, GENERIC_READ | DELETE, FILE_FLAG_DELETE_ON_CLOSE)) return true;
    if (GetLastError() == ERROR_ACCESS_DENIED) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    return false;
}

bool writeFile(const std::wstring& path, const std::string& bytes, DWORD disposition, DWORD access) {
    HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
    CloseHandle(file);
    return ok;
}

// ---- the program -------------------------------------------------------------------------

enum class kind { server, client, commander };

const char* nameOf(kind k) { return k == kind::server ? "server" : k == kind::client ? "client" : "commander"; }

// What the control file asks for; read again at every look, so every instance of one program
// name follows the same file.
struct controlLines {
    std::vector<std::wstring> threads;
    bool hangAll = false;
    std::vector<std::wstring> hung;
    bool exitNow = false;
    int exitCode = 0;
    bool exitLater = false;
    double exitAfterSeconds = 0;
    int exitAfterCode = 0;
    bool ignoreShutdown = false;

    bool isHung(const std::wstring& thread) const {
        return hangAll || std::find(hung.begin(), hung.end(), thread) != hung.end();
    }
};

std::wstring trimmed(const std::wstring& text) {
    std::size_t first = text.find_first_not_of(L" \t\r");
    if (first == std::wstring::npos) return {};
    std::size_t last = text.find_last_not_of(L" \t\r");
    return text.substr(first, last - first + 1);
}

controlLines parseControl(const std::string& bytes) {
    controlLines control;
    std::wstring text = fromUtf8(bytes);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        std::wstring line = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == L'#') continue;
        std::size_t gap = line.find_first_of(L" \t");
        std::wstring word = line.substr(0, gap);
        std::wstring rest = gap == std::wstring::npos ? std::wstring() : trimmed(line.substr(gap));
        if (equalsNoCase(word, L"thread") && !rest.empty()) {
            control.threads.push_back(rest);
        } else if (equalsNoCase(word, L"hang")) {
            if (rest.empty()) control.hangAll = true;
            else control.hung.push_back(rest);
        } else if (equalsNoCase(word, L"exit")) {
            control.exitNow = true;
            control.exitCode = _wtoi(rest.c_str());
        } else if (equalsNoCase(word, L"exitafter")) {
            control.exitLater = true;
            control.exitAfterSeconds = _wtof(rest.c_str());
            std::size_t codeAt = rest.find_first_of(L" \t");
            control.exitAfterCode = codeAt == std::wstring::npos ? 0 : _wtoi(rest.c_str() + codeAt);
        } else if (equalsNoCase(word, L"ignoreshutdown")) {
            control.ignoreShutdown = true;
        }
    }
    return control;
}

class standin {
public:
    standin() {
        path = ownPath();
        folder = folderOf(path);
        std::wstring name = fileNameOf(path);
        std::size_t dot = name.find_last_of(L'.');
        stem = dot == std::wstring::npos ? name : name.substr(0, dot);
        role = containsNoCase(stem, L"commander") ? kind::commander : startsWithNoCase(stem, L"kxServer") ? kind::server : kind::client;
        recordFile = folder + L"\\" + stem + L".standin.log";
        controlFile = folder + L"\\" + stem + L".standin.control";
        startedAt = now100ns();
        startTick = GetTickCount64();
    }

    int run() {
        recordStart();
        return role == kind::commander ? passOnRequest() : serve();
    }

private:
    std::wstring path, folder, stem, recordFile, controlFile;
    kind role;
    uint64_t startedAt;
    ULONGLONG startTick;
    std::vector<std::wstring> arguments;
    std::wstring farmRoot, threadFolder;

    struct threadState {
        std::wstring name;
        ULONGLONG writtenTick = 0;
        bool written = false, hung = false, failing = false;
    };
    std::vector<threadState> threads;

    void record(const std::string& lines) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (writeFile(recordFile, lines, OPEN_ALWAYS, FILE_APPEND_DATA)) return;
            Sleep(10);
        }
    }
    void event(const std::string& text) {
        record("event " + timeText() + " pid " + std::to_string(GetCurrentProcessId()) + " " + text + "\n");
    }

    std::wstring optionValue(const wchar_t* option) const {
        for (std::size_t i = 1; i + 1 < arguments.size(); ++i)
            if (equalsNoCase(arguments[i], option)) return arguments[i + 1];
        return {};
    }

    // The whole start in one write, so the starts of two instances never interleave.
    void recordStart() {
        const wchar_t* commandLine = GetCommandLineW();
        int count = 0;
        wchar_t** argv = CommandLineToArgvW(commandLine, &count);
        for (int i = 0; argv && i < count; ++i) arguments.emplace_back(argv[i]);
        if (argv) LocalFree(argv);

        std::string lines = "start " + timeText() + " pid " + std::to_string(GetCurrentProcessId()) + " role " + nameOf(role) + "\n";
        lines += "path " + utf8(path) + "\n";
        lines += "commandline " + utf8(commandLine) + "\n";
        lines += "argc " + std::to_string(arguments.size()) + "\n";
        for (std::size_t i = 0; i < arguments.size(); ++i) lines += "arg " + std::to_string(i) + " " + utf8(arguments[i]) + "\n";
        record(lines);

        farmRoot = withoutTrailingBackslashes(optionValue(L"-kxRoot"));
        if (farmRoot.empty()) farmRoot = folderOf(folderOf(folder));
        threadFolder = withoutTrailingBackslashes(optionValue(L"-ThreadCheckFolderPD"));
    }

    [[noreturn]] void finish(int code, const std::string& why) {
        event("exit " + std::to_string(code) + " " + why);
        ExitProcess(static_cast<UINT>(code));
    }

    // ---- commander ----

    int passOnRequest() {
        std::wstring request;
        for (std::size_t i = 1; i < arguments.size() && request.empty(); ++i)
            for (const wchar_t* known : {L"-ShutdownServer", L"-RestartServer", L"-shutdown"})
                if (equalsNoCase(arguments[i], known)) request = arguments[i];
        if (request.empty()) {
            event("exit 2 no request among the arguments");
            return 2;
        }
        const wchar_t* target = startsWithNoCase(stem, L"kxServer") ? L"server" : L"client";
        // Zero-padded time first, so that the names sort in the order the requests were made.
        std::wstring stamp = std::to_wstring(now100ns());
        std::wstring unique = std::wstring(20 - stamp.size(), L'0') + stamp + L"_" + std::to_wstring(GetCurrentProcessId());
        std::wstring file = farmRoot + L"\\kxStandin_" + target + L"_" + unique + L".request";
        std::wstring temporary = farmRoot + L"\\kxStandin_writing_" + unique;
        // Written aside and renamed, so the program never sees half a request.
        if (!writeFile(temporary, utf8(request) + "\n" + utf8(path) + "\n", CREATE_ALWAYS, GENERIC_WRITE) ||
            !MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            DWORD error = GetLastError();
            DeleteFileW(temporary.c_str());
            event("exit 1 request " + utf8(request) + " not passed on, error " + std::to_string(error) + ": " + utf8(file));
            return 1;
        }
        event("request " + utf8(request) + " passed on: " + utf8(file));
        event("exit 0 done");
        return 0;
    }

    // ---- server and client ----

    int serve() {
        event("farm root " + utf8(farmRoot) + ", thread folder " + (threadFolder.empty() ? std::string("(none)") : utf8(threadFolder)));
        while (true) {
            std::string bytes;
            controlLines control = readFile(controlFile, bytes, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, GENERIC_READ, 0)
                                       ? parseControl(bytes)
                                       : controlLines();
            if (control.exitNow) finish(control.exitCode, "told by the control file");
            if (control.exitLater && GetTickCount64() - startTick >= static_cast<ULONGLONG>(control.exitAfterSeconds * 1000))
                finish(control.exitAfterCode, "after the time the control file gave");
            keepThreadsFresh(control);
            readCommandFiles(control);
            readRequests(control);
            Sleep(100);
        }
    }

    void keepThreadsFresh(const controlLines& control) {
        for (const std::wstring& name : control.threads)
            if (std::none_of(threads.begin(), threads.end(), [&](const threadState& t) { return t.name == name; }))
                threads.push_back({name});
        if (threadFolder.empty()) return;
        ULONGLONG tick = GetTickCount64();
        for (threadState& thread : threads) {
            bool hung = control.isHung(thread.name) ||
                        std::find(control.threads.begin(), control.threads.end(), thread.name) == control.threads.end();
            if (hung != thread.hung) event((hung ? "hang " : "fresh ") + utf8(thread.name));
            thread.hung = hung;
            if (hung || (thread.written && tick - thread.writtenTick < 500)) continue;
            std::wstring file = threadFolder + L"\\" + thread.name;
            createFolders(threadFolder);
            bool ok = writeFile(file, timeText() + " pid " + std::to_string(GetCurrentProcessId()) + "\r\n", CREATE_ALWAYS, GENERIC_WRITE);
            if (ok && !thread.written) event("thread " + utf8(thread.name) + " " + utf8(file));
            if (!ok && !thread.failing) event("thread " + utf8(thread.name) + " not written, error " + std::to_string(GetLastError()));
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
    bool takeHandedOver(const std::wstring& file, std::string& bytes, bool settle) {
        uint64_t written = lastWriteOf(file);
        if (written == 0) return false;
        if (written < startedAt) {
            if (takeFile(file, bytes)) event("stale " + utf8(fileNameOf(file)) + " removed unread");
            return false;
        }
        if (settle && now100ns() - written < 300 * 10000ull) return false;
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
        std::wstring autoload = farmRoot + L"\\autoload\\";
        std::string bytes;
        for (const threadState& thread : threads) {
            std::wstring name = L"service_restart_" + thread.name + L".cmd";
            if (takeHandedOver(autoload + name, bytes, true))
                event("restart " + utf8(thread.name) + " (" + utf8(name) + ": " + escaped(bytes) + ")");
        }
        if (role == kind::server && takeHandedOver(autoload + L"service_shutdown.cmd", bytes, true)) {
            event("command service_shutdown.cmd: " + escaped(bytes));
            shutdown(control, "service_shutdown.cmd");
        }
    }

    void readRequests(const controlLines& control) {
        std::wstring pattern = farmRoot + L"\\kxStandin_" + (role == kind::server ? L"server" : L"client") + L"_*.request";
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(pattern.c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return;
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.emplace_back(found.cFileName);
        } while (FindNextFileW(search, &found));
        FindClose(search);
        std::sort(names.begin(), names.end());
        for (const std::wstring& name : names) {
            std::string bytes;
            if (!takeHandedOver(farmRoot + L"\\" + name, bytes, false)) continue;
            std::size_t lineEnd = bytes.find('\n');
            std::wstring request = fromUtf8(bytes.substr(0, lineEnd));
            std::string from = lineEnd == std::string::npos ? std::string() : bytes.substr(lineEnd + 1);
            while (!from.empty() && (from.back() == '\n' || from.back() == '\r')) from.pop_back();
            event("request " + utf8(request) + " from " + from);
            if (role == kind::server && equalsNoCase(request, L"-ShutdownServer")) shutdown(control, "commander -ShutdownServer");
            else if (role == kind::server && equalsNoCase(request, L"-RestartServer")) event("restart (commander -RestartServer)");
            else if (role == kind::client && equalsNoCase(request, L"-shutdown")) shutdown(control, "commander -shutdown");
            else event("request " + utf8(request) + " ignored");
        }
    }
};

} // namespace

int main() {
    standin program;
    return program.run();
}
