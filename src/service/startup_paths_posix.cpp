// The build host has no module path in the service's backslash form; native tests set one with
// setModuleFileNameOverride.
#include "service/startup_paths.h"

namespace kx {

bool moduleFileName(str250& path) {
    path.clear();
    return true;
}

bool currentDirectory(str250& directory) {
    directory.clear();
    return true;
}

} // namespace kx
