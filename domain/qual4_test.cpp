/*
 * Checks decoding of the four-quality code at three levels: the decoder itself, the blob function
 * and the legacy function. Decode, CallDecode and CallLegacy each set up the buffers for one
 * level, make the call and hand back the groups, so the tests only state codes and expected
 * results. Small codes with hand-worked groups pin down forms, cut-off codes and refusals, while
 * larger or stored input comes from the test-side encoder. The function-level helpers check the
 * descriptor's variant before calling through it, and release what they made before returning.
 */
#include "domain/qual4.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <memory>
#include <random>
#include <vector>

#include "domain/signal_test_util.h"
#include "engine/blob_header.h"
#include "testing/qual4_encoder.h"
#include "testsupport/rc_expect.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Group = std::array<int8_t, 4>;

// Spelled out again because the decoder's own constant sits in an unnamed namespace; the two must
// change together.
const RC kBadCode = RC(rcZAV, rcFunction, rcExecuting, rcData, rcInvalid);

// Decodes from a heap copy of exactly the code's bytes, so that a read past
// them is caught under the address sanitizer.
uint64_t Decode(const Bytes &code, uint64_t groups, std::vector<Group> *out, int8_t a = -40,
                int8_t b = 40) {
    // An empty code still gets one byte of storage, but the size passed on stays 0.
    std::unique_ptr<uint8_t[]> src(new uint8_t[code.size() + (code.empty() ? 1 : 0)]);
    std::copy(code.begin(), code.end(), src.get());
    out->assign(groups, Group{0, 0, 0, 0});
    // The decoder writes four bytes per group, so this cast relies on Group being exactly four
    // bytes with no padding.
    return Qual4DecodeGroups(reinterpret_cast<uint8_t *>(out->data()), groups, src.get(),
                             code.size(), a, b);
}

// For the pair forms d = 60 - 40 = 20, and the paired value is 0, 1 or -1 minus d: -20, -19 or
// -21. Codes under four bytes go through the decoder's tail loop, the four-byte ones through its
// word loop.
TEST(Qual4Code, DecodesEveryForm) {
    struct Case {
        Bytes code;
        Group group;
    } cases[] = {
        {{'Q'}, {-5, -5, -5, -5}},
        {{'R'}, {40, -40, -40, -40}},
        {{'S', 60}, {20, -20, -40, -40}},
        {{'T', 60}, {20, -40, -20, -40}},
        {{'U', 60}, {20, -40, -40, -20}},
        {{'V', 60}, {20, -19, -40, -40}},
        {{'W', 60}, {20, -40, -19, -40}},
        {{'X', 60}, {20, -40, -40, -19}},
        {{'Y', 60}, {20, -21, -40, -40}},
        {{'Z', 60}, {20, -40, -21, -40}},
        {{'[', 60}, {20, -40, -40, -21}},
        {{70, 35, 36, 37}, {30, -5, -4, -3}},
        {{0, 0, 255, 80}, {-40, -40, -41, 40}},  // 255 - 40 wraps to -41
        {{80, 40, 40, 40}, {40, 0, 0, 0}},
        {{'S', 0}, {-40, 40, -40, -40}},
        {{'S', 168}, {-128, -128, -40, -40}},  // -(-128) wraps to -128
    };
    for (const Case &c : cases) {
        std::vector<Group> got;
        EXPECT_EQ(1u, Decode(c.code, 1, &got)) << int(c.code[0]);
        EXPECT_EQ(c.group, got[0]) << int(c.code[0]);
    }
}

TEST(Qual4Code, StopsAtTheGroupsWantedAndCountsOnlyCompleteOnes) {
    std::vector<Group> got;
    EXPECT_EQ(2u, Decode({'Q', 'R', 'Q', 200}, 2, &got));  // leftover bytes are not read
    // Running out of code is not an error at this level: the count just falls short, and the
    // callers compare it with what they wanted.
    EXPECT_EQ(1u, Decode({'Q'}, 2, &got));
    EXPECT_EQ(1u, Decode({'Q', 'S'}, 2, &got));         // 'S' lacks its byte
    EXPECT_EQ(1u, Decode({'R', 70, 35, 36}, 2, &got));  // a 4-byte form lacks one
    // The two groups decoded before the 92 are dropped from the count too, so the result is 0 and
    // not 2.
    EXPECT_EQ(0u, Decode({'Q', 'R', 92}, 3, &got));     // an invalid byte: no groups
    EXPECT_EQ(0u, Decode({}, 1, &got));
    EXPECT_EQ(0u, Decode({'Q'}, 0, &got));
}

// Every code byte, with the code cut after each byte of its form, then
// complete, then with a byte to spare.
TEST(Qual4Code, EveryCodeByteCutAfterEachByteOfItsForm) {
    for (int c = 0; c < 256; ++c) {
        // The form lengths are restated here instead of taken from the decoder's table, so a wrong
        // table entry shows up; 0 marks an invalid byte.
        const size_t form = c <= 80 ? 4 : c <= 82 ? 1 : c <= 91 ? 2 : 0;
        Bytes code{uint8_t(c), 41, 42, 43, 44};
        std::vector<Group> got;
        if (form == 0) {
            // Lengths 1 to 3 meet the invalid byte in the tail loop, 4 and 5 in the word loop;
            // both must give 0.
            for (size_t k = 1; k <= code.size(); ++k)
                EXPECT_EQ(0u, Decode(Bytes(code.begin(), code.begin() + k), 1, &got)) << c;
            continue;
        }
        for (size_t k = 1; k < form; ++k)
            EXPECT_EQ(0u, Decode(Bytes(code.begin(), code.begin() + k), 1, &got)) << c << "/" << k;
        EXPECT_EQ(1u, Decode(Bytes(code.begin(), code.begin() + form), 1, &got)) << c;
        EXPECT_EQ(1u, Decode(Bytes(code.begin(), code.begin() + form + 1), 1, &got)) << c;
    }
}

// The test-side encoder and the decoder agree over many groups and parameters.
TEST(Qual4Code, RoundTripsThroughTheTestEncoder) {
    // The fixed seed and plain remainders, with no library distribution, give the same groups on
    // every run.
    std::mt19937 rng(7);
    const std::pair<int8_t, int8_t> params[] = {{-40, 40}, {5, 40}, {-10, 12}, {0, 0}};
    for (auto [a, b] : params) {
        std::vector<Group> groups;
        for (int i = 0; i < 2000; ++i) {
            Group g;
            // d covers -40 to 40, the range a first value can have in the four-byte form, whose
            // first byte is d + 40 and must stay within 0 to 80.
            const int d = int(rng() % 81) - 40;
            switch (rng() % 5) {
            case 0:
                g = {-5, -5, -5, -5};
                break;
            case 1:
                g = {b, a, a, a};
                break;
            case 2:
                // This is the 'W' form's group, and case 3 below builds the 'S' form's.
                g = {int8_t(d), a, int8_t(1 - d), a};
                break;
            case 3:
                g = {int8_t(d), int8_t(-d), a, a};
                break;
            default:
                // The last three values may be any byte, since the offset of 40 wraps: -100 is
                // stored as 196, and 196 - 40 = 156 is -100 again.
                g = {int8_t(d), int8_t(rng()), int8_t(rng()), int8_t(rng())};
                break;
            }
            groups.push_back(g);
        }
        Bytes code;
        ASSERT_TRUE(zav_testing::Qual4EncodeGroups(reinterpret_cast<const uint8_t *>(groups.data()),
                                                   groups.size(), a, b, &code));
        // Four-byte forms alone would give exactly four bytes per group, so a smaller size proves
        // that short forms were used.
        EXPECT_LT(code.size(), groups.size() * 4);
        std::vector<Group> got;
        // 2000 groups are enough to enter the vector loop where that path is chosen, as it needs
        // 16 groups and 32 code bytes left; the other tests' codes are too short for it.
        EXPECT_EQ(groups.size(), Decode(code, groups.size(), &got, a, b));
        EXPECT_EQ(groups, got) << int(a) << " " << int(b);
    }
}

// The blob function as the engine calls it: the code as the source's bytes,
// the output's count preset, a and b from the reader's op bytes.
struct BlobCall {
    // Stays 0 if the function could not be made; ADD_FAILURE is then what fails the test.
    RC rc = 0;
    std::vector<Group> groups;
    uint8_t byte_order = 9;
};

BlobCall CallDecode(const Bytes &code, uint64_t groups, const Bytes &ops,
                    uint64_t src_elem_bits = 8) {
    SignalFunction fn("ORVA_ZAV_qual4_decode", VTypeDescriptor{8, 4, vtdInt});
    BlobCall out;
    if (fn.rc != 0 || fn.desc.variant != vftBlob) {
        ADD_FAILURE() << "no blob function";
        return out;
    }
    VBlobHeaders *chain = nullptr;
    EXPECT_RC(0, VBlobHeadersMake(&chain));
    VBlobHeader *writer = VBlobHeaderMakeWriter(chain);
    // With no ops the reader has nothing to give, and the function keeps its default a and b.
    for (uint8_t op : ops) EXPECT_RC(0, VBlobHeaderAddOp(writer, op));
    VBlobHeaderRelease(writer);
    VBlobHeader *reader = VBlobHeaderMakeReader(chain);
    out.groups.assign(groups, Group{0, 0, 0, 0});
    // The count is in source elements: 4 code bytes are 4 elements of 8 bits or 1 of 32. The
    // code's size must divide evenly, or its last bytes would be left out.
    VBlobFuncSrc src{src_elem_bits, code.size() * 8 / src_elem_bits, code.data(), vboNative};
    VBlobFuncDst dst{32, groups, out.groups.data(), nullptr, vboNative};
    out.rc = fn.desc.function.blob(fn.desc.self, nullptr, &dst, &src, reader);
    out.byte_order = dst.byte_order;
    if (out.rc == 0) {
        EXPECT_EQ(32u, dst.elem_bits);
        EXPECT_EQ(groups, dst.elem_count);
    }
    VBlobHeaderRelease(reader);
    VBlobHeadersRelease(chain);
    return out;
}

// Each op is the parameter plus 40: 45 gives a = 5 and 50 gives b = 10. One op leaves b at 40, a
// third is ignored, and 255 - 40 = 215 wraps to -41.
TEST(Qual4Decode, TakesTheCodeParametersFromTheHeaderOps) {
    struct Case {
        Bytes ops;
        Group r_group;  // 'R': (b, a, a, a)
    } cases[] = {
        {{}, {40, -40, -40, -40}},        {{45}, {40, 5, 5, 5}},
        {{45, 50}, {10, 5, 5, 5}},        {{45, 50, 99}, {10, 5, 5, 5}},
        {{0, 255}, {-41, -40, -40, -40}},
    };
    for (const Case &c : cases) {
        BlobCall got = CallDecode({'R', 'Q'}, 2, c.ops);
        ASSERT_RC(0, got.rc) << c.ops.size();
        EXPECT_EQ(c.r_group, got.groups[0]) << c.ops.size();
        EXPECT_EQ((Group{-5, -5, -5, -5}), got.groups[1]);
        EXPECT_EQ(0u, got.byte_order);
    }
}

TEST(Qual4Decode, RefusesACodeThatDoesNotGiveTheOutputsCount) {
    // The first two codes yield one group of the two wanted, the third none because of its invalid
    // byte. Surplus code, as in the fourth call, is accepted.
    EXPECT_RC(kBadCode, CallDecode({'Q'}, 2, {}).rc);
    EXPECT_RC(kBadCode, CallDecode({'Q', 'S'}, 2, {}).rc);
    EXPECT_RC(kBadCode, CallDecode({'Q', 200}, 2, {}).rc);
    EXPECT_RC(0, CallDecode({'Q', 'Q', 'Q'}, 2, {}).rc);
    // The source's bytes are its element bits times its count.
    EXPECT_RC(0, CallDecode({'Q', 'Q', 'Q', 'Q'}, 4, {}, 32).rc);
}

// The stored form of the qual4 encoding: the frames the test encoder writes
// deserialize, the deflated code inflates, and the decoder reads the qual4
// frame under the deflate frame.
TEST(Qual4Decode, ReadsTheTestEncodersStoredBlob) {
    // With a = 3 and b = 12 these fit the forms 'Q', 'R', 'W' (1 - 7 = -6 in the third place) and
    // the four-byte form.
    const std::vector<Group> groups{
        {-5, -5, -5, -5}, {12, 3, 3, 3}, {7, 3, -6, 3}, {30, -5, -4, -3}};
    zav_testing::Qual4EncodedBlob blob;
    ASSERT_TRUE(zav_testing::Qual4EncodeBlob(reinterpret_cast<const uint8_t *>(groups.data()),
                                             groups.size(), 3, 12, &blob));
    const Bytes chain_bytes = zav_testing::BlobHeaderChainBytes(blob.frames);
    VBlobHeaders *chain = nullptr;
    ASSERT_RC(0, VBlobHeadersDeserialize(&chain, chain_bytes.data(), chain_bytes.size()));

    VBlobHeader *zip = VBlobHeaderMakeReader(chain);
    Bytes code(size_t(VBlobHeaderSourceSize(zip)));
    VBlobHeaderRelease(zip);
    z_stream zs{};
    // Negative window bits select raw deflate data, without zlib's header and checksum.
    ASSERT_EQ(Z_OK, inflateInit2(&zs, -15));
    zs.next_in = blob.data.data();
    zs.avail_in = uInt(blob.data.size());
    zs.next_out = code.data();
    zs.avail_out = uInt(code.size());
    // One call with Z_FINISH reaches the end only if the size from the outer frame leaves room for
    // the whole code.
    EXPECT_EQ(Z_STREAM_END, inflate(&zs, Z_FINISH));
    inflateEnd(&zs);
    EXPECT_EQ(blob.code, code);

    VBlobHeader *reader = VBlobHeaderMakeReader(VBlobHeadersNext(chain));
    ASSERT_NE(nullptr, reader);
    EXPECT_EQ(int64_t(groups.size() * 4), VBlobHeaderSourceSize(reader));
    SignalFunction fn("ORVA_ZAV_qual4_decode", VTypeDescriptor{8, 4, vtdInt});
    std::vector<Group> got(groups.size());
    VBlobFuncSrc src{8, code.size(), code.data(), vboNative};
    VBlobFuncDst dst{32, got.size(), got.data(), nullptr, vboNative};
    // The reader stands on the inner frame, whose ops supply a and b; with the defaults an 'R'
    // would decode to (40, -40, -40, -40).
    EXPECT_RC(0, fn.desc.function.blob(fn.desc.self, nullptr, &dst, &src, reader));
    EXPECT_EQ(groups, got);
    VBlobHeaderRelease(reader);
    VBlobHeadersRelease(chain);
}

// The legacy function over a stored byte buffer.
struct LegacyCall {
    RC rc = 0;
    std::vector<Group> groups;
};

LegacyCall CallLegacy(const Bytes &stored) {
    SignalFunction fn("ORVA_ZAV_qual4_decompress_v1", VTypeDescriptor{8, 4, vtdInt});
    LegacyCall out;
    if (fn.rc != 0 || fn.desc.variant != vftLegacyBlob) {
        ADD_FAILURE() << "no legacy function";
        return out;
    }
    BitBuffer src{}, dst{};
    EXPECT_RC(0, BitBufferMake(&src, 8, stored.size()));
    std::copy(stored.begin(), stored.end(), src.base);
    // Starts as an empty buffer of 8-bit elements; on success the function has replaced it with
    // one of 32-bit elements, one per group.
    EXPECT_RC(0, BitBufferMake(&dst, 8, 0));
    VLegacyBlobResult rslt{&dst, vboLittleEndian};
    out.rc = fn.desc.function.legacy(fn.desc.self, nullptr, &rslt, &src);
    if (out.rc == 0) {
        EXPECT_EQ(32u, dst.elem_bits);
        out.groups.resize(dst.elem_count);
        std::copy(dst.base, dst.base + dst.elem_count * 4,
                  reinterpret_cast<uint8_t *>(out.groups.data()));
    }
    BitBufferWhack(&src);
    BitBufferWhack(&dst);
    return out;
}

TEST(Qual4Legacy, ReadsTheCountThenTheCode) {
    const Bytes stored{
        0x0C, 0x00, 0x00, 0x00,  // N = 12 bytes: 3 groups, little-endian
        'Q',                     // (-5, -5, -5, -5)
        70,   35,   36,   37,    // (30, -5, -4, -3)
        'R',                     // (40, -40, -40, -40)
        'Q',                     // left over
    };
    LegacyCall got = CallLegacy(stored);
    ASSERT_RC(0, got.rc);
    EXPECT_EQ((std::vector<Group>{{-5, -5, -5, -5}, {30, -5, -4, -3}, {40, -40, -40, -40}}),
              got.groups);
    // A count of 0 with no code after it is valid and gives no groups.
    EXPECT_RC(0, CallLegacy({0, 0, 0, 0}).rc);
}

TEST(Qual4Legacy, RefusesBadCounts) {
    // The first five fail before any output is made: under 4 bytes, 6 % 4 != 0, or more groups
    // than code bytes (2 > 1, and 1073741823 > 1). The last two pass the count check and are
    // refused when the decoder returns 1 of 2 and 0 of 1.
    const Bytes cases[] = {
        {},                                  // no count
        {0x04, 0x00, 0x00},                  // a short count
        {0x06, 0x00, 0x00, 0x00, 'Q', 'Q'},  // N not a multiple of 4
        {0x08, 0x00, 0x00, 0x00, 'Q'},       // 2 groups, 1 code byte
        {0xFC, 0xFF, 0xFF, 0xFF, 'Q'},       // N far past the source
        {0x08, 0x00, 0x00, 0x00, 'Q', 'S'},  // the second group lacks its byte
        {0x04, 0x00, 0x00, 0x00, 92},        // an invalid code byte
    };
    for (const Bytes &c : cases) EXPECT_RC(kBadCode, CallLegacy(c).rc) << c.size();
}

}  // namespace
