// Narrow texts (configuration values, paths of the narrow file calls) on their way to the wide
// system calls. The narrow calls read a path in the system's ANSI code page, so the wide form
// that names the same file comes from that code page too, not from widening byte by byte.
#pragma once

#include "base/fixed_string.h"

namespace kx {

// `text` in wide characters through the ANSI code page (byte for byte on other hosts). False
// for a null text, one the code page cannot convert, or one that does not fit into 500 wide
// characters: nothing is cut, since a cut path names another file. An empty text gives true.
bool systemWide(const char* text, wstr500& out);

// The same, as a value: empty when the conversion fails.
wstr500 systemWideOf(const char* text);

} // namespace kx
