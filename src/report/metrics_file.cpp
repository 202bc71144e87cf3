/*
 * Builds the Prometheus text of the metrics file from a status record and the run's counters, and
 * names that file inside the configured folder. Each series is a local family: add collects its
 * sample lines, and writeTo prints its HELP and TYPE header followed by those lines. formatMetrics
 * fills the service-wide families first, then adds one sample per watched entry to each
 * per-program family, labelled by entry number and program file name. It prints all families in
 * one fixed order, and label values always pass through metricsLabelValue.
 */
#include "report/metrics_file.h"

#include <cstdio>

#include "base/platform_rules.h"
#include "base/version.h"

namespace kx {

namespace {

// One family: its help, type and samples; nothing when it has no sample.
struct family {
    const char* name;
    const char* type;
    const char* help;
    // Finished sample lines, each ending in LF; while it stays empty the family prints nothing,
    // not even its header.
    std::string samples;

    void add(const std::string& labels, const std::string& value) {
        samples += name;
        // Labels arrive already escaped and joined, so an empty string gives a bare name such as
        // "kxautostart_up 1".
        if (!labels.empty()) samples += "{" + labels + "}";
        samples += " " + value + "\n";
    }
    void writeTo(std::string& out) const {
        // A series with no sample is left out entirely, because a header without samples says
        // nothing.
        if (samples.empty()) return;
        out += std::string("# HELP ") + name + " " + help + "\n";
        out += std::string("# TYPE ") + name + " " + type + "\n";
        out += samples;
    }
};

std::string number(int64_t value) { return std::to_string(value); }
std::string number(uint64_t value) { return std::to_string(value); }

// Milliseconds as seconds with three decimals: 1234 gives "1.234" and 5 gives "0.005"; the caller
// passes only values of 0 or more.
std::string seconds(int64_t ms) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld.%03lld", static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000));
    return buffer;
}

// The program's file name: what the farm calls it, and no folder names in a label.
std::string programLabel(const std::string& path) {
    // Both separators count, so "C:\farm\run.exe" gives "run.exe" and "/opt/farm/run" gives "run".
    std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// Works character by character, so nothing is escaped twice: a"b\c becomes a\"b\\c.
std::string metricsLabelValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

std::string formatMetrics(const statusRecord& status, const metricsCounters& counters) {
    // Only the exact state "stopped" gives up 0; "stopping" and the waiting states still report 1.
    const bool stopped = status.state == "stopped";
    family buildInfo{"kxautostart_build_info", "gauge", "The service's version, as a label; always 1.", ""};
    std::string version = versionText;
    while (!version.empty() && version.front() == ' ') version.erase(0, 1);
    buildInfo.add("version=\"" + metricsLabelValue(version) + "\"", "1");
    family up{"kxautostart_up", "gauge", "1 while the service supervises, 0 in its final state after a stop.", ""};
    up.add("", stopped ? "0" : "1");
    family started{"kxautostart_start_time_seconds", "gauge", "When the service started, in seconds since 1970.", ""};
    started.add("", number(status.serviceStarted));
    family written{"kxautostart_last_cycle_timestamp_seconds", "gauge", "When the service last wrote its state, in seconds since 1970.", ""};
    written.add("", number(status.written));
    family cycles{"kxautostart_cycles_total", "counter", "Cycles run since the first execution.", ""};
    cycles.add("", number(status.cycles));
    family rereads{"kxautostart_config_reread_failures_total", "counter", "Re-reads of the configuration file that failed (the running configuration stayed).", ""};
    rereads.add("", number(counters.cfgRereadFailures));
    family copiedFiles{"kxautostart_copied_files_total", "counter", "Files the local cache copied from the share.", ""};
    copiedFiles.add("", number(counters.copiedFiles));
    family copiedBytes{"kxautostart_copied_bytes_total", "counter", "Bytes the local cache copied from the share.", ""};
    copiedBytes.add("", number(counters.copiedBytes));
    family copyFailures{"kxautostart_copy_failures_total", "counter", "Files the local cache could not bring up to date.", ""};
    copyFailures.add("", number(counters.copyFailures));
    family copyDuration{"kxautostart_last_copy_duration_seconds", "gauge", "How long the last refresh of the local cache took.", ""};
    // lastCopyMs is -1 until the first refresh, so the duration series is absent until then.
    if (counters.lastCopyMs >= 0) copyDuration.add("", seconds(counters.lastCopyMs));

    family running{"kxautostart_program_running", "gauge", "1 when the watched program runs, 0 when not, NaN when the processes could not be listed.", ""};
    family restarts{"kxautostart_program_restarts_total", "counter", "Starts of the watched program since the first execution.", ""};
    family backoff{"kxautostart_program_backoff_step", "gauge", "Consecutive looks that found the program missing.", ""};
    family waits{"kxautostart_program_wait_cycles", "gauge", "Cycles left before the next start is tried.", ""};
    family threadAge{"kxautostart_program_thread_file_age_seconds", "gauge", "Age of the oldest thread-check file the last check read.", ""};
    family fromCache{"kxautostart_program_started_from_cache", "gauge", "1 when the program starts from the local cache, 0 from the share.", ""};
    for (const statusEntry& e : status.entries) {
        std::string labels = "entry=\"" + std::to_string(e.index) + "\",program=\"" + metricsLabelValue(programLabel(e.program)) + "\"";
        // processUnknown gives NaN, any other negative id 0, and a real id 1.
        running.add(labels, e.processId == processUnknown ? "NaN" : e.processId >= 0 ? "1" : "0");
        restarts.add(labels, number(static_cast<uint64_t>(e.restarts)));
        backoff.add(labels, number(static_cast<int64_t>(e.backoffStep)));
        waits.add(labels, number(static_cast<int64_t>(e.waitCycles)));
        // An age of -1 means no thread file was read, and the sample is then left out.
        if (e.oldestThreadFile >= 0) threadAge.add(labels, number(e.oldestThreadFile));
        fromCache.add(labels, e.source == "cache" ? "1" : "0");
    }

    std::string out;
    // The order here is the order in the file; the per-program families follow the service-wide
    // ones.
    for (const family* f : {&buildInfo, &up, &started, &written, &cycles, &rereads, &copiedFiles, &copiedBytes, &copyFailures,
                            &copyDuration, &running, &restarts, &backoff, &waits, &threadAge, &fromCache})
        f->writeTo(out);
    return out;
}

str250 metricsFilePath(const str250& folder) {
    str250 path;
    if (folder.isEmpty()) return path;
    std::string name(folder.c_str());
    // folder is not empty here, so back() is valid; a separator is added only when the folder does
    // not already end in one.
    if (name.back() != '\\' && name.back() != '/') name += pathSeparator();
    name += "kxautostartservice.prom";
    // A name longer than a str250 holds would name some other file, so the result is empty
    // instead.
    if (name.size() > str250::capacity) return path;
    path.assign(name.c_str());
    return path;
}

} // namespace kx
