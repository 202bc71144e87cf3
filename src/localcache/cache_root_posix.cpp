#include "localcache/cache_root.h"

namespace kx {

// The build host keeps no access lists for the cache (on Linux there is no cache).
cacheRootResult secureCacheRoot(const str500&, const str100&, const char*, str250& reason) {
    reason.clear();
    return cacheRootResult::secured;
}

} // namespace kx
