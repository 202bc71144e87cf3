// The running program's place on Linux. Under the Windows rules (the native tests of the
// Windows paths) the build host has no module path in the service's backslash form; those tests
// set one with setModuleFileNameOverride.
#include <unistd.h>

#include "base/platform_rules.h"
#include "base/system_info.h"
#include "service/startup_paths.h"

namespace kx {

bool moduleFileName(str250& path) {
    path.clear();
    if (!linuxRules()) return true;
    char buffer[str250::capacity + 2];
    uint32_t length = 0;
    // /proc not mounted: the caller falls back to the first argument.
    if (ownExecutablePath(buffer, sizeof(buffer), length) != 0) return true;
    if (length > str250::capacity) return false;
    path.appendBytes(buffer, length);
    return true;
}

bool currentDirectory(str250& directory) {
    directory.clear();
    if (!linuxRules()) return true;
    char buffer[str250::capacity + 1];
    if (!::getcwd(buffer, sizeof(buffer))) return false;
    directory.assign(buffer);
    return true;
}

} // namespace kx
