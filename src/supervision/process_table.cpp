#include "supervision/process_table.h"

#include <memory>
#include <new>

#include "base/error_text.h"
#include "base/platform_rules.h"
#include "supervision/terminate.h"

namespace kx {

namespace {

processSource* installedSource = nullptr;

// The image name as the table keeps it: each 16-bit unit narrowed to its low byte, at most 25,
// folded to upper case. The process with id 0 has no image; it is listed as "IDLE".
str25 listedName(const listedProcess& process) {
    str25 name;
    if (process.pid == 0) {
        name.assign("IDLE");
        return name;
    }
    int n = 0;
    if (process.imageName)
        for (; n < str25::capacity && process.imageName[n]; ++n) name.characters[n] = static_cast<char>(process.imageName[n] & 0xFF);
    name.length = static_cast<uint16_t>(n);
    if (namesIgnoreCase()) name.toUpper();
    return name;
}

} // namespace

processSource& theProcessSource() { return installedSource ? *installedSource : platformProcessSource(); }
void setProcessSource(processSource* source) { installedSource = source; }

_processTable::_processTable() { enableDebugPrivilege(); }

_processTable::~_processTable() { delete[] spill; }

bool _processTable::refreshTable() {
    count = 0;
    filled = true;
    complete = true;
    // Taken before the walk: a process created while the walk runs counts as too young to be
    // killed by this table rather than old enough.
    readAt = theProcessSource().systemTime();
    if (!theProcessSource().forEach([this](const listedProcess& process) { return keep(process); })) {
        snapshotError = systemErrorText();
        snapshotFailed = true;
        count = 0;
        return false;
    }
    snapshotFailed = false;
    return complete;
}

bool _processTable::keep(const listedProcess& process) {
    processEntry* slot = nullptr;
    if (count < fixedEntries) {
        slot = &entries[count];
    } else {
        int32_t at = count - fixedEntries;
        if (at >= spillCapacity && !growSpill()) {
            complete = false;
            return false;
        }
        slot = &spill[at];
    }
    slot->name = listedName(process);
    slot->pid = process.pid;
    slot->parentPid = process.parentPid;
    ++count;
    return true;
}

// Kept from one refresh to the next: a machine that runs more processes than the fixed entries
// hold allocates once, not at every cycle.
bool _processTable::growSpill() {
    if (spillCapacity >= spillLimit) return false;
    int32_t capacity = spillCapacity == 0 ? fixedEntries : spillCapacity * 2;
    if (capacity > spillLimit) capacity = spillLimit;
    processEntry* grown = new (std::nothrow) processEntry[capacity];
    if (!grown) return false;
    for (int32_t i = 0; i < spillCapacity; ++i) grown[i] = spill[i];
    delete[] spill;
    spill = grown;
    spillCapacity = capacity;
    return true;
}

str25 _processTable::imageKey(str25 name) {
    // Linux programs carry no extension and their names keep their case.
    if (namesIgnoreCase()) {
        name.toUpper();
        if (!endsWithNoCase(name, ".EXE")) name.append(".EXE");
    }
    return name;
}

int64_t _processTable::processIdOf(const str25& name) const {
    if (name.isEmpty() || snapshotFailed) return -1;
    str25 key = imageKey(name);
    for (int32_t i = 0; i < count; ++i)
        if (sameImage(entry(i).name, key)) return entry(i).pid;
    return -1;
}

bool _processTable::findProcess(str25 name, bool refresh) {
    if (name.isEmpty()) return false;
    if (refresh || !filled) refreshTable();
    return processIdOf(name) >= 0 || (!complete && countInWalk(imageKey(name), true) > 0);
}

int32_t _processTable::countProcesses(str25 name) {
    if (!filled) refreshTable();
    if (namesIgnoreCase()) name.toUpper();
    if (!complete) return countInWalk(name, false);
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i)
        if (sameImage(entry(i).name, name)) ++n;
    return n;
}

int32_t _processTable::countInWalk(const str25& upperName, bool stopAtFirst) {
    int32_t n = 0;
    theProcessSource().forEach([&](const listedProcess& process) {
        if (sameImage(listedName(process), upperName)) ++n;
        return !(stopAtFirst && n > 0);
    });
    return n;
}

} // namespace kx
