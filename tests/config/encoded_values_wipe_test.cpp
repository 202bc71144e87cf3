// The encoding schemes work on secrets in buffers of their own on the heap. Every block this
// program releases is searched for the plain secret first: a work buffer released unwiped would
// leave the password in free memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "config/encoded_values.h"

namespace {

// The searched text leaves out the terminating zero: its 15 characters count as found anywhere in
// a released block, with or without a zero after them.
constexpr char secret[] = "Wipe-Me-Pw-0815";
// Set by release once a block holding the secret is freed and never cleared there; the test clears
// it before each encode and each decode, so each step is judged on its own releases.
bool secretReleased = false;
// Bytes kept in front of each block: the first sizeof(std::size_t) of them hold the requested
// size, so release knows how far to search. Sixteen keeps the returned pointer on a 16-byte
// boundary whenever malloc's block is on one.
constexpr std::size_t header = 16;

void* allocate(std::size_t n) {
    unsigned char* block = static_cast<unsigned char*>(std::malloc(n + header));
    if (!block) return nullptr;
    std::memcpy(block, &n, sizeof(n));
    return block + header;
}

void release(void* p) {
    if (!p) return;
    unsigned char* block = static_cast<unsigned char*>(p) - header;
    std::size_t n = 0;
    std::memcpy(&n, block, sizeof(n));
    // For this secret the length is 15. A 20-byte block is checked at offsets 0 to 5, and a block
    // under 15 bytes is never searched at all.
    const std::size_t length = sizeof(secret) - 1;
    for (std::size_t i = 0; i + length <= n; ++i)
        if (std::memcmp(static_cast<unsigned char*>(p) + i, secret, length) == 0) secretReleased = true;
    // The search runs before the memory goes back to malloc, while the block's contents are still
    // exactly what the freeing code left.
    std::free(block);
}

} // namespace

// Replaces the global allocator for the whole test program, gtest included. A failed allocation
// aborts instead of throwing std::bad_alloc.
void* operator new(std::size_t n) {
    void* p = allocate(n);
    if (!p) std::abort();
    return p;
}
// Each array, nothrow, sized and plain form below leads to allocate or release. The sizes passed
// to delete are ignored because the header already holds them.
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace kx::test {
namespace {

// Each case encodes the secret in place with a capacity of 200, then decodes it back. Both steps
// must succeed and give the plain text again without ever freeing a heap block that still contains
// it.
TEST(EncodedValuesWipe, WorkBuffersHoldNoSecretWhenReleased) {
    struct {
        const char* what;
        bool (*encode)(char*, int, int, uint16_t*);
        bool (*decode)(char*, int, uint16_t*);
    } cases[] = {{"kxCA", encodeCA, decodeCA}, {"kxCB", encodeCB, decodeCB}};
    for (const auto& c : cases) {
        char buffer[201] = {};
        std::memcpy(buffer, secret, sizeof(secret));
        secretReleased = false;
        // The flag is copied into a local right after each call. gtest's own allocations and
        // releases also pass through release, and they must not be counted for the scheme.
        bool encoded = c.encode(buffer, 200, 0, nullptr);
        bool afterEncode = secretReleased;
        secretReleased = false;
        bool decoded = c.decode(buffer, 200, nullptr);
        bool afterDecode = secretReleased;
        bool plainBack = std::strcmp(buffer, secret) == 0;
        // The buffer lives on the stack, which the release hook never sees. This wipe belongs to
        // the test itself and runs before the expectations.
        std::memset(buffer, 0, sizeof(buffer));
        EXPECT_TRUE(encoded) << c.what;
        EXPECT_TRUE(decoded) << c.what;
        EXPECT_TRUE(plainBack) << c.what;
        EXPECT_FALSE(afterEncode) << c.what << ": the plain text left in a released buffer by the encoding";
        EXPECT_FALSE(afterDecode) << c.what << ": the plain text left in a released buffer by the decoding";
    }
}

} // namespace
} // namespace kx::test
