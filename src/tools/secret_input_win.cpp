#include "tools/secret_input.h"

#include <cstdio>

#include "base/win.h"

namespace kx {

bool readSecretLine(const char* prompt, std::string& line, bool& fromTerminal) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    // Only a console has a mode; a pipe or a file is read as it is.
    fromTerminal = input != INVALID_HANDLE_VALUE && input != nullptr && GetConsoleMode(input, &saved) != 0;
    bool quiet = fromTerminal && SetConsoleMode(input, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
    if (fromTerminal) std::fprintf(stderr, "%s", prompt);
    bool ok = readStandardInputLine(line);
    if (quiet) SetConsoleMode(input, saved);
    if (fromTerminal) std::fprintf(stderr, "\n");
    return ok;
}

} // namespace kx
