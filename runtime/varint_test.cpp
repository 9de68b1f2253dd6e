/*
 * Checks the variable-length integer functions against fixed byte strings, size boundaries,
 * malformed input and a simple 128-bit model. Small helpers encode one value and return just the
 * bytes produced, which the tests then compare or feed back to the decoders. The array decoders
 * are checked against the single ones, both on valid encodings and on random bytes, so that their
 * faster path cannot drift from the byte-by-byte one. The random tests use fixed seeds and repeat
 * the same sequence on each run.
 */
#include "runtime/varint.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "testsupport/rc_expect.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Spelled out again because the constants in varint.cpp have internal linkage; changing a code
// there makes these tests fail.
constexpr RC kShortDst = RC(rcXF, rcFunction, rcExecuting, rcBuffer, rcInsufficient);
constexpr RC kShortSrc = RC(rcXF, rcFunction, rcExecuting, rcData, rcInsufficient);
constexpr RC kSignedBad = RC(rcXF, rcFunction, rcExecuting, rcData, rcInvalid);
constexpr RC kUnsignedBad = RC(rcRuntime, rcFunction, rcExecuting, rcData, rcInvalid);
constexpr RC kNull = RC(rcXF, rcFunction, rcExecuting, rcParam, rcNull);
constexpr RC kNoInput = RC(rcXF, rcFunction, rcExecuting, rcParam, rcInvalid);

// Ten bytes hold the longest encoding, and the reported size decides how many are returned, so a
// wrong size shows up as wrong bytes.
Bytes EncodeU(uint64_t v) {
    uint8_t buf[10];
    uint64_t size = 0;
    EXPECT_RC(0u, VarUIntEncode(buf, sizeof buf, &size, v));
    return Bytes(buf, buf + size);
}

Bytes EncodeS(int64_t v) {
    uint8_t buf[10];
    uint64_t size = 0;
    EXPECT_RC(0u, VarIntEncode(buf, sizeof buf, &size, v));
    return Bytes(buf, buf + size);
}

struct UCase {
    uint64_t value;
    Bytes bytes;
};
struct SCase {
    int64_t value;
    Bytes bytes;
};

// 127 and 128 sit on either side of the first size change. UINT64_MAX has 64 = 1 + 9 * 7 bits, so
// its first byte carries a single value bit (0x81) and nine full groups follow.
const UCase kUnsignedBytes[] = {
    {0, {0x00}},
    {127, {0x7F}},
    {128, {0x81, 0x00}},
    {300, {0x82, 0x2C}},
    {UINT64_MAX, {0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
};

// 63 is the largest one-byte magnitude. -64 needs 7 bits, so its first byte holds only sign and
// continuation (0xC0) and the 64 moves to the second. INT64_MIN has magnitude 2^63, whose top bit
// lands in the first byte: 0x80 | 0x40 | 1 = 0xC1.
const SCase kSignedBytes[] = {
    {0, {0x00}},
    {-1, {0x41}},
    {63, {0x3F}},
    {-64, {0xC0, 0x40}},
    {100, {0x80, 0x64}},
    {-100, {0xC0, 0x64}},
    {INT64_MAX, {0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
    {INT64_MIN, {0xC1, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}},
};

TEST(VarIntTest, ExactBytes) {
    for (const UCase &c : kUnsignedBytes) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(EncodeU(c.value), c.bytes);
        // v starts at 1 so that the case of value 0 fails if the decoder does not write its
        // result.
        uint64_t v = 1, used = 0;
        ASSERT_RC(0u, VarUIntDecode(&v, c.bytes.data(), c.bytes.size(), &used));
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(used, c.bytes.size());
    }
    for (const SCase &c : kSignedBytes) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(EncodeS(c.value), c.bytes);
        int64_t v = 1;
        uint64_t used = 0;
        ASSERT_RC(0u, VarIntDecode(&v, c.bytes.data(), c.bytes.size(), &used));
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(used, c.bytes.size());
    }
}

// Sizes change exactly at 2^(7k) unsigned and at magnitude 2^(6+7k) signed.
TEST(VarIntTest, SizeBoundaries) {
    // k stops at 9 because the edge is then 2^63, the last power of 128 in 64 bits. For k = 1 the
    // edge is 128: 127 takes one byte, 128 and 129 take two.
    for (uint32_t k = 1; k <= 9; ++k) {
        uint64_t edge = uint64_t(1) << (7 * k);
        SCOPED_TRACE(k);
        EXPECT_EQ(EncodeU(edge - 1).size(), k);
        EXPECT_EQ(EncodeU(edge).size(), k + 1);
        EXPECT_EQ(EncodeU(edge + 1).size(), k + 1);
        for (uint64_t v : {edge - 1, edge, edge + 1}) {
            Bytes b = EncodeU(v);
            uint64_t back = 0, used = 0;
            ASSERT_RC(0u, VarUIntDecode(&back, b.data(), b.size(), &used));
            EXPECT_EQ(back, v);
        }
    }
    // k = 8 gives 2^62, so edge + 1 and -edge - 1 still fit int64. For k = 0 the edge is 64:
    // magnitude 63 takes one byte and 64 takes two.
    for (uint32_t k = 0; k <= 8; ++k) {
        int64_t edge = int64_t(1) << (6 + 7 * k);
        SCOPED_TRACE(k);
        EXPECT_EQ(EncodeS(edge - 1).size(), k + 1);
        // 1 - edge has the same magnitude as edge - 1; the sign has its own bit and must not
        // change the size.
        EXPECT_EQ(EncodeS(1 - edge).size(), k + 1);
        EXPECT_EQ(EncodeS(edge).size(), k + 2);
        EXPECT_EQ(EncodeS(-edge).size(), k + 2);
        for (int64_t v : {edge - 1, edge, edge + 1, 1 - edge, -edge, -edge - 1}) {
            Bytes b = EncodeS(v);
            int64_t back = 0;
            uint64_t used = 0;
            ASSERT_RC(0u, VarIntDecode(&back, b.data(), b.size(), &used));
            EXPECT_EQ(back, v);
            EXPECT_EQ(used, b.size());
        }
    }
}

// Two expected codes are kept for each input because the signed decoder separates truncation from
// oversize and the unsigned one does not.
struct BadCase {
    const char *what;
    Bytes bytes;
    RC signed_rc, unsigned_rc;
};

// The ten-byte limit holds even where the groups read so far are all zero, and also where an
// eleventh byte would end the value. In the 65-bit case the first group is 2, and shifted by nine
// groups that is 2 * 2^63 = 2^64.
const BadCase kBadInputs[] = {
    {"continuation on the only byte", {0x80}, kShortSrc, kUnsignedBad},
    {"continuation on the last byte", {0x81, 0x82, 0x83}, kShortSrc, kUnsignedBad},
    {"ten continuation bytes", Bytes(10, 0x80), kSignedBad, kUnsignedBad},
    {"eleven bytes, continuation on the tenth",
     Bytes{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, kSignedBad,
     kUnsignedBad},
    // 65 significant bits: 2^64 unsigned, magnitude 2^64 signed.
    {"65 bits",
     {0x82, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
     kSignedBad,
     kUnsignedBad},
    {"70 bits",
     {0xBF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
     kSignedBad,
     kUnsignedBad},
};

TEST(VarIntTest, RefusesTruncatedAndOverlongInput) {
    for (const BadCase &c : kBadInputs) {
        SCOPED_TRACE(c.what);
        // The outputs start at 7, so a used of 0 afterwards shows that the decoder cleared it on
        // failure.
        int64_t s = 7;
        uint64_t u = 7, used = 7;
        EXPECT_RC(c.signed_rc, VarIntDecode(&s, c.bytes.data(), c.bytes.size(), &used));
        EXPECT_EQ(used, 0u);
        EXPECT_RC(c.unsigned_rc, VarUIntDecode(&u, c.bytes.data(), c.bytes.size(), &used));
        EXPECT_EQ(used, 0u);
    }
    // Signed magnitudes past int64 would wrap: +2^63 and -(2^63 + 1).
    const Bytes plus = {0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00};
    const Bytes minus = {0xC1, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
    int64_t s = 0;
    uint64_t used = 0;
    // Both inputs have 64 significant bits and pass the group scan; the signed range check refuses
    // them afterwards. With the sign, magnitude 2^63 itself would still be accepted as INT64_MIN.
    EXPECT_RC(kSignedBad, VarIntDecode(&s, plus.data(), plus.size(), &used));
    EXPECT_RC(kSignedBad, VarIntDecode(&s, minus.data(), minus.size(), &used));
    // Leading zero groups are not significant bits.
    const Bytes padded = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x05};
    uint64_t u = 0;
    // Ten bytes are accepted for the value 5, so decoding does not insist on the shortest form.
    ASSERT_RC(0u, VarUIntDecode(&u, padded.data(), padded.size(), &used));
    EXPECT_EQ(u, 5u);

    // A valid pointer with length 0 separates the empty-input code from the null-pointer code.
    const uint8_t one = 1;
    EXPECT_RC(kNoInput, VarIntDecode(&s, &one, 0, &used));
    EXPECT_RC(kNoInput, VarUIntDecode(&u, &one, 0, &used));
    EXPECT_RC(kNull, VarIntDecode(nullptr, &one, 1, &used));
    EXPECT_RC(kNull, VarIntDecode(&s, nullptr, 1, &used));
    EXPECT_RC(kNull, VarUIntDecode(&u, nullptr, 1, &used));
    // bytes_used is optional for the signed decoder; the unsigned one returns kNull without it.
    ASSERT_RC(0u, VarIntDecode(&s, &one, 1, nullptr));
    EXPECT_EQ(s, 1);
}

TEST(VarIntTest, EncodersMeasure) {
    uint64_t size = 0;
    // The size must be reported along with the error: magnitude 64 is one past the one-byte range,
    // hence 2.
    EXPECT_RC(kShortDst, VarIntEncode(nullptr, 0, &size, -64));
    EXPECT_EQ(size, 2u);
    uint8_t one[1] = {0xEE};
    EXPECT_RC(kShortDst, VarUIntEncode(one, 1, &size, 300));
    EXPECT_EQ(size, 2u);
    // The marker byte survives, so a value that does not fit is not written in part.
    EXPECT_EQ(one[0], 0xEE);
    EXPECT_RC(kShortDst, VarUIntEncode(nullptr, 0, &size, UINT64_MAX));
    EXPECT_EQ(size, 10u);
    // Without a place for the size the call fails even though the value 1 would fit in the buffer.
    EXPECT_RC(kNull, VarIntEncode(one, 1, nullptr, 1));
}

TEST(VarIntTest, EncodeArrays) {
    // The encoded sizes are 1, 2, 2 and 10 bytes, 15 in all, which fits the 16-byte buffer.
    const int64_t values[] = {1, -100, 300, INT64_MIN};
    const Bytes all = {0x01, 0xC0, 0x64, 0x82, 0x2C, 0xC1, 0x80, 0x80,
                       0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00};
    uint8_t buf[16];
    uint64_t total = 0;
    ASSERT_RC(0u, VarIntEncodeArray(buf, sizeof buf, &total, values, 4));
    EXPECT_EQ(Bytes(buf, buf + total), all);

    // Out of room after the first value: the second would not fit, and the
    // third, small enough for what is left, must not be written after it.
    Bytes room(4, 0xEE);
    // The first two values use 3 of the 4 bytes and 300 needs 2, so the last byte keeps its
    // marker. The total still counts all four values.
    EXPECT_RC(kShortDst, VarIntEncodeArray(room.data(), 4, &total, values, 4));
    EXPECT_EQ(total, all.size());
    EXPECT_EQ(room, (Bytes{0x01, 0xC0, 0x64, 0xEE}));
    EXPECT_RC(kShortDst, VarIntEncodeArray(room.data(), 2, &total, values, 4));
    // Only the first value fits in 2 bytes; the 0xC0 here is left from the call before.
    EXPECT_EQ(room[1], 0xC0);
    // Measuring an array with a null destination succeeds, whereas the single encoders return
    // kShortDst for it.
    EXPECT_RC(0u, VarIntEncodeArray(nullptr, 0, &total, values, 4));
    EXPECT_EQ(total, all.size());

    const uint64_t uvalues[] = {0, 128, UINT64_MAX};
    ASSERT_RC(0u, VarUIntEncodeArray(buf, sizeof buf, &total, uvalues, 3));
    EXPECT_EQ(Bytes(buf, buf + total), (Bytes{0x00, 0x81, 0x00, 0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                              0xFF, 0xFF, 0xFF, 0x7F}));
    EXPECT_RC(kNull, VarUIntEncodeArray(buf, sizeof buf, &total, nullptr, 3));
}

// The array decoders take a word-wide path while ten bytes remain; every
// size of value at every distance from the end must decode as the single
// decoders do.
TEST(VarIntTest, DecodeArraysMatchSingleDecoders) {
    std::mt19937_64 rng(99);
    std::vector<int64_t> values;
    std::vector<uint64_t> uvalues;
    for (int i = 0; i < 400; ++i) {
        // Drawing the bit length first, from 0 to 64, spreads the values over all encoded sizes;
        // plain 64-bit draws would nearly all be nine or ten bytes long. Zero bits are handled
        // apart because a shift by 64 is undefined.
        uint32_t bits = uint32_t(rng() % 65);
        uint64_t r = bits == 0 ? 0 : rng() >> (64 - bits);
        uvalues.push_back(r);
        values.push_back((rng() & 1) ? int64_t(r) : int64_t(0 - r));
    }
    // As the last value this takes exactly ten bytes with exactly ten left, so the word path is
    // still tried, finds no end in its eight bytes and hands over to the byte path.
    values.push_back(INT64_MIN);
    uvalues.push_back(UINT64_MAX);
    Bytes enc(values.size() * 10), uenc(uvalues.size() * 10);
    uint64_t total = 0, utotal = 0;
    ASSERT_RC(0u, VarIntEncodeArray(enc.data(), enc.size(), &total, values.data(), values.size()));
    ASSERT_RC(
        0u, VarUIntEncodeArray(uenc.data(), uenc.size(), &utotal, uvalues.data(), uvalues.size()));
    // Cut to the encoded length, so the decoders meet the real end of input and not unused buffer
    // space.
    enc.resize(total);
    uenc.resize(utotal);

    std::vector<int64_t> got(values.size());
    std::vector<uint64_t> ugot(uvalues.size());
    uint64_t used = 0;
    ASSERT_RC(0u, VarIntDecodeArray(got.data(), got.size(), enc.data(), enc.size(), &used));
    EXPECT_EQ(got, values);
    EXPECT_EQ(used, total);
    ASSERT_RC(0u, VarUIntDecodeArray(ugot.data(), ugot.size(), uenc.data(), uenc.size(), &used));
    EXPECT_EQ(ugot, uvalues);
    EXPECT_EQ(used, utotal);

    // Walks the same bytes with the single decoder; the position must land exactly on the total at
    // the end.
    uint64_t pos = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        int64_t v = 0;
        uint64_t n = 0;
        ASSERT_RC(0u, VarIntDecode(&v, enc.data() + pos, enc.size() - pos, &n));
        EXPECT_EQ(v, values[i]);
        pos += n;
    }
    EXPECT_EQ(pos, total);
}

// Plain model of the decoders: groups gathered in 128 bits, up to ten bytes;
// what does not fit the 64-bit result is refused.
RC ModelDecode(bool is_signed, const uint8_t *src, uint64_t n, unsigned __int128 *magnitude,
               bool *negative, uint64_t *used) {
    *negative = is_signed && (src[0] & 0x40) != 0;
    // Ten groups make at most 70 bits, so nothing is lost in 128 and one range check at the end is
    // enough.
    unsigned __int128 acc = src[0] & (is_signed ? 0x3F : 0x7F);
    uint64_t i = 0;
    while (src[i] & 0x80) {
        // The ten-byte test must come before the end-of-input test: ten continuation bytes in a
        // ten-byte input are bad, not short, as in ScanGroups.
        if (i + 1 == 10) return is_signed ? kSignedBad : kUnsignedBad;
        if (i + 1 == n) return is_signed ? kShortSrc : kUnsignedBad;
        ++i;
        acc = acc << 7 | (src[i] & 0x7F);
    }
    *used = i + 1;
    *magnitude = acc;
    // The largest magnitude allowed: 2^64 - 1 unsigned, 2^63 for a negative value, 2^63 - 1 for a
    // positive one.
    unsigned __int128 limit = !is_signed ? UINT64_MAX : *negative ? uint64_t(1) << 63 : INT64_MAX;
    if (acc > limit) return is_signed ? kSignedBad : kUnsignedBad;
    return 0;
}

// Random bytes, biased to long runs of continuation bits, in exactly sized
// buffers: single and array decoders agree with the model and read nothing
// past the input.
TEST(VarIntTest, RandomInputAgainstModel) {
    std::mt19937_64 rng(31337);
    for (int round = 0; round < 20000; ++round) {
        uint64_t n = 1 + rng() % 24;
        Bytes in(n);
        // Two bytes in three carry the continuation bit, so multi-byte, truncated and over-long
        // values all turn up often.
        for (uint8_t &b : in) b = uint8_t(rng() % 3 == 0 ? rng() & 0x7F : rng() | 0x80);
        SCOPED_TRACE(::testing::Message() << "round " << round);

        for (bool is_signed : {false, true}) {
            unsigned __int128 m = 0;
            bool negative = false;
            uint64_t want_used = 0;
            RC want = ModelDecode(is_signed, in.data(), n, &m, &negative, &want_used);
            uint64_t used = 99;
            if (is_signed) {
                int64_t v = 1;
                ASSERT_RC(want, VarIntDecode(&v, in.data(), n, &used));
                if (want == 0) {
                    // Negated as unsigned first, so that magnitude 2^63 becomes INT64_MIN without
                    // signed overflow.
                    EXPECT_EQ(v, negative ? int64_t(0 - uint64_t(m)) : int64_t(uint64_t(m)));
                    EXPECT_EQ(used, want_used);
                }
            } else {
                uint64_t v = 1;
                ASSERT_RC(want, VarUIntDecode(&v, in.data(), n, &used));
                if (want == 0) {
                    EXPECT_EQ(v, uint64_t(m));
                    EXPECT_EQ(used, want_used);
                }
            }
        }

        // The array decoders: value after value as the single decoders go.
        uint64_t count = 1 + rng() % (n + 2);
        // count runs from 1 to n + 2, so some rounds ask for more values than there are bytes and
        // reach the early refusal.
        std::vector<int64_t> sv(count);
        std::vector<uint64_t> uv(count);
        uint64_t used = 0;
        RC srs = VarIntDecodeArray(sv.data(), count, in.data(), n, &used);
        RC urs = VarUIntDecodeArray(uv.data(), count, in.data(), n, &used);
        RC swant = 0, uwant = 0;
        uint64_t spos = 0, upos = 0;
        // The signed and unsigned walks stop separately, each at its own first error, and the loop
        // ends when both have one.
        for (uint64_t i = 0; i < count && (swant == 0 || uwant == 0); ++i) {
            if (count > n) {
                swant = uwant = kShortSrc;
                break;
            }
            if (swant == 0) {
                int64_t v = 0;
                uint64_t k = 0;
                // At the end of the input the single decoder would report empty input, but the
                // array decoder reports short data, so that case is set by hand.
                swant = spos == n ? kShortSrc : VarIntDecode(&v, in.data() + spos, n - spos, &k);
                if (swant == 0) {
                    // Compared even when a later value fails: the values before an error must
                    // already be in the array.
                    EXPECT_EQ(sv[i], v);
                    spos += k;
                }
            }
            if (uwant == 0) {
                uint64_t v = 0;
                uint64_t k = 0;
                uwant = upos == n ? kShortSrc : VarUIntDecode(&v, in.data() + upos, n - upos, &k);
                if (uwant == 0) {
                    EXPECT_EQ(uv[i], v);
                    upos += k;
                }
            }
        }
        EXPECT_RC(srs, swant);
        EXPECT_EQ(urs, uwant);
    }
}

TEST(VarIntTest, DecodeArrayErrors) {
    int64_t vals[4] = {};
    uint64_t uvals[4] = {};
    uint64_t used = 7;
    const uint8_t three[] = {0x01, 0x02, 0x03};
    EXPECT_RC(kShortSrc, VarIntDecodeArray(vals, 4, three, 3, &used));
    EXPECT_EQ(used, 0u);
    EXPECT_RC(kShortSrc, VarUIntDecodeArray(uvals, 4, three, 3, &used));
    EXPECT_RC(kNoInput, VarIntDecodeArray(vals, 1, three, 0, &used));
    EXPECT_RC(kNull, VarIntDecodeArray(nullptr, 1, three, 3, &used));
    EXPECT_RC(kNull, VarUIntDecodeArray(uvals, 1, nullptr, 3, &used));

    // A value cut off by the end of the input, and input that runs out
    // before the count.
    const uint8_t cut[] = {0x01, 0x81, 0x82};
    // After 0x01, the bytes 0x81 0x82 both ask for more. The signed decoder calls that short, the
    // unsigned one bad.
    EXPECT_RC(kShortSrc, VarIntDecodeArray(vals, 2, cut, 3, &used));
    EXPECT_RC(kUnsignedBad, VarUIntDecodeArray(uvals, 2, cut, 3, &used));
    const uint8_t two_bytes[] = {0x81, 0x00, 0x05};
    // Three values from three bytes pass the early count check, but 0x81 0x00 takes two bytes, so
    // the input is used up when the third value is due.
    EXPECT_RC(kShortSrc, VarIntDecodeArray(vals, 3, two_bytes, 3, &used));

    // An over-long value in the middle, with ten or more bytes left.
    Bytes bad = {0x05};
    bad.insert(bad.end(), 10, 0xFF);
    bad.insert(bad.end(), 5, 0x01);
    EXPECT_RC(kSignedBad, VarIntDecodeArray(vals, 3, bad.data(), bad.size(), &used));
    EXPECT_RC(kUnsignedBad, VarUIntDecodeArray(uvals, 3, bad.data(), bad.size(), &used));
    EXPECT_EQ(used, 0u);
    // With a count of 1 only the leading 0x05 is decoded, so the bad bytes behind it do no harm.
    ASSERT_RC(0u, VarIntDecodeArray(vals, 1, bad.data(), bad.size(), &used));
    EXPECT_EQ(used, 1u);
}

}  // namespace
