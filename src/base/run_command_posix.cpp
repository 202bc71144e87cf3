#include "base/run_command_posix.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/time_text.h"

namespace kx {

namespace {
constexpr uint32_t pollMs = 100;
int killSignal = SIGKILL;

std::string statusText(int status) {
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 127) return "could not be run (not found)";
        return "exited with " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) return std::string("ended by signal ") + std::to_string(WTERMSIG(status));
    return "ended";
}
} // namespace

pid_t startCommand(const char* program, const std::vector<std::string>& arguments, bool quiet, std::string& reason, bool ownGroup) {
    // Everything the child needs is prepared before the fork: after it only exec and _exit.
    std::vector<std::string> copies(arguments);
    std::vector<char*> argv;
    std::string name = program;
    argv.push_back(name.data());
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    int devNull = quiet ? open("/dev/null", O_RDWR | O_CLOEXEC) : -1;
    if (quiet && devNull < 0) {
        reason = std::string("cannot open /dev/null: ") + std::strerror(errno);
        return -1;
    }
    pid_t child = fork();
    if (child < 0) reason = std::string("cannot start ") + program + ": " + std::strerror(errno);
    if (child == 0) {
        if (ownGroup) setpgid(0, 0);
        if (quiet) {
            dup2(devNull, 0);
            dup2(devNull, 1);
            dup2(devNull, 2);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // Both sides set the group, so that a kill right after the fork finds it.
    if (child > 0 && ownGroup) setpgid(child, child);
    if (devNull >= 0) close(devNull);
    return child;
}

namespace {

// Killed children that had not ended within their wait: collected at the next call.
std::vector<pid_t>& leftChildren() {
    static std::vector<pid_t> children;
    return children;
}

void collectLeftChildren() {
    std::vector<pid_t>& left = leftChildren();
    for (std::size_t i = 0; i < left.size();) {
        pid_t done = waitpid(left[i], nullptr, WNOHANG);
        if (done == left[i] || (done < 0 && errno == ECHILD)) {
            left[i] = left.back();
            left.pop_back();
        } else {
            ++i;
        }
    }
}

// Kills the child with its process group, the helpers it started (mount.cifs, mount.nfs) that
// could otherwise finish the mount after a stop, and waits a bounded time for the child; one that
// does not end is left for later. The child is not collected yet, so its id names its group still.
void killChild(pid_t child) {
    if (kill(-child, killSignal) != 0) kill(child, killSignal);
    for (uint32_t waited = 0;; waited += pollMs) {
        pid_t done = waitpid(child, nullptr, WNOHANG);
        if (done == child || (done < 0 && errno == ECHILD)) return;
        if (waited >= killedChildWaitMs) break;
        sleepMs(pollMs);
    }
    leftChildren().push_back(child);
}

} // namespace

void setKillSignal(int signal) { killSignal = signal != 0 ? signal : SIGKILL; }

bool runCommand(const char* program, const std::vector<std::string>& arguments, uint32_t timeoutMs, std::string& reason,
                void* stopEvent, bool* stopped) {
    if (stopped) *stopped = false;
    collectLeftChildren();
    pid_t child = startCommand(program, arguments, true, reason, true);
    if (child < 0) return false;

    uint32_t waited = 0;
    for (;;) {
        int status = 0;
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
            reason = std::string(program) + " " + statusText(status);
            return false;
        }
        if (done < 0 && errno != EINTR) {
            // Reaped elsewhere: the caller judges by what it can see (the mount table).
            return true;
        }
        if (waited >= timeoutMs) break;
        if (stopEvent) {
            if (theClock().waitEvent(stopEvent, pollMs) == waitResult::signalled) {
                killChild(child);
                if (stopped) *stopped = true;
                reason = std::string(program) + " stopped: the service is stopping";
                return false;
            }
        } else {
            sleepMs(pollMs);
        }
        waited += pollMs;
    }
    killChild(child);
    reason = std::string(program) + " killed after " +
             (timeoutMs % 1000 == 0 ? std::to_string(timeoutMs / 1000) + " s" : std::to_string(timeoutMs) + " ms");
    return false;
}

} // namespace kx
