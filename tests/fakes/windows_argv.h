// The Windows rules for splitting a command line into arguments, written from their
// documentation, as a test oracle where CommandLineToArgvW is not at hand (native tests, fuzz
// targets). Header only and free of the library, so a fuzz target can include it.
//
// - The program name runs to the first blank or tab; one that begins with a double quote runs to
//   the next double quote. It knows no escapes.
// - Arguments are separated by blanks and tabs, unless inside a quoted section.
// - 2n backslashes and a double quote: n backslashes, and the quote opens or closes a section.
// - 2n + 1 backslashes and a double quote: n backslashes and a literal double quote.
// - Backslashes before anything else are literal.
//
// Where the splitters of Windows disagree (a double quote right after the one that closed a
// section, quotes inside a program name), the line is marked ambiguous: a command line we
// build must never need them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kx::test {

struct splitLine {
    std::vector<std::u16string> argv;
    bool ambiguous = false;
};

inline bool isArgumentGap(char16_t c) { return c == u' ' || c == u'\t'; }

inline splitLine splitCommandLine(std::u16string_view line) {
    splitLine result;
    std::size_t i = 0, n = line.size();

    std::u16string program;
    if (n > 0 && line[0] == u'"') {
        for (i = 1; i < n && line[i] != u'"'; ++i) program += line[i];
        if (i < n) ++i; // the closing quote
        if (i < n && !isArgumentGap(line[i])) result.ambiguous = true;
    } else {
        for (; i < n && !isArgumentGap(line[i]); ++i) {
            if (line[i] == u'"') result.ambiguous = true;
            program += line[i];
        }
    }
    result.argv.push_back(program);

    while (true) {
        while (i < n && isArgumentGap(line[i])) ++i;
        if (i >= n) break;
        std::u16string argument;
        bool quoted = false;
        while (i < n && (quoted || !isArgumentGap(line[i]))) {
            char16_t c = line[i];
            if (c == u'\\') {
                std::size_t run = 0;
                for (; i < n && line[i] == u'\\'; ++i) ++run;
                bool quoteFollows = i < n && line[i] == u'"';
                argument.append(quoteFollows ? run / 2 : run, u'\\');
                if (quoteFollows && run % 2 == 1) {
                    argument += u'"';
                    ++i;
                }
                continue; // an even run leaves its quote to open or close a section
            }
            if (c == u'"') {
                if (quoted && i + 1 < n && line[i + 1] == u'"') result.ambiguous = true;
                quoted = !quoted;
                ++i;
                continue;
            }
            argument += c;
            ++i;
        }
        result.argv.push_back(argument);
    }
    return result;
}

} // namespace kx::test
