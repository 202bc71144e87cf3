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
#include "localcache/access_rights.h"
#include "service/event_log.h"
#include "service/kx_service.h"

namespace kx {

namespace {

constexpr int64_t runningLogLimit = 5242880; // checked before every line of either log
constexpr int64_t startLogLimit = 1048576;   // checked for both logs at every init

// Texts in a line come from outside too (configuration values, program names, a flag from the
// command line): a control character is written as an escape, so no text can end a line early
// or begin one of its own. Only line ends that close the last text of a line stay as they are (a
// fixed text may end in one); nothing can follow them.
//   "a\r\nb" => a\r\nb     tab => \t     ESC => \x1B
void appendText(std::string& line, const char* text, bool last) {
    static const char hex[] = "0123456789ABCDEF";
    std::size_t length = std::strlen(text);
    std::size_t end = length;
    if (last)
        while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
    for (std::size_t i = 0; i < end; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != 0x7F) {
            line += static_cast<char>(c);
            continue;
        }
        line += '\\';
        if (c == '\r') line += 'r';
        else if (c == '\n') line += 'n';
        else if (c == '\t') line += 't';
        else {
            line += 'x';
            line += hex[c >> 4];
            line += hex[c & 0xF];
        }
    }
    line.append(text + end, length - end);
}

void appendParam(std::string& line, const char* p, bool last) {
    if (!p) return;
    line += ' ';
    appendText(line, p, last);
}

// The place of the last of the texts of a line that is there (-1: none).
int lastOf(std::initializer_list<const char*> parts) {
    int last = -1, i = 0;
    for (const char* part : parts) {
        if (part) last = i;
        ++i;
    }
    return last;
}

// One line appended to a log through base/safe_file.h: a link, a second name or a folder at the
// log's name is refused and nothing is written. A log this line creates gets the service's file
// rights on its handle; `rightsFailure` tells why that failed (empty when it did not).
bool appendToLog(const char* path, const std::string& line, str250& reason, str250& rightsFailure) {
    rightsFailure.clear();
    safeFile file = openSafeFile(path, safeOpen::append, reason);
    if (!file.isOpen()) return false;
    if (file.created() && !setOpenFileRights(file, rightsTarget::serviceFile)) rightsFailure = systemErrorText();
    if (!file.write(line.data(), line.size())) {
        reason = systemErrorText();
        return false;
    }
    if (!file.close()) {
        reason = systemErrorText();
        return false;
    }
    return true;
}

// journald's priorities, read from the start of each line on standard error.
constexpr int journalError = 3;
constexpr int journalInfo = 6;

str25 uptimeSince(int64_t start, int64_t now) { return formatDuration(elapsedSeconds(start, now)); }

} // namespace

str250 previousLogGeneration(const str250& path) {
    str250 previous;
    if (path.isEmpty()) return previous;
    constexpr uint16_t extension = 4; // ".log"
    bool hasExtension = path.length >= extension && equalsNoCase(path.c_str() + path.length - extension, ".log");
    uint16_t stem = hasExtension ? static_cast<uint16_t>(path.length - extension) : path.length;
    std::string name(path.c_str(), stem);
    name += "_previous";
    if (hasExtension) name += path.c_str() + stem;
    // A name that does not fit would be some other file.
    if (name.size() > str250::capacity) return previous;
    previous.assign(name.c_str());
    return previous;
}

rollOver rollOverLog(const str250& path, str250& reason) {
    reason.clear();
    // The full log becomes the previous generation, replacing the one before it; only when that
    // cannot be done is it deleted, so the log never outgrows its limit. Anything but a plain
    // file at the previous generation's name (a folder, a link) was put there by someone else:
    // the full log is kept rather than lost, and not written on until the name is free.
    str250 previous = previousLogGeneration(path);
    if (previous.isNotEmpty()) {
        if (safeEntryOf(previous.c_str(), reason) == safeEntry::refused) {
            str250 refusal = reason;
            reason = previous;
            reason.append(' ');
            reason.append(refusal);
            return rollOver::blocked;
        }
        if (renameSafe(path.c_str(), previous.c_str(), reason)) return rollOver::done;
    }
    str250 deleteFailure;
    if (deleteSafe(path.c_str(), deleteFailure)) return rollOver::done;
    if (isRefusal(deleteFailure)) {
        reason = path;
        reason.append(' ');
        reason.append(deleteFailure);
    }
    return rollOver::failed;
}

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
        int last = lastOf({message, p1, p2, p3}), i = 0;
        for (const char* part : {message, p1, p2, p3}) appendParam(echo, part, i++ == last);
        consolePrint("%s\n", echo.c_str());
        if (!cfg.writeLogFile) return;
    }
    std::size_t bodyAt = line.size();
    int last = lastOf({message, p1, p2, p3});
    if (message) appendText(line, message, last == 0);
    appendParam(line, p1, last == 1);
    appendParam(line, p2, last == 2);
    appendParam(line, p3, last == 3);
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
    int last = lastOf({message, p1, p2});
    if (message) appendText(line, message, last == 0);
    appendParam(line, p1, last == 1);
    if (p2) {
        // A quoted name ("'kxClient.exe' not found") follows its opening text directly.
        if (p2[0] != '\'') line += ' ';
        appendText(line, p2, true);
    }
    // The event log has its own time: the event carries the text alone.
    const char* body = line.c_str() + bodyAt;
    if (errorEntry >= 0 && errorEntry < 3) entryLastError[errorEntry].assign(body);
    if (eventLimit.allow(body, theClock().tickCount()))
        theEventLogSystem().reportEvent(eventTypeError, eventCategoryService, eventIdErrorLine, body);
    if (journalLines) journalPrint(journalError, body);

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
