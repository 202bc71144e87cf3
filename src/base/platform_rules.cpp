/*
 * Holds the process-wide target system, starting as the build's own system.
 */
#include "base/platform_rules.h"

namespace kx {

namespace {
targetSystem chosen = buildSystem();
}

targetSystem theTargetSystem() { return chosen; }
void setTargetSystem(targetSystem system) { chosen = system; }

} // namespace kx
