/*
 * Drives the decoder through its exported factory and function, never by calling the decoding
 * steps directly. Blobs are either written out by hand or packed by Blob(), and Call() builds the
 * function, runs it on one blob and returns the code, floats and byte order. The tests cover the
 * scaling arithmetic, the range of the constant, the memory spent on a false count and the error
 * code for each kind of malformed blob. Several bad blobs are good ones with a byte changed or a
 * stretch cut out, so their indexes depend on the exact layout of the arrays here.
 */
#include "domain/fp_extend.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "domain/signal_test_util.h"
#include "runtime/byte_order.h"
#include "testsupport/rc_expect.h"

namespace {

using Bytes = std::vector<uint8_t>;

const RC kUnexpected = RC(rcXF, rcFunction, rcUnpacking, rcData, rcUnexpected);

// Two unsigned 8-bit mantissas with raw exponents: 128 x 2^(1 - 8) = 1.0 and
// 3 x 2^(8 - 8) = 3.0.
const Bytes kRawBlob{
    0x80, 0x03,              // mantissas: 128, 3 (8 bits each)
    0x01, 0x08,              // raw exponents: 1, 8
    0x02, 0x00, 0x00, 0x00,  // count n = 2, u32 little-endian
    0x08,                    // trailer: b = 8
    0x00,                    //   unsigned mantissas
    0x00,                    //   4-byte count
    0x01,                    //   raw exponents
};

// The same values with the exponents in a zlib stream.
const Bytes kZlibBlob{
    0x80, 0x03,                                                  // mantissas: 128, 3
    0x78, 0xDA, 0x63, 0xE4, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x0A,  // zlib of 01 08
    0x02, 0x00, 0x00, 0x00,                                      // n = 2
    0x08, 0x00, 0x00,                                            // b = 8, unsigned, 4-byte count
    0x00,                                                        // zlib exponents
};

// values is filled only when rc is 0, so a failed call compares equal to an empty list.
struct Decoded {
    RC rc = 0;
    std::vector<float> values;
    uint32_t byte_order = 0;
};

// Through the export, from a heap copy of exactly the blob's bytes.
Decoded Call(const Bytes &blob, uint32_t bits_constant = 23) {
    Decoded out;
    const VFactoryParam bits{VTypeDescriptor{32, 1, vtdUint}, 1, &bits_constant};
    SignalFunction fn("ORVA_fp_extend", VTypeDescriptor{32, 1, vtdFloat}, {bits});
    // ADD_FAILURE records the failure but does not leave the function, so the return below is
    // needed to avoid calling through a pointer that is not there.
    if (fn.rc != 0 || fn.desc.variant != vftLegacyBlob) {
        ADD_FAILURE() << "no legacy function";
        out.rc = fn.rc;
        return out;
    }
    // The self is a plain number, so the descriptor must not ask for any cleanup.
    EXPECT_EQ(nullptr, fn.desc.whack);
    BitBuffer src{}, dst{};
    EXPECT_RC(0, BitBufferMake(&src, 8, blob.size()));
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!blob.empty()) std::memcpy(src.base, blob.data(), blob.size());
    // Starts with 8-bit elements, so the check for 32 below shows that the decoder made the buffer
    // anew.
    EXPECT_RC(0, BitBufferMake(&dst, 8, 0));
    VLegacyBlobResult rslt{&dst, vboLittleEndian};
    out.rc = fn.desc.function.legacy(fn.desc.self, nullptr, &rslt, &src);
    out.byte_order = rslt.byte_order;
    if (out.rc == 0) {
        EXPECT_EQ(32u, dst.elem_bits);
        out.values.resize(dst.elem_count);
        if (dst.elem_count != 0) std::memcpy(out.values.data(), dst.base, dst.elem_count * 4);
    }
    BitBufferWhack(&src);
    BitBufferWhack(&dst);
    return out;
}

// A blob of n values of b bits: mantissas packed MSB first, then the
// exponents (raw or zlib), count, trailer.
Bytes Blob(uint32_t b, bool is_signed, const std::vector<uint32_t> &mantissas,
           const std::vector<int8_t> &exps, bool raw = true, bool wide_count = false) {
    // Rounds up to whole bytes, and the unused low bits of the last one stay 0.
    Bytes out((b * mantissas.size() + 7) / 8, 0);
    for (size_t i = 0; i < mantissas.size(); ++i)
        for (uint32_t k = 0; k < b; ++k)
            if (mantissas[i] >> (b - 1 - k) & 1) {
                // Bits are numbered from the top of the first byte. With b = 3 the values 1, 2, 3
                // are 001 010 011 and pack to 0x29 0x80.
                const size_t bit = i * b + k;
                out[bit / 8] |= uint8_t(0x80 >> (bit % 8));
            }
    if (raw) {
        for (int8_t e : exps) out.push_back(uint8_t(e));
    } else {
        // compressBound gives the worst case; compress2 then lowers size to the real length, and
        // only that many bytes are appended.
        uLongf size = compressBound(uLong(exps.size()));
        Bytes z(size);
        EXPECT_EQ(Z_OK, compress2(z.data(), &size, reinterpret_cast<const Bytef *>(exps.data()),
                                  uLong(exps.size()), 9));
        out.insert(out.end(), z.begin(), z.begin() + size);
    }
    uint8_t count[8];
    // The count comes from the mantissas alone, so a caller can pass a different number of
    // exponents to build a faulty blob. Being little-endian, the first four bytes of the 8-byte
    // form are also the 4-byte form.
    StoreLE64(count, mantissas.size());
    out.insert(out.end(), count, count + (wide_count ? 8 : 4));
    // b is written unchecked, so that blobs with too large a width can be built as well.
    out.insert(out.end(), {uint8_t(b), uint8_t(is_signed), uint8_t(wide_count), uint8_t(raw)});
    return out;
}

TEST(FpExtend, DecodesTheHandBuiltBlobAndItsZlibTwin) {
    // These bytes are written out by hand, so this test does not depend on the packing in Blob().
    for (const Bytes *blob : {&kRawBlob, &kZlibBlob}) {
        Decoded got = Call(*blob);
        ASSERT_RC(0, got.rc);
        EXPECT_EQ((std::vector<float>{1.0f, 3.0f}), got.values);
        EXPECT_EQ(1u, got.byte_order);
    }
}

TEST(FpExtend, ScalesMantissasByTheirExponents) {
    // Worked values: 128 with b = 8 and e = -3 is 2^7 * 2^-11 = 0.0625. The signed 23-bit field of
    // all ones is -1, scaled by 2^(0 - 23 + 1) to -1/4194304. In the 3-bit case e equals b, so the
    // mantissas come out unchanged.
    struct Case {
        const char *what;
        uint32_t b;
        bool is_signed;
        std::vector<uint32_t> m;
        std::vector<int8_t> e;
        std::vector<float> values;
    } cases[] = {
        {"unsigned 128, e 1", 8, false, {128}, {1}, {1.0f}},
        {"signed 192 is -64", 8, true, {192}, {1}, {-1.0f}},
        {"signed positive", 8, true, {64}, {1}, {1.0f}},
        {"negative exponent", 8, false, {128}, {-3}, {0.0625f}},
        {"3-bit fields", 3, false, {1, 2, 3}, {3, 3, 3}, {1.0f, 2.0f, 3.0f}},
        {"23-bit signed -1", 23, true, {0x7FFFFF}, {0}, {-1.0f / 4194304.0f}},
        {"23-bit unsigned", 23, false, {0x7FFFFF}, {23}, {8388607.0f}},
        // 3 x 2^-151 lies below the least subnormal float, 2^-149: it rounds up to it.
        {"rounds to a float", 23, false, {3}, {-128}, {std::ldexp(1.0f, -149)}},
        {"largest exponent", 1, false, {1}, {127}, {float(std::ldexp(1.0, 126))}},
        {"b = 0 gives zeros", 0, false, {0, 0}, {5, -5}, {0.0f, 0.0f}},
        {"b = 0 signed", 0, true, {0}, {5}, {0.0f}},
        {"no values", 8, false, {}, {}, {}},
    };
    for (const Case &c : cases)
        for (bool raw : {true, false})
            for (bool wide : {false, true}) {
                // Every case runs with raw and zlib exponents and with both count widths, and must
                // give the same floats each time.
                Decoded got = Call(Blob(c.b, c.is_signed, c.m, c.e, raw, wide));
                EXPECT_RC(0, got.rc) << c.what;
                EXPECT_EQ(c.values, got.values) << c.what << " raw " << raw << " wide " << wide;
            }
}

TEST(FpExtend, FactoryTakesBitsOneToTwentyThree) {
    const RC bad = RC(rcWEX, rcFunction, rcConstructing, rcRange, rcIncorrect);
    // The values just outside the range, 0 and 24, matter most here; the accepted ends, 1 and 23,
    // follow below.
    for (uint32_t bits : {0u, 24u, 32u, 0xFFFFFFFFu}) {
        const VFactoryParam p{VTypeDescriptor{32, 1, vtdUint}, 1, &bits};
        SignalFunction fn("ORVA_fp_extend", VTypeDescriptor{32, 1, vtdFloat}, {p});
        EXPECT_RC(bad, fn.rc) << bits;
    }
    for (uint32_t bits : {1u, 23u}) {
        const VFactoryParam p{VTypeDescriptor{32, 1, vtdUint}, 1, &bits};
        SignalFunction fn("ORVA_fp_extend", VTypeDescriptor{32, 1, vtdFloat}, {p});
        EXPECT_RC(0, fn.rc) << bits;
    }
}

// The process's peak resident bytes since the last reset, or -1 where the
// system does not keep one that can be reset.
int64_t PeakResidentBytes(bool reset) {
    if (reset) {
        std::ofstream clear("/proc/self/clear_refs");
        // On Linux, writing 5 to clear_refs sets the peak back to the present resident size. The
        // flush forces the write now, so that a refusal shows up in the stream state.
        if (!(clear << "5" << std::flush)) return -1;
    }
    std::ifstream status("/proc/self/status");
    std::string line;
    // The kernel reports VmHWM in kB, hence the factor 1024.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return int64_t(std::stoll(line.substr(6))) * 1024;
    return -1;
}

// b = 0 stores no mantissas, so only the exponent stream bounds the count: a
// few bytes of zlib claiming 2^26 values must fail on what the stream holds,
// not first make (and zero) the 256 MiB result.
TEST(FpExtend, AShortStreamClaimingManyValuesCostsWhatItHolds) {
    // The stream is a valid one for a single exponent; the false count is added after it by hand,
    // since Blob() would need the mantissas themselves.
    uLongf zsize = compressBound(1);
    Bytes blob(zsize);
    const uint8_t one = 1;
    ASSERT_EQ(Z_OK, compress2(blob.data(), &zsize, &one, 1, 9));
    blob.resize(zsize);
    uint8_t count[4];
    StoreLE32(count, uint32_t(1) << 26);
    blob.insert(blob.end(), count, count + 4);
    blob.insert(blob.end(), {0, 0, 0, 0});  // b = 0, unsigned, 4-byte count, zlib exponents
    // Taken after the blob is built and just before the call, so the difference below is what
    // decoding adds.
    const int64_t before = PeakResidentBytes(true);
    if (before < 0) GTEST_SKIP() << "no resettable peak resident size";
    // The stream ends cleanly after 1 value where 2^26 are claimed, which is the corrupt outcome
    // and not the insufficient one.
    EXPECT_RC(RC(rcXF, rcFunction, rcDecoding, rcData, rcCorrupt), Call(blob).rc);
    // 32 MiB is far above the 64 KiB the exponent buffer starts with, yet below the 64 MiB that a
    // buffer for all the claimed exponents would take if it were filled.
    EXPECT_LT(PeakResidentBytes(false) - before, int64_t(32) << 20);
}

TEST(FpExtend, ChecksEverySizeAndTheZlibOutcome) {
    const Bytes ok = Blob(8, false, {128, 3}, {1, 8});
    Bytes long_count = Blob(8, false, {128}, {1}, true, true);
    // The last 12 bytes are the 8-byte count and the trailer, so the eighth from the end is the
    // lowest byte of the count's high word.
    long_count[long_count.size() - 8] = 1;  // n's high word: 2^32 + 1
    Bytes bad_form = kRawBlob;
    // The second byte from the end is trailer[2], which selects the count form.
    bad_form[bad_form.size() - 2] = 2;
    Bytes corrupt = kZlibBlob;
    // Index 4 is the first byte after the two mantissas and the two-byte zlib header.
    corrupt[4] ^= 0xFF;  // inside the deflate data
    Bytes bad_check = kZlibBlob;
    // Both exponents still inflate correctly here; only the checksum at the end of the stream
    // disagrees.
    bad_check[11] ^= 0x01;                                          // the Adler-32 of the exponents
    const Bytes zlib_short = Blob(8, false, {128, 3}, {1}, false);  // inflates to 1 byte
    Bytes zlib_long = Blob(8, false, {128}, {1, 8}, false);         // inflates to 2 bytes
    const Bytes zlib_cut = [] {
        Bytes b = kZlibBlob;
        // This takes out the four checksum bytes, so both exponents inflate but zlib never reports
        // the end of the stream.
        b.erase(b.begin() + 8, b.begin() + 12);  // the stream's end goes
        return b;
    }();
    // The cut copies of ok are sized to fail one check each. Without its first 3 bytes, 1 byte is
    // left before the count where the mantissas need 2. Without its first byte, 3 are left: 2 for
    // mantissas and 1 for the two exponents.
    struct Case {
        const char *what;
        Bytes blob;
        uint32_t constant;
        RC rc;
    } cases[] = {
        {"empty", {}, 23, kUnexpected},
        {"short trailer", {8, 0, 0}, 23, kUnexpected},
        {"trailer only", {8, 0, 0, 1}, 23, kUnexpected},
        {"no full count", {2, 0, 0, 8, 0, 0, 1}, 23, kUnexpected},
        {"no full 8-byte count", {2, 0, 0, 0, 8, 0, 1, 1}, 23, kUnexpected},
        {"b above 24", Blob(25, false, {1}, {0}), 23, kUnexpected},
        {"b = 24 above every constant", Blob(24, false, {1}, {0}), 23, kUnexpected},
        {"b above the constant", Blob(20, false, {1}, {0}), 16, kUnexpected},
        {"count form 2", bad_form, 23, RC(rcXF, rcFunction, rcUnpacking, rcBlob, rcBadVersion)},
        {"count of 2^32 or more", long_count, 23, kUnexpected},
        {"mantissas over the count", Bytes(ok.begin() + 3, ok.end()), 23, kUnexpected},
        {"short raw exponents", Bytes(ok.begin() + 1, ok.end()), 23, kUnexpected},
        {"zlib short", zlib_short, 23, RC(rcXF, rcFunction, rcDecoding, rcData, rcCorrupt)},
        {"zlib long", zlib_long, 23, RC(rcXF, rcFunction, rcDecoding, rcBuffer, rcInsufficient)},
        {"zlib cut", zlib_cut, 23, RC(rcXF, rcFunction, rcDecoding, rcBuffer, rcInsufficient)},
        {"zlib corrupt", corrupt, 23, RC(rcXF, rcFunction, rcDecoding, rcData, rcCorrupt)},
        {"zlib check", bad_check, 23, RC(rcXF, rcFunction, rcDecoding, rcData, rcCorrupt)},
        {"no zlib stream", Bytes{0x80, 0x01, 0, 0, 0, 8, 0, 0, 0}, 23,
         RC(rcXF, rcFunction, rcDecoding, rcBuffer, rcInsufficient)},
    };
    for (const Case &c : cases) EXPECT_RC(c.rc, Call(c.blob, c.constant).rc) << c.what;
    // The uncut blob decodes, so the failures of its shortened copies come from the cutting.
    EXPECT_RC(0, Call(ok).rc);
    // A width equal to the constant is accepted: the limit is inclusive.
    EXPECT_RC(0, Call(Blob(16, false, {1}, {0}), 16).rc);
}

}  // namespace
