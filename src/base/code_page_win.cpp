#include "base/code_page.h"
#include "base/win.h"

namespace kx {

bool systemWide(const char* text, wstr500& out) {
    out.clear();
    if (!text) return false;
    if (!*text) return true;
    wchar_t buffer[wstr500::capacity + 1];
    // Fails with ERROR_INSUFFICIENT_BUFFER for a text beyond 500 wide characters.
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, buffer, wstr500::capacity + 1);
    if (n <= 0) return false;
    out.assign(reinterpret_cast<const char16_t*>(buffer));
    return true;
}

} // namespace kx
