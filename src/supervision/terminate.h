// Killing a farm program with the processes it started, and the privileges of the service's own
// token that this and the login-user start need.
#pragma once

#include <cstdint>

namespace kx {

class _serviceHost;
class _processTable;

// The calls that reach other processes and the service's own token. The real one
// (terminate_win.cpp) calls Windows; tests script a machine of their own. Calls that can fail
// return the system error code, 0 on success; handles are opaque, null when there is none.
class processAccess {
public:
    virtual ~processAccess() = default;
    // OpenProcess with PROCESS_ALL_ACCESS, the handle not inheritable.
    virtual uint32_t openProcess(uint32_t pid, void** process) = 0;
    virtual uint32_t terminateProcess(void* process, uint32_t exitCode) = 0;
    virtual void closeProcess(void* process) = 0;
    // When the process was created (100-nanosecond units since 1601, as the system keeps it),
    // read with the least rights that allow it.
    virtual uint32_t creationTime(uint32_t pid, uint64_t* time) = 0;
    // The same through a handle from openProcess (process `pid`), so that the time read is that
    // of the process the handle will act on.
    virtual uint32_t creationTimeOf(void* process, uint32_t pid, uint64_t* time) {
        (void)process;
        return creationTime(pid, time);
    }
    // OpenProcessToken of this process for TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY.
    virtual uint32_t openOwnToken(void** token) = 0;
    // LookupPrivilegeValueW on the local system.
    virtual uint32_t lookupPrivilege(const char16_t* name, uint64_t* luid) = 0;
    // AdjustTokenPrivileges enabling one privilege. The call's own failure is its error code;
    // `notAllAssigned` tells a call that succeeded but left the last error at 1300.
    virtual uint32_t enableTokenPrivilege(void* token, uint64_t luid, bool wantPreviousState, bool* notAllAssigned) = 0;
    virtual void closeToken(void* token) = 0;
    // Called once the walk of a termination has reached every process. Windows has killed them
    // already; Linux asked them with SIGTERM and now waits for them, then sends SIGKILL.
    virtual void finishTermination() {}
};

processAccess& theProcessAccess();
void setProcessAccess(processAccess* access); // null restores the platform's
processAccess& platformProcessAccess();

// Generations below a program that are killed with it: its children and their children.
constexpr int descendantDepth = 2;
constexpr uint32_t killedExitCode = 1;
constexpr uint32_t errorNotAllAssigned = 1300;

// Kills the processes that `pid` started, `depth` generations down, each after its own
// descendants, as the table lists them. A process listed with `pid` as its parent is taken for
// its child only when it was created no earlier than `pid`: ids are given out again, and a parent
// id outlives the parent.
void terminateDescendants(_serviceHost& service, const _processTable& table, uint32_t pid, int depth);
// Kills one process with exit code 1; failures go to the error log. A process created after
// `listedBefore` (the time its table was read) holds a reused id and is left running.
void terminatePid(_serviceHost& service, uint32_t pid, uint64_t listedBefore);
// Enables the privilege in the service's own token; failures go to the error log.
void enablePrivilege(_serviceHost& service, const char16_t* name);
// Enables "SeDebugPrivilege" without a word; true when the token has it enabled.
bool enableDebugPrivilege();

} // namespace kx
