// Access rights of the files and folders the service creates for the farm.
#pragma once

namespace kx {

// Grants full control to the standard farm accounts; `useNamedCall` applies the list through the
// named-object call instead of the file-security call. True on success.
bool setFileRightsAll(const char* path, bool useNamedCall);

} // namespace kx
