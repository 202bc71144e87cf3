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

// journald's priorities (sd-daemon.h), read from the start of each line on standard error.
inline constexpr int journalError = 3;
inline constexpr int journalWarning = 4;
inline constexpr int journalNotice = 5;
inline constexpr int journalInfo = 6;

// One line for the journal on standard error: `text` and a line end, with journald's prefix
// "<priority>" before it when standard error is the journal; plain on a terminal or in a file.
void journalPrint(int priority, const char* text);
// Tests capture those lines here instead of standard error (null restores standard error).
void setJournalCapture(std::string* capture);

// Standard error is the journal: JOURNAL_STREAM, which systemd sets to "device:inode" of the
// stream it connects, names the file standard error is (fstat). Always false on Windows.
bool standardErrorIsJournal();
// Tests choose that answer (null restores the check).
void setJournalStreamCheck(bool (*check)());
// JOURNAL_STREAM's value names that device and inode: "2049:1234" => 2049, 1234.
bool journalStreamNames(const char* value, unsigned long long device, unsigned long long inode);

// Tests capture the console here instead of standard output (null restores standard output).
void setConsoleCapture(std::string* capture);

} // namespace kx
