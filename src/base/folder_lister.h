// Lists the entries of one folder, optionally only files whose names end in one of a set of
// suffixes. With collect-first the names are read into a list before the first one is handed
// out, so a caller that copies or deletes files while it walks sees a stable snapshot.
#pragma once

#include <cstdint>

#include "base/fixed_string.h"

namespace kx {

class _folderLister {
public:
    _folderLister();
    ~_folderLister();
    _folderLister(const _folderLister&) = delete;
    _folderLister& operator=(const _folderLister&) = delete;

    // Accepts files whose names end in `suffix`, ignoring ASCII case. Empty texts are ignored;
    // with no suffix at all every file is accepted.
    void addSuffix(textView<char16_t> suffix);
    void addSuffix(const char* suffix);

    // `path` is a folder (with or without a trailing backslash), a folder followed by "\*", a
    // name pattern ending in "*", or one existing file; "/" counts as "\". A narrow path is read
    // in the ANSI code page, as the narrow file calls read it. Sub-folders are listed
    // only with `includeFolders`, never "." and "..". `sort` orders the collected names ignoring
    // ASCII case, ascending for a `sortOrder` of 0, descending otherwise.
    void start(const wstr500& path, bool includeFolders = false, bool collectFirst = true, bool sort = false, int sortOrder = 0);
    void start(textView<char> path, bool includeFolders = false, bool collectFirst = true, bool sort = false, int sortOrder = 0);

    // Moves to the next accepted entry; false at the end (and for a search that cannot start).
    bool next();

    const wstr500& currentName() const;
    // In collect mode, the collected names in the order `next` hands them out, and the place of
    // the current one among them (-1 before the first and in search mode), so that a caller can
    // look at the whole listing before it walks it. An index out of range gives an empty name.
    int collectedCount() const;
    const wstr500& collectedName(int index) const;
    int currentIndex() const;
    // The listed folder followed by the current name; empty when the two together pass 500
    // characters, since a cut path would name another file. Callers test for the empty path;
    // in collect mode the facts below are then those of no file (false, 0).
    wstr500 currentPath() const;
    // Facts of the current entry, read once per entry.
    bool isFolder();
    int64_t currentTime();
    int64_t currentSize();

    // The facts of the current entry as the listing itself returned them, without asking the
    // file again (`known` false when there are none: no current entry, or a sorted listing).
    // They can be stale: a folder entry may change only when a writer closes the file, and a
    // network client may answer from a listing it keeps. `attributes` are the system's file
    // attributes (the native build gives `listedFolder` and `listedLink` only); `time` is the
    // last-write time in seconds since 1970.
    struct listedFacts {
        bool known = false;
        uint32_t attributes = 0;
        int64_t size = 0;
        int64_t time = 0;
    };
    static constexpr uint32_t listedFolder = 0x10; // FILE_ATTRIBUTE_DIRECTORY
    static constexpr uint32_t listedLink = 0x400;  // FILE_ATTRIBUTE_REPARSE_POINT
    listedFacts listed() const;

    // How the last listing ended, known once `next` has returned false (in collect mode, once
    // `start` returned): `listed` when the folder was read to its end (an empty one included),
    // `missing` when the system found no such file or path (errors 2 and 3), `failed` for any
    // other error (an unreachable share, refused access, a path that cannot be converted), whose
    // system error code `errorCode` then gives. A failed listing may have handed out names
    // before it failed; they are not the whole folder.
    enum class outcome { listed, missing, failed };
    outcome result() const;
    uint32_t errorCode() const;

    // Test seam: while above 0, each search start acts as if the system refused the large-fetch
    // flag with invalid-parameter (87), as systems before Windows 7 do, and counts down.
    static int refuseLargeFetch;
    // Test seam: when set, asked at each search start with the folder being listed; an answer
    // other than 0 makes the search fail with that system error code.
    using listingFault = uint32_t (*)(const wstr500& folder);
    static listingFault fault;
    // Test seam: when set, handed the folder, the name and the listed facts of every entry before
    // they are kept, so a test can play a listing that no longer tells the truth.
    using listedFactsHook = void (*)(const wstr500& folder, const wstr500& name, listedFacts& facts);
    static listedFactsHook staleListing;

    // The state lives in a block of its own, known only to the implementation.
    struct listerState;

private:
    listerState* state;
};

} // namespace kx
