// The service host: paths, the two logs and the configuration record. The start-up service
// (autostart_service.h) builds on it; the watched entries reach the logs, paths and
// configuration through it.
#pragma once

#include <cstdint>
#include <string>

#include "base/fixed_string.h"
#include "base/text_list.h"
#include "config/autostart_cfg.h"
#include "report/event_log.h"
#include "supervision/service_host.h"
#include "report/metrics_file.h"

namespace kx {


class _kxService : public _serviceHost {
public:
    _kxService();
    virtual ~_kxService() = default;

    void logDebug(const char* message, const char* p1 = nullptr, const char* p2 = nullptr, const char* p3 = nullptr) override;
    void logInfo(const char* message, const char* p1 = nullptr, const char* p2 = nullptr, const char* p3 = nullptr) override;
    virtual bool loopExecute() = 0;
    virtual void serviceShutdown() = 0;
    virtual bool applyCfg(bool withLog) = 0;
    virtual void setWaitCycles(const int32_t* count) = 0;
    virtual bool installService() = 0;
    virtual bool uninstallService() = 0;
    virtual int runAsService() = 0;
    virtual void loopBegin() = 0;
    virtual bool loopWait() = 0;

    bool init();
    bool resolveStartupPaths(int argc, char** argv);
    bool exeFolderOf(const char* argv0);
    bool readCfg(bool withLog);
    // Reads the configuration file again while the programs run. The new settings replace the
    // running ones only when the whole file reads, checks and applies; otherwise the running
    // configuration stays, and the reason is logged once until a read succeeds again. True when
    // the new settings were taken.
    bool rereadCfg() override;
    // One error-log warning for each entry or owner that lets a broad group or another account
    // write the service's folder, its configuration file, its log folder, the local data folder
    // or a thread-check folder; on Windows also one when the shared log folder is missing.
    void warnAboutServiceFiles();
    void limitLogSizes();
    // An error-log line that ends an outage the error log showed: not an error of the running
    // entry (its last error stays), no cause for a "Sucessfully started" line, and a notice
    // (priority 5) for the journal.
    void noteInErrorLog(const char* message, const char* p1 = nullptr, const char* p2 = nullptr);
    // StartupWaittime as the configuration file sets it, read before anything else of the file
    // (the boot wait comes before the full read); 20 when the file or the line is missing.
    uint8_t configuredStartupWaittime() const;
    void secureCacheFolder(const str500& root, const char* ownRoot = nullptr) override;

    str250 logFile;
    str250 errorLogFile;
    // The main log cannot be written at the moment (its outage has been reported).
    bool logWriteFailed = false;
    // An outage of one log: lines that could not be written since it began.
    struct logOutage {
        bool down = false;
        uint64_t lost = 0;
        bool reporting = false; // its own report is being written (no second report from it)
    };
    logOutage mainLogOutage;
    logOutage errorLogOutage;
    // Error lines, and every line while its log cannot be written, also go to standard error
    // with journald's priority prefix (the Linux daemon under systemd; a Windows service's
    // standard error reaches no one).
    bool journalLines = false;
    // noteInErrorLog is writing its line: a notice for the journal, not an error.
    bool writingNote = false;
    // Bit 0 the main log, bit 1 the error log: a rollover found its previous generation's name
    // taken by something else, which has been reported.
    uint8_t rollOverBlocked = 0;
    int32_t loopSeconds = 30;
    bool requiresCfg = true;
    bool tryCfg = true;
    bool consoleMode = false;
    bool notAsService = false;
    int64_t startTime = 0;
    // The Linux notice that no local copy is made has been written in this run.
    bool localCopyNoticeLogged = false;
    // The cache roots whose rights were left unchanged for an unknown login user in this run.
    _textList cacheRightsUserUnknown;
    // A failed re-read has been logged; cleared by the next one that succeeds.
    bool cfgRereadFailureReported = false;
    // The Linux daemon has warned in this run that every local user can read the file.
    bool cfgReadableWarned = false;
    // Why the last start-up path resolution failed, naming the path that does not fit; empty
    // when it succeeded or no executable path was found at all.
    str1000 startupPathError;
    // Why the last `readCfg` failed (none after a good read).
    runFailure cfgFailure = runFailureNone;
    // Why `init` failed: what the service reports as its exit code and the test modes as 1.
    runFailure failure = runFailureNone;
    // Which error lines went to the event log lately.
    eventRateLimit eventLimit;

protected:
    // The error-log writer behind logError: the line, its relay to the main log, the file.
    void writeErrorLine(const char* message, const char* p1, const char* p2);
    // Appends one line (without its line end) to a log, rolling it over past its limit, and keeps
    // the log's outage: counted, reported when it begins and when the log is written again.
    // `body` is the line without its prefix, for the journal. False when it was not written.
    bool appendLogLine(const str250& path, logOutage& outage, std::string line, const char* body);
    // Rolls the main log (`which` 0) or the error log (1) over; false when it must not be written.
    bool rollLogOver(const str250& path, int which);

private:
    // Under the Linux rules, the reason the daemon does not take the configuration file (its
    // owner or mode would let someone other than root change it), or null; warns once per run
    // when every local user can read it.
    const char* judgedCfgFile();
    std::string cfgFileRefusal;
    // A path that does not fit is an error, never a shorter name: a cut name could be another
    // file (the configuration read as log, or the error log read as configuration).
    bool composeFilePaths();
    void pathDoesNotFit(textView<char> path, bool cutBySystem);
    // The constructor's logs in the temporary folder, or none when even they do not fit.
    void useTemporaryLogs();
};

// The Windows layer of the host; it adds no operation of its own.
class _kxService_win : public _kxService {};

// Main-log and error-log prefixes, exposed for tests: "<uptime>" texts per formatDuration.
str25 osUptimeText(int64_t now);

} // namespace kx
