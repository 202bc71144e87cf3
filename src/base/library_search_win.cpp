#include "base/library_search.h"

#include "base/win.h"

namespace kx {

bool restrictLibrarySearch(uint32_t* error) {
    // Looked up rather than imported: a Windows 7 without its loader update lacks it, and the
    // program must still start there.
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC found = kernel ? GetProcAddress(kernel, "SetDefaultDllDirectories") : nullptr;
    if (!found) {
        *error = GetLastError();
        return false;
    }
    auto setDefault = reinterpret_cast<decltype(SetDefaultDllDirectories)*>(reinterpret_cast<void (*)()>(found));
    if (!setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        *error = GetLastError();
        return false;
    }
    *error = 0;
    return true;
}

} // namespace kx
