// The UTF-8 texts the service and kxcfg write for other machines and tools: wide texts encoded
// whole, narrow bytes repaired into valid UTF-8. Both go through one encoder.
#include "base/code_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kx {
namespace {

TEST(CodePage, WideTextInUtf8) {
    const std::vector<std::pair<std::u16string, std::string>> cases = {
        {u"", ""},
        {u"kxClient.exe -x", "kxClient.exe -x"},
        {u"caf\u00E9 \u00FF\u0100", "caf\xC3\xA9 \xC3\xBF\xC4\x80"},
        {u"\u07FF\u0800", "\xDF\xBF\xE0\xA0\x80"},
        {u"\u4E2D\u6587\u20AC\uFFFF", "\xE4\xB8\xAD\xE6\x96\x87\xE2\x82\xAC\xEF\xBF\xBF"},
        // A surrogate pair is one character of four bytes.
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {u"a\U00010000\U0010FFFF", "a\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        // A surrogate without its partner keeps its own value, in three bytes.
        {std::u16string(1, char16_t(0xD800)), "\xED\xA0\x80"},
        {std::u16string{char16_t(0xD83D), u'a'}, "\xED\xA0\xBD" "a"},
        {std::u16string{char16_t(0xDE00), u'b'}, "\xED\xB8\x80" "b"},
        // The two halves the wrong way round are two characters, and a high half followed by
        // another high half pairs only with what comes after it.
        {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xED\xB0\x80\xED\xA0\x80"},
        {std::u16string{char16_t(0xD800), char16_t(0xD83D), char16_t(0xDE00)}, "\xED\xA0\x80\xF0\x9F\x98\x80"},
    };
    for (const auto& [wide, expected] : cases) {
        std::string text = utf8Of(textView<char16_t>(wide.data(), wide.size()));
        EXPECT_EQ(text, expected) << testing::PrintToString(text);
    }
}

TEST(CodePage, BytesRepairedIntoUtf8) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        // A byte that starts no valid sequence is the Latin-1 character of its value.
        {"caf\xE9", "caf\xC3\xA9"},
        {"\x80\xFF", "\xC2\x80\xC3\xBF"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        // Encoded surrogates and overlong forms are no valid UTF-8.
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},
    };
    for (const auto& [bytes, expected] : cases) {
        std::string text = utf8Repaired(bytes);
        EXPECT_EQ(text, expected) << testing::PrintToString(bytes);
    }
}

} // namespace
} // namespace kx
