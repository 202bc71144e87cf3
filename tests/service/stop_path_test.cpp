// The stop path in virtual time: the client's reinstall marker beside the service, the shutdown
// requests to the farm programs, the wait for each and the kills. Running processes are
// scripted and kills recorded through the process seams; commanders are started through the
// launcher seam. Under Windows the farm folder "spfarm" is a real folder tree, on the build
// host its backslash paths are flat file names.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "base/time_text.h"
#include "fake_launcher.h"
#include "fake_processes.h"
#include "report/status_file.h"
#include "service_fixture.h"

namespace kx::test {
namespace {

namespace fs = std::filesystem;

const std::string farm = "spfarm";
const std::string programFolder = farm + "\\bin\\win64\\";
const std::string shutdownFile = farm + "\\autoload\\service_shutdown.cmd";

class StopPath : public testing::Test {
protected:
    StopPath() {
        for (const auto& item : fs::directory_iterator(fs::current_path()))
            if (item.path().filename().string().rfind(farm, 0) == 0) fs::remove_all(item.path());
        fs::create_directories(farm + "/bin/win64");
        fs::create_directories(farm + "/autoload");
        writeFile(programFolder + "kxServercommander.exe", "");
        writeFile(programFolder + "kxClientcommander.exe", "");
        machine.add(4, 0, u"System");
        f.service->cfg.writeLogFile = true;
    }

    void watch(int index, const char* program) {
        _watchProcess_win& entry = f.service->entries[index];
        entry.programCfg->Executable.assign((programFolder + program).c_str());
        ASSERT_TRUE(entry.applyEntryCfg());
    }
    void serverAndClient() {
        watch(0, "kxServer.exe");
        watch(1, "kxClient.exe");
    }
    std::string marker(const char* extension) const { return f.path((std::string("ReinstallByClient") + extension).c_str()); }
    // A marker file last written `age` seconds before now; none for a negative age.
    void writeMarker(const char* extension, int64_t age) {
        fs::remove(marker(extension));
        if (age < 0) return;
        writeFile(marker(extension), "");
        ASSERT_TRUE(setFileTimes(marker(extension).c_str(), nowSeconds() - age));
    }
    // Whether both programs were asked to shut down: the server's command file, the client's commander.
    bool shutDown() const {
        bool serverAsked = fileExists(shutdownFile);
        bool clientAsked = std::any_of(launcher.commandLines.begin(), launcher.commandLines.end(),
                                       [](const std::u16string& line) { return line.find(u"-shutdown") != std::u16string::npos; });
        EXPECT_EQ(serverAsked, clientAsked);
        return serverAsked && clientAsked;
    }
    int halfSecondPolls() const { return static_cast<int>(std::count(f.clock.sleeps.begin(), f.clock.sleeps.end(), 500u)); }

    serviceFixture f{"stoppath"};
    fakeProcesses machine;
    fakeLauncher launcher;
};

TEST_F(StopPath, ReinstallMarkerYoungerThanTenMinutesLeavesTheProgramsAlone) {
    struct {
        int64_t timeStampAge, infoAge; // seconds; -1: no such file
        bool shutDown;
    } cases[] = {
        {599, -1, false},
        {600, -1, false},
        {601, -1, true},
        {-1, 60, false},
        {-1, 601, true},
        {601, 60, true},   // the time-stamp file decides when it exists
        {60, 4000, false}, // both ways
        {-1, -1, true},
    };
    serverAndClient();
    for (const auto& c : cases) {
        const int n = static_cast<int>(&c - cases);
        // Both run at every stop (a kill in an earlier case ended the client).
        std::erase_if(machine.list, [](const auto& p) { return p.pid >= 700; });
        machine.add(700, 4, u"kxServer.exe");
        machine.add(800, 4, u"kxClient.exe");
        writeMarker(".timestamp", c.timeStampAge);
        writeMarker(".kxinfo", c.infoAge);
        fs::remove(shutdownFile);
        launcher.commandLines.clear();
        writeFile(f.path("kxAutostartservice.log"), "");

        f.service->serviceShutdown();
        EXPECT_EQ(shutDown(), c.shutDown) << n;
        // The time-stamp file goes with a shutdown; the info file is the client's and stays.
        if (c.timeStampAge >= 0) { EXPECT_EQ(fileExists(marker(".timestamp")), !c.shutDown) << n; }
        if (c.infoAge >= 0) { EXPECT_TRUE(fileExists(marker(".kxinfo"))) << n; }
        bool left = f.mainLog().find("ReinstallByClient found, no process shutdown\r\n") != std::string::npos;
        EXPECT_EQ(left, !c.shutDown) << n;
        if (c.shutDown) { EXPECT_NE(f.mainLog().find("Writing command file to shutdown server  Service shutdown\r\n"), std::string::npos) << n; }
    }
}

TEST_F(StopPath, SlowProgramsEachGetTwentySecondsAndOnlyTheClientIsKilled) {
    serverAndClient();
    machine.add(700, 4, u"kxServer.exe");
    machine.add(800, 4, u"kxClient.exe");
    f.service->serviceShutdown();
    EXPECT_EQ(machine.killed, std::vector<uint32_t>{800});
    // The server's five seconds after its request, then twenty for each of the two programs;
    // the third entry has no program and is not waited for.
    EXPECT_EQ(halfSecondPolls(), 10 + 40 + 40);
}

TEST_F(StopPath, StuckProgramIsKilledRightAfterItsOwnWait) {
    watch(0, "kxClient.exe");
    watch(1, "kxServer.exe");
    machine.add(700, 4, u"kxServer.exe");
    machine.add(800, 4, u"kxClient.exe");
    // Requests end after about 5.5 s, the client's wait after about 25.5 s, the server's after 45.5 s.
    std::vector<uint32_t> killedMidway;
    f.clock.at(35000, [&] { killedMidway = machine.killed; });
    f.service->serviceShutdown();
    EXPECT_EQ(killedMidway, std::vector<uint32_t>{800});
    EXPECT_EQ(machine.killed, std::vector<uint32_t>{800});
}

TEST_F(StopPath, ProgramEndingDuringItsWaitIsNotKilled) {
    watch(0, "kxClient.exe");
    machine.add(800, 4, u"kxClient.exe");
    f.clock.at(3000, [&] { machine.list.pop_back(); });
    f.service->serviceShutdown();
    EXPECT_TRUE(machine.killed.empty());
    EXPECT_LT(f.clock.elapsedMs(), 5000u);
}

// The status says "stopping" from the stop path's first step, while the programs are asked and
// awaited (up to twenty seconds each), and "stopped" with the reason at its end.
TEST_F(StopPath, StatusSaysStoppingWhileTheProgramsAreAwaited) {
    watch(0, "kxClient.exe");
    machine.add(800, 4, u"kxClient.exe");
    f.service->writeStatus();
    const std::string statusFile = f.path("kxAutostartservice.status");
    statusRecord before;
    ASSERT_TRUE(parseStatus(readFile(statusFile), before));
    ASSERT_EQ(before.state, "running");
    statusRecord during;
    bool read = false;
    f.clock.at(10000, [&] { read = parseStatus(readFile(statusFile), during); });
    f.service->serviceShutdown();
    ASSERT_GT(f.clock.elapsedMs(), 10000u) << "the stop path did not wait for the client";
    ASSERT_TRUE(read);
    EXPECT_EQ(during.state, "stopping");
    EXPECT_EQ(during.stoppedAt, 0);
    statusRecord after;
    ASSERT_TRUE(parseStatus(readFile(statusFile), after));
    EXPECT_EQ(after.state, "stopped");
    EXPECT_EQ(after.stopReason, "stop requested");
}

TEST_F(StopPath, NothingRunningNothingTerminated) {
    serverAndClient();
    machine.add(900, 4, u"explorer.exe");
    f.service->serviceShutdown();
    // Not asked either: a request would wait on the share for the programs' next start.
    EXPECT_FALSE(shutDown());
    EXPECT_FALSE(fileExists(shutdownFile));
    EXPECT_TRUE(launcher.commandLines.empty());
    EXPECT_TRUE(machine.killed.empty());
    EXPECT_TRUE(std::none_of(machine.calls.begin(), machine.calls.end(),
                             [](const std::string& call) { return call.rfind("open", 0) == 0; }));
    EXPECT_EQ(halfSecondPolls(), 0);
}

TEST_F(StopPath, OnlyProgramsThatRunAreAskedToShutDown) {
    struct {
        const char* what;
        bool serverRuns, clientRuns, blind;
        bool serverAsked, clientAsked;
    } cases[] = {
        {"server only", true, false, false, true, false},
        {"client only", false, true, false, false, true},
        // Without a listing nobody can tell: every program is asked, as before.
        {"processes cannot be listed", false, false, true, true, true},
    };
    serverAndClient();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::erase_if(machine.list, [](const auto& p) { return p.pid >= 700; });
        if (c.serverRuns) machine.add(700, 4, u"kxServer.exe");
        if (c.clientRuns) machine.add(800, 4, u"kxClient.exe");
        // The last cycle saw both: the stop path looks again.
        machine.add(701, 4, u"kxServer.exe");
        machine.add(801, 4, u"kxClient.exe");
        ASSERT_TRUE(f.service->processTable().refreshTable());
        std::erase_if(machine.list, [](const auto& p) { return p.pid == 701 || p.pid == 801; });
        machine.snapshotFails = c.blind;
        fs::remove(shutdownFile);
        launcher.commandLines.clear();
        f.service->shutdownAll("Service shutdown");
        machine.snapshotFails = false;
        EXPECT_EQ(fileExists(shutdownFile), c.serverAsked);
        bool clientAsked = std::any_of(launcher.commandLines.begin(), launcher.commandLines.end(),
                                       [](const std::u16string& line) { return line.find(u"-shutdown") != std::u16string::npos; });
        EXPECT_EQ(clientAsked, c.clientAsked);
    }
}

TEST_F(StopPath, EveryRequestGoesOutBeforeTheFirstWait) {
    // The server is asked first and gets its five seconds; the client's commander follows at
    // once, not after the server's twenty-second wait.
    serverAndClient();
    machine.add(700, 4, u"kxServer.exe");
    machine.add(800, 4, u"kxClient.exe");
    std::size_t startedBy8s = 0;
    f.clock.at(8000, [&] { startedBy8s = launcher.commandLines.size(); });
    f.service->serviceShutdown();
    ASSERT_EQ(startedBy8s, 1u);
    EXPECT_NE(launcher.commandLines[0].find(u"-shutdown"), std::u16string::npos);
    EXPECT_TRUE(fileExists(shutdownFile));
}

TEST_F(StopPath, EntriesWithoutAProgramAreNeitherAskedNorWaitedForNorKilled) {
    // The second entry watched a helper until a new configuration switched it off; the helper
    // still runs and ignores requests.
    watch(0, "kxClient.exe");
    watch(1, "kxHelper.exe");
    f.service->entries[1].programCfg->Executable.clear();
    ASSERT_TRUE(f.service->entries[1].applyEntryCfg());
    EXPECT_FALSE(f.service->entries[1].enabled);
    EXPECT_TRUE(f.service->entries[1].processName.isEmpty());
    EXPECT_FALSE(f.service->entries[1].isServer);
    machine.add(800, 4, u"kxClient.exe");
    machine.add(900, 4, u"kxHelper.exe");
    f.clock.at(1000, [&] { std::erase_if(machine.list, [](const auto& p) { return p.pid == 800; }); });
    f.service->serviceShutdown();
    EXPECT_TRUE(machine.killed.empty());
    EXPECT_LT(f.clock.elapsedMs(), 5000u);

    // While processes cannot be listed, the entries without a program cost no time: the client
    // gets its twenty seconds, nobody else anything.
    f.clock.sleeps.clear();
    machine.add(800, 4, u"kxClient.exe");
    machine.snapshotFails = true;
    f.service->entries[1].enabled = true; // a stale flag without a name changes nothing
    f.service->serviceShutdown();
    machine.snapshotFails = false;
    EXPECT_EQ(halfSecondPolls(), 40);
    EXPECT_TRUE(std::none_of(machine.killed.begin(), machine.killed.end(), [](uint32_t pid) { return pid == 900; }));
}

// A program this run started keeps its orderly end when a re-read takes its entry away or names
// another program there: the server gets its command file, the client its commander and, still
// there after its wait, the kill; a program the run never started is left alone.
TEST_F(StopPath, ProgramsStartedInThisRunAreStoppedAfterAReReadRemovedTheirEntry) {
    struct {
        const char* what;
        const char* serverAfter; // the first entry's program after the re-read; "" none
        const char* clientAfter;
        bool startedBefore;
    } cases[] = {
        {"both entries removed", "", "", true},
        {"both entries point to other programs", "kxOther.exe", "kxRender.exe", true},
        {"removed, but never started in this run", "", "", false},
        // The client moved to the first entry: stopped once, by that entry.
        {"the client moved to the other entry", "kxClient.exe", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (_watchProcess_win& entry : f.service->entries) entry.startedInRun = false;
        serverAndClient();
        // Started under the service's account, from the share (no file to read again: the
        // running configuration stays).
        f.service->cfg.changeUser = false;
        if (c.startedBefore)
            for (int i = 0; i < 2; ++i) {
                f.service->cfg.programs[i].localCopy = false;
                launcher.results = {4000 + i};
                ASSERT_TRUE(f.service->entries[i].startProgram(str500("Service started."), str500(), _textList(), false));
            }
        // What a re-read that succeeds does to the entries.
        f.service->cfg.programs[0].Executable.assign(*c.serverAfter ? (programFolder + c.serverAfter).c_str() : "");
        f.service->cfg.programs[1].Executable.assign(*c.clientAfter ? (programFolder + c.clientAfter).c_str() : "");
        ASSERT_TRUE(f.service->applyCfg(false));

        std::erase_if(machine.list, [](const auto& p) { return p.pid >= 700; });
        machine.add(700, 4, u"kxServer.exe");
        machine.add(800, 4, u"kxClient.exe");
        machine.killed.clear();
        fs::remove(shutdownFile);
        launcher.commandLines.clear();
        f.service->serviceShutdown();
        const bool moved = std::string(c.serverAfter) == "kxClient.exe";
        EXPECT_EQ(fileExists(shutdownFile), c.startedBefore);
        const auto clientAsked = std::count_if(launcher.commandLines.begin(), launcher.commandLines.end(), [](const std::u16string& line) {
            return line.find(u"kxClientcommander") != std::u16string::npos && line.find(u"-shutdown") != std::u16string::npos;
        });
        EXPECT_EQ(clientAsked, c.startedBefore ? 1 : 0);
        EXPECT_EQ(machine.killed, c.startedBefore ? std::vector<uint32_t>{800} : std::vector<uint32_t>{});
        EXPECT_EQ(occurrences(f.mainLog(), "no longer configured for its entry"), moved ? 1 : (c.startedBefore ? 2 : 0)) << f.mainLog();
        writeFile(f.path("kxAutostartservice.log"), "");
    }
}

} // namespace
} // namespace kx::test
