// The service's state for a farm's Prometheus: a file in the text exposition format, written
// whole (a temporary name that does not end in ".prom", then a rename) into the folder that
// `metricsFolder=` names, for the textfile collector farms already run (node_exporter on Linux,
// windows_exporter on Windows). docs/monitoring.md lists every series.
#pragma once

#include <cstdint>
#include <string>

#include "base/fixed_string.h"
#include "report/status_file.h"

namespace kx {

// What the metrics carry beyond the status file's record: counters of the whole run.
struct metricsCounters {
    uint64_t cfgRereadFailures = 0;   // re-reads of the configuration that failed
    uint64_t copiedFiles = 0;         // files the cache copied from the share
    uint64_t copiedBytes = 0;
    uint64_t copyFailures = 0;        // files the cache could not bring up to date
    int64_t lastCopyMs = -1;          // the duration of the last cache refresh; -1 none yet
};

// The text of the metrics file: "# HELP" and "# TYPE" for each family, then its samples, every
// line ending in LF alone (node_exporter refuses a CR). The status record gives the service's
// and each program's state, so the status file and the metrics never disagree.
std::string formatMetrics(const statusRecord& status, const metricsCounters& counters);

// The metrics file in `folder`: "kxautostartservice.prom"; empty when that does not fit.
str250 metricsFilePath(const str250& folder);

// A label value as the text format needs it: backslash, double quote and line feed escaped.
std::string metricsLabelValue(const std::string& text);

} // namespace kx
