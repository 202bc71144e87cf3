#include "base/console.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace kx {

namespace {
std::string* captured = nullptr;
std::string* journalCaptured = nullptr;
} // namespace

void setJournalCapture(std::string* capture) { journalCaptured = capture; }

void journalPrint(int priority, const char* text) {
    std::string line = "<" + std::to_string(priority) + ">" + (text ? text : "") + "\n";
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
        va_copy(sizing, args);
        int n = std::vsnprintf(nullptr, 0, format, sizing);
        va_end(sizing);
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
