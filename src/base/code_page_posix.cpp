// The build host has no ANSI code page: its narrow texts are taken byte for byte.
#include "base/code_page.h"

namespace kx {

bool systemWide(const char* text, wstr500& out) {
    out.clear();
    if (!text) return false;
    std::size_t n = textLength(text);
    if (n > static_cast<std::size_t>(wstr500::capacity)) return false;
    for (std::size_t i = 0; i < n; ++i) out.append(static_cast<char16_t>(static_cast<unsigned char>(text[i])));
    return true;
}

bool systemNarrow(textView<char16_t> text, str500& out) {
    out.clear();
    if (text.length > static_cast<std::size_t>(str500::capacity)) return false;
    for (std::size_t i = 0; i < text.length; ++i) {
        if (text.data[i] > 0xFF) return false;
        out.append(static_cast<char>(text.data[i]));
    }
    return true;
}

std::string utf8Text(const char* text) { return text ? utf8Repaired(text) : std::string(); }

} // namespace kx
