#include "xform/fzip.h"

#include <zlib.h>

#include <cmath>
#include <cstring>

#include "engine/transform_protocol.h"
#include "runtime/bit_buffer.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"
#include "xform/xform.h"
#include "xform/zlib_oneshot.h"

namespace {

constexpr RC kNoFit = XformExecRC(rcBuffer, rcInsufficient);
constexpr RC kCorrupt = XformExecRC(rcData, rcCorrupt);

// The smallest magnitude with an exponent byte: frexp exponent -126.
constexpr float kSmallest = 0x1p-127f;

// One value's exponent byte and field; false for an infinity or a NaN.
bool EncodeOne(float x, uint32_t a, uint8_t *e, uint32_t *g) {
    *e = 0;
    *g = 0;
    if (!std::isfinite(x)) return false;
    uint32_t sign = 0;
    if (std::signbit(x)) {
        sign = 1;
        x = -x;
    }
    if (x < kSmallest) return true;  // also both zeros
    int p;
    const float m = std::frexp(x, &p);
    const uint32_t t = uint32_t(m * 16777216.0f);  // 2^23 <= t < 2^24
    // The implicit bit and the top a - 1 fraction bits.
    const uint32_t keep = ~(0x7FFFFFu >> (a - 1));
    const uint32_t ulp = keep & (~keep + 1);
    uint32_t v = t & keep;
    const float down = std::ldexp(float(v), p - 24);
    const float up = std::ldexp(float(v + ulp), p - 24);
    // Ties keep the truncated value; rounding up may carry into the next
    // power of two, which frexp of the rounded value sorts out.
    if (x - down > up - x) {
        const float m2 = std::frexp(up, &p);
        v = uint32_t(m2 * 16777216.0f) & keep;
    }
    *e = uint8_t(p + 127);
    *g = ((v & 0x7FFFFF) | (sign << 23)) >> (24 - a);
    return true;
}

// The field of value i: at most 31 bits from its byte on, so one big-endian
// word holds it; near the end the missing bytes read as 0.
inline uint32_t FieldAt(const uint8_t *fields, uint64_t bytes, uint64_t i, uint32_t a) {
    const uint64_t bit = i * a, at = bit >> 3;
    uint32_t word;
    if (at + 4 <= bytes) {
        word = LoadBE32(fields + at);
    } else {
        word = 0;
        for (uint64_t k = 0; k < 4; ++k) word = (word << 8) | (at + k < bytes ? fields[at + k] : 0);
    }
    return (word << (bit & 7)) >> (32 - a);
}

// Exponent bytes 0 and 1: zero, and values at the bottom of the range that
// need rounding to a denormal float.
__attribute__((noinline)) uint32_t DecodeSmall(uint32_t e, uint32_t w) {
    if (e == 0 && w == 0) return 0;
    double d = std::ldexp(double(0x800000 | (w & 0x7FFFFF)), int(e) - 151);
    if (w >> 23) d = -d;
    const float v = float(d);
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

inline uint32_t DecodeOne(uint32_t e, uint32_t f, uint32_t a) {
    const uint32_t w = (f << (24 - a)) & 0xFFFFFF;
    // Normal results: the bits are the exponent byte less one and the fraction.
    if (__builtin_expect(e >= 2, 1)) return ((w >> 23) << 31) | ((e - 1) << 23) | (w & 0x7FFFFF);
    return DecodeSmall(e, w);
}

// The decoding loop for one field width, so that shifts and strides are
// constants. Eight fields take exactly A bytes: each group of eight is read
// with word loads at fixed offsets; the last bytes, where a word would reach
// past the fields, go value by value.
template <uint32_t A>
void DecodeFixed(const uint8_t *src, uint64_t n, uint8_t *out) {
    const uint8_t *fields = src + n;
    const uint64_t field_bytes = (n * A + 7) / 8;
    constexpr uint64_t kReach = ((7 * A) >> 3) + 8;  // bytes a group's loads touch
    uint64_t i = 0;
    for (; i + 8 <= n && (i / 8) * A + kReach <= field_bytes; i += 8) {
        const uint8_t *group = fields + (i / 8) * A;
        uint32_t values[8];
        bool small = false;
#pragma GCC unroll 8
        for (uint32_t j = 0; j < 8; ++j) {
            const uint32_t at = j * A;
            const uint32_t f = uint32_t((LoadBE64(group + (at >> 3)) << (at & 7)) >> (64 - A));
            const uint32_t w = (f << (24 - A)) & 0xFFFFFF;
            const uint32_t e = src[i + j];
            small |= e < 2;
            values[j] = ((w >> 23) << 31) | ((e - 1) << 23) | (w & 0x7FFFFF);
        }
        if (__builtin_expect(small, 0)) {
            for (uint32_t j = 0; j < 8; ++j)
                values[j] = DecodeOne(src[i + j], FieldAt(fields, field_bytes, i + j, A), A);
        }
        std::memcpy(out + 4 * i, values, sizeof values);
    }
    for (; i < n; ++i) {
        const uint32_t bits = DecodeOne(src[i], FieldAt(fields, field_bytes, i, A), A);
        std::memcpy(out + 4 * i, &bits, sizeof bits);
    }
}

typedef void (*Decoder)(const uint8_t *src, uint64_t n, uint8_t *out);

template <uint32_t... A>
constexpr Decoder kDecoderTable[] = {DecodeFixed<A>...};

constexpr const Decoder *kDecoders = kDecoderTable<1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                                                   15, 16, 17, 18, 19, 20, 21, 22, 23, 24>;

// ceil(bits * count / 8), false when the product does not fit in 64 bits.
bool ByteSize(uint64_t bits, uint64_t count, uint64_t *bytes) {
    uint64_t total;
    if (__builtin_mul_overflow(bits, count, &total)) return false;
    *bytes = total / 8 + (total % 8 != 0);
    return true;
}

struct FloatZipSelf {
    uint32_t mantissa;
};

// Releases a scratch buffer on every path.
struct Scratch {
    BitBuffer buf{};
    ~Scratch() { BitBufferWhack(&buf); }
};

RC FloatZipBlob(void *self, const VFunctionInfo *, VBlobFuncDst *dst, const VBlobFuncSrc *src,
                VBlobHeader *hdr) {
    const uint32_t a = static_cast<const FloatZipSelf *>(self)->mantissa;
    uint64_t src_bits, capacity;
    if (__builtin_mul_overflow(src->elem_bits, src->elem_count, &src_bits) ||
        !ByteSize(dst->elem_bits, dst->elem_count, &capacity))
        return kNoFit;
    const uint64_t n = src_bits / 32;
    Scratch scratch;
    RC rc = BitBufferMake(&scratch.buf, 8, 4 * n);
    if (rc != 0) return rc;
    VBlobHeaderSetVersion(hdr, 0);
    if ((rc = VBlobHeaderAddOp(hdr, 0)) != 0 || (rc = VBlobHeaderAddArg(hdr, a)) != 0) return rc;
    if ((rc = FloatZipEncodeValues(src->base, n, a, scratch.buf.base)) != 0) return rc;

    static const ZlibOutcomeRCs kDeflate = {
        XformExecRC(rcMemory, rcExhausted), XformExecRC(rcParam, rcInvalid),
        XformExecRC(rcSelf, rcUnexpected),  kNoFit,
        XformExecRC(rcSelf, rcUnexpected),  XformExecRC(rcSelf, rcUnexpected),
        XformExecRC(rcSelf, rcUnexpected),  XformExecRC(rcSelf, rcUnexpected),
        XformExecRC(rcSelf, rcUnexpected),
    };
    uint64_t written;
    rc = ZlibDeflateOnce(dst->base, capacity, &written, scratch.buf.base, FloatZipEncodedSize(n, a),
                         1, Z_RLE, kDeflate);
    if (rc != 0 && rc != kNoFit) return rc;
    dst->elem_bits = 1;
    dst->byte_order = 0;
    if (written == 0) return kNoFit;
    dst->elem_count = written * 8;
    return 0;
}

RC FloatUnzipBlob(void *, const VFunctionInfo *, VBlobFuncDst *dst, const VBlobFuncSrc *src,
                  VBlobHeader *hdr) {
    if (VBlobHeaderVersion(hdr) != 0) return XformExecRC(rcParam, rcBadVersion);
    uint8_t op;
    RC rc = VBlobHeaderNextOp(hdr, &op);
    if (rc != 0) return rc;
    if (op != 0) return XformExecRC(rcParam, rcUnexpected);
    uint64_t room, src_bytes, dst_bits;
    if (!ByteSize(dst->elem_bits, dst->elem_count, &room) ||
        !ByteSize(src->elem_bits, src->elem_count, &src_bytes))
        return kCorrupt;
    dst_bits = dst->elem_bits * dst->elem_count;
    Scratch scratch;
    if ((rc = BitBufferMake(&scratch.buf, 8, room)) != 0) return rc;

    static const ZlibOutcomeRCs kInflate = {
        XformExecRC(rcMemory, rcExhausted),
        XformExecRC(rcNoObj, rcUnexpected),
        XformExecRC(rcNoObj, rcUnexpected),
        XformExecRC(rcMemory, rcInsufficient),
        kCorrupt,
        kCorrupt,
        XformExecRC(rcMemory, rcExhausted),
        XformExecRC(rcNoObj, rcUnexpected),
        kCorrupt,
    };
    uint64_t size, consumed;
    rc = ZlibInflateOnce(scratch.buf.base, room, &size, src->base, src_bytes, &consumed,
                         kZlibRawWindow, kInflate);
    if (rc != 0) return rc;

    int64_t arg;
    if ((rc = VBlobHeaderNextArg(hdr, &arg)) != 0) return rc;
    // A stored width outside 1..24 would shift fields past the 24-bit word.
    const uint32_t a = uint32_t(arg) & 0xFF;
    if (a < 1 || a > 24) return kCorrupt;
    const uint64_t n = 8 * size / (a + 8);
    if (dst_bits / 32 < n) return kNoFit;
    dst->elem_bits = 32;
    dst->elem_count = n;
    dst->byte_order = vboNative;
    FloatZipDecodeValues(scratch.buf.base, n, a, dst->base);
    return 0;
}

RC FloatZipMake(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
                const VFactoryParams *cp, const VFunctionParams *) {
    // Schema text may leave the constant out: that is no width either.
    uint32_t a = 0;
    if (cp->argc >= 1 && cp->argv[0].count >= 1 && cp->argv[0].data != nullptr)
        std::memcpy(&a, cp->argv[0].data, sizeof a);
    if (a < 1 || a > 24) return XformFactoryRC(rcXF, rcParam, rcInvalid);
    auto *self = static_cast<FloatZipSelf *>(MemAlloc(sizeof(FloatZipSelf)));
    if (self == nullptr) return XformFactoryRC(rcXF, rcMemory, rcExhausted);
    self->mantissa = a;
    rslt->self = self;
    rslt->whack = MemFree;
    rslt->function.blob = FloatZipBlob;
    rslt->variant = vftBlob;
    return 0;
}

RC FloatUnzipMake(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
                  const VFactoryParams *, const VFunctionParams *) {
    rslt->function.blob = FloatUnzipBlob;
    rslt->variant = vftBlob;
    return 0;
}

}  // namespace

uint64_t FloatZipEncodedSize(uint64_t n, uint32_t a) {
    return n + (n * a + 7) / 8;
}

RC FloatZipEncodeValues(const void *src, uint64_t n, uint32_t a, uint8_t *dst) {
    const uint8_t *in = static_cast<const uint8_t *>(src);
    uint8_t *fields = dst + n;
    // Fields gather below the pending bits; every 32 bits go out big-endian.
    uint64_t acc = 0;
    uint32_t pending = 0;
    for (uint64_t i = 0; i < n; ++i) {
        float x;
        std::memcpy(&x, in + 4 * i, sizeof x);
        uint32_t g;
        if (!EncodeOne(x, a, &dst[i], &g)) return kNoFit;
        acc = (acc << a) | g;
        pending += a;
        if (pending >= 32) {
            pending -= 32;
            StoreBE32(fields, uint32_t(acc >> pending));
            fields += 4;
            acc &= (uint64_t(1) << pending) - 1;
        }
    }
    if (pending != 0) {
        const uint32_t tail = uint32_t(acc << (32 - pending));
        for (uint32_t b = 0; b * 8 < pending; ++b) fields[b] = uint8_t(tail >> (24 - 8 * b));
    }
    return 0;
}

void FloatZipDecodeValues(const uint8_t *src, uint64_t n, uint32_t a, void *dst) {
    if (a >= 1 && a <= 24) kDecoders[a - 1](src, n, static_cast<uint8_t *>(dst));
}

XFORM_DESCRIBE(wex_fzip, FloatZipMake, kXformInterfaceV1)
XFORM_DESCRIBE(wex_funzip, FloatUnzipMake, kXformInterfaceV1)
