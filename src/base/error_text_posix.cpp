// The Linux daemon's error texts: errno and strerror. Under the Windows rules (the native tests of
// the portable shaping) the build host has no Windows codes or message tables, so the tests
// install the sources they need.
#include <cerrno>
#include <cstring>

#include "base/error_text.h"
#include "base/platform_rules.h"

namespace kx {

namespace {
uint32_t currentErrno() { return linuxRules() ? static_cast<uint32_t>(errno) : 0; }

uint32_t errnoMessage(uint32_t code, char* buffer, uint32_t capacity) {
    if (!linuxRules() || capacity == 0 || code == 0 || code > 4095) return 0;
    // The GNU strerror_r may hand back a text of its own instead of filling the buffer.
    const char* text = strerror_r(static_cast<int>(code), buffer, capacity);
    std::size_t n = std::strlen(text);
    if (n >= capacity) n = capacity - 1;
    if (text != buffer) std::memmove(buffer, text, n);
    buffer[n] = '\0';
    return static_cast<uint32_t>(n);
}

uint32_t errnoMessageWide(uint32_t code, char16_t* buffer, uint32_t capacity) {
    char narrow[256];
    uint32_t n = errnoMessage(code, narrow, capacity < sizeof(narrow) ? capacity : sizeof(narrow));
    for (uint32_t i = 0; i < n; ++i) buffer[i] = static_cast<unsigned char>(narrow[i]);
    if (capacity > 0) buffer[n] = 0;
    return n;
}

uint32_t noMessage(uint32_t, char*, uint32_t) { return 0; }
} // namespace

const errorMessageSource& systemErrorSource() {
    static const errorMessageSource source{currentErrno, errnoMessage, errnoMessageWide, noMessage};
    return source;
}

} // namespace kx
