// Runs a system program (mount) as a child and waits for it, at most a given time, through the
// service clock: the wait feeds systemd's watchdog and a test's virtual clock can cut it short.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kx {

// Starts `program` (looked up in PATH) with `arguments` as a child: its input and output on
// /dev/null when `quiet`, this process's own otherwise; with `ownGroup` in a process group of its
// own, whose id is the child's. The child's id, or -1 with the reason.
pid_t startCommand(const char* program, const std::vector<std::string>& arguments, bool quiet, std::string& reason,
                   bool ownGroup = false);

// Runs `program` (looked up in PATH) with `arguments`, input and output on /dev/null. True when
// it exited with 0; otherwise false with the reason ("exited with 32", "killed after 60 s"). The
// child runs in a process group of its own: a child that outlives the timeout is killed with
// every process of its group (mount's helpers), and so is one a stop request ends. With
// `stopEvent` (the service's stop event), a stop request ends the wait at once: the child is
// killed ("stopped: the service is stopping") and `stopped` set; the wait consumed the request,
// which the caller puts back for the service's own waits. Every wait is bounded: a killed child
// that cannot end (stuck in the kernel, on a file server that went away) is left behind after a few
// seconds and collected at a later call.
bool runCommand(const char* program, const std::vector<std::string>& arguments, uint32_t timeoutMs, std::string& reason,
                void* stopEvent = nullptr, bool* stopped = nullptr);

// How long a killed child is waited for before it is left to a later call.
constexpr uint32_t killedChildWaitMs = 5000;

// The signal a child is killed with: SIGKILL. A child stuck in the kernel outlives it, which no
// test's child can; a test gives a signal its child ignores instead. 0 restores SIGKILL.
void setKillSignal(int signal);

} // namespace kx
