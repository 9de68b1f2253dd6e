/*
 * Checks the float codec on two levels. The value tests call the encoder and decoder directly on
 * vectors and pin rounding, byte layout and the ends of the exponent range. The blob tests go
 * through the functions the factories hand out, with source, destination and header records built
 * by hand, so that a header can disagree with its stream. Streams made by the encoder are also
 * inflated with plain zlib, which checks the format without relying on the decoder.
 */
#include "xform/fzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/transform_protocol.h"
#include "runtime/memory.h"
#include "testsupport/rc_expect.h"
#include "xform/codec_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Given by the encoder for a value without an encoded form or a stream larger than the
// destination, and by the decoder when the stream holds more values than the destination has room
// for.
const RC kNoFit = RC(rcXF, rcFunction, rcExecuting, rcBuffer, rcInsufficient);
const RC kCorrupt = RC(rcXF, rcFunction, rcExecuting, rcData, rcCorrupt);

// Comparing bit patterns tells -0.0 from +0.0, which == on floats does not.
uint32_t Bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// For finite input only: a failed encode is recorded as a test failure, yet the buffer is still
// returned.
Bytes EncodeValues(const std::vector<float> &in, uint32_t a) {
    Bytes out(FloatZipEncodedSize(in.size(), a));
    EXPECT_RC(0, FloatZipEncodeValues(in.data(), in.size(), a, out.data()));
    return out;
}

// The encoded bytes carry no count, so n must be the number that was encoded: it also fixes where
// the exponent bytes end and the fields begin.
std::vector<float> DecodeValues(const Bytes &enc, uint64_t n, uint32_t a) {
    std::vector<float> out(n);
    FloatZipDecodeValues(enc.data(), n, a, out.data());
    return out;
}

TEST(FloatZipValues, RoundingAndLayout) {
    // a = 1 keeps only the sign: 0.75 is a tie and keeps 0.5; 0.8 rounds up
    // and carries to 1.0 (exponent byte 128, field 0); -2.0 is 129 and 1.
    Bytes enc = EncodeValues({0.75f, 0.8f, -2.0f, 0.0f, -0.0f}, 1);
    // The five one-bit fields are 0, 0, 1, 0, 0, padded to 0010 0000, or 0x20. The sign of -0.0 is
    // dropped because small magnitudes return before the sign is stored.
    EXPECT_EQ((Bytes{127, 128, 129, 0, 0, 0x20}), enc);
    std::vector<float> back = DecodeValues(enc, 5, 1);
    EXPECT_EQ(0.5f, back[0]);
    EXPECT_EQ(1.0f, back[1]);
    EXPECT_EQ(-2.0f, back[2]);
    EXPECT_EQ(0u, Bits(back[3]));  // both zeros come back as +0.0
    EXPECT_EQ(0u, Bits(back[4]));

    // n = 3, a = 5: 15 field bits in 2 bytes after the exponent bytes.
    // Fields are the sign and 4 fraction bits: 1.5 -> 0 1000, -1.25 -> 1 0100,
    // 3.0 -> 0 1000; 01000 10100 01000 packs to 0100 0101 0001 000(0).
    enc = EncodeValues({1.5f, -1.25f, 3.0f}, 5);
    ASSERT_EQ(5u, enc.size());
    EXPECT_EQ((Bytes{128, 128, 129, 0x45, 0x10}), enc);
    EXPECT_EQ((std::vector<float>{1.5f, -1.25f, 3.0f}), DecodeValues(enc, 3, 5));
}

// With 4000 values each width runs both decoding loops: most groups of eight use word loads, while
// the last group goes value by value because a word would reach past the fields.
TEST(FloatZipValues, EveryWidthStaysWithinHalfAUnit) {
    std::mt19937 gen(105);
    std::normal_distribution<float> normal(0.0f, 1000.0f);
    std::vector<float> values(4000);
    for (float &v : values) v = normal(gen);
    for (uint32_t a = 1; a <= 24; ++a) {
        SCOPED_TRACE(a);
        std::vector<float> back = DecodeValues(EncodeValues(values, a), values.size(), a);
        for (size_t i = 0; i < values.size(); ++i) {
            int p;
            std::frexp(values[i], &p);
            // A value in [2^(p-1), 2^p) with a - 1 fraction bits has steps of 2^(p-a), so rounding
            // may miss by half of that. For 1.5 at a = 5, p is 1, the step is 1/16 and the limit
            // 1/32.
            const double half = std::ldexp(1.0, p - int(a) - 1);
            ASSERT_LE(std::fabs(double(back[i]) - double(values[i])), half) << values[i];
            // The sign and all 23 fraction bits fit, so nothing is rounded.
            if (a == 24) {
                ASSERT_EQ(Bits(values[i]), Bits(back[i]));
            }
        }
    }
}

TEST(FloatZipValues, EdgesOfTheExponentByte) {
    const float denormal = 0x1.8p-127f;  // a denormal with an exponent byte (1)
    // The exponent bytes are 255, 255, 2, 1 and 1, so both the normal decoding path and the one
    // for denormal results are taken.
    std::vector<float> edges = {FLT_MAX, -FLT_MAX, FLT_MIN, denormal, 0x1p-127f};
    std::vector<float> back = DecodeValues(EncodeValues(edges, 24), edges.size(), 24);
    for (size_t i = 0; i < edges.size(); ++i) EXPECT_EQ(Bits(edges[i]), Bits(back[i])) << i;
    // FLT_MAX at 5 bits cannot round up past the largest exponent: it keeps
    // the truncated value.
    back = DecodeValues(EncodeValues(edges, 5), edges.size(), 5);
    // The upper neighbour overflows to infinity, so its distance is infinite too and the lower
    // one, 1.9375 * 2^127, is kept.
    EXPECT_TRUE(std::isfinite(back[0]));
    EXPECT_LE(back[0], FLT_MAX);
    EXPECT_EQ(-back[0], back[1]);

    // Magnitudes under 2^-127 have no exponent byte: they become +0.
    Bytes enc = EncodeValues({0x1p-128f, -0x1.fp-128f, 1e-45f}, 24);
    EXPECT_EQ((Bytes{0, 0, 0}), Bytes(enc.begin(), enc.begin() + 3));
    // An exponent byte of 0 decodes to zero only if the field is 0 as well, so this also checks
    // that no sign or fraction was left behind.
    for (float v : DecodeValues(enc, 3, 24)) EXPECT_EQ(0u, Bits(v));

    // Infinities and NaNs: no encoded form, so the blob does not fit.
    for (float v : {INFINITY, -INFINITY, NAN}) {
        Bytes out(FloatZipEncodedSize(2, 8));
        const float two[2] = {1.0f, v};
        EXPECT_RC(kNoFit, FloatZipEncodeValues(two, 2, 8, out.data()));
    }
}

// Blob calls through the exports, with hand-made protocol records.
struct Codec {
    // Member order matters: arg points at a and cp at arg, and the factory reads through both
    // while enc is constructed. A copied Codec would still point into the first one.
    uint32_t a;
    VFactoryParam arg{VTypeDescriptor{32, 1, vtdUint}, 1, &a};
    VFactoryParams cp{1, 0, &arg};
    VFunctionInfo info{};
    TransformFunction enc, dec;
    explicit Codec(uint32_t bits) : a(bits), enc("wex_fzip", nullptr, &cp), dec("wex_funzip") {}

    // The destination is exactly as large as the source, so a stream that needs more bytes gives
    // kNoFit. On success the encoder has turned the element size and count into bits, and out is
    // cut to the stream.
    RC Encode(const std::vector<float> &in, Bytes *out, VBlobHeader *hdr) {
        out->assign(in.size() * 4, 0);
        VBlobFuncSrc src{32, in.size(), in.data(), vboNative};
        VBlobFuncDst dst{32, in.size(), out->data(), nullptr, vboNative};
        RC rc = enc.desc.function.blob(enc.desc.self, &info, &dst, &src, hdr);
        if (rc == 0) {
            EXPECT_EQ(1u, dst.elem_bits);
            EXPECT_EQ(0, dst.byte_order);
            EXPECT_EQ(0u, dst.elem_count % 8);
            out->resize(dst.elem_count / 8);
        }
        return rc;
    }
};

// The decoder over stream with a header of version, op and arg; capacity
// bytes of destination.
RC Decode(const Bytes &stream, uint8_t version, uint8_t op, int64_t arg, uint64_t capacity,
          std::vector<float> *out, bool with_arg = true) {
    TransformFunction dec("wex_funzip");
    EXPECT_RC(0, dec.rc);
    VBlobHeader *hdr = VBlobHeaderMakeStandalone(version, 0, 0, int64_t(capacity));
    EXPECT_RC(0, VBlobHeaderAddOp(hdr, op));
    if (with_arg) {
        EXPECT_RC(0, VBlobHeaderAddArg(hdr, arg));
    }
    // Eight guard bytes follow the capacity the decoder is told about; they are checked after
    // failed decodes too.
    Bytes room(capacity + 8, 0xEE);
    VFunctionInfo info{};
    VBlobFuncSrc src{8, stream.size(), stream.data(), vboNative};
    VBlobFuncDst dst{32, capacity / 4, room.data(), nullptr, 0};
    RC rc = dec.desc.function.blob(dec.desc.self, &info, &dst, &src, hdr);
    VBlobHeaderRelease(hdr);
    for (uint64_t i = capacity; i < room.size(); ++i) EXPECT_EQ(0xEE, room[i]) << "past the buffer";
    out->clear();
    if (rc == 0) {
        EXPECT_EQ(32u, dst.elem_bits);
        EXPECT_EQ(vboNative, dst.byte_order);
        out->resize(dst.elem_count);
        std::memcpy(out->data(), room.data(), dst.elem_count * 4);
    }
    return rc;
}

Bytes RawInflate(const Bytes &in, uint64_t room) {
    Bytes out(room);
    z_stream zs{};
    // Negative window bits mean raw deflate: no zlib header and no checksum. Z_FINISH in a single
    // call needs room for the whole output.
    EXPECT_EQ(Z_OK, inflateInit2(&zs, -15));
    zs.next_in = const_cast<Bytef *>(in.data());
    zs.avail_in = uInt(in.size());
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    EXPECT_EQ(Z_STREAM_END, inflate(&zs, Z_FINISH));
    out.resize(zs.total_out);
    inflateEnd(&zs);
    return out;
}

TEST(FloatZipBlob, EncoderHeaderStreamAndRoundTrip) {
    Codec c(24);
    ASSERT_RC(0, c.enc.rc);
    ASSERT_RC(0, c.dec.rc);
    EXPECT_EQ(vftBlob, c.enc.desc.variant);
    EXPECT_EQ(vftBlob, c.dec.desc.variant);
    std::mt19937 gen(6105);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> values(3000);
    for (float &v : values) v = normal(gen);
    for (size_t i = 0; i < 1000; ++i) values[i] = 0.0f;  // something to compress

    // Version 9 here and op 9 below are values the encoder must replace with 0.
    VBlobHeader *hdr = VBlobHeaderMakeStandalone(9, 0, 0, 0);
    Bytes stream;
    ASSERT_RC(0, c.Encode(values, &stream, hdr));
    EXPECT_EQ(0, VBlobHeaderVersion(hdr));
    uint8_t op = 9;
    int64_t arg = 0;
    ASSERT_RC(0, VBlobHeaderNextOp(hdr, &op));
    ASSERT_RC(0, VBlobHeaderNextArg(hdr, &arg));
    EXPECT_EQ(0, op);
    EXPECT_EQ(24, arg);
    VBlobHeaderRelease(hdr);

    // The stream inflates to the exponent bytes, then the fields.
    EXPECT_EQ(EncodeValues(values, 24), RawInflate(stream, values.size() * 4));

    std::vector<float> back;
    ASSERT_RC(0, Decode(stream, 0, 0, 24, values.size() * 4, &back));
    ASSERT_EQ(values.size(), back.size());
    EXPECT_EQ(0, std::memcmp(values.data(), back.data(), values.size() * 4));

    // Random bit patterns with all 24 bits kept do not shrink: stored raw instead.
    std::vector<float> noise(2000);
    for (float &v : noise) {
        // Clearing bit 30 keeps the exponent field at 127 or less, so no infinity or NaN can end
        // the encode early.
        uint32_t b = gen() & 0xBFFFFFFF;  // every exponent finite
        std::memcpy(&v, &b, sizeof v);
    }
    hdr = VBlobHeaderMakeStandalone(0, 0, 0, 0);
    EXPECT_RC(kNoFit, c.Encode(noise, &stream, hdr));
    // So does a value with no encoded form.
    std::vector<float> with_nan(100, 1.0f);
    with_nan[50] = NAN;
    // The header is reused although the failed call before has already added its op and argument;
    // only the return code matters here.
    EXPECT_RC(kNoFit, c.Encode(with_nan, &stream, hdr));
    VBlobHeaderRelease(hdr);
}

TEST(FloatZipBlob, HandBuiltStream) {
    const Bytes stream = {
        0x01,              // final block, stored
        0x04, 0x00,        // LEN 4
        0xFB, 0xFF,        // NLEN
        0x80,              // exponent byte 128
        0x00, 0x00, 0x00,  // one 24-bit field: sign 0, fraction 0
    };
    std::vector<float> out;
    ASSERT_RC(0, Decode(stream, 0, 0, 24, 4, &out));
    // Four inflated bytes at 24 + 8 bits per value make one value. Byte 128 means p = 1, and 0.5 *
    // 2^1 is 1.0.
    EXPECT_EQ((std::vector<float>{1.0f}), out);
}

TEST(FloatZipFactory, MantissaWidth) {
    for (uint32_t a : {0u, 25u, 255u}) {
        SCOPED_TRACE(a);
        Codec c(a);
        EXPECT_RC(RC(rcXF, rcFunction, rcConstructing, rcParam, rcInvalid), c.enc.rc);
        // The width is checked before the state is allocated, so a refused factory call leaves
        // nothing to free.
        EXPECT_EQ(nullptr, c.enc.desc.self);
    }
    Codec c(1);
    ASSERT_RC(0, c.enc.rc);
    // The state is a single MemAlloc block, so MemFree alone releases it.
    EXPECT_EQ(reinterpret_cast<void (*)(void *)>(MemFree), c.enc.desc.whack);
    // Schema text that declares fzip without its constant.
    VFunctionDescriptor desc;
    EXPECT_RC(RC(rcXF, rcFunction, rcConstructing, rcParam, rcInvalid),
              CallTransformFactory("wex_fzip", nullptr, nullptr, nullptr, &desc));
}

TEST(FloatZipBlob, MalformedInput) {
    Codec c(8);
    VBlobHeader *hdr = VBlobHeaderMakeStandalone(0, 0, 0, 0);
    Bytes good;
    // Each 1.0 becomes exponent byte 128 and field 0, so the stream inflates to 128 bytes and
    // decodes to 256.
    ASSERT_RC(0, c.Encode(std::vector<float>(64, 1.0f), &good, hdr));
    VBlobHeaderRelease(hdr);
    Bytes damaged = good;
    damaged[0] ^= 0x06;  // an invalid block type
    const Bytes truncated(good.begin(), good.end() - 2);

    struct Case {
        const char *name;
        Bytes stream;
        uint8_t version, op;
        int64_t arg;
        uint64_t capacity;
        RC rc;
    };
    // The decoder checks version and op first, then inflates, and only then looks at the width.
    // The width rows thus need an intact stream and enough room. In the 128-byte row the inflated
    // bytes just fit, so the value count is what fails: 8 * 128 / 12 gives 85 against 32 floats.
    const Case cases[] = {
        {"good", good, 0, 0, 8, 256, 0},
        {"op 1", good, 0, 1, 8, 256, RC(rcXF, rcFunction, rcExecuting, rcParam, rcUnexpected)},
        {"version 1", good, 1, 0, 8, 256, RC(rcXF, rcFunction, rcExecuting, rcParam, rcBadVersion)},
        {"width 0", good, 0, 0, 0, 256, kCorrupt},
        {"width 25", good, 0, 0, 25, 256, kCorrupt},
        {"width 255", good, 0, 0, 255, 256, kCorrupt},
        // Read as 4-bit fields the 128 bytes are 85 values, more than 128 bytes hold.
        {"destination under 32n bits", good, 0, 0, 4, 128, kNoFit},
        {"more than the room", good, 0, 0, 8, 100,
         RC(rcXF, rcFunction, rcExecuting, rcMemory, rcInsufficient)},
        {"damaged stream", damaged, 0, 0, 8, 256, kCorrupt},
        {"truncated stream", truncated, 0, 0, 8, 256, kCorrupt},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<float> out;
        EXPECT_RC(k.rc, Decode(k.stream, k.version, k.op, k.arg, k.capacity, &out));
        if (k.rc == 0) {
            EXPECT_EQ(std::vector<float>(64, 1.0f), out);
        }
    }
}

}  // namespace
