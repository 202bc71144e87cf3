// A watched entry starting a real stand-in program under the service's account: the program
// receives exactly the parameters of its block, the process table finds it by any spelling of
// its image name, and terminateExecutable ends it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "service_fixture.h"
#include "standin_record.h"

namespace kx::test {
namespace {

std::vector<std::wstring> blockArguments(const programCfg& block) {
    std::vector<std::wstring> arguments;
    for (uint32_t i = 0; i < block.paramCount; ++i)
        for (const str500* text : {&block.params[i].name, &block.params[i].value})
            if (text->isNotEmpty()) arguments.push_back(wideOfUtf8(text->c_str()));
    return arguments;
}

uint32_t pidOf(_processTable& table, const char* upperName) {
    table.refreshTable();
    for (int32_t i = 0; i < table.count; ++i)
        if (std::string(table.entry(i).name.c_str()) == upperName) return table.entry(i).pid;
    return 0;
}

TEST(EntryStartWin, StandinReceivesTheParametersOfItsBlockAndIsKilledByName) {
    standinFarm farm;
    ASSERT_TRUE(farm.ready());
    // An image name of this test's own: tests run side by side in one prefix, and the kill by
    // name would end another test's kxClient.exe.
    const std::wstring program = farm.bin + L"\\kxClientEntryStart.exe";
    ASSERT_TRUE(farm.copyProgram(L"kxClient", program));
    std::string client = utf8Of(program);
    std::string farmRoot = utf8Of(farm.farm);
    if (!farmRoot.empty() && farmRoot.back() == '\\') farmRoot.pop_back();

    serviceFixture f("entry_start_win");
    f.writeCfg("loginUser=render\r\nloginPassword=secret\r\nchangeUser=0\r\nNoLocalCopy=1\r\nuseClientName=node-\r\n"
               "LocalDataFolder=" + utf8Of(farm.root) + "\\data\\\r\n"
               "ThreadToCheckPath=" + utf8Of(farm.root) + "\\tc\r\n"
               "addParam=-kxRoot;" + farmRoot + "\r\n"
               "addParam=-scene;C:\\my scenes\\shot 1\\\r\n"
               "addParam=-title;say \"hi\" it's me\r\n"
               "addParam=-trail;C:\\out\\\\\r\n"
               "addParam=-empty\r\n"
               "Executable=debug" + client + "\r\n");
    ASSERT_TRUE(f.service->init()) << f.errorLog();
    _watchProcess& entry = f.service->entries[0];
    const programCfg& block = *entry.programCfg;
    // What the block holds is what the program must see: every kind of parameter is there.
    std::vector<std::wstring> expected = blockArguments(block);
    for (const wchar_t* name : {L"-Service", L"-kxRoot", L"-LocalDataFolder", L"-ThreadCheckFolderPD", L"-OMN", L"-scene"})
        EXPECT_NE(std::find(expected.begin(), expected.end(), std::wstring(name)), expected.end()) << utf8Of(name);

    ASSERT_TRUE(entry.startProgram(str500("Process was not found"), str500(), _textList(), false)) << f.errorLog();
    _processTable& table = f.service->processTable();
    // Whatever fails below, the program does not outlive the test.
    struct killer {
        _watchProcess& entry;
        _processTable& table;
        ~killer() {
            table.refreshTable();
            entry.terminateExecutable();
        }
    } cleanup{entry, table};
    uint32_t pid = 0;
    ASSERT_TRUE(waitUntil([&] { return (pid = pidOf(table, "KXCLIENTENTRYSTART.EXE")) != 0; }, 5000));
    standinStart start;
    ASSERT_TRUE(waitUntil([&] { return standinFarm::startOf(program, pid, start); }, 5000));
    expected.insert(expected.begin(), program);
    EXPECT_EQ(start.argv, expected);

    for (const char* spelling : {"kxClientEntryStart.exe", "KXCLIENTENTRYSTART.EXE", "kxcliententrystart"})
        EXPECT_TRUE(table.findProcess(str25(spelling), true)) << spelling;

    entry.terminateExecutable();
    EXPECT_TRUE(waitUntil([&] { return !table.findProcess(str25("kxClientEntryStart"), true); }, 5000));
    EXPECT_EQ(f.errorLog().find("Unable to"), std::string::npos) << f.errorLog();
}

} // namespace
} // namespace kx::test
