/*
 * Lists the entries of one folder through folderSearch in one of two modes: search mode hands out
 * each entry as the search yields it, and list mode first reads every name into a list and then
 * hands that list out (chosen when collectFirst or sort is asked). start aims the search and
 * resets the state through begin, next advances, and the accessors read the current entry. Search
 * mode takes the entry's facts from the search; list mode keeps them beside the names only when
 * unsorted, and reads folder flag, time and size from the file on first request. Without state
 * (failed allocation or an unusable search), every method answers as for an empty or failed
 * listing.
 */
#include "base/folder_lister.h"

#include <algorithm>
#include <new>
#include <vector>

#include "base/folder_search.h"
#include "base/text_list.h"

namespace kx {

int _folderLister::refuseLargeFetch = 0;
// Asked once, before the first entry of a search, with the folder; a non-zero answer ends the
// listing as if the search had failed with that error.
_folderLister::listingFault _folderLister::fault = nullptr;
// When set, called with the folder, name and facts of each entry that search mode hands out.
_folderLister::listedFactsHook _folderLister::staleListing = nullptr;

struct _folderLister::listerState {
    bool includeFolders = false;
    bool active = false;
    bool listMode = false;
    _textList suffixes;
    folderSearch search;

    _textList names;
    std::vector<listedFacts> facts; // beside `names`, one for one; empty when they cannot be kept
    int index = -1;
    listedFacts entry;              // of the current entry in search mode

    // Name of the current entry, plus its facts; infoRead says whether folderFlag, time and size
    // are already filled for it.
    wstr500 current;
    bool infoRead = false;
    bool folderFlag = false;
    int64_t time = 0;
    int64_t size = 0;

    outcome result = outcome::listed;
    uint32_t error = 0;
};

namespace {

using listerState = _folderLister::listerState;

bool isDotEntry(const wstr500& name) {
    return (name.length == 1 && name[0] == u'.') || (name.length == 2 && name[0] == u'.' && name[1] == u'.');
}

// An empty suffix list accepts every name; next applies this only to files, never to folders.
bool suffixAccepts(const _textList& suffixes, const wstr500& name) {
    if (suffixes.count == 0) return true;
    for (int i = 0; i < suffixes.count; ++i)
        if (endsWithNoCase(name, suffixes.items[i])) return true;
    return false;
}

// Order 0 sorts ascending and any other value descending; stable, so names equal under ASCII
// folding ("a.txt", "A.TXT") keep their listing order.
void sortNames(_textList& names, int sortOrder) {
    if (names.count < 2) return;
    auto byName = [](const wstr500& a, const wstr500& b) { return compareNoCase(a, b) < 0; };
    if (sortOrder == 0)
        std::stable_sort(names.items, names.items + names.count, byName);
    else
        std::stable_sort(names.items, names.items + names.count, [&](const wstr500& a, const wstr500& b) { return byName(b, a); });
}

// Reads the whole listing into the name list (with the listed facts when nothing reorders them)
// and turns the lister to handing out that list.
void collect(_folderLister& lister, listerState& s, bool sort, int sortOrder) {
    // Sorting moves names but not facts, so facts are dropped then; listed() finds no fact at any
    // index and returns empty facts.
    const bool keepFacts = !sort;
    // begin has set listMode false, so this next() pulls straight from the search; it leaves
    // active false at the end, which is why active is set true again below.
    while (lister.next()) {
        int before = s.names.count;
        s.names.append(s.current.view());
        if (s.names.count != before + 1) {
            // A list that could not grow was emptied: what it would hand out is not the folder,
            // and a caller that deletes what the folder lacks must not take it for one.
            s.names.clear();
            s.facts.clear();
            s.result = _folderLister::outcome::failed;
            s.error = folderSearch::outOfMemory();
            break;
        }
        if (keepFacts) s.facts.push_back(s.entry);
    }
    // Needed after the out-of-memory break, where the search is still open; after a normal end
    // next has closed it already.
    s.search.close();
    if (sort) sortNames(s.names, sortOrder);
    s.active = true;
    s.listMode = true;
    s.index = -1;
    s.current.clear();
}

// The start both path forms share, once the search has been aimed (or could not be).
void begin(_folderLister& lister, listerState& s, bool aimed, uint32_t error, bool includeFolders, bool collectFirst,
           bool sort, int sortOrder) {
    s.includeFolders = includeFolders;
    s.listMode = false;
    s.index = -1;
    s.current.clear();
    s.infoRead = false;
    s.names.clear();
    s.facts.clear();
    s.entry = _folderLister::listedFacts();
    // A search that could not be aimed leaves the lister inactive, so next returns false at once
    // and result reports failed.
    s.result = aimed ? _folderLister::outcome::listed : _folderLister::outcome::failed;
    s.error = aimed ? 0 : error;
    s.active = aimed;
    if (aimed && (collectFirst || sort)) collect(lister, s, sort, sortOrder);
}

// In list mode the entry's facts come from the file itself, when they are first asked for.
void readInfo(listerState& s) {
    // Runs the file query at most once per entry, since next clears infoRead for each new entry.
    if (s.infoRead) return;
    s.infoRead = true;
    s.folderFlag = false;
    s.time = 0;
    s.size = 0;
    // A file that cannot be asked leaves the facts of no file (false, 0).
    if (s.current.isNotEmpty()) s.search.factsOf(s.current, s.folderFlag, s.time, s.size);
}

} // namespace

// nothrow: a failed allocation leaves state null rather than throwing.
_folderLister::_folderLister() : state(new (std::nothrow) listerState) {
    if (state && !state->search.usable()) {
        delete state;
        state = nullptr;
    }
}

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
    if (!state) return;
    uint32_t error = 0;
    bool aimed = state->search.aim(path, error);
    begin(*this, *state, aimed, error, includeFolders, collectFirst, sort, sortOrder);
}

void _folderLister::start(textView<char> path, bool includeFolders, bool collectFirst, bool sort, int sortOrder) {
    if (!state) return;
    uint32_t error = 0;
    bool aimed = state->search.aim(path, error);
    begin(*this, *state, aimed, error, includeFolders, collectFirst, sort, sortOrder);
}

bool _folderLister::next() {
    if (!state || !state->active) return false;
    listerState& s = *state;
    s.infoRead = false;
    s.entry = listedFacts();

    if (s.listMode) {
        // index starts at -1, so the first call yields entry 0; past the end the lister goes
        // inactive and stays so until the next start.
        if (++s.index >= s.names.count) {
            s.active = false;
            s.current.clear();
            return false;
        }
        s.current = s.names.items[s.index];
        return true;
    }

    for (;;) {
        bool first = !s.search.begun();
        uint32_t error = first && fault ? fault(s.search.folder()) : 0;
        wstr500 name;
        listedFacts facts;
        // A search that ends with error 0 is the normal end and leaves result as listed; a
        // not-found error on the very first call means the folder is missing, any other error is a
        // failure.
        if (error != 0 || !s.search.next(name, facts, error)) {
            if (error != 0) {
                s.result = first && folderSearch::notFound(error) ? outcome::missing : outcome::failed;
                s.error = error;
            }
            s.search.close();
            s.active = false;
            s.current.clear();
            return false;
        }
        // The "." and ".." entries are always skipped.
        if (isDotEntry(name)) continue;
        bool folder = (facts.attributes & listedFolder) != 0;
        // Folders pass only with includeFolders; files pass only through the suffix list.
        if (folder ? !s.includeFolders : !suffixAccepts(s.suffixes, name)) continue;
        s.current = name;
        s.folderFlag = folder;
        s.time = facts.time;
        s.size = facts.size;
        // The search already gave the facts, so readInfo must not ask the file again.
        s.infoRead = true;
        s.entry = facts;
        if (staleListing) staleListing(s.search.folder(), s.current, s.entry);
        return true;
    }
}

_folderLister::outcome _folderLister::result() const { return state ? state->result : outcome::failed; }

uint32_t _folderLister::errorCode() const { return state ? state->error : folderSearch::outOfMemory(); }

_folderLister::listedFacts _folderLister::listed() const {
    if (!state || state->current.isEmpty()) return listedFacts();
    if (!state->listMode) return state->entry;
    // Covers sorted list mode, whose facts list is empty, and the index before the first next.
    if (state->index < 0 || state->index >= static_cast<int>(state->facts.size())) return listedFacts();
    return state->facts[static_cast<std::size_t>(state->index)];
}

const wstr500& _folderLister::currentName() const {
    static const wstr500 none;
    return state ? state->current : none;
}

int _folderLister::collectedCount() const { return state && state->listMode ? state->names.count : 0; }

const wstr500& _folderLister::collectedName(int index) const {
    static const wstr500 none;
    if (index < 0 || index >= collectedCount()) return none;
    return state->names.items[index];
}

// -1 in search mode and once the list is exhausted.
int _folderLister::currentIndex() const { return state && state->listMode && state->active ? state->index : -1; }

wstr500 _folderLister::currentPath() const { return state ? state->search.pathOf(state->current) : wstr500(); }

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
