#include "tools/service_query.h"

namespace kx {

serviceQuery queryInstalledService() { return serviceQuery(); }

} // namespace kx
