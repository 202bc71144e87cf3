#include "base/access_rights.h"
#include "service/local_data_folders.h"

namespace kx {

namespace {
// The build host has no drive letters.
uint32_t logicalDrives() { return 0; }
} // namespace

const localDataCalls& platformLocalDataCalls() {
    static const localDataCalls calls{logicalDrives, createFolderForUser};
    return calls;
}

} // namespace kx
