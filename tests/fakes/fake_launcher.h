// A process launcher that starts nothing: it keeps every command line it is handed and answers
// with scripted process ids. Installs itself for its lifetime.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "supervision/launch.h"

namespace kx::test {

class fakeLauncher final : public processLauncher {
public:
    fakeLauncher();
    ~fakeLauncher() override;

    // Answers in order; once used up, every launch succeeds with the next of 4000, 4001, ...
    std::deque<int64_t> results;
    std::vector<std::u16string> commandLines;
    std::vector<launchRequest> requests; // everything each launch was handed

    int64_t createProcess(const launchRequest& request) override;

    // Linux starts: what each was handed, and scripted failures (a negative result with its
    // reason) used up in order before the starts succeed.
    struct linuxStart {
        std::string program;
        std::vector<std::string> arguments;
        std::string user;
        bool umaskSet = false;
        uint32_t umaskBits = 0;
    };
    std::vector<linuxStart> linuxStarts;
    std::deque<std::pair<int64_t, std::string>> linuxResults;

    int64_t startLinuxProgram(const programStart& start, str250& errorText) override;

private:
    processLauncher* previous;
    int64_t nextPid = 4000;
};

} // namespace kx::test
