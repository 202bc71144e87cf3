#include "base/code_page.h"

namespace kx {

wstr500 systemWideOf(const char* text) {
    wstr500 wide;
    if (!systemWide(text, wide)) wide.clear();
    return wide;
}

} // namespace kx
