// The two encodings that keep passwords and program paths out of plain sight in the
// configuration file and on the farm programs' command lines. A value is encoded when it starts
// with its marker: "kxCA" (a printable text of 68 characters, CRC-checked) or "kxCB" (a
// scrambled byte string that may hold any byte, zero included, and so only ever travels with its
// length: inside a `_fixedString` or wrapped in a "kxCA" text). A value without a marker is plain
// and passes every decoder unchanged.
//
// All coders work in place on a buffer of `capacity` + 1 characters. `length` is the length
// field of the string that owns the buffer; without it the length is taken from the terminating
// zero, which a "kxCB" text cannot be trusted to have. On success the buffer holds the result,
// zero-filled up to the capacity, and `length` is set; on failure the buffer is unchanged. A
// length beyond the capacity fails (an unmarked value still passes the decoders).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/fixed_string.h"

namespace kx {

// CRC-32 of IEEE 802.3 as zlib computes it: crc32("123456789") = 0xCBF43926.
uint32_t crc32(const void* bytes, std::size_t count);

// The value starts with a four-character scheme marker ("kxCA", "kxCB"); case counts.
inline bool hasMarker(const char* buffer, int length, const char* marker) {
    return length >= 4 && buffer[0] == marker[0] && buffer[1] == marker[1] && buffer[2] == marker[2] && buffer[3] == marker[3];
}
template <int N> bool hasMarker(const _fixedString<N>& s, const char* marker) { return hasMarker(s.characters, s.length, marker); }

bool decodeCA(char* buffer, int capacity, uint16_t* length = nullptr);
bool decodeCB(char* buffer, int capacity, uint16_t* length = nullptr);

// Encoded output has 4 + 3G characters, G = (min(capacity, total) - 4) / 3, whatever the
// length of the value; at most 2G - 6 characters fit. total <= 0 picks the smallest G that fits:
//   8 characters, capacity 150, total 0 => 28 characters; total 75 => 73 characters, 40 fit.
bool encodeCA(char* buffer, int capacity, int total, uint16_t* length = nullptr);
// Output has min(capacity, total) characters and carries at most that less 8 (and at most 127).
// total <= 0 means the length of the value plus 40.
bool encodeCB(char* buffer, int capacity, int total, uint16_t* length = nullptr);

// The login password as it is handed to a started program: a plain value becomes
// "kxCA" + CA(CB(value)) of 73 characters, a "kxCB" value CA(value), a "kxCA" value stays. A
// plain value longer than 32 characters (or a "kxCB" value longer than 40) gives empty text.
str200 encodeForCommandLine(const str200& value);

// The same coders on a string, with the capacity of the operation (never more than the string's).
template <int N> bool decodeCA(_fixedString<N>& s, int capacity = N) {
    return decodeCA(s.characters, capacity < N ? capacity : N, &s.length);
}
template <int N> bool decodeCB(_fixedString<N>& s, int capacity = N) {
    return decodeCB(s.characters, capacity < N ? capacity : N, &s.length);
}
template <int N> bool encodeCA(_fixedString<N>& s, int capacity, int total) {
    return encodeCA(s.characters, capacity < N ? capacity : N, total, &s.length);
}
template <int N> bool encodeCB(_fixedString<N>& s, int capacity, int total) {
    return encodeCB(s.characters, capacity < N ? capacity : N, total, &s.length);
}

} // namespace kx
