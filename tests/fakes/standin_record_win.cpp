#include "standin_record.h"

#include <cstdlib>

#include "base/code_page.h"
#include "base/win.h"
#include "win_test_files.h"

namespace kx::test {

namespace {

std::wstring ownFolder() {
    wchar_t path[MAX_PATH + 1];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text(path, n);
    return text.substr(0, text.find_last_of(L'\\'));
}

// E.g. ...\bin\win64\kxClient.exe gives ...\bin\win64\kxClient.standin.log, the same stem
// writeControl uses for ".standin.control".
std::wstring recordOf(const std::wstring& programPath) {
    std::size_t dot = programPath.find_last_of(L'.');
    return programPath.substr(0, dot) + L".standin.log";
}

// "event 2025-12-06 10:11:12.345 pid 1234 text": the process id follows the time.
constexpr std::size_t eventTimeEnd = 29;

} // namespace

std::string utf8Of(const std::wstring& text) {
    // Reinterprets the wchar_t data as char16_t, both 16 bits wide on Windows.
    return kx::utf8Of(textView<char16_t>(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::wstring wideOfUtf8(const std::string& text) {
    // The empty text is answered without calling the conversion at all. Otherwise the first call,
    // with no buffer, gives the wide length and the second fills a string of exactly that size.
    if (text.empty()) return {};
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

bool writeBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
    CloseHandle(file);
    return ok;
}

bool readBytes(const std::wstring& path, std::string& bytes) {
    bytes.clear();
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got > 0) bytes.append(chunk, got);
    CloseHandle(file);
    return true;
}

uint64_t lastWriteOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    // Joins the two 32-bit halves of the FILETIME into one count.
    return (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

bool waitUntil(const std::function<bool()>& done, uint32_t ms) {
    ULONGLONG end = GetTickCount64() + ms;
    while (true) {
        // `done` is checked before the deadline, so even `ms` 0 calls it once.
        if (done()) return true;
        if (GetTickCount64() >= end) return false;
        Sleep(20);
    }
}

standinFarm::standinFarm() {
    wchar_t temp[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH, temp) == 0) return;
    // The process id and tick count in the name keep concurrent test programs apart. Every early
    // return below leaves isReady false, while `root` is already set, so the destructor still
    // removes whatever was made.
    root = std::wstring(temp) + L"kxsf" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount());
    farm = root + L"\\farm";
    bin = farm + L"\\bin\\win64";
    autoload = farm + L"\\autoload";
    service = root + L"\\service";
    // Parents come before their children in this list. CreateDirectoryW also fails on a folder
    // that already exists, so a clash leaves the farm not ready.
    for (const std::wstring& folder : {root, farm, farm + L"\\bin", bin, autoload, service})
        if (!CreateDirectoryW(folder.c_str(), nullptr)) return;
    for (const wchar_t* name : {L"kxServer", L"kxClient", L"kxServercommander", L"kxClientcommander"})
        if (!copyProgram(name, program(name))) return;
    isReady = true;
}

standinFarm::~standinFarm() {
    for (child& c : children) {
        // A child still running is ended with exit code 99 and given up to 5 s to go, so it lets
        // go of its files before the tree is removed.
        if (WaitForSingleObject(c.process, 0) == WAIT_TIMEOUT) {
            TerminateProcess(c.process, 99);
            WaitForSingleObject(c.process, 5000);
        }
        CloseHandle(c.process);
    }
    if (!root.empty()) removeTree(utf8Of(root));
}

std::wstring standinFarm::program(const std::wstring& name, const std::wstring& folder) const {
    return (folder.empty() ? bin : folder) + L"\\" + name + L".exe";
}

bool standinFarm::copyProgram(const std::wstring& name, const std::wstring& toPath) const {
    return CopyFileW((ownFolder() + L"\\" + name + L".exe").c_str(), toPath.c_str(), FALSE) != 0;
}

uint32_t standinFarm::start(const std::wstring& commandLine) {
    // CreateProcessW may write into the command line buffer, so it gets a copy it can change.
    std::wstring line = commandLine;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created = {};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr,
                        &startup, &created))
        return 0;
    // The thread handle is not needed; the process handle is kept until the destructor.
    CloseHandle(created.hThread);
    children.push_back({created.dwProcessId, created.hProcess});
    return created.dwProcessId;
}

int64_t standinFarm::waitForExit(uint32_t pid, uint32_t ms) {
    for (child& c : children) {
        // Only processes started through this farm are known; an unknown pid gives -1, the same as
        // one still running.
        if (c.pid != pid) continue;
        if (WaitForSingleObject(c.process, ms) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(c.process, &code);
        return code;
    }
    return -1;
}

bool standinFarm::isRunning(uint32_t pid) {
    for (child& c : children)
        if (c.pid == pid) return WaitForSingleObject(c.process, 0) == WAIT_TIMEOUT;
    return false;
}

bool standinFarm::writeControl(const std::wstring& programPath, const std::string& lines) {
    std::size_t dot = programPath.find_last_of(L'.');
    return writeBytes(programPath.substr(0, dot) + L".standin.control", lines);
}

std::vector<std::string> standinFarm::recordLines(const std::wstring& programPath) {
    std::string bytes;
    std::vector<std::string> lines;
    if (!readBytes(recordOf(programPath), bytes)) return lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        // Splits on '\n' only, so a '\r' before it stays part of the line.
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) break; // a line still being written
        lines.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool standinFarm::startOf(const std::wstring& programPath, uint32_t pid, standinStart& start) {
    std::vector<std::string> lines = recordLines(programPath);
    std::string head = "start ";
    // A matching block reads "start ... pid N role R", then the lines "path ", "commandline " and
    // "argc C", then C lines "arg k ". The first such start line wins, and `start` may be partly
    // filled when false is returned for an incomplete block.
    std::string mark = " pid " + std::to_string(pid) + " role ";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::size_t at = lines[i].find(mark);
        if (lines[i].compare(0, head.size(), head) != 0 || at == std::string::npos) continue;
        start = standinStart();
        start.pid = pid;
        start.role = lines[i].substr(at + mark.size());
        // The path, commandline and argc lines must all be there already.
        if (i + 3 >= lines.size()) return false;
        // Drops the key by its length only; the path and commandline lines are not checked for it.
        auto after = [&](const std::string& line, const std::string& key) { return wideOfUtf8(line.substr(key.size())); };
        start.path = after(lines[i + 1], "path ");
        start.commandLine = after(lines[i + 2], "commandline ");
        if (lines[i + 3].compare(0, 5, "argc ") != 0) return false;
        // E.g. "argc 2" then needs "arg 0 x" and "arg 1 y" on the next two lines, giving argv {x,
        // y}.
        std::size_t count = std::strtoul(lines[i + 3].c_str() + 5, nullptr, 10);
        for (std::size_t k = 0; k < count; ++k) {
            if (i + 4 + k >= lines.size()) return false;
            std::string key = "arg " + std::to_string(k) + " ";
            const std::string& line = lines[i + 4 + k];
            if (line.compare(0, key.size(), key) != 0) return false;
            start.argv.push_back(after(line, key));
        }
        return true;
    }
    return false;
}

std::vector<std::string> standinFarm::eventsOf(const std::wstring& programPath, uint32_t pid) {
    std::vector<std::string> events;
    // For pid 1234 the mark is " pid 1234 ", expected at offset eventTimeEnd; the event text is
    // everything after it.
    std::string mark = " pid " + std::to_string(pid) + " ";
    for (const std::string& line : recordLines(programPath)) {
        if (line.compare(0, 6, "event ") != 0 || line.compare(eventTimeEnd, mark.size(), mark) != 0) continue;
        events.push_back(line.substr(eventTimeEnd + mark.size()));
    }
    return events;
}

bool standinFarm::waitForEvent(const std::wstring& programPath, uint32_t pid, const std::string& text, uint32_t ms) {
    return waitUntil(
        [&] {
            // Each 20 ms poll rereads and splits the whole record; an event matches when its text
            // begins with `text`.
            for (const std::string& e : eventsOf(programPath, pid))
                if (e.compare(0, text.size(), text) == 0) return true;
            return false;
        },
        ms);
}

} // namespace kx::test
