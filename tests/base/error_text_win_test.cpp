// Error texts from the real message tables. Their wording differs between systems (and Wine), so
// these check the shape of each text against what FormatMessage itself returns.
#include "base/error_text.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "base/win.h"

namespace kx {
namespace {

// FORMAT_MESSAGE_IGNORE_INSERTS lets a message with inserts such as "%1" be fetched with no
// arguments and handed back with those inserts unchanged, which InsertsAreLeftAlone relies on.
constexpr DWORD systemFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
// Bit 29 marks the customer range. 0x1FFFFFFF is 536870911 in decimal, the number the expected
// texts print.
constexpr uint32_t unknownCode = 0x1FFFFFFF; // customer range: no table knows it

// The system's message without its line end, inner line breaks as blanks.
template <typename Ch> std::basic_string<Ch> asOneLine(std::basic_string<Ch> s) {
    // Strips one trailing "\r\n". The '\n' check has to come first: for "text.\r\n" it leaves
    // "text.\r", and the next line then leaves "text.".
    if (!s.empty() && s.back() == Ch('\n')) s.pop_back();
    if (!s.empty() && s.back() == Ch('\r')) s.pop_back();
    // Each inner break becomes one blank, so "a\r\nb" turns into "a  b" with two blanks.
    for (Ch& c : s)
        if (c == Ch('\r') || c == Ch('\n')) c = Ch(' ');
    return s;
}

std::string rawMessage(uint32_t code) {
    char buffer[500] = {};
    // n is the count of characters written and is 0 on failure. A failed lookup therefore gives an
    // empty string, which the tests read as "no system message".
    DWORD n = FormatMessageA(systemFlags, nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, 500, nullptr);
    return std::string(buffer, n);
}

std::u16string rawMessageWide(uint32_t code) {
    wchar_t buffer[500] = {};
    DWORD n = FormatMessageW(systemFlags, nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, 500, nullptr);
    // wchar_t is 16 bits on Windows, so the buffer can be viewed as char16_t units without
    // conversion.
    return std::u16string(reinterpret_cast<const char16_t*>(buffer), n);
}

bool hasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

const char* const accessViolation =
    "EXCEPTION: The thread tried to read from or write to a virtual address for which it does not have the appropriate access. "
    "(Possible NULL Pointer)";

TEST(errorTextWin, SystemMessagesGetCodeAndFullStop) {
    for (uint32_t code : {2u, 5u, 53u, 87u, 317u}) {
        std::string raw = rawMessage(code);
        ASSERT_FALSE(raw.empty()) << code;
        std::string got = systemErrorText(code).c_str();
        // Expected form: "Error " plus the code, ": ", the one-line message and an added full
        // stop, all cut to 250 characters. For code 2 that is "Error 2: " + message + ".".
        EXPECT_EQ(got, ("Error " + std::to_string(code) + ": " + asOneLine(raw) + ".").substr(0, 250)) << code;
        EXPECT_FALSE(hasLineBreak(got)) << got;
    }
}

// The message of 317 holds inserts ("%1"); asked for without arguments, they stay as they are.
TEST(errorTextWin, InsertsAreLeftAlone) {
    // Makes sure of the premise first, so a system whose message for 317 has no insert fails here
    // and not in the checks below.
    ASSERT_NE(rawMessage(317).find("%1"), std::string::npos);
    std::string got = systemErrorText(317).c_str();
    // rfind with start position 0 returns 0 only when the text begins with the prefix.
    EXPECT_EQ(got.rfind("Error 317: ", 0), 0u) << got;
    EXPECT_NE(got.find("%1"), std::string::npos) << got;
}

TEST(errorTextWin, MessageEndingInFullStopGetsTwo) {
    std::string raw = asOneLine(rawMessage(5));
    ASSERT_FALSE(raw.empty());
    ASSERT_EQ(raw.back(), '.');
    std::string got = systemErrorText(5).c_str();
    // The full stop is appended even when the message already ends in one, so the text ends in
    // "..".
    EXPECT_EQ(got.substr(got.size() - 2), "..");
}

TEST(errorTextWin, FixedTexts) {
    EXPECT_STREQ(systemErrorText(0).c_str(), "No Error.");
    EXPECT_STREQ(systemErrorText(126).c_str(), "A DLL is missing.");
    EXPECT_STREQ(systemErrorText(1346).c_str(),
                 "Either a required impersonation level was not provided, or the provided impersonation level is invalid.");
}

TEST(errorTextWin, CodesWithoutSystemMessage) {
    // The table has no entry for this code, so the text below must come from the fixed wording and
    // not from the system.
    ASSERT_TRUE(rawMessage(0xC0000005).empty());
    EXPECT_STREQ(systemErrorText(0xC0000005).c_str(), accessViolation);
    EXPECT_STREQ(exceptionText(0xC0000005).c_str(), accessViolation);

    ASSERT_TRUE(rawMessage(unknownCode).empty());
    EXPECT_STREQ(systemErrorText(unknownCode).c_str(), "ERROR code 536870911. (No system message found)");
    EXPECT_STREQ(exceptionText(unknownCode).c_str(), "ERROR code 536870911. (No system message found)");
}

TEST(errorTextWin, CurrentErrorIsTheLastError) {
    std::string want = systemErrorText(2).c_str();
    SetLastError(2);
    str250 current = systemErrorText();
    EXPECT_EQ(std::string(current.c_str()), want);

    SetLastError(5);
    // 0xFFFFFFFF is not looked up as a code. The text returned is the one for the current last
    // error, 5 here.
    current = systemErrorText(0xFFFFFFFF);
    EXPECT_EQ(std::string(current.c_str()), std::string(systemErrorText(5).c_str()));

    SetLastError(0);
    current = systemErrorText();
    EXPECT_STREQ(current.c_str(), "No Error.");
}

TEST(errorTextWin, WideForm) {
    for (uint32_t code : {2u, 5u, 53u}) {
        std::u16string raw = rawMessageWide(code);
        ASSERT_FALSE(raw.empty()) << code;
        std::string prefix = "Error " + std::to_string(code) + ": ";
        SetLastError(code);
        // The wide form takes no code and reads the last error, so SetLastError has to come first.
        wstr500 got = systemErrorTextWide();
        // The prefix is ASCII, so widening it char by char gives the same text.
        EXPECT_EQ(std::u16string(got.c_str()), std::u16string(prefix.begin(), prefix.end()) + asOneLine(raw) + u".") << code;
    }

    const std::pair<uint32_t, std::string> rows[] = {
        {0, "No Error."},
        {126, "A DLL is missing."},
        {0xC0000005, accessViolation},
        {unknownCode, "ERROR code 536870911. (No system message found)"},
    };
    for (const auto& [code, want] : rows) {
        SetLastError(code);
        wstr500 got = systemErrorTextWide();
        EXPECT_EQ(std::u16string(got.c_str()), std::u16string(want.begin(), want.end())) << code;
    }
}

} // namespace
} // namespace kx
