// The two logs of the service. Each line opens, appends and closes its file, so another process
// may read, move or delete a log at any moment and a crash loses no buffered line.
#include <cstdio>
#include <cstring>
#include <initializer_list>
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
        std::string echo = line;
        int last = lastOf({message, p1, p2, p3}), i = 0;
        for (const char* part : {message, p1, p2, p3}) appendParam(echo, part, i++ == last);
        consolePrint("%s\n", echo.c_str());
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
    int last = lastOf({message, p1, p2, p3});
    if (message) appendText(line, message, last == 0);
    appendParam(line, p1, last == 1);
    appendParam(line, p2, last == 2);
    appendParam(line, p3, last == 3);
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
