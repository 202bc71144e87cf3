/*
 * Implements the pipe-backed stop event: open makes a non-blocking pipe, signal writes one byte,
 * and wait reads one byte, polling between attempts until a fixed deadline. Close sets both ends
 * to -1, so a second close does nothing and a later wait fails at once.
 */
#include "base/event_posix.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kx {

bool openPosixEvent(posixEvent& event) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    event.readEnd = ends[0];
    event.writeEnd = ends[1];
    return true;
}

void closePosixEvent(posixEvent& event) {
    if (event.readEnd >= 0) close(event.readEnd);
    if (event.writeEnd >= 0) close(event.writeEnd);
    event.readEnd = event.writeEnd = -1;
}

void signalPosixEvent(const posixEvent& event) {
    // errno is restored because the write may run inside a signal handler, and the interrupted
    // code may still read errno.
    int saved = errno;
    const char byte = 1;
    ssize_t written = write(event.writeEnd, &byte, 1);
    (void)written;
    errno = saved;
}

posixWait waitPosixEvent(const posixEvent& event, uint32_t ms) {
    if (event.readEnd < 0) return posixWait::failed;
    using steady = std::chrono::steady_clock;
    // The deadline is fixed once, so interrupted polls do not lengthen the wait; a wait of 0 tries
    // one read, then times out.
    const steady::time_point end = steady::now() + std::chrono::milliseconds(ms);
    for (;;) {
        char byte;
        // A byte left from a signal before the wait counts at once.
        if (read(event.readEnd, &byte, 1) == 1) return posixWait::signalled;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return posixWait::failed;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - steady::now()).count();
        if (left <= 0) return posixWait::timeout;
        pollfd p{event.readEnd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) return posixWait::failed;
    }
}

} // namespace kx
