// Random program paths and argument lists for the command-line tests: blanks, tabs, double
// quotes, runs of backslashes (trailing ones too), apostrophes, empty arguments and characters
// beyond ASCII, surrogate pairs included. No argument begins with a double quote.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/fixed_string.h"
#include "base/text_list.h"

namespace kx::test {

struct argumentList {
    wstr250 application;
    _textList arguments;
    // What a splitter should give back: the program path as started (slashes turned into
    // backslashes, no enclosing quotes), then every argument unchanged.
    std::vector<std::u16string> expected;
};

class argumentGenerator {
public:
    explicit argumentGenerator(uint32_t seed) : random(seed) {}

    std::u16string argument();
    std::u16string application();
    // A list whose command line fits into its 1000 characters uncut: arguments are dropped from
    // the end until it does.
    argumentList fittingList();

private:
    std::mt19937 random;
    int below(int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); }
};

template <int N> _fixedString<N, char16_t> fixedOf(const std::u16string& text) {
    _fixedString<N, char16_t> s;
    s.appendBytes(text.data(), text.size());
    return s;
}

// The texts as a text list, each cut at the list's 500 characters.
inline _textList listOf(const std::vector<std::u16string>& texts) {
    _textList list;
    for (const std::u16string& text : texts) list.append(fixedOf<500>(text).view());
    return list;
}

// For failure messages: the text as UTF-8 in angle brackets, with tabs and quotes visible.
std::string shown(const std::u16string& text);
std::string shown(const std::vector<std::u16string>& texts);

} // namespace kx::test
