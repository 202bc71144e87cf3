/*
 * Carries out the portable steps of installing and removing the Windows service, making each
 * system call through theInstallSystem(). That is the installSystem set by setInstallSystem, or
 * the platform's when none is set. Install registers the event-log source and opens the manager,
 * then creates the service with its quoted module path. A new service gets a description, recovery
 * settings and a start; an existing one is only started and reported as not installed. Uninstall
 * opens the manager and the service, waits for a stop, then deletes it. ownedHandle closes every
 * opened handle on each return path.
 */
#include "install/service_install.h"

#include "base/clock.h"
#include "base/console.h"
#include "base/error_text.h"
#include "base/fixed_string.h"
#include "base/service_names.h"

namespace kx {

namespace {

// Null until setInstallSystem is given a system, and again after it is given null.
installSystem* installedSystem = nullptr;

// Closes a handle of the install system when the operation leaves: `Close` is the call that
// releases it (closeService for manager and service handles, closeKey for registry keys).
template <void (installSystem::*Close)(void*)> class ownedHandle {
public:
    ownedHandle() = default;
    // The close goes through whatever theInstallSystem() returns at scope exit, so the installed
    // system must not change while a handle is held.
    ~ownedHandle() {
        if (handle) (theInstallSystem().*Close)(handle);
    }
    ownedHandle(const ownedHandle&) = delete;
    ownedHandle& operator=(const ownedHandle&) = delete;
    void* handle = nullptr;
};
using ownedService = ownedHandle<&installSystem::closeService>;
using ownedKey = ownedHandle<&installSystem::closeKey>;

constexpr uint32_t installManagerRights = managerConnect | managerCreateService;                  // 0x3
// queryState, startService and the continue request of startInstalledService need these rights.
constexpr uint32_t existingServiceRights = serviceQueryStatus | serviceStart | servicePauseContinue; // 0x54
constexpr uint32_t uninstallManagerRights = managerConnect;                                         // 0x1
// Covers stopAndWait's query and stop as well as deleteService.
constexpr uint32_t uninstallServiceRights = deleteRight | serviceStopRight | serviceQueryStatus;    // 0x10024

// The module path into `path`, read with room for `size` characters. A path the system had to
// cut names another file and counts as a failure, as does an empty one.
bool readModulePath(wstr500& path, uint32_t size, uint32_t& error) {
    // One more element than the capacity and zero-filled; `size` is clamped, so the call can never
    // write past the buffer.
    char16_t buffer[wstr500::capacity + 1] = {};
    if (size > wstr500::capacity) size = wstr500::capacity;
    uint32_t written = 0;
    error = theInstallSystem().moduleFileName(buffer, size, &written);
    // A cut path reports written == size: with size 250, a 300-character path gives written 250
    // and is turned into errorInsufficientBuffer.
    if (error == 0 && written >= size) error = errorInsufficientBuffer;
    // An empty path also fails, with `error` left as the call returned it.
    if (error != 0 || written == 0) return false;
    path.assign(textView<char16_t>(buffer, written));
    return true;
}

// A failed setting leaves a service that runs, only without it: a warning, not a failed install.
void warnUnless(uint32_t error, const char* what) {
    if (error != 0) consolePrint("Warning: could not set the %s of the service: %s \n", what, systemErrorText(error).c_str());
}

// Restarts after a failure (a configuration error too, which ends with a service-specific exit
// code), and time enough for the stop path at shutdown.
void setRecovery(void* service) {
    installSystem& sys = theInstallSystem();
    // 3 is the number of entries in restartDelaysMs.
    warnUnless(sys.setRestartActions(service, failureResetSeconds, restartDelaysMs, 3), "recovery actions");
    warnUnless(sys.setActionsOnNonCrashFailures(service, true), "recovery on non-crash failures");
    warnUnless(sys.setPreshutdownTimeout(service, preshutdownTimeoutMs), "pre-shutdown time-out");
}

// A failed query counts as "not in that state", so stopAndWait keeps polling rather than stopping
// early.
bool isState(void* service, uint32_t wanted) {
    uint32_t state = 0;
    return theInstallSystem().queryState(service, &state) == 0 && state == wanted;
}

} // namespace

uint32_t installSystem::setRestartActions(void*, uint32_t, const uint32_t*, uint32_t) { return errorNotSupported; }
uint32_t installSystem::setActionsOnNonCrashFailures(void*, bool) { return errorNotSupported; }
uint32_t installSystem::setPreshutdownTimeout(void*, uint32_t) { return errorNotSupported; }

installSystem& theInstallSystem() { return installedSystem ? *installedSystem : platformInstallSystem(); }
void setInstallSystem(installSystem* system) { installedSystem = system; }

bool registerEventSource() {
    installSystem& sys = theInstallSystem();
    wstr500 exePath;
    uint32_t error = 0;
    // Room for 250 characters here, so a module path of 250 or more characters fails.
    if (!readModulePath(exePath, 250, error)) {
        consolePrint("Error installing service event messages: Could not get application name!");
        return false;
    }
    wstr500 keyPath;
    keyPath.append("SYSTEM\\CurrentControlSet\\Services\\EventLog\\");
    keyPath.append("Application");
    keyPath.append(u'\\');
    keyPath.append(serviceName);
    // A key path longer than 260 characters is cut, not rejected.
    keyPath.setLength(keyPath.length > 260 ? 260 : keyPath.length);

    // The key is closed on every return below.
    ownedKey key;
    if (sys.createKey(keyPath.c_str(), &key.handle) != 0) {
        consolePrint("Error installing service event messages: Could not create the registry key.");
        return false;
    }
    // Byte count including the terminating null: a 20-character path takes 42 bytes.
    const uint32_t pathBytes = static_cast<uint32_t>((exePath.length + 1) * sizeof(char16_t));
    const uint32_t types = 7; // error, warning, information
    const uint32_t categories = 1;
    if (sys.setValue(key.handle, u"EventMessageFile", registryExpandString, exePath.c_str(), pathBytes) != 0) {
        consolePrint("Error installing service event messages: Could not set the event message file.");
        return false;
    }
    if (sys.setValue(key.handle, u"TypesSupported", registryDword, &types, sizeof(types)) != 0) {
        consolePrint("Error installing service event messages:  Could not set the supported types.");
        return false;
    }
    if (sys.setValue(key.handle, u"CategoryMessageFile", registryExpandString, exePath.c_str(), pathBytes) != 0) {
        consolePrint("Error installing service event messages: Could not set the category message file.");
        return false;
    }
    if (sys.setValue(key.handle, u"CategoryCount", registryDword, &categories, sizeof(categories)) != 0) {
        consolePrint("Error installing service event messages: Could not set the category count.");
        return false;
    }
    return true;
}

// Every path returns true, so a start that fails is printed but never fails the caller.
bool startInstalledService(void* service) {
    installSystem& sys = theInstallSystem();
    uint32_t state = 0;
    if (sys.queryState(service, &state) != 0) {
        consolePrint("Unable to start service, unknown service status");
        return true;
    }
    if (state == stateRunning) return true;
    if (state == statePaused) {
        uint32_t error = sys.control(service, controlContinue);
        if (error != 0) consolePrint("Unable to ControlService: %s \n", systemErrorText(error).c_str());
    } else if (state == stateStopped) {
        uint32_t error = sys.startService(service);
        if (error != 0) {
            consolePrint("Unable to Start Service '%s': %s \n", narrowOf<249>(serviceName).c_str(), systemErrorText(error).c_str());
        }
    } else {
        consolePrint("Unable to start service, unknown service status");
    }
    return true;
}

bool stopAndWait(void* service) {
    // An already stopped service gets no stop request.
    if (isState(service, stateStopped)) return true;
    uint32_t error = theInstallSystem().control(service, controlStop);
    // A refused stop request is printed, and polling still follows.
    if (error != 0) consolePrint("%s", systemErrorText(error).c_str());
    // At most five checks, about 3.75 s of sleeping after the request.
    for (int poll = 0; poll < 5; ++poll) {
        consolePrint("Waiting for service to stop\n");
        theClock().sleep(750);
        if (isState(service, stateStopped)) return true;
    }
    return false;
}

bool installWindowsService() {
    installSystem& sys = theInstallSystem();
    // The result is ignored: the installation goes on without an event source.
    registerEventSource();
    ownedService manager;
    uint32_t error = sys.openManager(installManagerRights, &manager.handle);
    if (error != 0) {
        consolePrint("Unable to OpenSCManager: %s \n", systemErrorText(error).c_str());
        return false;
    }
    wstr500 exePath;
    // Here the path may take up to 261 characters.
    if (!readModulePath(exePath, 261, error)) {
        consolePrint("Unable to read the path of this executable: %s \n", systemErrorText(error).c_str());
        return false;
    }
    // Quoted, so that a path with blanks ("C:\Program Files\...") cannot be read as
    // "C:\Program.exe" with arguments by the service control manager.
    wstr500 binaryPath;
    binaryPath.append(u'"');
    binaryPath.append(exePath);
    binaryPath.append(u'"');

    ownedService service;
    error = sys.createService(manager.handle, serviceName.c_str(), binaryPath.c_str(), &service.handle);
    // The description, recovery and start results do not change the outcome; the new service
    // counts as installed.
    if (error == 0) {
        sys.setDescription(service.handle, serviceDescription.c_str());
        setRecovery(service.handle);
        startInstalledService(service.handle);
        return true;
    }
    if (error == errorServiceExists) {
        ownedService existing;
        error = sys.openService(manager.handle, serviceName.c_str(), existingServiceRights, &existing.handle);
        // A service that is there but cannot be reached is not an installation that worked.
        if (error != 0) {
            consolePrint("Unable to OpenService: %s \n", systemErrorText(error).c_str());
            return false;
        }
        // An existing service is started, but the call still reports that nothing was installed.
        startInstalledService(existing.handle);
        consolePrint("Service already installed and running\n");
        return false;
    }
    consolePrint("Unable to CreateService: %s \n", systemErrorText(error).c_str());
    return false;
}

bool uninstallWindowsService() {
    installSystem& sys = theInstallSystem();
    ownedService manager;
    uint32_t error = sys.openManager(uninstallManagerRights, &manager.handle);
    if (error != 0) {
        consolePrint("%s\n", systemErrorText(error).c_str());
        return false;
    }
    ownedService service;
    error = sys.openService(manager.handle, serviceName.c_str(), uninstallServiceRights, &service.handle);
    if (error != 0) {
        consolePrint("%s\n", systemErrorText(error).c_str());
        return false;
    }
    // A service that has not stopped within the polls is left installed and not deleted.
    if (!stopAndWait(service.handle)) {
        consolePrint("Cannot uninstall, kxService cannot be stopped\n");
        return false;
    }
    error = sys.deleteService(service.handle);
    if (error != 0) {
        consolePrint("%s\n", systemErrorText(error).c_str());
        return false;
    }
    return true;
}

} // namespace kx
