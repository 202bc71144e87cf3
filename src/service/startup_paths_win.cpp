#include "base/system_info.h"
#include "base/win.h"
#include "service/startup_paths.h"

namespace kx {

bool moduleFileName(str250& path) {
    path.clear();
    // One character more than a path may have: a full buffer means the system cut the name.
    char buffer[str250::capacity + 2] = {};
    uint32_t n = 0;
    ownExecutablePath(buffer, str250::capacity + 1, n);
    if (n > str250::capacity) {
        path.appendBytes(buffer, str250::capacity);
        return false;
    }
    path.appendBytes(buffer, n);
    return true;
}

bool currentDirectory(str250& directory) {
    directory.clear();
    char buffer[252] = {};
    DWORD n = GetCurrentDirectoryA(250, buffer);
    // Too small a buffer gives the size it would need, more than it has.
    if (n >= 250) return false;
    directory.appendBytes(buffer, n);
    return true;
}

} // namespace kx
