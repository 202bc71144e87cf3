/*
 * Tests the texts made from system error codes. Some codes have fixed texts; system messages
 * become one line with an "Error N: " prefix and a closing dot; exception codes go through a table
 * and the native layer; anything else gets a fallback. The fixture installs a fake
 * errorMessageSource that answers the current error and the three lookups from maps each test
 * fills. It also counts lookups, so a test can show the system was never asked. Each loop clears
 * the tables it uses before every row, so rows do not see each other's messages.
 */
#include "base/error_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

namespace kx {
namespace {

// Message tables the test writes. Like FormatMessage, a lookup fails when the message and its
// terminator do not fit the buffer.
struct fakeSystem {
    // The error the no-argument systemErrorText() and systemErrorTextWide() read.
    uint32_t current = 0;
    std::map<uint32_t, std::string> system, native;
    std::map<uint32_t, std::u16string> wide;
    int lookups = 0;
};
fakeSystem* fake = nullptr;

template <typename Ch>
uint32_t lookUp(const std::map<uint32_t, std::basic_string<Ch>>& table, uint32_t code, Ch* buffer, uint32_t capacity) {
    ++fake->lookups;
    auto it = table.find(code);
    if (it == table.end() || it->second.size() + 1 > capacity) return 0;
    it->second.copy(buffer, it->second.size());
    buffer[it->second.size()] = 0;
    return static_cast<uint32_t>(it->second.size());
}

// The four lambdas go in the aggregate's order: current error, narrow system table, wide table,
// native table. They reach the tables through the global fake, so they only work while a fixture
// is set up.
const errorMessageSource fakeSource{
    [] { return fake->current; },
    [](uint32_t code, char* buffer, uint32_t capacity) { return lookUp(fake->system, code, buffer, capacity); },
    [](uint32_t code, char16_t* buffer, uint32_t capacity) { return lookUp(fake->wide, code, buffer, capacity); },
    [](uint32_t code, char* buffer, uint32_t capacity) { return lookUp(fake->native, code, buffer, capacity); },
};

const char* const accessViolation =
    "EXCEPTION: The thread tried to read from or write to a virtual address for which it does not have the appropriate access. "
    "(Possible NULL Pointer)";

// SetUp points fake at this test's tables before installing the source. TearDown removes the
// source before clearing fake, so no lookup runs against a null fake.
class errorText : public ::testing::Test {
protected:
    void SetUp() override {
        fake = &tables;
        setErrorMessageSource(&fakeSource);
    }
    void TearDown() override {
        setErrorMessageSource(nullptr);
        fake = nullptr;
    }
    fakeSystem tables;
};

// Widens byte by byte, which is right only for the ASCII texts these tests pass.
std::u16string wideOfAscii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST_F(errorText, FixedTextsComeBeforeTheSystem) {
    const std::pair<uint32_t, const char*> rows[] = {
        {0, "No Error."},
        {126, "A DLL is missing."},
        {1346, "Either a required impersonation level was not provided, or the provided impersonation level is invalid."},
    };
    for (const auto& [code, want] : rows) {
        // Every table holds another message for the code, so only the fixed text can give want.
        tables.system[code] = tables.native[code] = "from the system";
        tables.wide[code] = u"from the system";
        EXPECT_STREQ(systemErrorText(code).c_str(), want);
        tables.current = code;
        EXPECT_STREQ(systemErrorText().c_str(), want);
        EXPECT_EQ(std::u16string(systemErrorTextWide().c_str()), wideOfAscii(want));
    }
    // Zero lookups show that the fixed texts are answered before any table is asked.
    EXPECT_EQ(tables.lookups, 0);
}

TEST_F(errorText, SystemMessageShapes) {
    struct row {
        uint32_t code;
        const char* system;
        const char* native;
        std::string want;
    };
    // Only the final line end is dropped; each inner \r or \n becomes one space, and a dot is
    // added even after one. So "a\r\n\r\n" gives "a  ." and "a\n\r" gives "a .". Codes print as
    // signed 32-bit values: 0xC0000005 is -1073741819.
    const row rows[] = {
        {5, "Access is denied.\r\n", nullptr, "Error 5: Access is denied.."},
        {2, "File not found", nullptr, "Error 2: File not found."},
        {0xC0000005, "Some words.\r\n", nullptr, "Error -1073741819: Some words.."}, // the system wins over the table
        {1, "line one\r\nline two\r\n", nullptr, "Error 1: line one  line two."},
        {1, "a\n", nullptr, "Error 1: a."},
        {1, "a\r", nullptr, "Error 1: a."},
        {1, "a\n\r", nullptr, "Error 1: a ."},
        {1, "a\r\n\r\n", nullptr, "Error 1: a  ."},
        {1, "\ra", nullptr, "Error 1:  a."},
        {0x80000003, "", nullptr, "EXCEPTION: A breakpoint was encountered."},
        {0xC0000005, "\r\n", "native words", accessViolation}, // empty once the line end is gone
        {0x1234, nullptr, "Native words.\r\n", "Native words."},
        {0x1234, "", "two\r\nlines\r\n", "two  lines"},
        {3, "\r\n", nullptr, "ERROR code 3. (No system message found)"},
        {0xE0000001, nullptr, nullptr, "ERROR code -536870911. (No system message found)"},
        {0x7FFFFFFF, nullptr, nullptr, "ERROR code 2147483647. (No system message found)"},
    };
    for (const row& r : rows) {
        tables.system.clear();
        tables.native.clear();
        if (r.system) tables.system[r.code] = r.system;
        if (r.native) tables.native[r.code] = r.native;
        EXPECT_EQ(systemErrorText(r.code).c_str(), r.want) << r.code << " " << (r.system ? r.system : "-");
    }
}

TEST_F(errorText, LongMessagesAreCutAt250) {
    // 19 characters plus at most 231 of message fill all 250. At 230 the dot still fits
    // (19+230+1=250); at 231 it is left off.
    const std::string prefix = "Error -1073741819: "; // the longest a code can make it
    struct row {
        uint32_t code;
        std::size_t length;
        std::string want;
    };
    // With "Error 5: " (9 characters), 240 characters plus the dot make 250, while 241 characters
    // fill 250 and lose the dot.
    const row rows[] = {
        {0xC0000005, 230, prefix + std::string(230, 'x') + "."},
        {0xC0000005, 231, prefix + std::string(231, 'x')},
        {0xC0000005, 497, prefix + std::string(231, 'x')}, // 499 with its line end: the most a lookup returns
        {5, 231, "Error 5: " + std::string(231, 'x') + "."},
        {5, 240, "Error 5: " + std::string(240, 'x') + "."},
        {5, 241, "Error 5: " + std::string(241, 'x')},
    };
    for (const row& r : rows) {
        tables.system[r.code] = std::string(r.length, 'x') + "\r\n";
        str250 got = systemErrorText(r.code);
        EXPECT_EQ(got.c_str(), r.want) << r.code << " " << r.length;
        EXPECT_EQ(got.size(), static_cast<int>(r.want.size()));
    }
}

TEST_F(errorText, LongMessageWithInnerBreaksIsOneLine) {
    std::string message = std::string(200, 'a') + "\r\n" + std::string(100, 'b') + "\r\n";
    tables.system[7] = message;
    // 9 + 200 + 2 + 39 = 250: the inner line break becomes two spaces before the cut.
    std::string want = "Error 7: " + std::string(200, 'a') + "  " + std::string(39, 'b');
    EXPECT_EQ(systemErrorText(7).c_str(), want);
}

TEST_F(errorText, CurrentErrorIsRead) {
    tables.current = 5;
    tables.system[5] = "Denied.\r\n";
    EXPECT_STREQ(systemErrorText().c_str(), "Error 5: Denied..");
    // Passing 0xFFFFFFFF reads the current error, the same as the no-argument call.
    EXPECT_STREQ(systemErrorText(0xFFFFFFFF).c_str(), "Error 5: Denied..");
    tables.current = 0xC0000005;
    EXPECT_STREQ(systemErrorText().c_str(), accessViolation);
}

TEST_F(errorText, ExceptionText) {
    static const std::string longNative(499, 'n');
    struct row {
        uint32_t code;
        const char* native;
        std::string want;
    };
    // Exception texts get no prefix and no added dot, and they keep inner line breaks; only the
    // final one goes. A 499-character native message comes back whole, so the 250 cut does not
    // apply here.
    const row rows[] = {
        {0xC0000005, "native words", accessViolation}, // the table wins over the native layer
        {0xC06D007E, nullptr, "EXCEPTION: Required module (DLL library) not found."},
        {0xC00000FD, nullptr, "EXCEPTION: The thread used up its stack."},
        {0x80000004, nullptr, "EXCEPTION: A trace trap or other single-instruction mechanism signaled that one instruction has been executed."},
        {0xC0000008, "An invalid HANDLE was specified.\r\n", "An invalid HANDLE was specified."},
        {0xC0000008, "two\r\nlines\n", "two\r\nlines"},
        {0xC0000008, "\r\n", "ERROR code -1073741816. (No system message found)"},
        {0xC0000008, nullptr, "ERROR code -1073741816. (No system message found)"},
        {0, nullptr, "ERROR code 0. (No system message found)"},
        {0x1234, longNative.c_str(), longNative},
    };
    for (const row& r : rows) {
        tables.native.clear();
        if (r.native) tables.native[r.code] = r.native;
        EXPECT_EQ(exceptionText(r.code).c_str(), r.want) << r.code;
    }
}

TEST_F(errorText, WideForm) {
    struct row {
        uint32_t code;
        std::u16string wide;
        std::u16string want;
    };
    // 9 + 491 = 500 fills the wide capacity, so a 499-character message is cut and loses its dot;
    // 300 characters give 310 with the dot.
    const row rows[] = {
        {5, u"Access is denied.\r\n", u"Error 5: Access is denied.."},
        {0xC0000005, u"Zugriff verweigert \u00FC\r\n", u"Error -1073741819: Zugriff verweigert \u00FC."},
        {1, u"line one\r\nline two\r\n", u"Error 1: line one  line two."},
        {1, u"a\n\r", u"Error 1: a ."},
        // No 230-character rule here: only the capacity of 500 cuts.
        {5, std::u16string(300, u'w'), u"Error 5: " + std::u16string(300, u'w') + u"."},
        {5, std::u16string(499, u'w'), u"Error 5: " + std::u16string(491, u'w')},
        {0xC0000005, u"\r\n", wideOfAscii(accessViolation)},
        {0xE0000001, u"", u"ERROR code -536870911. (No system message found)"},
    };
    for (const row& r : rows) {
        tables.wide.clear();
        tables.current = r.code;
        if (!r.wide.empty()) tables.wide[r.code] = r.wide;
        EXPECT_EQ(std::u16string(systemErrorTextWide().c_str()), r.want) << r.code;
    }
}

// With no wide message, the wide form falls back on the narrow native table and widens its shaped
// text.
TEST_F(errorText, WideFormUsesNativeMessagesToo) {
    tables.current = 0x1234;
    tables.native[0x1234] = "two\r\nlines\r\n";
    EXPECT_EQ(std::u16string(systemErrorTextWide().c_str()), u"two  lines");
}

} // namespace
} // namespace kx
