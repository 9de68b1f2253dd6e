// Positions and their exports.
#include "domain/position.h"

#include <algorithm>

#include "domain/signal_export.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

void PositionRampFill(void *dst, uint32_t bits, uint32_t start, uint64_t first, uint64_t count) {
    uint8_t *out = static_cast<uint8_t *>(dst);
    if (bits == 16) {
        for (uint64_t i = first; i < first + count; ++i) Store16(out + i * 2, uint16_t(start + i));
    } else {
        for (uint64_t i = first; i < first + count; ++i) Store32(out + i * 4, uint32_t(start + i));
    }
}

namespace {

// A new block holding n positions.
RC RampMake(BitBuffer *out, uint32_t bits, uint32_t start, uint64_t n) {
    RC rc = BitBufferMake(out, bits, n);
    if (rc != 0) return rc;
    PositionRampFill(out->base, bits, start, 0, n);
    return 0;
}

}  // namespace

RC PositionRampInit(PositionRamp *self, uint32_t bits, uint32_t start) {
    *self = PositionRamp{BitBuffer{}, bits, start};
    return RampMake(&self->ramp, bits, start, kPositionRampInitial);
}

RC PositionRampWindow(PositionRamp *self, uint64_t n, BitBuffer *dst) {
    BitBufferWhack(dst);
    if (n > self->ramp.elem_count) {
        // Doubling keeps slowly growing rows from refilling the ramp each time.
        uint64_t grow = self->ramp.elem_count * 2;
        if (grow < n) grow = n;
        BitBuffer larger{};
        RC rc = RampMake(&larger, self->bits, self->start, grow);
        if (rc != 0 && grow != n) rc = RampMake(&larger, self->bits, self->start, n);
        if (rc != 0) return rc;
        BitBufferWhack(&self->ramp);
        self->ramp = larger;
    }
    return BitBufferSub(&self->ramp, dst, 0, n);
}

void PositionRampWhack(PositionRamp *self) {
    BitBufferWhack(&self->ramp);
}

namespace {

// From `i` on with the previous (untruncated) value prev.
void Process454PositionsFrom(uint8_t *out, const uint8_t *in, uint64_t i, uint64_t n,
                             uint64_t prev) {
    for (; i < n; ++i) {
        uint64_t v = Load16(in + i * 2);
        if (v > 32767) v &= 0xFF;
        if (v < prev) v += 256 * ((prev - v + 255) / 256);
        Store16(out + i * 2, uint16_t(v));
        prev = v;
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZAV_POSITION_AVX2 1
#define ZAV_AVX2_TARGET __attribute__((target("avx2")))

// With v the stored value (its low byte above 32,767) and r the result
// before truncation, r_i = max(v_i, r_{i-1} + ((v_i - v_{i-1}) mod 256)):
// the least value not below r_{i-1} that is v_i modulo 256, or v_i itself
// if that is larger. With P the running sum of the steps (v_i - v_{i-1}) mod
// 256 from a block's start, r_i = P_i + max(r, max_{j <= i} (v_j - P_j)), r
// the result before the block: prefix sums and maxima, a few shifted steps
// each, sixteen values at a time; only r passes from block to block. Where
// r is 32,768 or more, or every v is below 256 (as stored modulo 256), the
// maximum is r itself, and the sums alone give the results. Results are
// kept modulo 65,536 (all that is written), with a flag for r having
// reached 32,768 (it never falls again).
ZAV_AVX2_TARGET void Process454PositionsAvx2(uint8_t *out, const uint8_t *in, uint64_t n) {
    const __m256i zero = _mm256_setzero_si256(), high_byte = _mm256_set1_epi16(int16_t(0xFF00));
    const __m256i low_byte = _mm256_set1_epi16(0xFF);
    const __m256i lane7 = _mm256_set1_epi16(0x0F0E);  // bytes 14, 15 of each half
    __m256i last = zero;                              // the previous values; the first is 0
    __m256i r = zero;                                 // r mod 65,536 in every lane
    bool large = false;                               // r >= 32,768
    uint64_t i = 0;
    for (; n - i >= 16; i += 16) {
        const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i * 2));
        const __m256i v =
            _mm256_andnot_si256(_mm256_and_si256(_mm256_srai_epi16(raw, 15), high_byte), raw);
        // Each lane's predecessor: the last value before the block for lane 0.
        const __m256i before = _mm256_alignr_epi8(v, _mm256_permute2x128_si256(last, v, 0x21), 14);
        const __m256i step = _mm256_and_si256(_mm256_sub_epi16(v, before), low_byte);
        __m256i sum = _mm256_add_epi16(step, _mm256_slli_si256(step, 2));
        sum = _mm256_add_epi16(sum, _mm256_slli_si256(sum, 4));
        sum = _mm256_add_epi16(sum, _mm256_slli_si256(sum, 8));
        const __m256i low_sum = _mm256_shuffle_epi8(sum, lane7);
        sum = _mm256_add_epi16(sum, _mm256_permute2x128_si256(low_sum, low_sum, 0x08));
        __m256i result;
        if (large || _mm256_testz_si256(v, high_byte)) {
            result = _mm256_add_epi16(r, sum);
        } else {
            // r is below 32,768 and v - P above -4,096: all fit in 16 signed
            // bits, and the zeros shifted in are no greater than r.
            __m256i top = _mm256_sub_epi16(v, sum);
            top = _mm256_max_epi16(top, _mm256_slli_si256(top, 2));
            top = _mm256_max_epi16(top, _mm256_slli_si256(top, 4));
            top = _mm256_max_epi16(top, _mm256_slli_si256(top, 8));
            const __m256i low_top = _mm256_shuffle_epi8(top, lane7);
            top = _mm256_max_epi16(top, _mm256_permute2x128_si256(low_top, low_top, 0x08));
            result = _mm256_add_epi16(sum, _mm256_max_epi16(top, r));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i * 2), result);
        r = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(result, 0xFF), _mm256_set1_epi16(0x0706));
        if (!large) large = (_mm256_movemask_epi8(r) & 2) != 0;  // the top bit of value 0
        last = v;
    }
    // The scalar steps need r only against values below 32,768.
    const uint64_t prev = uint16_t(_mm256_extract_epi16(r, 0)) + (large ? 65536u : 0u);
    Process454PositionsFrom(out, in, i, n, prev);
}

#endif  // x86-64

}  // namespace

void Process454PositionsOn(KernelPath path, void *dst, const void *src, uint64_t n) {
    uint8_t *out = static_cast<uint8_t *>(dst);
    const uint8_t *in = static_cast<const uint8_t *>(src);
#ifdef ZAV_POSITION_AVX2
    if (path == KernelPath::kAvx2) return Process454PositionsAvx2(out, in, n);
#endif
    (void)path;
    Process454PositionsFrom(out, in, 0, n, 0);
}

void Process454Positions(void *dst, const void *src, uint64_t n) {
    static const KernelPath best = KernelPathBest();
    Process454PositionsOn(best, dst, src, n);
}

namespace {

// make_position's self: the ramp and the record each row's window is handed
// over in (the engine whacks it once it has taken the elements).
struct MakePositionSelf {
    PositionRamp ramp;
    BitBuffer row;
};

RC MakePositionFunc(void *self, const VFunctionInfo *, int64_t, VRowResult *rslt, uint32_t argc,
                    const VRowArg argv[]) {
    MakePositionSelf *s = static_cast<MakePositionSelf *>(self);
    if (argc < 1) return RC(rcZAV, rcFunction, rcExecuting, rcParam, rcInvalid);
    const uint64_t n = argv[0].row_len;
    RC rc = PositionRampWindow(&s->ramp, n, &s->row);
    if (rc != 0) return rc;
    rslt->data = &s->row;
    rslt->count = n;
    return 0;
}

void MakePositionWhack(void *self) {
    MakePositionSelf *s = static_cast<MakePositionSelf *>(self);
    BitBufferWhack(&s->row);
    PositionRampWhack(&s->ramp);
    MemFree(s);
}

// The constant's first value, whatever width it came in.
uint64_t ConstantValue(const VFactoryParam &p) {
    const uint8_t *d = static_cast<const uint8_t *>(p.data);
    switch (p.desc.intrinsic_bits) {
    case 8:
        return d[0];
    case 16:
        return Load16(d);
    case 32:
        return Load32(d);
    case 64:
        return Load64(d);
    default:
        return 0;
    }
}

RC MakePositionMake(const void *, const VFactoryInfo *info, VFunctionDescriptor *rslt,
                    const VFactoryParams *cp, const VFunctionParams *) {
    const uint64_t bits = uint64_t(info->desc.intrinsic_bits) * info->desc.intrinsic_dim;
    if (bits != 16 && bits != 32)
        return RC(rcZAV, rcFunction, rcConstructing, rcType, rcUnsupported);
    if (cp->argc < 1 || cp->argv[0].count < 1 || cp->argv[0].data == nullptr)
        return RC(rcZAV, rcFunction, rcConstructing, rcParam, rcInvalid);
    const uint32_t start = uint32_t(ConstantValue(cp->argv[0]));
    constexpr RC kNoMemory = RC(rcZAV, rcFunction, rcConstructing, rcMemory, rcExhausted);
    MakePositionSelf *self = static_cast<MakePositionSelf *>(MemAlloc(sizeof(MakePositionSelf)));
    if (self == nullptr) return kNoMemory;
    self->row = BitBuffer{};
    if (PositionRampInit(&self->ramp, uint32_t(bits), start) != 0) {
        MemFree(self);
        return kNoMemory;
    }
    rslt->self = self;
    rslt->whack = MakePositionWhack;
    rslt->function.det_row = MakePositionFunc;
    rslt->variant = vftDetRow;
    return 0;
}

RC ProcessPositionFunc(void *, const VFunctionInfo *, int64_t, const VRowArg *rslt, uint32_t argc,
                       const VRowArg argv[]) {
    constexpr RC kBadParam = RC(rcZAV, rcFunction, rcExecuting, rcParam, rcInvalid);
    if (argc < 1) return kBadParam;
    if (rslt->row_len == 0) return 0;
    if (rslt->elem_bits != 16 || argv[0].elem_bits != 16) return kBadParam;
    uint8_t *out = static_cast<uint8_t *>(const_cast<void *>(rslt->base)) + rslt->first_elem * 2;
    Process454Positions(out, SignalRowBytes(argv[0]), rslt->row_len);
    return 0;
}

RC ProcessPositionMake(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
                       const VFactoryParams *, const VFunctionParams *) {
    rslt->function.page = ProcessPositionFunc;
    rslt->variant = vftPage;
    return 0;
}

}  // namespace

SIGNAL_DESCRIBE(ORVA_ZAV_make_position, MakePositionMake)
SIGNAL_DESCRIBE(ORVA_ZAV__454__process_position, ProcessPositionMake)
