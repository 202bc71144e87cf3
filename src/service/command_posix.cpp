/*
 * Starts programs with fork and execvp, optionally with all three standard streams on /dev/null,
 * and runs one to completion under a time limit. runCommand polls startCommand's child without
 * blocking, turns a non-zero exit into a short reason, and kills and reaps a child that outlives
 * the limit.
 */
#include "service/command_posix.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/time_text.h"

namespace kx {

namespace {
// The wait is counted in these steps, so a 250 ms limit actually waits up to 300 ms.
constexpr uint32_t pollMs = 100;

std::string statusText(int status) {
    if (WIFEXITED(status)) {
        // 127 is also what startCommand's child exits with when execvp fails.
        if (WEXITSTATUS(status) == 127) return "could not be run (not found)";
        return "exited with " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) return std::string("ended by signal ") + std::to_string(WTERMSIG(status));
    return "ended";
}
} // namespace

// Returns the child's id, or a negative value with `reason` set; reaping the child is the caller's
// job.
pid_t startCommand(const char* program, const std::vector<std::string>& arguments, bool quiet, std::string& reason) {
    // Everything the child needs is prepared before the fork: after it only exec and _exit.
    std::vector<std::string> copies(arguments);
    std::vector<char*> argv;
    std::string name = program;
    argv.push_back(name.data());
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    // O_CLOEXEC keeps this descriptor out of the new program; the dup2 copies do not carry the
    // flag.
    int devNull = quiet ? open("/dev/null", O_RDWR | O_CLOEXEC) : -1;
    if (quiet && devNull < 0) {
        reason = std::string("cannot open /dev/null: ") + std::strerror(errno);
        return -1;
    }
    pid_t child = fork();
    if (child < 0) reason = std::string("cannot start ") + program + ": " + std::strerror(errno);
    if (child == 0) {
        if (quiet) {
            dup2(devNull, 0);
            dup2(devNull, 1);
            dup2(devNull, 2);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (devNull >= 0) close(devNull);
    return child;
}

bool runCommand(const char* program, const std::vector<std::string>& arguments, uint32_t timeoutMs, std::string& reason) {
    pid_t child = startCommand(program, arguments, true, reason);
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
        // On EINTR the loop simply polls again.
        if (done < 0 && errno != EINTR) {
            // Reaped elsewhere: the caller judges by what it can see (the mount table).
            return true;
        }
        if (waited >= timeoutMs) break;
        sleepMs(pollMs);
        waited += pollMs;
    }
    kill(child, SIGKILL);
    // Reaps the killed child so no zombie stays behind.
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    reason = std::string(program) + " killed after " +
             (timeoutMs % 1000 == 0 ? std::to_string(timeoutMs / 1000) + " s" : std::to_string(timeoutMs) + " ms");
    return false;
}

} // namespace kx
