#include "service/daemon_notify.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kx {

namespace {

struct notifyTarget {
    sockaddr_un address{};
    socklen_t length = 0;
    uint32_t watchdogMs = 0;
};
notifyTarget target;

// A decimal number of the whole text, or false.
bool wholeNumber(const char* text, unsigned long long& value) {
    if (!text || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && end && *end == 0;
}

// "@name" is a socket in the abstract namespace: a leading zero byte, and the length counts
// exactly the name (no terminating zero).
bool addressOf(const char* socketPath, notifyTarget& t) {
    std::size_t n = std::strlen(socketPath);
    if (n < 2 || n >= sizeof(t.address.sun_path)) return false;
    if (socketPath[0] != '/' && socketPath[0] != '@') return false;
    t.address.sun_family = AF_UNIX;
    std::memcpy(t.address.sun_path, socketPath, n);
    if (socketPath[0] == '@') {
        t.address.sun_path[0] = 0;
        t.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n);
    } else {
        t.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n + 1);
    }
    return true;
}

} // namespace

bool daemonNotifyStart() {
    target = notifyTarget{};
    const char* socketPath = std::getenv("NOTIFY_SOCKET");
    bool known = socketPath && addressOf(socketPath, target);
    unsigned long long usec = 0, pid = 0;
    const char* watchdogPid = std::getenv("WATCHDOG_PID");
    // A watchdog meant for another process (the PID given is not ours) is not ours to feed.
    bool ours = !watchdogPid || (wholeNumber(watchdogPid, pid) && pid == static_cast<unsigned long long>(getpid()));
    if (known && ours && wholeNumber(std::getenv("WATCHDOG_USEC"), usec) && usec > 0) {
        unsigned long long ms = usec / 1000;
        target.watchdogMs = ms == 0 ? 1 : ms > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
    }
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
    unsetenv("WATCHDOG_PID");
    if (!known) target = notifyTarget{};
    return known;
}

void daemonNotifyStop() { target = notifyTarget{}; }

bool daemonNotifyActive() { return target.length > 0; }

uint32_t daemonWatchdogMs() { return target.watchdogMs; }

bool daemonNotify(const char* message) {
    if (!daemonNotifyActive() || !message) return false;
    int saved = errno;
    // Never blocking: a manager that reads no messages must not stop the service.
    int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    bool sent = false;
    if (s >= 0) {
        std::size_t n = std::strlen(message);
        ssize_t written = sendto(s, message, n, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&target.address), target.length);
        sent = written == static_cast<ssize_t>(n);
        close(s);
    }
    errno = saved;
    return sent;
}

} // namespace kx
