#include "supervision/watch_process.h"

namespace kx {

// Placeholders until the execute loop lands: nothing is started or restarted.
bool _watchProcess::executeFirst() { return true; }
bool _watchProcess::executeLoop() { return true; }
bool _watchProcess::waitForExit(int32_t) { return true; }

} // namespace kx
