// The mechanics of the service's two logs: a line made safe to write, appended through the
// privileged file rules, and a full log moved to its previous generation. It formats and writes;
// what goes into which log, and what an outage means, is decided by the service.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "base/fixed_string.h"

namespace kx {

inline constexpr int64_t runningLogLimit = 5242880; // checked before every line of either log
inline constexpr int64_t startLogLimit = 1048576;   // checked for both logs at every init

// Appends `text` with every control character written as an escape; `last`: line ends closing the
// text stay as they are.
void appendLogText(std::string& line, const char* text, bool last);
// A blank and the text, when there is one.
void appendLogParam(std::string& line, const char* p, bool last);
// The place of the last of the texts of a line that is there (-1: none).
int lastLogPart(std::initializer_list<const char*> parts);

// Appends one line to the log at `path` (created with the service's file rights when new); false
// with the reason. `rightsFailure` tells why the rights of a new log could not be set.
bool appendToLog(const char* path, const std::string& line, str250& reason, str250& rightsFailure);

// The name of a log's previous generation: "_previous" before its ".log" (appended when it has
// none); empty when that name would not fit.
str250 previousLogGeneration(const str250& path);
// Renames a full log to its previous generation, or deletes it when that fails (both through
// base/safe_file.h). `blocked` when something other than a plain file stands at the previous
// generation's name: the log is then kept, and `reason` names that entry and why.
enum class rollOver { done, blocked, failed };
rollOver rollOverLog(const str250& path, str250& reason);

} // namespace kx
