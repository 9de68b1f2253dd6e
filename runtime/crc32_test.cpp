#include "runtime/crc32.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "runtime/checksum_oracle_test.h"

namespace {

// Bit by bit from the polynomial, sharing nothing with the tables.
uint32_t Crc32Bitwise(uint32_t crc, const uint8_t *p, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        crc ^= uint32_t(p[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

TEST(Crc32, CheckValues) {
    Crc32TableInit();
    Crc32TableInit();  // a second call changes nothing
    const char digits[] = "123456789";
    EXPECT_EQ(Crc32Update(0, digits, 9), 0x89A1897Fu);
    EXPECT_EQ(Crc32Update(0xFFFFFFFFu, digits, 9), 0x0376E6E7u);
    EXPECT_EQ(Crc32Update(0x12345678u, digits, 0), 0x12345678u);
    EXPECT_EQ(Crc32Update(0x12345678u, nullptr, 0), 0x12345678u);
    // The register is not inverted: zeros from 0 stay 0.
    const uint8_t zeros[40] = {};
    EXPECT_EQ(Crc32Update(0, zeros, sizeof zeros), 0u);
}

// The sliced path against the bitwise one across every tail length and start
// alignment, from several initial values and chained over split points.
TEST(Crc32, MatchesBitwiseAtEveryLengthAndAlignment) {
    std::mt19937 gen(11);
    const std::vector<uint8_t> data = RandomBytes(4096 + 64, gen);
    const uint32_t inits[] = {0, 0xFFFFFFFFu, 0xA5A5A5A5u};
    for (uint32_t init : inits) {
        for (size_t offset = 0; offset < 16; ++offset) {
            for (size_t size = 0; size <= 300; ++size) {
                const uint8_t *p = data.data() + offset;
                ASSERT_EQ(Crc32Update(init, p, size), Crc32Bitwise(init, p, size))
                    << "init " << init << " offset " << offset << " size " << size;
            }
        }
    }
    const uint8_t *p = data.data() + 3;
    const size_t size = 4096;
    const uint32_t whole = Crc32Bitwise(0, p, size);
    for (size_t split = 0; split <= size; split += 97)
        ASSERT_EQ(Crc32Update(Crc32Update(0, p, split), p + split, size - split), whole) << split;
}

uint32_t CksumOf(const std::vector<uint8_t> &data) {
    uint32_t crc = Crc32Update(0, data.data(), data.size());
    for (uint64_t n = data.size(); n != 0; n >>= 8) {
        uint8_t low = uint8_t(n);
        crc = Crc32Update(crc, &low, 1);
    }
    return ~crc;
}

// coreutils cksum prints the complement of this CRC from 0 over the data
// followed by the length, least significant byte first, up to its last
// non-zero byte.
typedef ChecksumOracleTest Crc32Cksum;

TEST_F(Crc32Cksum, AgreesWithCoreutils) {
    const size_t sizes[] = {0, 1, 15, 16, 17, 255, 256, 1000, 65536 + 7, (1u << 20) + 3};
    std::mt19937 gen(100);
    for (size_t size : sizes) {
        const std::vector<uint8_t> data = RandomBytes(size, gen);
        const std::string out = ToolOutput("cksum", data);
        unsigned long crc = 0;
        unsigned long long length = 0;
        ASSERT_EQ(sscanf(out.c_str(), "%lu %llu", &crc, &length), 2) << out;
        ASSERT_EQ(length, size);
        EXPECT_EQ(CksumOf(data), crc) << "size " << size;
    }
}

}  // namespace
