// Installing needs the Windows service control manager; the build host has none.
#include "base/console.h"
#include "service/autostart_service.h"

namespace kx {

bool registerEventSource() { return false; }

bool _kxAutostartservice::installService() {
    consolePrint("Service installation needs Windows\n");
    return false;
}

bool _kxAutostartservice::uninstallService() {
    consolePrint("Service installation needs Windows\n");
    return false;
}

} // namespace kx
