#include "runtime/bit_pack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "testsupport/rc_expect.h"

namespace {

typedef std::vector<uint8_t> Bytes;

uint64_t Mask(uint32_t bits) {
    return bits == 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
}

// Plain bit-by-bit model of the packed stream: field k at bits k*p.., top bit first.
Bytes ReferencePack(const std::vector<uint64_t> &values, uint32_t p) {
    Bytes out((values.size() * p + 7) / 8, 0);
    uint64_t bit = 0;
    for (uint64_t v : values)
        for (uint32_t j = 0; j < p; ++j, ++bit)
            if ((v >> (p - 1 - j)) & 1) out[bit / 8] |= uint8_t(0x80 >> (bit % 8));
    return out;
}

Bytes ToNative(const std::vector<uint64_t> &values, uint32_t u) {
    Bytes out(values.size() * (u / 8));
    for (size_t i = 0; i < values.size(); ++i) {
        uint8_t *at = out.data() + i * (u / 8);
        uint8_t v8 = uint8_t(values[i]);
        uint16_t v16 = uint16_t(values[i]);
        uint32_t v32 = uint32_t(values[i]);
        uint64_t v64 = values[i];
        switch (u) {
        case 8:
            std::memcpy(at, &v8, 1);
            break;
        case 16:
            std::memcpy(at, &v16, 2);
            break;
        case 32:
            std::memcpy(at, &v32, 4);
            break;
        default:
            std::memcpy(at, &v64, 8);
            break;
        }
    }
    return out;
}

constexpr uint32_t kWidths[] = {8, 16, 32, 64};
constexpr uint64_t kCounts[] = {1, 2, 7, 8, 9, 31, 64, 100, 257};

// Every field width of every element width, odd counts included: packing
// full-width random values must give the model's bytes (masked fields, zero
// padding, nothing written past the last byte), and unpacking them, from an
// exactly sized source and in place, must give the masked values back.
TEST(BitPackTest, RoundTripsEveryWidthAgainstModel) {
    std::mt19937_64 rng(12345);
    for (uint32_t u : kWidths) {
        for (uint32_t p = 1; p <= u; ++p) {
            for (uint64_t n : kCounts) {
                SCOPED_TRACE(testing::Message() << "u=" << u << " p=" << p << " n=" << n);
                std::vector<uint64_t> values(n), masked(n);
                for (uint64_t i = 0; i < n; ++i) {
                    values[i] = rng() & Mask(u);
                    masked[i] = values[i] & Mask(p);
                }
                Bytes src = ToNative(values, u);
                // Equal widths are a plain copy, in machine byte order.
                Bytes expect = p == u ? src : ReferencePack(masked, p);

                Bytes dst(expect.size() + 8, 0xA5);
                uint64_t bits = 1;
                ASSERT_RC(0u, BitPack(u, p, src.data(), src.size(), nullptr, dst.data(), 0,
                                      dst.size() * 8, &bits));
                EXPECT_EQ(bits, n * p);
                EXPECT_EQ(Bytes(dst.begin(), dst.begin() + expect.size()), expect);
                EXPECT_EQ(Bytes(dst.begin() + expect.size(), dst.end()), Bytes(8, 0xA5));

                Bytes packed = expect;  // exact size: an over-read shows under the sanitizer
                Bytes out(n * (u / 8), 0);
                uint64_t written = 0, used = 0;
                ASSERT_RC(0u, BitUnpack(p, u, packed.data(), 0, n * p, &used, out.data(),
                                        out.size(), &written));
                EXPECT_EQ(written, out.size());
                EXPECT_EQ(used, n * p);
                EXPECT_EQ(out, ToNative(masked, u));

                Bytes inplace(n * (u / 8), 0x5A);
                std::memcpy(inplace.data(), expect.data(), expect.size());
                ASSERT_RC(0u, BitUnpack(p, u, inplace.data(), 0, n * p, nullptr, inplace.data(),
                                        inplace.size(), &written));
                EXPECT_EQ(inplace, ToNative(masked, u));
            }
        }
    }
}

TEST(BitPackTest, StoredLayouts) {
    const uint8_t small[] = {1, 2, 3};
    uint8_t dst[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    uint64_t bits = 0;
    ASSERT_RC(0u, BitPack(8, 3, small, 3, nullptr, dst, 0, 32, &bits));
    EXPECT_EQ(bits, 9u);
    // 001 010 011, then seven zero padding bits.
    EXPECT_EQ(Bytes(dst, dst + 3), (Bytes{0x29, 0x80, 0xFF}));

    uint8_t back[3] = {};
    uint64_t bytes = 0;
    ASSERT_RC(0u, BitUnpack(3, 8, dst, 0, 9, nullptr, back, 3, &bytes));
    EXPECT_EQ(bytes, 3u);
    EXPECT_EQ(Bytes(back, back + 3), Bytes(small, small + 3));

    // A 40-bit field goes through the wide accumulator.
    uint64_t wide = 0x123456789Aull;
    uint8_t five[5] = {};
    ASSERT_RC(0u, BitPack(64, 40, &wide, 8, nullptr, five, 0, 40, &bits));
    EXPECT_EQ(bits, 40u);
    EXPECT_EQ(Bytes(five, five + 5), (Bytes{0x12, 0x34, 0x56, 0x78, 0x9A}));

    // A value too wide for its field is cut to the field, leaving its
    // neighbours alone: 000 111 000.
    const uint8_t wild[] = {0, 0xFF, 0};
    ASSERT_RC(0u, BitPack(8, 3, wild, 3, nullptr, dst, 0, 32, &bits));
    EXPECT_EQ(Bytes(dst, dst + 2), (Bytes{0x1C, 0x00}));

    // Equal widths copy the bytes.
    const uint16_t same[] = {0x1234, 0xABCD};
    uint16_t copy[2] = {};
    ASSERT_RC(0u, BitPack(16, 16, same, 4, nullptr, copy, 0, 32, &bits));
    EXPECT_EQ(bits, 32u);
    EXPECT_EQ(std::memcmp(copy, same, 4), 0);

    // The offset moves the start by whole bytes; the sizes count from there.
    uint8_t at[4] = {0xEE, 0xEE, 0xFF, 0xFF};
    ASSERT_RC(0u, BitPack(8, 3, small, 3, nullptr, at, 16, 9, &bits));
    EXPECT_EQ(bits, 9u);
    EXPECT_EQ(Bytes(at, at + 4), (Bytes{0xEE, 0xEE, 0x29, 0x80}));
    ASSERT_RC(0u, BitUnpack(3, 8, at, 16, 9, nullptr, back, 3, &bytes));
    EXPECT_EQ(bytes, 3u);
    EXPECT_EQ(Bytes(back, back + 3), Bytes(small, small + 3));
    EXPECT_RC(RC(rcXF, rcBuffer, rcPacking, rcBuffer, rcInsufficient),
              BitPack(8, 3, small, 3, nullptr, at, 16, 8, &bits));
    const uint8_t shifted[] = {0xEE, 0x29, 0x80};
    ASSERT_RC(0u, BitUnpack(3, 8, shifted, 8, 9, nullptr, back, 3, &bytes));
    EXPECT_EQ(bytes, 3u);
    EXPECT_EQ(Bytes(back, back + 3), Bytes(small, small + 3));
}

struct ArgCase {
    uint32_t unpacked, packed;
    uint64_t offset;
    bool null_src, null_dst, null_count;
    RC pack, unpack;
};

const ArgCase kArgCases[] = {
    {8, 0, 0, false, false, false, RC(rcXF, rcBuffer, rcPacking, rcParam, rcInvalid),
     RC(rcXF, rcBuffer, rcUnpacking, rcParam, rcInvalid)},
    {8, 9, 0, false, false, false, RC(rcXF, rcBuffer, rcPacking, rcParam, rcInvalid),
     RC(rcXF, rcBuffer, rcUnpacking, rcParam, rcInvalid)},
    {12, 3, 0, false, false, false, RC(rcXF, rcBuffer, rcPacking, rcParam, rcInvalid),
     RC(rcXF, rcBuffer, rcUnpacking, rcParam, rcInvalid)},
    {8, 3, 4, false, false, false, RC(rcXF, rcBuffer, rcPacking, rcOffset, rcUnsupported),
     RC(rcXF, rcBuffer, rcUnpacking, rcOffset, rcUnsupported)},
    {8, 3, 0, true, false, false, RC(rcXF, rcBuffer, rcPacking, rcParam, rcNull),
     RC(rcXF, rcBuffer, rcUnpacking, rcParam, rcNull)},
    {8, 3, 0, false, true, false, RC(rcXF, rcBuffer, rcPacking, rcParam, rcNull),
     RC(rcXF, rcBuffer, rcUnpacking, rcParam, rcNull)},
    {8, 3, 0, false, false, true, RC(rcXF, rcBuffer, rcPacking, rcParam, rcNull),
     RC(rcXF, rcBuffer, rcUnpacking, rcParam, rcNull)},
};

TEST(BitPackTest, RefusedArguments) {
    for (const ArgCase &c : kArgCases) {
        SCOPED_TRACE(testing::Message()
                     << "u=" << c.unpacked << " p=" << c.packed << " off=" << c.offset);
        uint8_t src[16] = {1, 2, 3, 4}, dst[16] = {};
        uint64_t count = 7;
        EXPECT_RC(c.pack, BitPack(c.unpacked, c.packed, c.null_src ? nullptr : src, 4, nullptr,
                                  c.null_dst ? nullptr : dst, c.offset, 128,
                                  c.null_count ? nullptr : &count));
        EXPECT_RC(c.unpack,
                  BitUnpack(c.packed, c.unpacked, c.null_src ? nullptr : src, c.offset, 64, nullptr,
                            c.null_dst ? nullptr : dst, 16, c.null_count ? nullptr : &count));
        if (!c.null_count) {
            EXPECT_EQ(count, 0u);
        }
    }
    uint8_t src[4] = {}, dst[4] = {};
    uint64_t n = 7;
    EXPECT_RC(RC(rcXF, rcBuffer, rcPacking, rcBuffer, rcExcessive),
              BitPack(8, 3, src, 0x20000000, nullptr, dst, 0, 32, &n));
    // Nothing to do is no error, even without buffers.
    EXPECT_RC(0u, BitPack(8, 3, nullptr, 0, nullptr, nullptr, 0, 0, &n));
    EXPECT_EQ(n, 0u);
    EXPECT_RC(0u, BitUnpack(5, 8, src, 0, 4, nullptr, dst, 4, &n));
    EXPECT_EQ(n, 0u);
}

// Field k of a stream, bit by bit.
uint64_t ReferenceField(const Bytes &stream, uint64_t bit, uint32_t p) {
    uint64_t v = 0;
    for (uint32_t j = 0; j < p; ++j, ++bit) v = v << 1 | ((stream[bit / 8] >> (7 - bit % 8)) & 1);
    return v;
}

// Random widths, counts, byte offsets and buffer sizes, every buffer exactly
// as large as the call is told: what is written matches the model, nothing
// outside the destination's fields changes and nothing past either buffer
// is touched.
TEST(BitPackTest, RandomSizesAgainstModel) {
    std::mt19937_64 rng(8086);
    for (int round = 0; round < 6000; ++round) {
        uint32_t u = kWidths[rng() % 4];
        uint32_t p = 1 + uint32_t(rng() % u);
        bool with_used = rng() & 1;
        uint64_t offset = 8 * (rng() % 4);
        SCOPED_TRACE(testing::Message() << "round " << round << " u=" << u << " p=" << p);

        // Unpacking: src_bits counts from the byte at the offset.
        uint64_t src_bits = 1 + rng() % 700;
        Bytes packed(offset / 8 + (src_bits + 7) / 8);
        for (uint8_t &b : packed) b = uint8_t(rng());
        uint64_t fields = src_bits / p;
        uint64_t need = fields * (u / 8);
        uint64_t dst_bytes = std::max<uint64_t>(1, rng() % 2 ? need : rng() % (need + 9));
        Bytes out(dst_bytes, 0xEE);
        uint64_t used = 7, written = 7;
        RC rc = BitUnpack(p, u, packed.data(), offset, src_bits, with_used ? &used : nullptr,
                          out.data(), out.size(), &written);
        uint64_t fit = std::min(fields, dst_bytes / (u / 8));
        if (fit < fields && !with_used) {
            EXPECT_RC(RC(rcXF, rcBuffer, rcUnpacking, rcBuffer, rcInsufficient), rc);
        } else {
            ASSERT_RC(0u, rc);
            EXPECT_EQ(written, fit * (u / 8));
            if (with_used) {
                EXPECT_EQ(used, fit * p);
            }
            std::vector<uint64_t> want(fit);
            for (uint64_t k = 0; k < fit; ++k) want[k] = ReferenceField(packed, offset + k * p, p);
            // Equal widths are a plain copy.
            auto from = packed.begin() + offset / 8;
            Bytes expect = p == u ? Bytes(from, from + fit * (u / 8)) : ToNative(want, u);
            expect.resize(dst_bytes, 0xEE);
            EXPECT_EQ(out, expect);
        }

        // Packing into a destination of capacity bits, from a source whose
        // size need not be a whole number of elements.
        uint64_t src_bytes = 1 + rng() % 200;
        Bytes src(src_bytes);
        for (uint8_t &b : src) b = uint8_t(rng());
        uint64_t values = src_bytes / (u / 8);
        uint64_t all = values * p;
        // The capacity counts from the byte at the offset.
        uint64_t capacity = std::max<uint64_t>(1, rng() % 2 ? all : rng() % (all + 20));
        Bytes dst(offset / 8 + (capacity + 7) / 8, 0x5A);
        uint64_t bits = 7, took = 7;
        rc = BitPack(u, p, src.data(), src_bytes, with_used ? &took : nullptr, dst.data(), offset,
                     capacity, &bits);
        uint64_t room = std::min(values, capacity / p);
        if (room < values && !with_used) {
            EXPECT_RC(RC(rcXF, rcBuffer, rcPacking, rcBuffer, rcInsufficient), rc);
            EXPECT_EQ(dst, Bytes(dst.size(), 0x5A));
            continue;
        }
        ASSERT_RC(0u, rc);
        EXPECT_EQ(bits, room * p);
        if (with_used) {
            EXPECT_EQ(took, room * (u / 8));
        }
        std::vector<uint64_t> in(room);
        for (uint64_t k = 0; k < room; ++k) {
            const uint8_t *at = src.data() + k * (u / 8);
            uint8_t v8;
            uint16_t v16;
            uint32_t v32;
            uint64_t v = 0;
            switch (u) {
            case 8:
                std::memcpy(&v8, at, 1), v = v8;
                break;
            case 16:
                std::memcpy(&v16, at, 2), v = v16;
                break;
            case 32:
                std::memcpy(&v32, at, 4), v = v32;
                break;
            default:
                std::memcpy(&v, at, 8);
                break;
            }
            in[k] = v & Mask(p);
        }
        Bytes expect(dst.size(), 0x5A);
        Bytes fields_bytes =
            p == u ? Bytes(src.begin(), src.begin() + room * (u / 8)) : ReferencePack(in, p);
        std::copy(fields_bytes.begin(), fields_bytes.end(), expect.begin() + offset / 8);
        EXPECT_EQ(dst, expect);
    }
}

// With the used-count output a short destination takes what fits; without
// it the call fails and writes nothing.
TEST(BitPackTest, UsedCountTakesWhatFits) {
    const uint8_t src[] = {1, 2, 3, 4, 5};
    uint8_t dst[4] = {0xCC, 0xCC, 0xCC, 0xCC};
    uint64_t bits = 9, used = 9;
    EXPECT_RC(RC(rcXF, rcBuffer, rcPacking, rcBuffer, rcInsufficient),
              BitPack(8, 3, src, 5, nullptr, dst, 0, 14, &bits));
    EXPECT_EQ(bits, 0u);
    EXPECT_EQ(Bytes(dst, dst + 4), Bytes(4, 0xCC));
    ASSERT_RC(0u, BitPack(8, 3, src, 5, &used, dst, 0, 14, &bits));
    EXPECT_EQ(bits, 12u);
    EXPECT_EQ(used, 4u);
    EXPECT_EQ(Bytes(dst, dst + 2), (Bytes{0x29, 0xC0}));  // 001 010 011 100, zero padding

    // 16 bits of 3-bit fields are 5 of them; the extra bit is not a field.
    uint16_t out[8] = {};
    uint64_t bytes = 9;
    EXPECT_RC(RC(rcXF, rcBuffer, rcUnpacking, rcBuffer, rcInsufficient),
              BitUnpack(3, 16, dst, 0, 16, nullptr, out, 6, &bytes));
    EXPECT_EQ(bytes, 0u);
    ASSERT_RC(0u, BitUnpack(3, 16, dst, 0, 16, &used, out, 6, &bytes));
    EXPECT_EQ(bytes, 6u);
    EXPECT_EQ(used, 9u);
    EXPECT_EQ(out[2], 3u);
    ASSERT_RC(0u, BitUnpack(3, 16, dst, 0, 16, &used, out, 16, &bytes));
    EXPECT_EQ(bytes, 10u);
    EXPECT_EQ(used, 15u);
    EXPECT_EQ(out[3], 4u);
    EXPECT_EQ(out[4], 0u);

    // A bit count from stored data far beyond the destination is clipped by
    // the destination, not multiplied past 64 bits.
    uint8_t ones[2] = {0xFF, 0x7F};
    uint64_t wide[2] = {};
    ASSERT_RC(0u, BitUnpack(1, 64, ones, 0, UINT64_MAX, &used, wide, sizeof wide, &bytes));
    EXPECT_EQ(bytes, 16u);
    EXPECT_EQ(used, 2u);
    EXPECT_RC(RC(rcXF, rcBuffer, rcUnpacking, rcBuffer, rcInsufficient),
              BitUnpack(1, 64, ones, 0, UINT64_MAX, nullptr, wide, sizeof wide, &bytes));
}

}  // namespace
