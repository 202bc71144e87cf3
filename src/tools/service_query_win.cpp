#include <string>
#include <vector>

#include "base/win_handle.h"
#include "tools/service_query.h"

namespace kx {

namespace {

struct scHandle {
    SC_HANDLE h = nullptr;
    ~scHandle() {
        if (h) CloseServiceHandle(h);
    }
};

std::string recoveryText(SC_HANDLE service) {
    DWORD needed = 0;
    QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, nullptr, 0, &needed);
    if (needed == 0) return "";
    std::vector<unsigned char> buffer(needed);
    if (!QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, buffer.data(), needed, &needed)) return "";
    const auto* actions = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer.data());
    std::string text;
    for (DWORD i = 0; i < actions->cActions; ++i) {
        if (!text.empty()) text += ", ";
        const SC_ACTION& a = actions->lpsaActions[i];
        text += a.Type == SC_ACTION_RESTART ? "restart" : a.Type == SC_ACTION_NONE ? "none" : "other";
        text += " after " + std::to_string(a.Delay / 1000) + " s";
    }
    if (!text.empty()) text += "; failure count reset after " + std::to_string(actions->dwResetPeriod) + " s";
    return text;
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
    SERVICE_STATUS status = {};
    if (QueryServiceStatus(service.h, &status)) {
        q.state = status.dwCurrentState;
        q.win32ExitCode = status.dwWin32ExitCode;
        q.serviceExitCode = status.dwServiceSpecificExitCode;
    }
    q.recovery = recoveryText(service.h);
    return q;
}

} // namespace kx
