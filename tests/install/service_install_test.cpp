// Installing and uninstalling through "-install" and "-uninstall", against a scripted service
// control manager and registry, in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/console.h"
#include "base/error_text.h"
#include "fake_install_system.h"
#include "install/daemon_install.h"
#include "service/program_main.h"
#include "service/startup_paths.h"
#include "virtual_clock.h"

namespace kx::test {
namespace {

// System messages as Windows words them, ending in CR LF.
uint32_t systemMessage(uint32_t code, char* buffer, uint32_t capacity) {
    // Copies the message for the given code into the buffer, cut to capacity minus one so the
    // terminating null always fits, and returns the number of characters copied; codes not listed
    // give an empty text and 0.
    const char* text = "";
    switch (code) {
    case 5: text = "Access is denied.\r\n"; break;
    case 122: text = "The data area passed to a system call is too small.\r\n"; break;
    case 1052: text = "The requested control is not valid for this service.\r\n"; break;
    case 1058: text = "The service cannot be started, either because it is disabled or because it has no enabled devices associated with it.\r\n"; break;
    case 1060: text = "The specified service does not exist as an installed service.\r\n"; break;
    case 1072: text = "The specified service has been marked for deletion.\r\n"; break;
    default: break;
    }
    std::size_t n = std::strlen(text);
    // With a capacity of 10, a 19-character text such as "Access is denied.\r\n" is cut to 9
    // characters and a null.
    if (n + 1 > capacity) n = capacity - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
    return static_cast<uint32_t>(n);
}
uint32_t noError() { return 0; }
uint32_t noWideMessage(uint32_t, char16_t*, uint32_t) { return 0; }
uint32_t noNativeMessage(uint32_t, char*, uint32_t) { return 0; }
// The three other functions all return 0, so any system message text in the console comes from
// systemMessage; the expected texts below show each message without its CR LF.
const errorMessageSource messages{noError, systemMessage, noWideMessage, noNativeMessage};

// The module file name reported to the program; the event source and service path tests check that
// it is written whole.
const char* const exe = "C:\\Nimbar\\bin\\win64\\kxAutostartservice.exe";
// The event-log source key install is expected to write, under the Application log.
const std::u16string eventLogKey = u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\NimbarService";

// Fixture with a virtual clock, so stop waits cost no real time and are recorded, a console
// capture, the scripted message source and a scripted service control manager and registry.
class Install : public ::testing::Test {
protected:
    void SetUp() override {
        setClock(&clock);
        setConsoleCapture(&console);
        setErrorMessageSource(&messages);
        setModuleFileNameOverride(exe);
        setServiceManagerKind(&windowsManager);
    }
    void TearDown() override {
        setServiceManagerKind(nullptr);
        setModuleFileNameOverride(nullptr);
        setErrorMessageSource(nullptr);
        setConsoleCapture(nullptr);
        setClock(nullptr);
        // Every handle the program opened on the fixture's fake must have been closed again by the
        // end of the test.
        EXPECT_TRUE(scm.openHandles.empty()) << "handles left open";
    }

    // Runs the program with one flag; the console from the mode's own first line on.
    int run(const char* flag) {
        console.clear();
        char arg0[] = "kxAutostartservice.exe";
        std::string argument = flag;
        char* argv[] = {arg0, argument.data(), nullptr};
        int code = programMain(2, argv);
        // The mode is told by the whole flag, so only exactly "-install" looks for "Installing".
        std::size_t from = console.find(std::strcmp(flag, "-install") == 0 ? "Installing" : "Uninstalling");
        output = from == std::string::npos ? console : console.substr(from);
        return code;
    }

    // The bytes of UTF-16 text with its terminating null, as a registry string value holds them:
    // "ab" gives 6 bytes.
    static std::vector<uint8_t> bytesOf(const std::u16string& text) {
        std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.c_str()),
                                   reinterpret_cast<const uint8_t*>(text.c_str() + text.size() + 1));
        return bytes;
    }
    // The 4 bytes of a 32-bit value in the machine's byte order, as a registry number value holds
    // them.
    static std::vector<uint8_t> bytesOf(uint32_t value) {
        std::vector<uint8_t> bytes(4);
        std::memcpy(bytes.data(), &value, 4);
        return bytes;
    }

    // The Windows steps, also where the build's own service manager is systemd.
    const serviceManagerKind windowsManager = serviceManagerKind::windowsServiceManager;
    virtualClock clock;
    std::string console, output;
    fakeInstallSystem scm;
};

// The install header ends with a space before its line break and the uninstall header does not;
// the waiting line is printed once for each poll of the service state.
const std::string installing = "Installing kxAutostartservice.. \n";
const std::string uninstalling = "Uninstalling kxAutostartservice..\n";
const std::string waiting = "Waiting for service to stop\n";

// After a fresh install the service is running, state 4, and its binary path is quoted so the
// system reads a path with spaces as one file.
TEST_F(Install, FreshInstallRegistersCreatesDescribesAndStarts) {
    EXPECT_EQ(run("-install"), 0);
    EXPECT_EQ(output, installing + "\n");
    EXPECT_TRUE(scm.installed);
    EXPECT_EQ(scm.state, 4u);
    EXPECT_EQ(scm.binaryPath, u"\"C:\\Nimbar\\bin\\win64\\kxAutostartservice.exe\"");
    EXPECT_EQ(scm.description, u"Nimbar Starter. Starts and watches over kxClient/kxServer.");
    // The module file name is the first thing read, with room for 0xfa, that is 250, characters.
    EXPECT_EQ(scm.calls.front(), "moduleFileName 0xfa");
    // 0x3 asks the manager for connect and create-service rights.
    EXPECT_NE(std::find(scm.calls.begin(), scm.calls.end(), "openManager 0x3"), scm.calls.end());

    ASSERT_EQ(scm.registry.count(eventLogKey), 1u);
    auto& values = scm.registry[eventLogKey];
    // Exactly four values: two expandable strings (type 2) naming the executable and two numbers
    // (type 4); 7 marks error, warning and information events as supported.
    ASSERT_EQ(values.size(), 4u);
    std::u16string path = u"C:\\Nimbar\\bin\\win64\\kxAutostartservice.exe";
    EXPECT_EQ(values[u"EventMessageFile"].type, 2u);
    EXPECT_EQ(values[u"EventMessageFile"].data, bytesOf(path));
    EXPECT_EQ(values[u"CategoryMessageFile"].type, 2u);
    EXPECT_EQ(values[u"CategoryMessageFile"].data, bytesOf(path));
    EXPECT_EQ(values[u"TypesSupported"].type, 4u);
    EXPECT_EQ(values[u"TypesSupported"].data, bytesOf(7u));
    EXPECT_EQ(values[u"CategoryCount"].type, 4u);
    EXPECT_EQ(values[u"CategoryCount"].data, bytesOf(1u));
}

TEST_F(Install, ConfigurationFindingsArePrintedAndTheServiceIsStillInstalled) {
    // A folder of the test's own, beside no farm: the configuration lies beside the executable.
    const std::string folder = "install_check";
#ifdef _WIN32
    // On other builds the backslash is part of one file name in the current folder, so no folder
    // needs to be created there.
    std::filesystem::create_directories(folder);
#endif
    const std::string cfg = folder + "\\kxAutostartservice.cfg";
    static const std::string exePath = folder + "\\kxAutostartservice.exe"; // the override keeps the pointer
    setModuleFileNameOverride(exePath.c_str());
    {
        std::ofstream out(cfg, std::ios::binary | std::ios::trunc);
        out << "loginUser=render\r\nloginPasword=Se-cret\r\nExecutable=C:\\farm\\bin\\win64\\kxClient.exe\r\n";
    }
    EXPECT_EQ(run("-install"), 0);
    EXPECT_TRUE(scm.installed);
    EXPECT_EQ(output.rfind(installing, 0), 0u) << output;
    EXPECT_NE(output.find(cfg + ":2: warning: unknown key \"loginPasword\""), std::string::npos) << output;
    EXPECT_NE(output.find(cfg + ":3: error: Executable is neither encoded"), std::string::npos) << output;
    EXPECT_NE(output.find(cfg + ": error: no loginPassword"), std::string::npos) << output;
    // The value given to the misspelt key must never be echoed, not even in part.
    EXPECT_EQ(output.find("cret"), std::string::npos) << output;
    // Printed before the service is created.
    EXPECT_LT(output.find("error:"), output.size());
    // Removes the configuration so later tests that read configuration beside the executable do
    // not find it.
    std::remove(cfg.c_str());
}

// Every way installing can end, with the console text from "Installing" on. The program adds a
// line end only after a success.
TEST_F(Install, InstallOutcomes) {
    const std::string again = "Service already installed and running\n";
    struct row {
        const char* what;
        std::function<void(fakeInstallSystem&)> script;
        int exitCode;
        std::string text;
        // The state the fake is left in: 1 is stopped, 2 start pending, 4 running, 7 paused.
        uint32_t stateAfter;
    };
    // A registry failure is printed but install still goes on and can exit 0; a failure of the
    // manager or of the existing service exits 1; an existing service ends with 1 even when it is
    // started or continued.
    const std::vector<row> rows = {
        {"no rights for the manager", [](fakeInstallSystem& s) { s.failures["openManager"] = 5; }, 1,
         "Unable to OpenSCManager: Error 5: Access is denied.. \n", 1},
        {"no administrator: registry first, then the manager",
         [](fakeInstallSystem& s) {
             // Both fail: the registry message comes first and runs on into the manager's message
             // on the same line.
             s.failures["createKey"] = 5;
             s.failures["openManager"] = 5;
         },
         1, "Error installing service event messages: Could not create the registry key.Unable to OpenSCManager: Error 5: Access is denied.. \n",
         1},
        {"event message file refused", [](fakeInstallSystem& s) { s.failures["setValue EventMessageFile"] = 5; }, 0,
         "Error installing service event messages: Could not set the event message file.\n", 4},
        {"supported types refused", [](fakeInstallSystem& s) { s.failures["setValue TypesSupported"] = 5; }, 0,
         "Error installing service event messages:  Could not set the supported types.\n", 4},
        {"category file refused", [](fakeInstallSystem& s) { s.failures["setValue CategoryMessageFile"] = 5; }, 0,
         "Error installing service event messages: Could not set the category message file.\n", 4},
        {"category count refused", [](fakeInstallSystem& s) { s.failures["setValue CategoryCount"] = 5; }, 0,
         "Error installing service event messages: Could not set the category count.\n", 4},
        {"creation refused", [](fakeInstallSystem& s) { s.failures["createService"] = 1072; }, 1,
         "Unable to CreateService: Error 1072: The specified service has been marked for deletion.. \n", 1},
        {"new service that will not start", [](fakeInstallSystem& s) { s.failures["startService"] = 1058; }, 0,
         "Unable to Start Service 'NimbarService': Error 1058: The service cannot be started, either because it is disabled or "
         "because it has no enabled devices associated with it.. \n\n",
         1},
        {"existing service that cannot be opened",
         [](fakeInstallSystem& s) {
             s.installed = true;
             s.failures["openService"] = 5;
         },
         1, "Unable to OpenService: Error 5: Access is denied.. \n", 1},
        {"existing and running", [](fakeInstallSystem& s) { s.installed = true, s.state = 4; }, 1, again, 4},
        {"existing and stopped: started", [](fakeInstallSystem& s) { s.installed = true; }, 1, again, 4},
        {"existing and paused: continued", [](fakeInstallSystem& s) { s.installed = true, s.state = 7; }, 1, again, 4},
        {"existing, paused, continue refused",
         [](fakeInstallSystem& s) {
             s.installed = true, s.state = 7;
             s.failures["control"] = 1052;
         },
         1, "Unable to ControlService: Error 1052: The requested control is not valid for this service.. \n" + again, 7},
        {"existing, status unknown",
         [](fakeInstallSystem& s) {
             s.installed = true;
             s.failures["queryState"] = 5;
         },
         1, "Unable to start service, unknown service status" + again, 1},
        {"existing and start pending", [](fakeInstallSystem& s) { s.installed = true, s.state = 2; }, 1,
         "Unable to start service, unknown service status" + again, 2},
        {"own path cut",
         [](fakeInstallSystem& s) { s.modulePath = u"C:\\" + std::u16string(300, u'p') + u".exe"; }, 1,
         "Error installing service event messages: Could not get application name!Unable to read the path of this executable: "
         "Error 122: The data area passed to a system call is too small.. \n",
         1},
    };
    for (const row& r : rows) {
        // Names the row in every failure message of this iteration.
        SCOPED_TRACE(r.what);
        // Each row checks its own local fake after the run, so constructing one is what makes the
        // program use it; the fixture's fake is left untouched and still passes TearDown's handle
        // check.
        fakeInstallSystem s;
        r.script(s);
        EXPECT_EQ(run("-install"), r.exitCode);
        EXPECT_EQ(output, installing + r.text);
        EXPECT_EQ(s.state, r.stateAfter);
        EXPECT_TRUE(s.openHandles.empty()) << "handles left open";
    }
}

// The event-log source needs the whole path: one the system had to cut at 250 characters names
// another file. The service itself is read with room for 261.
TEST_F(Install, EventSourceNeedsTheWholeModulePath) {
    // Each path is "C:\" plus length minus 7 letters plus ".exe", so 3 + 242 + 4 gives 249; a
    // 250-character path leaves no room for the null in the 250-character buffer and counts as
    // cut.
    for (std::size_t length : {249u, 250u, 260u}) {
        SCOPED_TRACE(length);
        fakeInstallSystem s;
        s.modulePath = u"C:\\" + std::u16string(length - 7, u'p') + u".exe";
        ASSERT_EQ(s.modulePath.size(), length);
        // Even when the event source is refused, install exits 0 with the full path in the
        // service's binary path.
        EXPECT_EQ(run("-install"), 0);
        EXPECT_EQ(s.binaryPath, u"\"" + s.modulePath + u"\"");
        if (length < 250) {
            EXPECT_EQ(output, installing + "\n");
            ASSERT_EQ(s.registry[eventLogKey].count(u"EventMessageFile"), 1u);
            EXPECT_EQ(s.registry[eventLogKey][u"EventMessageFile"].data, bytesOf(s.modulePath));
        } else {
            EXPECT_EQ(output, installing + "Error installing service event messages: Could not get application name!\n");
            EXPECT_TRUE(s.registry.empty());
        }
    }
}

// The state is polled every 750 ms and at most five times: two polls take 1500 ms, five take 3750
// ms and then the uninstall gives up with the service still installed.
TEST_F(Install, UninstallOutcomes) {
    struct row {
        const char* what;
        std::function<void(fakeInstallSystem&)> script;
        int exitCode;
        std::string text;
        bool installedAfter;
        uint64_t waitedMs;
    };
    const std::vector<row> rows = {
        {"stopped: deleted at once", [](fakeInstallSystem& s) { s.installed = true; }, 0, "\n", false, 0},
        {"running, stops after two polls",
         [](fakeInstallSystem& s) {
             s.installed = true, s.state = 4;
             s.stopAfterQueries = 2;
         },
         0, waiting + waiting + "\n", false, 1500},
        {"paused, stops at the first poll", [](fakeInstallSystem& s) { s.installed = true, s.state = 7; }, 0, waiting + "\n", false,
         750},
        {"never stops",
         [](fakeInstallSystem& s) {
             s.installed = true, s.state = 4;
             s.stopAfterQueries = -1;
         },
         1, waiting + waiting + waiting + waiting + waiting + "Cannot uninstall, kxService cannot be stopped\n", true, 3750},
        {"stop refused",
         [](fakeInstallSystem& s) {
             // A refused stop control is printed without a line break and is followed by the same
             // five polls as a service that never stops.
             s.installed = true, s.state = 4;
             s.failures["control"] = 1052;
         },
         1,
         "Error 1052: The requested control is not valid for this service.." + waiting + waiting + waiting + waiting + waiting +
             "Cannot uninstall, kxService cannot be stopped\n",
         true, 3750},
        {"not installed", [](fakeInstallSystem&) {}, 1, "Error 1060: The specified service does not exist as an installed service..\n",
         false, 0},
        {"no rights for the manager",
         [](fakeInstallSystem& s) {
             s.installed = true;
             s.failures["openManager"] = 5;
         },
         1, "Error 5: Access is denied..\n", true, 0},
        {"deletion refused",
         [](fakeInstallSystem& s) {
             s.installed = true;
             s.failures["deleteService"] = 1072;
         },
         1, "Error 1072: The specified service has been marked for deletion..\n", true, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fakeInstallSystem s;
        r.script(s);
        // The clock runs on across rows, so the wait of each row is measured as a difference.
        uint64_t before = clock.elapsedMs();
        EXPECT_EQ(run("-uninstall"), r.exitCode);
        EXPECT_EQ(output, uninstalling + r.text);
        EXPECT_EQ(s.installed, r.installedAfter);
        EXPECT_EQ(clock.elapsedMs() - before, r.waitedMs);
        EXPECT_TRUE(s.openHandles.empty()) << "handles left open";
    }
}

// The manager is opened with connect right only and the service with delete, stop and query-status
// rights, 0x10024; control 0x1 is the stop request.
TEST_F(Install, UninstallAsksForStopAndDeleteOnly) {
    scm.installed = true;
    scm.state = 4;
    EXPECT_EQ(run("-uninstall"), 0);
    ASSERT_GE(scm.calls.size(), 2u);
    EXPECT_EQ(scm.calls[0], "openManager 0x1");
    EXPECT_EQ(scm.calls[1], "openService 0x10024");
    EXPECT_NE(std::find(scm.calls.begin(), scm.calls.end(), "control 0x1"), scm.calls.end());
    // One 750 ms sleep: the service reports stopped at the first poll.
    EXPECT_EQ(clock.sleeps, std::vector<uint32_t>{750});
}

TEST_F(Install, ReinstallOpensTheExistingServiceWithLimitedRights) {
    scm.installed = true;
    // An existing service makes install exit 1 even though it is started.
    EXPECT_EQ(run("-install"), 1);
    // 0x54 is query-status, start and pause-continue rights, all that starting or continuing the
    // existing service needs.
    EXPECT_NE(std::find(scm.calls.begin(), scm.calls.end(), "openService 0x54"), scm.calls.end());
    EXPECT_NE(std::find(scm.calls.begin(), scm.calls.end(), "startService"), scm.calls.end());
    // An existing installation keeps its settings.
    EXPECT_TRUE(scm.recovery.empty());
}

// A new service restarts after failures, configuration errors included, and asks for time
// enough to stop two programs at shutdown; all set before it is started.
TEST_F(Install, NewServiceGetsRecoveryActionsAndPreshutdownTime) {
    EXPECT_EQ(run("-install"), 0);
    // The strings are the restart actions, the restart on non-crash failures and the preshutdown
    // time as the fake records them.
    EXPECT_EQ(scm.recovery, (std::vector<std::string>{"restart 86400 60000 60000 600000", "nonCrash 1", "preshutdown 180000"}));
    // Index of a call in the recorded order; a call that was never made gives the size of the
    // list, so the comparisons below fail for it too.
    auto at = [&](const char* call) { return std::find(scm.calls.begin(), scm.calls.end(), call) - scm.calls.begin(); };
    EXPECT_LT(at("setPreshutdownTimeout"), at("startService"));
    EXPECT_LT(at("setRestartActions"), at("startService"));
}

// Wine 8 answers some of these calls with error 124: the service is installed all the same,
// with a warning for each setting that failed.
TEST_F(Install, FailedRecoverySettingsAreWarningsOnly) {
    // Each setting fails alone in turn; the failed one is not recorded, which leaves two of the
    // three.
    for (const char* call : {"setRestartActions", "setActionsOnNonCrashFailures", "setPreshutdownTimeout"}) {
        fakeInstallSystem local;
        local.failures[call] = 124;
        // programMain is called directly here, so the console is cleared by hand and searched
        // whole.
        console.clear();
        char arg0[] = "kxAutostartservice.exe";
        char flag[] = "-install";
        char* argv[] = {arg0, flag, nullptr};
        EXPECT_EQ(programMain(2, argv), 0) << call;
        EXPECT_TRUE(local.installed) << call;
        EXPECT_EQ(local.state, 4u) << call;
        EXPECT_EQ(local.recovery.size(), 2u) << call;
        EXPECT_NE(console.find("Warning: could not set the "), std::string::npos) << call;
        // The warning carries the same text systemErrorText gives for the code the setting failed
        // with.
        EXPECT_NE(console.find(systemErrorText(124).c_str()), std::string::npos) << call;
    }
}

TEST_F(Install, UninstallLeavesTheEventLogKey) {
    EXPECT_EQ(run("-install"), 0);
    // A copy of the registry as install left it, compared with what remains after uninstall.
    auto written = scm.registry;
    ASSERT_EQ(written[eventLogKey].size(), 4u);
    EXPECT_EQ(run("-uninstall"), 0);
    EXPECT_FALSE(scm.installed);
    // Uninstall removes the service but leaves the event-log source in place, so the number of
    // keys and their values stay the same.
    EXPECT_EQ(scm.registry.size(), written.size());
    EXPECT_EQ(scm.registry[eventLogKey].size(), 4u);
    EXPECT_EQ(scm.registry[eventLogKey][u"EventMessageFile"].data, written[eventLogKey][u"EventMessageFile"].data);
}

} // namespace
} // namespace kx::test
