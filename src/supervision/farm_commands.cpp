#include "supervision/watch_process.h"

namespace kx {

// Placeholders until the farm commands land.
void _watchProcess::shutdownProgram(const str500&) {}
void _watchProcess::sendRestartCommand(const str500&) {}
void _watchProcess::removeRestartCommand(const str500&) {}

} // namespace kx
