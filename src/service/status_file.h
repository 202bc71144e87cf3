// The status file: what the service is doing, written beside its logs at every cycle for the
// administrator ("kxcfg status") and for scripts. Plain "key=value" lines, CR LF; the service
// writes it to a temporary name and renames it, so a reader never sees half a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/fixed_string.h"

namespace kx {

struct statusEntry {
    int index = 0;              // the watched entry, 1 to 3
    std::string program;        // the configured executable
    int64_t processId = -1;     // -1: not running
    int64_t startedAt = 0;      // seconds since 1970 of the last start by this service; 0 none
    std::string source;         // "cache" or "share"
    uint32_t restarts = 0;      // starts since the first execution of this run
    int32_t backoffStep = 0;    // consecutive looks that found it missing
    int32_t waitCycles = 0;     // cycles left before the next start is tried
    std::string threadCheck;    // "not checked", "fresh" or "inactive <thread>"
    int64_t oldestThreadFile = -1; // age in seconds of the oldest thread file read; -1 none
    std::string lastError;      // the last error line of this entry in this run
};

struct statusRecord {
    int64_t written = 0;        // seconds since 1970
    int64_t serviceStarted = 0;
    uint64_t cycles = 0;
    std::string cfgFile;
    int64_t cfgTime = 0;        // last-write time of the configuration file; 0 missing
    std::vector<statusEntry> entries;
};

// The text of the file. Values lose their line ends, so that each stays one line.
std::string formatStatus(const statusRecord& record);
// Reads what formatStatus wrote; false when the text has no "written=" line.
bool parseStatus(const std::string& text, statusRecord& record);

// The status file of a log: its ".log" replaced by ".status" (appended when it has none);
// empty when that does not fit.
str250 statusFilePath(const str250& logFile);
// Writes `text` whole under a new temporary name with the logs' rights and renames it onto
// `path` (replaceFileWhole, base/safe_file.h); a failure leaves the previous status whole.
bool writeStatusFile(const str250& path, const std::string& text);

// A status older than this is stale: a cycle with retries, share waits and a throttled copy
// can take minutes, but not ten.
inline constexpr int64_t statusStaleSeconds = 600;

} // namespace kx
