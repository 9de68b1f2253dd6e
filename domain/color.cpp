// Colour space conversions and their exports.
#include "domain/color.h"

#include <cstring>

#include "domain/signal_export.h"
#include "runtime/bit_buffer.h"
#include "runtime/byte_order.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace {

constexpr RC kBadRow = RC(rcXF, rcFunction, rcExecuting, rcData, rcInvalid);
constexpr uint8_t kN = 4;

uint8_t Code(uint8_t c) {
    return c > kN ? kN : c;
}

uint8_t KeyBase(char key) {
    switch (key) {
    case 'A':
        return 0;
    case 'C':
        return 1;
    case 'G':
        return 2;
    case 'T':
        return 3;
    default:
        return kN;
    }
}

int32_t ReadStart(const ColorSpaceRow &row, uint64_t i) {
    return int32_t(Load32(static_cast<const uint8_t *>(row.starts) + i * 4));
}

uint32_t ReadLength(const ColorSpaceRow &row, uint64_t i) {
    return Load32(static_cast<const uint8_t *>(row.lengths) + i * 4);
}

// The matrix with every entry taken as a code, and for decoding each
// colour's step as one word: byte p holds 8 x the base after base p, with N
// absorbing (once a read reaches N it stays there). A step is then a shift
// and a mask, not a dependent load.
struct Matrix {
    uint8_t m[kColorMatrixSize];
    uint64_t step[kN + 1];
    explicit Matrix(const uint8_t *src) {
        for (uint64_t i = 0; i < kColorMatrixSize; ++i) m[i] = Code(src[i]);
        for (unsigned c = 0; c <= kN; ++c) {
            step[c] = uint64_t(8 * kN) << (8 * kN);
            for (unsigned p = 0; p < kN; ++p) step[c] |= uint64_t(8 * m[p * 5 + c]) << (8 * p);
        }
    }
};

}  // namespace

RC ColorSpaceResultLength(const ColorSpaceRow &row, uint64_t *length) {
    *length = 0;
    if (row.matrix_count != kColorMatrixSize) return kBadRow;
    if (row.start_count < row.length_count || row.key_count < row.length_count) return kBadRow;
    uint64_t total = 0;
    for (uint64_t i = 0; i < row.length_count; ++i) {
        const int32_t start = ReadStart(row, i);
        const uint64_t len = ReadLength(row, i);
        if (start < 0 || uint64_t(start) + len > row.code_count) return kBadRow;
        total += len;  // fewer than 2^30 reads (a row lies in 2^32 bytes) of under 2^32 each
    }
    *length = total;
    return 0;
}

namespace {

// One read each way, the portable form.
void ColorFromDnaRead(const Matrix &mx, uint8_t key, const uint8_t *__restrict bases, uint32_t len,
                      uint8_t *__restrict out) {
    if (len == 0) return;
    out[0] = mx.m[key * 5 + Code(bases[0])];
    // Each colour from its own two bases: no value carried between steps.
    for (uint32_t j = 1; j < len; ++j) out[j] = mx.m[Code(bases[j - 1]) * 5 + Code(bases[j])];
}

void DnaFromColorRead(const Matrix &mx, uint8_t key, const uint8_t *__restrict colors, uint32_t len,
                      uint8_t *__restrict out) {
    uint64_t at = key * 8u;  // 8 x the previous base
    for (uint32_t j = 0; j < len; ++j) {
        at = (mx.step[Code(colors[j])] >> at) & 0xFF;
        out[j] = uint8_t(at >> 3);
    }
}

// Whether decoding through the matrix is the XOR of the key and the colours
// so far, until the first colour that leads to N: A, C, G, T step by p ^ c
// and colour 4 (and every code above it) from any of them gives N. The
// default matrix is of this kind; the row from N is never used decoding.
bool MatrixDecodesByXor(const Matrix &mx) {
    for (unsigned p = 0; p < kN; ++p) {
        for (unsigned c = 0; c < kN; ++c)
            if (mx.m[p * 5 + c] != (p ^ c)) return false;
        if (mx.m[p * 5 + kN] != kN) return false;
    }
    return true;
}

template <class ReadFn>
void EachRead(const ColorSpaceRow &row, uint8_t *dst, ReadFn fn) {
    for (uint64_t i = 0; i < row.length_count; ++i) {
        const uint32_t len = ReadLength(row, i);
        fn(KeyBase(row.keys[i]), row.codes + ReadStart(row, i), len, dst);
        dst += len;
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZAV_COLOR_AVX2 1
#define ZAV_AVX2_TARGET __attribute__((target("avx2")))

// The matrix as two byte-shuffle tables: entries 0-15 and 16-24 (each in
// both 128-bit halves, as the shuffle looks up within its half).
struct MatrixTables {
    __m256i lo, hi;
};

ZAV_AVX2_TARGET MatrixTables TablesOf(const Matrix &mx) {
    alignas(32) uint8_t lo[32] = {}, hi[32] = {};
    for (unsigned k = 0; k < 16; ++k) lo[k] = lo[k + 16] = mx.m[k];
    for (unsigned k = 16; k < kColorMatrixSize; ++k) hi[k - 16] = hi[k] = mx.m[k];
    return MatrixTables{_mm256_load_si256(reinterpret_cast<const __m256i *>(lo)),
                        _mm256_load_si256(reinterpret_cast<const __m256i *>(hi))};
}

// matrix[min(prev, 4) * 5 + min(cur, 4)] for each byte. An index is 0-24:
// 0x70 added sets the top bit (the shuffle's zero) of those past 15, 16
// taken away sets it on those below 16, so each table answers for its own.
template <class V, class Ops>
ZAV_AVX2_TARGET inline V ColorsOf(V prev, V cur, V lo, V hi) {
    const V four = Ops::Set1(kN);
    const V p = Ops::Min(prev, four), c = Ops::Min(cur, four);
    const V p2 = Ops::Add(p, p);
    const V idx = Ops::Add(Ops::Add(Ops::Add(p2, p2), p), c);
    return Ops::Or(Ops::Shuffle(lo, Ops::Add(idx, Ops::Set1(0x70))),
                   Ops::Shuffle(hi, Ops::Sub(idx, Ops::Set1(16))));
}

struct Ops256 {
    ZAV_AVX2_TARGET static __m256i Set1(int v) { return _mm256_set1_epi8(char(v)); }
    ZAV_AVX2_TARGET static __m256i Min(__m256i a, __m256i b) { return _mm256_min_epu8(a, b); }
    ZAV_AVX2_TARGET static __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi8(a, b); }
    ZAV_AVX2_TARGET static __m256i Sub(__m256i a, __m256i b) { return _mm256_sub_epi8(a, b); }
    ZAV_AVX2_TARGET static __m256i Or(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
    ZAV_AVX2_TARGET static __m256i Shuffle(__m256i t, __m256i i) {
        return _mm256_shuffle_epi8(t, i);
    }
};

struct Ops128 {
    ZAV_AVX2_TARGET static __m128i Set1(int v) { return _mm_set1_epi8(char(v)); }
    ZAV_AVX2_TARGET static __m128i Min(__m128i a, __m128i b) { return _mm_min_epu8(a, b); }
    ZAV_AVX2_TARGET static __m128i Add(__m128i a, __m128i b) { return _mm_add_epi8(a, b); }
    ZAV_AVX2_TARGET static __m128i Sub(__m128i a, __m128i b) { return _mm_sub_epi8(a, b); }
    ZAV_AVX2_TARGET static __m128i Or(__m128i a, __m128i b) { return _mm_or_si128(a, b); }
    ZAV_AVX2_TARGET static __m128i Shuffle(__m128i t, __m128i i) { return _mm_shuffle_epi8(t, i); }
};

ZAV_AVX2_TARGET inline void Colors32(const MatrixTables &t, const uint8_t *bases, uint8_t *out) {
    const __m256i prev = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bases - 1));
    const __m256i cur = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bases));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out),
                        ColorsOf<__m256i, Ops256>(prev, cur, t.lo, t.hi));
}

ZAV_AVX2_TARGET inline void Colors16(const MatrixTables &t, const uint8_t *bases, uint8_t *out) {
    const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bases - 1));
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bases));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                     ColorsOf<__m128i, Ops128>(prev, cur, _mm256_castsi256_si128(t.lo),
                                               _mm256_castsi256_si128(t.hi)));
}

// Colours 1 .. len - 1 of a read (the first is from the key) in blocks; the
// last block may overlap the one before it, writing the same values again.
// Every byte read lies in the read.
ZAV_AVX2_TARGET inline void ColorFromDnaReadAvx2(const Matrix &mx, const MatrixTables &t,
                                                 uint8_t key, const uint8_t *bases, uint32_t len,
                                                 uint8_t *out) {
    if (len <= 16) return ColorFromDnaRead(mx, key, bases, len, out);
    out[0] = mx.m[key * 5 + Code(bases[0])];
    uint32_t j = 1;
    if (len > 32) {
        for (; len - j >= 32; j += 32) Colors32(t, bases + j, out + j);
        if (j < len) Colors32(t, bases + len - 32, out + len - 32);
    } else {
        Colors16(t, bases + 1, out + 1);
        if (len > 17) Colors16(t, bases + len - 16, out + len - 16);
    }
}

ZAV_AVX2_TARGET void ColorFromDnaRowAvx2(const ColorSpaceRow &row, const Matrix &mx, uint8_t *dst) {
    const MatrixTables t = TablesOf(mx);
    for (uint64_t i = 0; i < row.length_count; ++i) {
        const uint32_t len = ReadLength(row, i);
        ColorFromDnaReadAvx2(mx, t, KeyBase(row.keys[i]), row.codes + ReadStart(row, i), len, dst);
        dst += len;
    }
}

// The XOR of each of 32 colours and all colours before it: within each
// half in four shifted steps, then the low half's total folded into the
// high half. (Only bytes before a colour above 3 are kept, so those need
// no masking.)
ZAV_AVX2_TARGET inline __m256i BasesByXor32(__m256i colors) {
    __m256i x = colors;
    x = _mm256_xor_si256(x, _mm256_slli_si256(x, 1));
    x = _mm256_xor_si256(x, _mm256_slli_si256(x, 2));
    x = _mm256_xor_si256(x, _mm256_slli_si256(x, 4));
    x = _mm256_xor_si256(x, _mm256_slli_si256(x, 8));
    const __m256i low_total = _mm256_shuffle_epi8(x, _mm256_set1_epi8(15));
    return _mm256_xor_si256(x, _mm256_permute2x128_si256(low_total, low_total, 0x08));
}

// Bit k set for each byte k above 3 (which 124 added, saturating, takes to
// 128 or more).
ZAV_AVX2_TARGET inline uint32_t ColorsAbove3(__m256i c) {
    return uint32_t(_mm256_movemask_epi8(_mm256_adds_epu8(c, _mm256_set1_epi8(124))));
}

// A read decoded by XOR (MatrixDecodesByXor): blocks of 32 until the first
// colour above 3, N from there to the read's end. The carry (the base
// before the block, in every byte) advances by each block's own total, so
// the blocks depend on each other through one XOR only.
ZAV_AVX2_TARGET inline void DnaFromColorReadXor(uint8_t key, const uint8_t *colors, uint32_t len,
                                                uint8_t *out) {
    if (len == 0) return;
    if (key == kN) {
        std::memset(out, kN, len);
        return;
    }
    uint32_t j = 0;
    if (len >= 32) {
        const __m256i last = _mm256_set1_epi8(15);
        __m256i carry = _mm256_set1_epi8(char(key)), written = carry;
        for (;;) {
            // The last block overlaps the one before it, starting from the
            // base before it in the bases just written.
            if (len - j < 32) {
                if (j == len) return;
                const uint32_t at = 31 - (j - (len - 32));
                carry = _mm256_shuffle_epi8(
                    _mm256_permutevar8x32_epi32(written, _mm256_set1_epi32(int(at >> 2))),
                    _mm256_set1_epi8(char(at & 3)));
                j = len - 32;
            }
            const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(colors + j));
            const __m256i x = BasesByXor32(c);
            written = _mm256_xor_si256(x, carry);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + j), written);
            const uint32_t bad = ColorsAbove3(c);
            if (bad != 0) {
                const uint32_t at = j + uint32_t(__builtin_ctz(bad));
                std::memset(out + at, kN, len - at);
                return;
            }
            j += 32;
            const __m256i high_total = _mm256_permute4x64_epi64(x, 0xFF);
            carry = _mm256_xor_si256(carry, _mm256_shuffle_epi8(high_total, last));
        }
    }
    uint8_t prev = key;
    for (; j < len; ++j) {
        if (colors[j] > 3) {
            std::memset(out + j, kN, len - j);
            return;
        }
        out[j] = prev = uint8_t(prev ^ colors[j]);
    }
}

ZAV_AVX2_TARGET void DnaFromColorRowXor(const ColorSpaceRow &row, uint8_t *dst) {
    for (uint64_t i = 0; i < row.length_count; ++i) {
        const uint32_t len = ReadLength(row, i);
        DnaFromColorReadXor(KeyBase(row.keys[i]), row.codes + ReadStart(row, i), len, dst);
        dst += len;
    }
}

// Decoding through any matrix: each colour is a map of the base before it
// to the base after it, four bytes (the bases after A, C, G, T; N as 0x80,
// which stays N). Eight positions to a register, a position's map composed
// with those before it in three shifted steps (a byte shuffle applies one
// map to another), sixteen positions at a time; the base before the block
// is then looked up in each position's map, and only that base passes from
// block to block.
struct ColorMaps {
    __m256i lo, hi;  // the maps of colours 0-3, of colour 4 (in both halves)
};

ZAV_AVX2_TARGET ColorMaps MapsOf(const Matrix &mx) {
    alignas(32) uint8_t lo[32] = {}, hi[32] = {};
    for (unsigned c = 0; c <= kN; ++c) {
        for (unsigned p = 0; p < kN; ++p) {
            const uint8_t next = mx.m[p * 5 + c] == kN ? 0x80 : mx.m[p * 5 + c];
            uint8_t *t = c < kN ? lo + c * 4 : hi;
            t[p] = t[p + 16] = next;
        }
    }
    return ColorMaps{_mm256_load_si256(reinterpret_cast<const __m256i *>(lo)),
                     _mm256_load_si256(reinterpret_cast<const __m256i *>(hi))};
}

// g applied after f, both holding maps in the same places: (g . f)(s) =
// g(f(s)), N staying N.
ZAV_AVX2_TARGET inline __m256i Compose(__m256i g, __m256i f) {
    const __m256i places = _mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 0,
                                            0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12);
    return _mm256_or_si256(_mm256_shuffle_epi8(g, _mm256_add_epi8(f, places)),
                           _mm256_and_si256(f, _mm256_set1_epi8(char(0x80))));
}

// The maps of eight colours, each composed with those before it.
ZAV_AVX2_TARGET inline __m256i PrefixMaps(const ColorMaps &m, const uint8_t *colors) {
    const __m256i identity = _mm256_set1_epi32(0x03020100);
    const __m256i c = _mm256_min_epu8(
        _mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(colors))),
        _mm256_set1_epi8(kN));
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4,
                                            4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7);
    // Byte j of colour c's map: entry 4c + j, below 16 in lo, else in hi.
    const __m256i at =
        _mm256_add_epi8(_mm256_slli_epi16(_mm256_shuffle_epi8(c, spread), 2), identity);
    __m256i f =
        _mm256_or_si256(_mm256_shuffle_epi8(m.lo, _mm256_add_epi8(at, _mm256_set1_epi8(0x70))),
                        _mm256_shuffle_epi8(m.hi, _mm256_sub_epi8(at, _mm256_set1_epi8(16))));
    // Each step composes a map with the one 1, 2, then 4 places before it
    // (the identity before the first).
    __m256i before = _mm256_permute2x128_si256(f, identity, 0x02);
    f = Compose(f, _mm256_alignr_epi8(f, before, 12));
    before = _mm256_permute2x128_si256(f, identity, 0x02);
    f = Compose(f, _mm256_alignr_epi8(f, before, 8));
    before = _mm256_permute2x128_si256(f, identity, 0x02);
    return Compose(f, before);
}

ZAV_AVX2_TARGET inline void DnaFromColorReadMaps(const Matrix &mx, const ColorMaps &m, uint8_t key,
                                                 const uint8_t *colors, uint32_t len,
                                                 uint8_t *out) {
    uint32_t j = 0;
    if (key != kN && len >= 16) {
        const __m256i places =
            _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8,
                             12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
        const __m256i last = _mm256_set1_epi32(7), half1 = _mm256_set1_epi32(4);
        __m256i base = _mm256_set1_epi8(char(key));  // the base before the block
        for (; len - j >= 16; j += 16) {
            const __m256i f0 = PrefixMaps(m, colors + j);
            const __m256i f1 =
                Compose(PrefixMaps(m, colors + j + 8), _mm256_permutevar8x32_epi32(f0, last));
            // Each position's base: its map at the base before the block;
            // bytes 0-3 of each half, positions 0-3 and 4-7 of the eight.
            const __m256i at = _mm256_add_epi8(base, places);
            const __m256i b0 = _mm256_shuffle_epi8(f0, at), b1 = _mm256_shuffle_epi8(f1, at);
            const __m256i both =
                _mm256_min_epu8(_mm256_unpacklo_epi32(b0, b1), _mm256_set1_epi8(kN));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j),
                             _mm_unpacklo_epi32(_mm256_castsi256_si128(both),
                                                _mm256_extracti128_si256(both, 1)));
            // The last base, in every byte, for the next block.
            base = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(b1, half1), _mm256_set1_epi8(3));
            if (_mm256_movemask_epi8(base) != 0) {  // N: so is the rest
                std::memset(out + j + 16, kN, len - j - 16);
                return;
            }
        }
        key = out[j - 1];
    }
    DnaFromColorRead(mx, key, colors + j, len - j, out + j);
}

ZAV_AVX2_TARGET void DnaFromColorRowMaps(const ColorSpaceRow &row, const Matrix &mx, uint8_t *dst) {
    const ColorMaps m = MapsOf(mx);
    for (uint64_t i = 0; i < row.length_count; ++i) {
        const uint32_t len = ReadLength(row, i);
        DnaFromColorReadMaps(mx, m, KeyBase(row.keys[i]), row.codes + ReadStart(row, i), len, dst);
        dst += len;
    }
}

#endif  // x86-64

}  // namespace

void ColorFromDnaRowOn(KernelPath path, const ColorSpaceRow &row, uint8_t *dst) {
    const Matrix mx(row.matrix);
#ifdef ZAV_COLOR_AVX2
    if (path == KernelPath::kAvx2) return ColorFromDnaRowAvx2(row, mx, dst);
#endif
    (void)path;
    EachRead(row, dst, [&](uint8_t key, const uint8_t *bases, uint32_t len, uint8_t *out) {
        ColorFromDnaRead(mx, key, bases, len, out);
    });
}

void DnaFromColorRowOn(KernelPath path, const ColorSpaceRow &row, uint8_t *dst) {
    const Matrix mx(row.matrix);
#ifdef ZAV_COLOR_AVX2
    if (path == KernelPath::kAvx2) {
        return MatrixDecodesByXor(mx) ? DnaFromColorRowXor(row, dst)
                                      : DnaFromColorRowMaps(row, mx, dst);
    }
#endif
    (void)path;
    EachRead(row, dst, [&](uint8_t key, const uint8_t *colors, uint32_t len, uint8_t *out) {
        DnaFromColorRead(mx, key, colors, len, out);
    });
}

void ColorFromDnaRow(const ColorSpaceRow &row, uint8_t *dst) {
    static const KernelPath best = KernelPathBest();
    ColorFromDnaRowOn(best, row, dst);
}

void DnaFromColorRow(const ColorSpaceRow &row, uint8_t *dst) {
    static const KernelPath best = KernelPathBest();
    DnaFromColorRowOn(best, row, dst);
}

namespace {

typedef void (*ColorRoutine)(const ColorSpaceRow &row, uint8_t *dst);

template <ColorRoutine Routine>
RC ColorRowFunc(void *, const VFunctionInfo *, int64_t, VRowResult *rslt, uint32_t argc,
                const VRowArg argv[]) {
    constexpr RC kBadParam = RC(rcXF, rcFunction, rcExecuting, rcParam, rcInvalid);
    if (argc < 5) return kBadParam;
    // Codes, keys and matrix are read and written as bytes, starts and
    // lengths as 32-bit words: other element sizes would read past the rows
    // or write past the result.
    static constexpr uint64_t kArgBits[5] = {8, 32, 32, 8, 8};
    if (rslt->elem_bits != 8 || rslt->data == nullptr || rslt->data->elem_bits != 8)
        return kBadParam;
    for (uint32_t i = 0; i < 5; ++i)
        if (argv[i].elem_bits != kArgBits[i]) return kBadParam;
    const ColorSpaceRow row{SignalRowBytes(argv[0]),
                            argv[0].row_len,
                            SignalRowBytes(argv[1]),
                            argv[1].row_len,
                            SignalRowBytes(argv[2]),
                            argv[2].row_len,
                            reinterpret_cast<const char *>(SignalRowBytes(argv[3])),
                            argv[3].row_len,
                            SignalRowBytes(argv[4]),
                            argv[4].row_len};
    uint64_t length = 0;
    RC rc = ColorSpaceResultLength(row, &length);
    if (rc != 0) return rc;
    BitBuffer *out = rslt->data;
    if ((rc = BitBufferResize(out, length)) != 0) return rc;
    Routine(row, out->base);
    rslt->count = length;
    return 0;
}

template <ColorRoutine Routine>
RC ColorMake(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt, const VFactoryParams *,
             const VFunctionParams *) {
    rslt->function.det_row = ColorRowFunc<Routine>;
    rslt->variant = vftDetRow;
    return 0;
}

}  // namespace

SIGNAL_DESCRIBE(ORVA_color_from_dna, ColorMake<ColorFromDnaRow>)
SIGNAL_DESCRIBE(ORVA_dna_from_color, ColorMake<DnaFromColorRow>)
