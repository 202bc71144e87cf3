// The folder search over opendir/readdir. Like the other native file calls it works on '/'
// paths; a backslash is an ordinary character of a name here. Names are widened byte by byte and
// narrowed back the same way, so any byte sequence survives the round trip.
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cerrno>
#include <new>

#include "base/folder_search.h"

namespace kx {

struct folderSearch::systemState {
    str1000 folder;  // ends in '/'
    str1000 pattern; // the name part to match; empty: every name
    DIR* dir = nullptr;
    bool begun = false;
    bool singleFile = false;
    str1000 singleName;
};

namespace {

// Names match their pattern without regard to case, as on Windows, where the C library can.
#ifdef FNM_CASEFOLD
constexpr int matchFlags = FNM_CASEFOLD;
#else
constexpr int matchFlags = 0;
#endif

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

bool isLink(const str1000& folder, const char* name) {
    str1000 path = folder;
    path.append(name);
    struct stat own;
    return ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
}

int lastSlash(const str1000& path) {
    for (int i = path.length - 1; i >= 0; --i)
        if (path[i] == '/') return i;
    return -1;
}

// The next name the system gives (for one file: that file once); null at the end, with `error`
// then set to the system's code when the folder could not be read to its end.
const char* nextName(folderSearch::systemState& s, uint32_t& error) {
    bool first = !s.begun;
    s.begun = true;
    if (s.singleFile) return first ? s.singleName.c_str() : nullptr;
    if (first) s.dir = opendir(s.folder.isEmpty() ? "." : s.folder.c_str());
    if (!s.dir) {
        error = static_cast<uint32_t>(errno);
        return nullptr;
    }
    errno = 0;
    const dirent* entry = readdir(s.dir);
    if (!entry) error = static_cast<uint32_t>(errno);
    return entry ? entry->d_name : nullptr;
}

} // namespace

folderSearch::folderSearch() : system(new (std::nothrow) systemState) {}

folderSearch::~folderSearch() {
    close();
    delete system;
}

bool folderSearch::aim(const wstr500& path, uint32_t& error) {
    str1000 narrow = narrowOf<1000>(path);
    return aim(textView<char>(narrow.c_str(), narrow.length), error);
}

bool folderSearch::aim(textView<char> path, uint32_t&) {
    close();
    systemState& s = *system;
    str1000 p;
    p.assign(path);
    struct stat info;
    int slash = lastSlash(p);
    s.singleFile = false;
    s.pattern.clear();
    if (endsWithChar(p, '*')) {
        s.folder = left(p, slash + 1);
        s.pattern.appendBytes(p.characters + slash + 1, static_cast<std::size_t>(p.length - slash - 1));
    } else if (statOf(p, info) && !S_ISDIR(info.st_mode)) {
        s.folder = left(p, slash + 1);
        s.singleFile = true;
        s.singleName.clear();
        s.singleName.appendBytes(p.characters + slash + 1, static_cast<std::size_t>(p.length - slash - 1));
    } else {
        s.folder = p;
        if (!endsWithChar(s.folder, '/')) s.folder.append('/');
    }
    return true;
}

bool folderSearch::begun() const { return system->begun; }

bool folderSearch::next(wstr500& name, _folderLister::listedFacts& facts, uint32_t& error) {
    systemState& s = *system;
    for (;;) {
        error = 0;
        const char* found = nextName(s, error);
        if (!found) return false;
        if (s.pattern.isNotEmpty() && fnmatch(s.pattern.c_str(), found, matchFlags) != 0) continue;
        bool folder = false;
        int64_t time = 0, size = 0;
        // An entry gone (or unreadable) between the listing and the look is not listed.
        if (!entryFacts(s.folder, found, folder, time, size)) continue;
        uint32_t attributes = folder ? _folderLister::listedFolder : 0;
        if (isLink(s.folder, found)) attributes |= _folderLister::listedLink;
        name.clear();
        name.widen(found);
        facts = _folderLister::listedFacts{true, attributes, size, time};
        return true;
    }
}

void folderSearch::close() {
    if (!system) return;
    if (system->dir) closedir(system->dir);
    system->dir = nullptr;
    system->begun = false;
}

wstr500 folderSearch::folder() const { return wideOf<500>(system->folder.c_str()); }

wstr500 folderSearch::pathOf(const wstr500& name) const {
    if (system->folder.length + name.length > wstr500::capacity) return wstr500();
    wstr500 path;
    path.widen(system->folder.c_str());
    path.append(name);
    return path;
}

bool folderSearch::factsOf(const wstr500& name, bool& isFolder, int64_t& time, int64_t& size) const {
    return entryFacts(system->folder, narrowOf<1000>(name).c_str(), isFolder, time, size);
}

bool folderSearch::notFound(uint32_t error) { return error == ENOENT || error == ENOTDIR; }

uint32_t folderSearch::outOfMemory() { return static_cast<uint32_t>(ENOMEM); }

} // namespace kx
