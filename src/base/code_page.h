// Narrow texts (configuration values, paths of the narrow file calls) on their way to the wide
// system calls. The narrow calls read a path in the system's ANSI code page, so the wide form
// that names the same file comes from that code page too, not from widening byte by byte.
#pragma once

#include <string>

#include "base/fixed_string.h"

namespace kx {

// `text` in wide characters through the ANSI code page (byte for byte on other hosts). False
// for a null text, one the code page cannot convert, or one that does not fit into 500 wide
// characters: nothing is cut, since a cut path names another file. An empty text gives true.
bool systemWide(const char* text, wstr500& out);

// The same, as a value: empty when the conversion fails.
wstr500 systemWideOf(const char* text);

// The way back: `text` in the ANSI code page (byte for byte, units below 256, on other hosts),
// true only when the narrow form names the same file as the wide one, that is when it converts
// back to exactly `text`. A character the code page lacks is never replaced by a look-alike:
// best-fit mapping would turn U+FF3C into "\" and U+FF0E into ".". False for a text that does
// not fit into 500 bytes.
bool systemNarrow(textView<char16_t> text, str500& out);

// `text` in UTF-8, for files that other machines and tools read (the status and metrics files):
// on Windows through the ANSI code page; elsewhere the text is kept when it is UTF-8 already.
// What cannot be read that way is repaired as utf8Repaired does.
std::string utf8Text(const char* text);

// Wide text in UTF-8, every character kept, for texts shown or written beyond the system's code
// page. A surrogate pair becomes its one character; a surrogate without its partner is encoded on
// its own, as the three bytes of its value, so nothing is dropped or merged:
//   u"caf\u00E9" => "caf\xC3\xA9"    u"\U0001F600" => "\xF0\x9F\x98\x80"    u"\xD800" (alone) => "\xED\xA0\x80"
std::string utf8Of(textView<char16_t> text);

// `bytes` as valid UTF-8: valid sequences stay, every other byte is taken as the Latin-1
// character of its value (so a file written in a Western code page shows its accents):
//   "caf\xC3\xA9" => "caf\xC3\xA9"    "caf\xE9" => "caf\xC3\xA9"    "\xED\xA0\x80" (a surrogate) => three characters
std::string utf8Repaired(const std::string& bytes);

} // namespace kx
