/*
 * Checks casts from end to end: scalars or character units are packed into raw bytes, put in a
 * one-row source, run through a production built by the cast factory, and unpacked or compared as
 * bytes. The helper records the factory code, the read code and the function variant, so each test
 * can tell a refused type pair from refused data and see which path was chosen. Each call of the
 * helper also leaves the caller one reference to the input blob, to be released at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/builtins.h"
#include "engine/production_test_util.h"
#include "testsupport/rc_expect.h"

using namespace prodtest;

namespace {

struct Type {
    uint16_t domain;
    uint32_t bits;
};

// Scalars travel as long double: exact for every 64-bit integer and double.
std::vector<uint8_t> Pack(Type t, const std::vector<long double> &values) {
    // Sized in scalars, so a vector of dimension 2 is packed simply as twice as many values.
    std::vector<uint8_t> out(values.size() * t.bits / 8);
    for (size_t k = 0; k < values.size(); ++k) {
        uint8_t *p = out.data() + k * t.bits / 8;
        long double v = values[k];
        if (t.domain == vtdFloat && t.bits == 32) {
            float f = float(v);
            std::memcpy(p, &f, 4);
        } else if (t.domain == vtdFloat) {
            double d = double(v);
            std::memcpy(p, &d, 8);
        } else {
            // Negative values go through int64_t first, because converting a negative floating
            // value straight to an unsigned type is undefined. The copy below then keeps the low
            // bytes: -1 in 8 bits is 0xFF.
            uint64_t u = t.domain == vtdInt ? uint64_t(int64_t(v)) : uint64_t(v);
            std::memcpy(p, &u, t.bits / 8);  // little-endian host
        }
    }
    return out;
}

std::vector<long double> Unpack(Type t, const BitBuffer &b) {
    std::vector<long double> out;
    // Counts scalars however they are grouped: 2 elements of 32 bits read as 16-bit values give 4.
    uint64_t n = b.elem_bits * b.elem_count / t.bits;
    for (uint64_t k = 0; k < n; ++k) {
        const uint8_t *p = b.base + k * t.bits / 8;
        if (t.domain == vtdFloat && t.bits == 32) {
            float f;
            std::memcpy(&f, p, 4);
            out.push_back(f);
        } else if (t.domain == vtdFloat) {
            double d;
            std::memcpy(&d, p, 8);
            out.push_back(d);
        } else {
            uint64_t u = 0;
            std::memcpy(&u, p, t.bits / 8);
            // Extends the sign by hand: the byte 0xFF is read as 255, and setting bits 8 and up
            // makes it -1. 64-bit values are left out because they need no extension and a shift
            // by 64 is undefined.
            if (t.domain == vtdInt && t.bits < 64 && (u >> (t.bits - 1)) & 1)
                u |= ~uint64_t(0) << t.bits;
            out.push_back(t.domain == vtdInt ? (long double)int64_t(u) : (long double)u);
        }
    }
    return out;
}

// read and out keep their initial values when the factory refuses, so factory has to be looked at
// first. in carries a reference that the test must release.
struct CastRun {
    RC factory = 0;
    RC read = 0;
    uint32_t variant = 0;
    VBlob *in = nullptr;
    BlobRef out;
};

void Cast(CastRun *r, Type from, Type to, const std::vector<uint8_t> &bytes, uint32_t from_dim = 1,
          uint32_t to_dim = 1) {
    Source src;
    // Elements, not scalars: 4 bytes of 8-bit values with dimension 2 make 2 elements.
    uint64_t elems = bytes.size() * 8 / (from.bits * from_dim);
    r->in = RawBlob(1, 1, from.bits * from_dim, bytes.data(), elems);
    src.blobs.push_back(r->in);
    // The source goes away when this function returns. The extra reference keeps the input blob
    // alive, so that its address can still be compared with the output's.
    VBlobAddRef(r->in);
    Graph g;
    VProduction *in = Typed(g, &src, VTypeDescriptor{from.bits, from_dim, from.domain});
    Made m = FromFactory(g, WEXCastDescribe, VTypeDescriptor{to.bits, to_dim, to.domain}, {in});
    r->factory = m.rc;
    // Without a function there is no production to read from.
    if (m.rc != 0) return;
    r->variant = m.prod->dad.sub_kind;
    r->read = VProductionReadBlob(&m.prod->dad, &r->out, 1, 1);
}

// The prefix gives the domain and the number the width in bits. A16 and pairs like it exist only
// to be refused.
constexpr Type U8{vtdUint, 8}, U16{vtdUint, 16}, U32{vtdUint, 32}, U64{vtdUint, 64};
constexpr Type I8{vtdInt, 8}, I16{vtdInt, 16}, I32{vtdInt, 32}, I64{vtdInt, 64};
constexpr Type F32{vtdFloat, 32}, F64{vtdFloat, 64};
constexpr Type A8{vtdAscii, 8}, A16{vtdAscii, 16}, T8{vtdUnicode, 8}, T16{vtdUnicode, 16},
    T32{vtdUnicode, 32};

// Runs all 100 pairs of ten types. The values 0, 1 and 100 fit even the narrowest signed type and
// are exact in both floats, so no pair may refuse or round them.
TEST(Cast, EveryNumericPairCarriesSmallValues) {
    const Type types[] = {U8, U16, U32, U64, I8, I16, I32, I64, F32, F64};
    for (Type from : types)
        for (Type to : types) {
            CastRun r;
            Cast(&r, from, to, Pack(from, {0, 1, 100}));
            // Names the failing pair, which the loop would otherwise hide.
            SCOPED_TRACE(std::to_string(from.domain) + "/" + std::to_string(from.bits) + " -> " +
                         std::to_string(to.domain) + "/" + std::to_string(to.bits));
            ASSERT_RC(0, r.factory);
            ASSERT_RC(0, r.read);
            bool same = from.domain == to.domain && from.bits == to.bits;
            EXPECT_EQ(same ? vftBlobN : vftArray, r.variant);
            if (same) {
                // Equal types must hand over the input blob itself, not a copy with equal
                // contents.
                EXPECT_EQ(r.in, r.out.blob);
            }
            EXPECT_EQ((std::vector<long double>{0, 1, 100}), Unpack(to, r.out->data));
            VBlobRelease(r.in);
        }
}

// Probes both sides of each limit: 127 and -129 for 8-bit signed, -2^63 and 2^63 for 64-bit
// signed, and -0.5, which truncates to 0, against -1, which is refused.
TEST(Cast, NumericLimits) {
    const RC kRange = RC(rcWEX, rcType, rcCasting, rcRange, rcExcessive);
    const long double two63 = 9223372036854775808.0L, two64 = 18446744073709551616.0L;
    struct Case {
        const char *what;
        Type from, to;
        std::vector<long double> in;
        RC rc;
        // Left empty for refusals, where it is not compared. 2^64 - 1 is expected as 2^64 in a
        // double, the nearest value it can hold. In the last case 5 converts, but the -1 after it
        // fails the whole read.
        std::vector<long double> out;
    } cases[] = {
        {"u8 to u16", U8, U16, {1, 2, 3}, 0, {1, 2, 3}},
        {"i8 -1 to u8", I8, U8, {-1}, kRange, {}},
        {"i8 -1 to i32", I8, I32, {-1}, 0, {-1}},
        {"u32 max to i32", U32, I32, {4294967295.0L}, kRange, {}},
        {"u32 max to i64", U32, I64, {4294967295.0L}, 0, {4294967295.0L}},
        {"u64 bit 63 to i64", U64, I64, {two63}, kRange, {}},
        {"u64 max to f64", U64, F64, {two64 - 1}, 0, {two64}},
        {"i64 min to f64", I64, F64, {-two63}, 0, {-two63}},
        {"i16 -129 to i8", I16, I8, {-129}, kRange, {}},
        {"i16 127 to i8", I16, I8, {127}, 0, {127}},
        {"u8 0 to f32", U8, F32, {0}, 0, {0}},
        {"f64 1e39 to f32", F64, F32, {1e39L}, kRange, {}},
        {"f64 -1e39 to f32", F64, F32, {-1e39L}, kRange, {}},
        {"f64 -2.5 to f32", F64, F32, {-2.5}, 0, {-2.5}},
        {"f32 -1.5 to i8", F32, I8, {-1.5}, 0, {-1}},
        {"f32 300 to u8", F32, U8, {300}, kRange, {}},
        {"f32 -1 to u8", F32, U8, {-1}, kRange, {}},
        {"f32 -1 to u64", F32, U64, {-1}, kRange, {}},
        {"f32 -0.5 to u64 truncates to 0", F32, U64, {-0.5}, 0, {0}},
        {"f64 nan to i64", F64, I64, {NAN}, kRange, {}},
        {"f64 nan to u32", F64, U32, {NAN}, kRange, {}},
        {"f64 2^63 to i64", F64, I64, {two63}, kRange, {}},
        {"f64 -2^63 to i64", F64, I64, {-two63}, 0, {-two63}},
        {"f64 2^64 to u64", F64, U64, {two64}, kRange, {}},
        {"f64 2^63 to u64", F64, U64, {two63}, 0, {two63}},
        {"f64 2.9 to i16", F64, I16, {2.9}, 0, {2}},
        {"scalars before a failure", I16, U8, {5, -1}, kRange, {}},
    };
    for (const Case &c : cases) {
        CastRun r;
        Cast(&r, c.from, c.to, Pack(c.from, c.in));
        ASSERT_RC(0, r.factory) << c.what;
        EXPECT_RC(c.rc, r.read) << c.what;
        // A failed read leaves no blob to unpack.
        if (c.rc == 0) {
            EXPECT_EQ(c.out, Unpack(c.to, r.out->data)) << c.what;
        }
        VBlobRelease(r.in);
    }
}

// Four scalars lie in two elements. A conversion that counted elements and ignored the dimension
// would handle only the first two.
TEST(Cast, VectorsConvertEveryScalar) {
    CastRun r;
    Cast(&r, I8, I16, Pack(I8, {-1, 2, -3, 4}), 2, 2);
    ASSERT_RC(0, r.read);
    EXPECT_EQ((std::vector<long double>{-1, 2, -3, 4}), Unpack(I16, r.out->data));
    VBlobRelease(r.in);
}

// All of these are refused at construction, before any data is read. Differing dimensions have a
// code of their own and are refused even though both types are 8-bit unsigned, so that check has
// to come before the hand-over of equal types.
TEST(Cast, FactoryRefusals) {
    struct Case {
        const char *what;
        Type from, to;
        uint32_t from_dim, to_dim;
        RC rc;
    } cases[] = {
        {"dims differ", U8, U8, 1, 2, RC(rcWEX, rcFunction, rcConstructing, rcType, rcIncorrect)},
        {"bool to unsigned",
         {vtdBool, 8},
         U8,
         1,
         1,
         RC(rcWEX, rcFunction, rcConstructing, rcFunction, rcUnsupported)},
        {"16-bit ascii", A16, T8, 1, 1,
         RC(rcWEX, rcFunction, rcConstructing, rcFunction, rcUnsupported)},
        {"8-bit float",
         {vtdFloat, 8},
         U8,
         1,
         1,
         RC(rcWEX, rcFunction, rcConstructing, rcFunction, rcUnsupported)},
        {"text to number", A8, U8, 1, 1,
         RC(rcWEX, rcFunction, rcConstructing, rcFunction, rcUnsupported)},
        {"number to text", U8, A8, 1, 1,
         RC(rcWEX, rcFunction, rcConstructing, rcFunction, rcUnsupported)},
        {"24-bit unsigned",
         {vtdUint, 24},
         U32,
         1,
         1,
         RC(rcWEX, rcFunction, rcConstructing, rcFunction, rcUnsupported)},
    };
    for (const Case &c : cases) {
        CastRun r;
        // The eight zero bytes are mere filler, enough for at least one element of every type
        // listed.
        Cast(&r, c.from, c.to, std::vector<uint8_t>(8, 0), c.from_dim, c.to_dim);
        EXPECT_RC(c.rc, r.factory) << c.what;
        VBlobRelease(r.in);
    }
}

// Keeps the low bytes of each unit, relying on a little-endian host: 0x100 in 16 bits becomes the
// bytes 00 01.
std::vector<uint8_t> Units(Type t, const std::vector<uint32_t> &units) {
    std::vector<uint8_t> out(units.size() * t.bits / 8);
    for (size_t k = 0; k < units.size(); ++k)
        std::memcpy(out.data() + k * t.bits / 8, &units[k], t.bits / 8);
    return out;
}

// Covers replacement, refusal and expansion. Characters outside ascii become dots when writing
// ascii, but a byte of 0x80 read as ascii is an error. 0x1F600 does not fit a single 16-bit unit,
// yet takes four bytes in utf-8. In the cut case the 'a' is fine, but 0xC3 opens a two-byte
// sequence that never ends.
TEST(Cast, Text) {
    const RC kCorrupt = RC(rcWEX, rcType, rcCasting, rcData, rcCorrupt);
    struct Case {
        const char *what;
        Type from, to;
        std::vector<uint8_t> in;
        RC rc;
        std::vector<uint8_t> out;
    } cases[] = {
        {"ascii to utf-16", A8, T16, {'a', 'b', 'c'}, 0, Units(T16, {0x61, 0x62, 0x63})},
        {"ascii to utf-32", A8, T32, {'a'}, 0, Units(T32, {0x61})},
        {"utf-8 e-acute to ascii", T8, A8, {0xC3, 0xA9}, 0, {'.'}},
        {"ascii 0x80", A8, T8, {0x80}, kCorrupt, {}},
        {"utf-32 above 0xFFFF to utf-16", T32, T16, Units(T32, {0x1F600}), kCorrupt, {}},
        {"utf-32 above 0xFFFF to utf-8",
         T32,
         T8,
         Units(T32, {0x1F600}),
         0,
         {0xF0, 0x9F, 0x98, 0x80}},
        {"utf-8 cut", T8, T16, {'a', 0xC3}, kCorrupt, {}},
        {"utf-16 to ascii", T16, A8, Units(T16, {'x', 0x100}), 0, {'x', '.'}},
    };
    for (const Case &c : cases) {
        CastRun r;
        Cast(&r, c.from, c.to, c.in);
        ASSERT_RC(0, r.factory) << c.what;
        EXPECT_EQ(vftDetRow, r.variant) << c.what;
        EXPECT_RC(c.rc, r.read) << c.what;
        if (c.rc == 0) {
            // Compared in bits, since the output elements may be 8, 16 or 32 bits wide. Checking
            // the size first also keeps the byte compare within the result.
            ASSERT_EQ(c.out.size() * 8, r.out->data.elem_bits * r.out->data.elem_count) << c.what;
            EXPECT_EQ(0, std::memcmp(c.out.data(), r.out->data.base, c.out.size())) << c.what;
        }
        VBlobRelease(r.in);
    }
}

// The output needs 9000 bytes for 6000 bytes of input, so the buffer, which starts at the input's
// size, must grow in the middle of the row without losing or repeating a character.
TEST(Cast, TextThatGrowsIsWrittenWhole) {
    // 3000 characters of 0x800: 2 bytes each in utf-16, 3 in utf-8.
    std::vector<uint32_t> chars(3000, 0x800);
    CastRun r;
    Cast(&r, T16, T8, Units(T16, chars));
    ASSERT_RC(0, r.read);
    ASSERT_EQ(9000u, r.out->data.elem_count);
    // Each group of three bytes is one character: 0x800 is E0 A0 80 in utf-8.
    for (uint64_t k = 0; k < 9000; k += 3) {
        ASSERT_EQ(0xE0, r.out->data.base[k]);
        ASSERT_EQ(0xA0, r.out->data.base[k + 1]);
        ASSERT_EQ(0x80, r.out->data.base[k + 2]);
    }
    VBlobRelease(r.in);
}

// Covers the 16 pairs of the four encodings, including the equal ones that pass the blob through,
// so the variant is not checked here. Plain ascii letters exist in every encoding, and only the
// unit width differs.
TEST(Cast, EveryTextPairCarriesAscii) {
    const Type types[] = {A8, T8, T16, T32};
    for (Type from : types)
        for (Type to : types) {
            CastRun r;
            Cast(&r, from, to, Units(from, {'o', 'k'}));
            ASSERT_RC(0, r.factory);
            ASSERT_RC(0, r.read);
            std::vector<uint8_t> want = Units(to, {'o', 'k'});
            ASSERT_EQ(want.size() * 8, r.out->data.elem_bits * r.out->data.elem_count);
            EXPECT_EQ(0, std::memcmp(want.data(), r.out->data.base, want.size()));
            VBlobRelease(r.in);
        }
}

}  // namespace
