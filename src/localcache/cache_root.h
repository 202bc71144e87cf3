// The rights of a cache root ("lc64", "lc32", "lc64\lib", "tc") and, once, of what it already
// held before the root was given them.
#pragma once

#include "base/fixed_string.h"

namespace kx {

// The file in a cache root that says its contents were given the cache's rights.
inline constexpr const char* cacheRightsMarker = "kxCacheRights.done";

enum class cacheRootResult {
    secured,     // the root has its protected list (and its contents their rights)
    userUnknown, // the login user's account could not be looked up: nothing was changed
    failed,      // the root's list, or the rights of something in it, could not be set
};

// Gives `root` (a folder, without a trailing backslash) its protected list (setCacheRootRights)
// at every call, a single call on the folder. The first time, the files and folders already in it
// are given the rights of a copied file and of a created folder, links left alone, and the marker
// is written; a later call finds the marker and opens nothing inside the root. `ownRoot` names a
// sub-folder that is a root of its own and is left to its own call (null: none). `reason` gets
// the system's text of a failure. Natively nothing is done.
cacheRootResult secureCacheRoot(const str500& root, const str100& loginUser, const char* ownRoot, str250& reason);

} // namespace kx
