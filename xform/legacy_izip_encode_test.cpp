#include "xform/legacy_izip_encode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "runtime/byte_order.h"
#include "runtime/memory.h"
#include "runtime/sort.h"
#include "testsupport/rc_expect.h"
#include "xform/legacy_izip.h"
#include "xform/zip_test_util.h"

namespace {

using xform_test::Bytes;
using xform_test::Hex;

constexpr RC kNoRoom = RC(rcXF, rcFunction, rcExecuting, rcBuffer, rcInsufficient);

using Encoder = RC (*)(void *, uint64_t, uint64_t *, const void *, uint32_t, bool);
using Decoder = RC (*)(void *, uint64_t, const void *, uint64_t, bool);
constexpr Encoder kEncoders[] = {
    LegacyIzipEncodeU8,  LegacyIzipEncodeI8,  LegacyIzipEncodeU16, LegacyIzipEncodeI16,
    LegacyIzipEncodeU32, LegacyIzipEncodeI32, LegacyIzipEncodeU64, LegacyIzipEncodeI64,
};
constexpr Decoder kDecoders[] = {
    LegacyIzipDecodeU8,  LegacyIzipDecodeI8,  LegacyIzipDecodeU16, LegacyIzipDecodeI16,
    LegacyIzipDecodeU32, LegacyIzipDecodeI32, LegacyIzipDecodeU64, LegacyIzipDecodeI64,
};
const char *const kTypeNames[] = {"U8", "I8", "U16", "I16", "U32", "I32", "U64", "I64"};

unsigned TypeBytes(uint32_t type) {
    return 1u << (type / 2);
}
bool TypeSigned(uint32_t type) {
    return type % 2 == 1;
}

// Values of one type as their stored bytes (native order, as callers hold them).
struct Values {
    uint32_t type;
    std::vector<uint8_t> bytes;
    uint32_t count() const { return uint32_t(bytes.size() / TypeBytes(type)); }
};

// The low bytes of each 64-bit value (the value modulo 2^bits).
Values Make(uint32_t type, const std::vector<uint64_t> &v) {
    Values out{type, std::vector<uint8_t>(v.size() * TypeBytes(type))};
    for (size_t i = 0; i < v.size(); ++i)
        std::memcpy(&out.bytes[i * TypeBytes(type)], &v[i], TypeBytes(type));
    return out;
}

struct Encoded {
    RC rc;
    Bytes blob;
};
// Encodes into a destination of exactly capacity bytes (the sanitizers see
// any write past it).
Encoded Encode(const Values &v, uint64_t capacity) {
    std::unique_ptr<uint8_t[]> dst(new uint8_t[capacity + 1]);
    uint64_t written = 99;
    Encoded out;
    out.rc = kEncoders[v.type](dst.get(), capacity, &written, v.bytes.data(), v.count(), false);
    EXPECT_LE(written, capacity);
    out.blob.assign(dst.get(), dst.get() + written);
    if (out.rc != 0) {
        EXPECT_EQ(0u, written);
    }
    return out;
}
// Mode 0 never exceeds its header, the flag bitmap and eight bytes per
// element and segment stream entry.
uint64_t Room(const Values &v) {
    return 93 + 1 + uint64_t(v.count()) * 8 * 7 + 64;
}

// Decodes a blob back to the stored bytes of its type.
RC Decode(uint32_t type, const Bytes &blob, uint32_t count, std::vector<uint8_t> *out) {
    std::unique_ptr<uint8_t[]> src(new uint8_t[blob.size() + 1]);
    if (!blob.empty()) std::memcpy(src.get(), blob.data(), blob.size());
    out->assign(uint64_t(count) * TypeBytes(type), 0);
    return kDecoders[type](out->data(), count, src.get(), blob.size(), false);
}

// A mode-0 blob's segments as its decoder sees them.
struct Shape {
    std::vector<uint8_t> flags;
    std::vector<uint64_t> lengths;
};
Shape ShapeOf(const Bytes &blob) {
    Shape shape;
    LegacyIzipHeader h;
    EXPECT_RC(0, LegacyIzipParseHeader(false, &h, blob.data(), blob.size()));
    LegacyIzipModel m;
    EXPECT_RC(0, LegacyIzipLoad(&h, &m));
    LegacyIzipWiden(m.lengths);
    for (uint32_t s = 0; s < m.segments; ++s) {
        shape.flags.push_back(m.flags[s]);
        uint64_t len = 0;
        std::memcpy(&len, LegacyIzipArrayData(m.lengths) + 8 * s, 8);
        shape.lengths.push_back(len);
    }
    LegacyIzipModelWhack(&m);
    return shape;
}

// Writes, decodes and compares; for mode 0 also checks the segment rules
// (regular segments of 12 or more, no two outlier segments side by side).
// Returns the blob.
Bytes RoundTrip(const Values &v, const std::string &what) {
    Encoded e = Encode(v, Room(v));
    EXPECT_RC(0, e.rc) << what;
    std::vector<uint8_t> back;
    EXPECT_RC(0, Decode(v.type, e.blob, v.count(), &back)) << what;
    EXPECT_TRUE(back == v.bytes) << what << ": " << e.blob.size() << " bytes, flags "
                                 << int(e.blob.empty() ? -1 : e.blob[0]);
    if (!e.blob.empty() && (e.blob[0] & 3) == 0) {
        Shape s = ShapeOf(e.blob);
        for (size_t i = 0; i < s.flags.size(); ++i) {
            if (s.flags[i] == 0) {
                EXPECT_GE(s.lengths[i], 12u) << what << " segment " << i;
            }
            if (i > 0) {
                EXPECT_FALSE(s.flags[i] && s.flags[i - 1]) << what << " segment " << i;
            }
        }
    }
    return e.blob;
}

// ---- shapes of data, as 64-bit values reduced to the type ----

struct Limits {
    uint64_t lo, hi;  // the type's extremes, as bits
};
Limits LimitsOf(uint32_t type) {
    unsigned bits = 8 * TypeBytes(type);
    uint64_t mask = bits == 64 ? ~0ull : (1ull << bits) - 1;
    if (!TypeSigned(type)) return {0, mask};
    return {~0ull << (bits - 1), (1ull << (bits - 1)) - 1};
}

using Shaper = std::function<std::vector<uint64_t>(uint32_t type, uint32_t n, std::mt19937_64 &)>;

struct NamedShape {
    const char *name;
    Shaper make;
};

uint64_t Noise(std::mt19937_64 &rng, uint64_t amplitude) {
    return amplitude == 0 ? 0 : rng() % (2 * amplitude + 1) - amplitude;
}

// A line start + slope * i (wrapping) with noise.
Shaper Ramp(double slope_of_range, uint64_t noise) {
    return [=](uint32_t type, uint32_t n, std::mt19937_64 &rng) {
        Limits l = LimitsOf(type);
        double range = double(l.hi - l.lo);
        double step = slope_of_range * range / (n ? n : 1);
        int64_t slope = std::fabs(step) < 9e18 ? int64_t(step)
                        : step < 0             ? -int64_t(9e18)
                                               : int64_t(9e18);
        if (slope == 0) slope = slope_of_range < 0 ? -1 : 1;
        uint64_t start = slope > 0 ? l.lo : l.hi;
        std::vector<uint64_t> v(n);
        for (uint32_t i = 0; i < n; ++i) v[i] = start + uint64_t(slope) * i + Noise(rng, noise);
        return v;
    };
}

const NamedShape kShapes[] = {
    {"uniform",
     [](uint32_t, uint32_t n, std::mt19937_64 &rng) {
         std::vector<uint64_t> v(n);
         for (auto &x : v) x = rng();
         return v;
     }},
    {"rising", Ramp(0.5, 3)},
    {"falling", Ramp(-0.5, 3)},
    {"steep", Ramp(0.99, 0)},
    {"gentle", Ramp(0.001, 1)},
    {"steps",
     [](uint32_t, uint32_t n, std::mt19937_64 &rng) {
         std::vector<uint64_t> v(n);
         uint64_t level = rng();
         for (uint32_t i = 0; i < n; ++i) {
             if (rng() % 200 == 0) level = rng();
             v[i] = level;
         }
         return v;
     }},
    {"constant",
     [](uint32_t, uint32_t n, std::mt19937_64 &rng) { return std::vector<uint64_t>(n, rng()); }},
    {"short runs",
     [](uint32_t, uint32_t n, std::mt19937_64 &rng) {
         std::vector<uint64_t> v;
         while (v.size() < n) {
             uint64_t level = rng(), len = 1 + rng() % 11;
             for (uint64_t k = 0; k < len && v.size() < n; ++k) v.push_back(level + k);
         }
         return v;
     }},
    {"short and long",
     [](uint32_t, uint32_t n, std::mt19937_64 &rng) {
         std::vector<uint64_t> v;
         for (bool shorter = true; v.size() < n; shorter = !shorter) {
             uint64_t len = shorter ? 1 + rng() % 11 : 20 + rng() % 300, level = rng();
             uint64_t slope = rng() % 1000;
             for (uint64_t k = 0; k < len && v.size() < n; ++k)
                 v.push_back(shorter ? rng() : level + slope * k + Noise(rng, 2));
         }
         return v;
     }},
    {"extremes",
     [](uint32_t type, uint32_t n, std::mt19937_64 &rng) {
         Limits l = LimitsOf(type);
         std::vector<uint64_t> v(n);
         for (auto &x : v) x = rng() % 2 ? l.hi : l.lo;
         return v;
     }},
};

std::vector<uint64_t> Shaped(const NamedShape &s, uint32_t type, uint32_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    return s.make(type, n, rng);
}

TEST(LegacyIzipEncode, RoundTripsEveryTypeAndShape) {
    const uint32_t sizes[] = {1, 2, 3, 11, 12, 13, 16, 17, 31, 100, 257, 1000, 4099, 30011};
    uint64_t seed = 1;
    for (uint32_t type = 0; type < 8; ++type)
        for (const NamedShape &s : kShapes)
            for (uint32_t n : sizes) {
                std::string what =
                    std::string(kTypeNames[type]) + " " + s.name + " n " + std::to_string(n);
                RoundTrip(Make(type, Shaped(s, type, n, seed++)), what);
                if (HasFailure()) return;
            }
}

TEST(LegacyIzipEncode, RoundTripsLargeBlobs) {
    for (uint32_t type : {0u, 3u, 4u, 7u})
        for (const char *name : {"uniform", "rising", "short and long", "steps"})
            for (const NamedShape &s : kShapes)
                if (std::string(s.name) == name)
                    RoundTrip(Make(type, Shaped(s, type, 100000, type * 7 + 3)),
                              std::string(kTypeNames[type]) + " " + name + " 100000");
}

// 64-bit lines whose fits leave the int64 range or sit at the slope bounds.
TEST(LegacyIzipEncode, RoundTripsWideLines) {
    const uint64_t kTwo63 = 1ull << 63;
    const uint64_t kBound = kTwo63 / 65535;  // where slope * 65535 reaches 2^63
    struct Case {
        const char *what;
        uint32_t type;
        uint64_t start;
        uint64_t slope;
        uint64_t noise;
    } cases[] = {
        {"U64 above 2^63", 6, kTwo63 + 12345, 1000, 0},
        {"U64 above 2^63 noisy", 6, kTwo63, 77777, 5},
        {"U64 near the top", 6, ~0ull - 100000ull * 3, 3, 1},
        {"I64 slope under the bound", 7, 0, kBound - 1, 0},
        {"I64 slope at the bound", 7, 0, kBound, 0},
        {"I64 slope over the bound", 7, 0, kBound + 1, 0},
        {"I64 falling near the bound", 7, 0, uint64_t(-int64_t(kBound)), 3},
        {"I64 slope near 2^63", 7, 0, kTwo63 - 1, 0},
        {"I64 tiny slope", 7, uint64_t(-5), 0, 0},
        {"U32 above 2^31", 4, 0x90000000u, 1, 0},
    };
    for (const Case &c : cases)
        for (uint32_t n : {12u, 40u, 1000u, 20000u}) {
            std::mt19937_64 rng(n);
            std::vector<uint64_t> v(n);
            for (uint32_t i = 0; i < n; ++i) v[i] = c.start + c.slope * i + Noise(rng, c.noise);
            if (std::string(c.what) == "I64 tiny slope")
                for (uint32_t i = 0; i < n; ++i) v[i] = c.start + i / 997;
            RoundTrip(Make(c.type, v), std::string(c.what) + " n " + std::to_string(n));
        }
}

// Signed values of both signs: the plain modes' offsets must span max - min.
TEST(LegacyIzipEncode, SignedDataOfBothSigns) {
    std::mt19937_64 rng(5);
    struct Case {
        const char *what;
        uint32_t type;
        int64_t lo, hi;
        uint8_t e;  // element-size code a plain blob must carry
    } cases[] = {
        {"I16 -200..200", 3, -200, 200, 1},
        {"I8 -128..127", 1, -128, 127, 0},
        {"I32 -40000..40000", 5, -40000, 40000, 2},
        {"I32 -100..100", 5, -100, 100, 0},
        {"I64 around 0", 7, -1000, 1000, 1},
        {"I64 -2^40..2^40", 7, -(int64_t(1) << 40), int64_t(1) << 40, 3},
    };
    for (const Case &c : cases)
        for (uint32_t n : {5u, 300u, 5000u}) {
            std::vector<uint64_t> v(n);
            for (auto &x : v) x = uint64_t(c.lo + int64_t(rng() % uint64_t(c.hi - c.lo + 1)));
            v[0] = uint64_t(c.lo);
            v[n - 1] = uint64_t(c.hi);
            Bytes blob = RoundTrip(Make(c.type, v), c.what);
            ASSERT_FALSE(blob.empty());
            uint8_t mode = blob[0] & 3;
            if (mode == 2 || mode == 3) {
                EXPECT_EQ(c.e, (blob[0] >> 2) & 3) << c.what << " " << n;
            }
        }
}

// The mode the rules choose, for inputs whose outcome does not depend on
// how well zlib compresses.
TEST(LegacyIzipEncode, ModeChoice) {
    std::mt19937_64 rng(9);
    // Random bytes: mode 0 carries every element as an outlier or a residual
    // plus its header; deflate cannot shrink them, so the raw plain mode wins.
    std::vector<uint64_t> random(1000);
    for (auto &x : random) x = rng();
    Bytes blob = RoundTrip(Make(0, random), "random U8");
    EXPECT_EQ(0x02, blob[0]);
    EXPECT_EQ(1013u, blob.size());
    uint64_t lowest = 255;
    for (uint64_t x : random) lowest = std::min<uint64_t>(lowest, x & 0xFF);
    EXPECT_EQ(lowest, LoadLE64(&blob[5]));  // base: the minimum

    // A long constant: the 93-byte mode-0 header alone beats any deflate.
    blob = RoundTrip(Make(6, std::vector<uint64_t>(100000, 7)), "constant U64");
    EXPECT_EQ(0x00, blob[0]);
    EXPECT_EQ(93u, blob.size());

    // An exact rising line, 1000 + 3i (its sums exact in doubles): one
    // fitted segment, every stream constant; e = 2 as the values pass 65535.
    std::vector<uint64_t> line(50000);
    for (uint32_t i = 0; i < line.size(); ++i) line[i] = 1000 + 3ull * i;
    blob = RoundTrip(Make(4, line), "line U32");
    EXPECT_EQ(0x08, blob[0]);
    EXPECT_EQ(93u, blob.size());
}

// 100 equal U8 values: the mode-0 candidate is the 93-byte header (so 92
// bytes of room fail), the plain modes are not tried, and mode 1 replaces it.
TEST(LegacyIzipEncode, HundredEqualBytes) {
    Values v = Make(0, std::vector<uint64_t>(100, 42));
    Encoded short_room = Encode(v, 92);
    EXPECT_RC(kNoRoom, short_room.rc);
    EXPECT_TRUE(short_room.blob.empty());

    Encoded e = Encode(v, 93);
    ASSERT_RC(0, e.rc);
    ASSERT_GE(e.blob.size(), 6u);
    EXPECT_LT(e.blob.size(), 93u);
    EXPECT_EQ(0x01, e.blob[0]);
    EXPECT_EQ(100u, LoadLE32(&e.blob[1]));
    std::vector<uint8_t> inflated(200);
    uint64_t got = 0;
    ASSERT_RC(0, LegacyIzipInflate(inflated.data(), inflated.size(), &got, &e.blob[5],
                                   e.blob.size() - 5));
    inflated.resize(got);
    EXPECT_EQ(std::vector<uint8_t>(100, 42), inflated);

    uint32_t count = 0;
    int64_t lo = 0, hi = 0;
    LegacyIzipSegment segs[7];
    EXPECT_EQ(0, LegacyIzipSegmentU8(segs, 7, &count, v.bytes.data(), 100, &lo, &hi));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(100u, segs[0].n);
    EXPECT_EQ(42, lo);
    EXPECT_EQ(42, hi);
}

// The smallest room a blob can be written into is its mode-0 candidate:
// later modes only ever replace it with something smaller.
uint64_t ModeZeroSize(const Values &v) {
    uint64_t lo = 0, hi = Room(v);
    while (lo < hi) {
        uint64_t mid = (lo + hi) / 2;
        if (Encode(v, mid).rc == 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// 12 elements on a line make one fitted segment (every stream constant: the
// header alone); 11 are stored as outliers (the bitmap and the outliers
// stream follow the header). A capacity one byte short fails.
TEST(LegacyIzipEncode, ElevenAreOutliersTwelveFitted) {
    for (uint32_t n : {11u, 12u}) {
        std::vector<uint64_t> v(n);
        for (uint32_t i = 0; i < n; ++i) v[i] = (1ull << 40) + 1000ull * i;
        Values values = Make(6, v);
        uint64_t size = ModeZeroSize(values);
        if (n == 12)
            EXPECT_EQ(93u, size);
        else
            EXPECT_GT(size, 93u + 1);
        Encoded e = Encode(values, size - 1);
        EXPECT_RC(kNoRoom, e.rc) << n;
        EXPECT_TRUE(e.blob.empty());
        RoundTrip(values, "line of " + std::to_string(n));
    }
}

TEST(LegacyIzipEncode, EmptySource) {
    Values none{0, {}};
    Encoded e = Encode(none, 13);
    ASSERT_RC(0, e.rc);
    EXPECT_EQ(Hex("02 00000000 0000000000000000"), e.blob);
    std::vector<uint8_t> back;
    EXPECT_RC(0, Decode(0, e.blob, 0, &back));
    EXPECT_RC(kNoRoom, Encode(none, 12).rc);
    uint64_t written = 5;
    uint8_t dst[1];
    EXPECT_RC(0, LegacyIzipEncodeU32(dst, 0, &written, nullptr, 0, true));
    EXPECT_EQ(0u, written);
}

TEST(LegacyIzipEncode, AnalyseOnlyWritesNothing) {
    std::vector<uint8_t> dst(4096, 0xAA);
    std::mt19937_64 rng(3);
    for (uint32_t type = 0; type < 8; ++type) {
        Values v = Make(type, Shaped(kShapes[8], type, 500, rng()));
        uint64_t written = 7;
        EXPECT_RC(
            0, kEncoders[type](dst.data(), dst.size(), &written, v.bytes.data(), v.count(), true));
        EXPECT_EQ(0u, written);
    }
    EXPECT_EQ(std::vector<uint8_t>(4096, 0xAA), dst);
}

TEST(LegacyIzipEncode, WriteEntriesAreTheUnsignedEncoders) {
    using Writer = RC (*)(void *, uint64_t, const void *, uint32_t, uint64_t *);
    const struct {
        Writer write;
        uint32_t type;
    } writers[] = {{LegacyIzipWriteU8, 0},
                   {LegacyIzipWriteU16, 2},
                   {LegacyIzipWriteU32, 4},
                   {LegacyIzipWriteU64, 6}};
    for (const auto &w : writers) {
        Values v = Make(w.type, Shaped(kShapes[1], w.type, 700, w.type));
        Encoded want = Encode(v, Room(v));
        std::vector<uint8_t> dst(Room(v));
        uint64_t written = 0;
        ASSERT_RC(0, w.write(dst.data(), dst.size(), v.bytes.data(), v.count(), &written));
        dst.resize(written);
        EXPECT_EQ(want.blob, dst) << w.type;
    }
}

LegacyIzipSegment SumsOf(const std::vector<double> &y, uint32_t start = 0) {
    LegacyIzipSegment s{};
    s.start = start;
    for (size_t i = 0; i < y.size(); ++i) {
        double x = double(start + i);
        s.sum_y += y[i];
        s.sum_y2 += y[i] * y[i];
        s.sum_xy += x * y[i];
        s.sum_x += x;
        s.sum_x2 += x * x;
        ++s.n;
    }
    return s;
}

TEST(LegacyIzipEncode, FitQuality) {
    struct Case {
        const char *what;
        std::vector<double> y;
        double quality;
    } cases[] = {
        {"one element", {5}, 1},
        {"two elements", {5, 9}, 1},
        {"constant", {4, 4, 4, 4}, 1},
        {"no covariance", {1, 0, 0, 1}, 0},
        {"a line", {1, 3, 5, 7, 9}, 1},
        {"falling line", {9, 6, 3, 0}, 1},
        // x 10..13, y 0 1 0 1: cov 1, var_x 5, var_y 1 -> 0.2
        {"noise", {0, 1, 0, 1}, 0.2},
    };
    for (const Case &c : cases) {
        LegacyIzipSegment s = SumsOf(c.y, 10);
        EXPECT_DOUBLE_EQ(c.quality, LegacyIzipFitQuality(&s)) << c.what;
    }
    LegacyIzipSegment empty{};
    EXPECT_EQ(1, LegacyIzipFitQuality(&empty));
}

TEST(LegacyIzipEncode, FitLine) {
    std::vector<double> line(64);
    for (int k = 0; k < 64; ++k) line[k] = 2.0 * k + 7;
    // A segment of n = 12 at positions 0..11 with a chosen least-squares slope.
    auto sloped = [](double m) {
        LegacyIzipSegment s{};
        s.n = 12;
        s.sum_x = 66;
        s.sum_x2 = 506;
        s.sum_xy = m * 143;  // n (n - 1) (n + 1) / 12 = 143
        return s;
    };
    const double kTwo63 = 9223372036854775808.0;
    struct Case {
        const char *what;
        LegacyIzipSegment s;
        int64_t num, den, intercept;
    } cases[] = {
        {"2k + 7", SumsOf(line), 131070, 65535, 7},
        {"2k + 7 elsewhere", SumsOf(line, 1000), 131070, 65535, 7},
        {"0.5", sloped(0.5), 65535, 131070, -2},
        {"-3", sloped(-3), -196605, 65535, 16},
        {"3e15", sloped(3e15), 3000000000000000, 1, -16500000000000000},
        {"0", sloped(0), 0, 65535, 0},
        // 65535 / a would pass 2^63: slope 0.
        {"tiny", sloped(1e-16), 0, 65535, 0},
        {"just under the bound", sloped(kTwo63 / 65535 * 0.999),
         9214148664817921024,  // 0.999 * 2^63
         65535, -773293929297300},
        {"at the bound", sloped(kTwo63 / 65535), 140739635871744, 1, -774067997294592},
        // Beyond 2^63 the defined conversion gives the most negative value.
        {"past 2^63", sloped(1e19), INT64_MIN, 1, INT64_MIN},
    };
    for (const Case &c : cases) {
        int64_t num = 1, den = 1, icp = 1;
        LegacyIzipFitLine(&c.s, &num, &den, &icp);
        EXPECT_EQ(c.num, num) << c.what;
        EXPECT_EQ(c.den, den) << c.what;
        EXPECT_EQ(c.intercept, icp) << c.what;
    }
    // The residuals of 2k + 7 are all 0: the blob is the bare header.
    std::vector<uint64_t> v(64);
    for (int k = 0; k < 64; ++k) v[k] = 2 * k + 7;
    EXPECT_EQ(93u, ModeZeroSize(Make(4, v)));
}

TEST(LegacyIzipEncode, NarrowAndPack) {
    struct Case {
        std::vector<int64_t> values;
        uint32_t width;
        const char *bytes;
    } cases[] = {
        {{5, 7, 260}, 4, "00 02 FF"},
        {{5, 7, 261}, 3, "0000 0200 0001"},
        {{-3, -1, 252}, 4, "00 02 FF"},
        {{-3, -1, 253}, 3, "0000 0200 0001"},
        {{0, 65536}, 2, "00000000 00000100"},
        {{INT64_MIN, INT64_MAX}, 1, "0000000000000000 FFFFFFFFFFFFFFFF"},
        {{9, 9}, 4, "00 00"},
    };
    for (const Case &c : cases) {
        LegacyIzipArray *a = LegacyIzipArrayMakeWide(uint32_t(c.values.size()));
        ASSERT_NE(nullptr, a);
        a->base = c.values[0];
        a->max = c.values[0];
        for (int64_t v : c.values) {
            std::memcpy(LegacyIzipArrayData(a) + 8 * a->count++, &v, 8);
            if (v < a->base) a->base = v;
            if (v > a->max) a->max = v;
        }
        LegacyIzipNarrow(a);
        EXPECT_EQ(c.width, a->width);
        Bytes got(LegacyIzipArrayData(a), LegacyIzipArrayData(a) + LegacyIzipArrayBytes(a));
        EXPECT_EQ(Hex(c.bytes), got);
        MemFree(a);
    }
    uint8_t flags[10] = {1, 0, 1, 0, 0, 0, 0, 1, 0, 1};
    uint8_t packed[2] = {0xEE, 0xEE};
    LegacyIzipPackFlags(packed, flags, 10);
    EXPECT_EQ(0x85, packed[0]);
    EXPECT_EQ(0x02, packed[1]);
}

// The decoder's fixture: one regular segment of 4 elements on the line
// m / 2 - 3, every stream constant.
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

LegacyIzipArray *Constant(uint32_t count, int64_t value) {
    LegacyIzipArray *a = LegacyIzipArrayMakeWide(count);
    for (uint32_t i = 0; i < count; ++i) std::memcpy(LegacyIzipArrayData(a) + 8 * i, &value, 8);
    a->count = count;
    a->base = a->max = value;
    LegacyIzipNarrow(a);
    return a;
}

TEST(LegacyIzipEncode, BuildHeaderGivesTheDecoderFixture) {
    uint8_t flags[1] = {0};
    LegacyIzipArrays arrays{};
    arrays.n = 4;
    arrays.regular = 1;
    arrays.e = 0;
    arrays.residuals = Constant(4, 0);
    arrays.flags = flags;
    arrays.lengths = Constant(1, 4);
    arrays.numerators = Constant(1, 1);
    arrays.denominators = Constant(1, 2);
    arrays.intercepts = Constant(1, -3);
    arrays.outliers = Constant(0, 0);
    LegacyIzipHeader h;
    ASSERT_RC(0, LegacyIzipBuildHeader(&arrays, &h));
    Bytes blob(93);
    uint64_t written = 0;
    EXPECT_RC(kNoRoom, LegacyIzipSerialize(&h, blob.data(), 92, &written));
    EXPECT_EQ(0u, written);
    ASSERT_RC(0, LegacyIzipSerialize(&h, blob.data(), blob.size(), &written));
    EXPECT_EQ(93u, written);
    EXPECT_EQ(Hex(kMode0Line), blob);
    LegacyIzipHeaderFree(&h);
    for (LegacyIzipArray *a : {arrays.residuals, arrays.lengths, arrays.numerators,
                               arrays.denominators, arrays.intercepts, arrays.outliers})
        MemFree(a);

    std::vector<uint8_t> back;
    ASSERT_RC(0, Decode(5, blob, 4, &back));
    int32_t want[] = {-3, -2, -2, -1};
    EXPECT_EQ(0, std::memcmp(want, back.data(), sizeof want));
}

// Outlier streams: a hand-built model of outlier, regular, outlier segments
// serialises with the bitmap and the outliers stream raw.
TEST(LegacyIzipEncode, BuildHeaderWithOutliers) {
    uint8_t flags[3] = {1, 0, 1};
    LegacyIzipArrays arrays{};
    arrays.n = 14;
    arrays.regular = 1;
    arrays.outlier_segments = 2;
    arrays.residuals = Constant(14, 0);
    arrays.flags = flags;
    arrays.lengths = LegacyIzipArrayMakeWide(3);
    for (int64_t len : {1, 12, 1})
        std::memcpy(LegacyIzipArrayData(arrays.lengths) + 8 * arrays.lengths->count++, &len, 8);
    arrays.lengths->base = 1;
    arrays.lengths->max = 12;
    LegacyIzipNarrow(arrays.lengths);
    arrays.numerators = Constant(1, 65535);
    arrays.denominators = Constant(1, 65535);
    arrays.intercepts = Constant(1, 100);
    arrays.outliers = LegacyIzipArrayMakeWide(2);
    for (int64_t v : {7, 9})
        std::memcpy(LegacyIzipArrayData(arrays.outliers) + 8 * arrays.outliers->count++, &v, 8);
    arrays.outliers->base = 7;
    arrays.outliers->max = 9;
    LegacyIzipNarrow(arrays.outliers);
    LegacyIzipHeader h;
    ASSERT_RC(0, LegacyIzipBuildHeader(&arrays, &h));
    Bytes blob(200);
    uint64_t written = 0;
    ASSERT_RC(0, LegacyIzipSerialize(&h, blob.data(), blob.size(), &written));
    blob.resize(written);
    LegacyIzipHeaderFree(&h);
    EXPECT_EQ(Hex("00"        // flags
                  "0E000000"  // n 14
                  "10101100"  // codes: 0 raw, 1 constant, 2 raw, 3-5 constant, 6 raw
                  "03000000"  // S 3
                  "02000000"  // outlier count 2
                  "01000000"  // stream 0: one bitmap byte
                  "0E000000"  // stream 1: 14 residuals
                  "03000000"  // stream 2: three 8-bit lengths
                  "01000000"  // streams 3-5: one each
                  "01000000"
                  "01000000"
                  "02000000"          // stream 6: two 8-bit outliers
                  "0000000000000000"  // base 1
                  "0100000000000000"  // base 2: shortest segment 1
                  "FFFF000000000000"  // base 3: numerator 65535
                  "FFFF000000000000"  // base 4: denominator 65535
                  "6400000000000000"  // base 5: intercept 100
                  "0700000000000000"  // base 6: smallest outlier 7
                  "05"                // bitmap: segments 0 and 2
                  "00 0B 00"          // lengths 1, 12, 1 less 1
                  "00 02"),           // outliers 7, 9 less 7
              blob);
    std::vector<uint8_t> back;
    ASSERT_RC(0, Decode(0, blob, 14, &back));
    std::vector<uint8_t> want = {7};
    for (int k = 0; k < 12; ++k) want.push_back(uint8_t(100 + k));
    want.push_back(9);
    EXPECT_EQ(want, back);
    for (LegacyIzipArray *a : {arrays.residuals, arrays.lengths, arrays.numerators,
                               arrays.denominators, arrays.intercepts, arrays.outliers})
        MemFree(a);
}

// Short segments next to one another are stored as one outlier segment.
TEST(LegacyIzipEncode, NeighbouringShortSegmentsMerge) {
    // A noisy U64 line (mode 0 wins: one residual byte against eight plain),
    // broken by a burst of unrelated values the cut leaves in short pieces.
    std::mt19937_64 rng(11);
    std::vector<uint64_t> v;
    for (uint32_t i = 0; i < 2000; ++i) v.push_back((1ull << 50) + 987654321ull * i + rng() % 3);
    for (uint32_t i = 0; i < 40; ++i) v[1000 + i] = rng();
    Bytes blob = RoundTrip(Make(6, v), "burst");
    ASSERT_EQ(0, blob[0] & 3);
    Shape s = ShapeOf(blob);
    uint64_t outlier_segments = 0, outlier_elements = 0;
    for (size_t i = 0; i < s.flags.size(); ++i)
        if (s.flags[i]) {
            ++outlier_segments;
            outlier_elements += s.lengths[i];
        }
    EXPECT_GE(outlier_segments, 1u);
    // Longer than any single short segment: pieces were joined.
    EXPECT_GE(outlier_elements, 12u);
}

TEST(LegacyIzipEncode, SortOrders) {
    LegacyIzipSegment segs[4] = {};
    double q[4] = {0.5, 0.1, 0.5, std::numeric_limits<double>::quiet_NaN()};
    uint32_t rank[4] = {3, 9, 1, 0};
    LegacyIzipSegment *order[4];
    for (int i = 0; i < 4; ++i) {
        segs[i].quality = q[i];
        segs[i].rank = rank[i];
        segs[i].start = uint32_t(40 - 10 * i);
        order[i] = &segs[i];
    }
    ArraySort(order, 4, sizeof *order, LegacyIzipByQuality, nullptr);
    EXPECT_EQ(&segs[3], order[0]);
    EXPECT_EQ(&segs[1], order[1]);
    EXPECT_EQ(&segs[2], order[2]);  // ties by rank
    EXPECT_EQ(&segs[0], order[3]);
    ArraySort(segs, 4, sizeof *segs, LegacyIzipByStart, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(uint32_t(10 + 10 * i), segs[i].start);
}

}  // namespace
