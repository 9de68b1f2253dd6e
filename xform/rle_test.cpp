#include "xform/rle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/transform_protocol.h"
#include "testsupport/rc_expect.h"
#include "xform/codec_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

const RC kNoFit = RC(rcWEX, rcFunction, rcExecuting, rcBuffer, rcInsufficient);
const RC kCorrupt = RC(rcWEX, rcFunction, rcExecuting, rcData, rcCorrupt);

// Encodes with a capacity of the source's own size, as the engine does.
RC Encode(const Bytes &in, Bytes *out, uint64_t capacity) {
    out->assign(capacity + 1, 0xEE);  // one guard byte
    uint64_t written = 0;
    RC rc = RunLengthEncodeBytes(in.data(), in.size(), out->data(), capacity, &written);
    EXPECT_EQ(0xEE, (*out)[capacity]) << "wrote past the capacity";
    out->resize(written);
    return rc;
}

TEST(RunLengthEncode, ExamplesByteForByte) {
    struct Case {
        const char *name;
        Bytes in;
        Bytes out;  // empty: does not fit
    };
    const Case cases[] = {
        {"byte run then rest literal", {0x41, 0x41, 0x41, 0x42}, {0x83, 0x41, 0xC0, 0x42}},
        {"100 zeros in a two-byte header", Bytes(100, 0x00), {0x20, 0x64}},
        {"a run of two merges into the literal", {0x41, 0x42, 0x42, 0x43}, {}},
        {"one byte", {0x5A}, {}},
        // A lone 00 or FF before a run is a run of one, not a literal.
        {"lone zero before a run", {0x00, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41}, {0x01, 0x86, 0x41}},
        {"lone ones before a run", {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x41, 0x05}},
        {"literal, run of ones, rest",
         {0x01, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07},
         {0xC2, 0x01, 0x02, 0x46, 0xC0, 0x07}},
        {"trailing run after a literal",
         {0x01, 0x02, 0x03, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09},
         {0xC3, 0x01, 0x02, 0x03, 0x88, 0x09}},
        {"no byte at all", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        RC rc = Encode(c.in, &out, c.in.size());
        if (c.out.empty()) {
            EXPECT_RC(kNoFit, rc);
            EXPECT_TRUE(out.empty());
        } else {
            EXPECT_RC(0, rc);
            EXPECT_EQ(c.out, out);
        }
    }
    // With room to spare, a single byte is the rest literal C0 xx.
    Bytes out;
    EXPECT_RC(0, Encode({0x5A}, &out, 4));
    EXPECT_EQ((Bytes{0xC0, 0x5A}), out);
}

TEST(RunLengthEncode, HeaderSizesAndTheSplit) {
    struct Case {
        uint64_t length;
        Bytes header;
    };
    const Case cases[] = {
        {31, {0x1F}},
        {32, {0x20, 0x20}},
        {4095, {0x3F, 0x7F}},
        {4096, {0x20, 0xA0, 0x00}},
        {0x7FFFF, {0x3F, 0xFF, 0x7F}},
        {0x80000, {0x20, 0xA0, 0x80, 0x00}},
        {0x3FFFFFF, {0x3F, 0xFF, 0xFF, 0x7F}},
        // Too long for one header: two tokens of half the length.
        {0x4000000, {0x30, 0x80, 0x80, 0x00, 0x30, 0x80, 0x80, 0x00}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        Bytes zeros(c.length, 0x00), out;
        ASSERT_RC(0, Encode(zeros, &out, 16));
        EXPECT_EQ(c.header, out);
        Bytes back(c.length, 0x77);
        ASSERT_RC(0, RunLengthDecodeBytes(out.data(), out.size(), back.data(), back.size()));
        EXPECT_EQ(zeros, back);
    }
}

// A token that does not fit turns everything from its start into one rest
// literal, when that fits.
TEST(RunLengthEncode, TokenThatDoesNotFitBecomesRestLiteral) {
    // 10 x 41 then 01 02: run 8A 41 (2 bytes), rest C0 01 02 -> 5 bytes.
    Bytes in(10, 0x41);
    in.push_back(0x01);
    in.push_back(0x02);
    Bytes out;
    ASSERT_RC(0, Encode(in, &out, 5));
    EXPECT_EQ((Bytes{0x8A, 0x41, 0xC0, 0x01, 0x02}), out);
    EXPECT_RC(kNoFit, Encode(in, &out, 4));
    Bytes tail = {0x01, 0x02, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03};
    ASSERT_RC(0, Encode(tail, &out, 9));
    EXPECT_EQ((Bytes{0xC2, 0x01, 0x02, 0x86, 0x03}), out);
    // Room for the literal only: the rest literal of the run's bytes fits no better.
    EXPECT_RC(kNoFit, Encode(tail, &out, 4));
}

Bytes RoundTrip(const Bytes &in) {
    Bytes enc;
    EXPECT_RC(0, Encode(in, &enc, 2 * in.size() + 16));
    Bytes back(in.size(), 0xAA);
    EXPECT_RC(0, RunLengthDecodeBytes(enc.data(), enc.size(), back.data(), back.size()));
    return back;
}

TEST(RunLengthCodec, RoundTrips) {
    std::mt19937 gen(17);
    Bytes random(70000);
    for (auto &b : random) b = uint8_t(gen());
    EXPECT_EQ(random, RoundTrip(random));

    Bytes runny;
    const uint8_t values[] = {0x00, 0xFF, 0x41, 0x07};
    while (runny.size() < 300000) {
        uint8_t v = values[gen() % 4];
        if (gen() % 3 == 0) v = uint8_t(gen());
        runny.insert(runny.end(), 1 + gen() % 5000, v);
        for (uint32_t k = gen() % 4; k > 0; --k) runny.push_back(uint8_t(gen()));
    }
    Bytes back = RoundTrip(runny);
    EXPECT_EQ(runny, back);
    Bytes enc;
    EXPECT_RC(0, Encode(runny, &enc, runny.size()));
    EXPECT_LT(enc.size(), runny.size() / 20);

    for (uint8_t v : {0x00, 0xFF, 0x5C}) {
        Bytes constant(12345, v);
        EXPECT_EQ(constant, RoundTrip(constant));
    }
}

Bytes Padded(Bytes head, size_t size) {
    head.resize(size, 0x00);
    return head;
}

TEST(RunLengthDecode, MalformedStreams) {
    struct Case {
        const char *name;
        Bytes in;
        uint64_t capacity;
        RC rc;
        Bytes out;  // checked on success
    };
    const Case cases[] = {
        {"fourth length byte continues", {0x3F, 0xFF, 0xFF, 0xFF, 0x00}, 64, kCorrupt, {}},
        {"token past the room", {0x41, 0x05}, 5, kCorrupt, {}},
        {"byte run past the room", {0x86, 0x41}, 5, kCorrupt, {}},
        {"rest literal past the room", {0x01, 0xC0, 0x01, 0x02}, 2, kCorrupt, {}},
        {"kind-2 token missing its value", {0x83}, 4, 0, {0, 0, 0, 0}},
        {"literal cut by the end", {0xC4, 0x41, 0x42}, 5, 0, {0x41, 0x42, 0, 0, 0}},
        {"header cut by the end", {0x02, 0x3F, 0xFF}, 4, 0, {0, 0, 0, 0}},
        {"short stream, tail zeroed", {0x82, 0x41}, 4, 0, {0x41, 0x41, 0, 0}},
        {"rest literal fills the room", {0xC0, 0x01, 0x02}, 2, 0, {0x01, 0x02}},
        // Short tokens with room to spare, then the end: nothing but the
        // tokens' own bytes before the zeroed tail.
        {"short tokens, wide room",
         {0x82, 0x41, 0xC3, 0x01, 0x02, 0x03, 0x41},
         100,
         0,
         Padded({0x41, 0x41, 0x01, 0x02, 0x03, 0xFF}, 100)},
    };
    // Through the export, as the engine calls it: the destination is the
    // source size from the header frame, in the result's elements.
    TransformFunction decoder("wex_rldecode");
    ASSERT_RC(0, decoder.rc);
    VFunctionInfo info{};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out(c.capacity + 1, 0xEE);
        VBlobFuncSrc src{8, c.in.size(), c.in.data(), vboNative};
        VBlobFuncDst dst{8, c.capacity, out.data(), nullptr, vboNative};
        EXPECT_RC(c.rc, decoder.desc.function.blob(decoder.desc.self, &info, &dst, &src, nullptr));
        EXPECT_EQ(0xEE, out[c.capacity]);
        EXPECT_EQ(8u, dst.elem_bits);
        EXPECT_EQ(c.capacity, dst.elem_count);
        if (c.rc == 0) {
            EXPECT_EQ(c.out, Bytes(out.begin(), out.begin() + c.capacity));
        }
    }
}

TEST(RunLengthBlob, ExportsEncodeAndDecodeBlobs) {
    TransformFunction encoder("wex_rlencode"), decoder("wex_rldecode");
    ASSERT_RC(0, encoder.rc);
    ASSERT_RC(0, decoder.rc);
    const VFunctionDescriptor &enc = encoder.desc, &dec = decoder.desc;
    ASSERT_EQ(vftBlob, enc.variant);
    ASSERT_EQ(vftBlob, dec.variant);
    EXPECT_EQ(nullptr, enc.whack);

    // 16-bit elements: the codec only sees the bytes.
    const uint16_t values[4] = {0x4141, 0x4141, 0x4141, 0x4141};
    VBlobHeader *hdr = VBlobHeaderMakeStandalone(7, 0, 0, 8);
    ASSERT_NE(nullptr, hdr);
    uint8_t out[8];
    VFunctionInfo info{};
    VBlobFuncSrc src{16, 4, values, vboNative};
    VBlobFuncDst dst{16, 4, out, nullptr, vboNative};
    ASSERT_RC(0, enc.function.blob(enc.self, &info, &dst, &src, hdr));
    EXPECT_EQ(0, VBlobHeaderVersion(hdr));
    EXPECT_EQ(1u, dst.elem_bits);
    EXPECT_EQ(16u, dst.elem_count);
    EXPECT_EQ(0, dst.byte_order);
    EXPECT_EQ((Bytes{0x88, 0x41}), Bytes(out, out + 2));

    uint16_t back[4] = {1, 2, 3, 4};
    VBlobFuncSrc esrc{1, 16, out, 0};
    VBlobFuncDst bdst{16, 4, back, nullptr, vboNative};
    ASSERT_RC(0, dec.function.blob(dec.self, &info, &bdst, &esrc, hdr));
    EXPECT_EQ(16u, bdst.elem_bits);
    EXPECT_EQ(4u, bdst.elem_count);
    EXPECT_EQ(0, std::memcmp(values, back, sizeof back));

    // Incompressible: does not fit, so the engine stores it raw.
    const uint8_t mixed[4] = {0x41, 0x42, 0x42, 0x43};
    VBlobFuncSrc msrc{8, 4, mixed, vboNative};
    VBlobFuncDst mdst{8, 4, out, nullptr, vboNative};
    EXPECT_RC(kNoFit, enc.function.blob(enc.self, &info, &mdst, &msrc, hdr));
    VBlobHeaderRelease(hdr);
}

}  // namespace
