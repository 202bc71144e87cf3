// The supervisor's view of what runs on the machine: image name, process id and parent id of
// every process, taken in one snapshot. Programs are recognised by image name only, never by the
// id of the process that was started.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "base/fixed_string.h"

namespace kx {

// One process as the system lists it. `imageName` is the file name with extension, no folder,
// and lives only as long as the call that hands it out.
struct listedProcess {
    uint32_t pid = 0;
    uint32_t parentPid = 0;
    const char16_t* imageName = nullptr;
};

// Where snapshots come from: the Toolhelp walk on Windows (process_table_win.cpp); tests write
// their own lists.
class processSource {
public:
    using visitor = bool (*)(const listedProcess& process, void* context);
    virtual ~processSource() = default;
    // Takes a new snapshot of all processes and hands each to `visit`, in the system's order,
    // until `visit` returns false. False when no snapshot could be taken or its first process
    // could not be read; `visit` is then not called.
    virtual bool walk(visitor visit, void* context) = 0;
    // The system time now, in the units of process creation times (100 ns since 1601 on Windows,
    // clock ticks since boot on Linux). A source that cannot tell gives the largest value: every
    // process then counts as older than its snapshot.
    virtual uint64_t systemTime() { return UINT64_MAX; }

    // The same with any callable.
    template <typename F> bool forEach(F&& f) {
        using callable = std::remove_reference_t<F>;
        return walk([](const listedProcess& p, void* c) -> bool { return (*static_cast<callable*>(c))(p); },
                    const_cast<void*>(static_cast<const void*>(&f)));
    }
};

processSource& theProcessSource();
void setProcessSource(processSource* source); // null restores the platform's
processSource& platformProcessSource();

struct processEntry {
    str25 name; // upper case, cut to 25; "IDLE" for the process with id 0
    uint32_t pid = 0;
    uint32_t parentPid = 0;
};

class _processTable {
public:
    static constexpr int32_t fixedEntries = 1000;
    // Beyond the fixed entries the table grows into a spill area taken from the heap, so that a
    // farm machine with more processes still sees all of them. The limit only guards against a
    // walk that never ends; a table that reaches it answers lookups by a walk of its own.
    static constexpr int32_t spillLimit = 63000;

    // Also enables the debug privilege of the service's own token, so that terminations can open
    // the processes of other accounts.
    _processTable();
    ~_processTable();
    _processTable(const _processTable&) = delete;
    _processTable& operator=(const _processTable&) = delete;

    // Replaces the contents with a new snapshot; false when none could be taken (the table is
    // then empty) or when not all processes could be kept.
    bool refreshTable();
    // Is a process of this image name listed. The name is folded to upper case and ".EXE" is
    // completed within 25 characters; `refresh` takes a new snapshot first.
    bool findProcess(str25 name, bool refresh);
    // The id of the first listed process of that image name (folded and completed as above), -1
    // when none is listed or no snapshot could be taken; no new snapshot.
    int64_t processIdOf(const str25& name) const;
    // The name as the table compares it: where names ignore case, upper case with ".EXE"
    // completed within 25 characters; elsewhere unchanged.
    static str25 imageKey(str25 name);
    // The number of listed processes with exactly this image name (case ignored, no completion).
    int32_t countProcesses(str25 name);

    const processEntry& entry(int32_t i) const { return i < fixedEntries ? entries[i] : spill[i - fixedEntries]; }

    int32_t count = 0;
    // The system time just before the last snapshot was taken. A process created later cannot
    // be the one the table lists under its id: the id was given out again since.
    uint64_t readAt = 0;
    processEntry entries[fixedEntries];
    bool filled = false;
    // False when the last snapshot listed processes that the table could not keep.
    bool complete = true;
    // True when the last refresh could not take a snapshot at all. The table is then empty, but
    // that says nothing about what runs: a program missing from it is not known to be missing.
    bool snapshotFailed = false;
    // The system's reason for that failure, read right after it.
    str250 snapshotError;
    // Set by whoever has reported the current run of failed snapshots, so that an outage is
    // logged once, not at every lookup; cleared again when that reporter sees a good snapshot.
    bool snapshotFailureReported = false;

private:
    bool keep(const listedProcess& process);
    bool growSpill();
    // Answers for a table that could not keep every process: a new walk, nothing stored.
    int32_t countInWalk(const str25& upperName, bool stopAtFirst);

    processEntry* spill = nullptr;
    int32_t spillCapacity = 0;
};

// True when the entry's name is `upperName`: the first characters, then the lengths, then all.
inline bool sameImage(const str25& listed, const str25& upperName) {
    return listed.characters[0] == upperName.characters[0] && listed.length == upperName.length &&
           std::memcmp(listed.characters, upperName.characters, listed.length) == 0;
}

} // namespace kx
