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
    bool stateKnown = false;    // the status query answered
    int64_t processId = 0;      // the service's process while it runs; 0 none or unknown
    bool recoveryKnown = false; // the recovery query answered
    std::string recovery;   // the recovery actions as text; empty when there are none
    std::string queryError; // why a query failed, for "unknown"
};

serviceQuery queryInstalledService();

// Whether the process that wrote a status file (its id and start mark, see processStartMark)
// still runs on this machine: Linux asks /proc; Windows asks the service manager which process
// the service runs in, and the process itself only when the manager cannot say.
enum class processCheck { runs, gone, unknown };
processCheck serviceProcessCheck(int64_t pid, int64_t startMark, const serviceQuery& query);

} // namespace kx
