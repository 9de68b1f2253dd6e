/*
 * Runs the exported codecs through their factories and checks results, descriptions and error
 * codes. Hand-written streams pin down what the decoders return, round trips tie the compressor to
 * the decompressor, and cut or altered copies of the same streams exercise failure. Blob codecs go
 * through shared encode and decode helpers, while the older decoder gets source and result buffers
 * built by hand, with the destination released after each case. One test also calls the deflate
 * kernel directly.
 */
#include "xform/zip.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "runtime/bit_buffer.h"
#include "runtime/memory.h"
#include "testsupport/rc_expect.h"
#include "xform/xform.h"
#include "xform/zip_test_util.h"

namespace {

using namespace xform_test;

constexpr RC kCorrupt = RC(rcXF, rcFunction, rcExecuting, rcData, rcCorrupt);
// The two directions report lack of room differently: the decoder gives this code, the compressor
// the next one.
constexpr RC kTooSmall = RC(rcXF, rcFunction, rcExecuting, rcMemory, rcInsufficient);
constexpr RC kDoesNotFit = RC(rcXF, rcFunction, rcExecuting, rcBuffer, rcInsufficient);

// A raw deflate stream of two bytes, one stored block:
const char *const kStored =
    "01"     // BFINAL 1, BTYPE 00 (stored)
    "0200"   // LEN 2
    "FDFF"   // NLEN, its complement
    "1234";  // the bytes

// An older bit-counted zlib source holding "ABC":
const char *const kOrvaABC =
    "18000000"             // 24 bits, little-endian
    "7801"                 // zlib header: deflate, 32 KB window, no dictionary
    "01 0300 FCFF 414243"  // final stored block of 3 bytes, "ABC"
    "018D00C7";            // Adler-32 of "ABC", big-endian

std::unique_ptr<Function> Unzip() {
    // UnzipFactory ignores the info, so the type named here does not affect the result.
    return Make("wex_unzip", InfoOf(8, vtdUint));
}

VFactoryParam I32Param(const int32_t *v) {
    // The parameter keeps the pointer, so the integer has to outlive it.
    return VFactoryParam{{32, 1, vtdInt}, 1, v};
}

TEST(ZipExports, FoundByNameWithTheirVersions) {
    struct Case {
        const char *name;
        uint32_t version;
    } cases[] = {
        {"wex_zip", 0x01000000},  {"wex_unzip", 0x01000000},  {"ORVA_unzip", 0x01000000},
        {"wex_izip", 0x02000000}, {"wex_iunzip", 0x02000000},
    };
    for (const Case &c : cases) {
        // Self starts as a non-null junk value, so finding null afterwards shows that the export
        // wrote it.
        VFactoryDescriptor desc{reinterpret_cast<void *>(1), nullptr, nullptr, 0};
        ASSERT_TRUE(Describe(c.name, &desc)) << c.name;
        EXPECT_EQ(c.version, desc.interface_version) << c.name;
        EXPECT_EQ(nullptr, desc.self) << c.name;
        EXPECT_EQ(nullptr, desc.whack) << c.name;
        EXPECT_NE(nullptr, desc.factory) << c.name;
    }
}

TEST(ZipFactory, ConstantsChooseStrategyAndLevel) {
    struct Case {
        std::vector<int32_t> constants;
        RC rc;
        int32_t strategy, level;
    } cases[] = {
        {{}, 0, 0, 9},
        {{3}, 0, 3, 9},
        {{1, -1}, 0, 1, -1},
        {{0, 0}, 0, 0, 0},
        {{4}, RC(rcXF, rcFunction, rcConstructing, rcParam, rcInvalid), 0, 0},
        {{-1}, RC(rcXF, rcFunction, rcConstructing, rcParam, rcInvalid), 0, 0},
        {{0, 10}, RC(rcXF, rcFunction, rcConstructing, rcRange, rcInvalid), 0, 0},
        {{0, -2}, RC(rcXF, rcFunction, rcConstructing, rcRange, rcInvalid), 0, 0},
        // The strategy is checked first.
        {{4, 10}, RC(rcXF, rcFunction, rcConstructing, rcParam, rcInvalid), 0, 0},
    };
    for (const Case &c : cases) {
        std::vector<VFactoryParam> params;
        // The loop variable is a reference so that &v points into the case's own vector; the
        // address of a copy would dangle before the factory reads it.
        for (const int32_t &v : c.constants) params.push_back(I32Param(&v));
        auto f = Make("wex_zip", InfoOf(8, vtdUint), params);
        EXPECT_RC(c.rc, f->rc) << c.constants.size();
        // A refused case built no settings, so its last two columns are placeholders.
        if (c.rc != 0) continue;
        EXPECT_EQ(uint32_t(vftBlob), f->fd.variant);
        ASSERT_NE(nullptr, f->fd.self);
        EXPECT_EQ(&MemFree, f->fd.whack);
        const auto *s = static_cast<const ZipSettings *>(f->fd.self);
        EXPECT_EQ(c.strategy, s->strategy);
        EXPECT_EQ(c.level, s->level);
    }
    // The decoders need no settings and therefore leave self and whack null.
    auto unzip = Unzip();
    EXPECT_RC(0, unzip->rc);
    EXPECT_EQ(uint32_t(vftBlob), unzip->fd.variant);
    EXPECT_EQ(nullptr, unzip->fd.self);
    EXPECT_EQ(nullptr, unzip->fd.whack);
    auto orva = Make("ORVA_unzip", InfoOf(8, vtdUint));
    EXPECT_RC(0, orva->rc);
    EXPECT_EQ(uint32_t(vftLegacyBlob), orva->fd.variant);
    EXPECT_NE(nullptr, orva->fd.function.legacy);
}

TEST(Unzip, StoredBlockFixture) {
    auto f = Unzip();
    // Version 1: 16 bits, the destination's description kept.
    BlobOut v1 = Decode(*f, Hex(kStored), 1, {}, {}, 2, 8, vboBigEndian);
    ASSERT_RC(0, v1.rc);
    EXPECT_EQ(Hex("1234"), v1.data);
    EXPECT_EQ(8u, v1.elem_bits);
    EXPECT_EQ(2u, v1.elem_count);
    EXPECT_EQ(vboBigEndian, v1.byte_order);
    // Version 2 with argument 5: 13 bits of 1-bit elements.
    BlobOut v2 = Decode(*f, Hex(kStored), 2, {}, {5}, 2, 8);
    // The count is 8 * (2 - 1) + 5 = 13, yet the last byte arrives whole: the argument changes the
    // description, not the bytes.
    ASSERT_RC(0, v2.rc);
    EXPECT_EQ(Hex("1234"), v2.data);
    EXPECT_EQ(1u, v2.elem_bits);
    EXPECT_EQ(13u, v2.elem_count);
    // A stream that ends early succeeds; what it did not reach is zeroed.
    BlobOut early = Decode(*f, Hex(kStored), 1, {}, {}, 5, 8);
    ASSERT_RC(0, early.rc);
    EXPECT_EQ(Hex("1234000000"), early.data);
}

TEST(Unzip, MalformedInputs) {
    auto f = Unzip();
    Bytes stored = Hex(kStored);
    Bytes damaged = stored;
    // Offset 3 is the low byte of NLEN, which turns from FD to FC.
    damaged[3] ^= 0x01;  // NLEN no longer the complement of LEN
    // LEN still promises 2 bytes but one is left.
    Bytes truncated(stored.begin(), stored.end() - 1);
    // Version and argument errors are found before inflation, so those rows use an intact stream.
    // A missing argument returns the header reader's own code, from another module. "v2 no room"
    // has a valid argument and fails on its zero capacity, while "oversized" offers 1 byte to a
    // 2-byte stream. Hex 07 is a final block of type 3, which deflate reserves.
    struct Case {
        const char *what;
        Bytes src;
        uint8_t version;
        std::vector<int64_t> args;
        uint64_t size;
        RC rc;
    } cases[] = {
        {"version 0", stored, 0, {}, 2, RC(rcXF, rcFunction, rcExecuting, rcParam, rcBadVersion)},
        {"version 3", stored, 3, {}, 2, RC(rcXF, rcFunction, rcExecuting, rcParam, rcBadVersion)},
        {"v2 without arg", stored, 2, {}, 2, RC(rcWEX, rcHeader, rcReading, rcData, rcExhausted)},
        {"v2 arg 0", stored, 2, {0}, 2, kCorrupt},
        {"v2 arg 8", stored, 2, {8}, 2, kCorrupt},
        {"v2 arg -1", stored, 2, {-1}, 2, kCorrupt},
        {"v2 no room", stored, 2, {3}, 0, kCorrupt},
        {"oversized", stored, 1, {}, 1, kTooSmall},
        {"damaged", damaged, 1, {}, 2, kCorrupt},
        {"truncated", truncated, 1, {}, 2, kCorrupt},
        {"empty", {}, 1, {}, 2, kCorrupt},
        {"reserved block type", Hex("07"), 1, {}, 2, kCorrupt},
    };
    for (const Case &c : cases) {
        BlobOut out = Decode(*f, c.src, c.version, {}, c.args, c.size, 8);
        EXPECT_RC(c.rc, out.rc) << c.what;
    }
}

TEST(OrvaUnzip, Fixture) {
    auto f = Make("ORVA_unzip", InfoOf(8, vtdUint));
    // The stored count sizes the buffer and the result, while the stream is checked on its own.
    // For 12 bits the buffer is 2 + 64 bytes, so all three bytes of "ABC" fit and the two the
    // count covers are compared; a count of 0 succeeds the same way within the 64 spare bytes.
    // Header 7802 fails because zlib requires the two bytes, read big-endian, to be a multiple of
    // 31, as 7801 is.
    struct Case {
        const char *what;
        Bytes src;
        RC rc;
        std::string text;  // the bytes the count covers
        uint64_t bits;
    } cases[] = {
        {"ABC", Hex(kOrvaABC), 0, "ABC", 24},
        // A count past the stream: the stored count stands, the rest is zero.
        {"count 64", Hex("40000000 7801 010300FCFF414243 018D00C7"), 0,
         std::string("ABC\0\0\0\0\0", 8), 64},
        {"count 12", Hex("0C000000 7801 010300FCFF414243 018D00C7"), 0, "AB", 12},
        {"bad Adler-32", Hex("18000000 7801 010300FCFF414243 018D00C8"), kCorrupt, "", 0},
        {"bad zlib header", Hex("18000000 7802 010300FCFF414243 018D00C7"), kCorrupt, "", 0},
        {"raw stream", Hex("18000000 010300FCFF414243"), kCorrupt, "", 0},
        {"count over the stream's room", Hex("00000000 7801 010300FCFF414243 018D00C7"), 0, "", 0},
        {"3 bytes", Hex("180000"), RC(rcXF, rcFunction, rcExecuting, rcData, rcInsufficient), "",
         0},
        {"nothing", {}, RC(rcXF, rcFunction, rcExecuting, rcData, rcInsufficient), "", 0},
    };
    for (const Case &c : cases) {
        std::unique_ptr<uint8_t[]> in(new uint8_t[c.src.size() + 1]);
        // An empty vector's data pointer may be null, which memcpy must not be given.
        if (!c.src.empty()) std::memcpy(in.get(), c.src.data(), c.src.size());
        BitBuffer src{nullptr, in.get(), 8, c.src.size(), 0};
        BitBuffer dst{};
        ASSERT_RC(0, BitBufferMake(&dst, 8, 0));
        // The 2 is a marker: the decoder does not write the result's byte order, and the check
        // below expects it unchanged.
        VLegacyBlobResult result{&dst, 2};
        RC rc = f->fd.function.legacy(f->fd.self, nullptr, &result, &src);
        EXPECT_RC(c.rc, rc) << c.what;
        if (rc == 0) {
            EXPECT_EQ(1u, dst.elem_bits) << c.what;
            EXPECT_EQ(c.bits, dst.elem_count) << c.what;
            // The comparison covers the bytes that the count reaches, rounded up.
            EXPECT_EQ(c.text, std::string(reinterpret_cast<char *>(dst.base), (c.bits + 7) / 8))
                << c.what;
            EXPECT_EQ(2u, result.byte_order) << c.what;
        }
        BitBufferWhack(&dst);
    }
}

// zip then unzip, through the exports, for each bit length mod 8.
TEST(Zip, RoundTrips) {
    auto zip = Make("wex_zip", InfoOf(8, vtdUint));
    auto unzip = Unzip();
    ASSERT_RC(0, zip->rc);
    std::mt19937 gen(16);
    for (size_t bytes : {size_t(1), size_t(3), size_t(100), size_t(4096), size_t(1) << 20}) {
        for (Shape shape : {Shape::random, Shape::smooth, Shape::equal}) {
            std::vector<uint8_t> src = Values<uint8_t>(shape, bytes, uint32_t(bytes));
            for (unsigned tail = 0; tail < 8; ++tail) {
                // The 1 MiB source runs with tails 1 and 5 alone, which keeps the test short; both
                // take the version 2 path.
                if (bytes > 4096 && tail % 4 != 1) continue;
                // Tail is the number of bits used in the last byte, with 0 meaning all eight. For
                // 3 bytes and tail 5 this gives 24 - 3 = 21 bits, which is 2 * 8 + 5.
                uint64_t bits = 8 * uint64_t(bytes) - (tail == 0 ? 0 : 8 - tail);
                BlobOut enc = Encode(*zip, src.data(), 1, bits, 8, vboBigEndian);
                if (enc.rc == kDoesNotFit) {
                    // Only data that deflate cannot shrink may refuse.
                    EXPECT_TRUE(shape == Shape::random || bytes < 16) << bytes;
                    // A refusal still describes the destination as single bits.
                    EXPECT_EQ(1u, enc.elem_bits);
                    continue;
                }
                ASSERT_RC(0, enc.rc) << bytes << " " << tail;
                EXPECT_EQ(1u, enc.elem_bits);
                EXPECT_EQ(vboBigEndian, enc.byte_order);
                EXPECT_EQ(tail == 0 ? 1 : 2, enc.version);
                // The header argument equals tail because both count the bits used in the last
                // byte.
                EXPECT_EQ(tail == 0 ? std::vector<int64_t>{} : std::vector<int64_t>{tail},
                          enc.args);
                EXPECT_TRUE(enc.ops.empty());
                BlobOut dec = Decode(*unzip, enc.data, enc.version, {}, enc.args, (bits + 7) / 8, 8,
                                     vboBigEndian);
                ASSERT_RC(0, dec.rc) << bytes << " " << tail;
                EXPECT_EQ(vboBigEndian, dec.byte_order);
                // Version 1 keeps the 8-bit elements it was given, whereas version 2 switches to
                // single bits, so the expected count changes unit with it.
                EXPECT_EQ(tail == 0 ? 8u : 1u, dec.elem_bits);
                EXPECT_EQ(tail == 0 ? bits / 8 : bits, dec.elem_count);
                // The last byte is compared whole, including bits beyond the count, because the
                // compressor took it whole.
                EXPECT_EQ(0, std::memcmp(src.data(), dec.data.data(), (bits + 7) / 8)) << bytes;
            }
        }
    }
    // 16 bits: version 1; 13 bits: version 2 with 5.
    const uint8_t two[] = {0x41, 0x42};
    EXPECT_EQ(1, Encode(*zip, two, 8, 2, 8).version);
    BlobOut thirteen = Encode(*zip, two, 1, 13, 8);
    EXPECT_EQ(2, thirteen.version);
    EXPECT_EQ(std::vector<int64_t>{5}, thirteen.args);
}

TEST(Zip, IncompressibleDataDoesNotFit) {
    auto zip = Make("wex_zip", InfoOf(8, vtdUint));
    std::vector<uint8_t> noise = Values<uint8_t>(Shape::random, 4096, 5);
    // Deflate cannot shrink random bytes and adds block headers, so its output is larger than the
    // input.
    BlobOut enc = Encode(*zip, noise.data(), 8, noise.size(), 8);
    EXPECT_RC(kDoesNotFit, enc.rc);
    EXPECT_EQ(1u, enc.elem_bits);
    // The kernel says the same with written 0.
    std::vector<uint8_t> out(noise.size());
    // Starts at a nonzero value so that the final 0 must have been stored by the kernel.
    uint64_t written = 7;
    EXPECT_RC(kDoesNotFit, ZipDeflate(out.data(), out.size(), &written, noise.data(), noise.size(),
                                      ZipSettings{0, 9}));
    EXPECT_EQ(0u, written);
}

// Every cut and every flipped byte of each fixture: an RC or the right bytes.
TEST(Unzip, DamagedFixturesNeverMisbehave) {
    auto unzip = Unzip();
    auto orva = Make("ORVA_unzip", InfoOf(8, vtdUint));
    for (const char *fixture : {kStored, kOrvaABC}) {
        Bytes good = Hex(fixture);
        std::vector<Bytes> variants;
        // Cut runs from 0, so the empty source is among the variants.
        for (size_t cut = 0; cut < good.size(); ++cut)
            variants.emplace_back(good.begin(), good.begin() + cut);
        for (size_t i = 0; i < good.size(); ++i) {
            // The count's high bytes only ask for large buffers (up to 512 MiB).
            if (fixture == kOrvaABC && (i == 2 || i == 3)) continue;
            // Flips the lowest bit, the highest bit, and then all eight.
            for (uint8_t bit : {0x01, 0x80, 0xFF}) {
                Bytes v = good;
                v[i] ^= bit;
                variants.push_back(v);
            }
        }
        for (const Bytes &v : variants) {
            if (fixture == kStored) {
                // Raw deflate has no checksum, so an altered data byte can decode without error. A
                // success is therefore held to its size, not its content.
                BlobOut out = Decode(*unzip, v, 1, {}, {}, 2, 8);
                if (out.rc == 0) {
                    EXPECT_EQ(2u, out.data.size());
                }
                continue;
            }
            std::unique_ptr<uint8_t[]> in(new uint8_t[v.size() + 1]);
            if (!v.empty()) std::memcpy(in.get(), v.data(), v.size());
            BitBuffer src{nullptr, in.get(), 8, v.size(), 0};
            BitBuffer dst{};
            ASSERT_RC(0, BitBufferMake(&dst, 8, 0));
            VLegacyBlobResult result{&dst, 2};
            RC rc = orva->fd.function.legacy(orva->fd.self, nullptr, &result, &src);
            // Adler-32 covers the decoded bytes but not the count in front. Changing the count's
            // first byte from 24 to 25 still decodes, and such larger counts reach past "ABC", so
            // they are left out of the comparison.
            if (rc == 0 && v.size() >= 4 && dst.elem_count <= 24) {
                // Damage the checksum missed cannot change "ABC" unnoticed.
                EXPECT_EQ(0, std::memcmp("ABC", dst.base, (dst.elem_count + 7) / 8));
            }
            BitBufferWhack(&dst);
        }
    }
}

}  // namespace
