/*
 * Carries out the start-as-user calls on Windows: each method forwards to the matching Win32
 * function and, when that reports failure, returns GetLastError's code, with 0 meaning success.
 * Functions from netapi32 and userenv are looked up through systemLibrary, which loads each
 * library from System32 on first use and remembers a load failure. Texts of char16_t are handed
 * over as wchar_t through wide and wideWritable, which the first static assertion keeps valid. A
 * single windowsUserStart, built on the first call of platformUserStartSystem, serves every start.
 */
#include "supervision/login_start.h"

#include "base/win_handle.h"

namespace kx {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide texts are handed over as they are");
// The records the farm programs have always been started with, in their 64-bit layout.
static_assert(sizeof(void*) != 8 || sizeof(PROFILEINFOW) == 56, "PROFILEINFOW has the 64-bit layout");
static_assert(sizeof(void*) != 8 || sizeof(STARTUPINFOA) == 104, "STARTUPINFOA has the 64-bit layout");
// The flag value the header publishes must equal these two Windows flags; if either definition
// differs, the build stops here.
static_assert(userCreationFlags == (CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP));

// NETAPI32 and USERENV are not known DLLs: imported, they would be looked for beside the service
// first, in a folder that may be open to others. They are loaded from System32 only, when first
// needed; the service's own import list names only libraries Windows always takes from there.
class systemLibrary {
public:
    explicit systemLibrary(const wchar_t* fileName) : name(fileName) {}
    // The function `symbol` of the library, or null with the system error in `error`.
    template <typename Function> Function* function(const char* symbol, DWORD* error) {
        // The load is tried once per library: after a failure loadError is non-zero, and every
        // later lookup returns that same code without calling LoadLibraryExW again.
        if (!module && !loadError) {
            module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
            if (!module) loadError = GetLastError();
        }
        if (!module) {
            *error = loadError;
            return nullptr;
        }
        // Only the module handle is kept; each call of function looks the symbol up again.
        FARPROC found = GetProcAddress(module, symbol);
        if (!found) {
            *error = GetLastError();
            return nullptr;
        }
        // Through the generic function type, which converts to any other without a warning.
        return reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(found));
    }

private:
    // The pointer is kept, not the text; netapi32 and userenv pass literals, which live as long as
    // the program.
    const wchar_t* name;
    HMODULE module = nullptr;
    DWORD loadError = 0;
};

// Built on the first call; the library itself is loaded only when one of its functions is first
// asked for.
systemLibrary& netapi32() {
    static systemLibrary library(L"netapi32.dll");
    return library;
}
systemLibrary& userenv() {
    static systemLibrary library(L"userenv.dll");
    return library;
}

const wchar_t* wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
wchar_t* wideWritable(const char16_t* text) { return const_cast<wchar_t*>(wide(text)); }

class windowsUserStart final : public userStartSystem {
public:
    uint32_t logonUser(const char* user, const char* domain, const char* password, void** token) override {
        HANDLE logon = nullptr;
        if (!LogonUserA(user, domain, password, LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &logon))
            return GetLastError();
        *token = logon;
        return 0;
    }

    uint32_t userProfilePath(const char16_t* server, const char16_t* user, wstr500& profilePath) override {
        DWORD error = 0;
        // Both functions are looked up before the call; when a lookup fails, error holds its code,
        // and the second one's when both fail.
        auto getInfo = netapi32().function<decltype(NetUserGetInfo)>("NetUserGetInfo", &error);
        auto bufferFree = netapi32().function<decltype(NetApiBufferFree)>("NetApiBufferFree", &error);
        if (!getInfo || !bufferFree) return error;
        BYTE* buffer = nullptr;
        // An empty server name is passed as null, so the local machine is asked; level 4 gives the
        // USER_INFO_4 record read below.
        NET_API_STATUS status = getInfo(server && *server ? wide(server) : nullptr, wide(user), 4, &buffer);
        if (status != NERR_Success) {
            // The buffer is released even when the call failed, if it was set.
            if (buffer) bufferFree(buffer);
            return status;
        }
        const USER_INFO_4* info = reinterpret_cast<const USER_INFO_4*>(buffer);
        profilePath.clear();
        // A null profile field leaves profilePath empty, which loadUserProfile then passes on as
        // no path at all.
        if (info->usri4_profile) profilePath.append(textView<char16_t>(reinterpret_cast<const char16_t*>(info->usri4_profile)));
        bufferFree(buffer);
        return 0;
    }

    uint32_t loadUserProfile(void* token, const char16_t* user, const char16_t* profilePath, bool* hkcuLoaded,
                             uint32_t* lastError) override {
        DWORD error = 0;
        auto load = userenv().function<decltype(LoadUserProfileW)>("LoadUserProfileW", &error);
        if (!load) return error;
        PROFILEINFOW profile = {};
        profile.dwSize = sizeof(profile);
        profile.dwFlags = 0;
        profile.lpUserName = wideWritable(user);
        // An empty path is handed over as null rather than as an empty text.
        profile.lpProfilePath = profilePath && *profilePath ? wideWritable(profilePath) : nullptr;
        // After a successful call the last error is still captured, for the case where hProfile
        // came back null; the handle is not kept anywhere, so the profile is never unloaded.
        if (!load(static_cast<HANDLE>(token), &profile)) return GetLastError();
        *lastError = GetLastError();
        *hkcuLoaded = profile.hProfile != nullptr;
        return 0;
    }

    uint32_t elevationType(void* token, uint32_t* type) override {
        TOKEN_ELEVATION_TYPE value = TokenElevationTypeDefault;
        DWORD size = 0;
        if (!GetTokenInformation(static_cast<HANDLE>(token), TokenElevationType, &value, sizeof(value), &size))
            return GetLastError();
        *type = static_cast<uint32_t>(value);
        return 0;
    }

    uint32_t linkedToken(void* token, void** linked) override {
        TOKEN_LINKED_TOKEN value = {};
        DWORD size = 0;
        // The linked token is a new handle that the caller owns; userTokens closes it with
        // closeHandle.
        if (!GetTokenInformation(static_cast<HANDLE>(token), TokenLinkedToken, &value, sizeof(value), &size))
            return GetLastError();
        *linked = value.LinkedToken;
        return 0;
    }

    uint32_t impersonate(void* token) override {
        return ImpersonateLoggedOnUser(static_cast<HANDLE>(token)) ? 0 : GetLastError();
    }

    uint32_t revertToSelf() override { return RevertToSelf() ? 0 : GetLastError(); }

    uint32_t createEnvironment(void* token, bool inherit, void** environment) override {
        DWORD error = 0;
        auto create = userenv().function<decltype(CreateEnvironmentBlock)>("CreateEnvironmentBlock", &error);
        if (!create) return error;
        void* block = nullptr;
        if (!create(&block, static_cast<HANDLE>(token), inherit ? TRUE : FALSE)) return GetLastError();
        *environment = block;
        return 0;
    }

    void destroyEnvironment(void* environment) override {
        // The library is loaded: the block came from it.
        DWORD error = 0;
        if (auto destroy = userenv().function<decltype(DestroyEnvironmentBlock)>("DestroyEnvironmentBlock", &error))
            destroy(environment);
    }

    uint32_t createProcessAsUser(void* token, const char* application, const str500& commandLine, uint32_t creationFlags,
                                 void* environment, void** process, void** thread) override {
        // The caller's line is copied because CreateProcessAsUserA may write into its buffer; the
        // copy is wiped whether or not the call succeeded.
        str500 line = commandLine;
        STARTUPINFOA startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION created = {};
        BOOL done = CreateProcessAsUserA(static_cast<HANDLE>(token), application, line.data(), nullptr, nullptr, FALSE,
                                         creationFlags, environment, nullptr, &startup, &created);
        // The error is read before the wipe, so the code returned is the one CreateProcessAsUserA
        // set.
        DWORD error = done ? 0 : GetLastError();
        wipe(line); // it carries the "-user" value
        if (!done) return error;
        *process = created.hProcess;
        *thread = created.hThread;
        return 0;
    }

    void closeHandle(void* handle) override { CloseHandle(static_cast<HANDLE>(handle)); }
};

} // namespace

// One instance, built on the first call, lives until the program ends.
userStartSystem& platformUserStartSystem() {
    static windowsUserStart system;
    return system;
}

} // namespace kx
