#include "fake_launcher.h"

namespace kx::test {

fakeLauncher::fakeLauncher() : previous(&theLauncher()) { setLauncher(this); }
fakeLauncher::~fakeLauncher() { setLauncher(previous == &platformLauncher() ? nullptr : previous); }

int64_t fakeLauncher::createProcess(const launchRequest& request) {
    commandLines.emplace_back(request.commandLine.characters, request.commandLine.length);
    requests.push_back(request);
    if (results.empty()) return nextPid++;
    int64_t result = results.front();
    results.pop_front();
    return result;
}

} // namespace kx::test
