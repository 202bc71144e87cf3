/*
 * Answers the daemon installer from fields the test sets. unitFolder and executablePath return
 * folder and exePath. Each systemctl call is joined into one line and recorded, and its exit
 * status is looked up by its first argument.
 */
#include "fake_daemon_system.h"

namespace kx::test {

std::string fakeDaemonSystem::unitFolder() { return folder; }

bool fakeDaemonSystem::executablePath(std::string& path, std::string& reason) {
    path = exePath;
    // The reason is set even on success; it only matters when exePath is empty and the call
    // reports failure.
    reason = "No such file or directory";
    return !exePath.empty();
}

int fakeDaemonSystem::systemctl(const std::vector<std::string>& arguments, std::string& reason) {
    std::string call;
    for (const std::string& a : arguments) call += (call.empty() ? "" : " ") + a;
    calls.push_back(call);
    reason = "No such file or directory";
    // Keyed by the first argument only, so a scripted status fails every call with that verb,
    // whatever follows.
    auto failing = failures.find(arguments.front());
    return failing == failures.end() ? 0 : failing->second;
}

} // namespace kx::test
