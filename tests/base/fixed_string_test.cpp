#include "base/fixed_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace kx {
namespace {

std::string text(const str500& s) { return std::string(s.characters, s.length); }

TEST(FixedString, AssignCutsAtCapacityAndZeroesTheRest) {
    str500 s;
    std::string long600(600, 'a');
    s.assign(long600.c_str());
    EXPECT_EQ(s.length, 500);
    EXPECT_EQ(s.characters[500], 0);

    s.assign("abc");
    EXPECT_EQ(s.length, 3);
    for (int i = 3; i <= 500; ++i) ASSERT_EQ(s.characters[i], 0) << i;

    s.assign(static_cast<const char*>(nullptr));
    EXPECT_TRUE(s.isEmpty());

    str25 copy;
    copy.assign(str500("0123456789012345678901234567890"));
    EXPECT_EQ(copy.length, 25);
    EXPECT_STREQ(copy.c_str(), "0123456789012345678901234");
}

TEST(FixedString, AppendsAreCutAtCapacity) {
    str500 s;
    s.assign(std::string(499, 'x').c_str());
    s.append("abc");
    EXPECT_EQ(s.length, 500);
    EXPECT_EQ(s.characters[499], 'a');
    EXPECT_EQ(s.characters[500], 0);

    str25 t("abc");
    t.append(static_cast<const char*>(nullptr));
    t.append("");
    EXPECT_STREQ(t.c_str(), "abc");

    // Zero bytes travel inside appendBytes: the length says how much is there.
    str100 bytes;
    const char raw[] = {'a', 0, 'b'};
    bytes.appendBytes(raw, 3);
    EXPECT_EQ(bytes.length, 3);
    EXPECT_EQ(bytes.characters[1], 0);
    EXPECT_EQ(bytes.characters[2], 'b');
    bytes.appendBytes(nullptr, 5);
    bytes.appendBytes(raw, 0);
    EXPECT_EQ(bytes.length, 3);
}

// The length is a public field that callers filling `characters` themselves set; one left
// beyond the capacity counts as a full string, and no append writes behind the array.
TEST(FixedString, AppendToALengthBeyondTheCapacityWritesNothingBehindIt) {
    struct guarded {
        str25 s;
        char guard[64];
    } g;
    std::memset(g.guard, 'G', sizeof(g.guard));
    g.s.assign("abc");
    g.s.length = 30;
    g.s.append("0123456789");
    g.s.append(str100("more"));
    g.s.append('x');
    for (std::size_t i = 0; i < sizeof(g.guard); ++i) ASSERT_EQ(g.guard[i], 'G') << i;
    EXPECT_EQ(g.s.length, 25);
    EXPECT_EQ(g.s.characters[25], 0);
}

TEST(FixedString, AppendNumberNeverFillsTheLastTwoPositions) {
    // length, value, expected length afterwards (capacity 500)
    const std::vector<std::tuple<int, int64_t, int>> cases = {
        {494, 12345, 494}, {493, 12345, 493}, {492, 12345, 497}, {0, -42, 3}, {0, 0, 1}, {496, 7, 497}, {497, 7, 497}, {496, 17, 496}, {495, 17, 497},
    };
    for (auto [start, value, after] : cases) {
        str500 s;
        s.assign(std::string(static_cast<std::size_t>(start), 'x').c_str());
        s.appendNumber(value);
        EXPECT_EQ(s.length, after) << start << " " << value;
        EXPECT_EQ(s.characters[s.length], 0);
    }
    str25 fits;
    fits.appendNumber(INT64_MIN);
    EXPECT_STREQ(fits.c_str(), "-9223372036854775808");
    fits.appendNumber(1); // room 25 - 2 - 20 = 3 is enough for one digit and its terminator
    EXPECT_EQ(fits.length, 21);
    fits.appendNumber(12); // room 2 cannot take two digits and a terminator
    EXPECT_EQ(fits.length, 21);
}

TEST(FixedString, AppendNumberPadded) {
    const std::vector<std::tuple<int64_t, int, std::string>> cases = {
        {5, 3, "005"}, {1234, 3, "1234"}, {7, 0, "7"}, {0, 2, "00"}, {42, 3, "042"},
    };
    for (auto [value, width, expected] : cases) {
        str50 s;
        s.appendNumberPadded(value, width);
        EXPECT_STREQ(s.c_str(), expected.c_str()) << value;
    }
    str25 full;
    full.assign(std::string(24, 'x').c_str());
    full.appendNumberPadded(7, 3);
    EXPECT_EQ(full.length, 25);
    EXPECT_EQ(full.characters[24], '0');
}

TEST(FixedString, SetLengthReadsASigned16BitCount) {
    const std::vector<std::pair<int, int>> cases = {{-1, 0}, {40000, 0}, {600, 500}, {3, 3}, {0, 0}, {65539, 3}};
    for (auto [n, expected] : cases) {
        str500 s("abcdef");
        s.setLength(n);
        EXPECT_EQ(s.length, expected) << n;
        EXPECT_EQ(s.characters[s.length], 0) << n;
    }
}

TEST(FixedString, SyncLengthFindsTheTerminator) {
    str25 s;
    std::memcpy(s.characters, "hello", 6);
    s.syncLength();
    EXPECT_EQ(s.length, 5);
    std::memset(s.characters, 'z', sizeof(s.characters));
    s.syncLength();
    EXPECT_EQ(s.length, 25);
    EXPECT_EQ(s.characters[25], 0);
}

TEST(FixedString, WidenSignExtendsWithoutCodePage) {
    wstr500 w;
    w.widen("a\xE9");
    ASSERT_EQ(w.length, 2);
    EXPECT_EQ(w.characters[0], u'a');
    EXPECT_EQ(w.characters[1], 0xFFE9);
    w.append("\x80");
    EXPECT_EQ(w.characters[2], 0xFF80);
    wstr100 shortWide;
    shortWide.widen(std::string(150, 'q').c_str());
    EXPECT_EQ(shortWide.length, 100);
}

TEST(FixedString, CaseFoldsAsciiLettersOnly) {
    str500 s("abz\xE9[{`~");
    s.toUpper();
    EXPECT_EQ(text(s), "ABZ\xE9[{`~");
    EXPECT_TRUE(equalsNoCase(str500("Hello"), str500("hELLO")));
    EXPECT_FALSE(equalsNoCase(str500("\xE9"), str500("\xC9")));
    EXPECT_FALSE(equalsNoCase(str500("ab"), str500("abc")));
}

TEST(FixedString, CompareNoCase) {
    const std::vector<std::tuple<std::string, std::string, int>> cases = {
        {"abc", "ABCD", -1}, {"abd", "ABC", 1}, {"Abc", "aBC", 0}, {"", "", 0}, {"", "a", -1},
        {"\xE9", "a", 1}, // bytes compare unsigned
        {"_", "a", 1}, // "_" (0x5F) sorts after the folded "A" (0x41)
    };
    for (auto [a, b, sign] : cases) {
        int r = compareNoCase(str500(a.c_str()), str500(b.c_str()));
        int got = r < 0 ? -1 : (r > 0 ? 1 : 0);
        EXPECT_EQ(got, sign) << a << " vs " << b;
    }
    // 16-bit characters compare their storage low byte first: 0x0102 sorts after 0x0201.
    wstr500 x, y;
    x.append(char16_t(0x0102));
    y.append(char16_t(0x0201));
    EXPECT_GT(compareNoCase(x, y), 0);
}

TEST(FixedString, PrefixAndSuffixTests) {
    str500 s("C:\\Farm\\kxServer.exe");
    EXPECT_TRUE(startsWithNoCase(s, "c:\\farm"));
    EXPECT_FALSE(startsWithNoCase(s, ""));
    EXPECT_FALSE(startsWithNoCase(str500(), ""));
    EXPECT_FALSE(startsWithNoCase(str500("ab"), "abc"));
    EXPECT_TRUE(endsWithNoCase(s, ".EXE"));
    EXPECT_FALSE(endsWithNoCase(s, ""));
    EXPECT_FALSE(endsWithNoCase(str500("a.dll.old"), ".dll"));

    // The fixed-string form leaves the prefix folded to upper case.
    str25 prefix("kxserver");
    str25 name("KXSERVER_console.exe");
    EXPECT_TRUE(startsWithNoCase(name, prefix));
    EXPECT_STREQ(prefix.c_str(), "KXSERVER");

    EXPECT_TRUE(startsWithChar(s, 'C'));
    EXPECT_FALSE(startsWithChar(s, 'c'));
    EXPECT_TRUE(endsWithBackslash(str500("C:\\")));
    EXPECT_FALSE(endsWithBackslash(str500()));
}

TEST(FixedString, FindNoCaseMatchesAPlainSearch) {
    const std::vector<std::tuple<std::string, std::string, int, int>> cases = {
        {"C:\\Prog\\BIN\\x", "\\bin\\", 0, 7},
        {"C:\\Prog\\BIN\\x", "\\bin\\", 8, -1},
        {"C:\\Prog\\BIN\\x", "", 0, -1},
        {"abc", "ABC", 0, 0},
        {"abc", "abd", 0, -1},
        {"abc", "c", -5, 2},
        {"ab", "abc", 0, -1},
        {"xxBAxxAB", "ab", 0, 6}, // same character sum at "BA" must not match
        {"aaaa", "aa", 3, -1},
    };
    for (auto [hay, needle, start, expected] : cases)
        EXPECT_EQ(findNoCase(str500(hay.c_str()), needle.c_str(), start), expected) << hay << " / " << needle;

    // Against a naive search over many generated strings.
    const char alphabet[] = "aAbB\\";
    for (unsigned seed = 1; seed < 400; ++seed) {
        std::string h, n;
        unsigned r = seed * 2654435761u;
        for (int i = 0; i < 12; ++i, r = r * 1103515245u + 12345u) h += alphabet[(r >> 16) % 5];
        for (int i = 0; i < 1 + int(seed % 3); ++i, r = r * 1103515245u + 12345u) n += alphabet[(r >> 16) % 5];
        auto fold = [](std::string s) {
            for (auto& c : s) c = static_cast<char>(foldAscii(c));
            return s;
        };
        auto at = fold(h).find(fold(n));
        int expected = at == std::string::npos ? -1 : static_cast<int>(at);
        ASSERT_EQ(findNoCase(str500(h.c_str()), n.c_str(), 0), expected) << h << " / " << n;
    }
}

TEST(FixedString, FindCharAndLastBackslash) {
    EXPECT_EQ(findCharNoCase(str500("abcA"), 'A'), 0);
    EXPECT_EQ(findCharNoCase(str500("xyz"), 'q'), -1);
    wstr500 w;
    w.widen("a\\b\\c");
    EXPECT_EQ(findCharNoCase(w, '\\', 2), 3);
    EXPECT_EQ(findCharNoCase(w, '\\', 99), 1); // outside 1 .. length-1: from the start
    EXPECT_EQ(findLastBackslash(w), 3);
    EXPECT_EQ(findLastBackslash(wstr500()), -1);
}

// The 16-bit form searches from a start inside 1 .. length - 1 and from 0 for any other.
TEST(FixedString, FindCharStartIndex) {
    wstr500 w;
    w.widen("a\\b\\c"); // backslashes at 1 and 3, length 5
    const std::vector<std::tuple<char, int, int>> cases = {
        {'\\', 0, 1}, {'\\', 1, 1}, {'\\', 2, 3}, {'\\', 3, 3}, {'\\', 4, -1}, // 4 = length - 1: searched from there
        {'\\', 5, 1},                                                           // start = length: from the beginning
        {'\\', 6, 1}, {'\\', -1, 1}, {'A', 4, -1}, {'A', 5, 0}, {'C', 4, 4},
    };
    for (auto [c, start, expected] : cases) EXPECT_EQ(findCharNoCase(w, c, start), expected) << c << " from " << start;
}

// A 16-bit text holds an 8-bit byte the way `widen` put it there (0xE9 as 0xFFE9), so every
// comparison with an 8-bit text widens that side the same way.
TEST(FixedString, MixedWidthsCompareAsWidened) {
    wstr500 w;
    w.widen("C:\\Caf\xE9\\Na\xEFve.exe");
    EXPECT_TRUE(startsWithNoCase(w, "c:\\caf\xE9"));
    EXPECT_TRUE(endsWithNoCase(w, "\xE9\\na\xEFVE.EXE"));
    EXPECT_EQ(findNoCase(w, "\xE9\\n", 0), 6);
    EXPECT_EQ(findNoCase(w, "NA\xEF", 0), 8);
    EXPECT_EQ(findCharNoCase(w, '\xEF'), 10);
    EXPECT_TRUE(startsWithChar(w, 'c') == false && startsWithChar(w, 'C'));
    wstr500 accentFirst;
    accentFirst.widen("\xE9t\xE9");
    EXPECT_TRUE(startsWithChar(accentFirst, '\xE9'));
    EXPECT_TRUE(endsWithChar(accentFirst, '\xE9'));
    wstr250 name;
    name.widen("Caf\xE9\xE9");
    replaceCharNoCase(name, '\xE9', 'e');
    EXPECT_EQ(narrowOf<250>(name), str250("Cafee"));
    wstr500 replaced = w;
    replaceAllNoCase(replaced, "\xE9", "e");
    EXPECT_EQ(findCharNoCase(replaced, '\xE9'), -1);
    EXPECT_TRUE(startsWithNoCase(replaced, "C:\\Cafe\\"));

    // A 16-bit 0x00E9 is a different character from the widened byte 0xE9.
    wstr500 latin;
    latin.append(char16_t(0x00E9));
    EXPECT_FALSE(startsWithNoCase(latin, "\xE9"));
    EXPECT_FALSE(endsWithNoCase(latin, "\xE9"));
    EXPECT_EQ(findNoCase(latin, "\xE9", 0), -1);
    EXPECT_EQ(findCharNoCase(latin, '\xE9'), -1);
    EXPECT_FALSE(startsWithChar(latin, '\xE9'));

    // Against a plain search over generated 16-bit haystacks and 8-bit needles; the window sums
    // of the search must count both sides at the same width.
    const char16_t hayAlphabet[] = {u'a', u'A', u'b', char16_t(0xFFE9), char16_t(0x00E9), char16_t(0xFF80)};
    const char needleAlphabet[] = {'a', 'B', '\xE9', '\x80'};
    for (unsigned seed = 1; seed < 600; ++seed) {
        wstr500 hay;
        std::string needle;
        unsigned r = seed * 2654435761u;
        for (int i = 0; i < 10; ++i, r = r * 1103515245u + 12345u) hay.append(hayAlphabet[(r >> 16) % 6]);
        for (int i = 0; i < 1 + int(seed % 3); ++i, r = r * 1103515245u + 12345u) needle += needleAlphabet[(r >> 16) % 4];
        int expected = -1;
        for (int at = 0; at + int(needle.size()) <= hay.length && expected < 0; ++at) {
            bool same = true;
            for (std::size_t k = 0; k < needle.size(); ++k)
                same = same && foldAscii(hay[at + int(k)]) == foldAscii(widenChar(needle[k]));
            if (same) expected = at;
        }
        ASSERT_EQ(findNoCase(hay, needle.c_str(), 0), expected) << seed;
    }
}

// The text added may be the very string that receives it.
TEST(FixedString, EditsWithTheirOwnText) {
    wstr500 w;
    w.widen("abc");
    insert(w, 1, w.view());
    EXPECT_EQ(narrowOf<500>(w), str500("aabcbc"));

    str500 s("abab");
    replaceAllNoCase(s, s.c_str() + 2, "c"); // searches "ab" though the text under it changes
    EXPECT_STREQ(s.c_str(), "cc");
    str25 t("x-y");
    replaceAllNoCase(t, "-", t.c_str()); // the replacement is taken as it was: "x-y"
    EXPECT_STREQ(t.c_str(), "xx-yy");
}

TEST(FixedString, Editing) {
    str500 s("0123456789");
    erase(s, 2, 3);
    EXPECT_STREQ(s.c_str(), "0156789");
    EXPECT_STREQ(left(s, 3).c_str(), "015");
    EXPECT_STREQ(left(s, 99).c_str(), "0156789");
    EXPECT_STREQ(left(s, -1).c_str(), "");
    EXPECT_STREQ(concat(str25("ab"), "cd").c_str(), "abcd");

    wstr500 w;
    w.widen("C:\\x");
    wstr500 ins;
    ins.widen("\\\\?\\");
    insert(w, 0, ins.view());
    EXPECT_EQ(narrowOf<500>(w), str500("\\\\?\\C:\\x"));
    insert(w, 999, ins.view());
    EXPECT_TRUE(endsWithNoCase(w, ins));
}

TEST(FixedString, ReplaceAllNoCaseNeverSearchesReplacedText) {
    const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases = {
        {"a-b-c", "-", "--", "a--b--c"},
        {"C:\\farm\\BIN\\LX64\\kxClient", "bin\\lx64\\kxClient", "bin\\win64\\kxClient", "C:\\farm\\bin\\win64\\kxClient"},
        {"aaaa", "a", "", ""},
        {"abc", "", "x", "abc"},
        {"xAx", "a", "aa", "xaax"},
    };
    for (auto [in, find, repl, expected] : cases) {
        str500 s(in.c_str());
        replaceAllNoCase(s, find.c_str(), repl.c_str());
        EXPECT_EQ(text(s), expected) << in;
    }
    // Growth stops at the capacity and the loop still ends.
    str25 full("----------");
    replaceAllNoCase(full, "-", "---");
    EXPECT_EQ(full.length, 25);
}

TEST(FixedString, SlashesAndCharacterReplacement) {
    str150 s("a/b/c");
    slashesToBackslashes(s);
    EXPECT_STREQ(s.c_str(), "a\\b\\c");
    wstr250 w;
    w.widen("aXbxc");
    replaceCharNoCase(w, 'x', '_');
    EXPECT_EQ(narrowOf<250>(w), str250("a_b_c"));
}

TEST(FixedString, ValuesCopyWhole) {
    str50 a("one");
    str50 b = a;
    b.append(" two");
    EXPECT_STREQ(a.c_str(), "one");
    EXPECT_STREQ(b.c_str(), "one two");
    static_assert(std::is_trivially_copyable_v<str500>);
}

TEST(FixedString, WipeClearsEveryPosition) {
    str150 secret("hunter2");
    secret.setLength(3); // characters behind the terminator still hold the rest
    wipe(secret);
    for (char c : secret.characters) ASSERT_EQ(c, 0);
    EXPECT_EQ(secret.length, 0);
}

} // namespace
} // namespace kx
