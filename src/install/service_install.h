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
    errorNotSupported = 50,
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

    // Recovery and stop settings of a new service. Platforms without them answer 50
    // (ERROR_NOT_SUPPORTED); the installation only warns about a failure.
    // ChangeServiceConfig2W with SERVICE_CONFIG_FAILURE_ACTIONS: restarts after the given delays
    // (the last repeats for every further failure), the failure count reset after
    // `resetSeconds`.
    virtual uint32_t setRestartActions(void* service, uint32_t resetSeconds, const uint32_t* delaysMs, uint32_t count);
    // ChangeServiceConfig2W with SERVICE_CONFIG_FAILURE_ACTIONS_FLAG: the actions also follow a
    // stop with a non-zero exit code, not only a crash.
    virtual uint32_t setActionsOnNonCrashFailures(void* service, bool on);
    // ChangeServiceConfig2W with SERVICE_CONFIG_PRESHUTDOWN_INFO.
    virtual uint32_t setPreshutdownTimeout(void* service, uint32_t timeoutMs);
};

// What -install asks of the service manager for a new service: restart after 60 s, again after
// 60 s, then every 10 minutes; a day without failure starts the count again.
inline constexpr uint32_t restartDelaysMs[3] = {60000, 60000, 600000};
inline constexpr uint32_t failureResetSeconds = 86400;
// The longest stop of two programs: per program a shutdown request (the server's 5-s wait or a
// commander's start), its 20-s exit wait and a kill, about a minute; with a minute to spare, as
// the configuration may be completed after the installation.
inline constexpr uint32_t preshutdownTimeoutMs = 180000;

installSystem& theInstallSystem();
void setInstallSystem(installSystem* system); // null restores the platform's
installSystem& platformInstallSystem();

// Registers the executable as the event-log source of the service; prints its own failures.
bool registerEventSource();
// Starts a stopped service or continues a paused one; prints failures and returns true.
bool startInstalledService(void* service);
// Asks the service to stop and polls five times, 750 ms apart; true once it has stopped.
bool stopAndWait(void* service);

// "-install" and "-uninstall" with the Windows service manager: the service's registration, its
// recovery actions and event source, then its start; the stop and removal. Both print their
// failures and return whether the step was done.
bool installWindowsService();
bool uninstallWindowsService();

} // namespace kx
