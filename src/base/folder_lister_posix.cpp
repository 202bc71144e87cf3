// Native stand-in of the folder lister over opendir/readdir, so that the portable core that walks
// folders (the cache rules) builds and runs on the build host. Like the other native file calls
// it works on '/' paths; a backslash is an ordinary character of a name here. Names are widened
// byte by byte and narrowed back the same way, so any byte sequence survives the round trip.
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

#include "base/folder_lister.h"
#include "base/text_list.h"

namespace kx {

int _folderLister::refuseLargeFetch = 0;
_folderLister::listingFault _folderLister::fault = nullptr;
_folderLister::listedFactsHook _folderLister::staleListing = nullptr;

struct _folderLister::listerState {
    bool includeFolders = false;
    bool active = false;
    bool listMode = false;
    str1000 folder;  // ends in '/'
    str1000 pattern; // the name part to match; empty: every name
    _textList suffixes;

    DIR* search = nullptr;
    bool singleFile = false;
    bool singleDone = false;
    str1000 singleName;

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
    uint32_t error = 0;

    ~listerState() { closeSearch(); }
    void closeSearch() {
        if (search) closedir(search);
        search = nullptr;
    }
};

namespace {

// Names match their pattern without regard to case, as on Windows, where the C library can.
#ifdef FNM_CASEFOLD
constexpr int matchFlags = FNM_CASEFOLD;
#else
constexpr int matchFlags = 0;
#endif

bool isDotEntry(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

bool suffixAccepts(const _textList& suffixes, const wstr500& name) {
    if (suffixes.count == 0) return true;
    for (int i = 0; i < suffixes.count; ++i)
        if (endsWithNoCase(name, suffixes.items[i])) return true;
    return false;
}

bool statOf(const str1000& path, struct stat& info) { return ::stat(path.c_str(), &info) == 0; }

// Reads the facts of folder + name; false when the entry cannot be looked at.
bool entryFacts(const str1000& folder, const char* name, bool& isFolder, int64_t& time, int64_t& size) {
    str1000 path = folder;
    path.append(name);
    struct stat info;
    if (!statOf(path, info)) return false;
    isFolder = S_ISDIR(info.st_mode);
    time = static_cast<int64_t>(info.st_mtime);
    size = isFolder ? 0 : static_cast<int64_t>(info.st_size);
    return true;
}

int lastSlash(const str1000& path) {
    for (int i = path.length - 1; i >= 0; --i)
        if (path[i] == '/') return i;
    return -1;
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

void _folderLister::start(const wstr500& path, bool includeFolders, bool collectFirst, bool sort, int sortOrder) {
    str1000 narrow = narrowOf<1000>(path);
    start(textView<char>(narrow.c_str(), narrow.length), includeFolders, collectFirst, sort, sortOrder);
}

void _folderLister::start(textView<char> path, bool includeFolders, bool collectFirst, bool sort, int sortOrder) {
    if (!state) return;
    listerState& s = *state;
    s.closeSearch();
    s.includeFolders = includeFolders;
    s.listMode = false;
    s.singleFile = false;
    s.singleDone = false;
    s.index = -1;
    s.current.clear();
    s.infoRead = false;
    s.result = outcome::listed;
    s.error = 0;

    str1000 p;
    p.assign(path);
    struct stat info;
    int slash = lastSlash(p);
    if (endsWithChar(p, '*')) {
        s.folder = left(p, slash + 1);
        s.pattern.clear();
        s.pattern.appendBytes(p.characters + slash + 1, static_cast<std::size_t>(p.length - slash - 1));
    } else if (statOf(p, info) && !S_ISDIR(info.st_mode)) {
        s.folder = left(p, slash + 1);
        s.singleFile = true;
        s.singleName.clear();
        s.singleName.appendBytes(p.characters + slash + 1, static_cast<std::size_t>(p.length - slash - 1));
    } else {
        s.folder = p;
        if (!endsWithChar(s.folder, '/')) s.folder.append('/');
        s.pattern.clear();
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
    s.closeSearch();
    if (sort && s.names.count > 1) {
        auto byName = [](const wstr500& a, const wstr500& b) { return compareNoCase(a, b) < 0; };
        if (sortOrder == 0)
            std::stable_sort(s.names.items, s.names.items + s.names.count, byName);
        else
            std::stable_sort(s.names.items, s.names.items + s.names.count, [&](const wstr500& a, const wstr500& b) { return byName(b, a); });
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
        const char* name = nullptr;
        if (s.singleFile) {
            if (!s.singleDone) name = s.singleName.c_str();
            s.singleDone = true;
        } else {
            bool first = !s.search;
            if (first) {
                uint32_t injected = fault ? fault(wideOf<500>(s.folder.c_str())) : 0;
                errno = static_cast<int>(injected);
                if (injected == 0) s.search = opendir(s.folder.isEmpty() ? "." : s.folder.c_str());
            }
            errno = s.search ? 0 : errno;
            const dirent* entry = s.search ? readdir(s.search) : nullptr;
            if (entry) {
                name = entry->d_name;
            } else if (errno != 0) {
                s.result = first && (errno == ENOENT || errno == ENOTDIR) ? outcome::missing : outcome::failed;
                s.error = static_cast<uint32_t>(errno);
            }
        }
        if (!name) {
            s.closeSearch();
            s.active = false;
            s.current.clear();
            return false;
        }
        if (isDotEntry(name)) continue;
        if (s.pattern.isNotEmpty() && fnmatch(s.pattern.c_str(), name, matchFlags) != 0) continue;
        bool folder = false;
        int64_t time = 0, size = 0;
        if (!entryFacts(s.folder, name, folder, time, size)) continue;
        wstr500 wide;
        wide.widen(name);
        if (folder ? !s.includeFolders : !suffixAccepts(s.suffixes, wide)) continue;
        s.current = wide;
        s.folderFlag = folder;
        s.time = time;
        s.size = size;
        s.infoRead = true;
        uint32_t attributes = folder ? listedFolder : 0;
        str1000 entryPath = s.folder;
        entryPath.append(name);
        struct stat own;
        if (::lstat(entryPath.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) attributes |= listedLink;
        s.entry = listedFacts{true, attributes, size, time};
        if (staleListing) staleListing(wideOf<500>(s.folder.c_str()), s.current, s.entry);
        return true;
    }
}

_folderLister::outcome _folderLister::result() const { return state ? state->result : outcome::failed; }

uint32_t _folderLister::errorCode() const { return state ? state->error : static_cast<uint32_t>(ENOMEM); }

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
    wstr500 path;
    path.widen(state->folder.c_str());
    path.append(state->current);
    return path;
}

namespace {

void readInfo(_folderLister::listerState& s) {
    if (s.infoRead) return;
    s.infoRead = true;
    s.folderFlag = false;
    s.time = 0;
    s.size = 0;
    if (s.current.isEmpty()) return;
    entryFacts(s.folder, narrowOf<1000>(s.current).c_str(), s.folderFlag, s.time, s.size);
}

} // namespace

bool _folderLister::isFolder() {
    if (!state) return false;
    readInfo(*state);
    return state->folderFlag;
}

int64_t _folderLister::currentTime() {
    if (!state) return 0;
    readInfo(*state);
    return state->time;
}

int64_t _folderLister::currentSize() {
    if (!state) return 0;
    readInfo(*state);
    return state->size;
}

} // namespace kx
