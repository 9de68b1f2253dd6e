#include "runtime/crc32.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Each path on its own, from the published check values; short and empty
// inputs reach every path's guards.
TEST(Crc32, CheckValuesOnEveryPath) {
    const char digits[] = "123456789";
    for (Crc32Path path : {Crc32Path::kTable, Crc32Path::kFold, Crc32Path::kFoldWide}) {
        SCOPED_TRACE(int(path));
        EXPECT_EQ(Crc32UpdateWith(path, 0, digits, 9), 0x89A1897Fu);
        EXPECT_EQ(Crc32UpdateWith(path, 0xFFFFFFFFu, digits, 9), 0x0376E6E7u);
        EXPECT_EQ(Crc32UpdateWith(path, 0x12345678u, nullptr, 0), 0x12345678u);
        EXPECT_EQ(Crc32UpdateWith(path, 0x12345678u, digits, 0), 0x12345678u);
        // Long runs of zeros from 0 stay 0, through the folding too.
        const std::vector<uint8_t> zeros(4096 + 5);
        EXPECT_EQ(Crc32UpdateWith(path, 0, zeros.data(), zeros.size()), 0u);
    }
    EXPECT_TRUE(Crc32PathAvailable(Crc32Path::kTable));
}

// The folding paths this CPU has; a test over none of them skips.
std::vector<Crc32Path> FoldPaths() {
    std::vector<Crc32Path> paths;
    for (Crc32Path path : {Crc32Path::kFold, Crc32Path::kFoldWide})
        if (Crc32PathAvailable(path)) paths.push_back(path);
    return paths;
}

// The folding paths against the tables at every length up to 1 KiB and
// every start alignment within a cache line, each from a random initial
// value, so that heads, tails, the main loops and the single-block folds all
// show.
TEST(Crc32, FoldMatchesTablesAtEveryLengthAndAlignment) {
    if (FoldPaths().empty()) GTEST_SKIP() << "no carry-less multiply";
    std::mt19937 gen(12);
    const std::vector<uint8_t> data = RandomBytes(1024 + 64, gen);
    for (Crc32Path path : FoldPaths()) {
        for (size_t offset = 0; offset < 64; ++offset) {
            for (size_t size = 0; size <= 1024; ++size) {
                const uint32_t init = uint32_t(gen());
                const uint8_t *p = data.data() + offset;
                ASSERT_EQ(Crc32UpdateWith(path, init, p, size),
                          Crc32UpdateWith(Crc32Path::kTable, init, p, size))
                    << "path " << int(path) << " init " << init << " offset " << offset << " size "
                    << size;
            }
        }
    }
}

// Large buffers, whole and fed in pieces of random sizes (so most pieces
// start unaligned and end mid-block), agree with the tables.
TEST(Crc32, FoldMatchesTablesOnLargeBuffersAndChunks) {
    if (FoldPaths().empty()) GTEST_SKIP() << "no carry-less multiply";
    std::mt19937 gen(13);
    const std::vector<uint8_t> data = RandomBytes((size_t(1) << 20) + 128, gen);
    const size_t sizes[] = {(size_t(1) << 20) + 1, (size_t(1) << 20) + 37, (size_t(1) << 20) + 63};
    const size_t offsets[] = {0, 1, 15};
    const size_t max_pieces[] = {100, 5000, 200000};
    for (Crc32Path path : FoldPaths()) {
        for (size_t size : sizes) {
            for (size_t offset : offsets) {
                const uint8_t *p = data.data() + offset;
                const uint32_t init = uint32_t(gen());
                const uint32_t whole = Crc32UpdateWith(Crc32Path::kTable, init, p, size);
                ASSERT_EQ(Crc32UpdateWith(path, init, p, size), whole)
                    << "path " << int(path) << " size " << size << " offset " << offset;
                for (size_t max_piece : max_pieces) {
                    std::uniform_int_distribution<size_t> piece(0, max_piece);
                    uint32_t crc = init;
                    for (size_t at = 0; at < size;) {
                        const size_t n = std::min(piece(gen), size - at);
                        crc = Crc32UpdateWith(path, crc, p + at, n);
                        at += n;
                    }
                    ASSERT_EQ(crc, whole) << "path " << int(path) << " size " << size
                                          << " pieces up to " << max_piece;
                }
            }
        }
    }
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
