// What the Linux process table reads from /proc, shared with the termination (Linux only).
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "base/fixed_string.h"

namespace kx {

struct procStat {
    char state = 0;
    uint32_t parentPid = 0;
    // Clock ticks since boot when the process was created.
    uint64_t startTicks = 0;
};

// Reads /proc/<pid>/stat. The name between the parentheses may itself hold blanks and
// parentheses, so the fields are taken after the last ")".
bool readProcStat(pid_t pid, procStat& out);
// The same parse on a text, for tests.
bool parseProcStat(const char* text, procStat& out);

// The image name of a process: the base name of /proc/<pid>/exe without the " (deleted)" of a
// replaced binary, else of its first argument (the link of another account's process cannot be
// read without privileges). Empty for a kernel thread.
str100 imageNameOf(pid_t pid);
// The base name rules on a link or argument text, for tests.
str100 imageNameFromLink(const char* link);

// The boot clock now, in ticks.
uint64_t bootTicksNow();

} // namespace kx
