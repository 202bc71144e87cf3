// The one console output of the program. Outside texts (flags, paths, messages) are always
// passed as arguments of a fixed format, never as the format itself.
#pragma once

#include <string>

namespace kx {

#if defined(__GNUC__) || defined(__clang__)
void consolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
#else
void consolePrint(const char* format, ...);
#endif

// Tests capture the console here instead of standard output (null restores standard output).
void setConsoleCapture(std::string* capture);

} // namespace kx
