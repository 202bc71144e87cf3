// Turning a program path and its argument list into one Windows command line.
#pragma once

#include "base/fixed_string.h"
#include "base/text_list.h"

namespace kx {

// The command line for CreateProcessW: the application (in double quotes when it contains a
// blank, slashes turned into backslashes), one blank, then every argument after a blank. An
// argument comes back unchanged from the Windows splitting rules (CommandLineToArgvW and the C
// runtime), unless it begins with a double quote: such an argument is taken as quoted by its
// producer, so only a backslash before a double quote is doubled, and the whole is enclosed in
// double quotes once more when it holds a blank. Everything is cut at 1000 characters.
//
//   argument      written as          why
//   C:\data\      C:\data\            backslashes are literal unless a double quote follows
//   C:\my data\   "C:\my data"\       the blank needs quotes; a trailing backslash stays
//                                     outside them, where it cannot escape the closing quote
//   a b\\         "a b"\\             the same for a run of trailing backslashes
//   (empty)       ""
//   it's          "it's"              apostrophes are quoted as blanks and tabs are
//   a"b           a\"b
//   a\"b          a\\\"b              n backslashes before a double quote become 2n + 1
//   a\\"b c       "a\\\\\"b c"
wstr1000 buildCommandLine(const wstr250& application, const _textList& arguments);

namespace detail {
template <int N, typename Ch> void appendRepeated(_fixedString<N, Ch>& line, Ch c, int count) {
    for (int i = 0; i < count; ++i) line.append(c);
}
} // namespace detail

// Appends `count` characters so that the Windows splitter reads them back: a double quote gets a
// backslash of its own and every backslash standing before it is doubled. Backslashes before
// anything else are literal and stay as they are; a run at the very end is left as it is, for
// the caller to place where it cannot escape a closing quote.
template <int N, typename Ch> void appendEscaped(_fixedString<N, Ch>& line, const Ch* text, int count) {
    constexpr Ch quote = static_cast<Ch>('"');
    constexpr Ch backslash = static_cast<Ch>('\\');
    int run = 0;
    for (int i = 0; i < count; ++i) {
        Ch c = text[i];
        if (c == backslash) {
            ++run;
            continue;
        }
        detail::appendRepeated(line, backslash, c == quote ? 2 * run + 1 : run);
        line.append(c);
        run = 0;
    }
    detail::appendRepeated(line, backslash, run);
}

// Appends the text as one argument always enclosed in double quotes, escaped as above, with a
// run of backslashes at its end doubled so that the closing quote stays a quote:
//   C:\data\  => "C:\data\\"     a"b => "a\"b"     a\"b => "a\\\"b"     (empty) => ""
template <int N, typename Ch> void appendQuoted(_fixedString<N, Ch>& line, const Ch* text, int count) {
    constexpr Ch quote = static_cast<Ch>('"');
    constexpr Ch backslash = static_cast<Ch>('\\');
    int body = count;
    while (body > 0 && text[body - 1] == backslash) --body;
    line.append(quote);
    appendEscaped(line, text, body);
    detail::appendRepeated(line, backslash, 2 * (count - body));
    line.append(quote);
}

} // namespace kx
