// Any text behind the "kxCA" marker: decoding must stay within the buffer, leave a failed text
// unchanged and give a result that fits its capacity.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/encoded_values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the capacity of the operation; the rest follows the marker.
    static const int capacities[] = {500, 200, 150, 100, 64, 16, 4};
    int capacity = capacities[data[0] % 7];
    std::string text = "kxCA" + std::string(reinterpret_cast<const char*>(data + 1), size - 1);

    kx::str500 s;
    s.appendBytes(text.data(), text.size() < static_cast<size_t>(capacity) ? text.size() : static_cast<size_t>(capacity));
    kx::str500 before = s;
    if (kx::decodeCA(s, capacity)) {
        if (s.length > capacity || s.characters[s.length] != 0) std::abort();
        // The text ends before the length byte of its payload.
        int payload = 2 * ((before.length - 4) / 3) - 4;
        if (s.length > payload - 1) std::abort();
        for (int i = s.length; i <= capacity; ++i)
            if (s.characters[i] != 0) std::abort();
    } else if (s.length != before.length || std::memcmp(s.characters, before.characters, sizeof(s.characters)) != 0) {
        std::abort();
    }

    // The same text without a length field, on a buffer of exactly capacity + 1 bytes.
    char* raw = static_cast<char*>(std::calloc(static_cast<size_t>(capacity) + 1, 1));
    std::memcpy(raw, before.characters, before.length);
    kx::decodeCA(raw, capacity);
    std::free(raw);
    return 0;
}
