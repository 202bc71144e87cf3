// Installing and removing the Linux daemon as the systemd unit "kxAutostartservice.service":
// "-install" writes the unit, reloads systemd and enables and starts the unit; "-uninstall" stops,
// disables and removes it. The unit folder and systemctl are reached through `daemonSystem`, so
// the steps run in tests without a running systemd. Like the Windows installation, everything
// reports to the console only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

// Which service manager "-install" and "-uninstall" talk to. The build decides; a test of the
// other one's steps chooses it.
enum class serviceManagerKind { windowsServiceManager, systemd };
serviceManagerKind theServiceManagerKind();
void setServiceManagerKind(const serviceManagerKind* kind); // null restores the build's
serviceManagerKind platformServiceManagerKind();

class daemonSystem {
public:
    virtual ~daemonSystem() = default;
    // The folder of the unit files, ending in "/".
    virtual std::string unitFolder() = 0;
    // The absolute path of this executable; false with the reason.
    virtual bool executablePath(std::string& path, std::string& reason) = 0;
    // Runs systemctl with `arguments` and waits for it: its exit status, or -1 with the reason
    // when it could not be run.
    virtual int systemctl(const std::vector<std::string>& arguments, std::string& reason) = 0;
};

daemonSystem& theDaemonSystem();
void setDaemonSystem(daemonSystem* system); // null restores the platform's
daemonSystem& platformDaemonSystem();

extern const char* const daemonUnitName; // "kxAutostartservice.service"
// Seconds systemd gives a stop before it kills the daemon, and the watchdog's time.
constexpr uint32_t daemonStopTimeoutSeconds = 300;
constexpr uint32_t daemonWatchdogSeconds = 120;
// Seconds systemd gives the start up to READY=1, which comes once the configuration has been
// read: the longest boot wait (StartupWaittime is at most 255: 250 s and the fixed 5 s), the
// single-instance check (two 5-s pauses) and a minute for the rest.
constexpr uint32_t daemonStartTimeoutSeconds = 330;
static_assert(daemonStartTimeoutSeconds >= 255 + 2 * 5 + 60);
// What farm programs may hold open and start: they run in the daemon's control group and inherit
// its limits. Renderers open many files (textures, caches) and run a thread per core.
extern const char* const daemonOpenFilesLimit; // "65536:524288": soft, hard
extern const char* const daemonTasksMax;       // "infinity"
// Memory a farm program may lock (mlock, RDMA/MPI registration). The unit takes CAP_IPC_LOCK
// away, so this limit is all that lets such a program pin more than the default 8 MiB.
extern const char* const daemonLockedMemoryLimit; // "infinity"

// The unit for the executable at `exePath`; false (and no text) when systemd could not start it
// from there: a relative path, or one with a line break or a control character. Its
// documentation is docs/linux.md of the installation (the part before "/bin/", else the
// executable's folder).
bool daemonUnitText(const std::string& exePath, std::string& unit);

bool installDaemon();
bool uninstallDaemon();

} // namespace kx
