#include "base/code_page.h"
#include "base/win.h"

namespace kx {

bool systemWide(const char* text, wstr500& out) {
    out.clear();
    if (!text) return false;
    if (!*text) return true;
    wchar_t buffer[wstr500::capacity + 1];
    // Fails with ERROR_INSUFFICIENT_BUFFER for a text beyond 500 wide characters.
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, buffer, wstr500::capacity + 1);
    if (n <= 0) return false;
    out.assign(reinterpret_cast<const char16_t*>(buffer));
    return true;
}

bool systemNarrow(textView<char16_t> text, str500& out) {
    out.clear();
    if (text.length == 0) return true;
    if (text.length > static_cast<std::size_t>(wstr500::capacity)) return false;
    const wchar_t* wide = reinterpret_cast<const wchar_t*>(text.data);
    int wideLength = static_cast<int>(text.length);
    char buffer[str500::capacity + 1];
    // No flags and no default-character report: where the system code page is UTF-8 the call
    // refuses both. The round trip decides instead, and it refuses every best-fit mapping
    // ("\uFF3C" to "\") and every default character as well.
    int n = WideCharToMultiByte(CP_ACP, 0, wide, wideLength, buffer, str500::capacity, nullptr, nullptr);
    if (n <= 0) return false;
    wchar_t back[wstr500::capacity + 1];
    int m = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, buffer, n, back, wstr500::capacity);
    if (m != wideLength) return false;
    for (int i = 0; i < m; ++i)
        if (back[i] != wide[i]) return false;
    out.appendBytes(buffer, static_cast<std::size_t>(n));
    return true;
}

std::string utf8Text(const char* text) {
    if (!text || !*text) return std::string();
    int wideLength = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (wideLength <= 0) return utf8Repaired(text);
    std::u16string wide(static_cast<std::size_t>(wideLength), u'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, reinterpret_cast<wchar_t*>(wide.data()), wideLength);
    return utf8Of(textView<char16_t>(wide.data(), static_cast<std::size_t>(wideLength - 1)));
}

} // namespace kx
