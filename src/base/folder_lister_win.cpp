#include "base/folder_lister.h"

#include <algorithm>
#include <new>
#include <vector>

#include "base/code_page.h"
#include "base/file_system.h"
#include "base/text_list.h"
#include "base/time_text.h"
#include "base/win.h"
#include "base/win_handle.h"

static_assert(sizeof(wchar_t) == 2, "the wide API must take 16-bit characters");

namespace kx {

int _folderLister::refuseLargeFetch = 0;
_folderLister::listingFault _folderLister::fault = nullptr;
_folderLister::listedFactsHook _folderLister::staleListing = nullptr;

struct _folderLister::listerState {
    bool includeFolders = false;
    bool active = false;
    bool listMode = false;
    wstr500 folder;  // ends in a backslash unless the pattern had no folder part
    wstr500 pattern;
    _textList suffixes;

    uniqueFindHandle search;
    bool searching = false;
    WIN32_FIND_DATAW found{};

    _textList names;
    std::vector<listedFacts> facts; // beside `names`, one for one; empty when they cannot be kept
    int index = -1;
    listedFacts entry;              // of the current entry in search mode

    wstr500 current;
    bool infoRead = false;
    bool folderFlag = false;
    int64_t time = 0;
    int64_t size = 0;

    outcome result = outcome::listed;
    DWORD error = 0;
};

namespace {

const wchar_t* wideChars(const wstr500& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

wstr500 nameOf(const WIN32_FIND_DATAW& found) {
    wstr500 name;
    name.assign(reinterpret_cast<const char16_t*>(found.cFileName));
    return name;
}

bool isDotEntry(const wstr500& name) {
    return (name.length == 1 && name[0] == u'.') || (name.length == 2 && name[0] == u'.' && name[1] == u'.');
}

bool suffixAccepts(const _textList& suffixes, const wstr500& name) {
    if (suffixes.count == 0) return true;
    for (int i = 0; i < suffixes.count; ++i)
        if (endsWithNoCase(name, suffixes.items[i])) return true;
    return false;
}

int64_t secondsOf(const FILETIME& time) { return fileTimeToSeconds(time.dwLowDateTime, time.dwHighDateTime); }

int64_t sizeOf(DWORD high, DWORD low) { return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low); }

HANDLE beginSearch(const wstr500& folder, const wstr500& pattern, WIN32_FIND_DATAW& found) {
    wstr500 systemPattern = pattern;
    if (systemPattern.length > 240) makeLongPath(systemPattern);
    HANDLE search;
    DWORD injected = _folderLister::fault ? _folderLister::fault(folder) : 0;
    if (injected != 0) {
        SetLastError(injected);
        return INVALID_HANDLE_VALUE;
    }
    if (_folderLister::refuseLargeFetch > 0) {
        --_folderLister::refuseLargeFetch;
        search = INVALID_HANDLE_VALUE;
        SetLastError(ERROR_INVALID_PARAMETER);
    } else {
        // The basic level leaves out the short names, which nothing here uses.
        search = FindFirstFileExW(wideChars(systemPattern), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                  FIND_FIRST_EX_LARGE_FETCH);
    }
    if (search == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER)
        search = FindFirstFileW(wideChars(systemPattern), &found);
    return search;
}

} // namespace

_folderLister::_folderLister() : state(new (std::nothrow) listerState) {}

_folderLister::~_folderLister() { delete state; }

void _folderLister::addSuffix(textView<char16_t> suffix) {
    if (state && suffix.length > 0) state->suffixes.append(suffix);
}

void _folderLister::addSuffix(const char* suffix) {
    wstr500 wide;
    wide.widen(suffix);
    addSuffix(wide.view());
}

void _folderLister::start(textView<char> path, bool includeFolders, bool collectFirst, bool sort, int sortOrder) {
    str500 narrow;
    wstr500 wide;
    if (path.length <= static_cast<std::size_t>(str500::capacity)) narrow.appendBytes(path.data, path.length);
    if (path.length > static_cast<std::size_t>(str500::capacity) || !systemWide(narrow.c_str(), wide)) {
        // A path cut or converted by guess would list another folder.
        if (!state) return;
        start(wstr500(), includeFolders, false, false, sortOrder);
        state->active = false;
        state->result = outcome::failed;
        state->error = ERROR_INVALID_NAME;
        return;
    }
    start(wide, includeFolders, collectFirst, sort, sortOrder);
}

void _folderLister::start(const wstr500& path, bool includeFolders, bool collectFirst, bool sort, int sortOrder) {
    if (!state) return;
    listerState& s = *state;
    s.search.reset();
    s.searching = false;
    s.includeFolders = includeFolders;
    s.listMode = false;
    s.index = -1;
    s.current.clear();
    s.infoRead = false;
    s.result = outcome::listed;
    s.error = 0;

    wstr500 p = path;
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

    s.active = true;
    s.names.clear();
    s.facts.clear();
    s.entry = listedFacts();
    if (!collectFirst && !sort) return;

    bool keepFacts = !sort;
    while (next()) {
        s.names.append(s.current.view());
        // A list that could not grow was emptied; its facts go with it.
        if (s.names.count != static_cast<int>(s.facts.size()) + 1) keepFacts = false;
        if (keepFacts) s.facts.push_back(s.entry);
    }
    if (!keepFacts) s.facts.clear();
    s.search.reset();
    s.searching = false;
    if (sort && s.names.count > 1) {
        auto byName = [](const wstr500& a, const wstr500& b) { return compareNoCase(a, b) < 0; };
        if (sortOrder == 0)
            std::stable_sort(s.names.items, s.names.items + s.names.count, byName);
        else
            std::stable_sort(s.names.items, s.names.items + s.names.count,
                             [&](const wstr500& a, const wstr500& b) { return byName(b, a); });
    }
    s.active = true;
    s.listMode = true;
    s.index = -1;
    s.current.clear();
}

bool _folderLister::next() {
    if (!state || !state->active) return false;
    listerState& s = *state;
    s.infoRead = false;
    s.entry = listedFacts();

    if (s.listMode) {
        if (++s.index >= s.names.count) {
            s.active = false;
            s.current.clear();
            return false;
        }
        s.current = s.names.items[s.index];
        return true;
    }

    for (;;) {
        bool more;
        if (!s.searching) {
            s.search.reset(beginSearch(s.folder, s.pattern, s.found));
            s.searching = true;
            more = s.search.valid();
        } else {
            more = FindNextFileW(s.search.get(), &s.found) != 0;
        }
        if (!more) {
            DWORD error = GetLastError();
            bool first = !s.search.valid();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
                s.result = first ? outcome::missing : outcome::failed;
            } else if (error != ERROR_NO_MORE_FILES) {
                s.result = outcome::failed;
            }
            if (s.result != outcome::listed) s.error = error;
            s.search.reset();
            s.searching = false;
            s.active = false;
            s.current.clear();
            return false;
        }
        wstr500 name = nameOf(s.found);
        if (isDotEntry(name)) continue;
        bool folder = (s.found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (folder ? !s.includeFolders : !suffixAccepts(s.suffixes, name)) continue;
        s.current = name;
        s.folderFlag = folder;
        s.time = secondsOf(s.found.ftLastWriteTime);
        s.size = folder ? 0 : sizeOf(s.found.nFileSizeHigh, s.found.nFileSizeLow);
        s.infoRead = true;
        s.entry = listedFacts{true, s.found.dwFileAttributes, s.size, s.time};
        if (staleListing) staleListing(s.folder, s.current, s.entry);
        return true;
    }
}

_folderLister::outcome _folderLister::result() const { return state ? state->result : outcome::failed; }

uint32_t _folderLister::errorCode() const { return state ? state->error : ERROR_NOT_ENOUGH_MEMORY; }

_folderLister::listedFacts _folderLister::listed() const {
    if (!state || state->current.isEmpty()) return listedFacts();
    if (!state->listMode) return state->entry;
    if (state->index < 0 || state->index >= static_cast<int>(state->facts.size())) return listedFacts();
    return state->facts[static_cast<std::size_t>(state->index)];
}

const wstr500& _folderLister::currentName() const {
    static const wstr500 none;
    return state ? state->current : none;
}

wstr500 _folderLister::currentPath() const {
    if (!state) return wstr500();
    if (state->folder.length + state->current.length > wstr500::capacity) return wstr500();
    wstr500 path = state->folder;
    path.append(state->current);
    return path;
}

namespace {

// In list mode the entry's facts come from the file itself, when they are first asked for.
void readInfo(_folderLister::listerState& s, const wstr500& path) {
    if (s.infoRead) return;
    s.infoRead = true;
    s.folderFlag = false;
    s.time = 0;
    s.size = 0;
    wstr500 systemPath = path;
    if (systemPath.length > 240) makeLongPath(systemPath);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (s.current.isEmpty() || path.isEmpty() || !GetFileAttributesExW(wideChars(systemPath), GetFileExInfoStandard, &data)) return;
    s.folderFlag = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    s.time = secondsOf(data.ftLastWriteTime);
    s.size = s.folderFlag ? 0 : sizeOf(data.nFileSizeHigh, data.nFileSizeLow);
}

} // namespace

bool _folderLister::isFolder() {
    if (!state) return false;
    readInfo(*state, currentPath());
    return state->folderFlag;
}

int64_t _folderLister::currentTime() {
    if (!state) return 0;
    readInfo(*state, currentPath());
    return state->time;
}

int64_t _folderLister::currentSize() {
    if (!state) return 0;
    readInfo(*state, currentPath());
    return state->size;
}

} // namespace kx
