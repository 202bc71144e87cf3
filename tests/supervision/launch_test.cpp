// The service-account launch as the system sees it: the command line it is handed, the
// extension rule, the pause after a start, and the entry's parameter pairs as arguments.
#include "supervision/launch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "argument_lists.h"
#include "base/platform_rules.h"
#include "fake_launcher.h"
#include "virtual_clock.h"

namespace kx {
namespace {

using namespace kx::test;

// What fits the launch's 250 characters: on Windows with the ".exe" and the quotes the command
// line adds, on Linux the path as it is.
TEST(LaunchPath, FitsWithWhatTheCommandLineAdds) {
    struct fitCase {
        targetSystem system;
        std::u16string path;
        bool fits;
    };
    const std::u16string plain = u"/farm/bin/lx64/" + std::u16string(233, u'p');  // 248, no extension
    const std::u16string blank = u"/farm/a b/lx64/" + std::u16string(234, u'p'); // 249, a blank
    const fitCase cases[] = {
        {targetSystem::linuxSystem, plain, true},   {targetSystem::windowsSystem, plain, false},
        {targetSystem::linuxSystem, blank, true},   {targetSystem::windowsSystem, blank, false},
        {targetSystem::linuxSystem, plain + u"pp", true}, {targetSystem::linuxSystem, plain + u"ppp", false},
    };
    for (const fitCase& c : cases) {
        targetSystemScope rules(c.system);
        EXPECT_EQ(launchPathFits(textView<char16_t>(c.path.data(), c.path.size())), c.fits) << c.path.size();
    }
}

class Launch : public ::testing::Test {
protected:
    virtualClock clock;
    fakeLauncher launcher;
};

TEST_F(Launch, ProgramPathGetsExeUnlessItNamesAProgram) {
    struct {
        std::u16string application;
        std::u16string commandLine;
    } cases[] = {
        {u"C:\\farm\\bin\\win64\\kxClient", u"C:\\farm\\bin\\win64\\kxClient.exe "},
        {u"C:\\farm\\kxClient.EXE", u"C:\\farm\\kxClient.EXE "},
        {u"C:\\farm\\run.bat", u"C:\\farm\\run.bat "},
        {u"C:\\farm\\run.Bat", u"C:\\farm\\run.Bat "},
        {u"C:\\farm\\tool.cOM", u"C:\\farm\\tool.cOM "},
        {u"C:\\farm\\notes.exe.txt", u"C:\\farm\\notes.exe.txt.exe "},
        {u"C:\\farm\\exe", u"C:\\farm\\exe.exe "},
        {u"C:\\Program Files\\x\\y", u"\"C:\\Program Files\\x\\y.exe\" "},
        {u"C:/farm/x", u"C:\\farm\\x.exe "},
        // The extension still fits in the path's 250 characters.
        {std::u16string(246, u'p'), std::u16string(246, u'p') + u".exe "},
    };
    for (const auto& c : cases) {
        launcher.commandLines.clear();
        EXPECT_EQ(launchProcess(fixedOf<250>(c.application), _textList()), 4000 + (&c - cases)) << shown(c.application);
        ASSERT_EQ(launcher.commandLines.size(), 1u);
        EXPECT_EQ(launcher.commandLines[0], c.commandLine) << shown(c.application);
    }
}

TEST_F(Launch, ArgumentsFollowTheProgram) {
    launchProcess(fixedOf<250>(u"C:\\farm\\kxServercommander.exe"), listOf({u"-ShutdownServer", u"-kxRoot", u"C:\\my farm\\"}));
    ASSERT_EQ(launcher.commandLines.size(), 1u);
    EXPECT_EQ(launcher.commandLines[0], u"C:\\farm\\kxServercommander.exe  -ShutdownServer -kxRoot \"C:\\my farm\"\\");
}

TEST_F(Launch, PausesOnlyAfterASuccessfulStart) {
    launcher.results = {1234, -1};
    EXPECT_EQ(launchProcess(fixedOf<250>(u"a.exe"), _textList()), 1234);
    EXPECT_EQ(clock.sleeps, std::vector<uint32_t>{50});
    EXPECT_EQ(launchProcess(fixedOf<250>(u"b.exe"), _textList()), -1);
    EXPECT_EQ(clock.sleeps, std::vector<uint32_t>{50});
    EXPECT_EQ(launcher.commandLines.size(), 2u);
}

TEST_F(Launch, PathWhoseExtensionOrQuotesDoNotFitStartsNothing) {
    // 247 + ".exe" and 249 + two quotes are 251: cut, they would name another program.
    for (const std::u16string& application : {std::u16string(247, u'p'), u"C:\\a b\\" + std::u16string(238, u'p') + u".exe"}) {
        ASSERT_EQ(application.size(), application[0] == u'p' ? 247u : 249u);
        EXPECT_EQ(launchProcess(fixedOf<250>(application), _textList()), -1) << shown(application);
    }
    EXPECT_TRUE(launcher.commandLines.empty());
}

TEST_F(Launch, NewConsoleWithDefaultPlaceAndTheServicesInput) {
    ASSERT_GE(launchProcess(wstr250(u"C:\\farm\\kxClient.exe"), _textList()), 0);
    ASSERT_EQ(launcher.requests.size(), 1u);
    const launchRequest& r = launcher.requests[0];
    EXPECT_EQ(r.creationFlags, 0x410u); // CREATE_NEW_CONSOLE | CREATE_UNICODE_ENVIRONMENT
    EXPECT_EQ(r.startupSize, 104u);
    for (uint32_t field : {r.x, r.y, r.xSize, r.ySize}) EXPECT_EQ(field, 0x80000000u); // CW_USEDEFAULT
    EXPECT_EQ(r.startupFlags, 0u);
    EXPECT_TRUE(r.serviceStandardInput);
}

TEST_F(Launch, EmptyPathStartsNothing) {
    EXPECT_EQ(launchProcess(wstr250(), listOf({u"-x"})), -1);
    EXPECT_TRUE(launcher.commandLines.empty());
    EXPECT_TRUE(clock.sleeps.empty());
}

TEST(DefaultArguments, ParameterPairsInOrder) {
    struct pair {
        const char* name;
        const char* value;
    };
    struct {
        std::vector<pair> pairs;
        uint32_t paramCount;
        std::vector<std::u16string> expected;
    } cases[] = {
        {{}, 0, {}},
        {{{"-Service", ""}, {"-kxRoot", "C:\\Farm"}, {"-ThreadCheckFolderPD", "C:\\tc"}},
         3,
         {u"-Service", u"-kxRoot", u"C:\\Farm", u"-ThreadCheckFolderPD", u"C:\\tc"}},
        // A pair without a name still gives its value, an empty pair nothing.
        {{{"", "lonely"}, {"", ""}, {"-Debug", ""}}, 3, {u"lonely", u"-Debug"}},
        // Only the counted pairs are used.
        {{{"-a", "1"}, {"-b", "2"}}, 1, {u"-a", u"1"}},
        // Bytes beyond ASCII go through the code page (Latin-1 here and in Wine's default one),
        // so the program reads what the configuration says, not a sign-extended byte.
        {{{"-OMN", "r\xE9nder-007"}}, 1, {u"-OMN", u"r\u00E9nder-007"}},
    };
    for (const auto& c : cases) {
        auto block = std::make_unique<programCfg>();
        for (std::size_t i = 0; i < c.pairs.size(); ++i) {
            block->params[i].name.assign(c.pairs[i].name);
            block->params[i].value.assign(c.pairs[i].value);
        }
        block->paramCount = c.paramCount;
        _textList arguments = defaultArguments(*block);
        std::vector<std::u16string> got;
        for (int i = 0; i < arguments.count; ++i) got.emplace_back(arguments.items[i].characters, arguments.items[i].length);
        EXPECT_EQ(got, c.expected) << "case " << (&c - cases);
    }
}

TEST(DefaultArguments, CountBeyondThePlacesStopsAtTheLast) {
    auto block = std::make_unique<programCfg>();
    for (auto& pair : block->params) pair.name.assign("-p");
    block->paramCount = 1000;
    EXPECT_EQ(defaultArguments(*block).count, 15);
}

} // namespace
} // namespace kx
