// The floating-point extension decoder and its export.
#include "domain/fp_extend.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "domain/signal_export.h"
#include "runtime/bit_pack.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"

namespace {

constexpr RC kUnexpected = RC(rcXF, rcFunction, rcUnpacking, rcData, rcUnexpected);

constexpr RC DecodingRC(uint32_t object, uint32_t state) {
    return RC(rcXF, rcFunction, rcDecoding, object, state);
}

}  // namespace

// Works backwards from the end of the blob: trailer, count, mantissas, and whatever is left is
// exponents. For the 12 bytes 80 03 01 08 02 00 00 00 08 00 00 01 that gives b = 8, n = 2, two
// mantissa bytes and two exponent bytes. A failure leaves *out all zero.
RC FpExtendReadLayout(const uint8_t *blob, uint64_t size, uint32_t max_bits, FpExtendLayout *out) {
    *out = FpExtendLayout{};
    if (size < 4) return kUnexpected;
    const uint8_t *trailer = blob + size - 4;
    const uint32_t b = trailer[0];
    // This test comes before any arithmetic with b, since the limit of 24 is what bounds the
    // product b * n below.
    if (b > 24 || b > max_bits) return kUnexpected;
    if (trailer[2] > 1) return RC(rcXF, rcFunction, rcUnpacking, rcBlob, rcBadVersion);
    const uint64_t width = trailer[2] == 0 ? 4 : 8;
    // Without this check the subtraction on the next line would wrap around for a blob too short
    // to hold its count.
    if (size - 4 < width) return kUnexpected;
    const uint64_t before_count = size - 4 - width;
    const uint64_t n = width == 4 ? LoadLE32(blob + before_count) : LoadLE64(blob + before_count);
    // The result holds 32-bit counts only.
    if (n > UINT32_MAX) return kUnexpected;
    const uint64_t mantissa_bits = uint64_t(b) * n;  // below 2^37
    // Rounds up to whole bytes: three fields of 3 bits are 9 bits and take 2 bytes.
    const uint64_t mantissa_bytes = mantissa_bits / 8 + (mantissa_bits % 8 != 0);
    if (mantissa_bytes > before_count) return kUnexpected;
    const uint64_t exponent_bytes = before_count - mantissa_bytes;
    const bool raw = trailer[3] != 0;
    // Raw exponents may be followed by spare bytes, which are ignored; having fewer than n is the
    // error. For a zlib stream the count can be checked only after inflating.
    if (raw && exponent_bytes < n) return kUnexpected;
    *out = FpExtendLayout{n, mantissa_bytes, exponent_bytes, b, trailer[1] != 0, raw};
    return 0;
}

// The caller owns the block handed back through *exps, which stays null on failure. Callers pass a
// layout that FpExtendReadLayout filled, as the reads here rely on its size checks.
RC FpExtendExponents(const uint8_t *blob, const FpExtendLayout &layout, int8_t **exps) {
    constexpr RC kNoMemory = RC(rcXF, rcFunction, rcUnpacking, rcMemory, rcExhausted);
    *exps = nullptr;
    const uint8_t *src = blob + layout.mantissa_bytes;
    if (layout.raw_exponents) {
        int8_t *out = static_cast<int8_t *>(MemAlloc(size_t(layout.count)));
        if (out == nullptr) return kNoMemory;
        // Converts each byte to its signed value, so 0xFD is the exponent -3.
        for (uint64_t i = 0; i < layout.count; ++i) out[i] = int8_t(src[i]);
        *exps = out;
        return 0;
    }
    // Both sizes are below 2^32: the count by the layout, the stream by the
    // buffer it lies in.
    if (layout.exponent_bytes > UINT_MAX) return kUnexpected;
    // The buffer follows the output up to n: a short stream claiming many
    // values costs what it really inflates to.
    uint64_t cap = std::min<uint64_t>(
        layout.count, std::max<uint64_t>(uint64_t(1) << 16, layout.exponent_bytes * 4));
    // With a count of 0 the capacity is 0 too, but inflate still has to run to see that the stream
    // ends properly, and it refuses a null output pointer. This byte gives it an address and is
    // never written, as avail_out is 0.
    uint8_t none = 0;
    uint8_t *out = static_cast<uint8_t *>(MemAlloc(size_t(cap)));
    if (out == nullptr) return kNoMemory;
    z_stream zs{};
    zs.next_in = const_cast<Bytef *>(src);
    zs.avail_in = uInt(layout.exponent_bytes);
    zs.next_out = cap != 0 ? out : &none;
    // The capacity never exceeds the count, which the layout limits to 32 bits, so the cast loses
    // nothing.
    zs.avail_out = uInt(cap);
    int z = inflateInit_(&zs, zlibVersion(), int(sizeof zs));
    if (z != Z_OK) {
        MemFree(out);
        return z == Z_MEM_ERROR ? DecodingRC(rcMemory, rcExhausted)
                                : DecodingRC(rcNoObj, rcUnexpected);
    }
    for (;;) {
        z = inflate(&zs, Z_FINISH);
        // Goes round again only if the output is full and may still grow. A cut stream stops with
        // room left over, and a stream holding more than n values stops once the capacity has
        // reached n; both leave the loop with Z_BUF_ERROR.
        if (z != Z_BUF_ERROR || zs.avail_out != 0 || cap == layout.count) break;
        // Doubles up to the count: for 100,000 values starting at 65,536, the next and last size
        // is 100,000.
        const uint64_t grown = std::min(layout.count, cap * 2);
        uint8_t *larger = static_cast<uint8_t *>(MemResize(out, size_t(grown)));
        if (larger == nullptr) {
            inflateEnd(&zs);
            MemFree(out);
            return kNoMemory;
        }
        out = larger;
        // The block may have moved, so the output pointer is set anew. At this point cap is still
        // the old size, all of it filled, and inflating continues right behind it.
        zs.next_out = out + cap;
        zs.avail_out = uInt(grown - cap);
        cap = grown;
    }
    // total_out adds up over every round of the loop, so it is the full number of exponents.
    const uint64_t written = zs.total_out;
    RC rc = 0;
    if (z != Z_STREAM_END) {
        inflateEnd(&zs);
        switch (z) {
        case Z_OK:
        // Covers both a stream that breaks off early and one that inflates to more than n values.
        case Z_BUF_ERROR:
            rc = DecodingRC(rcBuffer, rcInsufficient);
            break;
        case Z_NEED_DICT:
        case Z_DATA_ERROR:
            rc = DecodingRC(rcData, rcCorrupt);
            break;
        case Z_MEM_ERROR:
            rc = DecodingRC(rcMemory, rcExhausted);
            break;
        default:
            rc = DecodingRC(rcNoObj, rcUnexpected);
            break;
        }
    } else if (inflateEnd(&zs) != Z_OK) {
        rc = DecodingRC(rcParam, rcInvalid);
    } else if (written != layout.count) {
        // A stream that ends early would leave exponents undefined.
        rc = DecodingRC(rcData, rcCorrupt);
    }
    if (rc != 0) {
        MemFree(out);
        return rc;
    }
    *exps = reinterpret_cast<int8_t *>(out);
    return 0;
}

// Each 32-bit slot is read as an integer and overwritten with the bits of its float, so running
// this twice over the same buffer would give nonsense.
void FpExtendValues(void *values, const int8_t *exps, const FpExtendLayout &layout) {
    uint8_t *v = static_cast<uint8_t *>(values);
    const int b = int(layout.bits);
    for (uint64_t i = 0; i < layout.count; ++i) {
        const uint32_t m = Load32(v + i * 4);
        float f;
        if (!layout.is_signed) {
            // The integer is exact in a double, so the value is rounded just once, on the way to
            // float. With m = 128, b = 8 and e = 1 it is 128 * 2^-7 = 1.0.
            f = float(std::ldexp(double(m), exps[i] - b));
        } else {
            // b = 0 holds no bits: the value is 0.
            const int32_t s = b == 0 ? 0 : int32_t(m << (32 - b)) >> (32 - b);
            // The sign takes one of the b bits, hence the extra 1 in the exponent. With b = 8 and
            // e = 1, the field 192 is shifted to the top and back to become -64, and -64 * 2^-6 =
            // -1.0.
            f = float(std::ldexp(double(float(s)), exps[i] - b + 1));
        }
        uint32_t out;
        static_assert(sizeof out == sizeof f);
        std::memcpy(&out, &f, sizeof out);
        Store32(v + i * 4, out);
    }
}

// Checks the layout, inflates or copies the exponents, unpacks the mantissas into dst and scales
// them there. A blob refused by its layout leaves dst as it was; from then on its old content is
// gone, whatever the outcome.
RC FpExtendDecode(const uint8_t *blob, uint64_t size, uint32_t max_bits, BitBuffer *dst) {
    FpExtendLayout layout;
    RC rc = FpExtendReadLayout(blob, size, max_bits, &layout);
    if (rc != 0) return rc;
    BitBufferWhack(dst);
    // The exponents first: with no mantissas (b = 0) only their stream
    // bounds the count, and the result is made for a count it really holds.
    int8_t *exps = nullptr;
    if ((rc = FpExtendExponents(blob, layout, &exps)) != 0) return rc;
    // A failed allocation and an empty result leave by the same way: rc tells them apart, and the
    // exponents are freed in both cases.
    if ((rc = BitBufferMake(dst, 32, layout.count)) != 0 || layout.count == 0) {
        MemFree(exps);
        return rc;
    }
    // There are no mantissa bits to unpack, so the slots are zeroed by hand; the scaling below
    // then turns each into 0.0 whatever its exponent.
    if (layout.bits == 0) {
        for (uint64_t i = 0; i < layout.count; ++i) Store32(dst->base + i * 4, 0);
    } else {
        uint64_t written = 0;
        rc = BitUnpack(layout.bits, 32, blob, 0, uint64_t(layout.bits) * layout.count, nullptr,
                       dst->base, layout.count * 4, &written);
    }
    if (rc == 0) FpExtendValues(dst->base, exps, layout);
    MemFree(exps);
    return rc;
}

namespace {

RC FpExtendFunc(void *self, const VFunctionInfo *, VLegacyBlobResult *rslt, const BitBuffer *src) {
    // The pointer is the number itself, put there by FpExtendMake, and must not be dereferenced.
    const uint32_t max_bits = uint32_t(reinterpret_cast<uintptr_t>(self));
    const uint64_t bits = src->elem_bits * src->elem_count;  // a buffer's bits fit 2^35
    const uint64_t size = bits / 8 + (bits % 8 != 0);
    RC rc = FpExtendDecode(src->base, size, max_bits, rslt->dst);
    if (rc != 0) return rc;
    rslt->byte_order = 1;
    return 0;
}

// The constant U32 bits becomes the self.
RC FpExtendMake(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
                const VFactoryParams *cp, const VFunctionParams *) {
    constexpr RC kBadBits = RC(rcWEX, rcFunction, rcConstructing, rcRange, rcIncorrect);
    if (cp->argc < 1 || cp->argv[0].count < 1 || cp->argv[0].data == nullptr) return kBadBits;
    const uint32_t bits = Load32(cp->argv[0].data);
    // Stricter than the limit of 24 in the layout check, so through the export a blob with b = 24
    // is refused under every constant.
    if (bits < 1 || bits > 23) return kBadBits;
    // Storing the number in the pointer needs no allocation, so there is nothing to release with
    // the function.
    rslt->self = reinterpret_cast<void *>(uintptr_t(bits));
    rslt->function.legacy = FpExtendFunc;
    rslt->variant = vftLegacyBlob;
    return 0;
}

}  // namespace

SIGNAL_DESCRIBE(ORVA_fp_extend, FpExtendMake)
