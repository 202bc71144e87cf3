/*
 * Records the calls of a login start and answers them from the script fields. Each call first
 * checks that the last logon's password buffer has been zeroed. The error-message source is
 * wrapped, so the same check runs when an error text is looked up. Handles are made-up addresses
 * named after what they stand for. They stay in open until closed and in named for good, so a
 * closed handle still prints as name(closed). Error fields return before any output is written,
 * and queued results for logon and creation are taken front first.
 */
#include "fake_user_start.h"

namespace kx::test {

namespace {

// The fake that the error-text wrappers below check; while it is null they only pass the call on.
fakeUserStart* current = nullptr;

// Each wrapper runs the password check before passing the call to the system error source, so
// looking up an error text counts as the next step after a logon.
uint32_t watchedCurrentError() {
    if (current) current->checkPasswordWiped();
    return systemErrorSource().currentError();
}
uint32_t watchedMessage(uint32_t code, char* buffer, uint32_t capacity) {
    if (current) current->checkPasswordWiped();
    return systemErrorSource().systemMessage(code, buffer, capacity);
}
uint32_t watchedMessageWide(uint32_t code, char16_t* buffer, uint32_t capacity) {
    if (current) current->checkPasswordWiped();
    return systemErrorSource().systemMessageWide(code, buffer, capacity);
}
uint32_t watchedNativeMessage(uint32_t code, char* buffer, uint32_t capacity) {
    if (current) current->checkPasswordWiped();
    return systemErrorSource().nativeMessage(code, buffer, capacity);
}

// Keeps each UTF-16 unit's low byte; a null pointer gives an empty string.
std::string narrow(const char16_t* text) {
    std::string s;
    for (; text && *text; ++text) s += static_cast<char>(*text);
    return s;
}

} // namespace

// Saves the installed system so the destructor can put it back, then routes error-message lookups
// through the wrappers above.
fakeUserStart::fakeUserStart() : previous(&theUserStartSystem()) {
    setUserStartSystem(this);
    current = this;
    messages = {watchedCurrentError, watchedMessage, watchedMessageWide, watchedNativeMessage};
    setErrorMessageSource(&messages);
}

fakeUserStart::~fakeUserStart() {
    setErrorMessageSource(nullptr);
    current = nullptr;
    // Puts back the earlier fake if there was one; when the earlier one was the platform's own,
    // null is set instead.
    setUserStartSystem(previous == &platformUserStartSystem() ? nullptr : previous);
}

void fakeUserStart::checkPasswordWiped() {
    // Only the first non-zero byte is counted, so one unwiped buffer adds one however many bytes
    // remain; the pointer is then dropped, so each buffer is checked at most once.
    if (!watchedPassword) return;
    for (std::size_t i = 0; i < watchedLength; ++i)
        if (watchedPassword[i] != 0) {
            ++passwordLeftInMemory;
            break;
        }
    watchedPassword = nullptr;
}

void fakeUserStart::checkCommandLineWiped() {
    if (!watchedCommandLine) return;
    for (std::size_t i = 0; i < watchedCommandLength; ++i)
        if (watchedCommandLine[i] != 0) {
            ++commandLineLeftInMemory;
            break;
        }
    watchedCommandLine = nullptr;
}

void* fakeUserStart::hand(const std::string& name) {
    // Handles start at 0x1000 and step by 0x10, so the first three are 0x1000, 0x1010 and 0x1020;
    // named keeps only the latest handle of each name.
    void* handle = reinterpret_cast<void*>(nextHandle);
    nextHandle += 0x10;
    open[handle] = name;
    named[name] = handle;
    return handle;
}

std::string fakeUserStart::nameOf(void* handle) const {
    if (!handle) return "none";
    auto found = open.find(handle);
    if (found != open.end()) return found->second;
    // A handle no longer open is looked up in named, which holds only the latest handle per name,
    // so an older closed handle of a reused name prints as unknown.
    for (const auto& [name, h] : named)
        if (h == handle) return name + "(closed)";
    return "unknown";
}

void* fakeUserStart::handleNamed(const std::string& name) const {
    auto found = named.find(name);
    return found == named.end() ? nullptr : found->second;
}

uint32_t fakeUserStart::logonUser(const char* user, const char* domain, const char* password, void** token) {
    // Checks the previous logon's buffer before watching the new one; the watched length comes
    // from the copied string, so the check covers the bytes before the terminator.
    checkPasswordWiped();
    calls.push_back(std::string("logon ") + domain + "\\" + user);
    passwords.emplace_back(password);
    watchedPassword = password;
    watchedLength = passwords.back().size();
    uint32_t result = 0;
    // An empty queue means success (0), and only success hands out a logon token.
    if (!logonResults.empty()) {
        result = logonResults.front();
        logonResults.pop_front();
    }
    if (result == 0) *token = hand("logon");
    return result;
}

uint32_t fakeUserStart::userProfilePath(const char16_t* server, const char16_t* user, wstr500& path) {
    checkPasswordWiped();
    calls.push_back("profilePath " + narrow(server) + "\\" + narrow(user));
    // A non-zero error returns before path is cleared, leaving the caller's buffer untouched; the
    // default 2221 makes this lookup fail unless the test clears it.
    if (profilePathError) return profilePathError;
    path.clear();
    path.appendBytes(profilePath.data(), profilePath.size());
    return 0;
}

uint32_t fakeUserStart::loadUserProfile(void* token, const char16_t* user, const char16_t* path, bool* loaded, uint32_t* lastError) {
    checkPasswordWiped();
    calls.push_back("loadProfile " + nameOf(token) + " " + narrow(user) + " " + narrow(path));
    if (loadProfileError) return loadProfileError;
    // Each successful call holds one more reference to the profile, as on Windows.
    ++profileLoads;
    *loaded = hkcuLoaded;
    *lastError = loadProfileLastError;
    return 0;
}

uint32_t fakeUserStart::elevationType(void* token, uint32_t* type) {
    checkPasswordWiped();
    calls.push_back("elevationType " + nameOf(token));
    if (elevationTypeError) return elevationTypeError;
    *type = elevationTypeValue;
    return 0;
}

uint32_t fakeUserStart::linkedToken(void* token, void** linked) {
    checkPasswordWiped();
    calls.push_back("linkedToken " + nameOf(token));
    if (linkedTokenError) return linkedTokenError;
    *linked = hand("linked");
    return 0;
}

uint32_t fakeUserStart::impersonate(void* token) {
    checkPasswordWiped();
    calls.push_back("impersonate " + nameOf(token));
    return impersonateError;
}

uint32_t fakeUserStart::revertToSelf() {
    checkPasswordWiped();
    // A revert also ends the command-line watch, as destroyEnvironment and closeHandle do.
    checkCommandLineWiped();
    calls.push_back("revert");
    return revertError;
}

uint32_t fakeUserStart::createEnvironment(void* token, bool inherit, void** environment) {
    checkPasswordWiped();
    calls.push_back("environment " + nameOf(token));
    environmentInherits.push_back(inherit);
    if (environmentError) return environmentError;
    *environment = hand("environment");
    return 0;
}

void fakeUserStart::destroyEnvironment(void* environment) {
    checkCommandLineWiped();
    calls.push_back("destroyEnvironment");
    // Only an open environment handle is removed; anything else, a closed one included, is named
    // in the call text.
    if (nameOf(environment) == "environment") open.erase(environment);
    else calls.back() += " of " + nameOf(environment);
}

uint32_t fakeUserStart::createProcessAsUser(void* token, const char* application, const str500& commandLine,
                                            uint32_t creationFlags, void* environment, void** process, void** thread) {
    checkPasswordWiped();
    calls.push_back("create " + nameOf(token) + " " + nameOf(environment));
    flags.push_back(creationFlags);
    applications.emplace_back(application);
    // The text is copied for the record while the caller's buffer itself is watched, to be checked
    // at the next revert, environment release or close.
    commandLines.emplace_back(commandLine.c_str(), commandLine.length);
    watchedCommandLine = commandLine.c_str();
    watchedCommandLength = commandLine.length;
    uint32_t result = 0;
    if (!createResults.empty()) {
        result = createResults.front();
        createResults.pop_front();
    }
    // Process and thread handles are handed out only when the creation result is 0.
    if (result == 0) {
        *process = hand("process");
        *thread = hand("thread");
    }
    return result;
}

void fakeUserStart::closeHandle(void* handle) {
    checkCommandLineWiped();
    calls.push_back("close " + nameOf(handle));
    // Erasing a handle that is not open does nothing, so a second close shows up only in calls, as
    // name(closed).
    open.erase(handle);
}

} // namespace kx::test
