#include "localcache/access_rights.h"

namespace kx {

// Placeholders until the access lists are built; a new file or folder keeps the rights it
// inherits from its folder, and nothing here can fail.
bool setFileRightsAll(const char*, bool) { return true; }
bool setFolderRightsAll(const wstr500&) { return true; }
bool setFolderRightsAll(const char*) { return true; }
bool setFileExecuteRights(const wstr500&) { return true; }
bool setFileExecuteRights(const char*) { return true; }
bool setFolderRightsForUser(const wstr500&, const wstr100&, bool) { return true; }

} // namespace kx
