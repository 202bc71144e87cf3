// One readable line for a system error code, fit for a log line: the system's message after
// "Error <code>: ", line breaks turned into blanks. Codes the system has no message for fall back
// to a table of structured-exception descriptions, then to the native layer's messages.
#pragma once

#include <cstdint>

#include "base/fixed_string.h"

namespace kx {

// 0xFFFFFFFF stands for the current system error. Codes are shown as signed decimal, so
// 0xC0000005 reads "-1073741819".
str250 systemErrorText(uint32_t code = 0xFFFFFFFF);
// The same for the current system error, in wide characters and without cutting at 250.
wstr500 systemErrorTextWide();
// The exception description of a code, else the native layer's message, else
// "ERROR code <code>. (No system message found)"; never empty.
str500 exceptionText(uint32_t code);

// Where the texts come from. Each lookup writes at most `capacity` characters, terminator
// included, and returns the number written without it (0: no message).
struct errorMessageSource {
    uint32_t (*currentError)();
    uint32_t (*systemMessage)(uint32_t code, char* buffer, uint32_t capacity);
    uint32_t (*systemMessageWide)(uint32_t code, char16_t* buffer, uint32_t capacity);
    uint32_t (*nativeMessage)(uint32_t code, char* buffer, uint32_t capacity);
};

// The platform's own source (error_text_win.cpp; elsewhere one without messages).
const errorMessageSource& systemErrorSource();
// Installs another source for tests (null restores the platform's). The caller keeps ownership.
void setErrorMessageSource(const errorMessageSource* source);

} // namespace kx
