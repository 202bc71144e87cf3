#include "localcache/copy_engine.h"

namespace kx {

// Placeholders until the engine lands: nothing is copied, so the caller starts from the share.
bool copyCacheFile(const str500&, const str500&, const str500&, const str500&, str1000*, str1000*, bool, bool, bool) { return false; }
bool copyFileSafe(const str500&, const str500&, bool&, str500*, str500*, int) { return false; }
bool copyFileBlocks(const str500&, const str500&, int, bool& tailEmpty) {
    tailEmpty = false;
    return false;
}

} // namespace kx
