#include "base/win.h"
#include "localcache/access_rights.h"
#include "service/local_data_folders.h"

static_assert(sizeof(wchar_t) == 2, "the wide API must take 16-bit characters");

namespace kx {

namespace {
uint32_t logicalDrives() { return GetLogicalDrives(); }
} // namespace

const localDataCalls& platformLocalDataCalls() {
    static const localDataCalls calls{logicalDrives, setFolderRightsForUser};
    return calls;
}

wstr500 systemWideOf(const char* text) {
    wstr500 wide;
    // Cut first: a code-page text never gives more wide characters than it has bytes.
    str500 cut(text);
    if (cut.isEmpty()) return wide;
    wchar_t buffer[wstr500::capacity + 1];
    if (MultiByteToWideChar(CP_ACP, 0, cut.c_str(), -1, buffer, wstr500::capacity + 1) > 0)
        wide.assign(reinterpret_cast<const char16_t*>(buffer));
    return wide;
}

} // namespace kx
