/*
 * Wraps the text in single quotes and turns each single quote inside into '\'' so the shell reads
 * one word.
 */
#include "base/shell_quote.h"

namespace kx {

std::string shellQuoted(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

} // namespace kx
