// The password typed at the configuration tool: read from standard input, never echoed on a
// terminal, never taken from the command line (where the shell's history would keep it).
#pragma once

#include <string>

namespace kx {

// Reads one line from standard input without its line end. When standard input is a terminal
// (a console on Windows), `prompt` goes to standard error, typing is not echoed, and
// `fromTerminal` is set. False at the end of input with nothing read.
bool readSecretLine(const char* prompt, std::string& line, bool& fromTerminal);

// The line as the C runtime reads it from standard input (both platforms' readSecretLine).
bool readStandardInputLine(std::string& line);

} // namespace kx
