// The service control manager, the registry and the module path behind installing and
// uninstalling. Each wrapper is one system call; the error code is read on the line after it.
#include "base/system_info.h"
#include "base/win_handle.h"
#include "install/service_install.h"

namespace kx {

namespace {

// Reinterprets the text in place without converting it: UTF-16 code units are passed to the wide
// system calls as they are, and the caller's string must outlive the call.
const wchar_t* wide(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }
SC_HANDLE serviceHandle(void* h) { return static_cast<SC_HANDLE>(h); }

// Reads GetLastError only when the call failed and returns 0 on success. It must run right after
// its system call, before anything else can overwrite the thread's last error.
uint32_t errorUnless(bool succeeded) { return succeeded ? 0 : GetLastError(); }

class windowsInstallSystem final : public installSystem {
public:
    // Dereferences `written` unconditionally, so the caller must pass a valid pointer.
    uint32_t moduleFileName(char16_t* buffer, uint32_t size, uint32_t* written) override {
        return ownExecutablePath(buffer, size, *written);
    }
    uint32_t openManager(uint32_t rights, void** manager) override {
        *manager = OpenSCManagerW(nullptr, nullptr, rights);
        // The handle is stored even when it is null, so a caller that ignores the code still sees
        // a null manager after a failure.
        return errorUnless(*manager != nullptr);
    }
    // The service's display name is its name. The service is created for its own process, started
    // automatically at boot, with start errors ignored, and with no group, dependencies, account
    // or password given.
    uint32_t createService(void* manager, const char16_t* name, const char16_t* binaryPath, void** service) override {
        *service = CreateServiceW(serviceHandle(manager), wide(name), wide(name), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                  SERVICE_AUTO_START, SERVICE_ERROR_IGNORE, wide(binaryPath), nullptr, nullptr, nullptr, nullptr,
                                  nullptr);
        return errorUnless(*service != nullptr);
    }
    uint32_t openService(void* manager, const char16_t* name, uint32_t rights, void** service) override {
        *service = OpenServiceW(serviceHandle(manager), wide(name), rights);
        return errorUnless(*service != nullptr);
    }
    uint32_t setDescription(void* service, const char16_t* description) override {
        SERVICE_DESCRIPTIONW text = {const_cast<wchar_t*>(wide(description))};
        return errorUnless(ChangeServiceConfig2W(serviceHandle(service), SERVICE_CONFIG_DESCRIPTION, &text) != 0);
    }
    // At most 8 restart actions are kept. With count 10, the first 8 delays are used and cActions
    // is 8. Each action restarts the service after its delay in milliseconds, and `resetSeconds`
    // is the period after which the failure count starts again.
    uint32_t setRestartActions(void* service, uint32_t resetSeconds, const uint32_t* delaysMs, uint32_t count) override {
        SC_ACTION actions[8] = {};
        if (count > 8) count = 8;
        for (uint32_t i = 0; i < count; ++i) actions[i] = {SC_ACTION_RESTART, delaysMs[i]};
        SERVICE_FAILURE_ACTIONSW settings = {};
        settings.dwResetPeriod = resetSeconds;
        settings.cActions = count;
        settings.lpsaActions = actions;
        return errorUnless(ChangeServiceConfig2W(serviceHandle(service), SERVICE_CONFIG_FAILURE_ACTIONS, &settings) != 0);
    }
    // Controls whether the failure actions also apply when the service stops with an error code
    // instead of crashing.
    uint32_t setActionsOnNonCrashFailures(void* service, bool on) override {
        SERVICE_FAILURE_ACTIONS_FLAG flag = {on ? TRUE : FALSE};
        return errorUnless(ChangeServiceConfig2W(serviceHandle(service), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag) != 0);
    }
    uint32_t setPreshutdownTimeout(void* service, uint32_t timeoutMs) override {
        SERVICE_PRESHUTDOWN_INFO info = {timeoutMs};
        return errorUnless(ChangeServiceConfig2W(serviceHandle(service), SERVICE_CONFIG_PRESHUTDOWN_INFO, &info) != 0);
    }
    // The status is zeroed first, so a failed query reports state 0 together with the error code.
    // The error is read before `state` is written.
    uint32_t queryState(void* service, uint32_t* state) override {
        SERVICE_STATUS status = {};
        BOOL ok = QueryServiceStatus(serviceHandle(service), &status);
        uint32_t error = errorUnless(ok != 0);
        *state = status.dwCurrentState;
        return error;
    }
    // The status the call fills in is discarded, and only success or the error code is returned.
    uint32_t control(void* service, uint32_t control) override {
        SERVICE_STATUS status = {};
        return errorUnless(ControlService(serviceHandle(service), control, &status) != 0);
    }
    uint32_t startService(void* service) override { return errorUnless(StartServiceW(serviceHandle(service), 0, nullptr) != 0); }
    uint32_t deleteService(void* service) override { return errorUnless(DeleteService(serviceHandle(service)) != 0); }
    void closeService(void* handle) override { CloseServiceHandle(serviceHandle(handle)); }
    // The key is opened under HKEY_LOCAL_MACHINE for writing and kept across restarts. The
    // registry call returns its error code directly, so GetLastError is not used, and on failure
    // the caller gets a null key.
    uint32_t createKey(const char16_t* path, void** key) override {
        HKEY raw = nullptr;
        LONG error = RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide(path), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &raw, nullptr);
        *key = error == ERROR_SUCCESS ? raw : nullptr;
        return static_cast<uint32_t>(error);
    }
    uint32_t setValue(void* key, const char16_t* name, uint32_t type, const void* data, uint32_t bytes) override {
        return static_cast<uint32_t>(RegSetValueExW(static_cast<HKEY>(key), wide(name), 0, type, static_cast<const BYTE*>(data), bytes));
    }
    void closeKey(void* key) override { RegCloseKey(static_cast<HKEY>(key)); }
};

} // namespace

// One instance is built on first use, and the language makes that initialisation thread-safe.
// Every caller shares it.
installSystem& platformInstallSystem() {
    static windowsInstallSystem system;
    return system;
}

} // namespace kx
