#include "fake_launcher.h"

namespace kx::test {

fakeLauncher::fakeLauncher() : previous(&theLauncher()) { setLauncher(this); }
fakeLauncher::~fakeLauncher() { setLauncher(previous == &platformLauncher() ? nullptr : previous); }

int64_t fakeLauncher::createProcess(const wstr1000& commandLine) {
    commandLines.emplace_back(commandLine.characters, commandLine.length);
    if (results.empty()) return nextPid++;
    int64_t result = results.front();
    results.pop_front();
    return result;
}

} // namespace kx::test
