// How a watched entry starts a program: its own (as the login user or under the service's
// account) or a commander, and where it finds the commanders.
#include "base/clock.h"
#include "base/code_page.h"
#include "base/error_text.h"
#include "base/file_system.h"
#include "base/platform_rules.h"
#include "base/time_text.h"
#include "supervision/service_host.h"
#include "supervision/entry_rules.h"
#include "supervision/launch.h"
#include "supervision/watch_process.h"

namespace kx {

namespace {

constexpr int overrideChecks = 4;
constexpr int overrideCheckPauseMs = 5000;
constexpr int pauseAfterStartMs = 250;

bool isExistingFile(const str500& path) { return fileInfo(path.c_str(), nullptr, nullptr); }

} // namespace

str500& _watchProcess::commanderPath(const char* kind, str500& out) {
    for (int i = 0; i < commanderCandidateCount; ++i) {
        if (!commanderCandidateUsed(i)) continue;
        out = commanderCandidate(i, service->exeFolder, programCfg->Executable, kind);
        if (i + 1 == commanderCandidateCount || isExistingFile(out)) break;
    }
    return out;
}

_textList _watchProcess::defaultArguments() const { return kx::defaultArguments(*programCfg); }

bool _watchProcess::startProgram(const str500& reason, const str500& overrideExe, const _textList& arguments, bool commandStart) {
    // A program started now would be asked to shut down right after; the commanders are the
    // stop's own channel and still start.
    if (!commandStart && stopSeen()) {
        service->logDebug("The service is stopping: not starting ", processName.c_str());
        return false;
    }
    if (commandStart) {
        service->logInfo("Starting ", overrideExe.c_str(), "... (", reason.c_str());
    } else if (isServer) {
        service->logInfo("Starting ... (", executableCopy().c_str(), reason.c_str(), ")");
    }

    if (overrideExe.isNotEmpty() && !isExistingFile(overrideExe)) {
        // A commander on a share that is still coming up gets a few seconds.
        bool found = false;
        for (int check = 2; check <= overrideChecks && !found; ++check) {
            if (!pauseUnlessStopped(overrideCheckPauseMs)) break;
            found = isExistingFile(overrideExe);
        }
        if (!found) service->logError("Unable to find overrideExe file: ", overrideExe.c_str());
    }

    if (!commandStart && service->cfg.changeUser) {
        // A changed configuration file takes effect at the next start as the login user, read
        // before the way of starting is chosen, so that "changeUser=0" counts for this start
        // too. A file that cannot be read leaves the running configuration in place.
        str25 before = processName;
        service->rereadCfg();
        if (!enabled || programCfg->Executable.isEmpty()) {
            service->logInfo("Not started: the configuration no longer names a program for ", before.c_str());
            return false;
        }
    }

    bool started = false;
    if (!commandStart) startedProcessId = 0;
    if (!commandStart && service->cfg.changeUser) {
        started = startExecutable(overrideExe, arguments, commandStart);
    } else {
        str500 application = overrideExe;
        _textList args = arguments;
        if (application.isEmpty()) {
            application = executableCopy();
            args = defaultArguments();
            // The copy's waits for a slow share end at a stop request: the program is not
            // started after it, as it would not be before.
            if (!commandStart && stopSeen()) {
                service->logDebug("The service is stopping: not starting ", processName.c_str());
                return false;
            }
        }
        programStart linuxStart;
        if (service->cfg.linuxUMaskSet) linuxStart.umaskSet = umaskFromDigits(service->cfg.linuxUMask, linuxStart.umaskBits);
        // A path cut to the launch's 250 characters would start another program.
        wstr500 wide;
        if (!systemWide(application.c_str(), wide) || !launchPathFits(wide.view())) {
            service->logError("Unable to execute ", application.c_str(), "Path longer than 250 characters");
        } else if (int64_t pid = launchProcess(wstr250(wide), args, &linuxStart); pid < 0) {
            str250 reasonText = systemErrorText();
            service->logError("Unable to execute ", application.c_str(), reasonText.c_str());
        } else {
            started = true;
            if (!commandStart) startedProcessId = pid;
            // The thread files the program finds are those of its previous run: it gets the
            // same grace before its first thread check as a start as the login user.
            if (!commandStart) watchedProgramStarted();
        }
    }

    if (!commandStart) cycleStart = started ? 1 : -1;
    if (started && !commandStart) {
        ++starts;
        startedInRun = true;
        startedName = processName;
        startedIsServer = isServer;
        startedBlock = *programCfg;
    }
    if (started && !commandStart && service->errorLogged) {
        // The error log tells that the trouble is over; the entry's last error stays the error.
        str250* lastError = service->errorEntry >= 0 && service->errorEntry < 3 ? &service->entryLastError[service->errorEntry] : nullptr;
        str250 kept = lastError ? *lastError : str250();
        service->logError("Sucessfully started  ", overrideExe.c_str());
        if (lastError) *lastError = kept;
        service->errorLogged = false;
    }
    pauseUnlessStopped(pauseAfterStartMs);
    return started;
}

} // namespace kx
