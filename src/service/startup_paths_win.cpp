#include "base/win.h"
#include "service/startup_paths.h"

namespace kx {

str250 moduleFileName() {
    char buffer[252] = {};
    DWORD n = GetModuleFileNameA(nullptr, buffer, 250);
    str250 r;
    if (n > 0 && n <= 250) r.appendBytes(buffer, n);
    return r;
}

str250 currentDirectory() {
    char buffer[252] = {};
    DWORD n = GetCurrentDirectoryA(249, buffer);
    str250 r;
    if (n > 0 && n < 249) r.appendBytes(buffer, n);
    return r;
}

} // namespace kx
