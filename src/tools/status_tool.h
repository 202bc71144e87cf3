// "kxcfg status": the service's status file for people and for scripts.
#pragma once

#include <cstdint>
#include <string>

#include "tools/service_query.h"

namespace kx {

// The machine "kxcfg status" runs on, for the check that the service that wrote a status file
// still runs. Only a file that this machine's service wrote is checked.
struct statusHost {
    std::string machine; // localMachineName(true) of this machine
    processCheck (*check)(int64_t pid, int64_t startMark, const serviceQuery& query) = nullptr;
};

// Shows the status file `text` (null: there is none at `path`) as read at `now`, with what the
// service manager says; `host` (null: none) checks that the service that wrote it still runs.
// Exit status: 0 every watched program runs; 1 one does not or is unknown, the status is stale
// (older than ten minutes, or more than a minute in the future) or the service is stopping;
// 2 no status file, the status is the final one of a stopped service, the service's process is
// gone, or the service manager knows the service is not running. Every text from the file is
// shown with its control characters escaped; --json is valid UTF-8 (docs/monitoring.md gives
// its schema).
int showStatus(const std::string* text, const std::string& path, int64_t now, const serviceQuery& query, bool json,
               std::string& out, const statusHost* host = nullptr);

// Where the service of `serviceFolder` (its executable's folder, ending in a separator) keeps
// its status file: the farm's shared log folder when the folder lies in a "\bin\" tree and that
// log folder exists, else the folder itself.
std::string statusFileOf(const std::string& serviceFolder);

// The group that may read the Linux daemon's status: Debian's group for reading logs, which the
// package gives the log folder (root:adm, 2750). Named to an account the status is refused to.
inline constexpr const char* statusReadersGroup = "adm";

// At most this much of a status file is read: the service writes a few kilobytes.
inline constexpr std::size_t statusReadLimit = 65536;
// A status written further ahead than this (a clock stepped back since) is stale too.
inline constexpr int64_t statusFutureSeconds = 60;

// A text from a status file for a terminal: valid UTF-8, with every control character (C0, DEL,
// C1) written as an escape, cut after 500 characters:
//   "a\x1B[2Jb" => "a\x1B[2Jb" shown as a\x1B[2Jb (the ESC escaped)   "caf\xE9" => "café"
std::string shownText(const std::string& text);
// The same as a JSON string, quotes included.
std::string jsonText(const std::string& text);

} // namespace kx
