// A unit folder of the test's own and a recorded systemctl for the Linux daemon's installation:
// every systemctl call kept as one line, a scripted exit status per first argument. The test
// installs it with setDaemonSystem.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "install/daemon_install.h"

namespace kx::test {

class fakeDaemonSystem final : public daemonSystem {
public:
    std::string unitFolder() override;
    bool executablePath(std::string& path, std::string& reason) override;
    int systemctl(const std::vector<std::string>& arguments, std::string& reason) override;
    std::string folder;
    std::string exePath;
    std::map<std::string, int> failures; // first argument => exit status (-1: could not run)
    std::vector<std::string> calls;
};

} // namespace kx::test
