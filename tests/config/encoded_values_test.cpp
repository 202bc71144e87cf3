#include "config/encoded_values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace kx {
namespace {

template <int N> std::string bytesOf(const _fixedString<N>& s) { return std::string(s.characters, s.length); }
template <int N> _fixedString<N> fromBytes(const std::string& bytes) {
    _fixedString<N> s;
    s.appendBytes(bytes.data(), bytes.size());
    return s;
}

TEST(Crc32, KnownAnswers) {
    EXPECT_EQ(crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32("", 0), 0u);
    EXPECT_EQ(crc32("The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
}

// Vectors from a separate implementation written from the description of the schemes.
TEST(EncodedValues, CaMatchesReferenceVectors) {
    struct vector {
        const char* plain;
        int capacity, total;
        const char* encoded;
    } const vectors[] = {
        {"", 150, 0, "kxCA4TFVOMAAAAAA"},
        {"secret12", 150, 0, "kxCAY9DmXKieDEWIJiEN_H_9G2kK"},
        {"render", 150, 0, "kxCAjwGV0Mc6HO1CXtL/8I_OI"},
        {"Pa55word!", 150, 0, "kxCAm9NxCDFeBO2KD=FatJHeCUKB"},
        {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 200, 75,
         "kxCAdXFDFOxlHH6BlXJ2tDViLP6FJUN0tHd/BX6J8IDrpLl/Ff2N=IHPeBt/JDQD83IwUGSqK"},
        {"C:\\Farm\\bin\\win64\\kxClient.exe", 500, 0, "kxCAt8NkSGbtLB3EAqMCxJxsCKEOC=FvXMphG4iMo2H5ODyXJZ=GHJKdzGsTG"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.plain);
        str500 s(v.plain);
        ASSERT_TRUE(encodeCA(s, v.capacity, v.total));
        EXPECT_STREQ(s.c_str(), v.encoded);
        EXPECT_EQ(s.length, std::strlen(v.encoded));
        ASSERT_TRUE(decodeCA(s, v.capacity));
        EXPECT_STREQ(s.c_str(), v.plain);
    }
}

TEST(EncodedValues, CbMatchesReferenceVectors) {
    const std::string secret = "kxCB" + std::string("\x70\x1c\x74\x6c\x64\x4e\x1b\x3d\x42\x6f\x46\x78\x70\x52\x6c\x42\x7e\x4a"
                                                     "\x0a\x3b\x38\x69\x4a\x14\x34\x64\x3d\x0a\x56\x09\x78\x21\x56\x68\x38\x5a",
                                                     36);
    str200 s("secret12");
    ASSERT_TRUE(encodeCB(s, 200, 40));
    EXPECT_EQ(bytesOf(s), secret);
    ASSERT_TRUE(decodeCB(s));
    EXPECT_STREQ(s.c_str(), "secret12");

    // The command-line form of the same password.
    str200 cmd = encodeForCommandLine(str200("secret12"));
    EXPECT_STREQ(cmd.c_str(), "kxCAFMFT(LubB3MASMI6_G7sLWUFqBLEbDITDicMOACqhJmUE4gI3fAg!E7bH_LB(TItOFl9N");
}

TEST(EncodedValues, EncodedLengthFollowsCapacityAndTotal) {
    struct row {
        int length, capacity, total;
        int expected; // encoded length, -1: refused
    } const rows[] = {
        {8, 150, 0, 28},   // G = (min(150, 7 + 3 * 7) - 4) / 3 = 8
        {40, 200, 75, 73}, {41, 200, 75, -1},
        {0, 150, 0, 16},   {10, 28, 0, 28},  // 2G - 6 = 10 fits exactly
        {12, 31, 31, 31}, {13, 31, 31, -1}, {12, 30, 0, -1}, // capacity below the total
        {0, 12, 13, -1},  {0, 3, 0, -1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.length << " chars, capacity " << r.capacity << ", total " << r.total);
        str500 s;
        for (int i = 0; i < r.length; ++i) s.append(static_cast<char>('a' + i % 26));
        str500 before = s;
        bool ok = encodeCA(s, r.capacity, r.total);
        ASSERT_EQ(ok, r.expected >= 0);
        if (!ok) {
            EXPECT_EQ(bytesOf(s), bytesOf(before));
            continue;
        }
        EXPECT_EQ(s.length, r.expected);
        ASSERT_TRUE(decodeCA(s, r.capacity));
        EXPECT_EQ(bytesOf(s), bytesOf(before));
    }
}

TEST(EncodedValues, CbLengthLimits) {
    struct row {
        int length, capacity, total;
        int expected;
    } const rows[] = {
        {32, 200, 40, 40}, {33, 200, 40, -1}, {0, 200, 0, 40}, {5, 200, 0, 45},
        {13, 20, 0, -1},   {12, 20, 25, 20},  {127, 500, 0, 167},
        {128, 500, 0, -1}, // the decoder reads the length as a signed byte
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.length << " chars, capacity " << r.capacity << ", total " << r.total);
        str500 s;
        for (int i = 0; i < r.length; ++i) s.append(static_cast<char>('A' + i % 26));
        str500 before = s;
        bool ok = encodeCB(s, r.capacity, r.total);
        ASSERT_EQ(ok, r.expected >= 0);
        if (!ok) {
            EXPECT_EQ(bytesOf(s), bytesOf(before));
            continue;
        }
        EXPECT_EQ(s.length, r.expected);
        ASSERT_TRUE(decodeCB(s, r.capacity));
        EXPECT_EQ(bytesOf(s), bytesOf(before));
    }
}

TEST(EncodedValues, PlainAndAlreadyEncodedValuesStay) {
    for (const char* plain : {"", "kxC", "password", "kxca1234567", "KXCB1234", "xkxCA123"}) {
        SCOPED_TRACE(plain);
        str200 s(plain);
        EXPECT_TRUE(decodeCA(s));
        EXPECT_STREQ(s.c_str(), plain);
        EXPECT_TRUE(decodeCB(s));
        EXPECT_STREQ(s.c_str(), plain);
    }
    str200 ca("kxCAnot really encoded");
    EXPECT_TRUE(encodeCA(ca, 200, 0));
    EXPECT_STREQ(ca.c_str(), "kxCAnot really encoded");
    str200 cb("kxCBnot really encoded");
    EXPECT_TRUE(encodeCB(cb, 200, 0));
    EXPECT_STREQ(cb.c_str(), "kxCBnot really encoded");
}

// A text longer than the capacity of the operation is never cut to fit.
TEST(EncodedValues, LengthBeyondCapacity) {
    const std::string plain(300, 'v');
    str500 s = fromBytes<500>(plain);
    EXPECT_FALSE(encodeCA(s, 200, 0));
    EXPECT_FALSE(encodeCB(s, 200, 0));
    EXPECT_TRUE(decodeCA(s, 200));
    EXPECT_TRUE(decodeCB(s, 200));
    EXPECT_EQ(bytesOf(s), plain);
    str500 ca = fromBytes<500>(plain);
    ASSERT_TRUE(encodeCA(ca, 500, 0));
    str500 before = ca;
    EXPECT_FALSE(decodeCA(ca, 200));
    EXPECT_EQ(bytesOf(ca), bytesOf(before));
}

TEST(EncodedValues, DamagedCaTextsFailAndStayUnchanged) {
    const std::string plain = "render-farm";
    str200 good(plain.c_str());
    ASSERT_TRUE(encodeCA(good, 200, 0));
    const std::string text = bytesOf(good);

    const std::string damaged[] = {
        text.substr(0, text.size() - 1),         // length - 4 not a multiple of 3
        text.substr(0, text.size() - 2),
        text.substr(0, text.size() - 3),         // one group short: CRC of other bytes
        text + "AAA",                            // one group more
        "kxCA", "kxCAAAA", "kxCAAAAAAA",         // fewer than three groups: no length byte
        "kxCAzzzAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", // a word above 16 bits
    };
    for (const std::string& d : damaged) {
        SCOPED_TRACE(d);
        str200 s = fromBytes<200>(d);
        EXPECT_FALSE(decodeCA(s));
        EXPECT_EQ(bytesOf(s), d);
    }

    // One changed character: a group that carries text or CRC bytes no longer decodes; the
    // filler is not checked, so a group of filler and length byte may still give the text.
    const int payload = 2 * static_cast<int>((text.size() - 4) / 3) - 4;
    for (std::size_t i = 4; i < text.size(); ++i) {
        std::string changed = text;
        changed[i] = changed[i] == 'A' ? 'B' : 'A';
        SCOPED_TRACE(changed);
        int word = static_cast<int>((i - 4) / 3);
        str200 s = fromBytes<200>(changed);
        bool ok = decodeCA(s);
        if (2 * word + 1 < static_cast<int>(plain.size()) || 2 * word >= payload) {
            EXPECT_FALSE(ok);
        }
        EXPECT_EQ(bytesOf(s), ok ? plain : changed);
    }
}

// A text whose length byte claims 8 bytes of a 6-byte payload and whose CRC was chosen to cover
// those 8 bytes (the payload and two CRC bytes behind it). Taking the length unchecked would
// hand out bytes that are not part of the text.
TEST(EncodedValues, CaLengthBeyondPayloadIsRefused) {
    str200 s("kxCAw/E3ODsdMSoN9qM");
    EXPECT_FALSE(decodeCA(s));
    EXPECT_STREQ(s.c_str(), "kxCAw/E3ODsdMSoN9qM");
}

// A CA text around a payload chosen byte for byte (its length byte included) and a CRC of the
// caller's choice, laid out as the scheme describes: lets a test present lengths that no
// encoder writes. The payload has an even number of bytes.
std::string forgeCA(const std::string& payload, uint32_t crc) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890_!/()=abcdefghijklmnopqrstuvwxyz";
    std::string b = payload;
    uint64_t state = crc;
    for (char& c : b) {
        state = (state + 567) % 65530;
        c = static_cast<char>(static_cast<uint8_t>(c) ^ (state & 0xFF));
    }
    for (int i = 0; i < 4; ++i) b += static_cast<char>(crc >> (8 * i));
    std::string text = "kxCA";
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
        unsigned w = static_cast<uint8_t>(b[i]) | unsigned(static_cast<uint8_t>(b[i + 1])) << 8;
        text += alphabet[w % 68];
        text += alphabet[(w / 68) % 68];
        text += alphabet[w / (68 * 68)];
    }
    return text;
}

// The stored length (or it plus 256) may reach up to the byte before the length byte, never the
// length byte itself, or that byte would come back as the text's last character.
TEST(EncodedValues, CaLengthEndsBeforeTheLengthByte) {
    const std::string five = "ABCDE";
    ASSERT_EQ(forgeCA(five + '\x06', crc32("ABCDE\x06", 6)), "kxCATmK60JDEFhaKS1L");
    const std::string long261(261, 'x');
    struct row {
        std::string payload;
        std::size_t covered; // bytes the CRC is taken over
        bool ok;
    } const rows[] = {
        {five + '\x06', 6, false},      // n = L
        {five + '\x05', 5, true},       // n = L - 1
        {long261 + '\x06', 262, false}, // n + 256 = L
        {long261 + '\x05', 261, true},  // n + 256 = L - 1
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.payload.size() << " bytes, CRC over " << r.covered);
        const std::string text = forgeCA(r.payload, crc32(r.payload.data(), r.covered));
        str500 s = fromBytes<500>(text);
        EXPECT_EQ(decodeCA(s, 500), r.ok);
        EXPECT_EQ(bytesOf(s), r.ok ? r.payload.substr(0, r.covered) : text);
    }
}

// Scrambled texts of n bytes whose unscrambled first byte claims a length: more than the n - 1
// bytes behind it must not be read.
TEST(EncodedValues, CbLengthBeyondDataIsRefused) {
    struct row {
        std::string text;
        bool ok;
        std::string plain;
    } const rows[] = {
        {std::string("kxCB\x48\x45\x00\x41\x00\x42\x46\x01\x01\x49", 14), true, "ABCDEFGHI"}, // claims 9 of 9
        {std::string("kxCB\x55\x45\x00\x41\x00\x42\x46\x01\x01\x49", 14), false, ""},         // claims 20 of 9
        {std::string("kxCB\x05", 5), false, ""},                                              // claims 5 of 0
        {std::string("kxCB\xf8\x78\x00\x78\x00\x78\x78\x00\x00\x78", 14), false, ""},         // negative
        {std::string("kxCB"), false, ""},                                                     // no length byte
    };
    for (const auto& r : rows) {
        str200 s = fromBytes<200>(r.text);
        EXPECT_EQ(decodeCB(s), r.ok);
        EXPECT_EQ(bytesOf(s), r.ok ? r.plain : r.text);
    }
}

// Any bytes, zero included, come back through both schemes while the length travels with them.
TEST(EncodedValues, RandomRoundTrips) {
    std::mt19937 random(20240611);
    int roundTrips = 0;
    for (int round = 0; round < 3000; ++round) {
        bool schemeCA = round % 2 == 0;
        int capacity = 20 + static_cast<int>(random() % 481);
        int total = static_cast<int>(random() % 600) - 50;
        int length = static_cast<int>(random() % (schemeCA ? 330 : 140));
        std::string plain(static_cast<std::size_t>(length), '\0');
        for (char& c : plain) c = static_cast<char>(random() % 256);
        if (length >= 4 && (plain.compare(0, 4, "kxCA") == 0 || plain.compare(0, 4, "kxCB") == 0)) plain[0] = 'x';
        SCOPED_TRACE(testing::Message() << "round " << round << " capacity " << capacity << " total " << total << " length " << length);

        str500 s = fromBytes<500>(plain);
        if (!(schemeCA ? encodeCA(s, capacity, total) : encodeCB(s, capacity, total))) {
            ASSERT_EQ(bytesOf(s), plain);
            continue;
        }
        ASSERT_LE(s.length, capacity);
        ASSERT_TRUE(schemeCA ? decodeCA(s, capacity) : decodeCB(s, capacity));
        ASSERT_EQ(bytesOf(s), plain);
        ++roundTrips;
    }
    EXPECT_GT(roundTrips, 1000);
}

// Lengths of 256 and more are told apart from their low byte by the CRC.
TEST(EncodedValues, LongCaTexts) {
    for (int length : {255, 256, 300, 324}) {
        std::string plain(static_cast<std::size_t>(length), 'p');
        str500 s = fromBytes<500>(plain);
        ASSERT_TRUE(encodeCA(s, 500, 0)) << length;
        ASSERT_TRUE(decodeCA(s, 500)) << length;
        EXPECT_EQ(bytesOf(s), plain);
    }
    // 511 is the longest length the decoder can recover; a longer text is refused.
    std::vector<char> buffer(1601, 0);
    std::memset(buffer.data(), 'q', 511);
    ASSERT_TRUE(encodeCA(buffer.data(), 1600, 0));
    ASSERT_TRUE(decodeCA(buffer.data(), 1600));
    EXPECT_EQ(std::strlen(buffer.data()), 511u);
    std::memset(buffer.data(), 'q', 512);
    EXPECT_FALSE(encodeCA(buffer.data(), 1600, 0));
    EXPECT_EQ(std::strlen(buffer.data()), 512u);
}

TEST(EncodedValues, WorksWithoutLengthField) {
    char buffer[151] = "hunter2";
    ASSERT_TRUE(encodeCA(buffer, 150, 0));
    EXPECT_EQ(std::strncmp(buffer, "kxCA", 4), 0);
    ASSERT_TRUE(decodeCA(buffer, 150));
    EXPECT_STREQ(buffer, "hunter2");
}

TEST(EncodeForCommandLine, Forms) {
    for (int length : {0, 1, 8, 31, 32}) {
        SCOPED_TRACE(length);
        str200 password;
        for (int i = 0; i < length; ++i) password.append(static_cast<char>('!' + i));
        str200 sent = encodeForCommandLine(password);
        EXPECT_EQ(sent.length, 73);
        ASSERT_TRUE(decodeCA(sent));
        EXPECT_EQ(std::string(sent.characters, 4), "kxCB");
        ASSERT_TRUE(decodeCB(sent));
        EXPECT_EQ(bytesOf(sent), bytesOf(password));
    }
    str200 tooLong("123456789012345678901234567890123");
    EXPECT_TRUE(encodeForCommandLine(tooLong).isEmpty());

    // A CB value (zero bytes included) is only wrapped; a CA value leaves as it is.
    str200 cb("pass word");
    ASSERT_TRUE(encodeCB(cb, 200, 40));
    str200 wrapped = encodeForCommandLine(cb);
    EXPECT_EQ(wrapped.length, 73);
    ASSERT_TRUE(decodeCA(wrapped));
    EXPECT_EQ(bytesOf(wrapped), bytesOf(cb));
    str200 longCb("abc");
    ASSERT_TRUE(encodeCB(longCb, 200, 41));
    EXPECT_TRUE(encodeForCommandLine(longCb).isEmpty());
    str200 ca("kxCAanything");
    EXPECT_STREQ(encodeForCommandLine(ca).c_str(), "kxCAanything");
}

} // namespace
} // namespace kx
