#include "tools/secret_input.h"

#include <cstdio>

#include "base/fixed_string.h"

namespace kx {

// The line from the C runtime's standard input, its line end dropped; buffers that held part of
// it are wiped.
bool readStandardInputLine(std::string& line) {
    line.clear();
    char chunk[256];
    bool any = false;
    while (std::fgets(chunk, sizeof(chunk), stdin)) {
        any = true;
        line += chunk;
        wipeBytes(chunk, sizeof(chunk));
        if (!line.empty() && line.back() == '\n') break;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return any;
}

} // namespace kx
