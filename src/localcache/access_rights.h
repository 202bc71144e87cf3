// Access rights of the files and folders the service creates for the farm: the local cache, the
// local data folders, the logs and the command files.
#pragma once

#include "base/fixed_string.h"

namespace kx {

// Grants full control to the standard farm accounts; `useNamedCall` applies the list through the
// named-object call instead of the file-security call. True on success.
bool setFileRightsAll(const char* path, bool useNamedCall);

// The rights of a folder the cache creates (the "platforms" folder, created destination
// folders). True on success.
bool setFolderRightsAll(const wstr500& path);
bool setFolderRightsAll(const char* path);

// The rights of every file copied into the cache. True on success.
bool setFileExecuteRights(const wstr500& path);
bool setFileExecuteRights(const char* path);

// Grants the login user `user` (none when empty) full control of a folder: with `keepExisting`
// added to the folder's current rights, otherwise together with the administrator accounts only.
bool setFolderRightsForUser(const wstr500& path, const wstr100& user, bool keepExisting);

} // namespace kx
