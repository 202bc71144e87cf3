// The build host has no module path in the service's backslash form; native tests set one with
// setModuleFileNameOverride.
#include "service/startup_paths.h"

namespace kx {

str250 moduleFileName() { return str250(); }

str250 currentDirectory() { return str250(); }

} // namespace kx
