/*
 * Turns a status record into the key=value text of the status file and back, derives the status
 * file's name from the log's, and replaces a published file as a whole. formatStatus writes the
 * service-wide keys, then one block of "entryN."-prefixed keys for each watched entry. parseStatus
 * accepts the lines in any order, skips comments, lines without '=' and unknown keys, and gathers
 * entry keys by their number. The service uses statusFilePath and replaceServiceFile to publish
 * each cycle, and the metrics file is replaced through replaceServiceFile as well.
 */
#include "report/status_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/error_text.h"
#include "base/file_system.h"
#include "base/safe_file.h"
#include "base/access_rights.h"

namespace kx {

namespace {

// CR and LF in a value become blanks, so "a\r\nb" is written as "a  b" and one value never spans
// two lines; each line ends in CR LF.
void put(std::string& out, const std::string& key, const std::string& value) {
    out += key;
    out += '=';
    for (char c : value) out += (c == '\r' || c == '\n') ? ' ' : c;
    out += "\r\n";
}
void put(std::string& out, const std::string& key, int64_t value) { put(out, key, std::to_string(value)); }

// strtoll: text with no leading digits gives 0, and only the leading number is read.
int64_t number(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

} // namespace

std::string formatStatus(const statusRecord& r) {
    std::string out = "# kxAutostartservice status; kxcfg status shows it\r\n";
    put(out, "written", r.written);
    put(out, "serviceStarted", r.serviceStarted);
    put(out, "machine", r.machine);
    put(out, "servicePid", r.servicePid);
    put(out, "serviceProcessStart", r.serviceProcessStart);
    put(out, "state", r.state);
    // Both keys are written only when set; parseStatus leaves them at 0 and empty when absent, so
    // the round trip holds.
    if (r.stoppedAt != 0) put(out, "stoppedAt", r.stoppedAt);
    if (!r.stopReason.empty()) put(out, "stopReason", r.stopReason);
    put(out, "cycles", static_cast<int64_t>(r.cycles));
    put(out, "configFile", r.cfgFile);
    put(out, "configTime", r.cfgTime);
    for (const statusEntry& e : r.entries) {
        std::string p = "entry" + std::to_string(e.index) + ".";
        put(out, p + "program", e.program);
        // The two negative markers are written as words, so a reader can tell "unknown" from "not
        // running".
        put(out, p + "processId", e.processId == processUnknown ? std::string("unknown")
                                  : e.processId < 0                ? std::string("not running")
                                                                   : std::to_string(e.processId));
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
    // Reset first, so any key the text lacks keeps its default.
    r = statusRecord();
    bool sawWritten = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // A last line without LF is read as well.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        // The CR is dropped here, so a file with LF-only line ends reads the same.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        // Entry keys need "entry", one digit, '.', and at least one character after it:
        // "entry2.program" gives index 2 and field "program", while "entry10.program" fails the
        // '.' test and is skipped.
        if (key.rfind("entry", 0) == 0 && key.size() > 7 && key[6] == '.') {
            int index = key[5] - '0';
            // Only entries 1 to 3 exist, so a digit such as 0 or 7 is skipped.
            if (index < 1 || index > 3) continue;
            // One record per entry number, however the lines are ordered: at most three.
            statusEntry* found = nullptr;
            // A repeated key reaches the same record, and the later line wins.
            for (statusEntry& known : r.entries)
                if (known.index == index) found = &known;
            if (!found) {
                r.entries.emplace_back();
                r.entries.back().index = index;
                found = &r.entries.back();
            }
            statusEntry& e = *found;
            std::string field = key.substr(7);
            if (field == "program") e.program = value;
            else if (field == "processId")
                e.processId = value == "not running" ? processNotRunning : value == "unknown" ? processUnknown : number(value);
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
        // Only this key decides success; its value may even be non-numeric.
        if (key == "written") {
            r.written = number(value);
            sawWritten = true;
        } else if (key == "serviceStarted") r.serviceStarted = number(value);
        else if (key == "machine") r.machine = value;
        else if (key == "servicePid") r.servicePid = number(value);
        else if (key == "serviceProcessStart") r.serviceProcessStart = number(value);
        else if (key == "state") r.state = value;
        else if (key == "stoppedAt") r.stoppedAt = number(value);
        else if (key == "stopReason") r.stopReason = value;
        else if (key == "cycles") r.cycles = static_cast<uint64_t>(number(value));
        else if (key == "configFile") r.cfgFile = value;
        else if (key == "configTime") r.cfgTime = number(value);
    }
    return sawWritten;
}

str250 statusFilePath(const str250& logFile) {
    str250 path;
    if (logFile.isEmpty()) return path;
    std::string name(logFile.c_str());
    // The extension is matched without regard to case: "C:\logs\kx.LOG" gives "C:\logs\kx.status",
    // while "kx.txt" gives "kx.txt.status".
    if (name.size() >= 4 && equalsNoCase(name.c_str() + name.size() - 4, ".log")) name.resize(name.size() - 4);
    name += ".status";
    // The temporary name adds four more.
    if (name.size() + 4 > str250::capacity) return path;
    path.assign(name.c_str());
    return path;
}

bool replaceServiceFile(const str250& path, const std::string& text, str250* reason) {
    str250 why;
    // An empty path, as statusFilePath returns when a name does not fit, fails with "no file
    // name".
    if (path.isEmpty()) {
        why.assign("no file name");
    } else {
        // The logs' rights: given with the creation where the system takes them, else set on the
        // new file's handle before it takes the name.
        newFileRights rights(rightsTarget::serviceFile);
        // Used only when rights.creation() is null, that is, when the rights cannot come with the
        // creation itself.
        preparedFileCall onHandle = [](safeFile& file) { return setOpenFileRights(file, rightsTarget::serviceFile); };
        if (replaceFileWhole(path.c_str(), text.data(), text.size(), why, rights.creation() ? nullptr : onHandle,
                             rights.creation()))
            return true;
    }
    // reason may be null, and then the cause is dropped.
    if (reason) *reason = why;
    return false;
}

} // namespace kx
