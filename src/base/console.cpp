/*
 * Console and journal output, each with a test capture that replaces the real stream. journalPrint
 * checks for the journal at every line, through the test hook or standardErrorIsJournal, to decide
 * on the "<priority>" prefix. consolePrint formats into the capture in two passes: a size query,
 * then the text.
 */
#include "base/console.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kx {

namespace {
std::string* captured = nullptr;
std::string* journalCaptured = nullptr;
bool (*journalStreamCheck)() = nullptr;
} // namespace

void setJournalCapture(std::string* capture) { journalCaptured = capture; }

void setJournalStreamCheck(bool (*check)()) { journalStreamCheck = check; }

bool journalStreamNames(const char* value, unsigned long long device, unsigned long long inode) {
    if (!value) return false;
    const char* end = value + std::strlen(value);
    const char* colon = std::find(value, end, ':');
    unsigned long long namedDevice = 0, namedInode = 0;
    auto [afterDevice, deviceError] = std::from_chars(value, colon, namedDevice);
    // The device must be digits ending exactly at the colon, so ":5" and "12a:5" fail.
    if (colon == end || deviceError != std::errc() || afterDevice != colon) return false;
    auto [afterInode, inodeError] = std::from_chars(colon + 1, end, namedInode);
    // The inode must be non-empty digits running to the end: "2049:" and "2049:12x" fail.
    if (inodeError != std::errc() || afterInode != end || colon + 1 == end) return false;
    return namedDevice == device && namedInode == inode;
}

void journalPrint(int priority, const char* text) {
    // Read at every line: a daemon started from a shell has its standard error on the terminal.
    const bool journal = journalStreamCheck ? journalStreamCheck() : standardErrorIsJournal();
    std::string line = (journal ? "<" + std::to_string(priority) + ">" : std::string()) + (text ? text : "") + "\n";
    if (journalCaptured) {
        journalCaptured->append(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void setConsoleCapture(std::string* capture) { captured = capture; }

void consolePrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (captured) {
        va_list sizing;
        // The sizing pass consumes a va_list, so it works on a copy and leaves `args` for the real
        // write.
        va_copy(sizing, args);
        int n = std::vsnprintf(nullptr, 0, format, sizing);
        va_end(sizing);
        // A zero length (empty output) or a negative one (format error) appends nothing.
        if (n > 0) {
            std::vector<char> buffer(static_cast<std::size_t>(n) + 1);
            std::vsnprintf(buffer.data(), buffer.size(), format, args);
            captured->append(buffer.data(), static_cast<std::size_t>(n));
        }
    } else {
        std::vprintf(format, args);
        std::fflush(stdout);
    }
    va_end(args);
}

} // namespace kx
