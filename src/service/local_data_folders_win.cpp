/*
 * Supplies the Windows versions of the folder-creation calls: the live logical-drive mask and the
 * access-rights folder creation.
 */
#include "base/win.h"
#include "base/access_rights.h"
#include "service/local_data_folders.h"

static_assert(sizeof(wchar_t) == 2, "the wide API must take 16-bit characters");

namespace kx {

namespace {
uint32_t logicalDrives() { return GetLogicalDrives(); }
} // namespace

const localDataCalls& platformLocalDataCalls() {
    static const localDataCalls calls{logicalDrives, createFolderForUser};
    return calls;
}

} // namespace kx
