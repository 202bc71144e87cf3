// The ANSI code page conversions against the system's own: a narrow form is handed out only when
// it names the same file as the wide text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/code_page.h"
#include "base/win.h"

namespace kx {
namespace {

wstr500 wideText(const std::u16string& s) {
    wstr500 w;
    w.appendBytes(s.data(), s.size());
    return w;
}

TEST(CodePage, NarrowOnlyWhatComesBackUnchanged) {
    // Characters the code page of the test prefix has, and look-alikes that best-fit mapping
    // would turn into separators and dots.
    const std::vector<std::pair<std::u16string, bool>> cases = {
        {u"plain.dll", true},
        {u"", true},
        {u"\u012E\u012E\u015Cx.dll", false},
        {u"\uFF0E\uFF0E\uFF3Cx.dll", false},
        {u"a\u2215b", false},
    };
    for (auto& [text, fits] : cases) {
        str500 narrow("stale");
        EXPECT_EQ(systemNarrow(wideText(text).view(), narrow), fits);
        if (!fits) continue;
        wstr500 back;
        ASSERT_TRUE(systemWide(narrow.c_str(), back));
        EXPECT_TRUE(back == wideText(text));
    }

    // A character of the ANSI code page beyond ASCII, whatever that page is.
    wchar_t eAcute[] = L"caf\u00E9";
    char expected[8] = {};
    BOOL usedDefault = FALSE;
    ASSERT_GT(WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, eAcute, -1, expected, sizeof expected, nullptr, &usedDefault), 0);
    str500 narrow;
    EXPECT_EQ(systemNarrow(wideText(u"caf\u00E9").view(), narrow), !usedDefault);
    if (!usedDefault) { EXPECT_STREQ(narrow.c_str(), expected); }

    // Nothing is cut: 501 characters do not fit.
    str500 longNarrow;
    std::u16string over(501, u'a');
    EXPECT_FALSE(systemNarrow(textView<char16_t>(over.data(), over.size()), longNarrow));
    EXPECT_TRUE(systemNarrow(textView<char16_t>(over.data(), 500), longNarrow));
    EXPECT_EQ(longNarrow.length, 500);
}

} // namespace
} // namespace kx
