#include "audit/cfg_file_rights.h"

namespace kx {

// The Windows service judges the file's access list (service_checks.h), not owner and mode bits.
cfgFileFacts cfgFileFactsOf(const char*) { return {}; }

} // namespace kx
