#include "tools/status_tool.h"

#include <cstdio>

#include "base/file_system.h"
#include "base/fixed_string.h"
#include "base/platform_rules.h"
#include "base/system_info.h"
#include "base/version.h"
#include "service/startup_paths.h"
#include "service/status_file.h"

namespace kx {

namespace {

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

std::string jsonText(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string ageText(int64_t seconds) {
    if (seconds < 0) return "-";
    if (seconds < 120) return std::to_string(seconds) + " s";
    if (seconds < 7200) return std::to_string(seconds / 60) + " min";
    return std::to_string(seconds / 3600) + " h";
}

std::string timeText(int64_t seconds, int64_t now) {
    if (seconds <= 0) return "-";
    return ageText(now - seconds) + " ago";
}

} // namespace

std::string statusFileOf(const std::string& serviceFolder) {
    std::string folder = serviceFolder;
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += pathSeparator();
    return std::string(logFileStem(str250(folder.c_str())).c_str()) + ".status";
}

int showStatus(const std::string* text, const std::string& path, int64_t now, const serviceQuery& query, bool json,
               std::string& out) {
    statusRecord record;
    bool present = text && parseStatus(*text, record);
    bool serviceDown = query.available && (!query.installed || query.state != 4);
    int64_t age = present ? now - record.written : -1;
    bool stale = present && age > statusStaleSeconds;
    bool allRunning = present;
    for (const statusEntry& e : record.entries)
        if (e.processId < 0) allRunning = false;
    int status = (!present || serviceDown) ? 2 : (stale || !allRunning) ? 1 : 0;

    if (json) {
        out += "{\n  \"statusFile\": " + jsonText(path) + ",\n  \"present\": " + (present ? "true" : "false");
        out += ",\n  \"exitStatus\": " + std::to_string(status);
        if (query.available) {
            out += ",\n  \"serviceManager\": {\"installed\": " + std::string(query.installed ? "true" : "false");
            out += ", \"state\": " + jsonText(query.installed ? stateName(query.state) : "NOT_INSTALLED");
            out += ", \"win32ExitCode\": " + std::to_string(query.win32ExitCode);
            out += ", \"serviceExitCode\": " + std::to_string(query.serviceExitCode);
            out += ", \"recovery\": " + jsonText(query.recovery) + "}";
        }
        if (present) {
            out += ",\n  \"written\": " + std::to_string(record.written) + ",\n  \"ageSeconds\": " + std::to_string(age);
            out += ",\n  \"stale\": " + std::string(stale ? "true" : "false");
            out += ",\n  \"serviceStarted\": " + std::to_string(record.serviceStarted);
            out += ",\n  \"cycles\": " + std::to_string(record.cycles);
            out += ",\n  \"configFile\": " + jsonText(record.cfgFile) + ",\n  \"configTime\": " + std::to_string(record.cfgTime);
            out += ",\n  \"programs\": [";
            for (std::size_t i = 0; i < record.entries.size(); ++i) {
                const statusEntry& e = record.entries[i];
                out += i ? ",\n    {" : "\n    {";
                out += "\"entry\": " + std::to_string(e.index) + ", \"program\": " + jsonText(e.program);
                out += ", \"running\": " + std::string(e.processId >= 0 ? "true" : "false");
                out += ", \"processId\": " + (e.processId >= 0 ? std::to_string(e.processId) : std::string("null"));
                out += ", \"startedAt\": " + std::to_string(e.startedAt) + ", \"source\": " + jsonText(e.source);
                out += ", \"restarts\": " + std::to_string(e.restarts) + ", \"backoffStep\": " + std::to_string(e.backoffStep);
                out += ", \"waitCycles\": " + std::to_string(e.waitCycles) + ", \"threadCheck\": " + jsonText(e.threadCheck);
                out += ", \"oldestThreadFileSeconds\": " + std::to_string(e.oldestThreadFile);
                out += ", \"lastError\": " + jsonText(e.lastError) + "}";
            }
            out += record.entries.empty() ? "]" : "\n  ]";
        }
        out += "\n}\n";
        return status;
    }

    if (query.available) {
        if (!query.installed) {
            out += "Service: not installed\n";
        } else {
            out += std::string("Service: ") + stateName(query.state);
            out += ", exit code " + std::to_string(query.win32ExitCode);
            if (query.win32ExitCode == 1066) out += " (service-specific " + std::to_string(query.serviceExitCode) + ")";
            out += "\n";
            out += "Recovery: " + (query.recovery.empty() ? std::string("none") : query.recovery) + "\n";
        }
    }
    if (!present) {
        out += "No status file at " + path + " (the service has not completed a first execution there).\n";
        return status;
    }
    out += "Status file: " + path + ", written " + ageText(age) + " ago";
    out += stale ? " (STALE: the service has not completed a cycle for over " + std::to_string(statusStaleSeconds / 60) + " min)\n" : "\n";
    out += "Service started " + timeText(record.serviceStarted, now) + ", " + std::to_string(record.cycles) + " cycles\n";
    out += "Configuration: " + record.cfgFile + (record.cfgTime > 0 ? ", changed " + timeText(record.cfgTime, now) : ", missing") + "\n";
    if (record.entries.empty()) out += "No program configured.\n";
    for (const statusEntry& e : record.entries) {
        out += "\nProgram " + std::to_string(e.index) + ": " + e.program + "\n";
        out += "  " + (e.processId >= 0 ? "running, process id " + std::to_string(e.processId) : std::string("NOT RUNNING")) + "\n";
        out += "  started " + timeText(e.startedAt, now) + ", from the " + e.source + "\n";
        out += "  restarts " + std::to_string(e.restarts) + ", back-off step " + std::to_string(e.backoffStep);
        if (e.waitCycles > 0) out += " (next try in " + std::to_string(e.waitCycles) + " cycles)";
        out += "\n  thread check: " + e.threadCheck;
        if (e.oldestThreadFile >= 0) out += ", oldest thread file " + ageText(e.oldestThreadFile) + " old";
        out += "\n  last error: " + (e.lastError.empty() ? std::string("none") : e.lastError) + "\n";
    }
    return status;
}

} // namespace kx
