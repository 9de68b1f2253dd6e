#include "runtime/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "runtime/checksum_oracle_test.h"

namespace {

std::string Hex(const uint8_t digest[16]) {
    char text[33];
    for (int i = 0; i < 16; ++i) snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

std::string Md5Hex(const void *bytes, size_t size) {
    Md5State state;
    Md5Init(&state);
    Md5Append(&state, bytes, size);
    uint8_t digest[16];
    Md5Finish(&state, digest);
    return Hex(digest);
}

struct Md5Vector {
    const char *text;
    const char *digest;
};

// The test suite of RFC 1321, appendix A.5.
const Md5Vector kRfcVectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// Every vector in one piece, byte by byte, and split at every point.
TEST(Md5, RfcVectorsInAnyPieces) {
    for (const Md5Vector &v : kRfcVectors) {
        const size_t size = strlen(v.text);
        EXPECT_EQ(Md5Hex(v.text, size), v.digest) << v.text;

        Md5State state;
        Md5Init(&state);
        for (size_t i = 0; i < size; ++i) {
            Md5Append(&state, v.text + i, 1);
            Md5Append(&state, nullptr, 5);
            Md5Append(&state, v.text, 0);
        }
        uint8_t digest[16];
        Md5Finish(&state, digest);
        EXPECT_EQ(Hex(digest), v.digest) << v.text;

        for (size_t split = 0; split <= size; ++split) {
            Md5Init(&state);
            Md5Append(&state, v.text, split);
            Md5Append(&state, v.text + split, size - split);
            Md5Finish(&state, digest);
            ASSERT_EQ(Hex(digest), v.digest) << v.text << " split " << split;
        }
    }
}

// The state is stored by a later layer, so its bytes are pinned: after "abc"
// the count is 24 bits, A..D are the initial words (no block is full yet) and
// the block holds the three bytes and zeros.
TEST(Md5, StoredStateLayout) {
    Md5State state;
    memset(&state, 0xEE, sizeof state);
    ASSERT_EQ(Md5Init(&state), &state);
    Md5Append(&state, "abc", 3);

    uint8_t expected[88] = {
        0x18, 0x00, 0x00, 0x00,  // bit count, low word
        0x00, 0x00, 0x00, 0x00,  // bit count, high word
        0x01, 0x23, 0x45, 0x67,  // A
        0x89, 0xab, 0xcd, 0xef,  // B
        0xfe, 0xdc, 0xba, 0x98,  // C
        0x76, 0x54, 0x32, 0x10,  // D
        'a',  'b',  'c',         // the partial block, the rest zero
    };
    uint8_t actual[88];
    memcpy(actual, &state, sizeof actual);  // this machine is little-endian
    EXPECT_EQ(0, memcmp(actual, expected, sizeof expected));
}

// The bit count carries from the low word into the high one.
TEST(Md5, BitCountCarries) {
    Md5State state;
    Md5Init(&state);
    state.count[0] = 0xFFFFFFF8u;  // a whole number of blocks less one byte
    Md5Append(&state, "x", 1);
    EXPECT_EQ(state.count[0], 0u);
    EXPECT_EQ(state.count[1], 1u);
}

typedef ChecksumOracleTest Md5Sum;

// Seeded random files around the padding boundaries and beyond, digested in
// random pieces, against coreutils md5sum on the same file.
TEST_F(Md5Sum, AgreesWithCoreutils) {
    const size_t sizes[] = {0,  1,   55,  56,  57,   63,         64,
                            65, 119, 120, 128, 1000, 65536 + 13, (1u << 20) + 5};
    std::mt19937 gen(7);
    for (size_t size : sizes) {
        const std::vector<uint8_t> data = RandomBytes(size, gen);
        const std::string out = ToolOutput("md5sum", data);
        char tool[33] = {};
        ASSERT_EQ(sscanf(out.c_str(), "%32s", tool), 1) << out;

        EXPECT_EQ(Md5Hex(data.data(), data.size()), tool) << "size " << size;

        Md5State state;
        Md5Init(&state);
        for (size_t at = 0; at < size;) {
            const size_t piece = std::min<size_t>(size - at, gen() % 200);
            Md5Append(&state, data.data() + at, piece);
            at += piece;
        }
        uint8_t digest[16];
        Md5Finish(&state, digest);
        EXPECT_EQ(Hex(digest), tool) << "pieces, size " << size;
    }
}

}  // namespace
