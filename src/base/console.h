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

// One line for the journal on standard error: "<priority>" (journald's prefix: 3 error, 6
// information) before `text`, a line end after it.
void journalPrint(int priority, const char* text);
// Tests capture those lines here instead of standard error (null restores standard error).
void setJournalCapture(std::string* capture);

// Tests capture the console here instead of standard output (null restores standard output).
void setConsoleCapture(std::string* capture);

} // namespace kx
