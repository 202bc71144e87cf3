// The message table in the built executable: the Event Viewer formats an error event of the
// service from it, and must get the line's text back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/win_handle.h"
#include "report/event_log.h"

namespace kx::test {
namespace {

// Maps each byte to the wchar_t with the same value. ASCII paths come through unchanged, but
// multibyte UTF-8 sequences are not converted.
std::wstring widen(const char* text) {
    std::wstring out;
    for (const char* c = text; *c; ++c) out += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    return out;
}

// Loads the executable named by KX_EXE as a data file, so its resources can be read without
// running its code. Each test gets its own module, and TearDown frees it.
class MessageTable : public ::testing::Test {
protected:
    // A failed ASSERT here ends the test early and leaves module null, which is why TearDown
    // checks it before freeing.
    void SetUp() override {
        const char* exe = std::getenv("KX_EXE");
        ASSERT_NE(exe, nullptr) << "KX_EXE not set";
        module = LoadLibraryExW(widen(exe).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module, nullptr) << "cannot load " << exe << ": " << GetLastError();
    }
    void TearDown() override {
        if (module) FreeLibrary(module);
    }
    // FORMAT_MESSAGE_ARGUMENT_ARRAY makes FormatMessageW read args as an array of DWORD_PTR values
    // rather than a va_list, so %1 in the message takes insert. On failure it returns 0, and the
    // result is an empty string that fails the comparison.
    std::wstring format(uint32_t id, const wchar_t* insert) {
        wchar_t buffer[512] = {};
        DWORD_PTR args[1] = {reinterpret_cast<DWORD_PTR>(insert)};
        DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, id, 0x409, buffer, 512,
                                 reinterpret_cast<va_list*>(args));
        return std::wstring(buffer, n);
    }
    HMODULE module = nullptr;
};

// find_last_not_of trims the trailing CR and LF. If nothing but line ends were returned, npos + 1
// wraps to 0 and the result is empty.
TEST_F(MessageTable, ErrorEventShowsTheLineItself) {
    std::wstring text = format(eventIdErrorLine, L"Process ' kxClient.exe' not found. Re-Starting...");
    // The message compiler ends every message with a line end.
    EXPECT_EQ(text.substr(0, text.find_last_not_of(L"\r\n") + 1), L"Process ' kxClient.exe' not found. Re-Starting...");
}

// The category text has no insert, so no argument is passed.
TEST_F(MessageTable, CategoryOneHasAName) {
    std::wstring text = format(eventCategoryService, nullptr);
    EXPECT_EQ(text.substr(0, text.find_last_not_of(L"\r\n") + 1), L"Service");
}

// Reads the version resource through the file path with the version API, not through the module
// the fixture loaded.
TEST_F(MessageTable, ExecutableCarriesItsVersion) {
    const char* exe = std::getenv("KX_EXE");
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(widen(exe).c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::string block(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoW(widen(exe).c_str(), 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // VS_FIXEDFILEINFO keeps the major number in the high 16 bits and the minor in the low ones,
    // so 9.1 is (9 << 16) | 1 = 589825. The low word holds 10 in its high half and 0 below.
    EXPECT_EQ(fixed->dwFileVersionMS, (9u << 16) | 1u);
    EXPECT_EQ(fixed->dwFileVersionLS, 10u << 16);
    wchar_t* value = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\ProductVersion", reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(std::wstring(value), L"9.1.10d");
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\LegalCopyright", reinterpret_cast<void**>(&value), &length));
    EXPECT_NE(std::wstring(value).find(L"Copyright"), std::wstring::npos);
}

} // namespace
} // namespace kx::test
