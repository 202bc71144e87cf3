// The calls of a start as the login user, scripted: logon, profile, tokens, impersonation,
// environment and process creation answer as the test says, and every call is recorded with the
// handles it was given. Installs itself for its lifetime.
//
// It also watches the password: the buffer handed to a logon call must hold nothing but zeros at
// the next thing the start does (another call here, or the lookup of an error text, which goes
// on to the platform's messages). The command line of a creation carries the "-user" value: its
// buffer must be wiped once the creation is over, at the first release or revert after it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "base/error_text.h"
#include "supervision/login_start.h"

namespace kx::test {

class fakeUserStart final : public userStartSystem {
public:
    fakeUserStart();
    ~fakeUserStart() override;

    // ---- the script ----
    // Logon results in order; once used up every logon succeeds.
    std::deque<uint32_t> logonResults;
    uint32_t profilePathError = 2221; // the user is unknown to the server
    std::u16string profilePath;
    uint32_t loadProfileError = 0;
    bool hkcuLoaded = true;
    uint32_t loadProfileLastError = 0;
    uint32_t elevationTypeError = 0;
    uint32_t elevationTypeValue = 1;
    uint32_t linkedTokenError = 0;
    uint32_t impersonateError = 0;
    uint32_t revertError = 0;
    uint32_t environmentError = 0;
    // Creation results in order; once used up every creation succeeds.
    std::deque<uint32_t> createResults;

    // ---- what happened ----
    // "logon <domain>\<user>", "profilePath <server>\<user>", "loadProfile <token> <user> <path>",
    // "elevationType <token>", "linkedToken <token>", "impersonate <token>", "revert",
    // "environment <token>", "destroyEnvironment", "create <token> <environment>",
    // "close <handle>"; handles are named "logon", "linked", "process", "thread".
    std::vector<std::string> calls;
    std::vector<std::string> passwords; // as each logon call received it
    std::vector<std::string> applications, commandLines;
    std::vector<uint32_t> flags;           // the creation flags of each creation
    std::vector<bool> environmentInherits; // whether each environment block took the service's variables
    int passwordLeftInMemory = 0;
    int profileLoads = 0; // successful profile loads, each one a reference never released
    int commandLineLeftInMemory = 0;
    // Handles handed out and not yet closed, environment blocks included.
    int openHandles() const { return static_cast<int>(open.size()); }
    std::string nameOf(void* handle) const;
    void* handleNamed(const std::string& name) const;

    uint32_t logonUser(const char* user, const char* domain, const char* password, void** token) override;
    uint32_t userProfilePath(const char16_t* server, const char16_t* user, wstr500& path) override;
    uint32_t loadUserProfile(void* token, const char16_t* user, const char16_t* path, bool* loaded, uint32_t* lastError) override;
    uint32_t elevationType(void* token, uint32_t* type) override;
    uint32_t linkedToken(void* token, void** linked) override;
    uint32_t impersonate(void* token) override;
    uint32_t revertToSelf() override;
    uint32_t createEnvironment(void* token, bool inherit, void** environment) override;
    void destroyEnvironment(void* environment) override;
    uint32_t createProcessAsUser(void* token, const char* application, const str500& commandLine, uint32_t creationFlags,
                                 void* environment, void** process, void** thread) override;
    void closeHandle(void* handle) override;

    // Checks the buffer of the last logon call once, then forgets it.
    void checkPasswordWiped();
    void checkCommandLineWiped();

private:
    void* hand(const std::string& name);
    userStartSystem* previous;
    errorMessageSource messages{};
    std::map<void*, std::string> open;
    std::map<std::string, void*> named;
    uintptr_t nextHandle = 0x1000;
    const char* watchedPassword = nullptr;
    std::size_t watchedLength = 0;
    const char* watchedCommandLine = nullptr;
    std::size_t watchedCommandLength = 0;
};

} // namespace kx::test
