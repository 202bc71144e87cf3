// The stop event of the Linux daemon: a pipe that a signal handler can write to. Signalling
// writes one byte; a wait that sees a byte consumes it, as a wait consumes an auto-reset event.
#pragma once

#include <cstdint>

namespace kx {

struct posixEvent {
    int readEnd = -1;
    int writeEnd = -1;
};

// Opens the pipe (both ends close-on-exec and non-blocking); false when the system refuses.
bool openPosixEvent(posixEvent& event);
void closePosixEvent(posixEvent& event);
// Async-signal-safe: one write, errno kept. A full pipe already holds a request.
void signalPosixEvent(const posixEvent& event);

enum class posixWait { signalled, timeout, failed };
// Waits up to `ms` for a byte and consumes it.
posixWait waitPosixEvent(const posixEvent& event, uint32_t ms);

} // namespace kx
