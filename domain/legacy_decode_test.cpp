/*
 * Exercises the legacy column decoders on two levels: directly through LegacyDecode, and through
 * the exported factories as the engine reaches them. A case pairs a stored record, written out in
 * hex or made by the test encoder, with the exact bytes or the exact failure code expected, and
 * results are compared as raw bytes. The direct tests go through Decode, which supplies fresh
 * buffers on each call, and build the shared code tables with LegacyCodesBuild first. The export
 * tests go through Find, Make and, for most decoders, Call: look the symbol up, let the factory
 * fill a function descriptor, then run that function on a record.
 */
#include "domain/legacy_decode.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "domain/legacy_codes.h"
#include "engine/transform_protocol.h"
#include "platform/win_module.h"
#include "runtime/byte_order.h"
#include "testing/legacy_encoder.h"
#include "testsupport/rc_expect.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Characters that are not hex digits are skipped, so records can be spaced into fields. A byte is
// emitted after each second nibble, and a lone nibble at the end is dropped: "00 0007" gives 00 00
// 07.
Bytes Hex(const std::string &text) {
    Bytes out;
    unsigned v = 0;
    int nibbles = 0;
    for (char c : text) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) continue;
        v = v << 4 | unsigned(d);
        if (++nibbles == 2) out.push_back(uint8_t(v)), v = 0, nibbles = 0;
    }
    return out;
}

// Outcome of one Decode call. bytes stays empty when rc is not 0, so a test that compares only
// bytes still notices a failure unless it expects an empty result.
struct Decoded {
    RC rc;
    Bytes bytes;
    uint64_t scratch_allocated;  // bytes held by the scratch buffer afterwards
};

// Runs the decoder on its own pair of empty buffers, so nothing carries over between cases. The
// result is copied and the scratch size read before the buffers are whacked, because both live in
// storage the whack gives up.
Decoded Decode(uint32_t decoder, const Bytes &src) {
    BitBuffer dst{}, scratch{};
    EXPECT_RC(0, BitBufferMake(&dst, 8, 0));
    EXPECT_RC(0, BitBufferMake(&scratch, 8, 0));
    Decoded d{LegacyDecode(decoder, &dst, &scratch, src.data(), src.size()), {}, 0};
    if (d.rc == 0) d.bytes.assign(dst.base, dst.base + dst.elem_count);
    // A record that needs no inflation may leave scratch without a block, which counts as 0 bytes.
    d.scratch_allocated = scratch.block != nullptr ? scratch.block->allocated : 0;
    BitBufferWhack(&dst);
    BitBufferWhack(&scratch);
    return d;
}

// Low byte first, whatever the host's byte order: 1000 (0x03e8) becomes e8 03.
Bytes LE16(const std::vector<uint16_t> &v) {
    Bytes out;
    for (uint16_t x : v) out.push_back(uint8_t(x)), out.push_back(uint8_t(x >> 8));
    return out;
}

// Stores the bit patterns, so a comparison with decoder output is exact to the last bit and also
// tells 0 from -0. Expected floats must therefore be computed with the same rounding steps as the
// decoder.
Bytes LE32Floats(const std::vector<float> &v) {
    Bytes out(4 * v.size());
    for (size_t i = 0; i < v.size(); ++i) StoreLE32(&out[4 * i], std::bit_cast<uint32_t>(v[i]));
    return out;
}

// Two's complement bytes of signed qualities: -5 becomes 0xFB. Values must fit int8_t to come
// through unchanged.
Bytes I8(const std::vector<int> &v) {
    Bytes out;
    for (int x : v) out.push_back(uint8_t(int8_t(x)));
    return out;
}

// The value of an Illumina coded exponent x on channel c.
float Exponent(int16_t x, size_t c, float a, float b) {
    // Channel 0 has the finer scale, 2048 steps per unit of exponent against 256 on the others.
    // The exponential is taken in double and narrowed to float before the division by 10; rounding
    // at another point could change the last bit and break the byte comparison.
    const float e =
        c == 0 ? float(std::exp(double(x) / 2048.0)) : float(std::exp(double(x) / 256.0));
    return e / 10.0f + (c == 0 ? a : b);
}

// The channel is the index modulo 4, so x must start on a base boundary; a partial last base is
// fine.
std::vector<float> Exponents(const std::vector<int16_t> &x, float a, float b) {
    std::vector<float> out;
    for (size_t i = 0; i < x.size(); ++i) out.push_back(Exponent(x[i], i % 4, a, b));
    return out;
}

// Records built by hand from the stored layouts, using only the codes the
// formats fix.
TEST(LegacyDecode, HandBuiltRecords) {
    // LegacyDecode is called here without a factory, so the test has to see to the code tables
    // itself before the first record is decoded.
    ASSERT_TRUE(LegacyCodesBuild());
    // The unit of the count differs by format. In the 454 signal row 12 is output bytes, so 6
    // values; in the position row 4 is values, each the running sum of the deltas: 5, 5+3=8,
    // 8+250=258, 258+250=508. In the quality groups row 26 covers six whole groups and half of a
    // seventh, so 0xfffefdfc yields only its two low bytes, fc and fd, as -4 and -3.
    const struct {
        const char *what;
        uint32_t decoder;
        Bytes src, expected;
    } cases[] = {
        {"454 quality", ldc454Quality,
         Hex("00 0007"              // type 0, count 7
             "47 93 ca 00 6c 80"),  // 01 000 111 1001 0011 1100, escape 1010000000000110 + 200
         Bytes{27, 26, 28, 25, 33, 34, 200}},
        {"454 signal", ldc454Signal,
         Hex("00 000c"              // type 0, count 12 bytes
             "6d 78 03 2f 03 e8"),  // 01101 10101 11100 0000 0001, escape 100101111 + 1000
         LE16({8, 9, 10, 11, 12, 1000})},
        {"454 position", ldc454Position,
         Hex("00 0004"              // type 0, count 4
             "06 0b fe 82 ff a0"),  // 000001 (5) 10 (3), escape 0000101111 + 250, again
         LE16({5, 8, 258, 508})},
        {"454 position, every fixed code", ldc454Position,
         Hex("00 0006"     // type 0, count 6
             "cb 08 20"),  // 11 (0) 001 (1) 01 (2) 10 (3) 0001 (4) 000001 (5)
         LE16({0, 1, 3, 6, 10, 15})},
        {"454 quality, type 2", ldc454Quality,
         Hex("02 0010"       // type 2, count 16: the inflated length
             "78 01"         // zlib header
             "01 0400 fbff"  // final stored block of 4 bytes
             "00 0003 47"    // the record: type 0, count 3, 01 000 111
             "0051004b"),    // adler-32
         Bytes{27, 26, 28}},
        {"clip", ldcClip,
         Hex("00 00000004"                  // not read; L = 4
             "78 01 01 0400 fbff 05001000"  // zlib, one stored block: 5, 16
             "00380016"),                   // adler-32
         LE16({5, 16})},
        {"Illumina quality, groups", ldcIlluminaQuality,
         Hex("01 0000001a"  // type 1, count 26
             "fb 1e 0000"   // l = -5, m = 30, 2 bytes not read
             // 100 u=20 | 00 | 01 | 101 u=7 | 110 u=63 | 1110 0x01020304 | 1111 0xfffefdfc
             "8a 0d 1f 7f c0 20 40 60 9f ff fd fb f8"),
         I8({20, -20, -5, -5, 30, -5, -5,  -5, -5, -5, -5, -5, 7,
             -5, -7,  -5, 63, -5, -5, -63, 4,  3,  2,  1,  -4, -3})},
        {"Illumina quality, plain", ldcIlluminaQuality,
         Hex("00 00000003 00 00 0000 0a 0b 0c ff"),  // type 0, count 3, l, m, unread; bytes
         Bytes{10, 11, 12}},
        {"Illumina signal, plain", ldcIlluminaSignal,
         Hex("00 00000008 0000 00000064"  // type 0, count 8, unread, o = 100
             "0064 0000 ffff 00c8"),
         LE32Floats({0, -100, 65435, 100})},
        {"Illumina noise, plain type 5", ldcIlluminaNoise,
         Hex("05 00000004 0000 ffffffff 0001 0000"),  // o = 2^32 - 1: v - o wraps
         LE32Floats({2, 1})},
        {"Illumina intensity, scaled", ldcIlluminaIntensity,
         Hex("04 00000008 0000 fffd 3f000000"  // type 4, count 8, unread, d = -3, s = 0.5
             "0004 fffc 0003 7fff"),
         LE32Floats({-1, -5, -1.5f, 16380.5f})},
        {"Illumina signal, coded", ldcIlluminaSignal,
         Hex("01 00000018 0001 00000000 3f800000"  // type 1, count 24, p = 1, a = 0, b = 1
                                                   // 1010 1001 0000 1111 | 1001 1010 011 1110 |
                                                   // 0100 +1000 0100 -1000 011 011
             "a9 0f 9a 7c 80 7d 09 f8 30 d8"),
         LE32Floats(Exponents({2, -2, 3, -1, 0, 0, 3, 0, 1000, -1000, 0, 0}, 0, 1))},
    };
    // The last row also shows the restart. With p = 1, group 1 adds to group 0: 2-2, -2+2, 3+0,
    // -1+1 give 0, 0, 3, 0. Group 2 stands alone, so its two zero codes give 0, 0; had it been
    // added to group 1, the third value would be 3.
    for (const auto &c : cases) {
        const Decoded d = Decode(c.decoder, c.src);
        EXPECT_RC(0, d.rc) << c.what;
        EXPECT_EQ(d.bytes, c.expected) << c.what;
    }
    // Exact where it can be: e^0 / 10 + 0 and + 1.
    const Decoded d = Decode(ldcIlluminaSignal, cases[11].src);
    // The row is picked by its position in the table, so index 11 must follow if rows are inserted
    // before it. Its count of 24 bytes is 12 coded values, hence 12 floats of 4 bytes. The size is
    // asserted because the next lines index into the result.
    ASSERT_EQ(d.bytes.size(), 48u);
    // Value 4 is coded 0 on channel 0 with a = 0.
    EXPECT_EQ(std::bit_cast<float>(LoadLE32(&d.bytes[4 * 4])), 0.1f);
    // Value 10 is coded 0 on channel 2, so b = 1 is added in place of a.
    EXPECT_EQ(std::bit_cast<float>(LoadLE32(&d.bytes[4 * 10])), 1.1f);
}

// Every delta 1 (code 1110) over 7 groups: the period decides which groups
// keep their values and which add the group before.
TEST(LegacyDecode, RestartPeriods) {
    ASSERT_TRUE(LegacyCodesBuild());
    // With every delta 1, a group's value counts the groups since the last one that stood alone.
    // Period 3 restarts at groups 0, 3 and 6. Period 1 gives the same pattern as period 2, a
    // restart at every other group, and 0 or a period longer than the record never restarts after
    // group 0.
    const struct {
        uint16_t period;
        std::vector<int16_t> groups;
    } cases[] = {
        {3, {1, 2, 3, 1, 2, 3, 1}}, {1, {1, 2, 1, 2, 1, 2, 1}},
        {2, {1, 2, 1, 2, 1, 2, 1}}, {0, {1, 2, 3, 4, 5, 6, 7}},  // only group 0 kept
        {9, {1, 2, 3, 4, 5, 6, 7}},
    };
    for (const auto &c : cases) {
        Bytes src = Hex("01 00000038");  // type 1, count 56: 28 values
        // The period is stored big-endian, directly after the long header and ahead of the two
        // offsets.
        src.push_back(uint8_t(c.period >> 8)), src.push_back(uint8_t(c.period));
        const Bytes ab = Hex("00000000 00000000");  // a = b = 0
        src.insert(src.end(), ab.begin(), ab.end());
        // 28 codes of 4 bits are 112 bits, exactly 14 bytes, and two codes 1110 make the byte
        // 0xEE.
        src.insert(src.end(), 14, 0xEE);
        std::vector<int16_t> x;
        // The same delta on all four channels gives four equal coded values per group; the floats
        // still differ, because Exponents scales channel 0 differently.
        for (int16_t g : c.groups) x.insert(x.end(), 4, g);
        const Decoded d = Decode(ldcIlluminaSignal, src);
        EXPECT_RC(0, d.rc) << c.period;
        EXPECT_EQ(d.bytes, LE32Floats(Exponents(x, 0, 0))) << c.period;
    }
}

TEST(LegacyDecode, RoundTripsThroughTheEncoder) {
    ASSERT_TRUE(LegacyCodesBuild());
    // The fixed seed makes a failing round repeatable with the same standard library. Distribution
    // results are implementation-defined, so another library may draw other data, and adding or
    // moving a draw changes everything generated after it.
    std::mt19937 rng(20261227);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 40; ++round) {
        // n may be 0, so empty records are part of the round trip.
        const size_t n = size_t(uniform(0, 300));
        // Rounds cycle through three forms of the same kind of record: bare, wrapped in a type 2
        // zlib stream, and wrapped with the encoder's damage option on.
        const bool wrap = round % 3 == 1, damaged = round % 3 == 2;
        // The record is taken by value because wrapping replaces it. long_header has to match the
        // decoder's family, since the outer type 2 header has the same width as the format's own:
        // u16 count for 454, u32 for Illumina.
        auto check = [&](const char *what, uint32_t decoder, Bytes record, bool long_header,
                         const Bytes &expected) {
            if (wrap || damaged) record = LegacyWrapZlib(record, long_header, damaged);
            const Decoded d = Decode(decoder, record);
            EXPECT_RC(0, d.rc) << what << " round " << round;
            EXPECT_EQ(d.bytes, expected) << what << " round " << round;
        };
        // Mostly ordinary symbols, some beyond the escapes.
        std::vector<uint8_t> q(n);
        // About one value in ten is 99 or more and takes the escape path; the rest have codes of
        // their own.
        for (auto &v : q) v = uint8_t(uniform(0, 9) == 0 ? uniform(99, 255) : uniform(0, 98));
        check("454 quality", ldc454Quality, LegacyEncode454Quality(q), false, q);

        std::vector<uint16_t> s(n);
        // The same mix for signals, where the escape starts at 511.
        for (auto &v : s) v = uint16_t(uniform(0, 9) == 0 ? uniform(511, 65535) : uniform(0, 510));
        check("454 signal", ldc454Signal, LegacyEncode454Signal(s), false, LE16(s));

        // Positions are built as running sums of non-negative steps, because the format stores
        // differences. Steps of 63 and more are the ones that need the escape.
        std::vector<uint16_t> pos(n);
        uint16_t at = 0;
        for (auto &v : pos)
            v = at = uint16_t(at + (uniform(0, 9) == 0 ? uniform(63, 255) : uniform(0, 62)));
        check("454 position", ldc454Position, LegacyEncode454Position(pos), false, LE16(pos));

        std::vector<uint16_t> clips(n);
        for (auto &v : clips) v = uint16_t(uniform(0, 65535));
        // Clips bypass check: their record already is a header followed by a zlib stream, so there
        // is no type 2 wrapping to try.
        const Decoded clip = Decode(ldcClip, LegacyEncodeClip(clips));
        EXPECT_RC(0, clip.rc);
        EXPECT_EQ(clip.bytes, LE16(clips));

        // l and m are written into the record header, and drawing them each round keeps the
        // decoder from passing with fixed values.
        const int8_t l = int8_t(uniform(-10, 10)), m = int8_t(uniform(-10, 40));
        std::vector<int8_t> iq(n);
        for (size_t g = 0; g < n; g += 4) {
            // Groups of every form, and noise.
            const int8_t u = int8_t(uniform(0, 63));
            // This q is a single group and hides the vector of 454 qualities above. It starts as
            // four times the background l, and the forms below overwrite parts of it.
            int8_t q[4] = {l, l, l, l};
            const int form = uniform(0, 5);
            if (form == 0) q[0] = m;
            if (form == 1) q[0] = q[1] = q[2] = q[3] = -5;
            // Forms 2, 3 and 4 put -u in slot 1, 2 or 3: with u = 20 and form 2 the group is 20,
            // -20, l, l.
            if (form >= 2 && form <= 4) q[0] = u, q[form - 1] = int8_t(-u);
            if (form == 5)
                for (auto &v : q) v = int8_t(uniform(-128, 127));
            // The last group is cut at n, so counts that are not a multiple of 4 get tested.
            for (size_t j = 0; j < 4 && g + j < n; ++j) iq[g + j] = q[j];
        }
        const Bytes iq_bytes(iq.begin(), iq.end());
        // Both the plain and the grouped encoding must decode to the same bytes, which are the
        // input itself.
        for (uint8_t type : {0, 1})
            check("Illumina quality", ldcIlluminaQuality,
                  LegacyEncodeIlluminaQuality(type, l, m, iq), true, iq_bytes);

        // The remainder cycles through 0 to 3 extra values, so partial bases are tried at every
        // length.
        const size_t values = 4 * (n / 4) + (round % 4);  // not always whole bases
        std::vector<uint16_t> plain(values);
        std::vector<int16_t> scaled(values), coded(values);
        for (auto &v : plain) v = uint16_t(uniform(0, 65535));
        for (auto &v : scaled) v = int16_t(uniform(-32768, 32767));
        // The full-range values make neighbouring groups differ by more than an int16_t holds.
        // From -32768 to 32767 the step is 65535, which is -1 in 16 bits, so the sum has to wrap
        // to come back right.
        for (auto &v : coded)
            v = int16_t(uniform(0, 9) == 0 ? uniform(-32768, 32767) : uniform(-3000, 3000));
        const uint32_t o = uint32_t(uniform(0, 70000));
        std::vector<float> plain_f, scaled_f;
        // The subtraction is done unsigned and only then read as signed: v = 5 and o = 100 give
        // 2^32 - 95, which becomes -95. A small stored value thus decodes to a negative number and
        // not to one near 4 billion.
        for (uint16_t v : plain) plain_f.push_back(float(int32_t(uint32_t(v) - o)));
        // Scale is a multiple of 0.25 and d a whole number, so v * scale + d fits a float's 24
        // bits exactly and rounding cannot make the comparison fail.
        const float scale = 0.25f * float(uniform(1, 9));
        const int16_t d = int16_t(uniform(-100, 100));
        for (int16_t v : scaled) scaled_f.push_back(float(v) * scale + float(d));
        // Covers restart at every other group (1 and 2), no restart (0), and longer periods (3 and
        // 5).
        const uint16_t p = uint16_t((std::array<int, 5>{1, 3, 0, 2, 5})[size_t(round) % 5]);
        const float a = float(uniform(-5, 5)), b = 0.5f * float(uniform(-5, 5));
        for (uint8_t type : {0, 5})
            check("Illumina plain", ldcIlluminaSignal, LegacyEncodeIlluminaPlain(type, o, plain),
                  true, LE32Floats(plain_f));
        check("Illumina scaled", ldcIlluminaNoise, LegacyEncodeIlluminaScaled(d, scale, scaled),
              true, LE32Floats(scaled_f));
        // The decoder number and the encoder's table must name the same channel type; a mismatched
        // pair would read the bits with the wrong code.
        const struct {
            uint32_t decoder, table;
        } coders[] = {{ldcIlluminaSignal, lctIlluminaSignal},
                      {ldcIlluminaIntensity, lctIlluminaIntensity},
                      {ldcIlluminaNoise, lctIlluminaNoise}};
        for (const auto &k : coders)
            check("Illumina coded", k.decoder, LegacyEncodeIlluminaCoded(k.table, p, a, b, coded),
                  true, LE32Floats(Exponents(coded, a, b)));
    }
}

// Kept apart from the round trips: a stream damaged after a flush point that
// follows the whole record still gives the record.
TEST(LegacyDecode, DamagedStreamAfterAFlushPoint) {
    ASSERT_TRUE(LegacyCodesBuild());
    // 99 and 200 lie beyond the escape, so the recovered record holds both plain and escaped
    // symbols.
    const std::vector<uint8_t> q = {27, 26, 28, 99, 200};
    const Bytes record = LegacyWrapZlib(LegacyEncode454Quality(q), false, true);
    EXPECT_EQ(Decode(ldc454Quality, record).bytes, q);
    // Without the later flush point the damage is fatal.
    ASSERT_GT(record.size(), 5u);
    // The cut takes off the tail of the stream. Inflation then reaches neither a proper end nor a
    // point to resume from, and the decoder must fail instead of returning the bytes it already
    // had.
    const Bytes cut(record.begin(), record.end() - 5);
    EXPECT_RC(kLegacyDecodeFailed, Decode(ldc454Quality, cut).rc);
}

TEST(LegacyDecode, OddCountsAndOtherTypes) {
    ASSERT_TRUE(LegacyCodesBuild());
    // Odd counts and types with no layout of their own still succeed. A count of 5 gives the
    // signal decoder 5 bytes, the last one zero, but the plain Illumina decoder 5 / 2 = 2 floats
    // with the byte 03 left over. Types 3 and 7 give count zero bytes. The clip row is a complete
    // zlib stream of no data, whose Adler-32 is 1.
    const struct {
        const char *what;
        uint32_t decoder;
        Bytes src, expected;
    } cases[] = {
        // Two values (count / 2) and a zero byte for the odd one.
        {"454 signal, count 5", ldc454Signal, Hex("00 0005 6d 78"), Bytes{8, 0, 9, 0, 0}},
        // count / 2 floats.
        {"Illumina plain, count 5", ldcIlluminaSignal,
         Hex("00 00000005 0000 00000000 0001 0002 03"), LE32Floats({1, 2})},
        {"Illumina, type 3", ldcIlluminaSignal, Hex("03 00000003 0000"), Bytes{0, 0, 0}},
        {"Illumina quality, type 7", ldcIlluminaQuality, Hex("07 00000002 0000 0000"), Bytes{0, 0}},
        {"454 quality, count 0", ldc454Quality, Hex("00 0000"), Bytes{}},
        {"Illumina quality groups, count 0", ldcIlluminaQuality, Hex("01 00000000 0000 0000"),
         Bytes{}},
        {"clip, L 0", ldcClip, Bytes{0, 0, 0, 0, 0, 0x78, 0x9c, 0x03, 0, 0, 0, 0, 1}, Bytes{}},
    };
    for (const auto &c : cases) {
        const Decoded d = Decode(c.decoder, c.src);
        EXPECT_RC(0, d.rc) << c.what;
        EXPECT_EQ(d.bytes, c.expected) << c.what;
    }
}

TEST(LegacyDecode, CorruptRecordsFail) {
    ASSERT_TRUE(LegacyCodesBuild());
    // The header rows stop one byte before the header is complete, and where the count is readable
    // it is 0, so only the header check can reject them. The count rows have a full header but ask
    // for more than follows: 0x0e signal bytes are 7 values where the data has 6, and 7 positions
    // are asked of 24 bits whose six codes use 19.
    const struct {
        const char *what;
        uint32_t decoder;
        Bytes src;
    } cases[] = {
        {"454 quality header", ldc454Quality, Hex("00 00")},
        {"454 signal header", ldc454Signal, Hex("00 00")},
        {"454 position header", ldc454Position, Hex("00 00")},
        {"empty", ldc454Position, Bytes{}},
        {"clip header", ldcClip, Hex("00 000000")},
        {"Illumina quality header", ldcIlluminaQuality, Hex("00 00000000 00 00 00")},
        {"Illumina quality long header", ldcIlluminaQuality, Hex("01 000000")},
        {"Illumina type 1 header", ldcIlluminaSignal, Hex("01 00000000 0000 00000000 000000")},
        {"Illumina type 0 header", ldcIlluminaSignal, Hex("00 00000000 0000 000000")},
        {"Illumina type 5 header", ldcIlluminaNoise, Hex("05 00000000 0000 000000")},
        {"Illumina type 4 header", ldcIlluminaIntensity, Hex("04 00000000 0000 0000 000000")},
        // Counts past the payload.
        {"454 quality, one symbol short", ldc454Quality, Hex("00 0004 47")},  // 01 000 111, no more
        {"454 quality, count past the data", ldc454Quality, Hex("00 ffff 47")},
        {"454 signal, count past the data", ldc454Signal, Hex("00 000e 6d 78 03 2f 03 e8")},
        {"454 position, count past the data", ldc454Position, Hex("00 0007 cb 08 20")},
        {"Illumina quality plain", ldcIlluminaQuality, Hex("00 00000004 00 00 0000 0a 0b 0c")},
        {"Illumina quality groups", ldcIlluminaQuality, Hex("01 ffffffff 00 00 0000 00")},
        {"Illumina plain", ldcIlluminaSignal, Hex("00 0000000a 0000 00000000 0001 0002")},
        {"Illumina scaled", ldcIlluminaSignal, Hex("04 00000004 0000 0000 3f800000 0001")},
        {"Illumina coded, 2^32 - 1", ldcIlluminaSignal,
         Hex("01 ffffffff 0001 00000000 00000000 00")},
        {"Illumina other type, 2^32 - 1", ldcIlluminaSignal, Hex("03 ffffffff 0000 0000")},
        // Inflation.
        {"type 2, 4 GB claimed", ldcIlluminaSignal, Hex("02 ffffffff 78 9c 03 00 00")},
        {"type 2, no stream", ldc454Quality, Hex("02 0010")},
        {"type 2, garbage", ldc454Signal, Hex("02 0010 01 02 03 04 05 06")},
        {"type 2 inside type 2", ldc454Quality,
         Hex("02 0010 78 01 01 0400 fbff 02 0003 47 0059004d")},
        {"type 2, record shorter than its header", ldc454Quality,
         Hex("02 0010 78 01 01 0200 fdff 00 00 00020001")},
        {"clip, fewer than L bytes", ldcClip,
         Hex("00 00000005 78 01 01 0400 fbff 05001000 00380016")},
        {"clip, not zlib", ldcClip, Hex("00 00000004 05 00 10 00")},
        {"unknown decoder", ldcCount, Hex("00 0000")},
    };
    for (const auto &c : cases) {
        const Decoded d = Decode(c.decoder, c.src);
        // An unknown decoder number is the caller's error and has its own code; bad data in a
        // record is reported as kLegacyDecodeFailed whichever decoder meets it.
        const RC expected = c.decoder == ldcCount
                                ? RC(rcZAV, rcBlob, rcUnpacking, rcParam, rcInvalid)
                                : kLegacyDecodeFailed;
        EXPECT_RC(expected, d.rc) << c.what;
        // A claim of 4 GB must not lead to an allocation of that size. Staying under 1 MiB shows
        // that the buffer follows the bytes actually produced, not the stated count.
        EXPECT_LT(d.scratch_allocated, uint64_t(1) << 20) << c.what;
    }
}

// Every prefix of a good record is a corrupt record.
TEST(LegacyDecode, TruncationAtEveryByteFails) {
    ASSERT_TRUE(LegacyCodesBuild());
    // Nine values are two groups and a partial third, so the cuts also fall inside a last group
    // that is not full.
    const std::vector<int16_t> x = {1, 2, 3, 4, 300, -300, 5000, 0, 7};
    const std::vector<int8_t> iq = {1, 2, 3, -5, -5, -5, -5, 9, 4};
    const struct {
        const char *what;
        uint32_t decoder;
        Bytes src;
    } cases[] = {
        {"454 quality", ldc454Quality, LegacyEncode454Quality({1, 2, 27, 120, 99, 0, 3})},
        {"454 signal", ldc454Signal, LegacyEncode454Signal({1, 2, 700, 9, 65535})},
        {"454 position", ldc454Position, LegacyEncode454Position({1, 5, 200, 201, 202})},
        {"clip", ldcClip, LegacyEncodeClip({1, 2, 3})},
        {"Illumina quality plain", ldcIlluminaQuality, LegacyEncodeIlluminaQuality(0, -5, 3, iq)},
        {"Illumina quality groups", ldcIlluminaQuality, LegacyEncodeIlluminaQuality(1, -5, 3, iq)},
        {"Illumina plain", ldcIlluminaSignal, LegacyEncodeIlluminaPlain(0, 7, {1, 2, 3})},
        {"Illumina scaled", ldcIlluminaNoise, LegacyEncodeIlluminaScaled(1, 2.0f, {1, 2, 3})},
        {"Illumina signal", ldcIlluminaSignal,
         LegacyEncodeIlluminaCoded(lctIlluminaSignal, 2, 0, 0, x)},
        {"Illumina intensity", ldcIlluminaIntensity,
         LegacyEncodeIlluminaCoded(lctIlluminaIntensity, 2, 0, 0, x)},
        {"Illumina noise", ldcIlluminaNoise,
         LegacyEncodeIlluminaCoded(lctIlluminaNoise, 2, 0, 0, x)},
        {"type 2", ldc454Quality, LegacyWrapZlib(LegacyEncode454Quality({1, 2, 3}), false)},
    };
    for (const auto &c : cases) {
        // The whole record must decode first; otherwise the failures below could come from the
        // record itself and not from the cut.
        ASSERT_RC(0, Decode(c.decoder, c.src).rc) << c.what;
        // Runs from the empty record to one byte short of the full one. This holds only while
        // every encoder output needs its last byte: a padding byte at the end would make the
        // longest cut succeed. For the type 2 record the last byte belongs to the checksum.
        for (size_t n = 0; n < c.src.size(); ++n) {
            const Bytes cut(c.src.begin(), c.src.begin() + long(n));
            EXPECT_RC(kLegacyDecodeFailed, Decode(c.decoder, cut).rc) << c.what << " cut at " << n;
        }
    }
}

// A last group of four reaching past the count writes nothing past it: the
// bytes after the result keep what the buffer held.
TEST(LegacyDecode, GroupsWriteOnlyWithinTheCount) {
    ASSERT_TRUE(LegacyCodesBuild());
    BitBuffer dst{}, scratch{};
    // Eight bytes of storage for a result of five. The test relies on the resize to 5 keeping this
    // storage, so that the three bytes behind the result can be inspected.
    ASSERT_RC(0, BitBufferMake(&dst, 8, 8));
    std::memset(dst.base, 0xAA, 8);
    ASSERT_RC(0, BitBufferMake(&scratch, 8, 0));
    const Bytes src =
        Hex("01 00000005 fb 1e 0000"  // type 1, count 5, l = -5, m = 30
            "20 00");                 // 00 (30 -5 -5 -5) 100 u=0 (0 0 -5 -5)
    ASSERT_RC(0, LegacyDecode(ldcIlluminaQuality, &dst, &scratch, src.data(), src.size()));
    // The second group would be 0, 0, -5, -5, but only its first byte is within the count. Bytes 5
    // to 7 must still be 0xAA; a stray write would show there as 00 or FB. Reading past elem_count
    // is fine here because the buffer was made with 8 elements.
    EXPECT_EQ(Bytes(dst.base, dst.base + 8), (Bytes{30, 0xFB, 0xFB, 0xFB, 0, 0xAA, 0xAA, 0xAA}));
    EXPECT_EQ(dst.elem_count, 5u);
    BitBufferWhack(&dst);
    BitBufferWhack(&scratch);
}

// The inflate buffer grows with the output up to the stated size and no
// further.
TEST(LegacyDecode, InflatedRecordSizes) {
    ASSERT_TRUE(LegacyCodesBuild());
    // One repeated value compresses to very little, so the output is far larger than the input and
    // the scratch buffer has to grow on the way.
    const std::vector<int8_t> big(300000, 7);
    const Bytes record = LegacyEncodeIlluminaQuality(0, 0, 0, big);
    const Decoded d = Decode(ldcIlluminaQuality, LegacyWrapZlib(record, true));
    EXPECT_RC(0, d.rc);
    EXPECT_EQ(d.bytes, Bytes(big.begin(), big.end()));
    // The scratch buffer holds the entire inflated record, its 9 header bytes included, not just
    // the qualities.
    EXPECT_GE(d.scratch_allocated, record.size());

    // An outer count that understates the inflated record by more than the
    // slack: the buffer fills and there is no flush point to save it.
    Bytes understated = LegacyWrapZlib(record, true);
    // Offset 1 skips the type byte; the u32 there is the outer count. It now claims 1000 for a
    // record of about 300000 bytes.
    StoreBE32(&understated[1], 1000);
    EXPECT_RC(kLegacyDecodeFailed, Decode(ldcIlluminaQuality, understated).rc);
    // Within the slack it is enough.
    const Bytes small = LegacyEncodeIlluminaQuality(0, 0, 0, {1, 2, 3});
    Bytes close = LegacyWrapZlib(small, true);
    // The claim is 0 while the inner record has 9 header bytes and 3 qualities. The decoder still
    // succeeds, because it allows a little more output than the stated length.
    StoreBE32(&close[1], 0);
    EXPECT_EQ(Decode(ldcIlluminaQuality, close).bytes, (Bytes{1, 2, 3}));
}

// Seeded damage of good records: every decoder answers with a result or its
// failure, never reads outside the record (run under the sanitizers).
TEST(LegacyDecode, DamagedRecordsNeverCrash) {
    ASSERT_TRUE(LegacyCodesBuild());
    const std::vector<int16_t> x = {1, 2, 3, 4, 300, -300, 5000, 0, 7, 9, 11};
    const std::vector<int8_t> iq = {1, 2, 3, -5, -5, -5, -5, 9, 4, 0, 0};
    const struct {
        uint32_t decoder;
        Bytes src;
    } cases[] = {
        {ldc454Quality, LegacyEncode454Quality({1, 2, 27, 120, 99, 0, 3, 40, 41})},
        {ldc454Quality, LegacyWrapZlib(LegacyEncode454Quality({1, 2, 27, 120}), false)},
        {ldc454Signal, LegacyEncode454Signal({1, 2, 700, 9, 65535, 3})},
        {ldc454Position, LegacyEncode454Position({1, 5, 200, 201, 202, 300})},
        {ldc454Position, LegacyWrapZlib(LegacyEncode454Position({1, 5, 200}), false)},
        {ldcClip, LegacyEncodeClip({1, 2, 3})},
        {ldcIlluminaQuality, LegacyEncodeIlluminaQuality(1, -5, 3, iq)},
        {ldcIlluminaQuality, LegacyWrapZlib(LegacyEncodeIlluminaQuality(0, -5, 3, iq), true)},
        {ldcIlluminaSignal, LegacyEncodeIlluminaPlain(0, 7, {1, 2, 3, 4})},
        {ldcIlluminaNoise, LegacyEncodeIlluminaScaled(1, 2.0f, {1, 2, 3, 4})},
        {ldcIlluminaSignal, LegacyEncodeIlluminaCoded(lctIlluminaSignal, 2, 0, 0, x)},
        {ldcIlluminaIntensity, LegacyEncodeIlluminaCoded(lctIlluminaIntensity, 1, 0, 0, x)},
        {ldcIlluminaNoise,
         LegacyWrapZlib(LegacyEncodeIlluminaCoded(lctIlluminaNoise, 0, 0, 0, x), true)},
    };
    std::mt19937 rng(8107);
    for (const auto &c : cases) {
        for (int round = 0; round < 300; ++round) {
            Bytes damaged = c.src;
            // One to three writes, which may hit the same byte or store the value already there,
            // so some rounds run on an undamaged record. The right side of the assignment is
            // evaluated first, so the new value is drawn before its index.
            const int changes = 1 + int(rng() % 3);
            for (int k = 0; k < changes; ++k) damaged[rng() % damaged.size()] = uint8_t(rng());
            // One round in four is also cut, to anything from 0 bytes to one less than the full
            // length.
            if (rng() % 4 == 0) damaged.resize(rng() % damaged.size());
            // The vector's own size: ASan sees any read past the record.
            damaged.shrink_to_fit();
            const Decoded d = Decode(c.decoder, damaged);
            // Success is accepted, since altered bits can still form a valid record with other
            // values. Only the kind of failure is fixed.
            if (d.rc != 0) {
                EXPECT_RC(kLegacyDecodeFailed, d.rc) << c.decoder << " round " << round;
            }
            // A damaged count or L can claim up to 4 GB; the limit of 16 MiB catches an allocation
            // made on that claim alone.
            EXPECT_LT(d.scratch_allocated, uint64_t(1) << 24) << c.decoder;
        }
    }
}

// ---- the exported functions ----

struct Export {
    const char *name;
    bool platform;  // takes the platform constant
};

// The first three are the columns that both platforms store in different layouts, so their
// factories need the constant to choose a decoder. The others serve one layout family and must
// accept any constant or none.
const Export kExports[] = {
    {"ORVA_ZAV_decode_READ", true},      {"ORVA_ZAV_decode_QUALITY", true},
    {"ORVA_ZAV_decode_SIGNAL", true},    {"ORVA_ZAV_decode_INTENSITY", false},
    {"ORVA_ZAV_decode_NOISE", false},    {"ORVA_ZAV_decode_CLIP", false},
    {"ORVA_ZAV_decode_POSITION", false},
};

// Looks the symbol up in the running executable, so the decoders must be linked into the test
// program and exported from it by name. The module handle is taken without a reference and needs
// no release.
VFactoryDescriptor Find(const char *name) {
    HMODULE exe = nullptr;
    EXPECT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, nullptr, &exe));
    auto fn = reinterpret_cast<VFactoryDescriptorFn>(GetProcAddress(exe, name));
    // self starts as a non-null marker, so the later check for null proves that the exported
    // function wrote the field.
    VFactoryDescriptor desc{reinterpret_cast<void *>(1), nullptr, nullptr, 0};
    EXPECT_NE(fn, nullptr) << name;
    // The expectation above does not stop the test, so a missing symbol must not be called. The
    // descriptor then goes back with a null factory, which callers can check.
    if (fn != nullptr) {
        EXPECT_RC(0, fn(&desc));
    }
    return desc;
}

// Calls the factory with the platform constant, or with none.
RC Make(const VFactoryDescriptor &desc, int platform, VFunctionDescriptor *fd) {
    *fd = VFunctionDescriptor{};
    // A negative platform is converted too, but with a parameter count of 0 the factory is told
    // that there is no constant to look at.
    uint8_t value = uint8_t(platform);
    VFactoryParam param{VTypeDescriptor{8, 1, vtdUint}, 1, &value};
    // One constant or none; the data parameters below are always empty. All of these are locals,
    // so they are valid only during the factory call.
    VFactoryParams cp{platform < 0 ? 0u : 1u, 0, &param};
    VFunctionParams dp{0, 0, nullptr};
    VFactoryInfo info{};
    return desc.factory(desc.self, &info, fd, &cp, &dp);
}

// The function called as the engine calls a legacy blob function.
struct Called {
    // Result of Call. The buffer in out belongs to the caller, who has to whack it after reading
    // it, also when rc reports a failure.
    RC rc;
    BitBuffer out;
};

Called Call(const VFunctionDescriptor &fd, const Bytes &record, uint64_t elem_bits = 8) {
    BitBuffer src{};
    EXPECT_RC(0, BitBufferMake(&src, elem_bits, record.size() * 8 / elem_bits));
    // An empty vector may return a null data pointer, which memcpy must not be given even for a
    // length of 0.
    if (!record.empty()) std::memcpy(src.base, record.data(), record.size());
    Called c{0, {}};
    EXPECT_RC(0, BitBufferMake(&c.out, 8, 0));
    VLegacyBlobResult rslt{&c.out, 2};
    VFunctionInfo info{};
    c.rc = fd.function.legacy(fd.self, &info, &rslt, &src);
    // The source is released before the caller looks at the result, so the bytes are read back
    // after the record is gone.
    BitBufferWhack(&src);
    return c;
}

TEST(LegacyExports, FoundByNameWithVersion1) {
    for (const Export &e : kExports) {
        const VFactoryDescriptor desc = Find(e.name);
        EXPECT_EQ(desc.self, nullptr) << e.name;
        EXPECT_EQ(desc.whack, nullptr) << e.name;
        EXPECT_NE(desc.factory, nullptr) << e.name;
        EXPECT_EQ(desc.interface_version, 0x01000000u) << e.name;
        // A missing factory has already been reported above; skipping it keeps the remaining
        // exports tested.
        if (desc.factory == nullptr) continue;
        VFunctionDescriptor fd;
        // Both platforms must work for every export, including those that have no use for the
        // constant.
        for (int platform : {1, 2}) {
            EXPECT_RC(0, Make(desc, platform, &fd)) << e.name;
            EXPECT_EQ(fd.variant, vftLegacyBlob) << e.name;
            EXPECT_NE(fd.function.legacy, nullptr) << e.name;
            EXPECT_EQ(fd.whack, nullptr) << e.name;
        }
        const RC invalid = RC(rcZAV, rcFunction, rcConstructing, rcParam, rcInvalid);
        for (int platform : {0, 3, 255})
            EXPECT_RC(e.platform ? invalid : 0, Make(desc, platform, &fd)) << e.name << platform;
        // With no constant at all, the platform decoders must refuse with the same code as for an
        // unknown platform.
        EXPECT_RC(e.platform ? invalid : 0, Make(desc, -1, &fd)) << e.name;
    }
    // No export test builds the code tables itself, so they have to be in place by the time the
    // factories have run.
    EXPECT_TRUE(LegacyCodesBuilt());
}

TEST(LegacyExports, DecodersByPlatform) {
    // Small records that only the right decoder reads correctly. For intensity d = 1, s = 2.0 and
    // v = 3 give 3 * 2 + 1 = 7; for the platform 2 signal v = 3 and o = 1 give 2. Exports without
    // a platform are made with -1, so with no constant.
    const struct {
        const char *name;
        int platform;
        Bytes src, expected;
    } cases[] = {
        {"ORVA_ZAV_decode_QUALITY", 1, Hex("00 0003 47"), Bytes{27, 26, 28}},
        {"ORVA_ZAV_decode_QUALITY", 2, Hex("01 00000004 fb 1e 0000 8a 00"), I8({20, -20, -5, -5})},
        {"ORVA_ZAV_decode_SIGNAL", 1, Hex("00 0004 6d 78"), LE16({8, 9})},
        {"ORVA_ZAV_decode_SIGNAL", 2, Hex("00 00000002 0000 00000001 0003"), LE32Floats({2})},
        {"ORVA_ZAV_decode_INTENSITY", -1, Hex("04 00000002 0000 0001 40000000 0003"),
         LE32Floats({7})},
        {"ORVA_ZAV_decode_NOISE", -1, Hex("00 00000002 0000 00000000 0009"), LE32Floats({9})},
        {"ORVA_ZAV_decode_CLIP", -1, Hex("00 00000004 78 01 01 0400 fbff 05001000 00380016"),
         LE16({5, 16})},
        {"ORVA_ZAV_decode_POSITION", -1, Hex("00 0004 06 0b fe 82 ff a0"), LE16({5, 8, 258, 508})},
    };
    for (const auto &c : cases) {
        VFunctionDescriptor fd;
        ASSERT_RC(0, Make(Find(c.name), c.platform, &fd)) << c.name;
        Called r = Call(fd, c.src);
        EXPECT_RC(0, r.rc) << c.name << " " << c.platform;
        EXPECT_EQ(Bytes(r.out.base, r.out.base + r.out.elem_count), c.expected) << c.name;
        // Must come before r is assigned again, or the first result's storage would lose its only
        // handle.
        BitBufferWhack(&r.out);
        // Losing the last byte has to fail through the exported function as well. In the platform
        // 2 quality row that byte carries just the ninth and last bit of the code 100 with u = 20.
        r = Call(fd, Bytes(c.src.begin(), c.src.end() - 1));
        EXPECT_RC(kLegacyDecodeFailed, r.rc) << c.name << " " << c.platform;
        BitBufferWhack(&r.out);
    }
}

TEST(LegacyExports, BaseUnpacker) {
    VFunctionDescriptor p454, pIllumina;
    ASSERT_RC(0, Make(Find("ORVA_ZAV_decode_READ"), 1, &p454));
    ASSERT_RC(0, Make(Find("ORVA_ZAV_decode_READ"), 2, &pIllumina));
    // Two payload bytes hold 8 bases, so a count of 8 is accepted and 9 is refused. The skip is
    // the header size, 3 bytes for 454 and 5 for Illumina. The 12-bit source fails earlier, when
    // it is cast to bytes, and keeps the buffer layer's own code.
    const struct {
        const char *what;
        const VFunctionDescriptor *fd;
        Bytes src;
        uint64_t elem_bits;
        RC rc;
        uint64_t count, skip;  // bases, header bytes
    } cases[] = {
        // not read, count 5, ACGTA CC (2 bits each, A = 0)
        {"454", &p454, Hex("ff 0005 1b 05"), 8, 0, 5, 3},
        {"Illumina", &pIllumina, Hex("ff 00000006 1b 05"), 8, 0, 6, 5},
        {"count 0", &p454, Hex("00 0000"), 8, 0, 0, 3},
        {"every base of the data", &p454, Hex("00 0008 1b 05"), 8, 0, 8, 3},
        {"16-bit source", &p454, Hex("00 0004 1b 00"), 16, 0, 4, 3},
        {"count past the data", &p454, Hex("00 0009 1b 05"), 8, kLegacyDecodeFailed, 0, 0},
        {"2^32 - 1", &pIllumina, Hex("00 ffffffff 1b 05"), 8, kLegacyDecodeFailed, 0, 0},
        {"short header", &p454, Hex("00 00"), 8, kLegacyDecodeFailed, 0, 0},
        {"Illumina short header", &pIllumina, Hex("00 000000"), 8, kLegacyDecodeFailed, 0, 0},
        {"12-bit source", &p454, Hex("00 0002 1b 05"), 12,
         RC(rcRuntime, rcBuffer, rcCasting, rcParam, rcInvalid), 0, 0},
    };
    for (const auto &c : cases) {
        BitBuffer src{};
        ASSERT_RC(0, BitBufferMake(&src, c.elem_bits, c.src.size() * 8 / c.elem_bits));
        std::memcpy(src.base, c.src.data(), c.src.size());
        BitBuffer out{};
        ASSERT_RC(0, BitBufferMake(&out, 8, 0));
        VLegacyBlobResult rslt{&out, 2};
        VFunctionInfo info{};
        EXPECT_RC(c.rc, c.fd->function.legacy(c.fd->self, &info, &rslt, &src)) << c.what;
        if (c.rc == 0) {
            // out was made with 8-bit elements; the function replaces it as a whole, element size
            // included, and does not copy bases into it.
            EXPECT_EQ(out.elem_bits, 2u) << c.what;
            EXPECT_EQ(out.elem_count, c.count) << c.what;
            // A window on the source's storage.
            EXPECT_EQ(out.block, src.block) << c.what;
            // The header is a whole number of bytes, so the first base sits at the start of a byte
            // and the window needs no bit offset.
            EXPECT_EQ(out.base, src.base + c.skip) << c.what;
            EXPECT_EQ(out.bit_offset, 0) << c.what;
        }
        // out and src may refer to one block by now, and each has to be whacked to give up its own
        // hold on it.
        BitBufferWhack(&out);
        BitBufferWhack(&src);
    }
}

// A source window that starts inside a byte is read from its first bit.
TEST(LegacyExports, UnalignedSource) {
    VFunctionDescriptor fd;
    ASSERT_RC(0, Make(Find("ORVA_ZAV_decode_QUALITY"), 1, &fd));
    const Bytes record = Hex("00 0003 47");
    BitBuffer whole{}, window{};
    // Single-bit elements allow a window to begin at any bit: 3 bits of lead, then the 32 bits of
    // the record.
    ASSERT_RC(0, BitBufferMake(&whole, 1, 8 * record.size() + 3));
    // The copy below starts at bit 3 and does not set the three bits before it, so they are given
    // a known value first.
    whole.base[0] = 0;
    BitCopy(whole.base, 3, record.data(), 0, 8 * record.size());
    // Had the decoder ignored the offset, it would see the record shifted by 3 bits: type 0 and a
    // count of 0, so an empty result instead of 27, 26, 28.
    ASSERT_RC(0, BitBufferSub(&whole, &window, 3, 8 * record.size()));
    BitBuffer out{};
    ASSERT_RC(0, BitBufferMake(&out, 8, 0));
    VLegacyBlobResult rslt{&out, 2};
    VFunctionInfo info{};
    EXPECT_RC(0, fd.function.legacy(fd.self, &info, &rslt, &window));
    EXPECT_EQ(Bytes(out.base, out.base + out.elem_count), (Bytes{27, 26, 28}));
    BitBufferWhack(&out);
    BitBufferWhack(&window);
    BitBufferWhack(&whole);
}

}  // namespace
