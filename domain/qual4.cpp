// Decoding of the four-quality code and its exports.
#include "domain/qual4.h"

#include "domain/signal_export.h"
#include "runtime/bit_buffer.h"
#include "runtime/byte_order.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace {

// What each code byte starts: its form, its length, and for the one-byte
// forms the channel of the pair value and the constant it is taken from.
enum : uint8_t { kFour, kConst, kPair, kInvalid };

struct CodeForm {
    uint8_t kind[256];
    uint8_t length[256];
    uint8_t pair_shift[256];  // bit position of the pair's channel
    uint8_t pair_base[256];   // pair = base - d: 0, 1 or -1
    uint32_t four_mask[256], q_mask[256], r_mask[256], pair_mask[256];  // all ones for the form
};

constexpr CodeForm MakeCodeForm() {
    CodeForm f{};
    for (int c = 0; c < 256; ++c) {
        if (c <= 80) {
            f.kind[c] = kFour;
            f.length[c] = 4;
            f.four_mask[c] = ~0u;
        } else if (c <= 'R') {
            f.kind[c] = kConst;
            f.length[c] = 1;
            (c == 'Q' ? f.q_mask : f.r_mask)[c] = ~0u;
        } else if (c <= '[') {
            const int form = c - 'S';
            f.kind[c] = kPair;
            f.length[c] = 2;
            f.pair_shift[c] = uint8_t(8 * (1 + form % 3));
            f.pair_base[c] = uint8_t(form / 3 == 0 ? 0 : form / 3 == 1 ? 1 : 255);
            f.pair_mask[c] = ~0u;
        } else {
            f.kind[c] = kInvalid;
        }
    }
    return f;
}

constexpr CodeForm kForm = MakeCodeForm();

// q0 in the low byte: the group as its four bytes read in order.
uint32_t GroupWord(uint8_t q0, uint8_t q1, uint8_t q2, uint8_t q3) {
    return uint32_t(q0) | uint32_t(q1) << 8 | uint32_t(q2) << 16 | uint32_t(q3) << 24;
}

// Subtracts 40 from each byte of w, modulo 256 each.
uint32_t Minus40Each(uint32_t w) {
    constexpr uint32_t kHigh = 0x80808080u, k40 = 0x28282828u;
    return ((w | kHigh) - k40) ^ ((w ^ ~k40) & kHigh);
}

// From group `done` at code byte i on.
uint64_t Qual4DecodeFrom(uint8_t *dst, uint64_t groups, const uint8_t *code, uint64_t code_bytes,
                         int8_t a, int8_t b, uint64_t done, uint64_t i) {
    const uint8_t A = uint8_t(a), B = uint8_t(b);
    const uint32_t five = 0xFBFBFBFBu, r_group = GroupWord(B, A, A, A);
    const uint32_t a_rest = GroupWord(0, A, A, A);
    // While four bytes remain every form can be read as one word, without
    // branching on the form.
    while (done < groups && code_bytes - i >= 4) {
        const uint8_t c = code[i];
        const uint8_t kind = kForm.kind[c];
        if (kind == kInvalid) return 0;
        const uint32_t w = LoadLE32(code + i);
        const uint8_t d = uint8_t((w >> 8) - 40);
        const unsigned shift = kForm.pair_shift[c];
        const uint32_t pair = uint8_t(kForm.pair_base[c] - d);
        const uint32_t paired = (a_rest & ~(0xFFu << shift)) | d | pair << shift;
        // Each form's group under its mask: selecting by masks keeps the
        // form out of the branches.
        const uint32_t g = (Minus40Each(w) & kForm.four_mask[c]) | (five & kForm.q_mask[c]) |
                           (r_group & kForm.r_mask[c]) | (paired & kForm.pair_mask[c]);
        StoreLE32(dst + done * 4, g);
        i += kForm.length[c];
        ++done;
    }
    // The last bytes, where a form may lack some of its own.
    while (done < groups && i < code_bytes) {
        const uint8_t c = code[i];
        const uint8_t kind = kForm.kind[c];
        if (kind == kInvalid) return 0;
        if (code_bytes - i < kForm.length[c]) break;
        uint32_t w = 0;
        for (unsigned k = 0; k < kForm.length[c]; ++k) w |= uint32_t(code[i + k]) << (8 * k);
        if (kind == kFour) {
            w = Minus40Each(w);
        } else if (kind == kConst) {
            w = c == 'Q' ? five : r_group;
        } else {
            const uint8_t d = uint8_t((w >> 8) - 40);
            const unsigned shift = kForm.pair_shift[c];
            w = (a_rest & ~(0xFFu << shift)) | d |
                uint32_t(uint8_t(kForm.pair_base[c] - d)) << shift;
        }
        StoreLE32(dst + done * 4, w);
        i += kForm.length[c];
        ++done;
    }
    return done;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZAV_QUAL4_AVX2 1
#define ZAV_AVX2_TARGET __attribute__((target("avx2")))

// Sixteen code bytes at a time. Where the groups start is found without
// walking them: with next[k] = k + the length of a form starting at k
// (marked 0x80 + k - 16 once past the window), composing next with itself
// four times gives next^16, so where the walk leaves the window is known for
// each of the four places it can enter it; only that entry passes from
// window to window. The starts themselves (lane k: next^k of the entry)
// come from composing the powers by the bits of k. Each group is then
// gathered into 32 bits and its four values picked by its form, eight
// groups to a register.

ZAV_AVX2_TARGET inline __m128i Follow(__m128i next, __m128i at) {
    // Places already past the window stay where they are.
    return _mm_blendv_epi8(_mm_shuffle_epi8(next, at), at, at);
}

// Bytes repeated in both halves.
ZAV_AVX2_TARGET inline __m256i Both(const uint8_t (&b)[16]) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(b)));
}

// The form of a group by its first byte: 0 the four-byte form, 1 'Q', 2 'R',
// 3-11 'S' to '[', 12 invalid.
constexpr uint8_t kFormCh[16] = {0xFF, 0xFF, 0xFF, 1, 2,    3,    1,    2,
                                 3,    1,    2,    3, 0xFF, 0xFF, 0xFF, 0xFF};
// 40 + the pair's constant: the paired value is this - x.
constexpr uint8_t kFormPair40[16] = {0, 0, 0, 40, 40, 40, 41, 41, 41, 39, 39, 39, 0, 0, 0, 0};
struct Qual4Consts {
    __m256i first_value, other_value;  // by form: channel 0, the other channels
    __m256i ch, pair40;
};

// The four values of eight gathered groups (each group's bytes from its
// first, low byte first).
ZAV_AVX2_TARGET inline __m256i GroupValues(const Qual4Consts &k, __m256i g) {
    const __m256i first = _mm256_shuffle_epi8(
        g, _mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 0, 0, 0, 0, 4, 4, 4,
                            4, 8, 8, 8, 8, 12, 12, 12, 12));
    const __m256i x = _mm256_shuffle_epi8(
        g, _mm256_setr_epi8(1, 1, 1, 1, 5, 5, 5, 5, 9, 9, 9, 9, 13, 13, 13, 13, 1, 1, 1, 1, 5, 5, 5,
                            5, 9, 9, 9, 9, 13, 13, 13, 13));
    const __m256i form =
        _mm256_min_epu8(_mm256_subs_epu8(first, _mm256_set1_epi8(80)), _mm256_set1_epi8(12));
    const __m256i forty = _mm256_set1_epi8(40);
    const __m256i ch = _mm256_shuffle_epi8(k.ch, form);
    // Channel 0: the form's constant, or d = x - 40 for the paired forms
    // (whose channel is 1 to 3; the others' is 0xFF).
    __m256i v =
        _mm256_blendv_epi8(_mm256_shuffle_epi8(k.first_value, form), _mm256_sub_epi8(x, forty),
                           _mm256_cmpgt_epi8(ch, _mm256_setzero_si256()));
    v = _mm256_blendv_epi8(_mm256_shuffle_epi8(k.other_value, form), v, _mm256_set1_epi32(0xFF));
    v = _mm256_blendv_epi8(v, _mm256_sub_epi8(_mm256_shuffle_epi8(k.pair40, form), x),
                           _mm256_cmpeq_epi8(ch, _mm256_set1_epi32(0x03020100)));
    return _mm256_blendv_epi8(v, _mm256_sub_epi8(g, forty),
                              _mm256_cmpeq_epi8(form, _mm256_setzero_si256()));
}

// Decodes while a whole window of groups fits the room and the window's
// bytes (with those its last groups reach into) lie in the code; returns
// the groups done, *at the byte the next one starts at, or *at = UINT64_MAX
// after an invalid code byte.
ZAV_AVX2_TARGET uint64_t Qual4DecodeAvx2(uint8_t *dst, uint64_t groups, const uint8_t *code,
                                         uint64_t code_bytes, int8_t a, int8_t b, uint64_t *at) {
    uint8_t first_value[16] = {0, 0xFB, uint8_t(b)}, other_value[16] = {0, 0xFB};
    for (unsigned f = 2; f < 12; ++f) other_value[f] = uint8_t(a);
    const Qual4Consts k{Both(first_value), Both(other_value), Both(kFormCh), Both(kFormPair40)};
    const __m128i iota = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i lengths = _mm_setr_epi8(4, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i bit0 = _mm_set1_epi16(int16_t(0xFF00)),
                  bit1 = _mm_set1_epi32(int32_t(0xFFFF0000));
    const __m128i bit2 = _mm_set_epi32(-1, 0, -1, 0), bit3 = _mm_set_epi32(-1, -1, 0, 0);
    const __m256i spread0 = _mm256_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4,
                                             4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7);
    const __m256i spread1 = _mm256_add_epi8(spread0, _mm256_set1_epi8(8));
    // Byte j of a group at place p + j: from lo as p + j + 0x70 (the top bit,
    // the shuffle's zero, set past 15), from hi as p + j - 16 (set below 16).
    const __m256i from_lo = _mm256_set1_epi32(0x73727170),
                  from_hi = _mm256_set1_epi32(int32_t(0xF3F2F1F0));
    uint64_t done = 0, w = 0;
    unsigned entry = 0;
    for (; groups - done >= 16 && code_bytes - w >= 32; w += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(code + w));
        const __m128i cls = _mm_sub_epi8(
            _mm_min_epu8(_mm_max_epu8(c, _mm_set1_epi8(80)), _mm_set1_epi8(83)), _mm_set1_epi8(80));
        __m128i next = _mm_add_epi8(iota, _mm_shuffle_epi8(lengths, cls));
        next = _mm_add_epi8(
            next, _mm_and_si128(_mm_cmpgt_epi8(next, _mm_set1_epi8(15)), _mm_set1_epi8(0x70)));
        const __m128i next2 = Follow(next, next), next4 = Follow(next2, next2);
        const __m128i next8 = Follow(next4, next4), next16 = Follow(next8, next8);
        // Lane k: where the k-th group from the entry starts.
        __m128i starts = _mm_set1_epi8(char(entry));
        starts = _mm_blendv_epi8(starts, Follow(next, starts), bit0);
        starts = _mm_blendv_epi8(starts, Follow(next2, starts), bit1);
        starts = _mm_blendv_epi8(starts, Follow(next4, starts), bit2);
        starts = _mm_blendv_epi8(starts, Follow(next8, starts), bit3);
        entry = (uint32_t(_mm_cvtsi128_si32(next16)) >> (8 * entry)) & 0x7F;
        const unsigned count =
            unsigned(__builtin_ctz(unsigned(_mm_movemask_epi8(starts)) | 0x10000u));
        const __m128i start_bytes = _mm_shuffle_epi8(c, starts);  // 0 past the window
        if (_mm_movemask_epi8(
                _mm_cmpeq_epi8(_mm_max_epu8(start_bytes, _mm_set1_epi8(92)), start_bytes)) != 0) {
            *at = UINT64_MAX;
            return 0;
        }
        const __m256i lo = _mm256_broadcastsi128_si256(c);
        const __m256i hi = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(code + w + 16)));
        const __m256i s = _mm256_broadcastsi128_si256(starts);
        for (unsigned r = 0; r < 2; ++r) {
            // Byte j of group g: code[w + starts[g] + j].
            const __m256i place = _mm256_shuffle_epi8(s, r == 0 ? spread0 : spread1);
            const __m256i g =
                _mm256_or_si256(_mm256_shuffle_epi8(lo, _mm256_add_epi8(place, from_lo)),
                                _mm256_shuffle_epi8(hi, _mm256_add_epi8(place, from_hi)));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + (done + 8 * r) * 4),
                                GroupValues(k, g));
        }
        done += count;
    }
    *at = w + entry;
    return done;
}

#endif  // x86-64

}  // namespace

uint64_t Qual4DecodeGroupsOn(KernelPath path, uint8_t *dst, uint64_t groups, const uint8_t *code,
                             uint64_t code_bytes, int8_t a, int8_t b) {
#ifdef ZAV_QUAL4_AVX2
    if (path == KernelPath::kAvx2) {
        uint64_t at = 0;
        const uint64_t done = Qual4DecodeAvx2(dst, groups, code, code_bytes, a, b, &at);
        if (at == UINT64_MAX) return 0;
        return Qual4DecodeFrom(dst, groups, code, code_bytes, a, b, done, at);
    }
#endif
    (void)path;
    return Qual4DecodeFrom(dst, groups, code, code_bytes, a, b, 0, 0);
}

uint64_t Qual4DecodeGroups(uint8_t *dst, uint64_t groups, const uint8_t *code, uint64_t code_bytes,
                           int8_t a, int8_t b) {
    static const KernelPath best = KernelPathBest();
    return Qual4DecodeGroupsOn(best, dst, groups, code, code_bytes, a, b);
}

namespace {

constexpr RC kBadCode = RC(rcZAV, rcFunction, rcExecuting, rcData, rcInvalid);

// The source's bytes: element bits x count, rounded up.
bool SourceBytes(uint64_t elem_bits, uint64_t count, uint64_t *bytes) {
    if (elem_bits != 0 && count > UINT64_MAX / elem_bits) return false;
    const uint64_t bits = elem_bits * count;
    *bytes = bits / 8 + (bits % 8 != 0);
    return true;
}

RC Qual4BlobFunc(void *, const VFunctionInfo *, VBlobFuncDst *dst, const VBlobFuncSrc *src,
                 VBlobHeader *hdr) {
    int8_t a = kQual4DefaultA, b = kQual4DefaultB;
    uint8_t op = 0;
    if (hdr != nullptr && VBlobHeaderNextOp(hdr, &op) == 0) {
        a = int8_t(uint8_t(op - 40));
        if (VBlobHeaderNextOp(hdr, &op) == 0) b = int8_t(uint8_t(op - 40));
    }
    uint64_t bytes = 0;
    if (!SourceBytes(src->elem_bits, src->elem_count, &bytes)) return kBadCode;
    // One group of 32 bits per output element; the room is what the engine made.
    const uint64_t groups = dst->elem_count * dst->elem_bits / 32;
    const uint64_t got = Qual4DecodeGroups(static_cast<uint8_t *>(dst->base), groups,
                                           static_cast<const uint8_t *>(src->base), bytes, a, b);
    if (got != groups) return kBadCode;
    dst->elem_bits = 32;
    dst->elem_count = groups;
    dst->byte_order = 0;
    return 0;
}

RC Qual4LegacyFunc(void *, const VFunctionInfo *, VLegacyBlobResult *rslt, const BitBuffer *src) {
    uint64_t bytes = 0;
    if (!SourceBytes(src->elem_bits, src->elem_count, &bytes) || bytes < 4) return kBadCode;
    const uint8_t *in = src->base;
    const uint64_t n = LoadLE32(in);
    // Every group takes at least one code byte: refuse a count the code
    // cannot fill before making room for it.
    if (n % 4 != 0 || n / 4 > bytes - 4) return kBadCode;
    BitBuffer *out = rslt->dst;
    BitBufferWhack(out);
    RC rc = BitBufferMake(out, 32, n / 4);
    if (rc != 0) return rc;
    if (Qual4DecodeGroups(out->base, n / 4, in + 4, bytes - 4, kQual4DefaultA, kQual4DefaultB) !=
        n / 4)
        return kBadCode;
    return 0;
}

RC Qual4DecodeMake(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
                   const VFactoryParams *, const VFunctionParams *) {
    rslt->function.blob = Qual4BlobFunc;
    rslt->variant = vftBlob;
    return 0;
}

RC Qual4LegacyMake(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
                   const VFactoryParams *, const VFunctionParams *) {
    rslt->function.legacy = Qual4LegacyFunc;
    rslt->variant = vftLegacyBlob;
    return 0;
}

}  // namespace

SIGNAL_DESCRIBE(ORVA_ZAV_qual4_decode, Qual4DecodeMake)
SIGNAL_DESCRIBE(ORVA_ZAV_qual4_decompress_v1, Qual4LegacyMake)
