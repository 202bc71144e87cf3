// A watched entry's start and its commanders, on the launcher seam in virtual time: which way a
// program is started, the announcements, the wait for a commander that is not there yet, the
// launch failure and the recovery line.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "service_fixture.h"
#include "base/code_page.h"
#include "base/platform_rules.h"
#include "base/time_text.h"
#include "fake_launcher.h"
#include "fake_user_start.h"

namespace kx::test {
namespace {

// A client on a farm share, started from the share (no cache), under the service's account.
const char* clientCfg =
    "loginUser=render\r\n"
    "loginPassword=secret\r\n"
    "changeUser=0\r\n"
    "NoLocalCopy=1\r\n"
    "LocalDataFolder=D:\\data\\\r\n"
    "ThreadToCheckPath=D:\\tc\r\n"
    "addParam=-tag;my render\r\n"
    "Executable=debugX:\\farm\\bin\\win64\\kxClient.exe\r\n";

class EntryStart : public ::testing::Test {
protected:
    void load(const std::string& cfg) {
        f.writeCfg(cfg);
        ASSERT_TRUE(f.service->init()) << f.errorLog();
        f.clock.sleeps.clear();
    }
    _watchProcess& entry() { return f.service->entries[0]; }
    std::string commandLine(std::size_t i) const {
        std::string narrow;
        for (char16_t c : launcher.commandLines.at(i)) narrow.push_back(static_cast<char>(c));
        return narrow;
    }

    serviceFixture f{"entry_start"};
    fakeLauncher launcher;
};

TEST_F(EntryStart, WatchedProgramUnderTheServiceAccountWithItsParameters) {
    load(clientCfg);
    EXPECT_TRUE(entry().startProgram(str500("Process was not found"), str500(), _textList(), false));
    ASSERT_EQ(launcher.commandLines.size(), 1u);
    // The program path and its blank, then a blank before every argument.
    EXPECT_EQ(commandLine(0), "X:\\farm\\bin\\win64\\kxClient.exe  -tag \"my render\" -Service -LocalDataFolder D:\\data "
                              "-ThreadCheckFolderPD D:\\tc");
    // The pause after every start, and nothing announced for a client.
    EXPECT_EQ(f.clock.sleeps, (std::vector<uint32_t>{50, 250}));
    EXPECT_EQ(f.mainLog().find("Starting"), std::string::npos);
}

TEST_F(EntryStart, FarmServerIsAnnouncedWithItsPathAndReason) {
    std::string cfg = clientCfg;
    cfg.replace(cfg.find("kxClient"), 8, "kxServer");
    load(cfg + "writeLogFile=1\r\n");
    EXPECT_TRUE(entry().startProgram(str500("Service started."), str500(), _textList(), false));
    EXPECT_NE(f.mainLog().find("] Starting ... ( X:\\farm\\bin\\win64\\kxServer.exe Service started. )\r\n"), std::string::npos)
        << f.mainLog();
}

TEST_F(EntryStart, WatchedProgramGoesToTheLoginUserStartByDefault) {
    std::string cfg = clientCfg;
    cfg.erase(cfg.find("changeUser=0\r\n"), 14);
    load(cfg);
    entry().startProgram(str500("Process was not found"), str500(), _textList(), false);
    EXPECT_TRUE(launcher.commandLines.empty()); // never through the service-account launch
}

TEST_F(EntryStart, CommanderUnderTheServiceAccountWhateverChangeUserSays) {
    std::string cfg = clientCfg;
    cfg.erase(cfg.find("changeUser=0\r\n"), 14);
    load(cfg + "writeLogFile=1\r\n");
    std::string commander = f.path("kxClientcommander.exe");
    writeFile(commander, "stand-in");
    _textList args;
    for (const char* a : {"-shutdown", "-kxRoot", "X:\\farm"}) args.append(a);
    EXPECT_TRUE(entry().startProgram(str500("kxClientcommander shutdown"), str500(commander.c_str()), args, true));
    ASSERT_EQ(launcher.commandLines.size(), 1u);
    EXPECT_EQ(commandLine(0), commander + "  -shutdown -kxRoot X:\\farm");
    EXPECT_NE(f.mainLog().find("] Starting  " + commander + " ... ( kxClientcommander shutdown\r\n"), std::string::npos)
        << f.mainLog();
    EXPECT_EQ(f.clock.sleeps, (std::vector<uint32_t>{50, 250})); // the file was there at once
}

TEST_F(EntryStart, MissingCommanderIsAwaitedFifteenSecondsThenReported) {
    load(clientCfg);
    std::string missing = f.path("kxServercommander.exe");
    std::remove(missing.c_str());
    launcher.results = {-1};
    EXPECT_FALSE(entry().startProgram(str500("kxServercommander ShutdownServer"), str500(missing.c_str()), _textList(), true));
    EXPECT_EQ(f.clock.sleeps, (std::vector<uint32_t>{5000, 5000, 5000, 250}));
    std::string errors = f.errorLog();
    EXPECT_NE(errors.find("Unable to find overrideExe file:  " + missing + "\r\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("Unable to execute  " + missing + " "), std::string::npos) << errors;
}

TEST_F(EntryStart, CommanderThatAppearsDuringTheWaitIsStartedWithoutAnError) {
    load(clientCfg);
    std::string late = f.path("kxServercommander.exe");
    std::remove(late.c_str());
    f.clock.at(7000, [&] { writeFile(late, "stand-in"); });
    EXPECT_TRUE(entry().startProgram(str500("kxServercommander RestartServer"), str500(late.c_str()), _textList(), true));
    EXPECT_EQ(f.clock.sleeps, (std::vector<uint32_t>{5000, 5000, 50, 250}));
    EXPECT_EQ(f.errorLog().find("Unable to find overrideExe file"), std::string::npos);
}

TEST_F(EntryStart, RecoveryLineOnceAfterErrors) {
    load(clientCfg);
    f.service->logError("something went wrong");
    ASSERT_TRUE(f.service->errorLogged);
    EXPECT_TRUE(entry().startProgram(str500("Process was not found"), str500(), _textList(), false));
    EXPECT_TRUE(entry().startProgram(str500("Process was not found"), str500(), _textList(), false));
    std::string errors = f.errorLog();
    std::size_t first = errors.find("Sucessfully started  ");
    EXPECT_NE(first, std::string::npos) << errors;
    EXPECT_EQ(errors.find("Sucessfully started", first + 1), std::string::npos);
    EXPECT_FALSE(f.service->errorLogged);
}

TEST_F(EntryStart, AFailedCommanderLeavesTheRecoveryLineForTheProgram) {
    load(clientCfg);
    std::string commander = f.path("kxClientcommander.exe");
    writeFile(commander, "stand-in");
    f.service->logError("something went wrong");
    EXPECT_TRUE(entry().startProgram(str500("kxClientcommander shutdown"), str500(commander.c_str()), _textList(), true));
    EXPECT_EQ(f.errorLog().find("Sucessfully started"), std::string::npos);
    EXPECT_TRUE(f.service->errorLogged);
}

TEST_F(EntryStart, LaunchFailureIsReportedWithTheSystemText) {
    load(clientCfg);
    launcher.results = {-1};
    EXPECT_FALSE(entry().startProgram(str500("Process was not found"), str500(), _textList(), false));
    EXPECT_NE(f.errorLog().find("Unable to execute  X:\\farm\\bin\\win64\\kxClient.exe "), std::string::npos) << f.errorLog();
}

TEST_F(EntryStart, ProgramPathBeyondTheLaunchCapacityIsNotCut) {
    load(clientCfg);
    std::string longPath = "X:\\" + std::string(250, 'p') + "\\kxClient.exe";
    EXPECT_FALSE(entry().startProgram(str500("test"), str500(longPath.c_str()), _textList(), true));
    EXPECT_TRUE(launcher.commandLines.empty());
    EXPECT_NE(f.errorLog().find("Unable to execute  " + longPath + " Path longer than 250 characters"), std::string::npos);
}

// A path that fits in 250 characters may still not fit once the launch has put it in quotes
// (it holds a blank) or added ".exe" (it has no extension): such a path is refused whole.
TEST_F(EntryStart, ProgramPathThatDoesNotFitWithItsQuotesAndExtensionIsNotCut) {
    struct {
        bool blank, extension;
        int length; // as configured
        bool started;
    } cases[] = {
        {false, true, 250, true}, {true, true, 248, true},  {true, true, 249, false}, {true, true, 250, false},
        {false, false, 246, true}, {false, false, 247, false}, {true, false, 244, true}, {true, false, 245, false},
    };
    load(clientCfg);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + (c.blank ? " blank" : "") + (c.extension ? " .exe" : ""));
        std::string path = c.blank ? "X:\\a b\\" : "X:\\ab\\";
        std::string end = c.extension ? ".exe" : "";
        path += std::string(static_cast<std::size_t>(c.length) - path.size() - end.size(), 'p') + end;
        ASSERT_EQ(static_cast<int>(path.size()), c.length);
        launcher.commandLines.clear();
        writeFile(f.path("kxAutostartservice_Errors.log"), "");
        EXPECT_EQ(entry().startProgram(str500("test"), str500(path.c_str()), _textList(), true), c.started);
        if (c.started) {
            ASSERT_EQ(launcher.commandLines.size(), 1u);
            std::string whole = (c.blank ? "\"" + path + (c.extension ? "" : ".exe") + "\"" : path + (c.extension ? "" : ".exe")) + " ";
            EXPECT_EQ(commandLine(0), whole);
        } else {
            EXPECT_TRUE(launcher.commandLines.empty());
            EXPECT_NE(f.errorLog().find("Unable to execute  " + path + " Path longer than 250 characters"), std::string::npos)
                << f.errorLog();
        }
    }
}

// A program of the 32-bit farm finds its commander in the 32-bit cache, never in the 64-bit one.
TEST_F(EntryStart, CommanderCacheFollowsTheProgramsBitness) {
    std::string cfg = clientCfg;
    cfg.replace(cfg.find("win64"), 5, "win32");
    load(cfg);
    std::string lc32 = f.path("lc32\\kxServercommander.exe");
    std::string lc64 = f.path("lc64\\kxServercommander.exe");
#ifdef _WIN32
    std::filesystem::create_directories(f.path("lc32"));
    std::filesystem::create_directories(f.path("lc64"));
#endif
    for (const std::string& stale : {f.path("kxServercommander.exe"), lc32, lc64}) std::remove(stale.c_str());
    writeFile(lc64, "stand-in");
    str500 out;
    EXPECT_STREQ(entry().commanderPath("Server", out).c_str(), "X:\\farm\\bin\\win32\\kxServercommander.exe");
    writeFile(lc32, "stand-in");
    EXPECT_EQ(std::string(entry().commanderPath("Server", out).c_str()), lc32);
    std::remove(lc32.c_str());
    std::remove(lc64.c_str());
}

// The commander beside the service wins, then the one in the cache of the program's bitness,
// then the one beside the program (not checked).
TEST_F(EntryStart, CommanderPathCandidates) {
    load(clientCfg);
    std::string beside = f.path("kxServercommander.exe");
    std::string cached = f.path("lc64\\kxServercommander.exe");
#ifdef _WIN32
    std::filesystem::create_directories(f.path("lc64"));
#endif
    for (const std::string& stale : {beside, cached, f.path("kxClientcommander.exe")}) std::remove(stale.c_str());
    str500 out;
    EXPECT_STREQ(entry().commanderPath("Server", out).c_str(), "X:\\farm\\bin\\win64\\kxServercommander.exe");
    writeFile(cached, "stand-in");
    EXPECT_EQ(std::string(entry().commanderPath("Server", out).c_str()), cached);
    writeFile(beside, "stand-in");
    EXPECT_EQ(std::string(entry().commanderPath("Server", out).c_str()), beside);
    EXPECT_EQ(std::string(entry().commanderPath("Client", out).c_str()), std::string("X:\\farm\\bin\\win64\\kxClientcommander.exe"));
    std::remove(beside.c_str());
    std::remove(cached.c_str());
}

#ifndef _WIN32
// The Linux daemon: the login user's start hands the launcher the account, the mask and the
// argument vector; a failure in the child is a failed start with its reason; the commander runs
// in the daemon's account. Its configuration and logs are real Linux files, so only natively.
class EntryStartLinux : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        exe = (folder / "kxAutostartservice").string();
        setModuleFileNameOverride(exe.c_str());
        service = newServiceObject();
        char arg0[] = "kxAutostartservice";
        char* argv[] = {arg0, nullptr};
        service->resolveStartupPaths(1, argv);
    }
    void TearDown() override {
        deleteServiceObject(service);
        setModuleFileNameOverride(nullptr);
        std::filesystem::remove_all(folder);
    }
    void load(const std::string& cfg) {
        std::ofstream(folder / "kxAutostartservice.cfg") << cfg;
        ASSERT_TRUE(service->init());
    }
    std::string read(const char* name) { return readFile(folder / name); }

    targetSystemScope rules{targetSystem::linuxSystem};
    virtualClock clock{1765000000, 3600000};
    std::filesystem::path folder = std::filesystem::absolute("entry_start_linux");
    std::string exe;
    _kxAutostartservice* service = nullptr;
    fakeLauncher launcher;
};

TEST_F(EntryStartLinux, LoginUserStartGetsTheAccountTheMaskAndTheArgumentVector) {
    load("loginUser=render\nloginPassword=secret\nlinuxUMask=22\nThreadToCheckPath=/var/tc/\n"
         "addParam=-tag;my render\nExecutable=debug/farm/bin/lx64/kxClient\n");
    _watchProcess& entry = service->entries[0];
    EXPECT_STREQ(entry.processName.c_str(), "kxClient");
    ASSERT_TRUE(entry.startProgram(str500("Process was not found"), str500(), _textList(), false));
    ASSERT_EQ(launcher.linuxStarts.size(), 1u);
    const auto& start = launcher.linuxStarts[0];
    EXPECT_EQ(start.program, "/farm/bin/lx64/kxClient");
    EXPECT_EQ(start.user, "render");
    EXPECT_TRUE(start.umaskSet);
    EXPECT_EQ(start.umaskBits, 022u);
    ASSERT_EQ(start.arguments.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(start.arguments.begin(), start.arguments.begin() + 6),
              (std::vector<std::string>{"-tag", "my render", "-Service", "-ThreadCheckFolderPD", "/var/tc", "-user"}));
    EXPECT_EQ(start.arguments[6].rfind("/render/kxCA", 0), 0u);
    EXPECT_TRUE(launcher.commandLines.empty());
    ASSERT_NE(entry.startedAt, 0u); // the grace after the start runs on the monotonic clock
    EXPECT_LE(monotonicNowMs() - entry.startedAt, 1000u);

    // The configuration asks for a local copy: said once, however often the file is read.
    entry.startProgram(str500("Process was not found"), str500(), _textList(), false);
    std::string mainLog = read("kxAutostartservice.log");
    std::string notice = "Local copy is not made on Linux: the programs start from their configured paths.";
    ASSERT_NE(mainLog.find(notice), std::string::npos) << mainLog;
    EXPECT_EQ(mainLog.find(notice), mainLog.rfind(notice));
}

TEST_F(EntryStartLinux, FailureInTheChildIsAFailedStart) {
    load("loginUser=render\nExecutable=debug/farm/bin/lx64/kxClient\nNoLocalCopy=1\n");
    launcher.linuxResults.push_back({-1, "setuid failed: Operation not permitted"});
    _watchProcess& entry = service->entries[0];
    EXPECT_FALSE(entry.startProgram(str500("Process was not found"), str500(), _textList(), false));
    EXPECT_EQ(entry.startedAt, 0);
    EXPECT_NE(read("kxAutostartservice_Errors.log")
                  .find("Unable to start process as user  /farm/bin/lx64/kxClient setuid failed: Operation not permitted"),
              std::string::npos)
        << read("kxAutostartservice_Errors.log");
    EXPECT_EQ(read("kxAutostartservice.log").find("Local copy is not made"), std::string::npos);
}

TEST_F(EntryStartLinux, CommanderRunsInTheDaemonsAccount) {
    load("loginUser=render\nloginPassword=secret\nlinuxUMask=27\nExecutable=debug/farm/bin/lx64/kxClient\n");
    std::ofstream(folder / "kxClientcommander") << "stand-in";
    _textList arguments;
    arguments.append(u"-shutdown");
    str500 commander;
    service->entries[0].commanderPath("Client", commander);
    EXPECT_EQ(std::string(commander.c_str()), (folder / "kxClientcommander").string());
    EXPECT_TRUE(service->entries[0].startProgram(str500("Shutdown"), commander, arguments, true));
    ASSERT_EQ(launcher.linuxStarts.size(), 1u);
    EXPECT_EQ(launcher.linuxStarts[0].user, "");
    EXPECT_EQ(launcher.linuxStarts[0].arguments, std::vector<std::string>{"-shutdown"});
    EXPECT_EQ(launcher.linuxStarts[0].umaskBits, 027u);
}

#endif

// A stop request during any wait of a start ends that wait at once, and every later pause of
// the start too (the stop event is auto-reset: the first wait consumes it); each cut pause moves
// the service's check point on. Without the stop each of these starts waits 5 s or more. A
// retry cut by the stop is not made: where the next logon or creation would succeed, no program
// is created after the request.
int progressReports = 0;
void countProgress() { ++progressReports; }

// The processes a start as the login user tried to create.
std::size_t creations(const fakeUserStart& users) {
    return static_cast<std::size_t>(std::count_if(users.calls.begin(), users.calls.end(),
                                                  [](const std::string& call) { return call.rfind("create ", 0) == 0; }));
}

TEST(StopDuringAStart, EveryKindOfWaitEndsAtTheRequest) {
    struct stopCase {
        const char* what;
        std::string cfg;
        std::deque<uint32_t> logons, creations;
        std::string overrideExe; // a commander that is not there
    };
    const std::string login = "loginUser=render\r\nloginPassword=secret\r\nNoLocalCopy=1\r\n";
    const stopCase cases[] = {
        {"logon retries", login + "Executable=debugX:\\farm\\bin\\win64\\kxClient.exe\r\n", {1326, 1326, 1326, 1326}, {}, ""},
        {"creation retries", login + "Executable=debugX:\\farm\\bin\\win64\\kxClient.exe\r\n", {}, std::deque<uint32_t>(7, 53), ""},
        {"a logon that would succeed after the stop", login + "Executable=debugX:\\farm\\bin\\win64\\kxClient.exe\r\n", {1326}, {}, ""},
        {"a creation that would succeed after the stop", login + "Executable=debugX:\\farm\\bin\\win64\\kxClient.exe\r\n", {}, {53}, ""},
        {"share waits and the copy rules' wait",
         "loginUser=render\r\nloginPassword=secret\r\nchangeUser=0\r\nExecutable=debugX:\\nowhere\\bin\\win64\\kxClient.exe\r\n", {}, {}, ""},
        {"a commander not there yet", login + "changeUser=0\r\nExecutable=debugX:\\farm\\bin\\win64\\kxClient.exe\r\n", {}, {},
         "X:\\farm\\bin\\win64\\kxClientcommander.exe"},
    };
    for (const stopCase& c : cases) {
        SCOPED_TRACE(c.what);
        serviceFixture f("stop_during_start");
        fakeLauncher launcher;
        fakeUserStart users;
        users.logonResults = c.logons;
        users.createResults = c.creations;
        f.writeCfg(c.cfg);
        ASSERT_TRUE(f.service->init()) << f.errorLog();
        bool stop = false;
        f.clock.eventSignalled = [&](void*) {
            bool was = stop;
            stop = false;
            return was;
        };
        progressReports = 0;
        setStopWatch({&stop, countProgress});
        uint64_t begin = f.clock.elapsedMs();
        std::size_t createdBeforeTheStop = 0, launchedBeforeTheStop = 0;
        f.clock.at(1000, [&] {
            stop = true;
            createdBeforeTheStop = creations(users);
            launchedBeforeTheStop = launcher.requests.size();
        });
        bool commander = !c.overrideExe.empty();
        f.service->entries[0].startProgram(str500("test"), str500(c.overrideExe.c_str()), _textList(), commander);
        uint64_t took = f.clock.elapsedMs() - begin;
        EXPECT_LE(took, 1100u) << "the start went on waiting after the stop request";
        EXPECT_EQ(creations(users), createdBeforeTheStop) << "a program was created as the login user after the stop request";
        if (!commander)
            EXPECT_EQ(launcher.requests.size(), launchedBeforeTheStop) << "a program was launched after the stop request";
        EXPECT_TRUE(stopSeen());
        EXPECT_GE(progressReports, 1) << "the check point did not move";
        // A program is not started once the stop is seen; a commander (the stop's own channel) is.
        EXPECT_FALSE(f.service->entries[0].startProgram(str500("test"), str500(), _textList(), false));
        setStopWatch({});
    }
}

// Without a stop the same pauses keep their length, and the loop learns of a stop a pause took.
TEST(StopDuringAStart, PausesKeepTheirLengthAndTheLoopSeesAConsumedStop) {
    serviceFixture f("stop_pause_length");
    bool stop = false;
    f.clock.eventSignalled = [&](void*) {
        bool was = stop;
        stop = false;
        return was;
    };
    setStopWatch({&stop, countProgress});
    EXPECT_TRUE(pauseUnlessStopped(5000));
    EXPECT_EQ(f.clock.elapsedMs(), 5000u);
    f.clock.at(700, [&] { stop = true; });
    EXPECT_FALSE(pauseUnlessStopped(5000));
    EXPECT_EQ(f.clock.elapsedMs(), 5700u);
    stopEvent = &stop;
    EXPECT_FALSE(f.service->loopWait());
    EXPECT_TRUE(f.service->stopRequested());
    EXPECT_EQ(f.clock.elapsedMs(), 5700u);
    stopEvent = nullptr;
    setStopWatch({});
}

} // namespace
} // namespace kx::test
