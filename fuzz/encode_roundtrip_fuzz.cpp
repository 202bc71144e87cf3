// Every value an encoder accepts comes back unchanged from its decoder, zero bytes included,
// and the encoded text has the promised length.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/encoded_values.h"

namespace {

bool hasMarker(const std::string& s) { return s.size() >= 4 && (s.compare(0, 4, "kxCA") == 0 || s.compare(0, 4, "kxCB") == 0); }

void roundTrip(const std::string& plain, int capacity, int total, bool schemeCA) {
    // Only texts that fit the string and the operation are values the coders are given.
    if (plain.size() > static_cast<size_t>(capacity)) return;
    kx::str500 s;
    s.appendBytes(plain.data(), plain.size());
    if (!(schemeCA ? kx::encodeCA(s, capacity, total) : kx::encodeCB(s, capacity, total))) {
        if (std::string(s.characters, s.length) != plain) std::abort();
        return;
    }
    int t = total > 0 ? total : (schemeCA ? 7 + 3 * ((static_cast<int>(plain.size()) + 6) / 2) : static_cast<int>(plain.size()) + 40);
    if (t > capacity) t = capacity;
    int expected = schemeCA ? 4 + 3 * ((t - 4) / 3) : t;
    if (s.length != expected) std::abort();
    if (!(schemeCA ? kx::decodeCA(s, capacity) : kx::decodeCB(s, capacity))) std::abort();
    if (std::string(s.characters, s.length) != plain) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    int capacity = 4 + (data[0] | data[1] << 8) % 497;
    int total = static_cast<int>(static_cast<int8_t>(data[2])) * 4;
    bool schemeCA = data[3] & 1;
    std::string plain(reinterpret_cast<const char*>(data + 4), size - 4);
    if (hasMarker(plain)) plain[0] = '#';
    roundTrip(plain, capacity, total, schemeCA);

    // The command-line form of a short password is CA(CB(password)).
    if (plain.size() <= 200) {
        kx::str200 password;
        password.appendBytes(plain.data(), plain.size());
        kx::str200 sent = kx::encodeForCommandLine(password);
        if (plain.size() > 32) {
            if (sent.isNotEmpty()) std::abort();
        } else {
            if (sent.length != 73 || !kx::decodeCA(sent) || !kx::decodeCB(sent)) std::abort();
            if (std::string(sent.characters, sent.length) != plain) std::abort();
        }
    }
    return 0;
}
