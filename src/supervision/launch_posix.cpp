// Starting programs on Linux: fork and exec, the program in a session of its own with standard
// input and output on /dev/null. A start as another account reads that account before the fork
// and drops to it in the child; whatever fails in the child reaches the parent through a pipe
// that the exec closes, so a start that did not happen is never taken for one that did.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "supervision/launch.h"
#include "supervision/launch_posix.h"

extern char** environ;

namespace kx {

namespace {

// The fixed search path of a program started as the login user, whose own profile is not read.
constexpr const char* userPath = "PATH=/usr/local/bin:/usr/bin:/bin";
constexpr int execReportTimeoutMs = 60000;
int execReportWaitMs = execReportTimeoutMs;
void (*beforeExec)() = nullptr;

// The variables through which the service manager talks to the daemon: a farm program that
// inherited them could report or feed the daemon's watchdog in its name.
bool isServiceManagerVariable(const char* entry) {
    for (const char* name : {"NOTIFY_SOCKET=", "WATCHDOG_USEC=", "WATCHDOG_PID="})
        if (std::strncmp(entry, name, std::strlen(name)) == 0) return true;
    return false;
}

// The step of the child that failed, with its errno, as the pipe carries it.
struct childFailure {
    int step;
    int error;
};
enum childStep { stepSession = 1, stepStandardFiles, stepGroups, stepGroup, stepUser, stepExec };

const char* stepText(int step) {
    switch (step) {
    case stepSession: return "setsid";
    case stepStandardFiles: return "/dev/null as standard input and output";
    case stepGroups: return "setgroups";
    case stepGroup: return "setgid";
    case stepUser: return "setuid";
    default: return "exec";
    }
}

// What the account start needs, read before the fork: the child may only make system calls.
struct account {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    std::string home, shell, name;
};

bool readAccount(const char* user, account& out, str250& errorText) {
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    int error = getpwnam_r(user, &entry, buffer.data(), buffer.size(), &found);
    if (error != 0 || !found) {
        errorText.assign("No such local account: ");
        errorText.append(user);
        errno = error ? error : ENOENT;
        return false;
    }
    out.uid = entry.pw_uid;
    out.gid = entry.pw_gid;
    out.name = entry.pw_name;
    out.home = entry.pw_dir ? entry.pw_dir : "/";
    out.shell = entry.pw_shell && *entry.pw_shell ? entry.pw_shell : "/bin/sh";
    int count = 32;
    for (int attempt = 0; attempt < 8; ++attempt) {
        out.groups.resize(static_cast<std::size_t>(count));
        int asked = count;
        if (getgrouplist(user, entry.pw_gid, out.groups.data(), &count) >= 0) {
            out.groups.resize(static_cast<std::size_t>(count));
            return true;
        }
        // count now says how many there are.
        if (count <= asked) count = asked * 2;
    }
    errorText.assign("Unable to read the groups of ");
    errorText.append(user);
    errno = EINVAL;
    return false;
}

void closeRange(unsigned first, unsigned last) {
    if (first > last) return;
#ifdef SYS_close_range
    if (syscall(SYS_close_range, first, last, 0) == 0) return;
#endif
    long open = sysconf(_SC_OPEN_MAX);
    unsigned limit = open < 0 || open > 65536 ? 65536u : static_cast<unsigned>(open);
    for (unsigned fd = first; fd <= last && fd < limit; ++fd) close(static_cast<int>(fd));
}

// Every descriptor from 3 on except `keep`.
void closeAllBut(int keep) {
    closeRange(3, static_cast<unsigned>(keep) - 1);
    closeRange(static_cast<unsigned>(keep) + 1, ~0U);
}

// In the child, between fork and exec: only calls that are safe after a fork.
[[noreturn]] void runChild(const programStart& start, const account* user, int devNull, int report, char** argv,
                           char** envp) {
    auto fail = [&report](int step) {
        childFailure failure{step, errno};
        ssize_t written = write(report, &failure, sizeof(failure));
        (void)written;
        _exit(127);
    };
    // The daemon's mask and handlers are not the program's.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
    // A daemon started without standard files may have been given the pipe as one of them.
    if (report < 3) report = fcntl(report, F_DUPFD_CLOEXEC, 3);
    if (devNull < 3) devNull = fcntl(devNull, F_DUPFD_CLOEXEC, 3);
    if (setsid() < 0) fail(stepSession);
    if (dup2(devNull, 0) < 0 || dup2(devNull, 1) < 0 || dup2(devNull, 2) < 0) fail(stepStandardFiles);
    // Nothing the daemon holds open reaches the program; the report pipe closes at the exec.
    closeAllBut(report);
    if (start.umaskSet) umask(static_cast<mode_t>(start.umaskBits));
    if (user) {
        if (setgroups(user->groups.size(), user->groups.data()) != 0) fail(stepGroups);
        if (setgid(user->gid) != 0) fail(stepGroup);
        if (setuid(user->uid) != 0) fail(stepUser);
    }
    if (beforeExec) beforeExec();
    execve(argv[0], argv, envp);
    fail(stepExec);
    _exit(127);
}

// The programs this process started and has not reaped yet.
std::vector<pid_t>& startedPrograms() {
    static std::vector<pid_t> started;
    return started;
}

class forkLauncher final : public processLauncher {
public:
    int64_t createProcess(const launchRequest&) override {
        errno = ENOSYS;
        return -1;
    }

    int64_t startLinuxProgram(const programStart& start, str250& errorText) override {
        errorText.clear();
        reapEndedPrograms();
        account user;
        bool asUser = start.user.isNotEmpty();
        if (asUser && !readAccount(start.user.c_str(), user, errorText)) return -1;

        std::vector<std::string> texts;
        texts.emplace_back(start.program.c_str());
        for (int i = 0; i < start.arguments.count; ++i) texts.emplace_back(narrowOf<500>(start.arguments.items[i]).c_str());
        std::vector<char*> argv;
        for (std::string& text : texts) argv.push_back(text.data());
        argv.push_back(nullptr);

        std::vector<std::string> variables;
        if (asUser) {
            variables.push_back("HOME=" + user.home);
            variables.push_back("USER=" + user.name);
            variables.push_back("LOGNAME=" + user.name);
            variables.push_back("SHELL=" + user.shell);
            variables.emplace_back(userPath);
        } else {
            for (char** entry = environ; entry && *entry; ++entry)
                if (!isServiceManagerVariable(*entry)) variables.emplace_back(*entry);
        }
        std::vector<char*> envp;
        for (std::string& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);

        int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (devNull < 0) {
            errorText.assign("Unable to open /dev/null");
            return -1;
        }
        int report[2];
        if (pipe2(report, O_CLOEXEC) != 0) {
            int error = errno;
            close(devNull);
            errorText.assign("Unable to create a pipe");
            errno = error;
            return -1;
        }
        pid_t pid = fork();
        if (pid == 0) runChild(start, asUser ? &user : nullptr, devNull, report[1], argv.data(), envp.data());
        int forkError = errno;
        close(report[1]);
        close(devNull);
        if (pid < 0) {
            close(report[0]);
            errorText.assign("Unable to fork");
            errno = forkError;
            return -1;
        }
        childFailure failure{};
        ssize_t got = -1;
        // The exec closes the pipe; an exec that hangs (a program on a file server that went
        // away) must not hang the daemon with it.
        pollfd ready{report[0], POLLIN, 0};
        int polled;
        do polled = poll(&ready, 1, execReportWaitMs);
        while (polled < 0 && errno == EINTR);
        if (polled > 0) {
            do got = read(report[0], &failure, sizeof(failure));
            while (got < 0 && errno == EINTR);
        }
        close(report[0]);
        if (polled == 0) {
            kill(pid, SIGKILL);
            // Collected by a later reapEndedPrograms, whenever the kernel lets it end.
            startedPrograms().push_back(pid);
            errorText.assign("exec did not finish within ");
            if (execReportWaitMs % 1000 == 0) {
                errorText.appendNumber(execReportWaitMs / 1000);
                errorText.append(" s");
            } else {
                errorText.appendNumber(execReportWaitMs);
                errorText.append(" ms");
            }
            errno = ETIMEDOUT;
            return -1;
        }
        if (got == static_cast<ssize_t>(sizeof(failure))) {
            // The child ends right after its report: collected within a moment, or else by a
            // later reapEndedPrograms.
            int status = 0;
            pid_t done = 0;
            for (int tries = 0; tries < 2000 && done == 0; ++tries) {
                done = waitpid(pid, &status, WNOHANG);
                if (done == 0) usleep(1000);
                if (done < 0 && errno == EINTR) done = 0;
            }
            if (done == 0) startedPrograms().push_back(pid);
            errorText.assign(stepText(failure.step));
            errorText.append(" failed: ");
            errorText.append(std::strerror(failure.error));
            errno = failure.error;
            return -1;
        }
        startedPrograms().push_back(pid);
        return pid;
    }
};

} // namespace

void reapEndedPrograms() {
    std::vector<pid_t>& started = startedPrograms();
    for (std::size_t i = 0; i < started.size();) {
        int status = 0;
        pid_t done = waitpid(started[i], &status, WNOHANG);
        if (done == started[i] || (done < 0 && errno == ECHILD)) {
            started[i] = started.back();
            started.pop_back();
        } else {
            ++i;
        }
    }
}

void setExecReportTimeout(int timeoutMs) { execReportWaitMs = timeoutMs > 0 ? timeoutMs : execReportTimeoutMs; }

void setBeforeExec(void (*call)()) { beforeExec = call; }

processLauncher& platformLauncher() {
    static forkLauncher launcher;
    return launcher;
}

} // namespace kx
