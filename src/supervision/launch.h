// Starting a program under the service's own account, and the arguments a watched entry gives
// its program.
#pragma once

#include <cstdint>

#include "base/fixed_string.h"
#include "base/text_list.h"
#include "config/autostart_cfg.h"

namespace kx {

// Where service-account processes come from: CreateProcessW on Windows, a recorder in tests.
class processLauncher {
public:
    virtual ~processLauncher() = default;
    // Starts the complete command line in a new console with the service's environment. Gives
    // the process id, or -1 with the system's error code left for the caller to read.
    virtual int64_t createProcess(const wstr1000& commandLine) = 0;
};

// The launcher in use: the platform's unless a test installed another one.
processLauncher& theLauncher();
// Installs a launcher (null restores the platform's). The caller keeps ownership.
void setLauncher(processLauncher* launcher);
// CreateProcessW in launch_win.cpp; elsewhere one that never starts anything.
processLauncher& platformLauncher();

// Starts `application` with `arguments` under the service's account. A path that ends in
// neither ".exe", ".bat" nor ".com" gets ".exe". Gives the process id, or -1 when nothing was
// started (an empty path, or a failed creation whose system error tells why).
int64_t launchProcess(const wstr250& application, const _textList& arguments);

// The block's parameter pairs as arguments, in order: each name that is not empty, then its
// value when that is not empty.
_textList defaultArguments(const programCfg& block);

} // namespace kx
