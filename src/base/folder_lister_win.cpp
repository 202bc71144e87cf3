// The folder search over FindFirstFileExW: patterns, long paths and the large-fetch flag.
#include "base/code_page.h"
#include "base/file_system.h"
#include "base/folder_search.h"
#include "base/time_text.h"
#include "base/win.h"
#include "base/win_handle.h"

#include <new>

// wideChars reinterprets char16_t text as wchar_t, which only holds where wchar_t is 16 bits.
static_assert(sizeof(wchar_t) == 2, "the wide API must take 16-bit characters");

namespace kx {

// folder is what pathOf and factsOf put before each name; pattern is what the system search is
// given.
struct folderSearch::systemState {
    wstr500 folder;  // ends in a backslash unless the pattern had no folder part
    wstr500 pattern;
    uniqueFindHandle handle;
    bool begun = false;
};

namespace {

const wchar_t* wideChars(const wstr500& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

int64_t secondsOf(const FILETIME& time) { return fileTimeToSeconds(time.dwLowDateTime, time.dwHighDateTime); }

// Joins the two halves of a 64-bit size: a high of 1 and a low of 5 give 4294967301.
int64_t sizeOf(DWORD high, DWORD low) { return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low); }

// Patterns longer than 240 characters are rewritten by makeLongPath first. A start refused with
// error 87 is tried once more with plain FindFirstFileW.
HANDLE beginSearch(const wstr500& pattern, WIN32_FIND_DATAW& found) {
    wstr500 systemPattern = pattern;
    if (systemPattern.length > 240) makeLongPath(systemPattern);
    HANDLE search;
    // Each search start while the seam is above 0 uses up one count.
    if (_folderLister::refuseLargeFetch > 0) {
        --_folderLister::refuseLargeFetch;
        search = INVALID_HANDLE_VALUE;
        SetLastError(ERROR_INVALID_PARAMETER);
    } else {
        // The basic level leaves out the short names, which nothing here uses.
        search = FindFirstFileExW(wideChars(systemPattern), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                  FIND_FIRST_EX_LARGE_FETCH);
    }
    // Any other failure is returned unchanged, so its error code reaches next.
    if (search == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER)
        search = FindFirstFileW(wideChars(systemPattern), &found);
    return search;
}

} // namespace

folderSearch::folderSearch() : system(new (std::nothrow) systemState) {}

folderSearch::~folderSearch() { delete system; }

// A path too long for str500, or one systemWide cannot convert, fails with ERROR_INVALID_NAME
// rather than being cut.
bool folderSearch::aim(textView<char> path, uint32_t& error) {
    str500 narrow;
    wstr500 wide;
    if (path.length <= static_cast<std::size_t>(str500::capacity)) narrow.appendBytes(path.data, path.length);
    if (path.length > static_cast<std::size_t>(str500::capacity) || !systemWide(narrow.c_str(), wide)) {
        close();
        error = ERROR_INVALID_NAME;
        return false;
    }
    return aim(wide, error);
}

bool folderSearch::aim(const wstr500& path, uint32_t&) {
    close();
    systemState& s = *system;
    wstr500 p = path;
    // Slashes are turned into backslashes before the tests, so "/" and "\" endings take the same
    // branch.
    slashesToBackslashes(p);
    int n = p.length;
    if (n >= 2 && p[n - 1] == u'*' && p[n - 2] == u'\\') {
        s.folder = left(p, n - 1);
        s.pattern = p;
    } else if ((n >= 1 && p[n - 1] == u'*') || isFileW(p)) {
        s.folder = folderOfW(p);
        s.pattern = p;
    } else {
        s.folder = p;
        if (!endsWithBackslash(s.folder)) s.folder.append(u'\\');
        s.pattern = s.folder;
        s.pattern.append(u'*');
    }
    return true;
}

bool folderSearch::begun() const { return system->begun; }

// The first call after aim starts the search and later calls continue it. ERROR_NO_MORE_FILES ends
// it with error 0. Any other code is passed on, and the handle is then released.
bool folderSearch::next(wstr500& name, _folderLister::listedFacts& facts, uint32_t& error) {
    systemState& s = *system;
    WIN32_FIND_DATAW found{};
    bool more;
    if (!s.begun) {
        s.begun = true;
        s.handle.reset(beginSearch(s.pattern, found));
        more = s.handle.valid();
    } else {
        more = s.handle.valid() && FindNextFileW(s.handle.get(), &found) != 0;
    }
    if (!more) {
        DWORD last = GetLastError();
        error = last == ERROR_NO_MORE_FILES ? 0 : last;
        s.handle.reset();
        return false;
    }
    name.assign(reinterpret_cast<const char16_t*>(found.cFileName));
    // Folders get size 0, as factsOf gives them; the attributes are kept whole.
    bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts = _folderLister::listedFacts{true, found.dwFileAttributes,
                                       folder ? 0 : sizeOf(found.nFileSizeHigh, found.nFileSizeLow),
                                       secondsOf(found.ftLastWriteTime)};
    return true;
}

// Leaves folder and pattern in place; with begun cleared, the next call to next starts the search
// again.
void folderSearch::close() {
    if (!system) return;
    system->handle.reset();
    system->begun = false;
}

wstr500 folderSearch::folder() const { return system->folder; }

// Example: a 490-character folder and a 20-character name make 510, which is over 500, so the path
// is empty.
wstr500 folderSearch::pathOf(const wstr500& name) const {
    if (system->folder.length + name.length > wstr500::capacity) return wstr500();
    wstr500 path = system->folder;
    path.append(name);
    return path;
}

// Asks the file itself, so unlike the listed facts these are current; an empty path from pathOf
// gives false.
bool folderSearch::factsOf(const wstr500& name, bool& isFolder, int64_t& time, int64_t& size) const {
    wstr500 path = pathOf(name);
    if (path.isEmpty()) return false;
    if (path.length > 240) makeLongPath(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wideChars(path), GetFileExInfoStandard, &data)) return false;
    isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    time = secondsOf(data.ftLastWriteTime);
    size = isFolder ? 0 : sizeOf(data.nFileSizeHigh, data.nFileSizeLow);
    return true;
}

// Errors 2 and 3, the two that the lister reports as missing.
bool folderSearch::notFound(uint32_t error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

uint32_t folderSearch::outOfMemory() { return ERROR_NOT_ENOUGH_MEMORY; }

} // namespace kx
