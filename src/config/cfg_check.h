// The configuration file as an administrator needs to see it before a farm machine gets it:
// every line the service ignores, cuts, reads otherwise than it looks, or stops on. The file is
// read line by line with the service's own reader and then derived as the service derives it,
// so a clean report means the service reads the file as written. No finding ever quotes a
// password, and only the key of a line the service does not know.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kx {

enum class cfgSeverity : int {
    warning = 1, // the service runs, but not as the line suggests
    error = 2,   // the service fails to read the file, or refuses to start its programs
};

struct cfgFinding {
    int line; // 1 for the first line; 0 for the file as a whole
    cfgSeverity severity;
    std::string message;
};

struct cfgCheckReport {
    std::vector<cfgFinding> findings; // in line order, the file-wide ones last
    // 0 clean, 1 warnings only, 2 errors.
    int exitStatus() const;
};

cfgCheckReport checkConfigText(const char* bytes, std::size_t size);

// One line per finding, "name:12: warning: ..." ("name: error: ..." for the file as a whole),
// then a count.
std::string formatReport(const cfgCheckReport& report, const char* fileName);

// The key nearest to a key the reader does not know (any case, at most two letters off), or
// null: "LoginPasword" => "loginPassword=".
const char* nearestCfgKey(const char* unknownKey, std::size_t length);

} // namespace kx
