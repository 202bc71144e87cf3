// Installs and removes the executable as the service "NimbarService". Everything here runs in an
// interactive console and reports to the console only.
#include <cwchar>

#include "base/console.h"
#include "base/clock.h"
#include "base/error_text.h"
#include "base/win_handle.h"
#include "service/autostart_service.h"

namespace kx {

namespace {

// Lets uniqueHandle hold a service control manager or service handle: null means no handle, and a
// valid one is closed with CloseServiceHandle.
struct serviceHandleTraits {
    using handleType = SC_HANDLE;
    static SC_HANDLE invalid() { return nullptr; }
    static bool isValid(SC_HANDLE h) { return h != nullptr; }
    static void close(SC_HANDLE h) { CloseServiceHandle(h); }
};
using uniqueServiceHandle = uniqueHandle<serviceHandleTraits>;

// The same for registry keys, which are closed with RegCloseKey.
struct keyTraits {
    using handleType = HKEY;
    static HKEY invalid() { return nullptr; }
    static bool isValid(HKEY h) { return h != nullptr; }
    static void close(HKEY h) { RegCloseKey(h); }
};
using uniqueKey = uniqueHandle<keyTraits>;

// Views the wstr100's characters as the wchar_t that the wide API takes, without copying them.
const wchar_t* wide(const wstr100& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

constexpr DWORD installManagerRights = SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE;             // 0x3
constexpr DWORD existingServiceRights = SERVICE_QUERY_STATUS | SERVICE_START | SERVICE_PAUSE_CONTINUE; // 0x54
constexpr DWORD uninstallServiceRights = DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS;                // 0x10024

// Brings an installed service to running. A running service is left alone, a paused one is
// continued and a stopped one is started. A failed query or a pending state is only printed, and
// every path returns true, failures included.
bool startInstalledService(SC_HANDLE service) {
    SERVICE_STATUS status = {};
    if (!QueryServiceStatus(service, &status)) {
        consolePrint("Unable to start service, unknown service status");
        return true;
    }
    switch (status.dwCurrentState) {
    case SERVICE_RUNNING:
        return true;
    case SERVICE_PAUSED:
        if (!ControlService(service, SERVICE_CONTROL_CONTINUE, &status))
            consolePrint("Unable to ControlService: %s \n", systemErrorText().c_str());
        break;
    case SERVICE_STOPPED:
        if (!StartServiceW(service, 0, nullptr)) {
            str250 reason = systemErrorText();
            consolePrint("Unable to Start Service '%s': %s \n", narrowOf<249>(serviceName).c_str(), reason.c_str());
        }
        break;
    default:
        consolePrint("Unable to start service, unknown service status");
        break;
    }
    return true;
}

bool stopAndWait(SC_HANDLE service) {
    SERVICE_STATUS status = {};
    // A service that is already stopped gets no stop request.
    if (QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_STOPPED) return true;
    // A refused stop request is printed, but the polls still run, so a service that stops anyway
    // is still seen.
    if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) consolePrint("%s", systemErrorText().c_str());
    // At most five polls 750 ms apart, so about 3.75 s pass before this gives up with false.
    for (int poll = 0; poll < 5; ++poll) {
        consolePrint("Waiting for service to stop\n");
        theClock().sleep(750);
        if (QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_STOPPED) return true;
    }
    return false;
}

} // namespace

bool registerEventSource() {
    wchar_t exePath[255] = {};
    if (GetModuleFileNameW(nullptr, exePath, 250) == 0) {
        consolePrint("Error installing service event messages: Could not get application name!");
        return false;
    }
    // One element more than _snwprintf may write, so the zeroed last element keeps a cut key path
    // terminated.
    wchar_t keyPath[261] = {};
    // The Application\<service name> source key under the event log's services key; its values
    // name this executable as the message file.
    _snwprintf(keyPath, 260, L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\%ls\\%ls", L"Application", wide(serviceName));

    HKEY raw = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &raw, nullptr) !=
        ERROR_SUCCESS) {
        consolePrint("Error installing service event messages: Could not create the registry key.");
        return false;
    }
    uniqueKey key(raw);
    // The size in bytes includes the terminating null: a 20-character path gives (20 + 1) * 2 =
    // 42.
    auto pathBytes = static_cast<DWORD>((wcslen(exePath) + 1) * sizeof(wchar_t));
    // Error, warning and information events, 1 | 2 | 4 = 7.
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    const DWORD categories = 1;
    if (RegSetValueExW(key.get(), L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(exePath), pathBytes) != ERROR_SUCCESS) {
        consolePrint("Error installing service event messages: Could not set the event message file.");
        return false;
    }
    if (RegSetValueExW(key.get(), L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types), sizeof(types)) != ERROR_SUCCESS) {
        consolePrint("Error installing service event messages:  Could not set the supported types.");
        return false;
    }
    if (RegSetValueExW(key.get(), L"CategoryMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(exePath), pathBytes) !=
        ERROR_SUCCESS) {
        consolePrint("Error installing service event messages: Could not set the category message file.");
        return false;
    }
    if (RegSetValueExW(key.get(), L"CategoryCount", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&categories), sizeof(categories)) !=
        ERROR_SUCCESS) {
        consolePrint("Error installing service event messages: Could not set the category count.");
        return false;
    }
    return true;
}

// The event source is registered first; registerEventSource prints its own failures, and they do
// not stop the install.
bool _kxAutostartservice::installService() {
    registerEventSource();
    uniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, installManagerRights));
    if (!manager) {
        consolePrint("Unable to OpenSCManager: %s \n", systemErrorText().c_str());
        return false;
    }
    wchar_t exePath[262] = {};
    DWORD n = GetModuleFileNameW(nullptr, exePath, 261);
    // 261 characters were offered. A return of 0 is a failure, and a return of 261 means the path
    // was cut, which is reported as an insufficient buffer.
    if (n == 0 || n >= 261) {
        consolePrint("Unable to read the path of this executable: %s \n", systemErrorText(n == 0 ? 0xFFFFFFFF : ERROR_INSUFFICIENT_BUFFER).c_str());
        return false;
    }
    // Quoted, so that a path with blanks ("C:\Program Files\...") cannot be read as
    // "C:\Program.exe" with arguments by the service control manager.
    wchar_t binaryPath[266] = {};
    // Two quotes around a path of at most 260 characters fit within the 265 characters written.
    _snwprintf(binaryPath, 265, L"\"%ls\"", exePath);

    // The name serves as both the service name and the display name. The service runs in its own
    // process under the local system account, starts automatically, and its start errors are
    // ignored.
    uniqueServiceHandle service(CreateServiceW(manager.get(), wide(serviceName), wide(serviceName), SERVICE_ALL_ACCESS,
                                               SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_IGNORE, binaryPath,
                                               nullptr, nullptr, nullptr, nullptr, nullptr));
    if (service) {
        SERVICE_DESCRIPTIONW description = {const_cast<wchar_t*>(wide(serviceDescription))};
        // The description's result is not checked, and the new service is started at once.
        ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &description);
        startInstalledService(service.get());
        return true;
    }
    // Read straight after CreateServiceW, before any other call can replace the error code.
    DWORD error = GetLastError();
    if (error == ERROR_SERVICE_EXISTS) {
        // An existing service is opened with query, start and pause/continue rights so it can be
        // brought to running. If it cannot be opened, the install counts as done; if it is opened,
        // the already-installed message follows and false is returned.
        uniqueServiceHandle existing(OpenServiceW(manager.get(), wide(serviceName), existingServiceRights));
        if (!existing) return true;
        startInstalledService(existing.get());
        consolePrint("Service already installed and running\n");
        return false;
    }
    consolePrint("Unable to CreateService: %s \n", systemErrorText(error).c_str());
    return false;
}

bool _kxAutostartservice::uninstallService() {
    // The connect right alone is enough to open an existing service.
    uniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        consolePrint("%s\n", systemErrorText().c_str());
        return false;
    }
    // These rights cover stopping the service, polling its state and deleting it.
    uniqueServiceHandle service(OpenServiceW(manager.get(), wide(serviceName), uninstallServiceRights));
    if (!service) {
        consolePrint("%s\n", systemErrorText().c_str());
        return false;
    }
    bool result = false;
    // The service is deleted only once it has stopped; one that does not stop within the polls
    // stays installed, and false is returned.
    if (stopAndWait(service.get())) {
        if (DeleteService(service.get()))
            result = true;
        else
            consolePrint("%s\n", systemErrorText().c_str());
    } else {
        consolePrint("Cannot uninstall, kxService cannot be stopped\n");
    }
    return result;
}

} // namespace kx
