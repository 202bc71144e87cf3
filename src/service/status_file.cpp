/*
 * Turns a statusRecord into the status file's "key=value" text and back, names that file beside a
 * log, and writes it. formatStatus writes the record's own fields first, then each entry's fields
 * under an "entryN." prefix. parseStatus reads those lines back and gathers keys of the same index
 * that follow one another into one entry, so it depends on formatStatus writing an entry's fields
 * together. statusFilePath derives the name, and writeStatusFile hands the text to
 * replaceFileWhole.
 */
#include "service/status_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/file_system.h"
#include "base/safe_file.h"
#include "localcache/access_rights.h"

namespace kx {

namespace {

// Only the value is cleaned: a CR or LF inside it becomes a blank, so "a\nb" is written as "key=a
// b" and cannot split into two lines.
void put(std::string& out, const std::string& key, const std::string& value) {
    out += key;
    out += '=';
    for (char c : value) out += (c == '\r' || c == '\n') ? ' ' : c;
    out += "\r\n";
}
void put(std::string& out, const std::string& key, int64_t value) { put(out, key, std::to_string(value)); }

// An empty or non-numeric value gives 0, and digits followed by other text give their leading
// number: "12s" reads as 12.
int64_t number(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

} // namespace

std::string formatStatus(const statusRecord& r) {
    std::string out = "# kxAutostartservice status; kxcfg status shows it\r\n";
    put(out, "written", r.written);
    put(out, "serviceStarted", r.serviceStarted);
    put(out, "cycles", static_cast<int64_t>(r.cycles));
    put(out, "configFile", r.cfgFile);
    put(out, "configTime", r.cfgTime);
    for (const statusEntry& e : r.entries) {
        std::string p = "entry" + std::to_string(e.index) + ".";
        put(out, p + "program", e.program);
        // Any negative id is written as the words "not running", which parseStatus maps back to
        // -1.
        put(out, p + "processId", e.processId < 0 ? std::string("not running") : std::to_string(e.processId));
        put(out, p + "startedAt", e.startedAt);
        put(out, p + "source", e.source);
        put(out, p + "restarts", e.restarts);
        put(out, p + "backoffStep", e.backoffStep);
        put(out, p + "waitCycles", e.waitCycles);
        put(out, p + "threadCheck", e.threadCheck);
        put(out, p + "oldestThreadFile", e.oldestThreadFile);
        put(out, p + "lastError", e.lastError);
    }
    return out;
}

bool parseStatus(const std::string& text, statusRecord& r) {
    // The record is reset first, so a key missing from the text leaves its default rather than an
    // earlier value.
    r = statusRecord();
    bool sawWritten = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        // Past the last line without a newline, `at` becomes size + 1, which ends the loop.
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        // An entry key is "entry", one character, ".", then a field: "entry2.program" gives index
        // 2 and field "program". "entry10.x" has '0' where the dot belongs, falls through to the
        // record keys and matches none.
        if (key.rfind("entry", 0) == 0 && key.size() > 7 && key[6] == '.') {
            int index = key[5] - '0';
            if (index < 1 || index > 3) continue;
            // A new entry starts only when the index differs from the last entry's. Keys for 1, 2,
            // 1 in that order give three entries, and repeated keys of one index in a row merge,
            // with the later value winning.
            if (r.entries.empty() || r.entries.back().index != index) {
                r.entries.emplace_back();
                r.entries.back().index = index;
            }
            statusEntry& e = r.entries.back();
            std::string field = key.substr(7);
            if (field == "program") e.program = value;
            else if (field == "processId") e.processId = value == "not running" ? -1 : number(value);
            else if (field == "startedAt") e.startedAt = number(value);
            else if (field == "source") e.source = value;
            else if (field == "restarts") e.restarts = static_cast<uint32_t>(number(value));
            else if (field == "backoffStep") e.backoffStep = static_cast<int32_t>(number(value));
            else if (field == "waitCycles") e.waitCycles = static_cast<int32_t>(number(value));
            else if (field == "threadCheck") e.threadCheck = value;
            else if (field == "oldestThreadFile") e.oldestThreadFile = number(value);
            else if (field == "lastError") e.lastError = value;
            continue;
        }
        // Only "written" makes the text count as a status; unknown keys are skipped.
        if (key == "written") {
            r.written = number(value);
            sawWritten = true;
        } else if (key == "serviceStarted") r.serviceStarted = number(value);
        else if (key == "cycles") r.cycles = static_cast<uint64_t>(number(value));
        else if (key == "configFile") r.cfgFile = value;
        else if (key == "configTime") r.cfgTime = number(value);
    }
    return sawWritten;
}

str250 statusFilePath(const str250& logFile) {
    str250 path;
    // Without a log there is no status file: the empty path is one that writeStatusFile refuses.
    if (logFile.isEmpty()) return path;
    std::string name(logFile.c_str());
    // ".log" is matched in any case: "svc.LOG" gives "svc.status", and "svc" gives "svc.status".
    if (name.size() >= 4 && equalsNoCase(name.c_str() + name.size() - 4, ".log")) name.resize(name.size() - 4);
    name += ".status";
    // The temporary name adds four more.
    if (name.size() + 4 > str250::capacity) return path;
    path.assign(name.c_str());
    return path;
}

bool writeStatusFile(const str250& path, const std::string& text) {
    if (path.isEmpty()) return false;
    str250 reason;
    // The logs' rights, set on the new file before it takes the status file's name.
    return replaceFileWhole(path.c_str(), text.data(), text.size(), reason,
                            [](safeFile& file) { return setOpenFileRights(file, rightsTarget::serviceFile); });
}

} // namespace kx
