/*
 * Platform-independent UTF-8 helpers. utf8Of joins surrogate pairs and encodes everything else as
 * it stands. utf8Repaired keeps valid sequences and turns each stray byte into its Latin-1
 * character; systemWideOf wraps the platform's systemWide.
 */
#include "base/code_page.h"

namespace kx {

wstr500 systemWideOf(const char* text) {
    wstr500 wide;
    if (!systemWide(text, wide)) wide.clear();
    return wide;
}

namespace {

// The UTF-8 bytes of one code point below 0x110000 (a lone surrogate's value included).
void appendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // For example U+00E9 gives 0xC0|0x03 = 0xC3 and 0x80|0x29 = 0xA9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The length of the valid UTF-8 sequence at `at` (0: none): no overlong forms, no surrogates,
// nothing beyond U+10FFFF.
std::size_t sequenceAt(const std::string& s, std::size_t at) {
    // A position past the end reads as 0, which fails the continuation test, so a sequence cut off
    // by the end of the text counts as invalid.
    auto byte = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    unsigned c = byte(at);
    auto cont = [&](std::size_t i) { return (byte(i) & 0xC0u) == 0x80u; };
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return cont(at + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        unsigned c1 = byte(at + 1);
        // E0 below A0 would be overlong (under U+0800); ED from A0 encodes surrogates D800..DFFF;
        // F0 below 90 is overlong (under U+10000); F4 from 90 goes past U+10FFFF.
        if (c == 0xE0 && c1 < 0xA0) return 0;
        if (c == 0xED && c1 >= 0xA0) return 0;
        return cont(at + 1) && cont(at + 2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        unsigned c1 = byte(at + 1);
        if (c == 0xF0 && c1 < 0x90) return 0;
        if (c == 0xF4 && c1 >= 0x90) return 0;
        return cont(at + 1) && cont(at + 2) && cont(at + 3) ? 4 : 0;
    }
    return 0;
}

} // namespace

std::string utf8Of(textView<char16_t> text) {
    std::string out;
    out.reserve(text.length);
    for (std::size_t i = 0; i < text.length; ++i) {
        uint32_t c = text.data[i];
        bool high = c >= 0xD800 && c < 0xDC00;
        if (high && i + 1 < text.length && text.data[i + 1] >= 0xDC00 && text.data[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(text.data[++i]) - 0xDC00);
        appendUtf8(out, c);
    }
    return out;
}

std::string utf8Repaired(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t n = sequenceAt(bytes, at);
        if (n > 0) {
            out.append(bytes, at, n);
            at += n;
            continue;
        }
        // Each invalid byte moves on by one and becomes one character: 0xE9 becomes C3 A9.
        appendUtf8(out, static_cast<unsigned char>(bytes[at++]));
    }
    return out;
}

} // namespace kx
