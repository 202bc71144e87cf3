#include "win_test_files.h"

#include <string>

#include "base/file_system.h"
#include "base/win.h"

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

void removeLink(const std::wstring& link);
std::wstring exactForm(const std::wstring& folder, const std::wstring& name);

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
                removeLink(path);
            } else {
                SetFileAttributesW(systemForm(path).c_str(), FILE_ATTRIBUTE_NORMAL);
                // A name Wine's own calls refuse is reached through its Unix form.
                if (!DeleteFileW(systemForm(path).c_str())) DeleteFileW(exactForm(folder, name).c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(systemForm(folder).c_str());
}

} // namespace

namespace {

using unixNameCall = char*(CDECL*)(const wchar_t*);

unixNameCall wineUnixName() {
    return reinterpret_cast<unixNameCall>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32"), "wine_get_unix_file_name")));
}

// Runs a program of the host (Wine starts Unix programs too) on the Unix forms of two paths.
bool runOnUnixPaths(const char* program, const char* options, const std::wstring& first, const std::wstring& second) {
    unixNameCall unixName = wineUnixName();
    char* a = unixName(first.c_str());
    char* b = second.empty() ? nullptr : unixName(second.c_str());
    bool ran = false;
    if (a && (b || second.empty())) {
        std::string command = std::string(program) + " " + options + " \"" + a + "\"";
        if (b) command += std::string(" \"") + b + "\"";
        std::string image = std::string("Z:") + program;
        for (char& c : image)
            if (c == '/') c = '\\';
        // Nothing of ours is handed on: with the test's output going into a pipe, a host program
        // that inherits it does not start.
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        PROCESS_INFORMATION process = {};
        if (CreateProcessA(image.c_str(), command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &startup,
                           &process)) {
            WaitForSingleObject(process.hProcess, 10000);
            ran = true;
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
    }
    HANDLE heap = GetProcessHeap();
    if (a) HeapFree(heap, 0, a);
    if (b) HeapFree(heap, 0, b);
    return ran;
}

std::wstring wideString(const std::string& s) {
    wstr500 w = wide(s);
    return std::wstring(reinterpret_cast<const wchar_t*>(w.c_str()), static_cast<std::size_t>(w.length));
}

// Wine's handle of a host program may be signalled before the program has done its work: the
// result is waited for, up to five seconds.
template <typename Done> bool waitFor(Done done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        Sleep(10);
    }
    return done();
}

bool isLink(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Removes the link itself: Wine's RemoveDirectory on a Unix link removes the folder it points to.
void removeLink(const std::wstring& link) {
    if (!wineUnixName()) {
        RemoveDirectoryW(link.c_str());
        return;
    }
    runOnUnixPaths("/bin/rm", "-f", link, L"");
    waitFor([&] { return GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; });
}

// "\\?\unix" followed by the Unix path of `folder` and `name`, with backslashes: Wine hands the
// name to the Unix file system exactly as it is. Empty when there is no Unix form (Windows).
std::wstring exactForm(const std::wstring& folder, const std::wstring& name) {
    unixNameCall unixName = wineUnixName();
    char* unixFolder = unixName ? unixName(folder.c_str()) : nullptr;
    if (!unixFolder) return std::wstring();
    std::wstring form = L"\\\\?\\unix";
    for (const char* c = unixFolder; *c; ++c) form += *c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(*c));
    HeapFree(GetProcessHeap(), 0, unixFolder);
    return form + L"\\" + name;
}

} // namespace

bool writeExactName(const std::string& folder, const std::wstring& name, const std::string& content) {
    std::wstring path = exactForm(wideString(folder), name);
    if (path.empty()) return false;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) && written == content.size();
    return CloseHandle(file) && ok;
}

bool makeFolderLink(const std::string& link, const std::string& target) {
    if (!wineUnixName()) return CreateSymbolicLinkA(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) != 0;
    std::wstring wideLink = wideString(link);
    runOnUnixPaths("/bin/ln", "-s", wideString(target), wideLink);
    return waitFor([&] { return isLink(wideLink); });
}

void removeFolderLink(const std::string& link) { removeLink(wideString(link)); }

bool makeHardLink(const std::string& link, const std::string& target) {
    if (!wineUnixName()) return CreateHardLinkA(link.c_str(), target.c_str(), nullptr) != 0;
    std::wstring wideLink = wideString(link);
    runOnUnixPaths("/bin/ln", "", wideString(target), wideLink);
    return waitFor([&] { return GetFileAttributesW(wideLink.c_str()) != INVALID_FILE_ATTRIBUTES; });
}

void removeTree(const std::string& folder) {
    wstr500 w = wide(folder);
    removeWideTree(std::wstring(reinterpret_cast<const wchar_t*>(w.c_str()), static_cast<std::size_t>(w.length)));
}

void tempTreeTest::SetUp() {
    char temp[MAX_PATH + 1];
    ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
    root = std::string(temp) + prefix + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount());
    ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr));
}

void tempTreeTest::TearDown() {
    removeTree(root);
    EXPECT_EQ(GetFileAttributesA(root.c_str()), INVALID_FILE_ATTRIBUTES);
}

void tempTreeTest::write(const std::string& path, const std::string& content) {
    HANDLE file = CreateFileW(wideChars(longPath(wide(path))), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr));
    CloseHandle(file);
}

bool tempTreeTest::exists(const std::string& path) { return GetFileAttributesW(wideChars(longPath(wide(path)))) != INVALID_FILE_ATTRIBUTES; }

} // namespace kx::test
