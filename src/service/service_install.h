// Installing and removing the executable as the service "NimbarService", with its event-log
// source. The steps are portable (service_install.cpp); the service control manager, the registry
// and the module path are reached through `installSystem`, whose real implementation
// (service_install_win.cpp) is the default and which tests replace with a scripted one.
// Everything here runs in an interactive console and reports to the console only.
#pragma once

#include <cstdint>

namespace kx {

enum : uint32_t {
    managerConnect = 0x1,
    managerCreateService = 0x2,
    serviceQueryStatus = 0x4,
    serviceStart = 0x10,
    serviceStopRight = 0x20,
    servicePauseContinue = 0x40,
    deleteRight = 0x10000,
    controlContinue = 3,
    errorInsufficientBuffer = 122,
    errorServiceExists = 1073,
    registryExpandString = 2, // REG_EXPAND_SZ
    registryDword = 4,        // REG_DWORD
};

// One wrapper per system call. Handles are opaque and null when there is none. Calls that can
// fail return the system error code (0 on success), read right after the failing call.
class installSystem {
public:
    virtual ~installSystem() = default;
    // GetModuleFileNameW into `size` characters: `written` gets what the call returned (`size`
    // when it had to cut the path), and the error code is that of a call that returned 0.
    virtual uint32_t moduleFileName(char16_t* buffer, uint32_t size, uint32_t* written) = 0;
    // OpenSCManagerW on this machine's active database.
    virtual uint32_t openManager(uint32_t rights, void** manager) = 0;
    // CreateServiceW with all access: own process, automatic start, errors ignored, the local
    // system account, no group, tag or dependencies; `name` is also the display name.
    virtual uint32_t createService(void* manager, const char16_t* name, const char16_t* binaryPath, void** service) = 0;
    virtual uint32_t openService(void* manager, const char16_t* name, uint32_t rights, void** service) = 0;
    // ChangeServiceConfig2W with SERVICE_CONFIG_DESCRIPTION.
    virtual uint32_t setDescription(void* service, const char16_t* description) = 0;
    // QueryServiceStatus: the current state (1 stopped, 4 running, 7 paused, ...).
    virtual uint32_t queryState(void* service, uint32_t* state) = 0;
    virtual uint32_t control(void* service, uint32_t control) = 0;
    virtual uint32_t startService(void* service) = 0;
    virtual uint32_t deleteService(void* service) = 0;
    virtual void closeService(void* handle) = 0;
    // RegCreateKeyExW under HKEY_LOCAL_MACHINE: non-volatile, KEY_WRITE, no class or security.
    virtual uint32_t createKey(const char16_t* path, void** key) = 0;
    virtual uint32_t setValue(void* key, const char16_t* name, uint32_t type, const void* data, uint32_t bytes) = 0;
    virtual void closeKey(void* key) = 0;
};

installSystem& theInstallSystem();
void setInstallSystem(installSystem* system); // null restores the platform's
installSystem& platformInstallSystem();

// Registers the executable as the event-log source of the service; prints its own failures.
bool registerEventSource();
// Starts a stopped service or continues a paused one; prints failures and returns true.
bool startInstalledService(void* service);
// Asks the service to stop and polls five times, 750 ms apart; true once it has stopped.
bool stopAndWait(void* service);

} // namespace kx
