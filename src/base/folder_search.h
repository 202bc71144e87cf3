// The system's search over one folder: the only part of the folder lister that differs between
// systems. The lister (folder_lister.cpp) keeps the suffix filter, the collected and sorted names,
// the facts of each entry and how the listing ended; a search only turns the lister's path into
// one the system reads and hands out what the system returns, "." and ".." included.
#pragma once

#include <cstdint>

#include "base/fixed_string.h"
#include "base/folder_lister.h"

namespace kx {

class folderSearch {
public:
    folderSearch();
    ~folderSearch();
    folderSearch(const folderSearch&) = delete;
    folderSearch& operator=(const folderSearch&) = delete;

    // False when the search's own state could not be allocated; nothing else then works.
    bool usable() const { return system != nullptr; }

    // Ends any search under way and aims the next one at `path`, as the lister's `start` takes
    // it. False, with the system's error code, when the path cannot be turned into one the
    // system reads without guessing (a cut or unconvertible path would list another folder).
    bool aim(const wstr500& path, uint32_t& error);
    bool aim(textView<char> path, uint32_t& error);

    // Whether the system search was started since the last `aim`.
    bool begun() const;
    // Hands out the next entry the system returns with the facts it returned. False at the end;
    // `error` is then 0 when the folder was read to its end and the system's code otherwise.
    bool next(wstr500& name, _folderLister::listedFacts& facts, uint32_t& error);
    void close();

    // The listed folder as the test seams see it.
    wstr500 folder() const;
    // The listed folder followed by `name`; empty when the two together pass 500 characters.
    wstr500 pathOf(const wstr500& name) const;
    // Asks the file `name` in the listed folder itself for its facts; false, with the three left
    // as they were, when it cannot.
    bool factsOf(const wstr500& name, bool& isFolder, int64_t& time, int64_t& size) const;

    // Whether a search that failed at its start with `error` found no such folder or file.
    static bool notFound(uint32_t error);
    // The system's code for memory that could not be had.
    static uint32_t outOfMemory();

    struct systemState;

private:
    systemState* system;
};

} // namespace kx
