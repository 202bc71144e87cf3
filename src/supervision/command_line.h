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

} // namespace kx
