#include "localcache/access_rights.h"

#include <sys/stat.h>

namespace kx {

// The build host has no access lists of this kind: a new file or folder keeps the mode it was
// created with, and nothing here can fail.
// Root's own files: readable by every account, written by root only.
bool setOpenFileRights(safeFile& file, rightsTarget target) {
    if (!file.isOpen()) return false;
    if (target != rightsTarget::serviceFile) return true;
    return ::fchmod(static_cast<int>(file.native()), 0644) == 0;
}

bool setFileRightsAll(const char*, bool) { return true; }
bool setFolderRightsAll(const wstr500&) { return true; }
bool setFolderRightsAll(const char*) { return true; }
bool setFileExecuteRights(const wstr500&) { return true; }
bool setFileExecuteRights(const char*) { return true; }
bool setFolderRightsForUser(const wstr500&, const wstr100&, bool) { return true; }
cacheRootRights setCacheRootRights(const wstr500&, const wstr100&) { return cacheRootRights::applied; }

} // namespace kx
