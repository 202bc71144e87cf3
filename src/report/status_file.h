// Room report/: what the service tells the outside (status file, metrics file, event log, the log
// files' mechanics); it formats and writes, and decides nothing.
//
// The status file: what the service is doing, written beside its logs at every cycle and at the
// stop for the administrator ("kxcfg status") and for scripts. Plain "key=value" lines, CR LF,
// texts in UTF-8; the service writes it to a temporary name and renames it, so a reader never
// sees half a file. Readers ignore keys they do not know, so keys can be added.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/fixed_string.h"

namespace kx {

struct statusEntry {
    int index = 0;              // the watched entry, 1 to 3
    std::string program;        // the configured executable
    int64_t processId = -1;     // processNotRunning or processUnknown (the table could not be read)
    int64_t startedAt = 0;      // seconds since 1970 of the last start by this service; 0 none
    std::string source;         // "cache" or "share"
    uint32_t restarts = 0;      // starts since the first execution of this run
    int32_t backoffStep = 0;    // consecutive looks that found it missing
    int32_t waitCycles = 0;     // cycles left before the next start is tried
    std::string threadCheck;    // "not checked", "fresh" or "inactive <thread>"
    int64_t oldestThreadFile = -1; // age in seconds of the oldest thread file read; -1 none
    std::string lastError;      // the last error line of this entry in this run
};

inline constexpr int64_t processNotRunning = -1;
inline constexpr int64_t processUnknown = -2;

struct statusRecord {
    int64_t written = 0;        // seconds since 1970
    int64_t serviceStarted = 0;
    std::string machine;        // the computer that wrote it
    int64_t servicePid = 0;     // the service's own process; 0 unknown (an older writer)
    int64_t serviceProcessStart = 0; // processStartMark of that process; 0 unknown
    std::string state;          // "running", "waiting for the farm share", "stopping", "stopped"
    int64_t stoppedAt = 0;      // seconds since 1970 when the service stopped; 0 while it runs
    std::string stopReason;     // why it stopped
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
// A file the service publishes beside its logs (the status file, the metrics file), replaced as a
// whole by replaceFileWhole (base/safe_file.h) with the logs' rights: created with them on
// Windows, set on the new file's handle on Linux, before it takes the name. A reader sees the old
// file or the new one, never a part. On failure `reason` (when given) says why, and the old file
// is left as it was.
bool replaceServiceFile(const str250& path, const std::string& text, str250* reason = nullptr);

// A status older than this is stale: a cycle with retries, share waits and a throttled copy
// can take minutes, but not ten.
inline constexpr int64_t statusStaleSeconds = 600;

} // namespace kx
