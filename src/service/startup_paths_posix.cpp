// The running program's place on Linux. Under the Windows rules (the native tests of the
// Windows paths) the build host has no module path in the service's backslash form; those tests
// set one with setModuleFileNameOverride.
#include <unistd.h>

#include "base/platform_rules.h"
#include "service/startup_paths.h"

namespace kx {

bool moduleFileName(str250& path) {
    path.clear();
    if (!linuxRules()) return true;
    char buffer[str250::capacity + 2];
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer));
    // /proc not mounted: the caller falls back to the first argument.
    if (length < 0) return true;
    if (length > str250::capacity) return false;
    path.appendBytes(buffer, static_cast<std::size_t>(length));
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
