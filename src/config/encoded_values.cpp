#include "config/encoded_values.h"

#include <cstring>
#include <new>

namespace kx {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890_!/()=abcdefghijklmnopqrstuvwxyz";
constexpr int alphabetSize = 68;
static_assert(sizeof(alphabet) == alphabetSize + 1, "the CA alphabet has 68 characters");

// Position of a character in the alphabet; characters outside it count as the first.
int alphabetIndex(char c) {
    static const auto table = [] {
        struct indexTable {
            int8_t index[256];
        } t{};
        for (int i = 0; i < alphabetSize; ++i) t.index[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
        return t;
    }();
    return table.index[static_cast<uint8_t>(c)];
}

// Bytes k[0], k[1], ... from a start value s: s(0) = (s + 567) mod 65530, each next state the
// previous plus 567 mod 65530, k[j] = the low byte of s(j). The arithmetic is exact, so a start
// value near 2^32 (a CRC) does not wrap before the modulus.
class keystream {
public:
    explicit keystream(uint64_t start) : state(start) {}
    uint8_t next() {
        state = (state + 567) % 65530;
        return static_cast<uint8_t>(state & 0xFF);
    }

private:
    uint64_t state;
};

// A work buffer on the heap, wiped before it is released: it holds plain secrets.
class workBuffer {
public:
    explicit workBuffer(std::size_t n) : bytes(new (std::nothrow) uint8_t[n]()), size(bytes ? n : 0) {}
    ~workBuffer() {
        if (bytes) wipeBytes(bytes, size);
        delete[] bytes;
    }
    workBuffer(const workBuffer&) = delete;
    workBuffer& operator=(const workBuffer&) = delete;
    bool ok() const { return bytes != nullptr; }
    uint8_t* data() { return bytes; }

private:
    uint8_t* bytes;
    std::size_t size;
};

// The length field as it is (a caller may claim more than the capacity: the coders then fail
// rather than work on a cut text); without it, the length up to the terminator.
int currentLength(const char* buffer, int capacity, const uint16_t* length) {
    if (length) return *length;
    int n = 0;
    while (n < capacity && buffer[n]) ++n;
    return n;
}

// Puts a result of `n` bytes into the caller's buffer, zero-filled to the capacity.
void storeResult(char* buffer, int capacity, uint16_t* length, const uint8_t* bytes, int n) {
    std::memcpy(buffer, bytes, static_cast<std::size_t>(n));
    std::memset(buffer + n, 0, static_cast<std::size_t>(capacity - n + 1));
    if (length) *length = static_cast<uint16_t>(n);
}

uint32_t readLow32(const uint8_t* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// The CB byte order: slot after slot is taken by walking from position 50 by the keystream
// (from 733), wrapping at n and skipping taken slots. Calls visit(t, slot) for t = 0 .. n-1.
template <typename F> bool walkSlots(int n, F visit) {
    workBuffer taken(static_cast<std::size_t>(n));
    if (!taken.ok()) return false;
    keystream k(733);
    int pos = 50;
    for (int t = 0; t < n; ++t) {
        pos = (pos + k.next()) % n;
        while (taken.data()[pos]) pos = pos + 1 == n ? 0 : pos + 1;
        taken.data()[pos] = 1;
        visit(t, pos);
    }
    return true;
}

} // namespace

uint32_t crc32(const void* bytes, std::size_t count) {
    static const auto table = [] {
        struct crcTable {
            uint32_t entry[256];
        } t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t.entry[i] = c;
        }
        return t;
    }();
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < count; ++i) crc = table.entry[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// "kxCA" + G groups of three characters, each a 16-bit word in base 68, least significant
// digit first. The 2G bytes are the masked payload (L = 2G - 4 bytes: text, filler, and the
// text's length mod 256 in the last byte) and the CRC-32 of the text, low byte first.
bool decodeCA(char* buffer, int capacity, uint16_t* length) {
    if (!buffer || capacity < 4) return true;
    int len = currentLength(buffer, capacity, length);
    if (!hasMarker(buffer, len, "kxCA")) return true;
    if (len > capacity) return false;
    int m = len - 4;
    if (m % 3 != 0) return false;
    int groups = m / 3;
    // Below three groups there is no payload to hold the length byte.
    if (groups < 3) return false;

    workBuffer work(static_cast<std::size_t>(capacity) + 1);
    if (!work.ok()) return false;
    uint8_t* p = work.data();
    for (int i = 0; i < groups; ++i) {
        if (2 * i > capacity || 6 + 3 * i > capacity) return false;
        const char* c = buffer + 4 + 3 * i;
        int high = alphabetIndex(c[2]) * alphabetSize + alphabetIndex(c[1]);
        if (high > 963) return false;
        uint16_t word = static_cast<uint16_t>(high * alphabetSize + alphabetIndex(c[0]));
        p[2 * i] = static_cast<uint8_t>(word & 0xFF);
        p[2 * i + 1] = static_cast<uint8_t>(word >> 8);
    }
    int payload = 2 * groups - 4;
    uint32_t crc = readLow32(p + payload);
    keystream k(crc);
    for (int j = 0; j < payload; ++j) p[j] ^= k.next();

    // The length byte holds the length mod 256; a text of 256 or more characters is found by
    // its CRC. Either length must end before the length byte: a text that took it in would hand
    // the length back as its own last character.
    int n = p[payload - 1];
    const int longest = payload - 1;
    if (n > longest || crc32(p, static_cast<std::size_t>(n)) != crc) {
        if (n + 256 < capacity && n + 256 <= longest && crc32(p, static_cast<std::size_t>(n) + 256) == crc) n += 256;
        else return false;
    }
    storeResult(buffer, capacity, length, p, n);
    return true;
}

bool encodeCA(char* buffer, int capacity, int total, uint16_t* length) {
    if (!buffer || capacity < 0) return false;
    int len = currentLength(buffer, capacity, length);
    if (capacity >= 4 && hasMarker(buffer, len, "kxCA")) return true;
    if (len > capacity) return false;
    if (total <= 0) total = 7 + 3 * ((len + 6) / 2);
    int t = capacity < total ? capacity : total;
    if (t < 4) return false;
    int groups = (t - 4) / 3;
    // 511 is the longest length the decoder can tell from its length byte and the CRC.
    if (len > 2 * groups - 6 || len > 511) return false;

    uint32_t crc = crc32(buffer, static_cast<std::size_t>(len));
    workBuffer work(static_cast<std::size_t>(capacity) + 1);
    if (!work.ok()) return false;
    uint8_t* a = work.data();
    std::memcpy(a, buffer, static_cast<std::size_t>(len));
    uint64_t f = crc;
    for (int q = len; q <= capacity; ++q) {
        f = (f + 13 + 15 * static_cast<uint64_t>(len)) % alphabetSize;
        a[q] = static_cast<uint8_t>(alphabet[f]);
    }
    int payload = 2 * groups - 4;
    a[payload - 1] = static_cast<uint8_t>(len & 0xFF);
    keystream k(crc);
    for (int j = 0; j < payload; ++j) a[j] ^= k.next();
    for (int b = 0; b < 4; ++b) a[payload + b] = static_cast<uint8_t>(crc >> (8 * b));

    std::memcpy(buffer, "kxCA", 4);
    for (int i = 0; i < groups; ++i) {
        unsigned w = a[2 * i] | unsigned(a[2 * i + 1]) << 8;
        buffer[4 + 3 * i] = alphabet[w % alphabetSize];
        buffer[5 + 3 * i] = alphabet[(w / alphabetSize) % alphabetSize];
        buffer[6 + 3 * i] = alphabet[(w / (alphabetSize * alphabetSize)) % alphabetSize];
    }
    int outLength = 4 + 3 * groups;
    std::memset(buffer + outLength, 0, static_cast<std::size_t>(capacity - outLength + 1));
    if (length) *length = static_cast<uint16_t>(outLength);
    return true;
}

// "kxCB" + n scrambled bytes. Unscrambled (see walkSlots) and unchained (c[i] ^= c[i + 1],
// ascending) they are: the text's length as a signed byte, the text, filler.
bool decodeCB(char* buffer, int capacity, uint16_t* length) {
    if (!buffer || capacity < 4) return true;
    int len = currentLength(buffer, capacity, length);
    if (!hasMarker(buffer, len, "kxCB")) return true;
    if (len > capacity) return false;
    int n = len - 4;
    if (n < 1) return false;

    workBuffer work(static_cast<std::size_t>(capacity) + 1);
    if (!work.ok()) return false;
    uint8_t* c = work.data();
    const uint8_t* e = reinterpret_cast<const uint8_t*>(buffer + 4);
    if (!walkSlots(n, [&](int t, int slot) { c[slot] = e[t]; })) return false;
    for (int i = 0; i + 1 < n; ++i) c[i] ^= c[i + 1];

    // A length beyond the bytes that follow it would copy filler and memory past the text.
    int stored = static_cast<int8_t>(c[0]);
    if (stored < 0 || stored > capacity || stored > n - 1) return false;
    storeResult(buffer, capacity, length, c + 1, stored);
    return true;
}

bool encodeCB(char* buffer, int capacity, int total, uint16_t* length) {
    if (!buffer || capacity < 0) return false;
    int len = currentLength(buffer, capacity, length);
    if (capacity >= 4 && hasMarker(buffer, len, "kxCB")) return true;
    if (len > capacity) return false;
    if (total <= 0) total = len + 40;
    int t = capacity < total ? capacity : total;
    // The decoder reads the length as a signed byte: 127 is the longest it gives back.
    if (len > t - 8 || len > 127) return false;

    uint32_t crc = crc32(buffer, static_cast<std::size_t>(len));
    workBuffer work(2 * (static_cast<std::size_t>(capacity) + 1));
    if (!work.ok()) return false;
    uint8_t* a = work.data();
    uint8_t* out = a + capacity + 1;
    a[0] = static_cast<uint8_t>(len);
    std::memcpy(a + 1, buffer, static_cast<std::size_t>(len));
    uint64_t f = uint64_t(crc) + 5;
    for (int q = len + 1; q <= capacity; ++q) {
        f = (f + 13 + 15 * static_cast<uint64_t>(len + 1)) % alphabetSize;
        a[q] = static_cast<uint8_t>(alphabet[f]);
    }
    for (int q = len + 1; q >= 0; --q) a[q] ^= a[q + 1];
    int n = t - 4;
    if (!walkSlots(n, [&](int i, int slot) { out[i] = a[slot]; })) return false;

    std::memcpy(buffer, "kxCB", 4);
    std::memcpy(buffer + 4, out, static_cast<std::size_t>(n));
    std::memset(buffer + t, 0, static_cast<std::size_t>(capacity - t + 1));
    if (length) *length = static_cast<uint16_t>(t);
    return true;
}

str200 encodeForCommandLine(const str200& value) {
    str200 v = value;
    bool plain = !hasMarker(v, "kxCA") && !hasMarker(v, "kxCB");
    if ((plain && !encodeCB(v, 200, 40)) || (!hasMarker(v, "kxCA") && !encodeCA(v, 200, 75))) {
        wipe(v);
        return str200();
    }
    return v;
}

} // namespace kx
