#include "win_test_files.h"

#include "base/win.h"
#include "localcache/file_system.h"

namespace kx::test {

wstr500 wide(const std::string& s) {
    wstr500 w;
    w.widen(s.c_str());
    return w;
}

std::string narrow(const wstr500& w) {
    std::string s;
    for (int i = 0; i < w.length; ++i) s += static_cast<char>(w[i]);
    return s;
}

const wchar_t* wideChars(const wstr500& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

void removeTree(const std::string& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(wideChars(longPath(wide(folder + "\\*"))), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = narrow(wstr500(reinterpret_cast<const char16_t*>(found.cFileName)));
            if (name == "." || name == "..") continue;
            std::string path = folder + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                removeTree(path);
            } else {
                wstr500 p = longPath(wide(path));
                SetFileAttributesW(wideChars(p), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(wideChars(p));
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(wideChars(longPath(wide(folder))));
}

} // namespace kx::test
