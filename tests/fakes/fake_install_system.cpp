/*
 * Simulates the service manager and registry calls that installation makes. Each call is appended
 * to calls, with a hex number where it takes one, and can fail with a scripted error looked up by
 * call name. Handles are fake pointers that are never dereferenced: one that is not open yields 6.
 * One service is simulated, with an installed flag and a state that moves between stopped,
 * running, stop pending and paused. Registry writes are kept per key path. The constructor
 * remembers the install system that was active and the destructor puts it back.
 */
#include "fake_install_system.h"

#include <cstdio>

namespace kx::test {

namespace {
// Service states and error numbers as their names say, so the code under test sees the values its
// real calls would return.
constexpr uint32_t stopped = 1, stopPending = 3, running = 4, paused = 7;
constexpr uint32_t serviceDoesNotExist = 1060, notActive = 1062, alreadyRunning = 1056, cannotAccept = 1052;
constexpr uint32_t invalidHandle = 6;

std::string withNumber(const char* call, uint32_t value) {
    char text[64];
    // For example, ("control", 1) gives "control 0x1"; hex digits come out in lower case.
    std::snprintf(text, sizeof(text), "%s 0x%x", call, static_cast<unsigned>(value));
    return text;
}
} // namespace

fakeInstallSystem::fakeInstallSystem() : previous(&theInstallSystem()) { setInstallSystem(this); }
// The earlier system is restored, except that nullptr is passed when the one found at construction
// was platformInstallSystem().
fakeInstallSystem::~fakeInstallSystem() { setInstallSystem(previous == &platformInstallSystem() ? nullptr : previous); }

// Zero means no scripted failure. setValue is looked up as "setValue " followed by the value's
// name.
uint32_t fakeInstallSystem::failure(const std::string& call) const {
    auto found = failures.find(call);
    return found == failures.end() ? 0 : found->second;
}

// Handles are successive addresses 0x10 apart; only their presence in openHandles gives them
// meaning.
void* fakeInstallSystem::newHandle() {
    void* handle = reinterpret_cast<void*>(nextHandle);
    nextHandle += 0x10;
    openHandles.insert(handle);
    return handle;
}

// As GetModuleFileNameW: a path that does not fit is cut to size - 1 characters, and the call
// then returns size.
uint32_t fakeInstallSystem::moduleFileName(char16_t* buffer, uint32_t size, uint32_t* written) {
    calls.push_back(withNumber("moduleFileName", size));
    *written = 0;
    if (uint32_t error = failure("moduleFileName")) return error;
    if (size == 0) return 0;
    // For a 10-character path with size 8, seven characters and a zero are written and written is
    // 8. With size 11, all 10 characters fit and written is 10. A result equal to size is how the
    // caller sees truncation.
    std::size_t n = modulePath.size() < size ? modulePath.size() : size - 1;
    modulePath.copy(buffer, n);
    buffer[n] = 0;
    *written = modulePath.size() < size ? static_cast<uint32_t>(n) : size;
    return 0;
}

uint32_t fakeInstallSystem::openManager(uint32_t rights, void** manager) {
    calls.push_back(withNumber("openManager", rights));
    *manager = nullptr;
    if (uint32_t error = failure("openManager")) return error;
    *manager = newHandle();
    return 0;
}

uint32_t fakeInstallSystem::createService(void* manager, const char16_t*, const char16_t* path, void** service) {
    calls.push_back("createService");
    *service = nullptr;
    // Checks run in a fixed order: an unknown manager handle, then a scripted failure, then 1073
    // when the service is already installed.
    if (!openHandles.count(manager)) return invalidHandle;
    if (uint32_t error = failure("createService")) return error;
    if (installed) return 1073;
    installed = true;
    // A new service starts stopped, and its binary path is kept for the test to compare.
    state = stopped;
    binaryPath = path;
    *service = newHandle();
    return 0;
}

uint32_t fakeInstallSystem::openService(void* manager, const char16_t*, uint32_t rights, void** service) {
    calls.push_back(withNumber("openService", rights));
    *service = nullptr;
    if (!openHandles.count(manager)) return invalidHandle;
    if (uint32_t error = failure("openService")) return error;
    // Opening needs only an installed service; rights are recorded but never checked.
    if (!installed) return serviceDoesNotExist;
    *service = newHandle();
    return 0;
}

uint32_t fakeInstallSystem::setDescription(void* service, const char16_t* text) {
    calls.push_back("setDescription");
    if (!openHandles.count(service)) return invalidHandle;
    description = text;
    return 0;
}

uint32_t fakeInstallSystem::setRestartActions(void* service, uint32_t resetSeconds, const uint32_t* delaysMs, uint32_t count) {
    calls.push_back("setRestartActions");
    if (!openHandles.count(service)) return invalidHandle;
    if (uint32_t error = failure("setRestartActions")) return error;
    std::string text = "restart " + std::to_string(resetSeconds);
    for (uint32_t i = 0; i < count; ++i) text += " " + std::to_string(delaysMs[i]);
    recovery.push_back(text);
    return 0;
}

uint32_t fakeInstallSystem::setActionsOnNonCrashFailures(void* service, bool on) {
    calls.push_back("setActionsOnNonCrashFailures");
    if (!openHandles.count(service)) return invalidHandle;
    if (uint32_t error = failure("setActionsOnNonCrashFailures")) return error;
    recovery.push_back(on ? "nonCrash 1" : "nonCrash 0");
    return 0;
}

uint32_t fakeInstallSystem::setPreshutdownTimeout(void* service, uint32_t timeoutMs) {
    calls.push_back("setPreshutdownTimeout");
    if (!openHandles.count(service)) return invalidHandle;
    if (uint32_t error = failure("setPreshutdownTimeout")) return error;
    recovery.push_back("preshutdown " + std::to_string(timeoutMs));
    return 0;
}

uint32_t fakeInstallSystem::queryState(void* service, uint32_t* current) {
    calls.push_back("queryState");
    *current = 0;
    if (!openHandles.count(service)) return invalidHandle;
    if (uint32_t error = failure("queryState")) return error;
    // A stop completes after stopAfterQueries queries. With 2, the first query reports stop
    // pending and the second reports stopped. With 0, the countdown never starts and the state
    // stays stop pending.
    if (state == stopPending && stopCountdown > 0 && --stopCountdown == 0) state = stopped;
    *current = state;
    return 0;
}

uint32_t fakeInstallSystem::control(void* service, uint32_t code) {
    calls.push_back(withNumber("control", code));
    if (!openHandles.count(service)) return invalidHandle;
    if (uint32_t error = failure("control")) return error;
    // Code 1 stops a service that is not stopped, and repeating it while stop is pending restarts
    // the countdown. Code 3 resumes only from paused. Every other code, or code 3 in another
    // state, is refused with 1052.
    if (code == 1) {
        if (state == stopped) return notActive;
        state = stopPending;
        stopCountdown = stopAfterQueries;
        return 0;
    }
    if (code == 3 && state == paused) {
        state = running;
        return 0;
    }
    return cannotAccept;
}

uint32_t fakeInstallSystem::startService(void* service) {
    calls.push_back("startService");
    if (!openHandles.count(service)) return invalidHandle;
    if (uint32_t error = failure("startService")) return error;
    // A start succeeds only from stopped; stop pending counts as already running.
    if (state != stopped) return alreadyRunning;
    state = running;
    return 0;
}

uint32_t fakeInstallSystem::deleteService(void* service) {
    calls.push_back("deleteService");
    if (!openHandles.count(service)) return invalidHandle;
    if (uint32_t error = failure("deleteService")) return error;
    // Only the installed flag is cleared: the state and the open handles stay as they were.
    installed = false;
    return 0;
}

// Closing cannot fail; an unknown handle is simply not found.
void fakeInstallSystem::closeService(void* handle) {
    calls.push_back("closeService");
    openHandles.erase(handle);
}

uint32_t fakeInstallSystem::createKey(const char16_t* path, void** key) {
    calls.push_back("createKey");
    *key = nullptr;
    if (uint32_t error = failure("createKey")) return error;
    *key = newHandle();
    keys[*key] = path;
    // The key's path gets an entry even before any value is written, so a created but empty key
    // still shows in registry.
    registry[path];
    return 0;
}

uint32_t fakeInstallSystem::setValue(void* key, const char16_t* name, uint32_t type, const void* data, uint32_t bytes) {
    std::string narrowName;
    // Each UTF-16 unit is cut to one byte, which keeps ASCII names as they are for calls and
    // failures.
    for (const char16_t* c = name; *c; ++c) narrowName += static_cast<char>(*c);
    calls.push_back("setValue " + narrowName);
    if (!openHandles.count(key)) return invalidHandle;
    if (uint32_t error = failure("setValue " + narrowName)) return error;
    // Stored under the path that createKey linked to this handle, replacing any earlier value of
    // the same name.
    registryValue& value = registry[keys[key]][name];
    value.type = type;
    const auto* bytesIn = static_cast<const uint8_t*>(data);
    value.data.assign(bytesIn, bytesIn + bytes);
    return 0;
}

void fakeInstallSystem::closeKey(void* key) {
    calls.push_back("closeKey");
    openHandles.erase(key);
    // Closing a key drops the handle and its link to a path; the values already written stay in
    // registry.
    keys.erase(key);
}

} // namespace kx::test
