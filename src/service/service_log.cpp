// The two logs of the service. Each line opens, appends and closes its file, so another process
// may read, move or delete a log at any moment and a crash loses no buffered line.
#include <cstdio>
#include <string>

#include "base/clock.h"
#include "base/console.h"
#include "base/error_text.h"
#include "base/time_text.h"
#include "base/version.h"
#include "localcache/access_rights.h"
#include "localcache/file_system.h"
#include "service/event_log.h"
#include "service/kx_service.h"

namespace kx {

namespace {

constexpr int64_t runningLogLimit = 5242880; // checked before every line of either log
constexpr int64_t startLogLimit = 1048576;   // checked for both logs at every init

void appendParam(std::string& line, const char* p) {
    if (!p) return;
    line += ' ';
    line += p;
}

bool appendToFile(const char* path, const std::string& line) {
    std::FILE* f = std::fopen(path, "ab");
    if (!f) return false;
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
    return true;
}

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

void rollOverLog(const str250& path) {
    // The full log becomes the previous generation, replacing the one before it; only when that
    // cannot be done is it deleted, so the log never outgrows its limit.
    str250 previous = previousLogGeneration(path);
    if (previous.isNotEmpty() && renameFile(path, previous)) return;
    deleteFileForce(path.c_str());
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
        consolePrint("%s", line.c_str());
        for (const char* part : {message, p1, p2, p3})
            if (part) consolePrint(" %s", part);
        consolePrint("\n");
        if (!cfg.writeLogFile) return;
    }
    // No name at all is the start-up path failure, which has been reported on its own.
    if (logWriteFailed || logFile.isEmpty()) return;

    int64_t size = 0;
    bool isNew = !fileInfo(logFile.c_str(), nullptr, &size);
    if (size > runningLogLimit) {
        rollOverLog(logFile);
        isNew = true;
    }
    if (message) line += message;
    appendParam(line, p1);
    appendParam(line, p2);
    appendParam(line, p3);
    line += "\r\n";

    if (!appendToFile(logFile.c_str(), line)) {
        if (!logWriteFailed) {
            str250 reason = systemErrorText();
            logWriteFailed = true;
            logError("Unable to write ", logFile.c_str(), reason.c_str());
            if (notAsService || consoleMode) consolePrint("ERROR: Unable to write %s %s\n", logFile.c_str(), reason.c_str());
        }
        return;
    }
    if (isNew && !setFileRightsAll(logFile.c_str(), true)) {
        str250 reason = systemErrorText();
        logError("Unable to chmod logfile: ", logFile.c_str(), reason.c_str());
    }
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
    if (message) line += message;
    appendParam(line, p1);
    if (p2) {
        // A quoted name ("'kxClient.exe' not found") follows its opening text directly.
        if (p2[0] != '\'') line += ' ';
        line += p2;
    }
    // The event log has its own time: the event carries the text alone.
    const char* body = line.c_str() + bodyAt;
    if (errorEntry >= 0 && errorEntry < 3) entryLastError[errorEntry].assign(body);
    if (eventLimit.allow(body, theClock().tickCount()))
        theEventLogSystem().reportEvent(eventTypeError, eventCategoryService, eventIdErrorLine, body);

    if (cfg.serverWatched)
        logInfo(message, p1, p2, nullptr);
    else
        logDebug(message, p1, p2, nullptr);

    if (errorLogFile.isEmpty()) return;
    int64_t size = 0;
    bool isNew = !fileInfo(errorLogFile.c_str(), nullptr, &size);
    if (size > runningLogLimit) {
        rollOverLog(errorLogFile);
        isNew = true;
    }
    line += "\r\n";
    if (!appendToFile(errorLogFile.c_str(), line)) return;
    if (isNew) setFileRightsAll(errorLogFile.c_str(), true);
}

void _kxService::limitLogSizes() {
    for (const str250* path : {&logFile, &errorLogFile}) {
        int64_t size = 0;
        fileInfo(path->c_str(), nullptr, &size);
        if (size > startLogLimit) rollOverLog(*path);
    }
}

} // namespace kx
