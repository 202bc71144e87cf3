#include "localcache/access_rights.h"

namespace kx {

// The access lists themselves arrive with the local cache; until then a new file keeps the
// rights it inherits from its folder, and nothing here can fail.
bool setFileRightsAll(const char*, bool) { return true; }

} // namespace kx
