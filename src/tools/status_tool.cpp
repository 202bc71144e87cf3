/*
 * Turns the service's status file and the service manager's answer into a report for people or a
 * JSON document for scripts, plus an exit status of 0, 1 or 2. showStatus parses the record and
 * sets the status from the manager's state, the file's age, its stopped or stopping state, an
 * optional host check of the process that wrote it, and each program's process id. It then writes
 * one of the two forms. Every text from the file or the manager passes through shownText or
 * jsonText, both built on forEachCharacter, which repairs the bytes to UTF-8 first so each
 * character can be decoded from its lead byte.
 */
#include "tools/status_tool.h"

#include <cstdio>

#include "base/code_page.h"
#include "base/file_system.h"
#include "base/fixed_string.h"
#include "base/platform_rules.h"
#include "base/system_info.h"
#include "base/version.h"
#include "service/startup_paths.h"
#include "report/status_file.h"

namespace kx {

namespace {

// The limit counts characters, not bytes: shownText keeps the first 500 decoded characters and
// appends "..." when more followed.
constexpr std::size_t shownLimit = 500;

// Codes 5 and 6 are named here as well. Any other value, including 0 for a state never read, shows
// as UNKNOWN.
const char* stateName(uint32_t state) {
    switch (state) {
    case 1: return "STOPPED";
    case 2: return "START_PENDING";
    case 3: return "STOP_PENDING";
    case 4: return "RUNNING";
    case 5: return "CONTINUE_PENDING";
    case 6: return "PAUSE_PENDING";
    case 7: return "PAUSED";
    default: return "UNKNOWN";
    }
}

// Calls `each(code point or -1, the bytes)` for the text repaired to UTF-8.
template <typename F> void forEachCharacter(const std::string& text, F each) {
    // The decoding below takes the length from the lead byte alone, so the text must be valid
    // UTF-8 first; a cut-off sequence would otherwise be read past the end.
    std::string valid = utf8Repaired(text);
    for (std::size_t at = 0; at < valid.size();) {
        unsigned char c = static_cast<unsigned char>(valid[at]);
        // The lead byte gives the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three,
        // otherwise four.
        std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
        // for four. For C3 A9 this gives 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is é.
        uint32_t point = n == 1 ? c : c & (0x3Fu >> (n - 1));
        for (std::size_t i = 1; i < n; ++i) point = (point << 6) | (static_cast<unsigned char>(valid[at + i]) & 0x3Fu);
        each(point, valid.substr(at, n));
        at += n;
    }
}

// Covers C0 controls, DEL and C1 (0x80 to 0x9F). C1 points come only from decoded two-byte
// characters, so a raw high byte is never mistaken for one.
bool isControl(uint32_t point) { return point < 0x20 || (point >= 0x7F && point <= 0x9F); }

// Picks the unit by size, with truncating division: 90 gives "90 s", 150 gives "2 min", 7199 gives
// "119 min" and 7200 gives "2 h".
std::string ageText(int64_t seconds) {
    if (seconds < 0) return "-";
    if (seconds < 120) return std::to_string(seconds) + " s";
    if (seconds < 7200) return std::to_string(seconds / 60) + " min";
    return std::to_string(seconds / 3600) + " h";
}

// Zero or less means the time was never set. A time after now is shown as lying ahead rather than
// as a negative age.
std::string timeText(int64_t seconds, int64_t now) {
    if (seconds <= 0) return "-";
    if (seconds > now) return "in " + ageText(seconds - now) + " (the clock stepped back)";
    return ageText(now - seconds) + " ago";
}

// Returns "not checked" when no host check was made, so a reader can tell it apart from a check
// that could not decide.
const char* checkName(processCheck check, bool asked) {
    if (!asked) return "not checked";
    switch (check) {
    case processCheck::runs: return "runs";
    case processCheck::gone: return "gone";
    default: return "unknown";
    }
}

} // namespace

std::string shownText(const std::string& text) {
    std::string out;
    std::size_t count = 0;
    forEachCharacter(text, [&](uint32_t point, const std::string& bytes) {
        // Counting goes on past the limit, so the ellipsis is added only when something was really
        // dropped.
        if (++count > shownLimit) return;
        if (!isControl(point)) {
            out += bytes;
            return;
        }
        char buffer[8];
        // ESC (0x1B) becomes the four characters \x1B. The 8-byte buffer holds a six-character
        // escape plus its terminator.
        std::snprintf(buffer, sizeof buffer, point < 0x100 ? "\\x%02X" : "\\u%04X", point);
        out += buffer;
    });
    if (count > shownLimit) out += "...";
    return out;
}

std::string jsonText(const std::string& text) {
    std::string out = "\"";
    forEachCharacter(text, [&](uint32_t point, const std::string& bytes) {
        if (point == '"' || point == '\\') {
            out += '\\';
            out += bytes;
        } else if (isControl(point)) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", point);
            out += buffer;
        } else {
            out += bytes;
        }
    });
    return out + "\"";
}

std::string statusFileOf(const std::string& serviceFolder) {
    std::string folder = serviceFolder;
    // A separator is added only when missing, so a folder given with or without its trailing
    // separator yields the same file name.
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += pathSeparator();
    return std::string(logFileStem(str250(folder.c_str())).c_str()) + ".status";
}

int showStatus(const std::string* text, const std::string& path, int64_t now, const serviceQuery& query, bool json,
               std::string& out, const statusHost* host) {
    statusRecord record;
    // A file that fails to parse counts as absent, just like a null text.
    bool present = text && parseStatus(*text, record);
    // The manager's answer counts only when the state query answered: any known state other than 4
    // (running), or a service that is not installed, means down.
    bool serviceDown = query.available && query.stateKnown && (!query.installed || query.state != 4);
    if (query.available && !query.installed) serviceDown = true;
    // Age is -1 when there is no file. For a present record it goes negative when the clock
    // stepped back.
    int64_t age = present ? now - record.written : -1;
    // Too old and too far ahead both count as stale. For example, a file written 90 s in the
    // future has age -90, which is beyond -60, so it is stale.
    bool stale = present && (age > statusStaleSeconds || age < -statusFutureSeconds);
    bool stopped = present && record.state == "stopped";
    bool stopping = present && record.state == "stopping";
    // Only this machine's own service can be looked for.
    bool checkAsked = present && !stopped && host && host->check && record.servicePid > 0 && !record.machine.empty() &&
                      equalsNoCase(record.machine.c_str(), host->machine.c_str());
    // The check runs only for a present, not-stopped record with a positive pid, written by this
    // machine (names compared without case). Otherwise check stays unknown and is shown as not
    // checked.
    processCheck check = checkAsked ? host->check(record.servicePid, record.serviceProcessStart, query) : processCheck::unknown;
    bool processGone = checkAsked && check == processCheck::gone;
    // Any entry with a negative process id lowers the result to at least 1.
    bool allRunning = present;
    for (const statusEntry& e : record.entries)
        if (e.processId < 0) allRunning = false;
    // Errors outrank warnings. A stale file from a service the manager reports stopped gives 2; a
    // fresh file with one program down gives 1.
    int status = (!present || serviceDown || stopped || processGone) ? 2 : (stale || stopping || !allRunning) ? 1 : 0;

    if (json) {
        // The JSON is built by hand: each string goes through jsonText and each number through
        // std::to_string.
        out += "{\n  \"schema\": 2,\n  \"statusFile\": " + jsonText(path) + ",\n  \"present\": " + (present ? "true" : "false");
        out += ",\n  \"exitStatus\": " + std::to_string(status);
        if (query.available) {
            out += ",\n  \"serviceManager\": {\"installed\": " + std::string(query.installed ? "true" : "false");
            // The state is NOT_INSTALLED, a state name, or UNKNOWN when the status query failed.
            out += ", \"state\": " + jsonText(!query.installed ? "NOT_INSTALLED" : query.stateKnown ? stateName(query.state) : "UNKNOWN");
            out += ", \"win32ExitCode\": " + std::to_string(query.win32ExitCode);
            out += ", \"serviceExitCode\": " + std::to_string(query.serviceExitCode);
            out += ", \"processId\": " + std::to_string(query.processId);
            // recovery is null only when the service is installed and its recovery query failed; a
            // service that is not installed gives an empty string.
            out += ", \"recovery\": " + (query.recoveryKnown || !query.installed ? jsonText(query.recovery) : std::string("null")) + "}";
        }
        if (present) {
            out += ",\n  \"written\": " + std::to_string(record.written) + ",\n  \"ageSeconds\": " + std::to_string(age);
            out += ",\n  \"stale\": " + std::string(stale ? "true" : "false");
            out += ",\n  \"machine\": " + jsonText(record.machine);
            // An empty state in the file is reported as running.
            out += ",\n  \"state\": " + jsonText(record.state.empty() ? "running" : record.state);
            out += ",\n  \"stoppedAt\": " + std::to_string(record.stoppedAt);
            out += ",\n  \"stopReason\": " + jsonText(record.stopReason);
            out += ",\n  \"servicePid\": " + std::to_string(record.servicePid);
            out += ",\n  \"serviceProcess\": " + jsonText(checkName(check, checkAsked));
            out += ",\n  \"serviceStarted\": " + std::to_string(record.serviceStarted);
            out += ",\n  \"cycles\": " + std::to_string(record.cycles);
            out += ",\n  \"configFile\": " + jsonText(record.cfgFile) + ",\n  \"configTime\": " + std::to_string(record.cfgTime);
            out += ",\n  \"programs\": [";
            for (std::size_t i = 0; i < record.entries.size(); ++i) {
                const statusEntry& e = record.entries[i];
                out += i ? ",\n    {" : "\n    {";
                out += "\"entry\": " + std::to_string(e.index) + ", \"program\": " + jsonText(e.program);
                // running is null for processUnknown, true for a non-negative id and false
                // otherwise; processId is null unless it is non-negative.
                out += ", \"running\": " + std::string(e.processId == processUnknown ? "null" : e.processId >= 0 ? "true" : "false");
                out += ", \"processId\": " + (e.processId >= 0 ? std::to_string(e.processId) : std::string("null"));
                out += ", \"startedAt\": " + std::to_string(e.startedAt) + ", \"source\": " + jsonText(e.source);
                out += ", \"restarts\": " + std::to_string(e.restarts) + ", \"backoffStep\": " + std::to_string(e.backoffStep);
                out += ", \"waitCycles\": " + std::to_string(e.waitCycles) + ", \"threadCheck\": " + jsonText(e.threadCheck);
                out += ", \"oldestThreadFileSeconds\": " + std::to_string(e.oldestThreadFile);
                out += ", \"lastError\": " + jsonText(e.lastError) + "}";
            }
            // An empty list closes on the same line, giving [].
            out += record.entries.empty() ? "]" : "\n  ]";
        }
        out += "\n}\n";
        return status;
    }

    if (query.available) {
        if (!query.installed) {
            out += "Service: not installed\n";
        } else {
            if (query.stateKnown) {
                out += std::string("Service: ") + stateName(query.state);
                out += ", exit code " + std::to_string(query.win32ExitCode);
                // For exit code 1066 the service's own exit code is added.
                if (query.win32ExitCode == 1066) out += " (service-specific " + std::to_string(query.serviceExitCode) + ")";
                out += "\n";
            } else {
                out += "Service: unknown (the query failed: " + shownText(query.queryError) + ")\n";
            }
            // Shows unknown when the recovery query failed, and none when it answered with no
            // actions.
            out += "Recovery: " + (!query.recoveryKnown ? std::string("unknown (the query failed)") : query.recovery.empty() ? std::string("none") : shownText(query.recovery)) + "\n";
        }
    }
    if (!present) {
        // The status is already 2 here, and the file has nothing more to show.
        out += "No status file at " + shownText(path) + " (the service has not completed a first execution there).\n";
        return status;
    }
    out += "Status file: " + shownText(path) + ", written " + timeText(record.written, now);
    // Only when the file is too old is the limit given in minutes; otherwise stale can only mean
    // written in the future.
    if (age > statusStaleSeconds)
        out += " (STALE: the service has not completed a cycle for over " + std::to_string(statusStaleSeconds / 60) + " min)";
    else if (stale)
        out += " (STALE: written in the future; the clock has been stepped back)";
    out += "\n";
    if (!record.machine.empty()) out += "Machine: " + shownText(record.machine) + "\n";
    if (stopped) {
        out += "Service STOPPED " + timeText(record.stoppedAt, now) + ": " + shownText(record.stopReason) + "\n";
    } else {
        if (stopping) out += "Service STOPPING\n";
        // A pid of zero or less prints "-". GONE is spelled out only when the check was asked and
        // answered gone.
        out += "Service process " + (record.servicePid > 0 ? std::to_string(record.servicePid) : std::string("-")) + ": ";
        out += checkAsked && check == processCheck::gone ? std::string("GONE (the service has ended without a final status)")
                                                         : checkName(check, checkAsked);
        out += "\n";
    }
    out += "Service started " + timeText(record.serviceStarted, now) + ", " + std::to_string(record.cycles) + " cycles\n";
    // A configuration time of zero or less is shown as missing.
    out += "Configuration: " + shownText(record.cfgFile) + (record.cfgTime > 0 ? ", changed " + timeText(record.cfgTime, now) : ", missing") + "\n";
    if (record.entries.empty()) out += "No program configured.\n";
    for (const statusEntry& e : record.entries) {
        out += "\nProgram " + std::to_string(e.index) + ": " + shownText(e.program) + "\n";
        out += "  " + (e.processId == processUnknown ? std::string("UNKNOWN (the processes could not be listed)")
                       : e.processId >= 0            ? "running, process id " + std::to_string(e.processId)
                                                     : std::string("NOT RUNNING")) + "\n";
        out += "  started " + timeText(e.startedAt, now) + ", from the " + shownText(e.source) + "\n";
        out += "  restarts " + std::to_string(e.restarts) + ", back-off step " + std::to_string(e.backoffStep);
        // The wait is shown only when cycles remain.
        if (e.waitCycles > 0) out += " (next try in " + std::to_string(e.waitCycles) + " cycles)";
        out += "\n  thread check: " + shownText(e.threadCheck);
        // A negative age means no thread file was found, so the clause is left out.
        if (e.oldestThreadFile >= 0) out += ", oldest thread file " + ageText(e.oldestThreadFile) + " old";
        out += "\n  last error: " + (e.lastError.empty() ? std::string("none") : shownText(e.lastError)) + "\n";
    }
    // The same status as the JSON form gives for the same inputs.
    return status;
}

} // namespace kx
