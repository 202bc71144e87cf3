/*
 * Starts copies of the spawn_chain program as real processes. Each spawnedProcess owns one process
 * handle, which its destructor uses to kill the process with exit code 9 if it still runs before
 * closing the handle. Moves hand the pid and handle over and leave the source empty, so only one
 * object ends each process.
 */
#include "spawned_processes.h"

#include <utility>

#include "base/win.h"

namespace kx::test {

namespace {
// Widens each byte on its own, so only ASCII paths and names come through unchanged.
std::wstring wideOf(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::wstring ownFolder() {
    wchar_t path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, n);
    // Keeps the path up to and including the last separator; with none, npos plus one wraps to 0
    // and the folder is empty.
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}
} // namespace

std::string spawnChainCopy(const std::string& name) {
    wchar_t current[MAX_PATH] = {};
    DWORD n = GetCurrentDirectoryW(MAX_PATH, current);
    // Zero means failure, and a value of MAX_PATH or more means the folder did not fit the buffer.
    if (n == 0 || n >= MAX_PATH) return "";
    std::wstring target = std::wstring(current, n) + L"\\" + wideOf(name);
    // FALSE lets the copy overwrite an existing file of that name.
    if (!CopyFileW((ownFolder() + L"spawn_chain.exe").c_str(), target.c_str(), FALSE)) return "";
    return std::string(target.begin(), target.end());
}

spawnedProcess::~spawnedProcess() {
    if (!handle) return;
    if (running()) TerminateProcess(handle, 9);
    CloseHandle(handle);
}

spawnedProcess::spawnedProcess(spawnedProcess&& other) noexcept
    : pid(std::exchange(other.pid, 0)), handle(std::exchange(other.handle, nullptr)) {}

spawnedProcess& spawnedProcess::operator=(spawnedProcess&& other) noexcept {
    if (this != &other) {
        // Ends the process this object held before taking over the other's.
        this->~spawnedProcess();
        pid = std::exchange(other.pid, 0);
        handle = std::exchange(other.handle, nullptr);
    }
    return *this;
}

bool spawnedProcess::start(const std::string& program, const std::vector<std::string>& chain, int seconds) {
    // Quoted program, the seconds, then each chain name quoted: start("a.exe", {"b.exe"}, 5) gives
    // "a.exe" 5 "b.exe".
    std::wstring command = L"\"" + wideOf(program) + L"\" " + std::to_wstring(seconds);
    for (const std::string& next : chain) command += L" \"" + wideOf(next) + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(wideOf(program).c_str(), command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                        nullptr, &startup, &started))
        return false;
    // Only the process handle is kept, so the thread handle is closed at once.
    CloseHandle(started.hThread);
    handle = started.hProcess;
    pid = started.dwProcessId;
    return true;
}

bool spawnedProcess::attach(uint32_t id) {
    // Asks for just what the other methods use: waiting, reading the exit code and terminating.
    handle = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, id);
    pid = handle ? id : 0;
    return handle != nullptr;
}

bool spawnedProcess::running() const { return handle && WaitForSingleObject(handle, 0) == WAIT_TIMEOUT; }

int64_t spawnedProcess::exitCode(uint32_t ms) const {
    if (!handle || WaitForSingleObject(handle, ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    if (!GetExitCodeProcess(handle, &code)) return -1;
    return code;
}

bool pollUntil(uint32_t ms, const std::function<bool()>& done) {
    // Checks done before each sleep and once after the last: with ms 120 the checks come at 0, 50,
    // 100 and 150 ms, and a condition already true returns at once.
    for (uint32_t waited = 0;; waited += 50) {
        if (done()) return true;
        if (waited >= ms) return false;
        Sleep(50);
    }
}

} // namespace kx::test
