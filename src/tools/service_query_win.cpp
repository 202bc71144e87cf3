/*
 * Asks the Windows service control manager about the installed service: whether the manager can be
 * reached, whether the service exists, and its state, exit codes, process id and recovery actions.
 * queryInstalledService fills a serviceQuery step by step and returns at the first handle it
 * cannot open, so the flags for later steps stay false. serviceProcessCheck trusts the manager's
 * answer first and falls back to the process's own start mark.
 */
#include <string>
#include <vector>

#include "base/error_text.h"
#include "base/system_info.h"
#include "base/win_handle.h"
#include "tools/service_query.h"

namespace kx {

namespace {

// Closes the handle when it leaves scope, so each early return in queryInstalledService releases
// whatever was opened.
struct scHandle {
    SC_HANDLE h = nullptr;
    ~scHandle() {
        if (h) CloseServiceHandle(h);
    }
};

// False when the query failed (the reason in `error`): the recovery is then unknown, not none.
bool recoveryText(SC_HANDLE service, std::string& text, std::string& error) {
    DWORD needed = 0;
    // This first call, with no buffer, only learns the size, so failing with
    // ERROR_INSUFFICIENT_BUFFER is the expected outcome.
    if (!QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, nullptr, 0, &needed)) {
        DWORD code = GetLastError();
        if (code != ERROR_INSUFFICIENT_BUFFER || needed == 0) {
            error = systemErrorText(code).c_str();
            return false;
        }
    }
    // If the first call succeeded without reporting a size, the buffer is still at least the fixed
    // structure's size.
    std::vector<unsigned char> buffer(needed ? needed : sizeof(SERVICE_FAILURE_ACTIONSW));
    if (!QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, buffer.data(), static_cast<DWORD>(buffer.size()), &needed)) {
        error = systemErrorText().c_str();
        return false;
    }
    const auto* actions = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer.data());
    text.clear();
    for (DWORD i = 0; i < actions->cActions; ++i) {
        if (!text.empty()) text += ", ";
        const SC_ACTION& a = actions->lpsaActions[i];
        text += a.Type == SC_ACTION_RESTART ? "restart" : a.Type == SC_ACTION_NONE ? "none" : "other";
        // Delays are in milliseconds and integer division truncates them, so 1500 shows as "1 s".
        text += " after " + std::to_string(a.Delay / 1000) + " s";
    }
    if (!text.empty()) text += "; failure count reset after " + std::to_string(actions->dwResetPeriod) + " s";
    return true;
}

} // namespace

serviceQuery queryInstalledService() {
    serviceQuery q;
    scHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
    if (!manager.h) return q;
    q.available = true;
    scHandle service{OpenServiceW(manager.h, L"NimbarService", SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG)};
    if (!service.h) return q;
    q.installed = true;
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    if (QueryServiceStatusEx(service.h, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed)) {
        q.stateKnown = true;
        q.state = status.dwCurrentState;
        q.win32ExitCode = status.dwWin32ExitCode;
        q.serviceExitCode = status.dwServiceSpecificExitCode;
        q.processId = status.dwProcessId;
    } else {
        q.queryError = systemErrorText().c_str();
    }
    // A failed recovery query writes its reason into the same queryError that a failed status
    // query used.
    q.recoveryKnown = recoveryText(service.h, q.recovery, q.queryError);
    return q;
}

processCheck serviceProcessCheck(int64_t pid, int64_t startMark, const serviceQuery& query) {
    if (pid <= 0) return processCheck::unknown;
    if (query.available && query.installed && query.stateKnown) {
        // The manager knows the process the service runs in; stopped, it runs in none.
        return query.processId == pid && query.state != 1 ? processCheck::runs : processCheck::gone;
    }
    // An administrator may open the service's process; anyone else learns nothing here.
    int64_t mark = processStartMark(pid);
    // Both marks must be known. A reused pid belongs to a later process with a different mark, so
    // it counts as gone.
    if (mark != 0 && startMark != 0) return mark == startMark ? processCheck::runs : processCheck::gone;
    return processCheck::unknown;
}

} // namespace kx
