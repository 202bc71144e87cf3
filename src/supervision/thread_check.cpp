#include "supervision/watch_process.h"

namespace kx {

// Placeholder until the thread checks land: every program counts as alive.
bool _watchProcess::checkThreads() {
    inactiveThread.clear();
    return true;
}

} // namespace kx
