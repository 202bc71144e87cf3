#include "win_test_files.h"

#include <string>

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

namespace {

// Names stay wide all the way: a name narrowed byte by byte could name a file outside the tree.
// Absolute paths go with the "\\?\" prefix, so names the system would otherwise shorten (a
// trailing dot or blank) are reached as they are.
std::wstring systemForm(const std::wstring& path) {
    if (path.size() > 2 && path[1] == L':' && path[2] == L'\\') return L"\\\\?\\" + path;
    return path;
}

void removeWideTree(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(systemForm(folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring path = folder + L"\\" + name;
            // A link is removed, never followed.
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                removeWideTree(path);
            } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveDirectoryW(systemForm(path).c_str());
            } else {
                SetFileAttributesW(systemForm(path).c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(systemForm(path).c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(systemForm(folder).c_str());
}

} // namespace

void removeTree(const std::string& folder) {
    wstr500 w = wide(folder);
    removeWideTree(std::wstring(reinterpret_cast<const wchar_t*>(w.c_str()), static_cast<std::size_t>(w.length)));
}

} // namespace kx::test
