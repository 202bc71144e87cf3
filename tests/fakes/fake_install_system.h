// A scripted service control manager and registry for the installation steps: one service that
// can be missing, stopped, running, paused or on its way to stop, a registry that keeps what is
// written, and a chosen error code for any call. Installs itself for its lifetime; a fake made
// while another is installed hands back to that one when it goes.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "install/service_install.h"

namespace kx::test {

class fakeInstallSystem final : public installSystem {
public:
    fakeInstallSystem();
    ~fakeInstallSystem() override;

    struct registryValue {
        uint32_t type = 0;
        std::vector<uint8_t> data;
    };

    // ---- the script ----
    std::u16string modulePath = u"C:\\Nimbar\\bin\\win64\\kxAutostartservice.exe";
    // Call name ("openManager", "createService", "openService", "queryState", "control",
    // "startService", "deleteService", "createKey", "moduleFileName", "setRestartActions",
    // "setActionsOnNonCrashFailures", "setPreshutdownTimeout", or "setValue " + value name) =>
    // the error code it fails with.
    std::map<std::string, uint32_t> failures;
    bool installed = false;
    uint32_t state = 1; // stopped
    // Status queries after a stop request until the service has stopped; -1: it never does.
    int stopAfterQueries = 1;

    // ---- what happened ----
    std::u16string binaryPath, description;
    // Every call with its rights or control code: "openManager 0x3", "control 1", ...
    std::vector<std::string> calls;
    std::map<std::u16string, std::map<std::u16string, registryValue>> registry;
    std::set<void*> openHandles;

    uint32_t moduleFileName(char16_t* buffer, uint32_t size, uint32_t* written) override;
    uint32_t openManager(uint32_t rights, void** manager) override;
    uint32_t createService(void* manager, const char16_t* name, const char16_t* binaryPath, void** service) override;
    uint32_t openService(void* manager, const char16_t* name, uint32_t rights, void** service) override;
    uint32_t setDescription(void* service, const char16_t* description) override;
    uint32_t queryState(void* service, uint32_t* state) override;
    uint32_t control(void* service, uint32_t control) override;
    uint32_t startService(void* service) override;
    uint32_t deleteService(void* service) override;
    void closeService(void* handle) override;
    uint32_t createKey(const char16_t* path, void** key) override;
    uint32_t setValue(void* key, const char16_t* name, uint32_t type, const void* data, uint32_t bytes) override;
    void closeKey(void* key) override;
    uint32_t setRestartActions(void* service, uint32_t resetSeconds, const uint32_t* delaysMs, uint32_t count) override;
    uint32_t setActionsOnNonCrashFailures(void* service, bool on) override;
    uint32_t setPreshutdownTimeout(void* service, uint32_t timeoutMs) override;

    // The recovery settings last given: "restart <reset s> <delay ms> ...", "nonCrash 1",
    // "preshutdown <ms>", in the order set.
    std::vector<std::string> recovery;

private:
    uint32_t failure(const std::string& call) const;
    installSystem* previous;
    void* newHandle();
    int stopCountdown = -1;
    uintptr_t nextHandle = 0x1000;
    std::map<void*, std::u16string> keys;
};

} // namespace kx::test
