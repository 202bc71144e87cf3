#include "service/autostart_service.h"

namespace kx {

// Placeholders until the stop path lands: the programs are left as they are.
void _kxAutostartservice::serviceShutdown() {}
void _kxAutostartservice::shutdownAll(const str500&) {}

} // namespace kx
