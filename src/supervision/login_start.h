// Starting a watched program in the account of the configured login user: logon, profile,
// token, impersonation, environment and the process itself.
#pragma once

#include <cstdint>

#include "base/fixed_string.h"
#include "base/text_list.h"
#include "config/autostart_cfg.h"

namespace kx {

// The calls of a start as the login user. The real one (login_start_win.cpp) calls Windows;
// tests script every result. Calls that can fail return the system error code, 0 on success;
// handles are opaque, null when there is none.
class userStartSystem {
public:
    virtual ~userStartSystem() = default;
    // LogonUserA, interactive logon with the default provider.
    virtual uint32_t logonUser(const char* user, const char* domain, const char* password, void** token) = 0;
    // NetUserGetInfo level 4 asked of `server` (the local machine when empty): the profile path.
    virtual uint32_t userProfilePath(const char16_t* server, const char16_t* user, wstr500& profilePath) = 0;
    // LoadUserProfileW with a record of 56 bytes, flags 0, the user name and the profile path
    // (none when empty). `hkcuLoaded` tells whether the call gave a profile handle; when it did
    // not, `lastError` is the system's error after the call. The profile is never unloaded.
    virtual uint32_t loadUserProfile(void* token, const char16_t* user, const char16_t* profilePath, bool* hkcuLoaded,
                                     uint32_t* lastError) = 0;
    // GetTokenInformation: TokenElevationType (1 default, 2 full, 3 limited) and TokenLinkedToken.
    virtual uint32_t elevationType(void* token, uint32_t* type) = 0;
    virtual uint32_t linkedToken(void* token, void** linked) = 0;
    virtual uint32_t impersonate(void* token) = 0;
    virtual uint32_t revertToSelf() = 0;
    // CreateEnvironmentBlock of the user; `inherit` adds the service's own variables.
    virtual uint32_t createEnvironment(void* token, bool inherit, void** environment) = 0;
    virtual void destroyEnvironment(void* environment) = 0;
    // CreateProcessAsUserA: no attributes, handles not inherited, no current folder, a zeroed
    // start-up record. The command line is copied, as the call may write into it.
    virtual uint32_t createProcessAsUser(void* token, const char* application, const str500& commandLine,
                                         uint32_t creationFlags, void* environment, void** process, void** thread) = 0;
    // Tokens, processes and threads.
    virtual void closeHandle(void* handle) = 0;
};

// A new process group, and an environment block of 16-bit characters (as CreateEnvironmentBlock
// makes it).
constexpr uint32_t userCreationFlags = 0x600;

// The calls in use: the platform's unless a test installed others.
userStartSystem& theUserStartSystem();
// Installs other calls (null restores the platform's). The caller keeps ownership.
void setUserStartSystem(userStartSystem* system);
// The Windows calls in login_start_win.cpp; elsewhere calls that all fail.
userStartSystem& platformUserStartSystem();

// What a start as the login user hands to the system, and the command line as the debug log
// shows it: the same, except that the value after "-user" (domain, user and the password in its
// command-line encoding) reads "***".
struct userCommand {
    str500 application;
    str500 commandLine;
    str500 shown;
};

// A given program: the arguments (narrowed to their low bytes), each after a blank and in
// double quotes. The line does not name the program.
userCommand userCommandOf(const str500& application, const _textList& arguments);
// The entry's own program at `executable`: its path in double quotes and a blank, then the
// block's parameter pairs, every text that is not empty after a blank and in double quotes;
// `userValue`, when given, stands in for the value of "-user". A batch file runs through the
// command interpreter, without the parameters:
//   C:\farm\run.bat => C:\Windows\System32\cmd.exe with /c "C:\farm\run.bat"
userCommand userCommandOf(const str500& executable, const programCfg& block, const str500* userValue = nullptr);

} // namespace kx
