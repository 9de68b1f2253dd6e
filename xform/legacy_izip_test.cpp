/*
 * Runs the legacy izip decoders over blobs written out as hex text and compares the values and
 * result codes with ones worked out by hand. Fixture text becomes bytes through Hex, and most
 * tests then pass it to DecodeAs, which picks a decoder by type index and returns a result code
 * with zero-extended values. The mode 0 fixtures share one 93-byte header layout, so tests that
 * damage a blob overwrite fields at fixed byte offsets in it. The last tests go below or around
 * the per-type decoders, to the codec entry point, the line evaluation and the array helpers.
 */
#include "xform/legacy_izip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/transform_protocol.h"
#include "runtime/memory.h"
#include "testsupport/rc_expect.h"
#include "xform/zip_test_util.h"

namespace {

using xform_test::Bytes;
using xform_test::Hex;

constexpr RC kInsufficient = RC(rcXF, rcFunction, rcExecuting, rcData, rcInsufficient);
constexpr RC kInvalid = RC(rcXF, rcFunction, rcExecuting, rcData, rcInvalid);
constexpr RC kExcessive = RC(rcXF, rcFunction, rcExecuting, rcRange, rcExcessive);
// The only expected code here with rcWEX as its module. It is expected where the deflate data
// itself is broken, while sound deflate data that yields an unusable size is expected to give one
// of the rcXF codes.
constexpr RC kCorrupt = RC(rcWEX, rcFunction, rcExecuting, rcData, rcCorrupt);
// Expected when inflated mode 1 data exceeds 8 bytes per element: the fixture inflates to 9 bytes
// for n 1.
constexpr RC kNoRoom = RC(rcXF, rcFunction, rcExecuting, rcMemory, rcInsufficient);

using Decoder = RC (*)(void *, uint64_t, const void *, uint64_t, bool);
// The order matters, because DecodeAs uses the type index directly and derives the element size
// from it. Each size takes two neighbouring entries, unsigned then signed, so index 5 is I32 and 5
// / 2 = 2 gives 1 << 2 = 4 bytes.
constexpr Decoder kDecoders[] = {
    LegacyIzipDecodeU8,  LegacyIzipDecodeI8,  LegacyIzipDecodeU16, LegacyIzipDecodeI16,
    LegacyIzipDecodeU32, LegacyIzipDecodeI32, LegacyIzipDecodeU64, LegacyIzipDecodeI64,
};

// Decodes with the decoder of a type index; values come back zero-extended.
struct Decoded {
    RC rc;
    // Stays empty when decoding fails, so the contents of the destination after an error are not
    // looked at.
    std::vector<uint64_t> values;
};
Decoded DecodeAs(uint32_t type, const Bytes &blob, uint64_t count, bool swapped = false) {
    unsigned w = 1u << (type / 2);
    // Exactly the blob's bytes, so the sanitizers see any read past them.
    std::unique_ptr<uint8_t[]> src(new uint8_t[blob.size() + (blob.empty() ? 1 : 0)]);
    // An empty vector may return a null data pointer, which memcpy must not be given even for a
    // length of 0.
    if (!blob.empty()) std::memcpy(src.get(), blob.data(), blob.size());
    // One byte more than the output needs, filled with 0xAA. It must still hold 0xAA after a
    // successful decode, and it keeps the buffer non-empty when count is 0.
    std::vector<uint8_t> dst(count * w + 1, 0xAA);
    Decoded out;
    out.rc = kDecoders[type](dst.data(), count, src.get(), blob.size(), swapped);
    if (out.rc == 0) {
        EXPECT_EQ(0xAA, dst[count * w]) << "written past the destination";
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t v = 0;
            // Copies w bytes to the lowest addresses of a zeroed word, which yields the
            // zero-extended value on a little-endian host. A 16-bit -10 therefore comes back as
            // 0xFFF6, and expected values must be written in that form.
            std::memcpy(&v, &dst[i * w], w);
            out.values.push_back(v);
        }
    }
    return out;
}

// Builds expected values in the zero-extended form DecodeAs returns: -3 at 4 bytes becomes
// 0xFFFFFFFD. Eight bytes need their own branch because shifting a 64-bit one by 64 is undefined.
std::vector<uint64_t> U(std::initializer_list<int64_t> v, unsigned bytes) {
    std::vector<uint64_t> out;
    for (int64_t x : v)
        out.push_back(bytes == 8 ? uint64_t(x) : uint64_t(x) & ((1ull << (8 * bytes)) - 1));
    return out;
}

// Mode 0: one regular segment of 4 elements on the line 1/2 * m - 3, every
// stream constant (nothing stored).
const char *const kMode0Line =
    "00"                 // flags: mode 0, e 0
    "04000000"           // n 4
    "13111103"           // codes 0x03111113: stream 0 absent, 1-5 constant, 6 absent
    "01000000"           // S 1
    "00000000"           // outlier count 0
    "00000000"           // length of stream 0
    "04000000"           // stream 1, residuals: their count 4
    "01000000"           // stream 2, lengths: 1
    "01000000"           // stream 3, numerators: 1
    "01000000"           // stream 4, denominators: 1
    "01000000"           // stream 5, intercepts: 1
    "00000000"           // stream 6
    "0000000000000000"   // base 1: residuals 0
    "0400000000000000"   // base 2: segment length 4
    "0100000000000000"   // base 3: numerator 1
    "0200000000000000"   // base 4: denominator 2
    "FDFFFFFFFFFFFFFF"   // base 5: intercept -3
    "0000000000000000";  // base 6
// The same, written by a big-endian machine.
const char *const kMode0LineSwapped =
    "00"
    "00000004"  // n
    "03111113"  // codes
    "00000001"  // S
    "00000000"  // outliers
    "00000000"
    "00000004"
    "00000001"
    "00000001"
    "00000001"
    "00000001"
    "00000000"
    "0000000000000000"
    "0000000000000004"
    "0000000000000001"
    "0000000000000002"
    "FFFFFFFFFFFFFFFD"
    "0000000000000000";

// Mode 0 with segments outlier, regular (3), outlier: 7 | 101 103 105 | 9.
std::string Mode0Outliers(const char *codes, const char *flags_len, const char *flags,
                          const char *res_len = "05000000",
                          const char *residuals = "00 01 02 03 00") {
    // The lengths are not computed from the data, so a caller that changes a stream must pass a
    // matching length and code. For a deflated stream the length counts the stored bytes: five
    // residuals in a stored block take 1 + 2 + 2 + 5 = 10, hence 0A000000. For a constant stream
    // it is the element count, with no bytes behind it.
    return std::string("00") +   // flags: mode 0
           "05000000" +          // n 5
           codes +               // stream codes
           "03000000" +          // S 3
           "02000000" +          // outlier count 2
           flags_len +           // stream 0 length
           res_len +             // stream 1: residuals
           "03000000"            // stream 2: three 8-bit lengths
           "01000000"            // stream 3: constant, count 1
           "01000000"            // stream 4: constant, count 1
           "01000000"            // stream 5: one 8-bit intercept
           "02000000"            // stream 6: two 8-bit outliers
           "0000000000000000"    // base 1
           "0000000000000000"    // base 2
           "0100000000000000"    // base 3: numerator 1
           "0100000000000000"    // base 4: denominator 1
           "6400000000000000"    // base 5: intercept 100
           "0000000000000000" +  // base 6
           flags +               // stream 0: the segment bitmap
           residuals +           // stream 1
           "01 03 01"            // stream 2: lengths 1, 3, 1
           "00"                  // stream 5: intercept offset 0
           "07 09";              // stream 6: outliers
}
// codes: 0 raw, 0 raw, 0 raw, 1, 1, 0 raw, 0 raw
const char *const kRawCodes = "00100100";

// The stream codes are one 32-bit word with four bits per stream, stream 0 lowest: 0 raw, 1
// constant, 2 deflated, 3 absent. The bytes 02 10 01 00 read as 0x00011002, so stream 0 is
// deflated and streams 3 and 4 are constant. In the outlier fixtures the regular segment gives 100
// + m plus a residual, so residuals 1, 2, 3 turn 100, 101, 102 into 101, 103, 105.
TEST(LegacyIzip, Mode0Fixtures) {
    struct Case {
        const char *what;
        std::string blob;
        bool swapped;
        std::vector<uint64_t> values;
    } cases[] = {
        {"line", kMode0Line, false, U({-3, -2, -2, -1}, 4)},
        {"line swapped", kMode0LineSwapped, true, U({-3, -2, -2, -1}, 4)},
        {"bitmap 0x05", Mode0Outliers(kRawCodes, "01000000", "05"), false, {7, 101, 103, 105, 9}},
        // Stream 0 deflated: a stored block holding 0x05.
        {"deflated bitmap",
         Mode0Outliers("02100100", "06000000", "01 0100 FEFF 05"),
         false,
         {7, 101, 103, 105, 9}},
        // Codes 4-15 read as raw (0x04711AF0: streams 1, 2, 5, 6 coded F, A, 7, 4).
        {"codes 4-15", Mode0Outliers("F01A7104", "01000000", "05"), false, {7, 101, 103, 105, 9}},
        // Residuals deflated.
        {"deflated residuals",
         Mode0Outliers("20100100", "01000000", "05", "0A000000", "01 0500 FAFF 0001020300"),
         false,
         {7, 101, 103, 105, 9}},
        // A constant residual stream gives every residual its base (0).
        {"constant residuals",
         Mode0Outliers("10100100", "01000000", "05", "05000000", ""),
         false,
         {7, 100, 101, 102, 9}},
    };
    for (const Case &c : cases) {
        Bytes blob = Hex(c.blob.c_str());
        // Indexes 4 to 7 cover U32, I32, U64 and I64, so each fixture must give the same numbers
        // at both sizes.
        for (uint32_t type : {4u, 5u, 6u, 7u}) {
            Decoded d = DecodeAs(type, blob, c.values.size(), c.swapped);
            ASSERT_RC(0, d.rc) << c.what << " " << type;
            std::vector<uint64_t> want = c.values;
            if (type >= 6)
                for (uint64_t &v : want) v = uint64_t(int64_t(int32_t(uint32_t(v))));
            EXPECT_EQ(want, d.values) << c.what << " " << type;
        }
    }
    // Pins the header size: 1 flag byte, four 4-byte fields, seven 4-byte lengths and six 8-byte
    // bases, 1 + 16 + 28 + 48 = 93. The offsets patched in the tests below, and the case cut to 92
    // bytes, depend on it.
    EXPECT_EQ(93u, Hex(kMode0Line).size());
}

// The flag byte keeps the mode in its low two bits and e above them, so 05 is mode 1 with e 1.
// Mode 2 has no field for the offset size; it follows from the bytes after the 13-byte header
// divided by n, so 4 bytes for n 2 are 16-bit offsets. Sums wrap to the output type: 1000 + 255 =
// 1255 becomes 231 in U8, and -10 + 255 gives 245.
TEST(LegacyIzip, PlainModeFixtures) {
    struct Case {
        const char *what;
        const char *blob;
        uint32_t type;
        bool swapped;
        std::vector<uint64_t> values;
    } cases[] = {
        // mode 2 | n 3 | base 1000 | 8-bit offsets 0, 5, 255
        {"U16", "02 03000000 E803000000000000 00 05 FF", 2, false, {1000, 1005, 1255}},
        {"U8 wraps", "02 03000000 E803000000000000 00 05 FF", 0, false, {232, 237, 231}},
        {"I32", "02 03000000 E803000000000000 00 05 FF", 5, false, {1000, 1005, 1255}},
        {"U64 base 2^40",
         "02 03000000 0000000000010000 00 05 FF",
         6,
         false,
         {(1ull << 40), (1ull << 40) + 5, (1ull << 40) + 255}},
        {"U32 base 2^40 wraps", "02 03000000 0000000000010000 00 05 FF", 4, false, {0, 5, 255}},
        {"swapped header", "02 00000003 00000000000003E8 00 05 FF", 2, true, {1000, 1005, 1255}},
        // mode 2, 16-bit offsets; a big-endian writer stored them reversed.
        {"16-bit offsets", "02 02000000 0000000000000000 0201 0403", 2, false, {0x0102, 0x0304}},
        {"16-bit swapped", "02 00000002 0000000000000000 0102 0304", 2, true, {0x0102, 0x0304}},
        // mode 1, e 1 | n 2 | stored block of two 16-bit elements
        {"mode 1", "05 02000000 01 0400 FBFF 3412 0500", 2, false, {0x1234, 5}},
        {"mode 1 to U64", "05 02000000 01 0400 FBFF 3412 0500", 7, false, {0x1234, 5}},
        // mode 3 | n 3 | base -10 | stored block 0, 5, 255
        {"mode 3",
         "03 03000000 F6FFFFFFFFFFFFFF 01 0300 FCFF 0005FF",
         3,
         false,
         {0xFFF6, 0xFFFB, 245}},
        // n 0 and nothing stored: nothing to write.
        {"empty", "02 00000000 0000000000000000", 2, false, {}},
        {"empty mode 0",
         "00 00000000 13111103 00000000 00000000"
         "00000000 00000000 00000000 00000000 00000000 00000000 00000000"
         "0000000000000000 0000000000000000 0000000000000000"
         "0000000000000000 0000000000000000 0000000000000000",
         2,
         false,
         {}},
    };
    for (const Case &c : cases) {
        Decoded d = DecodeAs(c.type, Hex(c.blob), c.values.size(), c.swapped);
        ASSERT_RC(0, d.rc) << c.what;
        EXPECT_EQ(c.values, d.values) << c.what;
    }
}

// Each case is meant to break one rule, and the exact code is compared, so a blob refused for
// another reason usually shows up. Deflate data is given as stored blocks: 01, a 16-bit length,
// its complement, then the bytes. For length 1 the complement is FFFE, so FFFF in the damaged case
// contradicts the length, while the cut case announces 2 bytes and holds 1.
TEST(LegacyIzip, MalformedInputs) {
    std::string line = kMode0Line;
    // Takes the text by value, so each case starts from the intact fixture. Byte k sits at
    // character 2 * k only while the text has no spaces, which holds for kMode0Line but not for
    // the outlier fixtures. Useful offsets are 1 for n, 5 for the codes, 9 for S, 13 for the
    // outlier count, 17 + 4 * i for the length of stream i and 45 + 8 * (i - 1) for base i.
    auto patch = [](std::string s, size_t byte, const char *hex) {
        return s.replace(2 * byte, std::strlen(hex), hex);
    };
    struct Case {
        const char *what;
        std::string blob;
        uint32_t type;
        uint64_t count;
        RC rc;
    } cases[] = {
        {"4 bytes", "02 030000", 2, 3, kInsufficient},
        {"mode 2, 12 bytes", "02 03000000 E8030000000000", 2, 3, kInsufficient},
        {"mode 0, 92 bytes", line.substr(0, 2 * 92), 5, 4, kInsufficient},
        {"stream past the end", Mode0Outliers(kRawCodes, "02000000", "05").substr(0, 2 * 100), 5, 5,
         kInsufficient},
        {"n not the count", "02 03000000 E803000000000000 00 05 FF", 2, 4, kInvalid},
        {"n huge", "02 FFFFFFFF E803000000000000", 2, 3, kInvalid},
        {"e over U8", "06 03000000 E803000000000000 00 05 FF", 0, 3, kExcessive},
        {"mode 1, e 0, 2 bytes each", "01 02000000 01 0400 FBFF 3412 0500", 2, 2, kExcessive},
        {"mode 1, 3 bytes each", "01 02000000 01 0600 F9FF 341200 050000", 2, 2, kInvalid},
        {"mode 2, 3 bytes for 2", "02 02000000 0000000000000000 010203", 2, 2, kInvalid},
        {"mode 2, over 8 bytes each", "02 01000000 0000000000000000 010203040506070809", 6, 1,
         kInvalid},
        {"mode 3 damaged", "03 01000000 0000000000000000 01 0100 FFFF 05", 2, 1, kCorrupt},
        {"mode 3 cut", "03 02000000 0000000000000000 01 0200 FDFF 05", 2, 2, kCorrupt},
        {"mode 1 over 8n", "0D 01000000 01 0900 F6FF 010203040506070809", 6, 1, kNoRoom},
        {"S over n", patch(line, 9, "05000000"), 5, 4, kInvalid},
        {"outliers over n", patch(line, 13, "05000000"), 5, 4, kInvalid},
        {"lengths short of n", patch(line, 53, "03"), 5, 4, kInvalid},
        {"lengths past n", patch(line, 53, "05"), 5, 4, kInvalid},
        {"residual count not n", patch(line, 21, "03000000"), 5, 4, kInvalid},
        {"stream 3 absent", patch(line, 5, "13311103"), 5, 4, kInvalid},
        {"stream 1 absent", patch(line, 5, "33111103"), 5, 4, kInvalid},
        {"outliers, stream 0 absent", Mode0Outliers("03100100", "01000000", ""), 5, 5, kInvalid},
        {"outliers, stream 0 constant", Mode0Outliers("01100100", "01000000", ""), 5, 5, kInvalid},
        {"flagged, stream 6 absent", Mode0Outliers("00100103", "01000000", "05"), 5, 5, kInvalid},
        {"bitmap short", Mode0Outliers(kRawCodes, "00000000", ""), 5, 5, kInvalid},
        {"deflated bitmap short", Mode0Outliers("02100100", "05000000", "01 0000 FFFF"), 5, 5,
         kInvalid},
        {"flags miss the outliers", Mode0Outliers(kRawCodes, "01000000", "01"), 5, 5, kInvalid},
        // Intercepts constant, so only the missing outlier segments are wrong.
        {"no flag for the outliers", Mode0Outliers("00101100", "01000000", "00"), 5, 5, kInvalid},
        {"outlier lengths off", Mode0Outliers(kRawCodes, "01000000", "04"), 5, 5, kInvalid},
        {"residuals, 7 bytes for 5",
         Mode0Outliers(kRawCodes, "01000000", "05", "07000000", "00010203000000"), 5, 5, kInvalid},
        // n 0, S 0; stream 2 stored with one byte for no segment.
        {"stored stream of no element",
         "00 00000000 13101103 00000000 00000000"
         "00000000 00000000 01000000 00000000 00000000 00000000 00000000"
         "0000000000000000 0000000000000000 0000000000000000"
         "0000000000000000 0000000000000000 0000000000000000 01",
         5, 0, kInvalid},
    };
    for (const Case &c : cases) {
        Decoded d = DecodeAs(c.type, Hex(c.blob.c_str()), c.count);
        EXPECT_RC(c.rc, d.rc) << c.what;
    }
}

// Every cut and every flipped byte of the fixtures: an RC or values.
TEST(LegacyIzip, DamagedFixturesNeverMisbehave) {
    std::vector<std::pair<std::string, uint64_t>> fixtures = {
        {kMode0Line, 4},
        {Mode0Outliers(kRawCodes, "01000000", "05"), 5},
        {Mode0Outliers("22100100", "06000000", "01 0100 FEFF 05", "0A000000",
                       "01 0500 FAFF 0001020300"),
         5},
        {"05 02000000 01 0400 FBFF 3412 0500", 2},
        {"03 03000000 F6FFFFFFFFFFFFFF 01 0300 FCFF 0005FF", 3},
    };
    for (const auto &[text, count] : fixtures) {
        Bytes good = Hex(text.c_str());
        for (size_t cut = 0; cut < good.size(); ++cut) {
            Decoded d = DecodeAs(7, Bytes(good.begin(), good.begin() + cut), count);
            // Each proper prefix must be refused, the empty one included, since these fixtures
            // have no spare bytes at the end.
            EXPECT_NE(0u, d.rc) << text << " cut " << cut;
        }
        for (size_t i = 0; i < good.size(); ++i)
            for (uint8_t bit : {0x01, 0x10, 0x80}) {
                Bytes f = good;
                f[i] ^= bit;
                // The result is dropped on purpose, because a flipped bit in a value can still
                // decode. What is checked is that the call returns and, on success, that the guard
                // byte in DecodeAs is intact. Both byte orders are tried, so the damaged header
                // fields are also read reversed.
                for (bool swapped : {false, true}) DecodeAs(7, f, count, swapped);
            }
    }
}

TEST(LegacyIzip, EntryFromTheIntegerCodec) {
    Bytes blob = Hex("02 00000003 00000000000003E8 00 05 FF");  // big-endian header
    std::vector<uint16_t> out(3, 0xAAAA);
    VBlobFuncSrc src{8, blob.size(), blob.data(), vboBigEndian};
    // The destination starts out marked big-endian, so finding vboNative afterwards shows that the
    // call set the field.
    VBlobFuncDst dst{16, 3, out.data(), nullptr, vboBigEndian};
    ASSERT_RC(0, LegacyIzipDecode(2, nullptr, &dst, &src));
    EXPECT_EQ((std::vector<uint16_t>{1000, 1005, 1255}), out);
    EXPECT_EQ(vboNative, dst.byte_order);
    // Unswapped, the same bytes ask for 0x03000000 elements.
    src.byte_order = vboNative;
    EXPECT_RC(kInvalid, LegacyIzipDecode(2, nullptr, &dst, &src));
}

// The fitted value is m * num / den + intercept in floating point, truncated toward zero: 3 * 1 /
// 2 - 3 = -1.5 gives -1. A result that is NaN, infinite or outside the range chosen by wide
// becomes the most negative integer of that range. That case needs a defined answer because C++
// leaves converting such a double to an integer undefined.
TEST(LegacyIzip, FittedValue) {
    struct Case {
        uint64_t m;
        int64_t num, den, intercept;
        bool wide;
        int64_t v;
    } cases[] = {
        {1, 1, 2, -3, false, -2},  // -2.5 truncates toward zero
        {3, 1, 2, -3, false, -1},
        {2, -7, 2, 0, false, -7},
        {1, 1, 0, 0, false, INT32_MIN},  // +inf
        {0, 0, 0, 5, false, INT32_MIN},  // NaN
        {1, -1, 0, 0, true, INT64_MIN},  // -inf
        {0, 0, 1, INT32_MAX, false, INT32_MAX},
        {1, 1, 1, INT32_MAX, false, INT32_MIN},  // just past the range
        {1, 1, 1, INT32_MAX, true, int64_t(INT32_MAX) + 1},
        {0, 0, 1, INT64_MAX, true, INT64_MIN},  // 2^63 as a double
        {0, 0, 1, int64_t(1) << 40, false, INT32_MIN},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.v, LegacyIzipFitted(c.m, c.num, c.den, c.intercept, c.wide))
            << c.m << " " << c.num << "/" << c.den << " + " << c.intercept;
}

// A segment whose line leaves the 32-bit range part way: narrower outputs
// take the most negative value from there on, 64-bit ones go on.
TEST(LegacyIzip, LineLeavingTheRange) {
    std::string blob = kMode0Line;
    // Changes the shared blob in place, so the edits add up, and the zero denominator set near the
    // end applies on top of all the earlier ones.
    auto patch = [&](size_t byte, const char *hex) {
        blob.replace(2 * byte, std::strlen(hex), hex);
    };
    patch(1, "05000000");           // n 5
    // The residual count and the segment length must both follow n, or the blob is refused as
    // invalid before the line is evaluated.
    patch(21, "05000000");          // five residuals
    patch(53, "0500000000000000");  // one segment of 5
    patch(61, "0100000000000000");  // slope 1 / 1
    patch(69, "0100000000000000");
    patch(77, "FDFFFF7F00000000");  // intercept 2^31 - 3
    Decoded narrow = DecodeAs(5, Hex(blob.c_str()), 5);
    ASSERT_RC(0, narrow.rc);
    // Only the last element tells the two behaviours apart. At m 3 the line reaches 2^31, whose
    // low 32 bits equal the most negative value anyway, while at m 4 plain wrapping would give
    // 0x80000001.
    EXPECT_EQ((std::vector<uint64_t>{0x7FFFFFFD, 0x7FFFFFFE, 0x7FFFFFFF, 0x80000000, 0x80000000}),
              narrow.values);
    Decoded wide = DecodeAs(7, Hex(blob.c_str()), 5);
    ASSERT_RC(0, wide.rc);
    EXPECT_EQ((std::vector<uint64_t>{0x7FFFFFFD, 0x7FFFFFFE, 0x7FFFFFFF, 0x80000000, 0x80000001}),
              wide.values);
    // A zero denominator: every element is the most negative value.
    patch(69, "0000000000000000");
    Decoded zero = DecodeAs(4, Hex(blob.c_str()), 5);
    ASSERT_RC(0, zero.rc);
    // With denominator 0 the first element is 0 / 0, a NaN, and the later ones are infinite; both
    // end as 0x80000000.
    EXPECT_EQ(std::vector<uint64_t>(5, 0x80000000), zero.values);
}

// Widening turns each stored element into 64 bits and adds the base within the same buffer. The 8
// bytes of the widened element 0 cover all four stored 2-byte values, so a loop running from the
// front would destroy input it has not read yet.
TEST(LegacyIzip, ArraysWidenInPlace) {
    LegacyIzipArray *a = LegacyIzipArrayMake(4, 3);
    ASSERT_NE(nullptr, a);
    const uint8_t stored[] = {0x01, 0x00, 0xFF, 0xFF, 0x02, 0x01, 0x34, 0x12};
    std::memcpy(LegacyIzipArrayData(a), stored, sizeof stored);
    a->count = 4;
    a->base = -1;
    // Width code 3 means 2-byte elements here, 4 * 2 = 8 bytes. After widening the code is 0 and
    // the same four elements take 32 bytes.
    EXPECT_EQ(8u, LegacyIzipArrayBytes(a));
    LegacyIzipArray *b = LegacyIzipArrayMake(4, 3);
    ASSERT_NE(nullptr, b);
    // Copies header and elements as one run, which relies on the data lying directly behind the
    // struct. Count, base and width come along with it, so both arrays start from the same state.
    std::memcpy(b, a, sizeof *a + sizeof stored);
    b->capacity = 4;
    LegacyIzipWiden(a);
    LegacyIzipWidenSwapped(b);
    EXPECT_EQ(0u, a->width);
    EXPECT_EQ(32u, LegacyIzipArrayBytes(a));
    // Elements are zero-extended before the base of -1 is added, so FF FF gives 0xFFFE and not a
    // 64-bit -2. The swapped variant reverses each element first: 34 12 is 0x1234 natively and
    // gives 0x1233, but reads as 0x3412 swapped and gives 0x3411.
    const uint64_t want[] = {0, 0xFFFE, 0x0101, 0x1233};
    const uint64_t want_swapped[] = {0x00FF, 0xFFFE, 0x0200, 0x3411};
    for (unsigned i = 0; i < 4; ++i) {
        uint64_t v, w;
        std::memcpy(&v, LegacyIzipArrayData(a) + 8 * i, 8);
        std::memcpy(&w, LegacyIzipArrayData(b) + 8 * i, 8);
        EXPECT_EQ(want[i], v) << i;
        EXPECT_EQ(want_swapped[i], w) << i;
    }
    MemFree(a);
    MemFree(b);
    uint8_t flags[10];
    const uint8_t bitmap[] = {0x05, 0x02};
    // Bits are taken from the lowest up and each becomes a whole byte of 0 or 1. 0x05 sets flags 0
    // and 2, and 0x02 in the second byte sets flag 8 + 1 = 9; the count of 10 stops the unpacking
    // inside that byte.
    LegacyIzipUnpackFlags(flags, 10, bitmap);
    EXPECT_EQ(Bytes({1, 0, 1, 0, 0, 0, 0, 0, 0, 1}), Bytes(flags, flags + 10));
}

}  // namespace
