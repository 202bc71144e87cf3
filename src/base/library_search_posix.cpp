/*
 * Nothing to restrict outside Windows: reports success with error 0.
 */
#include "base/library_search.h"

namespace kx {

bool restrictLibrarySearch(uint32_t* error) {
    *error = 0;
    return true;
}

} // namespace kx
