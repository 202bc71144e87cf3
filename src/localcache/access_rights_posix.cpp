#include "localcache/access_rights.h"

namespace kx {

// The build host has no access lists of this kind: a new file or folder keeps the mode it was
// created with, and nothing here can fail.
bool setFileRightsAll(const char*, bool) { return true; }
bool setFolderRightsAll(const wstr500&) { return true; }
bool setFolderRightsAll(const char*) { return true; }
bool setFileExecuteRights(const wstr500&) { return true; }
bool setFileExecuteRights(const char*) { return true; }
bool setFolderRightsForUser(const wstr500&, const wstr100&, bool) { return true; }
cacheRootRights setCacheRootRights(const wstr500&, const wstr100&) { return cacheRootRights::applied; }

} // namespace kx
