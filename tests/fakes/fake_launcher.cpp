/*
 * Records every launch it is handed and answers with scripted results instead of starting
 * anything. Windows launches keep the command line and the whole request; Linux starts keep a copy
 * of program, arguments, user and umask. Both kinds draw on their own queue of scripted answers,
 * then share one counter of process ids once the queue is empty. The constructor puts this
 * launcher in place and remembers the one it replaced.
 */
#include "fake_launcher.h"

namespace kx::test {

fakeLauncher::fakeLauncher() : previous(&theLauncher()) { setLauncher(this); }
// When the launcher replaced was the platform's own, nullptr is passed instead of that pointer.
fakeLauncher::~fakeLauncher() { setLauncher(previous == &platformLauncher() ? nullptr : previous); }

int64_t fakeLauncher::createProcess(const launchRequest& request) {
    commandLines.emplace_back(request.commandLine.characters, request.commandLine.length);
    requests.push_back(request);
    // With `results` empty, two launches in a row return 4000 and then 4001.
    if (results.empty()) return nextPid++;
    int64_t result = results.front();
    results.pop_front();
    return result;
}

int64_t fakeLauncher::startLinuxProgram(const programStart& start, str250& errorText) {
    linuxStart seen;
    seen.program = start.program.c_str();
    for (int i = 0; i < start.arguments.count; ++i) seen.arguments.emplace_back(narrowOf<500>(start.arguments.items[i]).c_str());
    seen.user = start.user.c_str();
    seen.umaskSet = start.umaskSet;
    seen.umaskBits = start.umaskBits;
    linuxStarts.push_back(seen);
    // Cleared first, so a successful start never carries a reason left from an earlier call.
    errorText.clear();
    if (linuxResults.empty()) return nextPid++;
    auto [result, reason] = linuxResults.front();
    linuxResults.pop_front();
    errorText.assign(reason.c_str());
    return result;
}

} // namespace kx::test
