// The supervision step of one watched program: start it when it is missing, back off while it
// keeps vanishing, and restart it softly, then by force, when one of its threads hangs.
#include "base/clock.h"
#include "base/time_text.h"
#include "supervision/service_host.h"
#include "supervision/process_table.h"
#include "supervision/watch_process.h"

namespace kx {

namespace {

constexpr int32_t secondLookPauseMs = 2000;
constexpr uint64_t threadCheckSpacingMs = 240 * 1000;
constexpr uint64_t threadCheckGraceMs = 180 * 1000;
constexpr int32_t notFoundCeiling = 65535;
constexpr int32_t exitPollMs = 500;

// How long a program that keeps vanishing is left alone after a restart, by the number of
// consecutive looks that found it missing (this one included):
//   1 to 2 => 0 s, 3 to 5 => 180 s, 6 to 12 => 360 s, 13 to 25 => 900 s, 26 and more => 1800 s
// so with 30-second cycles it is restarted in cycles 1, 2, 3, 10, 17, 24, 37, 50, ...
int32_t backoffSeconds(int32_t notFound) {
    if (notFound <= 2) return 0;
    if (notFound <= 5) return 180;
    if (notFound <= 12) return 360;
    if (notFound <= 25) return 900;
    return 1800;
}

enum class presence { running, missing, unknown };

// Looks the program up. A table whose snapshot failed knows nothing, so "not listed" only means
// "missing" after a good snapshot; otherwise a machine that cannot list its processes would get
// a second copy of every program it runs.
presence look(_watchProcess& entry, bool refresh) {
    _processTable& table = entry.service->processTable();
    bool found = table.findProcess(entry.processName, refresh);
    if (table.snapshotFailed) {
        if (!table.snapshotFailureReported) {
            entry.service->logError("Unable to list the running processes: ", table.snapshotError.c_str());
            table.snapshotFailureReported = true;
        }
        return presence::unknown;
    }
    if (table.snapshotFailureReported) {
        entry.service->logInfo("The running processes can be listed again.");
        table.snapshotFailureReported = false;
    }
    return found ? presence::running : presence::missing;
}

} // namespace

bool _watchProcess::executeFirst() {
    if (!enabled || programCfg->Executable.isEmpty()) return true;
    switch (look(*this, false)) {
    case presence::missing:
        service->logDebug("Process '", processName.c_str(), "' not found. Starting it...");
        startProgram(str500("Service started."), str500(), _textList(), false);
        break;
    case presence::running:
        service->logDebug(processName.c_str(), " found. ");
        break;
    case presence::unknown:
        // The first cycle looks again.
        break;
    }
    notFoundCount = 0;
    waitCycles = 0;
    softRestartArmed = true;
    return true;
}

bool _watchProcess::executeLoop() {
    if (!enabled) return true;
    if (programCfg->Executable.isEmpty()) return true;
    if (waitCycles >= 1) {
        --waitCycles;
        return true;
    }
    service->logDebug(processName.c_str(), " executeLoop()");

    presence state = look(*this, false);
    if (state == presence::missing) {
        // Between two snapshots a program may just be restarting itself.
        pauseUnlessStopped(secondLookPauseMs);
        state = look(*this, true);
    }
    if (state == presence::unknown) return true;

    const char* reason = nullptr;
    if (state == presence::running) {
        notFoundCount = 0;
        waitCycles = 0;
        uint64_t now = monotonicNowMs();
        if (lastThreadCheck != 0 && now - lastThreadCheck <= threadCheckSpacingMs) return true;
        lastThreadCheck = now;
        if (startedAt != 0 && now - startedAt <= threadCheckGraceMs) return true;
        if (checkThreads()) {
            if (!isServer) return true;
            if (!softRestartArmed) service->logError("There was an inactive Thread, but not any more.");
            softRestartArmed = true;
            return true;
        }
        if (softRestartArmed) {
            service->logError("Sending Restart command. Inactive Thread: ", inactiveThread.c_str());
            sendRestartCommand(str500(inactiveThread));
            softRestartArmed = false;
            return true;
        }
        service->logError("Terminating Application. Inactive Thread: ", inactiveThread.c_str());
        removeRestartCommand(str500(inactiveThread));
        terminateExecutable();
        // The check judged the process just killed; the status must not show it for the next.
        lastThreadCheckResult = -1;
        oldestThreadFileAge = -1;
        reason = "Inactive thread in last execution found";
    } else {
        if (notFoundCount < notFoundCeiling) ++notFoundCount;
        int32_t cycleSeconds = service->loopSeconds > 0 ? service->loopSeconds : 1;
        waitCycles = backoffSeconds(notFoundCount) / cycleSeconds;
        if (service->stopRequested()) {
            service->logError("Process '", processName.c_str(), "' not found. OS Shutdown...");
            return false;
        }
        service->logError("Process '", processName.c_str(), "' not found. Re-Starting...");
        reason = "Process was not found";
    }
    startProgram(str500(reason), str500(), _textList(), false);
    return true;
}

bool _watchProcess::waitForExit(int32_t seconds) {
    // Nothing to wait for; while processes cannot be listed this would poll to the end.
    if (processName.isEmpty()) return true;
    // A poll whose snapshot failed does not count as the program having gone: the wait goes on.
    if (look(*this, true) != presence::missing) {
        for (int64_t poll = 0; poll < 2 * static_cast<int64_t>(seconds); ++poll) {
            sleepMs(exitPollMs);
            if (look(*this, true) == presence::missing) break;
        }
    }
    return look(*this, false) == presence::missing;
}

} // namespace kx
