// The stand-in farm programs themselves, started as the service starts them: what they record,
// their thread-check files, the command files and the commanders. Real processes under Wine,
// so every wait polls with a short bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/win.h"
#include "standin_record.h"

namespace kx {
namespace {

using namespace kx::test;

// Exact, whole-string comparison in order; an empty list never matches.
bool hasEvent(const std::vector<std::string>& events, const std::string& text) {
    for (const std::string& e : events)
        if (e == text) return true;
    return false;
}

// Puts each event on its own indented line for a failure message; an empty list gives an empty
// string.
std::string shownEvents(const std::vector<std::string>& events) {
    std::string out;
    for (const std::string& e : events) out += "\n  " + e;
    return out;
}

// Wraps the path in double quotes so blanks in it keep it one argument; quotes inside it are not
// escaped.
std::wstring inQuotes(const std::wstring& path) { return L"\"" + path + L"\""; }

class Standin : public ::testing::Test {
protected:
    // A failed assertion here ends the test before its body runs, so no test starts programs that
    // are not there.
    void SetUp() override { ASSERT_TRUE(farm.ready()) << "the stand-ins must be beside the test program"; }
    standinFarm farm;
};

TEST_F(Standin, RecordsEveryStartAsGiven) {
    std::wstring client = farm.program(L"kxClient");
    // Written once, yet each of the three starts below must end with 7, so the control file is
    // read again at every start.
    ASSERT_TRUE(standinFarm::writeControl(client, "# the next start ends at once\nexit 7\n"));
    struct {
        std::wstring tail;
        std::vector<std::wstring> arguments;
    } cases[] = {
        {L"", {}},
        {L"-Service -kxRoot C:\\farm", {L"-Service", L"-kxRoot", L"C:\\farm"}},
        {L"\"a b\" \"\" x\\\"y \"tab\there\" \"C:\\my data\"\\ r\u00e9nder \u4e2d\u6587 a\\\\b",
         {L"a b", L"", L"x\"y", L"tab\there", L"C:\\my data\\", L"r\u00e9nder", L"\u4e2d\u6587", L"a\\\\b"}},
    };
    // Third case: a closing quote followed by a backslash still yields the trailing backslash,
    // `x\"y` gives `x"y`, and `a\\b` keeps both backslashes since no quote follows.
    for (const auto& c : cases) {
        // An empty tail adds no blank, so the recorded command line must match this text exactly.
        std::wstring line = inQuotes(client) + (c.tail.empty() ? L"" : L" " + c.tail);
        uint32_t pid = farm.start(line);
        ASSERT_NE(pid, 0u);
        EXPECT_EQ(farm.waitForExit(pid, 5000), 7);
        standinStart start;
        // The tail goes into the failure message, so a broken case can be told apart.
        ASSERT_TRUE(standinFarm::startOf(client, pid, start)) << utf8Of(c.tail);
        EXPECT_EQ(start.role, "client");
        EXPECT_EQ(start.path, client);
        EXPECT_EQ(start.commandLine, line);
        // argv[0] is the program path without its quotes, followed by the case's arguments.
        std::vector<std::wstring> expected{client};
        expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(start.argv, expected) << utf8Of(c.tail);
        EXPECT_TRUE(hasEvent(standinFarm::eventsOf(client, pid), "exit 7 told by the control file"));
    }
    // Every start is added to the same record.
    int starts = 0;
    // `compare` is zero only when the first six characters are `start `, so shorter lines never
    // count.
    for (const std::string& line : standinFarm::recordLines(client)) starts += line.compare(0, 6, "start ") == 0;
    EXPECT_EQ(starts, 3);
}

TEST_F(Standin, ThreadFilesStayFreshUntilTheControlFileSaysHang) {
    std::wstring server = farm.program(L"kxServer");
    std::wstring folder = farm.root + L"\\tc";
    ASSERT_TRUE(standinFarm::writeControl(server, "thread main\nthread render\n"));
    // The folder is passed with a trailing backslash, and the files are expected directly inside
    // it, named after each thread.
    uint32_t pid = farm.start(inQuotes(server) + L" -ThreadCheckFolderPD " + folder + L"\\");
    ASSERT_NE(pid, 0u);
    std::wstring mainFile = folder + L"\\main", renderFile = folder + L"\\render";
    // `lastWriteOf` gives 0 for a missing file, so this waits up to 3 s until both files exist.
    ASSERT_TRUE(waitUntil([&] { return lastWriteOf(mainFile) != 0 && lastWriteOf(renderFile) != 0; }, 3000));

    uint64_t first = lastWriteOf(mainFile);
    EXPECT_TRUE(waitUntil([&] { return lastWriteOf(mainFile) > first; }, 2000)) << "main is not rewritten";

    // The control file is read again while the program runs. The whole file is rewritten, so both
    // thread lines stay.
    ASSERT_TRUE(standinFarm::writeControl(server, "thread main\nthread render\nhang main\n"));
    ASSERT_TRUE(standinFarm::waitForEvent(server, pid, "hang main", 2000)) << shownEvents(standinFarm::eventsOf(server, pid));
    uint64_t hungAt = lastWriteOf(mainFile), renderAt = lastWriteOf(renderFile);
    // Long enough for render's file to be rewritten again, while main's must stay at `hungAt`.
    Sleep(1200);
    EXPECT_EQ(lastWriteOf(mainFile), hungAt) << "main is still rewritten";
    EXPECT_GT(lastWriteOf(renderFile), renderAt) << "render stopped too";
    // A hung thread only stops its file; the process keeps running.
    EXPECT_TRUE(farm.isRunning(pid));
}

TEST_F(Standin, ServerFollowsItsCommandFiles) {
    std::wstring server = farm.program(L"kxServer");
    std::wstring shutdownFile = farm.autoload + L"\\service_shutdown.cmd";
    std::wstring restartFile = farm.autoload + L"\\service_restart_main.cmd";
    ASSERT_TRUE(standinFarm::writeControl(server, "thread main\nignoreshutdown\n"));
    // Left over from an earlier run: removed unread, not obeyed.
    ASSERT_TRUE(writeBytes(shutdownFile, "ShutdownServer\r\n\r\n"));
    Sleep(50);
    // No -kxRoot: the farm is three folders above the program.
    uint32_t pid = farm.start(inQuotes(server) + L" -Service");
    ASSERT_NE(pid, 0u);
    ASSERT_TRUE(standinFarm::waitForEvent(server, pid, "stale service_shutdown.cmd removed unread", 3000))
        << shownEvents(standinFarm::eventsOf(server, pid));
    // A zero write time means the stale file was deleted.
    EXPECT_EQ(lastWriteOf(shutdownFile), 0u);

    ASSERT_TRUE(writeBytes(restartFile, "RestartServer\r\n\r\n"));
    ASSERT_TRUE(standinFarm::waitForEvent(server, pid, "restart main", 3000));
    EXPECT_EQ(lastWriteOf(restartFile), 0u);
    EXPECT_TRUE(farm.isRunning(pid));

    // With `ignoreshutdown` the request is logged but the server stays up.
    ASSERT_TRUE(writeBytes(shutdownFile, "ShutdownServer\r\n\r\n"));
    ASSERT_TRUE(standinFarm::waitForEvent(server, pid, "shutdown ignored (service_shutdown.cmd)", 3000));
    EXPECT_TRUE(farm.isRunning(pid));

    // Without `ignoreshutdown` the next shutdown file ends the server with exit 0, and the file is
    // consumed.
    ASSERT_TRUE(standinFarm::writeControl(server, "thread main\n"));
    ASSERT_TRUE(writeBytes(shutdownFile, "ShutdownServer\r\n\r\n"));
    EXPECT_EQ(farm.waitForExit(pid, 3000), 0);
    EXPECT_EQ(lastWriteOf(shutdownFile), 0u);
    std::vector<std::string> events = standinFarm::eventsOf(server, pid);
    // Events show the file's contents with CR and LF written as the escapes `\r\n`.
    EXPECT_TRUE(hasEvent(events, "restart main (service_restart_main.cmd: RestartServer\\r\\n\\r\\n)")) << shownEvents(events);
    EXPECT_TRUE(hasEvent(events, "command service_shutdown.cmd: ShutdownServer\\r\\n\\r\\n")) << shownEvents(events);
    EXPECT_TRUE(hasEvent(events, "exit 0 shutdown (service_shutdown.cmd)")) << shownEvents(events);
}

// The client reads no command files: the service only ever writes them for the farm server.
TEST_F(Standin, ClientLeavesTheShutdownFileToTheServer) {
    std::wstring client = farm.program(L"kxClient");
    std::wstring shutdownFile = farm.autoload + L"\\service_shutdown.cmd";
    uint32_t pid = farm.start(inQuotes(client));
    ASSERT_NE(pid, 0u);
    // Waiting for this event first means the client is running and knows its farm root before the
    // file appears.
    ASSERT_TRUE(standinFarm::waitForEvent(client, pid, "farm root", 3000));
    ASSERT_TRUE(writeBytes(shutdownFile, "ShutdownServer\r\n\r\n"));
    Sleep(600);
    EXPECT_TRUE(farm.isRunning(pid));
    // The file is still there after 600 ms, so the client neither read nor removed it.
    EXPECT_NE(lastWriteOf(shutdownFile), 0u);
}

// The commanders live elsewhere (beside the service) and find the program through -kxRoot.
TEST_F(Standin, CommandersReachTheRunningProgram) {
    struct {
        const wchar_t* commander;
        const wchar_t* request;
        const wchar_t* program;
        bool exits;
        std::string event;
    } cases[] = {
        {L"kxClientcommander", L"-shutdown", L"kxClient", true, "exit 0 shutdown (commander -shutdown)"},
        {L"kxServercommander", L"-ShutdownServer", L"kxServer", true, "exit 0 shutdown (commander -ShutdownServer)"},
        {L"kxServercommander", L"-RestartServer", L"kxServer", false, "restart (commander -RestartServer)"},
        {L"kxClientcommander", L"-RestartServer", L"kxClient", false, "request -RestartServer ignored"},
    };
    for (const auto& c : cases) {
        std::wstring program = farm.program(c.program);
        // The commander sits in the service folder, away from the program, so it can find the
        // program only through `-kxRoot`.
        std::wstring commander = farm.program(c.commander, farm.service);
        ASSERT_TRUE(farm.copyProgram(c.commander, commander));
        // The program gets the farm with a trailing backslash; the commander below gets it without
        // one.
        uint32_t pid = farm.start(inQuotes(program) + L" -kxRoot " + farm.farm + L"\\");
        ASSERT_NE(pid, 0u);
        ASSERT_TRUE(standinFarm::waitForEvent(program, pid, "farm root", 3000));

        std::wstring line = inQuotes(commander) + L" " + c.request + L" -kxRoot " + farm.farm;
        uint32_t commanderPid = farm.start(line);
        ASSERT_NE(commanderPid, 0u);
        // The commander exits 0 even where the program ignores the request, as the client does
        // with `-RestartServer`.
        EXPECT_EQ(farm.waitForExit(commanderPid, 3000), 0);
        standinStart start;
        ASSERT_TRUE(standinFarm::startOf(commander, commanderPid, start));
        EXPECT_EQ(start.role, "commander");
        EXPECT_EQ(start.argv, (std::vector<std::wstring>{commander, c.request, L"-kxRoot", farm.farm}));

        ASSERT_TRUE(standinFarm::waitForEvent(program, pid, c.event, 3000)) << shownEvents(standinFarm::eventsOf(program, pid));
        EXPECT_TRUE(hasEvent(standinFarm::eventsOf(program, pid), "request " + utf8Of(c.request) + " from " + utf8Of(commander)));
        // The restart cases must leave the program running; the shutdown cases must end it with 0.
        if (c.exits) EXPECT_EQ(farm.waitForExit(pid, 3000), 0);
        else EXPECT_TRUE(farm.isRunning(pid));
    }
}

TEST_F(Standin, ExitsAfterTheTimeTheControlFileGives) {
    std::wstring client = farm.program(L"kxClient");
    ASSERT_TRUE(standinFarm::writeControl(client, "exitafter 0.5 3\n"));
    // Taken before the start, so the measured time also covers starting up.
    ULONGLONG started = GetTickCount64();
    uint32_t pid = farm.start(inQuotes(client));
    ASSERT_NE(pid, 0u);
    // Per the control line, the program exits with code 3 no sooner than 0.5 s after starting.
    EXPECT_EQ(farm.waitForExit(pid, 3000), 3);
    EXPECT_GE(GetTickCount64() - started, 500u);
}

} // namespace
} // namespace kx
