#include "localcache/local_exe_cache.h"

namespace kx {

// Placeholder until the rules land: the program starts from the share.
str500 localExeCache_copy(const str500& exeWithPath, const str500&, str1000* infoText, str1000* errorText, bool, bool, int, bool) {
    if (infoText) infoText->clear();
    if (errorText) errorText->clear();
    return exeWithPath;
}

} // namespace kx
