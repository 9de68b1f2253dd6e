/*
 * Checks the generated code tables, their lookups and the bit reader through the public functions.
 * The table tests establish that each table is a complete prefix code inside its stated length
 * range, that the pinned codes are spelled as stored, and that lookups and bisection lead from
 * stream bits back to the right symbol. Each of these begins with LegacyCodesBuild, since the
 * tables are null until it has succeeded and a test may run alone; the last test needs no tables.
 */
#include "domain/legacy_codes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Spells a code as text, bit 31 first, so that it can be compared with the pinned strings and
// printed on failure.
std::string Bits(const LegacyCode &c) {
    std::string s;
    for (uint32_t i = 0; i < c.length; ++i) s += (c.code & (0x80000000u >> i)) ? '1' : '0';
    return s;
}

TEST(LegacyCodes, EveryTableIsACompletePrefixCodeWithinItsRange) {
    ASSERT_TRUE(LegacyCodesBuild());
    // The last column counts the codes shorter than floor. For lct454Signal the floor is 5 and
    // only "0000" and "0001" lie below it, so it is 2.
    const struct {
        uint32_t id;
        uint32_t symbols, min_length, max_length;
        int32_t escape;
        // Generated codes are no shorter than the longest fixed ordinary
        // code: only the fixed ones are shorter.
        uint32_t floor, shorter;
    } cases[] = {
        {lctIlluminaSignal, 512, 3, 14, 511, 4, 1}, {lctIlluminaIntensity, 512, 3, 13, 511, 6, 1},
        {lctIlluminaNoise, 512, 2, 11, 511, 8, 1},  {lctIlluminaQualityGroups, 7, 2, 4, -1, 4, 5},
        {lct454Signal, 512, 4, 16, 511, 5, 2},      {lct454Quality, 100, 2, 16, 99, 4, 3},
        {lct454Position, 64, 2, 19, 63, 6, 5},
    };
    for (const auto &c : cases) {
        const LegacyCodeTable *t = LegacyCodeTableGet(c.id);
        ASSERT_NE(t, nullptr) << c.id;
        SCOPED_TRACE(t->name);
        EXPECT_EQ(t->symbols, c.symbols);
        EXPECT_EQ(t->escape, c.escape);
        // Kraft sum exactly 1, counted in units of 2^-32.
        uint64_t kraft = 0;
        uint32_t longest = 0, shorter = 0;
        for (uint32_t s = 0; s < t->symbols; ++s) {
            const LegacyCode &code = t->codes[s];
            EXPECT_GE(code.length, c.min_length) << s;
            EXPECT_LE(code.length, c.max_length) << s;
            // Bits below the length must be zero, because the bisection and the checks here
            // compare the whole word with masked input.
            EXPECT_EQ(code.code & ~LegacyCodeMask(code.length), 0u) << s;
            // A code of length L covers 2^(32 - L) values, and the full sum of 2^32 needs 64 bits.
            // For the quality groups, in sixteenths, 4 + 4 + 2 + 2 + 2 + 1 + 1 makes 16.
            kraft += uint64_t(1) << (32 - code.length);
            longest = std::max<uint32_t>(longest, code.length);
            shorter += code.length < c.floor;
        }
        EXPECT_EQ(shorter, c.shorter);
        EXPECT_EQ(kraft, uint64_t(1) << 32);
        // The maximum must be reached, not just respected.
        EXPECT_EQ(longest, c.max_length);
        for (uint32_t x = 0; x < t->symbols; ++x)
            for (uint32_t y = 0; y < t->symbols; ++y) {
                if (x == y) continue;
                const LegacyCode &a = t->codes[x], &b = t->codes[y];
                // Both codes are cut to the shorter length: equal bits there would make one the
                // prefix of the other. Together with the full sum above, this means that each bit
                // string starts with exactly one code.
                const uint32_t n = std::min(a.length, b.length);
                ASSERT_NE(a.code & LegacyCodeMask(n), b.code & LegacyCodeMask(n))
                    << x << " " << Bits(a) << " / " << y << " " << Bits(b);
            }
    }
}

TEST(LegacyCodes, TheStoredFormatsCodesAreKept) {
    ASSERT_TRUE(LegacyCodesBuild());
    // These strings are written out separately from the specification table, so a changed pinned
    // code or escape there fails here.
    const struct {
        uint32_t id, symbol;
        const char *bits;
    } cases[] = {
        {lctIlluminaSignal, 511, "0100"},
        {lctIlluminaSignal, 255, "011"},
        {lctIlluminaSignal, 253, "1001"},
        {lctIlluminaSignal, 254, "1111"},
        {lctIlluminaSignal, 256, "1110"},
        {lctIlluminaSignal, 257, "1010"},
        {lctIlluminaSignal, 258, "0000"},
        {lctIlluminaIntensity, 511, "111"},
        {lctIlluminaIntensity, 249, "000101"},
        {lctIlluminaIntensity, 250, "001011"},
        {lctIlluminaIntensity, 251, "010001"},
        {lctIlluminaNoise, 511, "10"},
        {lctIlluminaNoise, 240, "00000011"},
        {lctIlluminaNoise, 241, "00001110"},
        {lctIlluminaNoise, 242, "00010001"},
        {lctIlluminaQualityGroups, 0, "00"},
        {lctIlluminaQualityGroups, 1, "01"},
        {lctIlluminaQualityGroups, 2, "100"},
        {lctIlluminaQualityGroups, 3, "101"},
        {lctIlluminaQualityGroups, 4, "110"},
        {lctIlluminaQualityGroups, 5, "1110"},
        {lctIlluminaQualityGroups, 6, "1111"},
        {lct454Signal, 511, "100101111"},
        {lct454Signal, 11, "0000"},
        {lct454Signal, 12, "0001"},
        {lct454Signal, 8, "01101"},
        {lct454Signal, 9, "10101"},
        {lct454Signal, 10, "11100"},
        {lct454Quality, 99, "1010000000000110"},
        {lct454Quality, 27, "01"},
        {lct454Quality, 26, "000"},
        {lct454Quality, 28, "111"},
        {lct454Quality, 25, "1001"},
        {lct454Quality, 33, "0011"},
        {lct454Quality, 34, "1100"},
        {lct454Position, 63, "0000101111"},
        {lct454Position, 0, "11"},
        {lct454Position, 2, "01"},
        {lct454Position, 3, "10"},
        {lct454Position, 1, "001"},
        {lct454Position, 4, "0001"},
        {lct454Position, 5, "000001"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Bits(LegacyCodeTableGet(c.id)->codes[c.symbol]), c.bits)
            << LegacyCodeTableGet(c.id)->name << " " << c.symbol;
}

// Every lookup entry names the one symbol whose code begins its index, so
// every entry is filled and every code is found.
TEST(LegacyCodes, LookupsFindEveryCode) {
    ASSERT_TRUE(LegacyCodesBuild());
    for (uint32_t id :
         {lctIlluminaSignal, lctIlluminaIntensity, lctIlluminaNoise, lct454Signal, lct454Quality}) {
        const LegacyCodeTable *t = LegacyCodeTableGet(id);
        const uint16_t *lookup = LegacyCodeLookup16(id);
        ASSERT_NE(lookup, nullptr) << t->name;
        for (uint32_t i = 0; i < 65536; ++i) {
            const uint32_t s = lookup[i];
            // Checked with ASSERT because s indexes the codes on the next line.
            ASSERT_LT(s, t->symbols) << t->name << " " << i;
            const LegacyCode &c = t->codes[s];
            // The index moves to the top of the word, where the codes are aligned; its 16 bits are
            // enough for each code of these tables.
            ASSERT_EQ((i << 16) & LegacyCodeMask(c.length), c.code) << t->name << " " << i;
        }
    }
    // These two tables have no 16-bit slot: one holds codes up to 19 bits, the other has its own
    // 256-entry lookup.
    EXPECT_EQ(LegacyCodeLookup16(lct454Position), nullptr);
    EXPECT_EQ(LegacyCodeLookup16(lctIlluminaQualityGroups), nullptr);

    const LegacyCodeTable *groups = LegacyCodeTableGet(lctIlluminaQualityGroups);
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t s = LegacyCodeGroupLookup()[i];
        ASSERT_LT(s, 7u);
        EXPECT_EQ((i << 24) & LegacyCodeMask(groups->codes[s].length), groups->codes[s].code) << i;
    }

    // Bisection: each code, with every tail and with the bits after it all
    // ones or all zeros, finds its own symbol.
    const LegacyCodeTable *pos = LegacyCodeTableGet(lct454Position);
    for (uint32_t s = 0; s < 64; ++s) {
        const LegacyCode &c = pos->codes[s];
        EXPECT_EQ(LegacyCodePositionFind(c.code), s);
        EXPECT_EQ(LegacyCodePositionFind(c.code | ~LegacyCodeMask(c.length)), s);
        EXPECT_EQ(LegacyCodePositionFind(c.code | (0x5A5A5A5Au & ~LegacyCodeMask(c.length))), s);
    }
}

TEST(LegacyCodes, MasksAndBitReader) {
    EXPECT_EQ(LegacyCodeMask(0), 0u);
    EXPECT_EQ(LegacyCodeMask(1), 0x80000000u);
    EXPECT_EQ(LegacyCodeMask(19), 0xFFFFE000u);
    EXPECT_EQ(LegacyCodeMask(32), 0xFFFFFFFFu);

    const uint8_t data[] = {0xA5, 0x0F, 0x80, 0x01, 0xFF, 0x00, 0x12, 0x34, 0x56, 0x78};
    // A peek with at least 8 bytes left loads one word, otherwise it collects single bytes; the
    // rows cover both ways. Bit 60 lies four bits into byte 7, so the bytes 34 56 78 give 0x45678
    // followed by zeros.
    const struct {
        uint64_t size, pos;
        uint32_t peek;
    } cases[] = {
        {10, 0, 0xA50F8001},   // whole bytes
        {10, 4, 0x50F8001F},   // inside a byte
        {10, 13, 0xF0003FE0},  // 13 bits in
        {10, 60, 0x45678000},  // near the end: missing bits read as 0
        {10, 80, 0},           // at the end
        {10, 200, 0},          // far past it
        {3, 0, 0xA50F8000},    // a short source
        {0, 0, 0},
    };
    for (const auto &c : cases) {
        // The size comes from the row, not from the array, so the row with size 3 shows that bytes
        // past the stated size count as 0 although they exist.
        LegacyBitReader r{data, c.size, c.pos};
        EXPECT_EQ(LegacyBitReaderPeek32(&r), c.peek) << c.size << " " << c.pos;
    }
    LegacyBitReader r{data, sizeof data, 4};
    // Bits 4 to 11 are 0x50 and bits 12 to 27 are 0xF800, which leaves the position at 4 + 8 + 16
    // = 28.
    EXPECT_EQ(LegacyBitReaderTake(&r, 8), 0x50u);
    EXPECT_EQ(LegacyBitReaderTake(&r, 16), 0xF800u);
    EXPECT_EQ(r.pos, 28u);
}

}  // namespace
