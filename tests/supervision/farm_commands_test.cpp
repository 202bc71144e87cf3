// The shutdown and restart requests to the farm programs: the command files in the farm's
// "autoload" folder (real files in the test's folder) and the commander programs, started
// through the launcher seam. The farm is the relative folder "fcfarm"; under Windows its
// sub-folders are real, on the build host a backslash path is one flat file name.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "service_fixture.h"
#include "argument_lists.h"
#include "base/error_text.h"
#include "fake_launcher.h"
#include "fake_processes.h"
#include "base/safe_file.h"
#include "supervision/command_file.h"
#include "windows_argv.h"

namespace kx::test {
namespace {

namespace fs = std::filesystem;

uint32_t deniedError() { return 5; }
uint32_t deniedMessage(uint32_t, char* buffer, uint32_t capacity) {
    return static_cast<uint32_t>(std::snprintf(buffer, capacity, "Access denied"));
}
uint32_t noMessageWide(uint32_t, char16_t*, uint32_t) { return 0; }
uint32_t noMessage(uint32_t, char*, uint32_t) { return 0; }
// One wording on every host: "Error 5: Access denied."
const errorMessageSource denied{deniedError, deniedMessage, noMessageWide, noMessage};

const std::string farm = "fcfarm";
const std::string programFolder = farm + "\\bin\\win64\\";
const std::string autoload = farm + "\\autoload\\";
const std::string shutdownFile = autoload + "service_shutdown.cmd";

class FarmCommands : public testing::Test {
protected:
    FarmCommands() {
        setErrorMessageSource(&denied);
        for (const auto& item : fs::directory_iterator(fs::current_path()))
            if (item.path().filename().string().rfind(farm, 0) == 0) fs::remove_all(item.path());
        fs::create_directories(farm + "/bin/win64");
        fs::create_directories(farm + "/autoload");
        // The commanders lie beside the programs: neither the service's folder nor its cache
        // holds one.
        writeFile(programFolder + "kxServercommander.exe", "");
        writeFile(programFolder + "kxClientcommander.exe", "");
        // A machine with processes but no farm program: every exit wait ends at once.
        machine.add(4, 0, u"System");
    }
    ~FarmCommands() override { setErrorMessageSource(nullptr); }

    _watchProcess_win& watch(int index, const char* program) {
        _watchProcess_win& entry = f.service->entries[index];
        entry.programCfg->Executable.assign((programFolder + program).c_str());
        EXPECT_TRUE(entry.applyEntryCfg());
        return entry;
    }
    _watchProcess_win& server() { return watch(0, "kxServer.exe"); }
    _watchProcess_win& client() { return watch(1, "kxClient.exe"); }

    // Keeps the command file from being opened. Under Windows the "autoload" folder is simply
    // missing; a flat name on the build host can always be created, so a folder takes its place.
    void blockCommandFile(const std::string& path) {
        fs::remove_all(farm + "/autoload");
#ifndef _WIN32
        fs::create_directories(path);
#else
        (void)path;
#endif
    }
    // The one commander start, split as Windows splits it.
    std::vector<std::u16string> commanderStart() {
        EXPECT_EQ(launcher.commandLines.size(), 1u);
        if (launcher.commandLines.empty()) return {};
        splitLine split = splitCommandLine(launcher.commandLines[0]);
        EXPECT_FALSE(split.ambiguous);
        return split.argv;
    }

    serviceFixture f{"farmcommands"};
    fakeLauncher launcher;
    fakeProcesses machine;
};

std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

TEST_F(FarmCommands, ServerShutdownAppendsToTheCommandFile) {
    struct {
        const char* earlier; // null: no file yet
    } cases[] = {{nullptr}, {"RestartServer\r\n\r\n"}, {"half a line"}};
    for (const auto& c : cases) {
        fs::remove(shutdownFile);
        if (c.earlier) writeFile(shutdownFile, c.earlier);
        server().shutdownProgram("Service shutdown");
        EXPECT_EQ(readFile(shutdownFile), std::string(c.earlier ? c.earlier : "") + "ShutdownServer\r\n\r\n");
    }
    EXPECT_TRUE(launcher.commandLines.empty());
    EXPECT_NE(f.mainLog().find("Writing command file to shutdown server  Service shutdown\r\n"), std::string::npos) << f.mainLog();
    EXPECT_EQ(f.errorLog(), "");
}

TEST_F(FarmCommands, RestartCommandNamesTheThreadAndGoesToTheServer) {
    // A client's entry too writes into the farm folder above its own program.
    for (_watchProcess_win* entry : {&server(), &client()}) {
        const std::string file = autoload + "service_restart_main.cmd";
        fs::remove(file);
        entry->sendRestartCommand("main");
        EXPECT_EQ(readFile(file), "RestartServer\r\n\r\n") << entry->processName.c_str();
    }
    EXPECT_TRUE(launcher.commandLines.empty());
    EXPECT_NE(f.errorLog().find("Write command file:  " + autoload + "service_restart_main.cmd\r\n"), std::string::npos)
        << f.errorLog();
}

TEST_F(FarmCommands, HardRestartRemovesExactlyThatCommandFile) {
    const std::vector<std::string> others = {"service_restart_mainloop.cmd", "service_restart_render.cmd", "service_shutdown.cmd"};
    for (const std::string& name : others) writeFile(autoload + name, "x");
    server().sendRestartCommand("main");
    ASSERT_TRUE(fileExists(autoload + "service_restart_main.cmd"));
    server().removeRestartCommand("main");
    EXPECT_FALSE(fileExists(autoload + "service_restart_main.cmd"));
    for (const std::string& name : others) EXPECT_TRUE(fileExists(autoload + name)) << name;
    server().removeRestartCommand("main"); // nothing left to delete: no harm, no line
    EXPECT_EQ(lineCount(f.errorLog()), 1) << f.errorLog(); // the "Write command file: " line
}

TEST_F(FarmCommands, UnopenableCommandFileFallsBackToTheServerCommander) {
    struct {
        bool restart;
        const char* command;
        const char* failure;
        const char* reason;
    } cases[] = {
        {false, "-ShutdownServer", "Shutting down kxServer via command file failed (trying kxServercommander next).   ",
         "kxServercommander ShutdownServer"},
        {true, "-RestartServer", "Restarting kxServer via command file failed (trying kxServercommander next):  ",
         "kxServercommander RestartServer"},
    };
    for (const auto& c : cases) {
        launcher.commandLines.clear();
        const std::string file = c.restart ? autoload + "service_restart_main.cmd" : shutdownFile;
        blockCommandFile(file);
        if (c.restart) server().sendRestartCommand("main");
        else server().shutdownProgram("Service shutdown");
        const std::string commander = programFolder + "kxServercommander.exe";
        EXPECT_EQ(commanderStart(), (std::vector<std::u16string>{wide(commander), wide(c.command), u"-kxRoot", wide(farm)}));
#ifdef _WIN32
        const std::string why = "Error 5: Access denied.";
#else
        // The folder in the file's place is refused by name.
        const std::string why = file + " is not a regular file";
#endif
        EXPECT_NE(f.errorLog().find(c.failure + why + "\r\n"), std::string::npos) << f.errorLog();
        EXPECT_NE(f.mainLog().find(std::string("Starting  ") + commander + " ... ( " + c.reason), std::string::npos) << f.mainLog();
        EXPECT_EQ(f.errorLog().find("Execute failed"), std::string::npos);
    }
}

// The file calls, except that a write takes only part of the text, or a close that did close
// the file reports an error, as on a full disk or a share whose session dropped.
class failingFileCalls final : public commandFileCalls {
public:
    failingFileCalls() { setCommandFileCalls(this); }
    ~failingFileCalls() override { setCommandFileCalls(nullptr); }
    bool write(safeFile& file, const char* text, std::size_t size) override {
        if (!failWrite) return commandFileCalls::write(file, text, size);
        commandFileCalls::write(file, text, size / 2);
        return false;
    }
    bool close(safeFile& file) override { return commandFileCalls::close(file) && !failClose; }
    bool failWrite = false, failClose = false;
};

TEST_F(FarmCommands, CommandFileThatWasNotWrittenWholeIsCutBackAndTheCommanderAsked) {
    struct {
        bool restart, failWrite;
        const char* command;
        const char* failure;
    } cases[] = {
        {false, true, "-ShutdownServer", "Shutting down kxServer via command file failed (trying kxServercommander next).   Error 5: Access denied."},
        {false, false, "-ShutdownServer", "Shutting down kxServer via command file failed (trying kxServercommander next).   Error 5: Access denied."},
        {true, true, "-RestartServer", "Restarting kxServer via command file failed (trying kxServercommander next):  Error 5: Access denied."},
        {true, false, "-RestartServer", "Restarting kxServer via command file failed (trying kxServercommander next):  Error 5: Access denied."},
    };
    const std::string earlier = "RestartServer\r\n\r\n"; // not read by the server yet
    // The file held a request before, or was not there at all: then the one this append created
    // goes again, rather than staying empty on the farm.
    for (bool existed : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.command) + (c.failWrite ? " write" : " close") + (existed ? " existing" : " new"));
            const std::string file = c.restart ? autoload + "service_restart_main.cmd" : shutdownFile;
            if (existed) writeFile(file, earlier);
            else fs::remove(file);
            launcher.commandLines.clear();
            {
                failingFileCalls calls;
                calls.failWrite = c.failWrite;
                calls.failClose = !c.failWrite;
                if (c.restart) server().sendRestartCommand("main");
                else server().shutdownProgram("Service shutdown");
            }
            if (existed) EXPECT_EQ(readFile(file), earlier);
            else EXPECT_FALSE(fileExists(file));
            const std::string commander = programFolder + "kxServercommander.exe";
            EXPECT_EQ(commanderStart(), (std::vector<std::u16string>{wide(commander), wide(c.command), u"-kxRoot", wide(farm)}));
            EXPECT_NE(f.errorLog().find(c.failure), std::string::npos) << f.errorLog();
        }
    }
}

// The calls of base/safe_file.h, except that the chosen name shows as a link on its handle: Wine
// shows a file link as its target, so under Wine a plain file stands for that target here, and
// natively the test plants a real symbolic link as well.
class linkAtName final : public safeFileCalls {
public:
    explicit linkAtName(std::string name) : name(std::move(name)) { setSafeFileCalls(this); }
    ~linkAtName() override { setSafeFileCalls(nullptr); }
    bool facts(nativeFile file, const char* path, openedFacts& out) override {
        if (!safeFileCalls::facts(file, path, out)) return false;
        if (std::string(path).find(name) != std::string::npos) out.link = true;
        return true;
    }
    std::string name;
};

// A render job plants a link at the shutdown command file, to a file only the service account
// may write: nothing is appended to that file, the refusal names the file, and the server is
// asked through its commander instead.
TEST_F(FarmCommands, LinkAtTheCommandFileIsRefusedAndTheCommanderAsked) {
    const std::string target = farm + "_rootonly.txt";
    writeFile(target, "system only\r\n");
    std::error_code linkError;
    fs::create_symlink(fs::absolute(target), shutdownFile, linkError);
    std::string written = linkError ? shutdownFile : target;
    if (linkError) writeFile(shutdownFile, "system only\r\n");
    {
        linkAtName link("service_shutdown.cmd");
        server().shutdownProgram("Service shutdown");
    }
    EXPECT_EQ(readFile(written), "system only\r\n");
    const std::string commander = programFolder + "kxServercommander.exe";
    EXPECT_EQ(commanderStart(), (std::vector<std::u16string>{wide(commander), u"-ShutdownServer", u"-kxRoot", wide(farm)}));
    EXPECT_EQ(occurrences(f.errorLog(), "Shutting down kxServer via command file failed (trying kxServercommander next).   " + shutdownFile +
                                            " is a link\r\n"),
              1)
        << f.errorLog();
    fs::remove(target);
}

TEST_F(FarmCommands, ClientIsShutDownOnlyThroughItsCommander) {
    client().shutdownProgram("Service shutdown");
    const std::string commander = programFolder + "kxClientcommander.exe";
    EXPECT_EQ(commanderStart(), (std::vector<std::u16string>{wide(commander), u"-shutdown", u"-kxRoot", wide(farm)}));
    EXPECT_FALSE(fileExists(shutdownFile));
    EXPECT_EQ(machine.walks, 0); // the client is not waited for
    EXPECT_EQ(f.clock.sleeps.back(), 100u);
}

TEST_F(FarmCommands, FailedCommanderStartIsReported) {
    struct {
        bool isClient;
        const char* commander;
    } cases[] = {{true, "kxClientcommander.exe"}, {false, "kxServercommander.exe"}};
    for (const auto& c : cases) {
        launcher.results = {-1};
        if (c.isClient) {
            client().shutdownProgram("Service shutdown");
        } else {
            blockCommandFile(shutdownFile);
            server().shutdownProgram("Service shutdown");
        }
        std::string line = "Execute failed " + programFolder + c.commander + " Error 5: Access denied.\r\n";
        EXPECT_NE(f.errorLog().find(line), std::string::npos) << f.errorLog();
    }
}

TEST_F(FarmCommands, ServerGetsFiveSecondsToLeave) {
    machine.add(4, 0, u"System");
    machine.add(700, 4, u"kxServer.exe");
    server().shutdownProgram("Service shutdown");
    // Ten polls of half a second, then the pause that ends every shutdown request.
    std::vector<uint32_t> expected(10, 500);
    expected.push_back(100);
    EXPECT_EQ(f.clock.sleeps, expected);
    EXPECT_TRUE(machine.killed.empty());
}

TEST_F(FarmCommands, EntryWithoutProgramSendsNothing) {
    _watchProcess_win& none = f.service->entries[2];
    none.shutdownProgram("Service shutdown");
    none.sendRestartCommand("main");
    EXPECT_TRUE(launcher.commandLines.empty());
    EXPECT_TRUE(f.clock.sleeps.empty());
    EXPECT_EQ(f.errorLog(), "");
}

} // namespace
} // namespace kx::test
