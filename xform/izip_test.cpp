/*
 * Tests the integer codec through its two named functions: which types the factories accept, what
 * header an encoding leaves, round trips over generated data, hand-built blobs and malformed ones.
 * Izip and Iunzip make the functions, and the Encode and Decode helpers run them, with the ops and
 * args of an encoding handed on to the decoding as the blob header would do. Expected elements are
 * mostly written as 64-bit patterns of which the low bytes are copied, so these tests need a
 * little-endian host.
 */
#include "xform/izip.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "testsupport/rc_expect.h"
#include "xform/zip_test_util.h"

namespace {

using namespace xform_test;

constexpr RC kWexCorrupt = RC(rcWEX, rcFunction, rcExecuting, rcData, rcCorrupt);
constexpr RC kDoesNotFit = RC(rcXF, rcFunction, rcExecuting, rcBuffer, rcInsufficient);
// Constructing, not executing: an unsupported type is refused by the factory before any blob is
// seen.
constexpr RC kBadType = RC(rcWEX, rcFunction, rcConstructing, rcParam, rcInvalid);

VFunctionParam ParamOf(uint32_t bits, uint32_t domain) {
    VFunctionParam p{};
    p.desc = VTypeDescriptor{bits, 1, domain};
    return p;
}

// The encoder's factory looks only at the parameter's type, so the result type passed here has no
// influence on the routine chosen.
std::unique_ptr<Function> Izip(uint32_t bits, uint32_t domain) {
    return Make("wex_izip", InfoOf(8, vtdUint), {}, {ParamOf(bits, domain)});
}
// The decoder is the other way round: its type comes from the result description and it needs no
// parameter.
std::unique_ptr<Function> Iunzip(uint32_t bits, uint32_t domain) {
    return Make("wex_iunzip", InfoOf(bits, domain));
}

// Leftover bytes that do not fill an element are dropped, and an empty vector skips the copy.
template <class T>
std::vector<T> FromBytes(const Bytes &b) {
    std::vector<T> v(b.size() / sizeof(T));
    if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * sizeof(T));
    return v;
}

// Integers of 8 to 64 bits are accepted. Other domains fail even at a supported width, and so do
// integers of 1 or 24 bits.
TEST(IzipFactory, TypesChooseTheRoutine) {
    struct Case {
        uint32_t bits, domain;
        bool ok;
    } cases[] = {
        {8, vtdUint, true},  {16, vtdInt, true},    {32, vtdUint, true},
        {64, vtdInt, true},  {32, vtdFloat, false}, {8, vtdBool, false},
        {24, vtdInt, false}, {1, vtdUint, false},   {8, vtdAscii, false},
    };
    for (const Case &c : cases) {
        auto enc = Izip(c.bits, c.domain);
        auto dec = Iunzip(c.bits, c.domain);
        EXPECT_RC(c.ok ? 0 : kBadType, enc->rc) << c.bits << " " << c.domain;
        EXPECT_RC(c.ok ? 0 : kBadType, dec->rc) << c.bits << " " << c.domain;
        // Function and variant are filled before the checks.
        EXPECT_EQ(uint32_t(vftBlob), enc->fd.variant);
        EXPECT_EQ(uint32_t(vftBlob), dec->fd.variant);
        // Neither function owns anything: self is a slot of a constant table in one and a small
        // number in the other.
        EXPECT_EQ(nullptr, enc->fd.whack);
        EXPECT_EQ(nullptr, dec->fd.whack);
    }
    // Exactly one parameter.
    auto none = Make("wex_izip", InfoOf(8, vtdUint));
    EXPECT_RC(kBadType, none->rc);
    auto two = Make("wex_izip", InfoOf(8, vtdUint), {}, {ParamOf(8, vtdUint), ParamOf(8, vtdUint)});
    EXPECT_RC(kBadType, two->rc);
}

// The header frame an encoding leaves, for a few hand-picked sets.
TEST(Izip, MinimumAndMask) {
    {
        // The minimum is -3 and the differences are 0, 3 and 8. All are below 256, so only plane 0
        // is stored and the mask is 0x01.
        const int8_t v[] = {-3, 0, 5};
        BlobOut enc = Encode(*Izip(8, vtdInt), v, 8, 3, 8, vboNative, 64);
        ASSERT_RC(0, enc.rc);
        EXPECT_EQ(1, enc.version);
        EXPECT_EQ(std::vector<uint8_t>{0x01}, enc.ops);
        EXPECT_EQ(std::vector<int64_t>{-3}, enc.args);
        EXPECT_EQ(1u, enc.elem_bits);
        EXPECT_EQ(vboNative, enc.byte_order);
        BlobOut dec = Decode(*Iunzip(8, vtdInt), enc.data, 1, enc.ops, enc.args, 3, 8);
        ASSERT_RC(0, dec.rc);
        EXPECT_EQ((std::vector<int8_t>{-3, 0, 5}), FromBytes<int8_t>(dec.data));
    }
    // values holds raw bit patterns, also for signed types. The mask follows from the differences:
    // 0x01000000 - 0 has only byte 3 set, giving 1 << 3 = 0x08, while 0x7FFFFFFF - INT32_MIN is
    // 0xFFFFFFFF and needs all four planes, 0x0F. The last two cases show the same kind of high
    // pattern stored as a positive minimum for an unsigned type and as a negative one for a signed
    // type.
    struct Case {
        const char *what;
        std::vector<uint64_t> values;
        uint32_t bits, domain;
        uint8_t mask;
        int64_t minimum;
    } cases[] = {
        {"U16", {0x0100, 0x0102}, 16, vtdUint, 0x01, 0x0100},
        {"U32 one high byte", {0, 0x01000000}, 32, vtdUint, 0x08, 0},
        {"I32 extremes", {0x80000000u, 0x7FFFFFFF}, 32, vtdInt, 0x0F, INT32_MIN},
        {"U64 top", {0xFFFFFFFFFFFFFFFFull, 1}, 64, vtdUint, 0x80 | 0x7F, 1},
        {"U32 zero-extends", {0xFFFFFFF0u, 0xFFFFFFFFu}, 32, vtdUint, 0x01, 0xFFFFFFF0},
        {"I16 sign-extends", {0xFFF0, 0xFFFF}, 16, vtdInt, 0x01, -16},
    };
    for (const Case &c : cases) {
        unsigned w = c.bits / 8;
        Bytes raw(c.values.size() * w);
        // Takes the low w bytes of each 64-bit pattern.
        for (size_t i = 0; i < c.values.size(); ++i) std::memcpy(&raw[i * w], &c.values[i], w);
        BlobOut enc =
            Encode(*Izip(c.bits, c.domain), raw.data(), c.bits, c.values.size(), 8, vboNative, 64);
        ASSERT_RC(0, enc.rc) << c.what;
        EXPECT_EQ(std::vector<uint8_t>{c.mask}, enc.ops) << c.what;
        EXPECT_EQ(std::vector<int64_t>{c.minimum}, enc.args) << c.what;
        BlobOut dec =
            Decode(*Iunzip(c.bits, c.domain), enc.data, 1, enc.ops, enc.args, raw.size(), c.bits);
        ASSERT_RC(0, dec.rc) << c.what;
        EXPECT_EQ(raw, dec.data) << c.what;
    }
    // Equal values store no plane: the blob is kept unencoded.
    const uint32_t same[] = {7, 7, 7};
    EXPECT_RC(kDoesNotFit, Encode(*Izip(32, vtdUint), same, 32, 3, 8, vboNative, 64).rc);
    // No element at all: nothing to encode.
    EXPECT_RC(kDoesNotFit, Encode(*Izip(32, vtdUint), same, 32, 0, 8, vboNative, 64).rc);
    // Three bytes never deflate into their own three.
    const uint8_t three[] = {1, 2, 3};
    EXPECT_RC(kDoesNotFit, Encode(*Izip(8, vtdUint), three, 8, 3, 8).rc);
}

// Encodes and decodes generated data of one type in several sizes and shapes. One pair of
// functions serves all of them, so nothing may carry over from one blob to the next.
template <class T>
void RoundTrip(uint32_t domain) {
    auto enc = Izip(8 * sizeof(T), domain);
    auto dec = Iunzip(8 * sizeof(T), domain);
    // Level 9 is slow on long runs of few values: 1 MiB only for smooth data.
    for (size_t n :
         {size_t(1), size_t(2), size_t(1000), size_t(20000), (size_t(1) << 20) / sizeof(T)}) {
        for (Shape shape :
             {Shape::random, Shape::narrow, Shape::smooth, Shape::equal, Shape::extremes}) {
            if (n > 1000 && shape == Shape::random) continue;
            if (n > 20000 && shape != Shape::smooth) continue;
            // The seed is computed from size and shape, so a failing case can be run again with
            // the same arguments.
            std::vector<T> v = Values<T>(shape, n, uint32_t(n * 7 + int(shape)));
            BlobOut e = Encode(*enc, v.data(), 8 * sizeof(T), n, 8);
            // Not fitting is accepted only where it can be expected: equal values store no plane,
            // random ones hardly compress, and under 64 bytes the cost of the streams can outweigh
            // the gain. A single element is its own minimum and always ends here.
            if (e.rc == kDoesNotFit) {
                EXPECT_TRUE(shape == Shape::equal || shape == Shape::random || n * sizeof(T) < 64)
                    << n;
                continue;
            }
            ASSERT_RC(0, e.rc) << sizeof(T) << " " << n << " " << int(shape);
            BlobOut d = Decode(*dec, e.data, 1, e.ops, e.args, n * sizeof(T), 8 * sizeof(T));
            ASSERT_RC(0, d.rc) << sizeof(T) << " " << n << " " << int(shape);
            EXPECT_EQ(v, FromBytes<T>(d.data)) << sizeof(T) << " " << n << " " << int(shape);
        }
    }
}

TEST(Izip, RoundTrips) {
    RoundTrip<uint8_t>(vtdUint);
    RoundTrip<int8_t>(vtdInt);
    RoundTrip<uint16_t>(vtdUint);
    RoundTrip<int16_t>(vtdInt);
    RoundTrip<uint32_t>(vtdUint);
    RoundTrip<int32_t>(vtdInt);
    RoundTrip<uint64_t>(vtdUint);
    RoundTrip<int64_t>(vtdInt);
}

// Planes as stored blocks (a final stored block: 01, LEN, NLEN, bytes).
const char *const kPlane0 = "01 0300 FCFF 000308";  // 3 bytes: 0, 3, 8
// Both planes take 8 bytes, so in the two-plane sources below the second stream starts at offset
// 8.
const char *const kPlane1 = "01 0300 FCFF 010002";  // 3 bytes: 1, 0, 2

// Decodes hand-written streams, so the format is checked without the encoder.
TEST(Iunzip, Fixtures) {
    // values are the element's bits after the minimum is added modulo the width. For 8 bits, 250 +
    // 8 = 258 gives 2. The I16 planes combine to 0x0100, 0x0003 and 0x0208, and adding -1 gives
    // 0x00FF, 0x0002 and 0x0207. With plane 1 alone, its first byte is worth 0x100, so a minimum
    // of 5 gives 0x105.
    struct Case {
        const char *what;
        uint32_t bits, domain;
        std::string src;
        uint8_t mask;
        int64_t minimum;
        std::vector<uint64_t> values;
    } cases[] = {
        {"U8 plane 0", 8, vtdUint, kPlane0, 0x01, 10, {10, 13, 18}},
        {"I8 minimum -3", 8, vtdInt, kPlane0, 0x01, -3, {0xFD, 0x00, 0x05}},
        {"U8 wraps", 8, vtdUint, kPlane0, 0x01, 250, {250, 253, 2}},
        // A plane past the element's bytes is read and skipped.
        {"U8 with plane 1", 8, vtdUint, std::string(kPlane0) + kPlane1, 0x03, 0, {0, 3, 8}},
        {"I16 two planes",
         16,
         vtdInt,
         std::string(kPlane0) + kPlane1,
         0x03,
         -1,
         {0x00FF, 0x0002, 0x0207}},
        {"U32 plane 1 only", 32, vtdUint, kPlane1, 0x02, 5, {0x105, 5, 0x205}},
        {"U64 plane 7", 64, vtdUint, kPlane1, 0x80, 0, {1ull << 56, 0, 2ull << 56}},
        {"no plane", 16, vtdUint, "", 0x00, 9, {9, 9, 9}},
    };
    for (const Case &c : cases) {
        unsigned w = c.bits / 8;
        BlobOut d = Decode(*Iunzip(c.bits, c.domain), Hex(c.src.c_str()), 1, {c.mask}, {c.minimum},
                           3 * w, c.bits);
        ASSERT_RC(0, d.rc) << c.what;
        EXPECT_EQ(vboNative, d.byte_order) << c.what;
        for (size_t i = 0; i < 3; ++i) {
            // Starts from zero because only w bytes are copied over it.
            uint64_t v = 0;
            std::memcpy(&v, &d.data[i * w], w);
            EXPECT_EQ(c.values[i], v) << c.what << " " << i;
        }
    }
}

TEST(Iunzip, MalformedInputs) {
    Bytes plane = Hex(kPlane0);
    // Lacks the last data byte, so the block ends before its stated length.
    Bytes cut(plane.begin(), plane.end() - 1);
    // A well-formed stream of only two bytes. Inflating succeeds, and the decoder's own count
    // check has to refuse it.
    Bytes shortPlane = Hex("01 0200 FDFF 0003");
    // A well-formed stream of four bytes, one more than the room for three elements.
    Bytes longPlane = Hex("01 0400 FBFF 00030809");
    // Mask 3 asks for a second stream that the source does not hold. The damaged plane has an NLEN
    // that is no longer the complement of LEN. The missing op and argument fail while the header
    // is read, hence the different RC.
    struct Case {
        const char *what;
        Bytes src;
        uint8_t version;
        std::vector<uint8_t> ops;
        std::vector<int64_t> args;
        RC rc;
    } cases[] = {
        {"version 2",
         plane,
         2,
         {1},
         {0},
         RC(rcWEX, rcFunction, rcExecuting, rcParam, rcBadVersion)},
        {"version 9",
         plane,
         9,
         {1},
         {0},
         RC(rcWEX, rcFunction, rcExecuting, rcParam, rcBadVersion)},
        {"no op", plane, 1, {}, {0}, RC(rcWEX, rcHeader, rcReading, rcData, rcExhausted)},
        {"no argument", plane, 1, {1}, {}, RC(rcWEX, rcHeader, rcReading, rcData, rcExhausted)},
        {"cut plane", cut, 1, {1}, {0}, kWexCorrupt},
        {"short plane", shortPlane, 1, {1}, {0}, kWexCorrupt},
        {"long plane", longPlane, 1, {1}, {0}, kWexCorrupt},
        {"missing second plane", plane, 1, {3}, {0}, kWexCorrupt},
        {"damaged plane", Hex("01 0300 FCFE 000308"), 1, {1}, {0}, kWexCorrupt},
        {"no data", {}, 1, {1}, {0}, kWexCorrupt},
    };
    auto dec = Iunzip(8, vtdUint);
    for (const Case &c : cases) {
        BlobOut d = Decode(*dec, c.src, c.version, c.ops, c.args, 3, 8);
        EXPECT_RC(c.rc, d.rc) << c.what;
    }
    // Every cut and flipped byte of two planes: an RC or three values.
    Bytes two = Hex((std::string(kPlane0) + kPlane1).c_str());
    // The results are not compared: raw deflate has no checksum, so a flipped data byte can decode
    // to other values without an error. Index two.size() stands for the uncut input, and the loop
    // stops there before flipping a byte past the end.
    for (size_t i = 0; i <= two.size(); ++i) {
        Bytes v(two.begin(), two.begin() + i);
        Decode(*Iunzip(16, vtdInt), v, 1, {3}, {0}, 6, 16);
        if (i == two.size()) break;
        for (uint8_t bit : {0x01, 0x80}) {
            Bytes f = two;
            f[i] ^= bit;
            Decode(*Iunzip(16, vtdInt), f, 1, {3}, {0}, 6, 16);
        }
    }
}

// Version 0 goes to the legacy decoder: mode 2, base 1000, offsets 0, 5, 255.
TEST(Iunzip, VersionZeroIsTheLegacyFormat) {
    // 02 is the flag byte with mode 2, then come the count 3, the base 0x3E8 = 1000 and one byte
    // per element. The offset FF counts as 255, giving 1255 and not 999. Ops and args stay empty
    // because this format keeps everything in the data.
    Bytes legacy = Hex("02 03000000 E803000000000000 00 05 FF");
    BlobOut d = Decode(*Iunzip(16, vtdUint), legacy, 0, {}, {}, 6, 16);
    ASSERT_RC(0, d.rc);
    EXPECT_EQ((std::vector<uint16_t>{1000, 1005, 1255}), FromBytes<uint16_t>(d.data));
    EXPECT_EQ(vboNative, d.byte_order);
}

}  // namespace
