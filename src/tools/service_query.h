// What the service manager knows about the installed service, for "kxcfg status". On the build
// host there is no service manager: `available` stays false.
#pragma once

#include <cstdint>
#include <string>

namespace kx {

struct serviceQuery {
    bool available = false; // a service manager could be asked
    bool installed = false;
    uint32_t state = 0;     // 1 stopped, 2 start pending, 3 stop pending, 4 running, 7 paused
    uint32_t win32ExitCode = 0;
    uint32_t serviceExitCode = 0;
    std::string recovery;   // the recovery actions as text; empty when none or unreadable
};

serviceQuery queryInstalledService();

} // namespace kx
