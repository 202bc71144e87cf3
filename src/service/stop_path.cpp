// What a stopping service does to the farm programs: shuts them down, unless the render client
// is reinstalling the service and wants them left running.
#include <memory>
#include <new>

#include "base/code_page.h"
#include "base/file_system.h"
#include "base/safe_file.h"
#include "base/time_text.h"
#include "service/autostart_service.h"

namespace kx {

namespace {

// The client writes the marker just before it reinstalls the service; an older one is a
// leftover of a reinstall that is long over.
constexpr int64_t reinstallMarkerSeconds = 600;
constexpr int32_t exitWaitSeconds = 20;

// An entry switched off, or one whose program has no name, has nothing to ask, wait for or kill.
bool hasProgram(const _watchProcess& entry) { return entry.enabled && entry.processName.isNotEmpty(); }

// The last-write time of an existing file in `written`.
bool markerFile(const str500& path, int64_t& written) { return fileInfoW(systemWideOf(path.c_str()), &written, nullptr); }

} // namespace

void _kxAutostartservice::serviceShutdown() {
    writeStatus("stopping");
    stopProgramsOrKeep();
    // What is left running (the server stays; a reinstall keeps them all) as a fresh table sees it.
    for (auto& entry : entries) entry.cycleStart = 0;
    processes.refreshTable();
    writeStatus("stopped", stopReason ? stopReason : stopReasonOf(failure));
}

void _kxAutostartservice::stopProgramsOrKeep() {
    str500 base(exeFolder);
    base.append("ReinstallByClient");
    str500 timeStampFile(base);
    timeStampFile.append(".timestamp");
    str500 infoFile(base);
    infoFile.append(".kxinfo");

    // The time-stamp file decides whenever it exists, even when the info file is younger.
    int64_t marker = 0;
    bool timeStampExists = markerFile(timeStampFile, marker);
    if (!timeStampExists && !markerFile(infoFile, marker)) marker = 0;

    if (nowSeconds() > marker + reinstallMarkerSeconds) {
        // A file that cannot be deleted is tried again at the next stop. The info file belongs
        // to the client and stays.
        // The service's folder may be writable by the farm: the marker is deleted through a handle
        // that refuses a link or a second name put in its place.
        str250 reason;
        if (timeStampExists && !deleteSafe(timeStampFile.c_str(), reason) && isRefusal(reason))
            logError("Reinstall marker left alone: ", timeStampFile.c_str(), reason.c_str());
        shutdownAll("Service shutdown");
    } else {
        logDebug("ReinstallByClient found, no process shutdown");
    }
}

std::unique_ptr<_watchProcess_win> _kxAutostartservice::retiredEntry(int index) {
    _watchProcess_win& entry = entries[index];
    if (!entry.startedInRun || entry.startedName.isEmpty()) return nullptr;
    // Still some entry's program (the same, or moved to another entry): that entry stops it.
    for (const _watchProcess_win& other : entries)
        if (hasProgram(other) && equalsNoCase(other.processName, entry.startedName)) return nullptr;
    std::unique_ptr<_watchProcess_win> stand(new (std::nothrow) _watchProcess_win());
    if (!stand) return nullptr;
    stand->service = this;
    stand->programCfg = &entry.startedBlock;
    stand->processName = entry.startedName;
    stand->isServer = entry.startedIsServer;
    stand->enabled = true;
    logInfo("Stopping ", entry.startedName.c_str(), ", started in this run, no longer configured for its entry");
    return stand;
}

void _kxAutostartservice::shutdownAll(const str500& reason) {
    // A program this run started keeps its claim to an orderly end after a re-read removed its
    // entry or named another program there: a stand-in entry with the block it was started
    // with asks, waits for and kills it like the others.
    std::unique_ptr<_watchProcess_win> retired[3];
    for (int i = 0; i < 3; ++i) retired[i] = retiredEntry(i);
    _watchProcess_win* targets[6] = {};
    int count = 0;
    for (int i = 0; i < 3; ++i)
        if (hasProgram(entries[i])) targets[count++] = &entries[i];
    for (auto& r : retired)
        if (r) targets[count++] = r.get();

    // A request to a program that is not running stays on the share, and the program's next
    // start would read it and end: only running programs are asked. The last cycle's table may
    // predate a restart, so a fresh one decides; without one, every program is asked, as any of
    // them may run.
    processes.refreshTable();
    bool listed = !processes.snapshotFailed;
    // Every request goes out before the first wait: the programs end side by side. Every step
    // that may wait tells the service manager first how long it may take, so that a long stop
    // is seen progressing rather than hung.
    for (int i = 0; i < count; ++i) {
        if (listed && !processes.findProcess(targets[i]->processName, false)) continue;
        reportStopProgress(stopRequestsWaitHintMs);
        targets[i]->shutdownProgram(reason);
    }
    // Each entry gets its full wait, and one that is still there afterwards is killed at once
    // rather than after the waits of the entries behind it. The farm server was asked to shut
    // down and is left to end by itself.
    for (int i = 0; i < count; ++i) {
        _watchProcess_win& entry = *targets[i];
        reportStopProgress(stopExitWaitHintMs);
        if (entry.waitForExit(exitWaitSeconds) || entry.isServer) continue;
        reportStopProgress(stopKillWaitHintMs);
        entry.terminateExecutable();
    }
}

} // namespace kx
