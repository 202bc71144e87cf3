/*
 * Implements the processAccess interface over Win32 calls and hands out one shared instance of it.
 * Every method returns 0 on success or a nonzero Win32 error code. Process and token handles
 * travel as void*, and a handle from openProcess or openOwnToken stays the caller's until it is
 * passed to closeProcess or closeToken.
 */
#include "base/win_handle.h"
#include "supervision/terminate.h"

namespace kx {

// Both asserts stop the build when the headers give these access masks other values than the ones
// written here.
static_assert(PROCESS_ALL_ACCESS == 0x1FFFFF, "the rights the termination opens a process with");
static_assert(TOKEN_ADJUST_PRIVILEGES + TOKEN_QUERY == 0x28);

namespace {

// The code of the call that just failed; never 0, so a failure is never taken for success.
uint32_t lastError() {
    DWORD error = GetLastError();
    return error ? error : ERROR_GEN_FAILURE;
}

// Out-parameters are written only on success, so a failing call leaves the caller's value as it
// was.
class windowsProcessAccess final : public processAccess {
public:
    uint32_t openProcess(uint32_t pid, void** process) override {
        HANDLE handle = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid);
        if (!handle) return lastError();
        *process = handle;
        return 0;
    }
    uint32_t terminateProcess(void* process, uint32_t exitCode) override {
        return TerminateProcess(static_cast<HANDLE>(process), exitCode) ? 0 : lastError();
    }
    void closeProcess(void* process) override { CloseHandle(static_cast<HANDLE>(process)); }

    uint32_t creationTime(uint32_t pid, uint64_t* time) override {
        // Opened with limited query rights only, which is enough for GetProcessTimes, and kept in
        // uniqueNullHandle rather than handed out.
        uniqueNullHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
        if (!process) return lastError();
        FILETIME created, exited, kernel, user;
        // The two 32-bit halves are then joined high first: high 1 and low 5 give 0x100000005.
        if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return lastError();
        *time = (uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime;
        return 0;
    }

    // The pid is ignored: the times are read through the given handle, so they belong to the
    // process that handle opened.
    uint32_t creationTimeOf(void* process, uint32_t, uint64_t* time) override {
        FILETIME created, exited, kernel, user;
        if (!GetProcessTimes(static_cast<HANDLE>(process), &created, &exited, &kernel, &user)) return lastError();
        *time = (uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime;
        return 0;
    }

    uint32_t openOwnToken(void** token) override {
        HANDLE handle = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &handle)) return lastError();
        *token = handle;
        return 0;
    }
    uint32_t lookupPrivilege(const char16_t* name, uint64_t* luid) override {
        LUID value = {};
        // HighPart is a signed LONG; it is cast to uint32_t before the shift so that a negative
        // value fills only the top half.
        if (!LookupPrivilegeValueW(nullptr, reinterpret_cast<const wchar_t*>(name), &value)) return lastError();
        *luid = (uint64_t(static_cast<uint32_t>(value.HighPart)) << 32) | value.LowPart;
        return 0;
    }
    uint32_t enableTokenPrivilege(void* token, uint64_t luid, bool wantPreviousState, bool* notAllAssigned) override {
        TOKEN_PRIVILEGES wanted = {};
        wanted.PrivilegeCount = 1;
        wanted.Privileges[0].Luid.LowPart = static_cast<DWORD>(luid);
        wanted.Privileges[0].Luid.HighPart = static_cast<LONG>(luid >> 32);
        wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        TOKEN_PRIVILEGES previous = {};
        DWORD previousSize = sizeof(previous);
        // The previous state is asked for only when wanted; otherwise a zero size and null
        // pointers are passed.
        BOOL done = AdjustTokenPrivileges(static_cast<HANDLE>(token), FALSE, &wanted, wantPreviousState ? sizeof(previous) : 0,
                                          wantPreviousState ? &previous : nullptr, wantPreviousState ? &previousSize : nullptr);
        // A success sets the last error too: 1300 when the token lacks the privilege.
        DWORD error = GetLastError();
        if (!done) return error ? error : ERROR_GEN_FAILURE;
        *notAllAssigned = error == ERROR_NOT_ALL_ASSIGNED;
        return 0;
    }
    void closeToken(void* token) override { CloseHandle(static_cast<HANDLE>(token)); }
};

} // namespace

processAccess& platformProcessAccess() {
    // A function-local static, built on the first call and then returned to every caller.
    static windowsProcessAccess access;
    return access;
}

} // namespace kx
