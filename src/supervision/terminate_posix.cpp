// Reaching other processes on Linux. A process is held through a pidfd from the moment it is
// opened, so a signal never reaches a process that took over its id after it ended, and its
// start time (in clock ticks since boot, the unit of the table's reading time) is read through
// that hold. A termination asks with SIGTERM first; whatever still runs after the grace gets SIGKILL.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/time_text.h"
#include "supervision/launch.h"
#include "supervision/process_table_posix.h"
#include "supervision/terminate.h"

namespace kx {

namespace {

constexpr uint32_t notSupported = ENOSYS;
// The same time the stop path gives the farm server to leave after its shutdown command.
constexpr int graceMs = 5000;
constexpr int pollMs = 500;

int pidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int pidfdSignal(int fd, int sig) { return static_cast<int>(syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0)); }

struct heldProcess {
    int fd;
    pid_t pid;
};

// Still there: the pidfd reaches it and it has not ended (a zombie keeps its id until its
// parent collects it, but runs no more).
bool stillRuns(const heldProcess& held) {
    if (pidfdSignal(held.fd, 0) != 0) return false;
    procStat stat;
    return readProcStat(held.pid, stat) && stat.state != 'Z' && stat.state != 'X';
}

class linuxProcessAccess final : public processAccess {
public:
    uint32_t openProcess(uint32_t pid, void** process) override {
        int fd = pidfdOpen(static_cast<pid_t>(pid));
        if (fd < 0) return static_cast<uint32_t>(errno);
        *process = new heldProcess{fd, static_cast<pid_t>(pid)};
        return 0;
    }

    // Read while the pidfd holds the id: when the process is still there after the read, the
    // start time read was its own.
    uint32_t creationTimeOf(void* process, uint32_t pid, uint64_t* time) override {
        heldProcess* held = static_cast<heldProcess*>(process);
        procStat stat;
        if (!readProcStat(static_cast<pid_t>(pid), stat) || pidfdSignal(held->fd, 0) != 0) return ESRCH;
        *time = stat.startTicks;
        return 0;
    }

    uint32_t terminateProcess(void* process, uint32_t) override {
        heldProcess* held = static_cast<heldProcess*>(process);
        if (pidfdSignal(held->fd, SIGTERM) != 0) return static_cast<uint32_t>(errno);
        int kept = dup(held->fd);
        if (kept >= 0) asked.push_back(heldProcess{kept, held->pid});
        return 0;
    }

    void closeProcess(void* process) override {
        heldProcess* held = static_cast<heldProcess*>(process);
        close(held->fd);
        delete held;
    }

    uint32_t creationTime(uint32_t pid, uint64_t* time) override {
        procStat stat;
        if (!readProcStat(static_cast<pid_t>(pid), stat)) return ESRCH;
        *time = stat.startTicks;
        return 0;
    }

    // Linux has no token privileges to enable: the daemon runs as root.
    uint32_t openOwnToken(void**) override { return notSupported; }
    uint32_t lookupPrivilege(const char16_t*, uint64_t*) override { return notSupported; }
    uint32_t enableTokenPrivilege(void*, uint64_t, bool, bool*) override { return notSupported; }
    void closeToken(void*) override {}

    void finishTermination() override {
        for (int waited = 0; !asked.empty(); waited += pollMs) {
            reapEndedPrograms();
            for (std::size_t i = 0; i < asked.size();) {
                if (stillRuns(asked[i])) {
                    ++i;
                    continue;
                }
                close(asked[i].fd);
                asked[i] = asked.back();
                asked.pop_back();
            }
            if (asked.empty() || waited >= graceMs) break;
            sleepMs(pollMs);
        }
        for (heldProcess& held : asked) {
            pidfdSignal(held.fd, SIGKILL);
            close(held.fd);
        }
        asked.clear();
        reapEndedPrograms();
    }

private:
    std::vector<heldProcess> asked;
};

} // namespace

processAccess& platformProcessAccess() {
    static linuxProcessAccess access;
    return access;
}

} // namespace kx
