#include "base/console.h"

namespace kx {

// A Windows service's standard error reaches no journal; its event log is the fallback.
bool standardErrorIsJournal() { return false; }

} // namespace kx
