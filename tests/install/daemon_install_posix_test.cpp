// "-install" and "-uninstall" of the Linux daemon against a unit folder of the test's own and a
// recorded systemctl; the written unit is checked by systemd's own `systemd-analyze verify`.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/console.h"
#include "fake_daemon_system.h"
#include "install/daemon_install.h"
#include "service/program_main.h"
#include "test_files.h"

namespace kx::test {
namespace {

namespace fs = std::filesystem;

// Fixture that points the program at a fake daemon system, the systemd service manager kind and a
// console capture, so "-install" and "-uninstall" run against a unit folder under the current
// directory and a recorded systemctl.
class DaemonInstall : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::current_path() / "daemon_install";
        // Removing the whole folder first means a unit or link left by an earlier test or run
        // cannot make install take the service as already installed.
        fs::remove_all(root);
        fs::create_directories(root / "units");
        // The trailing slash matters: UninstallOutcomes builds the expected unit path by appending
        // the file name straight to this folder.
        sys.folder = (root / "units").string() + "/";
        sys.exePath = "/opt/nimbar/bin/kxAutostartservice";
        // Each hook set here is cleared in TearDown in reverse order, so none of them still points
        // at members of this fixture once it is destroyed.
        setDaemonSystem(&sys);
        // The setter takes an address, which is why the kind is kept in a member that lives as
        // long as the test.
        setServiceManagerKind(&systemdManager);
        setConsoleCapture(&console);
    }
    void TearDown() override {
        setConsoleCapture(nullptr);
        setServiceManagerKind(nullptr);
        setDaemonSystem(nullptr);
    }
    // Runs the program as a main would be called, with the program name and one flag, and keeps in
    // output only the console text from the mode's own first line on; text printed before it is
    // dropped, and if the word never appears the whole console is kept.
    int run(const char* flag) {
        console.clear();
        char arg0[] = "kxAutostartservice";
        std::string argument = flag;
        // The flag is copied into a string because argv needs writable char pointers; the array
        // ends with a null pointer as a real argv does.
        char* argv[] = {arg0, argument.data(), nullptr};
        int code = programMain(2, argv);
        // flag[1] tells the modes apart: it is 'i' in "-install" and 'u' in "-uninstall".
        std::size_t from = console.find(flag[1] == 'i' ? "Installing" : "Uninstalling");
        output = from == std::string::npos ? console : console.substr(from);
        return code;
    }
    fs::path unitPath() const { return root / "units" / "kxAutostartservice.service"; }

    const serviceManagerKind systemdManager = serviceManagerKind::systemd;
    fs::path root;
    fakeDaemonSystem sys;
    std::string console, output;
};

// A successful install prints its header plus one blank line, asks systemctl to reload before it
// enables, so systemd knows the new unit when it is enabled and started, and leaves one complete
// unit file.
TEST_F(DaemonInstall, WritesTheUnitReloadsAndEnablesItNow) {
    EXPECT_EQ(run("-install"), 0);
    EXPECT_EQ(output, "Installing kxAutostartservice.. \n\n");
    EXPECT_EQ(sys.calls, (std::vector<std::string>{"daemon-reload", "enable --now kxAutostartservice.service"}));
    std::string unit = readFile(unitPath());
    // Every expected line except the first is wrapped in line breaks, so it only matches as a
    // whole line and not as the tail of a longer key or value.
    for (const char* line : {"[Unit]\n", "\nDescription=Nimbar Starter. Starts and watches over kxClient/kxServer.\n",
                             "\nAfter=network-online.target\n", "\nWants=network-online.target\n", "\n[Service]\n",
                             "\nType=notify\n", "\nExecStart=\"/opt/nimbar/bin/kxAutostartservice\"\n", "\nKillMode=process\n",
                             "\nTimeoutStopSec=300\n", "\nRestart=on-failure\n", "\nRestartSec=60\n", "\nWatchdogSec=120\n",
                             "\nDocumentation=file:/opt/nimbar/docs/linux.md\n", "\nExecReload=/bin/kill -HUP $MAINPID\n",
                             "\nTimeoutStartSec=330\n", "\nOOMPolicy=continue\n", "\nTasksMax=infinity\n", "\nLimitNOFILE=65536:524288\n",
                             "\n[Install]\n", "\nWantedBy=multi-user.target\n"})
        EXPECT_NE(unit.find(line), std::string::npos) << line;
    struct stat info;
    ASSERT_EQ(stat(unitPath().c_str(), &info), 0);
    // Masking with 0777 drops the file-type bits, so only the permissions are compared: read and
    // write for the owner, read for everyone else.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // No leftover aside file may remain beside the unit after a successful write.
    EXPECT_FALSE(fs::exists(unitPath().string() + ".new"));
}

// A link planted at the name the unit was once written aside under is never written through: the
// temporary name is new at every write, and what the link leads to stays.
TEST_F(DaemonInstall, LinksInTheUnitFolderAreNotWrittenThrough) {
    // The target lies outside the unit folder; if install wrote through the planted link, this
    // text would be replaced by the unit.
    const fs::path target = root / "elsewhere";
    writeFile(target, "root only\n");
    fs::create_symlink(target, unitPath().string() + ".new");
    EXPECT_EQ(run("-install"), 0);
    EXPECT_EQ(readFile(target), "root only\n");
    // The unit must end up a regular file, not the link or anything reached through it.
    EXPECT_FALSE(fs::is_symlink(unitPath()));
    EXPECT_NE(readFile(unitPath()).find("[Service]"), std::string::npos);
    int entries = 0;
    // The directory iterator lists the planted link as an entry of its own without following it,
    // so exactly two entries means no temporary file was left behind.
    for (auto it = fs::directory_iterator(root / "units"); it != fs::directory_iterator(); ++it) ++entries;
    EXPECT_EQ(entries, 2) << "the unit and the planted link, no temporary file";
}

// The stop timeout covers the longest stop: a cycle in progress, then three programs that each
// get their shutdown request and a 20-second exit wait.
TEST_F(DaemonInstall, StopTimeoutCoversTheStopPathAndWatchdogSeveralCycles) {
    // Worked bound: three programs at 5 + 20 seconds each is 75, plus a 120-second cycle in
    // progress, gives 195 seconds at least.
    EXPECT_GE(daemonStopTimeoutSeconds, 3u * (5 + 20) + 120);
    // At least 90 seconds, room for three 30-second cycles before systemd's watchdog would fire.
    EXPECT_GE(daemonWatchdogSeconds, 3u * 30);
    // READY=1 comes after the longest boot wait (StartupWaittime 255: 250 s and 5 s).
    EXPECT_GE(daemonStartTimeoutSeconds, 255u + 10u);
}

// One install per row against the same fake; each row first resets the unit file, the executable
// path, the failure map and the recorded calls, so nothing from one row reaches the next.
TEST_F(DaemonInstall, InstallOutcomes) {
    struct row {
        const char* what;
        std::string exe;
        // systemctl verbs mapped to the outcome the fake gives them: 1 is reported as that exit
        // status, -1 as a systemctl that could not be run, as the expected texts show.
        std::map<std::string, int> failures;
        bool existing;
        int code;
        std::string console;
        std::vector<std::string> calls;
        // Whether a unit file exists after the run; once the unit is written it stays even when
        // reload or enable then fails.
        bool unitLeft;
    };
    const std::vector<row> rows = {
        {"already installed: started, not rewritten", "/opt/kx/kxAutostartservice", {}, true, 1,
         "Service already installed and running\n", {"start kxAutostartservice.service"}, true},
        {"no executable path", "", {}, false, 1, "Unable to read the path of this executable: No such file or directory \n", {}, false},
        {"relative path", "kxAutostartservice", {}, false, 1, "systemd cannot start this executable from its path: kxAutostartservice \n", {}, false},
        {"path with a line break", "/opt/kx\n/kx", {}, false, 1, "systemd cannot start this executable from its path: /opt/kx\n/kx \n", {}, false},
        {"reload fails", "/opt/kx/kx", {{"daemon-reload", 1}}, false, 1, "systemctl daemon-reload failed with exit status 1 \n",
         {"daemon-reload"}, true},
        {"no systemctl", "/opt/kx/kx", {{"daemon-reload", -1}}, false, 1,
         "Unable to run systemctl daemon-reload: No such file or directory \n", {"daemon-reload"}, true},
        {"enable fails", "/opt/kx/kx", {{"enable", 1}}, false, 1,
         "systemctl enable --now kxAutostartservice.service failed with exit status 1 \n",
         {"daemon-reload", "enable --now kxAutostartservice.service"}, true},
    };
    for (const row& r : rows) {
        fs::remove(unitPath());
        // The temporary stream is flushed and closed at the end of the statement, so the existing
        // unit is complete before install runs.
        if (r.existing) std::ofstream(unitPath()) << "[Unit]\n";
        sys.exePath = r.exe;
        sys.failures = r.failures;
        sys.calls.clear();
        EXPECT_EQ(run("-install"), r.code) << r.what;
        // Unlike a success, a failure adds no blank line after its message.
        EXPECT_EQ(output, "Installing kxAutostartservice.. \n" + r.console) << r.what;
        EXPECT_EQ(sys.calls, r.calls) << r.what;
        EXPECT_EQ(fs::exists(unitPath()), r.unitLeft) << r.what;
        // An installed unit is only started, so its contents must stay byte for byte what the row
        // wrote.
        if (r.existing) {
            EXPECT_EQ(readFile(unitPath()), "[Unit]\n") << r.what;
        }
    }
}

// Installs first so uninstall has a real unit to remove; the calls stop, then disable, then
// reload, so systemd forgets the unit only after it is gone from the folder.
TEST_F(DaemonInstall, UninstallStopsDisablesRemovesAndReloads) {
    ASSERT_EQ(run("-install"), 0);
    sys.calls.clear();
    EXPECT_EQ(run("-uninstall"), 0);
    // The uninstall header has no space before its line break, unlike the install header.
    EXPECT_EQ(output, "Uninstalling kxAutostartservice..\n\n");
    EXPECT_EQ(sys.calls, (std::vector<std::string>{"stop kxAutostartservice.service", "disable kxAutostartservice.service", "daemon-reload"}));
    EXPECT_FALSE(fs::exists(unitPath()));
}

// Every row here must exit with 1; a failed stop ends the uninstall at once, and a failed disable
// leaves the unit and skips the reload.
TEST_F(DaemonInstall, UninstallOutcomes) {
    struct row {
        const char* what;
        bool installed;
        std::map<std::string, int> failures;
        std::string console;
        std::vector<std::string> calls;
        bool unitLeft;
    };
    // The path the not-installed message is expected to name: the fake's folder with the unit's
    // file name appended.
    const std::string unit = sys.folder + "kxAutostartservice.service";
    const std::vector<row> rows = {
        {"not installed", false, {}, "kxAutostartservice.service is not installed (no " + unit + ") \n", {}, false},
        {"stop fails", true, {{"stop", 1}},
         "systemctl stop kxAutostartservice.service failed with exit status 1 \nCannot uninstall, kxService cannot be stopped\n",
         {"stop kxAutostartservice.service"}, true},
        {"disable fails", true, {{"disable", 1}}, "systemctl disable kxAutostartservice.service failed with exit status 1 \n",
         {"stop kxAutostartservice.service", "disable kxAutostartservice.service"}, true},
    };
    for (const row& r : rows) {
        fs::remove(unitPath());
        // A one-line unit is enough to count as installed; its contents are never read here.
        if (r.installed) std::ofstream(unitPath()) << "[Unit]\n";
        sys.failures = r.failures;
        sys.calls.clear();
        EXPECT_EQ(run("-uninstall"), 1) << r.what;
        EXPECT_EQ(output, "Uninstalling kxAutostartservice..\n" + r.console) << r.what;
        EXPECT_EQ(sys.calls, r.calls) << r.what;
        EXPECT_EQ(fs::exists(unitPath()), r.unitLeft) << r.what;
    }
}

// ExecStart= quoting, input => the line systemd reads.
TEST(DaemonUnit, ExecStartKeepsEveryPathWhole) {
    // Each path goes into double quotes whole, spaces included; a percent sign is doubled, a
    // dollar sign is left as it is, and a double quote or backslash gets a backslash before it, so
    // /opt/a"b\c/kx is written as "/opt/a\"b\\c/kx".
    const std::pair<std::string, std::string> rows[] = {
        {"/opt/kx/kxAutostartservice", "ExecStart=\"/opt/kx/kxAutostartservice\"\n"},
        {"/opt/render farm/kx", "ExecStart=\"/opt/render farm/kx\"\n"},
        {"/opt/100%/kx", "ExecStart=\"/opt/100%%/kx\"\n"},
        {"/opt/$HOME/kx", "ExecStart=\"/opt/$HOME/kx\"\n"},
        {"/opt/a\"b\\c/kx", "ExecStart=\"/opt/a\\\"b\\\\c/kx\"\n"},
    };
    for (const auto& [path, line] : rows) {
        std::string unit;
        ASSERT_TRUE(daemonUnitText(path, unit)) << path;
        // The leading line break makes the match start at the beginning of a line.
        EXPECT_NE(unit.find("\n" + line), std::string::npos) << path << "\n" << unit;
    }
    // Preset so the first refused path shows that a failure empties the output instead of leaving
    // earlier text in it.
    std::string unit = "left over";
    // Refused: an empty path, relative paths with or without "./", and paths holding a tab or the
    // DEL character.
    for (const char* bad : {"", "kx", "./kx", "/opt/kx\t/kx", "/opt/kx\x7f"}) {
        EXPECT_FALSE(daemonUnitText(bad, unit)) << bad;
        EXPECT_TRUE(unit.empty());
    }
}

// Documentation= names docs/linux.md of the installation; the address keeps any path whole.
TEST(DaemonUnit, DocumentationAddressKeepsEveryPathWhole) {
    // The documentation folder is taken from the part of the path before "/bin/", or from the
    // executable's folder when there is none or nothing comes before it; a space is
    // percent-encoded as %20 and then its percent sign is doubled, so "render farm" becomes
    // "render%%20farm", and "100%" becomes "100%%25" the same way.
    const std::pair<std::string, std::string> rows[] = {
        {"/opt/nimbar/bin/lx64/kx", "Documentation=file:/opt/nimbar/docs/linux.md\n"},
        {"/srv/kx/kxAutostartservice", "Documentation=file:/srv/kx/docs/linux.md\n"},
        {"/opt/render farm/bin/kx", "Documentation=file:/opt/render%%20farm/docs/linux.md\n"},
        {"/opt/100%/bin/kx", "Documentation=file:/opt/100%%25/docs/linux.md\n"},
        {"/bin/kx", "Documentation=file:/bin/docs/linux.md\n"}, // no root before "/bin/": the executable's folder
    };
    for (const auto& [path, line] : rows) {
        std::string unit;
        ASSERT_TRUE(daemonUnitText(path, unit)) << path;
        EXPECT_NE(unit.find("\n" + line), std::string::npos) << path << "\n" << unit;
    }
}

// What the farm programs need stays in the unit they inherit (docs/linux.md gives each cost): a
// setting, or a capability or group of calls the unit must not take away, and why.
TEST(DaemonUnit, FarmProgramsKeepWhatTheyNeed) {
    // Built for an executable under bin/lx64 of an installation, as a real install path would
    // look.
    std::string unit;
    ASSERT_TRUE(daemonUnitText("/opt/nimbar/bin/lx64/kxAutostartservice", unit));
    struct row {
        const char* text;
        bool inUnit;
        const char* why;
    };
    // Texts that begin with a line break and end with "=" match a key at the start of a line
    // whatever its value; texts that begin with a space match a capability or system call group as
    // an item of a space-separated list.
    const row rows[] = {
        {"\nLimitMEMLOCK=infinity\n", true, "RDMA/MPI register memory, and CAP_IPC_LOCK is taken away"},
        {"\nSystemCallErrorNumber=EPERM\n", true, "a refused call fails; the program is not killed"},
        {"\nRestrictSUIDSGID=", false, "chmod g+s, mkdir -m 2775, cp -a of set-group-id project folders, set-user-id files in images"},
        {"\nLockPersonality=", false, "setarch -R, linux32, gdb's run without address-space randomisation"},
        {"\nNoNewPrivileges=", false, "set-user-id helpers: sudo, fusermount, nvidia-modprobe"},
        {"\nRestrictNamespaces=", false, "container runtimes and browser sandboxes"},
        {"\nMemoryDenyWriteExecute=", false, "JIT compilers"},
        {"\nSystemCallArchitectures=", false, "32-bit programs, Wine"},
        {"\nPrivateDevices=", false, "GPUs"},
        {"\nDeviceAllow=", false, "GPUs"},
        {"\nDevicePolicy=", false, "GPUs"},
        {"\nProtectClock=", false, "a device policy: GPUs"},
        {"\nPrivateNetwork=", false, "the share and the farm server"},
        {"\nPrivateUsers=", false, "the start as the login user"},
        {"\nProtectHostname=", false, "the host name of the start"},
        // Each of these builds a mount namespace that would take the share from the host and
        // from programs that outlive a restart.
        {"\nProtectSystem=", false, "mount namespace"},
        {"\nProtectHome=", false, "mount namespace"},
        {"\nPrivateTmp=", false, "mount namespace"},
        {"\nPrivateMounts=", false, "mount namespace"},
        {"\nProtectKernelTunables=", false, "mount namespace"},
        {"\nProtectKernelModules=", false, "mount namespace"},
        {"\nProtectKernelLogs=", false, "mount namespace"},
        {"\nProtectControlGroups=", false, "mount namespace"},
        {"\nProtectProc=", false, "mount namespace"},
        {"\nProcSubset=", false, "mount namespace"},
        {"\nReadOnlyPaths=", false, "mount namespace"},
        {"\nInaccessiblePaths=", false, "mount namespace"},
        {" CAP_SYS_ADMIN", false, "mount(8)"},
        {" CAP_SETUID", false, "the start as the login user"},
        {" CAP_SETGID", false, "the start as the login user"},
        {" CAP_KILL", false, "ending programs of another user"},
        {" CAP_SYS_PTRACE", false, "the process table reads /proc/<pid>/exe"},
        {" CAP_NET_RAW", false, "ping"},
        {" @mount", false, "mount(8), FUSE"},
        {" @privileged", false, "the user switch"},
        {" @debug", false, "crash reporters"},
        {" @resources", false, "priorities, affinity, NUMA memory policy"},
        {" @cpu-emulation", false, "Wine's modify_ldt"},
    };
    // A row fails when its text is found and must stay out, or is missing and must be in; the
    // message names the text, the reason and the whole unit.
    for (const row& r : rows)
        EXPECT_EQ(unit.find(r.text) != std::string::npos, r.inUnit) << r.text << (r.inUnit ? " must be in the unit: " : " must stay out: ")
                                                                    << r.why << "\n" << unit;
}

// Output and exit status of a shell command.
int commandOutput(const std::string& command, std::string& out) {
    // popen runs the command through the shell and reads its standard output; 2>&1 in the callers'
    // commands brings error output into the same pipe.
    std::FILE* pipe = popen(command.c_str(), "r");
    // -1 when the pipe cannot be opened; out is appended to and never cleared, so callers pass an
    // empty string.
    if (!pipe) return -1;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    // pclose returns the command's wait status, which is 0 only when it exited with status 0.
    return pclose(pipe);
}

// systemd's rating of the written unit's hardening, printed with its goal for the test command's
// summary: at most 7.3 (7.2 today), with what the farm programs need left to them (above).
TEST(DaemonUnit, SystemdAnalyzeSecurityRatesTheUnitAtMostSevenPointThree) {
    const double goal = 7.3;
    // Skipped rather than failed on machines without systemd-analyze, since the rating cannot be
    // taken there.
    if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd; scripts/setup.sh installs it)";
    fs::path folder = fs::current_path() / "daemon_security";
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::path exe = folder / "kxAutostartservice";
    // A copy of /bin/true gives ExecStart an executable that really exists at the path the unit
    // names.
    fs::copy_file("/bin/true", exe);
    std::string unit;
    ASSERT_TRUE(daemonUnitText(exe.string(), unit));
    fs::path unitFile = folder / "kxAutostartservice.service";
    std::ofstream(unitFile) << unit;
    std::string out;
    // --offline=true rates the unit file alone, without asking a running service manager; the path
    // is single-quoted for the shell.
    commandOutput("systemd-analyze security --offline=true '" + unitFile.string() + "' 2>&1", out);
    std::size_t at = out.find("Overall exposure level for kxAutostartservice.service: ");
    // No rating line means this systemd-analyze could not rate the file, which is reported as a
    // skip and not as a fault of the unit.
    if (at == std::string::npos) GTEST_SKIP() << "systemd-analyze cannot rate units here: " << out;
    // strtod reads the number right after the label; it gives 0 when no number follows.
    double exposure = std::strtod(out.c_str() + at + std::strlen("Overall exposure level for kxAutostartservice.service: "), nullptr);
    std::printf("systemd-analyze security: exposure %.1f (goal: at most %.1f)\n", exposure, goal);
    // A rating of 0 would mean the number was not read, so it is refused along with any rating
    // above the goal.
    EXPECT_GT(exposure, 0.0) << out;
    EXPECT_LE(exposure, goal) << out;
}

// systemd's own check. It exits 0 even for a misspelt key, so any output at all fails.
TEST(DaemonUnit, SystemdAnalyzeVerifyHasNothingToSay) {
    if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd; scripts/setup.sh installs it)";
    // The folder holds a space in one name and a percent sign, a dollar sign and a space in the
    // executable's name, so the quoting rules of ExecStart and Documentation are both checked by
    // systemd itself.
    fs::path folder = fs::current_path() / "daemon_verify";
    fs::remove_all(folder);
    fs::create_directories(folder / "render farm");
    // A real executable at a path that needs every kind of quoting.
    fs::path exe = folder / "render farm" / "kx 100%$x";
    fs::copy_file("/bin/true", exe);
    std::string unit;
    ASSERT_TRUE(daemonUnitText(exe.string(), unit));
    fs::path unitFile = folder / "kxAutostartservice.service";
    std::ofstream(unitFile) << unit;

    // Runs systemd-analyze verify on one file and collects everything it prints, error output
    // included; returns -1 if the command cannot be started, otherwise its wait status.
    auto verify = [&](const fs::path& file, std::string& out) {
        std::string command = "systemd-analyze verify '" + file.string() + "' 2>&1";
        std::FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return -1;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        return pclose(pipe);
    };
    // A machine whose systemd-analyze cannot check even the plainest unit says why; that is not
    // this unit's fault.
    fs::path plainFile = folder / "plain.service";
    std::ofstream(plainFile) << "[Service]\nExecStart=/bin/true\n";
    std::string plainOut;
    // The plainest unit must pass with exit 0 and no output; if it does not, this systemd-analyze
    // cannot check units here and the test is skipped.
    if (verify(plainFile, plainOut) != 0 || !plainOut.empty())
        GTEST_SKIP() << "systemd-analyze cannot check units in this container: " << plainOut;

    std::string out;
    int status = verify(unitFile, out);
    // Both checks are needed because verify exits 0 even when it reports a problem.
    EXPECT_EQ(out, "");
    EXPECT_EQ(status, 0);

    // The check sees a fault: a misspelt type in an otherwise equal unit.
    std::string broken = unit;
    // "Type=notify" is 11 characters long, so exactly that key and value are replaced by the
    // misspelt type.
    broken.replace(broken.find("Type=notify"), 11, "Type=notfy");
    fs::path brokenFile = folder / "broken.service";
    std::ofstream(brokenFile) << broken;
    std::string brokenOut;
    verify(brokenFile, brokenOut);
    // The check must name the misspelt value, which shows that the silence above came from a real
    // check.
    EXPECT_NE(brokenOut.find("notfy"), std::string::npos) << brokenOut;
}

} // namespace
} // namespace kx::test
