/*
 * Supplies the Windows message source: GetLastError for the current error, FormatMessage on the
 * system table in narrow and wide form, and FormatMessage on ntdll's message table for the native
 * layer. The one source object is built on first use and then shared.
 */
#include "base/error_text.h"

#include "base/win.h"

namespace kx {

namespace {

// The char16_t buffer reaches FormatMessageW through a cast, which holds only while both types
// have the same size.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide texts are handed to the system as wchar_t");

constexpr DWORD neutralLanguage = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);

uint32_t lastError() { return GetLastError(); }

// IGNORE_INSERTS: some system messages carry inserts such as "%1", which FormatMessage would
// otherwise fill from arguments we never pass.
uint32_t systemMessage(uint32_t code, char* buffer, uint32_t capacity) {
    return FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, neutralLanguage, buffer,
                          capacity, nullptr);
}

uint32_t systemMessageWide(uint32_t code, char16_t* buffer, uint32_t capacity) {
    return FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, neutralLanguage,
                          reinterpret_cast<wchar_t*>(buffer), capacity, nullptr);
}

uint32_t nativeMessage(uint32_t code, char* buffer, uint32_t capacity) {
    // ntdll is looked up, not loaded; when it cannot be found there are no native messages.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (!ntdll) return 0;
    return FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, ntdll, code, neutralLanguage, buffer,
                          capacity, nullptr);
}

} // namespace

const errorMessageSource& systemErrorSource() {
    static const errorMessageSource windows{lastError, systemMessage, systemMessageWide, nativeMessage};
    return windows;
}

} // namespace kx
