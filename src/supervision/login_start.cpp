#include "supervision/login_start.h"

#include <memory>

#include "base/clock.h"
#include "base/code_page.h"
#include "base/error_text.h"
#include "base/platform_rules.h"
#include "base/time_text.h"
#include "config/derived_cfg.h"
#include "supervision/service_host.h"
#include "supervision/command_line.h"
#include "supervision/launch.h"
#include "supervision/terminate.h"
#include "supervision/watch_process.h"

namespace kx {

namespace {

userStartSystem* installed = nullptr;

constexpr int logonAttempts = 4;
constexpr int logonPauseMs = 5000;
// A program on a share that is still coming up after a boot is not found for a while.
constexpr int createAttempts = 7;
constexpr int createPauseMs = 7000;
constexpr uint32_t errorFileNotFound = 2;
constexpr uint32_t errorBadNetPath = 53;
constexpr uint32_t elevationTypeLimited = 3;
// A system library or one of its functions that could not be loaded from System32.
constexpr uint32_t errorModuleNotFound = 126;
constexpr uint32_t errorProcedureNotFound = 127;

void logMissingLibrary(_serviceHost& service, uint32_t error, const char* what) {
    if (error == errorModuleNotFound || error == errorProcedureNotFound)
        service.logError(what, systemErrorText(error).c_str());
}
constexpr const char* batchInterpreter = "C:\\Windows\\System32\\cmd.exe";
constexpr const char* maskedValue = "***";

// The logon token and, when the user's token is split, its elevated twin. Both are closed: the
// chosen one first.
struct userTokens {
    void* logon = nullptr;
    void* linked = nullptr;
    void* chosen() const { return linked ? linked : logon; }
    void close(userStartSystem& system) {
        if (linked) system.closeHandle(linked);
        if (logon) system.closeHandle(logon);
        linked = logon = nullptr;
    }
};

// Logs the login user on, up to four times five seconds apart. `password` belongs to the
// caller's frame; it holds the decoded password only while the logon call runs.
bool logonLoginUser(_serviceHost& service, userStartSystem& system, const str500& executable, str150& password, void** token) {
    const _autostartCfg& cfg = service.cfg;
    for (int attempt = 1;; ++attempt) {
        if (!plainLoginPassword(cfg, password)) {
            service.logError("Error reading config file values PassWd! ", service.cfgFile.c_str());
            return false;
        }
        *token = nullptr;
        uint32_t error = system.logonUser(cfg.loginUser.c_str(), cfg.loginDomain.c_str(), password.c_str(), token);
        wipe(password);
        if (error == 0) return true;

        str200 failure("Unable to logon user '");
        failure.append(cfg.loginDomain);
        failure.append('\\');
        failure.append(cfg.loginUser);
        failure.append("' (to start '");
        failure.append(executable);
        failure.append("').");
        str250 reason = systemErrorText(error);
        if (attempt >= logonAttempts) {
            service.logError(failure.c_str(), reason.c_str());
            return false;
        }
        service.logError(failure.c_str(), " Retrying in 5 sec... ", reason.c_str());
        if (!pauseUnlessStopped(logonPauseMs)) return false;
    }
}

// Loads the user's profile (HKCU) so that the program finds its own settings, once per run and
// user; a failure is logged and the start goes on without it (the next start tries again).
void loadProfile(_serviceHost& service, userStartSystem& system, void* token) {
    wstr500 user, domain, profilePath;
    if (!systemWide(service.cfg.loginUser.c_str(), user)) user.clear();
    if (!systemWide(service.cfg.loginDomain.c_str(), domain)) domain.clear();
    if (user.length > 254) user.setLength(254);
    if (domain.length > 255) domain.setLength(255);
    wstr500 loadedFor = domain;
    loadedFor.append(u'\\');
    loadedFor.append(user);
    if (service.loadedProfiles.find(loadedFor.view(), false) >= 0) return;
    if (uint32_t error = system.userProfilePath(domain.c_str(), user.c_str(), profilePath)) {
        logMissingLibrary(service, error, "Unable to load NetUserGetInfo from NETAPI32.dll in System32: ");
        profilePath.clear();
    }
    enablePrivilege(service, u"SeRestorePrivilege");
    enablePrivilege(service, u"SeBackupPrivilege");
    bool hkcuLoaded = false;
    uint32_t lastError = 0;
    if (uint32_t error = system.loadUserProfile(token, user.c_str(), profilePath.c_str(), &hkcuLoaded, &lastError)) {
        logMissingLibrary(service, error, "Unable to load LoadUserProfileW from USERENV.dll in System32: ");
        service.logError("LoadUserProfile failed: ", systemErrorText(error).c_str());
        return;
    }
    if (!hkcuLoaded) {
        // Nothing was loaded that a later start could use: it tries again.
        service.logError("LoadUserProfile failed. HKCU not loaded: ", systemErrorText(lastError).c_str());
        return;
    }
    service.loadedProfiles.append(loadedFor.view(), true, false);
}

// An administrator logs on with a limited token whose elevated twin is linked to it; with
// ElevateToken the program gets the elevated one.
void chooseToken(_serviceHost& service, userStartSystem& system, userTokens& tokens) {
    if (!service.cfg.ElevateToken) {
        service.logDebug("Not elevating token.");
        return;
    }
    uint32_t type = 0;
    if (uint32_t error = system.elevationType(tokens.logon, &type)) {
        service.logDebug("Unable to get TokenElevationType from user token.", systemErrorText(error).c_str());
        service.logDebug("Not elevating token.");
        return;
    }
    if (type != elevationTypeLimited) {
        service.logDebug("Elevated token.");
        return;
    }
    void* linked = nullptr;
    if (uint32_t error = system.linkedToken(tokens.logon, &linked)) {
        service.logDebug("Unable to get TokenLinkedToken from user token.", systemErrorText(error).c_str());
        service.logDebug("Not elevating token.");
        return;
    }
    service.logDebug("Elevating Token using linkedToken.LinkedToken.");
    tokens.linked = linked;
}

// Creates the process as the user, again for seven attempts while the program file or its
// network path is not found; wipes the command line (it carries the "-user" value) and releases
// the process, thread and environment whatever happened.
bool createUserProcess(_serviceHost& service, userStartSystem& system, void* token, userCommand& command,
                       bool ownProgram) {
    void* environment = nullptr;
    // The user's variables only: the service's own (SYSTEM's) would mislead the program.
    if (uint32_t error = system.createEnvironment(token, false, &environment)) {
        // The program then runs with the service's own environment.
        logMissingLibrary(service, error, "Unable to load CreateEnvironmentBlock from USERENV.dll in System32: ");
        service.logDebug("Unable to CreateEnvironmentBlock", systemErrorText(error).c_str());
        environment = nullptr;
    }
    void* process = nullptr;
    void* thread = nullptr;
    bool created = false;
    for (int attempt = 1;; ++attempt) {
        uint32_t error = system.createProcessAsUser(token, command.application.c_str(), command.commandLine,
                                                    userCreationFlags, environment, &process, &thread);
        if (error == 0) {
            created = true;
            break;
        }
        str250 reason = systemErrorText(error);
        if (error != errorFileNotFound && error != errorBadNetPath) {
            service.logError(ownProgram ? "Unable to start process as user(4). " : "Unable to start process as user(5). ",
                             command.application.c_str(), reason.c_str());
            break;
        }
        bool stopping = !pauseUnlessStopped(createPauseMs);
        if (stopping || attempt >= createAttempts) {
            service.logError(error == errorFileNotFound ? "Unable to start process as user(2). "
                                                        : "Unable to start process as user(3). ",
                             command.application.c_str(), reason.c_str());
            break;
        }
        service.logDebug("Retrying to start in 7s. Error was: Unable to start process as user. ", command.application.c_str(),
                         reason.c_str());
    }
    wipe(command.commandLine);
    if (thread) system.closeHandle(thread);
    if (process) system.closeHandle(process);
    if (environment) system.destroyEnvironment(environment);
    return created;
}

bool isUserFlag(textView<char> text) { return equalsNoCase(text, textView<char>("-user")); }

// One argument after a blank, in double quotes, on the real line and on the shown one.
void appendArgument(userCommand& command, textView<char> text, bool masked) {
    command.commandLine.append(' ');
    appendQuoted(command.commandLine, text.data, static_cast<int>(text.length));
    command.shown.append(' ');
    if (masked) appendQuoted(command.shown, maskedValue, 3);
    else appendQuoted(command.shown, text.data, static_cast<int>(text.length));
}

} // namespace

userStartSystem& theUserStartSystem() { return installed ? *installed : platformUserStartSystem(); }
void setUserStartSystem(userStartSystem* system) { installed = system; }

userCommand userCommandOf(const str500& application, const _textList& arguments) {
    userCommand command;
    command.application = application;
    bool afterUserFlag = false;
    for (int i = 0; i < arguments.count; ++i) {
        _fixedString<499> text = narrowOf<499>(arguments.items[i]);
        appendArgument(command, text.view(), afterUserFlag);
        afterUserFlag = isUserFlag(text.view());
    }
    return command;
}

userCommand userCommandOf(const str500& executable, const programCfg& block, const str500* userValue) {
    userCommand command;
    if (endsWithNoCase(executable, ".bat")) {
        command.application = batchInterpreter;
        command.commandLine = "/c \"";
        command.commandLine.append(executable);
        command.commandLine.append("\" ");
        command.shown = command.commandLine;
        return command;
    }
    command.application = executable;
    command.commandLine = "\"";
    command.commandLine.append(executable);
    command.commandLine.append("\" ");
    command.shown = command.commandLine;
    constexpr uint32_t places = sizeof(block.params) / sizeof(block.params[0]);
    uint32_t count = block.paramCount < places ? block.paramCount : places;
    for (uint32_t i = 0; i < count; ++i) {
        const paramPair& pair = block.params[i];
        // The record keeps only the place of "-user"; its value is built for this start.
        const str500& value = userValue && pair.name == str500("-user") ? *userValue : pair.value;
        if (pair.name.isNotEmpty()) appendArgument(command, pair.name.view(), false);
        if (value.isNotEmpty()) appendArgument(command, value.view(), isUserFlag(pair.name.view()));
    }
    return command;
}

namespace {

// The argument vector as the debug log shows it: the value after "-user" reads "***".
str500 shownArguments(const _textList& arguments) {
    str500 shown;
    bool afterUserFlag = false;
    for (int i = 0; i < arguments.count; ++i) {
        _fixedString<499> text = narrowOf<499>(arguments.items[i]);
        shown.append(' ');
        if (afterUserFlag) appendQuoted(shown, maskedValue, 3);
        else appendQuoted(shown, text.c_str(), text.length);
        afterUserFlag = isUserFlag(text.view());
    }
    return shown;
}

} // namespace

namespace {

// On Linux the daemon runs as root and needs no password, which is never decoded here: the child
// takes the account's groups and ids itself (launch_posix.cpp).
// The started process's id, -1 when the start failed.
int64_t startAsLinuxUser(_serviceHost& service, const str500& program, const _textList& arguments) {
    programStart start;
    start.program = program;
    start.arguments = arguments;
    start.user.assign(service.cfg.loginUser);
    if (service.cfg.linuxUMaskSet) start.umaskSet = umaskFromDigits(service.cfg.linuxUMask, start.umaskBits);
    service.logDebug("Starting Executable ", start.program.c_str());
    service.logDebug("                    ", shownArguments(arguments).c_str());
    str250 reason;
    int64_t pid = theLauncher().startLinuxProgram(start, reason);
    if (pid < 0) service.logError("Unable to start process as user ", start.program.c_str(), reason.c_str());
    return pid;
}

} // namespace

bool _watchProcess_win::startExecutable(const str500& path, const _textList& arguments, bool commandStart) {
    service->logDebug("About to start executable ", programCfg->Executable.c_str());
    if (linuxRules()) {
        bool own = path.isEmpty();
        // The record keeps only the place of "-user"; its value is built for this start.
        auto block = std::make_unique<kx::programCfg>(*programCfg);
        if (own && service->cfg.changeUser)
            for (uint32_t i = 0; i < block->paramCount && i < 10; ++i)
                if (block->params[i].name == str500("-user")) block->params[i].value = userLaunchValue(service->cfg);
        int64_t pid = startAsLinuxUser(*service, own ? executableCopy() : path, own ? kx::defaultArguments(*block) : arguments);
        for (auto& p : block->params) wipe(p.value);
        if (pid < 0)
            return false;
        if (!commandStart) {
            startedProcessId = pid;
            watchedProgramStarted();
            service->logDebug("startExecutable successful.");
        }
        return true;
    }
    userStartSystem& system = theUserStartSystem();

    // Kept in this frame for the whole start, so that it is never copied elsewhere; it holds the
    // decoded password only while a logon call runs.
    str150 password;
    userTokens tokens;
    bool loggedOn = logonLoginUser(*service, system, programCfg->Executable, password, &tokens.logon);
    wipe(password);
    if (!loggedOn) return false;

    if (service->cfg.LoadUserProfile) loadProfile(*service, system, tokens.logon);
    service->logDebug("LogonUser successful.");
    chooseToken(*service, system, tokens);
    void* token = tokens.chosen();

    if (uint32_t error = system.impersonate(token)) {
        service->logError("Unable to ImpersonateLoggedOnUser", systemErrorText(error).c_str());
        tokens.close(system);
        return false;
    }
    service->logDebug("ImpersonateLoggedOnUser successful.");

    // The "-user" value and the command line that carries it are secrets of this start only.
    str500 userValue;
    if (service->cfg.changeUser) userValue = userLaunchValue(service->cfg);
    userCommand command = path.isEmpty() ? userCommandOf(executableCopy(), *programCfg, service->cfg.changeUser ? &userValue : nullptr)
                                         : userCommandOf(path, arguments);
    wipe(userValue);
    service->logDebug("Starting Executable ", command.application.c_str());
    service->logDebug("                    ", command.shown.c_str());
    bool created = createUserProcess(*service, system, token, command, path.isEmpty());

    if (uint32_t error = system.revertToSelf()) {
        service->logError("Unable to RevertToSelf", systemErrorText(error).c_str());
        // Whatever ran next on this thread would run as the login user: the supervision, the
        // stop path, the next start. The programs stay; the restarted service finds them.
        service->endProcessNow(runFailureRevertToSelf);
        tokens.close(system);
        return false;
    }
    tokens.close(system);
    if (!created) return false;
    if (!commandStart) {
        watchedProgramStarted();
        service->logDebug("startExecutable successful.");
    }
    return true;
}

} // namespace kx
