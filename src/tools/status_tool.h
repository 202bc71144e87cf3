// "kxcfg status": the service's status file for people and for scripts.
#pragma once

#include <cstdint>
#include <string>

#include "tools/service_query.h"

namespace kx {

// Shows the status file `text` (null: there is none at `path`) as read at `now`, with what the
// service manager says. Exit status: 0 every watched program runs; 1 one does not, or the
// status is stale; 2 no status file, or the service manager knows the service is not running.
int showStatus(const std::string* text, const std::string& path, int64_t now, const serviceQuery& query, bool json,
               std::string& out);

// Where the service of `serviceFolder` (its executable's folder, ending in a separator) keeps
// its status file: the farm's shared log folder when the folder lies in a "\bin\" tree and that
// log folder exists, else the folder itself.
std::string statusFileOf(const std::string& serviceFolder);

} // namespace kx
