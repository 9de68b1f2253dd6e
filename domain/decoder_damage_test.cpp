// Seeded damage of valid encoder outputs for the stored-blob decoders of the
// domain library: the legacy column decoders and base unpacker, the
// four-quality code and the floating-point extension. Every damaged blob
// decodes or fails with its decoder's own RC, never reads or writes outside
// its buffers (run under the sanitizers) and never leaves result bytes
// unwritten. ZAV_DAMAGE_ROUNDS sets the rounds per source (default 300),
// ZAV_DAMAGE_SEED the seed.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "domain/fp_extend.h"
#include "domain/legacy_codes.h"
#include "domain/legacy_decode.h"
#include "domain/qual4.h"
#include "domain/signal_test_util.h"
#include "runtime/byte_order.h"
#include "testing/legacy_encoder.h"
#include "testing/qual4_encoder.h"
#include "testsupport/rc_expect.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The value 0, or text that does not begin with a number, runs no rounds at all.
int Rounds() {
    const char *env = std::getenv("ZAV_DAMAGE_ROUNDS");
    return env != nullptr ? std::atoi(env) : 300;
}

// Each test passes its own fallback, while the variable gives all of them the same seed. One
// generator runs through a whole test, so a failing round is reached again only by running the
// rounds before it too.
uint32_t Seed(uint32_t fallback) {
    const char *env = std::getenv("ZAV_DAMAGE_SEED");
    return env != nullptr ? uint32_t(std::strtoul(env, nullptr, 10)) : fallback;
}

// Changed bytes, and now and then a cut, bytes added at the end, or a
// 16/32-bit field set to a limit.
Bytes Damage(const Bytes &source, std::mt19937 &rng) {
    Bytes bytes = source;
    // Zero to three bytes are overwritten, and two of the six choices below do nothing more. About
    // one blob in twelve therefore stays whole, which keeps the decoders' success path in the
    // test.
    const size_t edits = rng() % 4;
    for (size_t k = 0; k < edits && !bytes.empty(); ++k)
        bytes[rng() % bytes.size()] = uint8_t(rng());
    switch (rng() % 6) {
    case 0:
        // The new size runs from 0 to the full size. The + 1 also avoids a remainder by zero when
        // the blob is empty.
        bytes.resize(rng() % (bytes.size() + 1));
        break;
    case 1:
        bytes.insert(bytes.end(), 1 + rng() % 16, uint8_t(rng()));
        break;
    case 2:
        if (bytes.size() >= 4) {
            static const uint32_t kEdges[] = {0,   1,      3,       4,          255,
                                              256, 0xFFFF, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF};
            // The last possible position is size - 4, so the four bytes stored always fit; a blob
            // of 4 bytes allows only position 0.
            const size_t at = rng() % (bytes.size() - 3);
            const uint32_t v = kEdges[rng() % (sizeof kEdges / sizeof kEdges[0])];
            // Either byte order is used, so the limit can land in a field stored either way.
            // 0xFFFF in big-endian order also puts two zero bytes before a full 16-bit field.
            if (rng() % 2 != 0)
                StoreBE32(bytes.data() + at, v);
            else
                StoreLE32(bytes.data() + at, v);
        }
        break;
    case 3:
        if (!bytes.empty()) bytes[rng() % bytes.size()] ^= uint8_t(1u << (rng() % 8));
        break;
    default:
        break;
    }
    return bytes;
}

// An exact heap copy: the address sanitizer sees any read past it.
std::unique_ptr<uint8_t[]> Exact(const Bytes &bytes) {
    // An empty blob still gets one byte of storage, so the decoder is given a pointer to real
    // memory together with size 0.
    std::unique_ptr<uint8_t[]> p(new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
    if (!bytes.empty()) std::memcpy(p.get(), bytes.data(), bytes.size());
    return p;
}

// ---- legacy column decoders

struct LegacySource {
    // The code LegacyDecode is called with; record is a valid encoding for it, still undamaged.
    uint32_t decoder;
    Bytes record;
};

// Builds new random columns on each call and encodes them in every form listed at the end. Values
// are skewed on purpose: mostly small or typical ones, with some from a wider range, so that both
// the common and the rare codes of an encoder are likely to appear.
std::vector<LegacySource> LegacySources(std::mt19937 &rng) {
    // The bound is included and 0 is possible, so empty columns are encoded as well.
    auto len = [&](uint32_t most) { return size_t(rng() % (most + 1)); };
    std::vector<uint8_t> q454(len(60));
    for (auto &q : q454) q = uint8_t(rng() % 4 == 0 ? rng() : 20 + rng() % 20);
    std::vector<uint16_t> s454(len(40));
    for (auto &s : s454) s = uint16_t(rng() % 4 == 0 ? rng() : rng() % 600);
    std::vector<uint16_t> pos(len(40));
    uint16_t at = 0;
    // Positions never go down: at most 40 steps of up to 255 reach 10200, far from wrapping in 16
    // bits.
    for (auto &p : pos) p = at = uint16_t(at + (rng() % 4 == 0 ? rng() % 256 : rng() % 6));
    std::vector<uint16_t> clips(len(4));
    for (auto &c : clips) c = uint16_t(rng());
    std::vector<int8_t> iq(len(41));
    // The values -5 and 7 are the two passed to the quality encoder below; more than half of the
    // column takes one of them, the rest lies between -40 and 39.
    for (auto &q : iq) q = int8_t(rng() % 3 == 0 ? -5 : rng() % 3 == 0 ? 7 : int(rng() % 80) - 40);
    std::vector<uint16_t> plain(4 * len(10));
    for (auto &v : plain) v = uint16_t(rng());
    // The scaled column is a multiple of four long, like the plain one, while x may end in an
    // incomplete group of one to three values.
    std::vector<int16_t> scaled(4 * len(10)), x(4 * len(12) + len(3));
    for (auto &v : scaled) v = int16_t(rng());
    for (auto &v : x) v = int16_t(rng() % 4 == 0 ? int(rng() % 4000) - 2000 : int(rng() % 60) - 30);

    const Bytes q = LegacyEncode454Quality(q454);
    const Bytes iq1 = LegacyEncodeIlluminaQuality(1, -5, 7, iq);
    const Bytes coded =
        LegacyEncodeIlluminaCoded(lctIlluminaSignal, uint16_t(rng() % 4), 1.5f, -2.0f, x);
    // Plain and zlib-wrapped records share a decoder code, so the decoder has to tell the two
    // forms apart from the record itself.
    return {
        {ldc454Quality, q},
        {ldc454Quality, LegacyWrapZlib(q, false, rng() % 2 != 0)},
        {ldc454Signal, LegacyEncode454Signal(s454)},
        {ldc454Position, LegacyEncode454Position(pos)},
        {ldc454Position, LegacyWrapZlib(LegacyEncode454Position(pos), false)},
        {ldcClip, LegacyEncodeClip(clips)},
        {ldcIlluminaQuality, LegacyEncodeIlluminaQuality(0, -5, 7, iq)},
        {ldcIlluminaQuality, iq1},
        {ldcIlluminaQuality, LegacyWrapZlib(iq1, true, rng() % 2 != 0)},
        {ldcIlluminaSignal, LegacyEncodeIlluminaPlain(0, uint32_t(rng()), plain)},
        {ldcIlluminaNoise, LegacyEncodeIlluminaPlain(5, uint32_t(rng()), plain)},
        {ldcIlluminaIntensity, LegacyEncodeIlluminaScaled(int16_t(rng()), 0.25f, scaled)},
        {ldcIlluminaSignal, coded},
        {ldcIlluminaSignal, LegacyWrapZlib(coded, true, rng() % 2 != 0)},
        {ldcIlluminaIntensity, LegacyEncodeIlluminaCoded(lctIlluminaIntensity, 1, 0, 0, x)},
        {ldcIlluminaNoise, LegacyEncodeIlluminaCoded(lctIlluminaNoise, 3, 0, 0, x)},
    };
}

// On failure bytes stays empty, so two failing runs compare equal.
struct LegacyOutcome {
    RC rc;
    Bytes bytes;
    uint64_t scratch_allocated;
};

// Decodes into result and scratch buffers holding `fill` from an earlier use.
LegacyOutcome LegacyRun(uint32_t decoder, const Bytes &record, uint8_t fill) {
    BitBuffer dst{}, scratch{};
    EXPECT_RC(0, BitBufferMake(&dst, 8, 4096));
    EXPECT_RC(0, BitBufferMake(&scratch, 8, 4096));
    // Both buffers are filled before decoding, so a result byte that the decoder counts but never
    // writes shows the fill value.
    std::memset(dst.base, fill, 4096);
    std::memset(scratch.base, fill, 4096);
    const auto src = Exact(record);
    LegacyOutcome out{LegacyDecode(decoder, &dst, &scratch, src.get(), record.size()), {}, 0};
    if (out.rc == 0) out.bytes.assign(dst.base, dst.base + dst.elem_count);
    // Read before the buffers are released below; scratch may have no block at all, which counts
    // as 0.
    out.scratch_allocated = scratch.block != nullptr ? scratch.block->allocated : 0;
    BitBufferWhack(&dst);
    BitBufferWhack(&scratch);
    return out;
}

TEST(DecoderDamage, LegacyColumnDecoders) {
    // The code tables have to be built before the first decode, and nothing below means much
    // without them.
    ASSERT_TRUE(LegacyCodesBuild());
    std::mt19937 rng(Seed(8107));
    const int rounds = Rounds();
    for (int round = 0; round < rounds; ++round) {
        for (const LegacySource &s : LegacySources(rng)) {
            const Bytes damaged = Damage(s.record, rng);
            const LegacyOutcome a = LegacyRun(s.decoder, damaged, 0x00);
            if (a.rc != 0) {
                EXPECT_RC(kLegacyDecodeFailed, a.rc) << s.decoder << " round " << round;
            }
            // Scratch space must stay below 2^24, or 16777216, even when damage has set a length
            // field to something like 0xFFFFFFFF.
            EXPECT_LT(a.scratch_allocated, uint64_t(1) << 24) << s.decoder << " round " << round;
            // What earlier uses left in the buffers never shows in a result.
            const LegacyOutcome b = LegacyRun(s.decoder, damaged, 0xA5);
            EXPECT_RC(a.rc, b.rc) << s.decoder << " round " << round;
            EXPECT_EQ(a.bytes, b.bytes) << s.decoder << " round " << round;
        }
    }
}

TEST(DecoderDamage, LegacyBaseUnpacker) {
    std::mt19937 rng(Seed(8108));
    const int rounds = Rounds();
    for (int round = 0; round < rounds; ++round) {
        for (uint32_t platform : {1u, 2u}) {
            // Zero to 39 bases, so the last packed byte is often only partly used and a record may
            // hold a header alone.
            std::vector<uint8_t> bases(rng() % 40);
            for (auto &b : bases) b = uint8_t(rng() % 4);
            const Bytes damaged = Damage(LegacyEncodeBases(platform, bases), rng);
            BitBuffer src{}, dst{};
            ASSERT_RC(0, BitBufferMake(&src, 8, damaged.size()));
            if (!damaged.empty()) std::memcpy(src.base, damaged.data(), damaged.size());
            const RC rc = LegacyUnpackBases(platform, &dst, &src);
            if (rc != 0) {
                EXPECT_RC(kLegacyDecodeFailed, rc) << platform << " round " << round;
            } else {
                // A window on the bases after the header, within the source.
                const uint64_t header = platform == 1 ? 3 : 5;
                EXPECT_EQ(2u, dst.elem_bits);
                // Counted in bits, as bases take two each: 10 bases on platform 1 need 24 + 20 =
                // 44 bits, so a source of 5 bytes is too short and one of 6 is enough.
                EXPECT_LE(header * 8 + dst.elem_count * 2, damaged.size() * 8)
                    << platform << " round " << round;
            }
            BitBufferWhack(&dst);
            BitBufferWhack(&src);
        }
    }
}

// ---- the four-quality code

const RC kQual4Bad = RC(rcZAV, rcFunction, rcExecuting, rcData, rcInvalid);

TEST(DecoderDamage, Qual4Code) {
    std::mt19937 rng(Seed(8112));
    const int rounds = Rounds();
    for (int round = 0; round < rounds; ++round) {
        const uint64_t n = rng() % 24;
        // a lies in -40 to -31 and b in 30 to 39. Encoder and decoder must be given the same pair.
        const int8_t a = int8_t(-40 + int(rng() % 10)), b = int8_t(30 + int(rng() % 10));
        std::vector<uint8_t> groups(4 * n);
        // Mixes three regular group shapes with arbitrary ones, so that different branches of the
        // code are reached.
        for (uint64_t g = 0; g < n; ++g) {
            int8_t q[4];
            switch (rng() % 4) {
            case 0:  // (-5, -5, -5, -5)
                q[0] = q[1] = q[2] = q[3] = -5;
                break;
            case 1:  // (b, a, a, a)
                q[0] = b, q[1] = q[2] = q[3] = a;
                break;
            case 2: {  // a pair on one channel, a elsewhere
                const int8_t d = int8_t(int(rng() % 60) - 30);
                q[0] = d, q[1] = q[2] = q[3] = a;
                // The partner on one of the other three channels is -d, or one off it: d = 10
                // gives -11, -10 or -9.
                q[1 + rng() % 3] = int8_t(-d + int(rng() % 3) - 1);
                break;
            }
            default:
                for (int8_t &v : q) v = int8_t(int(rng() % 81) - 40);
                break;
            }
            std::memcpy(&groups[4 * g], q, 4);
        }
        Bytes code;
        ASSERT_TRUE(zav_testing::Qual4EncodeGroups(groups.data(), n, a, b, &code));
        const Bytes damaged = Damage(code, rng);
        const auto src = Exact(damaged);
        // Decoded twice over differently filled results: a group reported
        // done has all four of its bytes written.
        std::vector<uint8_t> x(4 * n + 1, 0x00), y(4 * n + 1, 0xA5);
        const uint64_t got_x = Qual4DecodeGroups(x.data(), n, src.get(), damaged.size(), a, b);
        const uint64_t got_y = Qual4DecodeGroups(y.data(), n, src.get(), damaged.size(), a, b);
        // Stops the test here if it fails, because got_x bounds the comparison below and a larger
        // value would run past both vectors.
        ASSERT_LE(got_x, n);
        EXPECT_EQ(got_x, got_y);
        // A byte the decoder left unwritten would be 0x00 in x and 0xA5 in y, so equal ranges show
        // that each counted group was filled.
        EXPECT_TRUE(std::equal(x.begin(), x.begin() + 4 * got_x, y.begin())) << round;
        // The one byte past the n groups must keep its fill value, in this buffer and in the
        // other.
        EXPECT_EQ(0x00, x[4 * n]);
        EXPECT_EQ(0xA5, y[4 * n]);

        // The older form: a little-endian byte count N, then the code.
        Bytes stored(4);
        // The header counts bytes, not groups: 5 groups store 20.
        StoreLE32(stored.data(), uint32_t(4 * n));
        stored.insert(stored.end(), code.begin(), code.end());
        // Starts again from the undamaged code, so this blob's damage can also hit the count.
        const Bytes legacy = Damage(stored, rng);
        SignalFunction fn("ORVA_ZAV_qual4_decompress_v1", VTypeDescriptor{8, 4, vtdInt});
        ASSERT_RC(0, fn.rc);
        BitBuffer in{}, out{};
        ASSERT_RC(0, BitBufferMake(&in, 8, legacy.size()));
        if (!legacy.empty()) std::memcpy(in.base, legacy.data(), legacy.size());
        ASSERT_RC(0, BitBufferMake(&out, 8, 0));
        VLegacyBlobResult rslt{&out, vboLittleEndian};
        const RC rc = fn.desc.function.legacy(fn.desc.self, nullptr, &rslt, &in);
        if (rc != 0) {
            EXPECT_RC(kQual4Bad, rc) << round;
        } else if (legacy.size() >= 4) {
            EXPECT_EQ(32u, out.elem_bits);
            // The expected number of groups comes from the header as damaged: a count of 20 must
            // give 5 elements of 32 bits.
            EXPECT_EQ(uint64_t(LoadLE32(legacy.data())) / 4, out.elem_count) << round;
        }
        BitBufferWhack(&in);
        BitBufferWhack(&out);
    }
}

// ---- the floating-point extension

// A valid blob: b-bit mantissas, exponents raw or in zlib, count, trailer.
Bytes FpBlob(std::mt19937 &rng) {
    const uint32_t b = rng() % 24, n = rng() % 30;
    const bool is_signed = rng() % 2 != 0, raw = rng() % 2 != 0, wide = rng() % 2 != 0;
    // Mantissas are packed without gaps and rounded up to whole bytes: 3 of 5 bits take 15 bits,
    // so 2 bytes.
    Bytes out((uint64_t(b) * n + 7) / 8);
    for (auto &v : out) v = uint8_t(rng());
    Bytes exps(n);
    for (auto &e : exps) e = uint8_t(rng() % 16);
    if (raw) {
        out.insert(out.end(), exps.begin(), exps.end());
    } else {
        // Starts as the worst-case size for the buffer; compress2 then sets it to the bytes really
        // used, and only those are appended.
        uLongf size = compressBound(uLong(n));
        Bytes z(size);
        EXPECT_EQ(Z_OK, compress2(z.data(), &size, exps.data(), uLong(n), 6));
        out.insert(out.end(), z.begin(), z.begin() + size);
    }
    uint8_t count[8];
    StoreLE64(count, n);
    // In little-endian order the first four bytes are the low half, so the narrow form still holds
    // the full count, which is below 30.
    out.insert(out.end(), count, count + (wide ? 8 : 4));
    // These four describe the blob and come last, so cutting or adding bytes at the end puts other
    // values in their place.
    out.insert(out.end(), {uint8_t(b), uint8_t(is_signed), uint8_t(wide), uint8_t(raw)});
    return out;
}

TEST(DecoderDamage, FloatingPointExtension) {
    // Unlike the legacy decoders, which fail with a single code, this one may report any of these
    // four.
    const RC allowed[] = {
        RC(rcXF, rcFunction, rcUnpacking, rcData, rcUnexpected),
        RC(rcXF, rcFunction, rcUnpacking, rcBlob, rcBadVersion),
        RC(rcXF, rcFunction, rcDecoding, rcBuffer, rcInsufficient),
        RC(rcXF, rcFunction, rcDecoding, rcData, rcCorrupt),
    };
    std::mt19937 rng(Seed(8113));
    const int rounds = Rounds();
    // Each round makes only one blob here, so four times as many rounds are run.
    for (int round = 0; round < rounds * 4; ++round) {
        const Bytes damaged = Damage(FpBlob(rng), rng);
        const auto src = Exact(damaged);
        BitBuffer dst{};
        const RC rc = FpExtendDecode(src.get(), damaged.size(), 23, &dst);
        if (rc != 0) {
            EXPECT_NE(std::end(allowed), std::find(std::begin(allowed), std::end(allowed), rc))
                << "round " << round << " rc " << rc;
        } else {
            EXPECT_EQ(32u, dst.elem_bits);
        }
        BitBufferWhack(&dst);
    }
}

}  // namespace
