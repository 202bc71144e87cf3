// Built command lines read back by the system's own splitter, CommandLineToArgvW: the cases the
// farm relies on and 10,000 random argument lists. The documented rules the native tests and
// the fuzz target split by are checked against it on the same lines.
#include "supervision/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "argument_lists.h"
#include "base/win.h"
#include "windows_argv.h"

namespace kx {
namespace {

using namespace kx::test;

std::vector<std::u16string> systemSplit(const std::u16string& line) {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(reinterpret_cast<const wchar_t*>(line.c_str()), &count);
    std::vector<std::u16string> result;
    for (int i = 0; argv && i < count; ++i) result.emplace_back(reinterpret_cast<const char16_t*>(argv[i]));
    if (argv) LocalFree(argv);
    return result;
}

std::u16string textOf(const wstr1000& line) { return std::u16string(line.characters, line.length); }

TEST(CommandLineWindows, FarmCasesReadBack) {
    struct {
        std::u16string application;
        std::vector<std::u16string> arguments;
        std::u16string program;
    } cases[] = {
        {u"C:\\Program Files\\x\\y.exe", {u"C:\\data\\", u"C:\\my data\\", u""}, u"C:\\Program Files\\x\\y.exe"},
        {u"C:/farm/x.exe", {u"-LocalDataFolder", u"C:\\Nimbar data\\KX_localdata", u"-Debug"}, u"C:\\farm\\x.exe"},
        {u"\"C:\\a b\\x.exe\"", {u"a b\\\\", u"a\\\\\"b", u"a\\\\\"b c", u"\\\\\\", u"it's", u"\t"}, u"C:\\a b\\x.exe"},
    };
    for (const auto& c : cases) {
        _textList list;
        for (const std::u16string& a : c.arguments) list.append(fixedOf<500>(a).view());
        std::u16string line = textOf(buildCommandLine(fixedOf<250>(c.application), list));
        std::vector<std::u16string> expected{c.program};
        expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(systemSplit(line), expected) << shown(line);
    }
    // The form written for a quoted argument with one trailing backslash is what the system reads
    // back as that argument.
    EXPECT_EQ(systemSplit(u"x.exe  \"C:\\my data\"\\"), (std::vector<std::u16string>{u"x.exe", u"C:\\my data\\"}));
}

TEST(CommandLineWindows, TenThousandRandomListsReadBackUnchanged) {
    argumentGenerator generator(7031);
    for (int round = 0; round < 10000; ++round) {
        argumentList list = generator.fittingList();
        std::u16string line = textOf(buildCommandLine(list.application, list.arguments));
        std::vector<std::u16string> split = systemSplit(line);
        ASSERT_EQ(split, list.expected) << "round " << round << ", line " << shown(line);
        splitLine documented = splitCommandLine(line);
        ASSERT_FALSE(documented.ambiguous) << shown(line);
        ASSERT_EQ(documented.argv, split) << "the documented rules read " << shown(line) << " otherwise";
    }
}

} // namespace
} // namespace kx
