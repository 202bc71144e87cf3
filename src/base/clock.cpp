#include "base/clock.h"

namespace kx {

namespace {
clockSource* installed = nullptr;
}

clockSource& theClock() { return installed ? *installed : systemClock(); }

void setClock(clockSource* clock) { installed = clock; }

} // namespace kx
