// The two logs of the service. Each line opens, appends and closes its file, so another process
// may read, move or delete a log at any moment and a crash loses no buffered line. A line that
// cannot be written (a scanner holding the file, a full disk) is counted and the next line tries
// again: an outage is reported once when it begins and once when the log is written again, with
// the number of lines lost. Under systemd every error line, and every line while its log cannot
// be written, also goes to standard error for the journal.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "base/clock.h"
#include "base/console.h"
#include "base/error_text.h"
#include "base/file_system.h"
#include "base/safe_file.h"
#include "base/time_text.h"
#include "base/version.h"
#include "report/event_log.h"
#include "report/log_file.h"
#include "service/kx_service.h"

namespace kx {

namespace {

// journald's priority of an error-log line (journalPrint adds it where standard error is the
// journal). The warnings of the audit, the configuration file readable by every local user and
// /proc without hidepid leave the service running as asked; "Sucessfully started" (which
// supervision/ writes through the host's one error call) tells of a recovery. The recoveries that
// noteInErrorLog writes are notices too.
int errorLinePriority(const char* message) {
    if (!message) return journalError;
    for (const char* warning : {"Warning: ", "Config file readable by every local user", "/proc is mounted without hidepid"})
        if (std::strncmp(message, warning, std::strlen(warning)) == 0) return journalWarning;
    const char* const started = "Sucessfully started";
    return std::strncmp(message, started, std::strlen(started)) == 0 ? journalNotice : journalError;
}

str25 uptimeSince(int64_t start, int64_t now) { return formatDuration(elapsedSeconds(start, now)); }

} // namespace

// Rolls a log over its limit. True when the line may be written: the rollover was made, or it
// failed for a reason other than a blocked previous generation (which is reported once, with the
// error log's own line kept off that log).
bool _kxService::rollLogOver(const str250& path, int which) {
    str250 reason;
    rollOver result = rollOverLog(path, reason);
    uint8_t bit = static_cast<uint8_t>(1u << which);
    if (result != rollOver::blocked) {
        rollOverBlocked = static_cast<uint8_t>(rollOverBlocked & ~bit);
        return true;
    }
    if (!(rollOverBlocked & bit)) {
        rollOverBlocked = static_cast<uint8_t>(rollOverBlocked | bit);
        if (which == 0) logError("Log kept, previous generation refused: ", reason.c_str());
        else logInfo("Log kept, previous generation refused: ", reason.c_str());
    }
    return false;
}

str25 osUptimeText(int64_t now) { return uptimeSince(bootTime(), now); }

void _kxService::logDebug(const char* message, const char* p1, const char* p2, const char* p3) {
    if (cfg.writeLogFile || consoleMode) logInfo(message, p1, p2, p3);
}

void _kxService::logInfo(const char* message, const char* p1, const char* p2, const char* p3) {
    int64_t now = nowSeconds();
    std::string line = versionText;
    line += "|  ";
    line += logTimeText(now).c_str();
    line += " [os";
    line += osUptimeText(now).c_str();
    line += "|kx";
    line += uptimeSince(startTime, now).c_str();
    line += "] ";

    if (consoleMode) {
        std::string echo = line;
        int last = lastLogPart({message, p1, p2, p3}), i = 0;
        for (const char* part : {message, p1, p2, p3}) appendLogParam(echo, part, i++ == last);
        consolePrint("%s\n", echo.c_str());
        if (!cfg.writeLogFile) return;
    }
    std::size_t bodyAt = line.size();
    int last = lastLogPart({message, p1, p2, p3});
    if (message) appendLogText(line, message, last == 0);
    appendLogParam(line, p1, last == 1);
    appendLogParam(line, p2, last == 2);
    appendLogParam(line, p3, last == 3);
    // No name at all is the start-up path failure, which has been reported on its own; the
    // journal is then the only place the line can go.
    if (logFile.isEmpty()) {
        if (journalLines) journalPrint(journalInfo, line.c_str() + bodyAt);
        return;
    }
    appendLogLine(logFile, mainLogOutage, line, line.c_str() + bodyAt);
}

bool _kxService::appendLogLine(const str250& path, logOutage& outage, std::string line, const char* body) {
    bool errorLine = &outage == &errorLogOutage;

    int64_t size = 0;
    fileInfo(path.c_str(), nullptr, &size);
    if (size > runningLogLimit && !rollLogOver(path, errorLine ? 1 : 0)) {
        // The full log is kept and not written on until its previous generation's name is free
        // (said once by rollLogOver): the line is lost, and counted in the note of the gap.
        ++outage.lost;
        if (journalLines && !errorLine) journalPrint(journalInfo, body);
        if (!outage.down) {
            outage.down = true;
            if (!errorLine) logWriteFailed = true;
        }
        return false;
    }
    line += "\r\n";
    str250 reason, rightsFailure;
    if (!appendToLog(path.c_str(), line, reason, rightsFailure)) {
        ++outage.lost;
        // The journal keeps what no file can: every line its log could not take (error lines
        // went there already).
        if (journalLines && !errorLine) journalPrint(journalInfo, body);
        if (!outage.down && !outage.reporting) {
            outage.down = true;
            if (!errorLine) logWriteFailed = true;
            outage.reporting = true;
            if (errorLine) {
                // The error log cannot carry its own outage: the main log, the event log and the
                // journal do.
                if (journalLines) journalPrint(journalError, (std::string("Unable to write ") + path.c_str() + " " + reason.c_str()).c_str());
                logInfo("Unable to write ", path.c_str(), reason.c_str());
                if (eventLimit.allow(path.c_str(), theClock().tickCount()))
                    theEventLogSystem().reportEvent(eventTypeError, eventCategoryService, eventIdErrorLine,
                                                    (std::string("Unable to write ") + path.c_str() + " " + reason.c_str()).c_str());
            } else {
                logError("Unable to write ", path.c_str(), reason.c_str());
                if (notAsService || consoleMode) consolePrint("ERROR: Unable to write %s %s\n", path.c_str(), reason.c_str());
            }
            outage.reporting = false;
        }
        return false;
    }
    if (rightsFailure.isNotEmpty() && !errorLine) logError("Unable to chmod logfile: ", path.c_str(), rightsFailure.c_str());
    if (outage.down && !outage.reporting) {
        // The line that ended the outage is in the file; the note of the gap follows it.
        outage.reporting = true;
        uint64_t lost = outage.lost;
        outage.down = false;
        outage.lost = 0;
        if (!errorLine) logWriteFailed = false;
        str25 count;
        count.appendNumber(lost);
        const char* lines = lost == 1 ? "line was lost" : "lines were lost";
        std::string lostText = std::string(count.c_str()) + " " + lines;
        if (errorLine) noteInErrorLog("Writing the error log again: ", path.c_str(), lostText.c_str());
        else {
            noteInErrorLog("Writing the log again: ", path.c_str(), lostText.c_str());
            // The gap is in the main log: it tells of it itself, whatever the relay of errors.
            if (!cfg.serverWatched) logInfo("Writing the log again: ", path.c_str(), lostText.c_str());
        }
        outage.reporting = false;
    }
    return true;
}

void _kxService::writeErrorLine(const char* message, const char* p1, const char* p2) {
    errorLogged = true;
    int64_t now = nowSeconds();
    std::string line = logTimeText(now).c_str();
    line += " [";
    line += versionText;
    line += " |os";
    line += osUptimeText(now).c_str();
    line += "|kx";
    line += uptimeSince(startTime, now).c_str();
    line += "] ";
    std::size_t bodyAt = line.size();
    int last = lastLogPart({message, p1, p2});
    if (message) appendLogText(line, message, last == 0);
    appendLogParam(line, p1, last == 1);
    if (p2) {
        // A quoted name ("'kxClient.exe' not found") follows its opening text directly.
        if (p2[0] != '\'') line += ' ';
        appendLogText(line, p2, true);
    }
    // The event log has its own time: the event carries the text alone.
    const char* body = line.c_str() + bodyAt;
    if (errorEntry >= 0 && errorEntry < 3) entryLastError[errorEntry].assign(body);
    if (eventLimit.allow(body, theClock().tickCount()))
        theEventLogSystem().reportEvent(eventTypeError, eventCategoryService, eventIdErrorLine, body);
    if (journalLines) journalPrint(writingNote ? journalNotice : errorLinePriority(message), body);

    if (cfg.serverWatched)
        logInfo(message, p1, p2, nullptr);
    else
        logDebug(message, p1, p2, nullptr);

    if (errorLogFile.isEmpty()) return;
    appendLogLine(errorLogFile, errorLogOutage, line, line.c_str() + bodyAt);
}

void _kxService::limitLogSizes() {
    for (const str250* path : {&logFile, &errorLogFile}) {
        int64_t size = 0;
        fileInfo(path->c_str(), nullptr, &size);
        if (size > startLogLimit) rollLogOver(*path, path == &logFile ? 0 : 1);
    }
}

} // namespace kx
