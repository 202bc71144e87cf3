// The command line handed to CreateProcessW: the exact text for the cases the farm relies on,
// and random argument lists read back by the documented Windows splitting rules.
#include "supervision/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "argument_lists.h"
#include "windows_argv.h"

namespace kx {
namespace {

using namespace kx::test;

std::u16string built(const std::u16string& application, const std::vector<std::u16string>& arguments) {
    wstr1000 line = buildCommandLine(fixedOf<250>(application), listOf(arguments));
    return std::u16string(line.characters, line.length);
}

TEST(CommandLine, ExactText) {
    struct {
        std::u16string application;
        std::vector<std::u16string> arguments;
        std::u16string expected;
    } cases[] = {
        // The program path: quoted when it holds a blank, slashes turned, one blank after it.
        {u"C:\\Program Files\\x\\y.exe", {}, u"\"C:\\Program Files\\x\\y.exe\" "},
        {u"C:/farm/x.exe", {u"-Service"}, u"C:\\farm\\x.exe  -Service"},
        {u"\"C:\\Program Files\\x\\y.exe\"", {}, u"\"C:\\Program Files\\x\\y.exe\" "},
        {u"C:\\a b/c.exe\"", {}, u"C:\\a b\\c.exe\" "},
        {u"", {u"a", u"b"}, u" a b"},
        // Arguments as the farm programs have always received them.
        {u"x.exe", {u"C:\\data\\"}, u"x.exe  C:\\data\\"},
        {u"x.exe", {u"C:\\my data\\"}, u"x.exe  \"C:\\my data\"\\"},
        {u"x.exe", {u""}, u"x.exe  \"\""},
        {u"x.exe", {u"it's", u"a\tb", u"a b"}, u"x.exe  \"it's\" \"a\tb\" \"a b\""},
        {u"x.exe", {u"a\"b", u"a\\\"b", u"say \"hi\""}, u"x.exe  a\\\"b a\\\\\\\"b \"say \\\"hi\\\"\""},
        {u"x.exe", {u"-kxRoot", u"\\\\srv\\farm"}, u"x.exe  -kxRoot \\\\srv\\farm"},
        // Runs of backslashes: doubled before a double quote, and kept outside the closing quote.
        {u"x.exe", {u"a b\\\\"}, u"x.exe  \"a b\"\\\\"},
        {u"x.exe", {u"a\\\\\"b"}, u"x.exe  a\\\\\\\\\\\"b"},
        {u"x.exe", {u"a\\\\\"b c"}, u"x.exe  \"a\\\\\\\\\\\"b c\""},
        {u"x.exe", {u"a \"\\"}, u"x.exe  \"a \\\"\"\\"},
        {u"x.exe", {u"a\\\\b c\\"}, u"x.exe  \"a\\\\b c\"\\"},
        // An argument that begins with a double quote is its producer's: only a backslash before a
        // double quote is doubled, and one with a blank is quoted once more.
        {u"x.exe", {u"\"C:\\d\\\""}, u"x.exe  \"C:\\d\\\\\""},
        {u"x.exe", {u"\"x y\""}, u"x.exe  \"\"x y\"\""},
        {u"x.exe", {u"\"x y\\"}, u"x.exe  \"\"x y\"\\"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(built(c.application, c.arguments), c.expected) << shown(c.application) << " " << shown(c.arguments);
}

TEST(CommandLine, CutAtCapacity) {
    // A program path with a blank that fills its 250 characters loses its closing quote.
    std::u16string longPath = u"C:\\a b\\" + std::u16string(243, u'p');
    wstr1000 line = buildCommandLine(fixedOf<250>(longPath), _textList());
    EXPECT_EQ(std::u16string(line.characters, line.length), u"\"" + longPath.substr(0, 249) + u" ");

    // The whole line stops at 1000 characters, in the middle of an argument if need be.
    std::vector<std::u16string> arguments(3, std::u16string(400, u'q'));
    line = buildCommandLine(fixedOf<250>(u"x.exe"), listOf(arguments));
    ASSERT_EQ(line.length, 1000);
    EXPECT_EQ(line.characters[1000], 0);
    std::u16string expected = u"x.exe  " + arguments[0] + u" " + arguments[1] + u" " + arguments[2];
    EXPECT_EQ(std::u16string(line.characters, line.length), expected.substr(0, 1000));
}

// The oracle itself, on the examples the Windows documentation gives.
TEST(CommandLine, SplitterFollowsTheDocumentedExamples) {
    struct {
        std::u16string line;
        std::vector<std::u16string> argv;
        bool ambiguous;
    } cases[] = {
        {u"p \"a b c\" d e", {u"p", u"a b c", u"d", u"e"}, false},
        {u"p \"ab\\\"c\" \"\\\\\" d", {u"p", u"ab\"c", u"\\", u"d"}, false},
        {u"p a\\\\\\b d\"e f\"g h", {u"p", u"a\\\\\\b", u"de fg", u"h"}, false},
        {u"p a\\\\\\\"b c d", {u"p", u"a\\\"b", u"c", u"d"}, false},
        {u"p a\\\\\\\\\"b c\" d e", {u"p", u"a\\\\b c", u"d", u"e"}, false},
        {u"\"C:\\a b\\p.exe\"  x\t\ty  ", {u"C:\\a b\\p.exe", u"x", u"y"}, false},
        {u"p \"\" \"\"", {u"p", u"", u""}, false},
        {u"p \"a\"\"b\"", {u"p"}, true},
        {u"\"p q\"x", {u"p q"}, true},
    };
    for (const auto& c : cases) {
        splitLine split = splitCommandLine(c.line);
        EXPECT_EQ(split.ambiguous, c.ambiguous) << shown(c.line);
        if (!c.ambiguous) {
            EXPECT_EQ(split.argv, c.argv) << shown(c.line);
        }
    }
}

TEST(CommandLine, RandomListsSplitBackUnchanged) {
    argumentGenerator generator(20240611);
    for (int round = 0; round < 3000; ++round) {
        argumentList list = generator.fittingList();
        wstr1000 line = buildCommandLine(list.application, list.arguments);
        std::u16string text(line.characters, line.length);
        splitLine split = splitCommandLine(text);
        ASSERT_FALSE(split.ambiguous) << shown(text);
        ASSERT_EQ(split.argv, list.expected) << "line " << shown(text);
    }
}

} // namespace
} // namespace kx
