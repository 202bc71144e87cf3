/*
 * Reads a password line from standard input, with echo switched off only when stdin is a terminal
 * whose settings could be read, and the saved settings put back after the read.
 */
#include "tools/secret_input.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace kx {

bool readSecretLine(const char* prompt, std::string& line, bool& fromTerminal) {
    fromTerminal = isatty(STDIN_FILENO) == 1;
    termios saved{};
    bool quiet = fromTerminal && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet = tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent) == 0;
    }
    if (fromTerminal) std::fprintf(stderr, "%s", prompt);
    bool ok = readStandardInputLine(line);
    // The settings are put back only if echo was actually switched off.
    if (quiet) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    if (fromTerminal) std::fprintf(stderr, "\n");
    return ok;
}

} // namespace kx
