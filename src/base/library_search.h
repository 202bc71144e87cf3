// Where the program's libraries come from. Windows looks for a library that is not a known DLL
// beside the executable first; the service runs as the local system account from a folder that
// the farm may be able to write, so every later load is confined to System32.
#pragma once

#include <cstdint>

namespace kx {

// SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32), the first thing each program does.
// False, with the system error in `error`, when the system refuses it (or lacks it); elsewhere
// than on Windows always true.
bool restrictLibrarySearch(uint32_t* error);

} // namespace kx
