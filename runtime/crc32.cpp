#include "runtime/crc32.h"

#include <array>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZAV_CRC32_FOLD 1
#include <immintrin.h>
#endif

namespace {

constexpr uint32_t kPolynomial = 0x04C11DB7;
constexpr int kSlices = 16;

typedef std::array<std::array<uint32_t, 256>, kSlices> Crc32Tables;

// tables[0][i] is the CRC of byte i in the top 8 bits of the register.
// tables[k][i] is the CRC of byte i followed by k zero bytes, so sixteen
// input bytes fold in with sixteen independent look-ups (slicing-by-16).
constexpr Crc32Tables BuildTables() {
    Crc32Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ kPolynomial : crc << 1;
        t[0][i] = crc;
    }
    for (int k = 1; k < kSlices; ++k)
        for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    return t;
}

constexpr Crc32Tables kTables = BuildTables();

static_assert(kTables[0][1] == kPolynomial);

// The register is MSB first, so input words are read big-endian.
inline uint32_t LoadBE32(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// One 32-bit word in the register, through slices base+3 .. base; a tree of
// XORs, so that the four look-ups overlap.
inline uint32_t Fold4(uint32_t w, int base) {
    return (kTables[base + 3][w >> 24] ^ kTables[base + 2][(w >> 16) & 0xFF]) ^
           (kTables[base + 1][(w >> 8) & 0xFF] ^ kTables[base][w & 0xFF]);
}

uint32_t Crc32UpdateTable(uint32_t crc, const uint8_t *p, size_t size) {
    while (size >= 16) {
        // Only the first word depends on the running CRC; the other twelve
        // look-ups are off the loop's critical path.
        uint32_t rest =
            Fold4(LoadBE32(p + 4), 8) ^ (Fold4(LoadBE32(p + 8), 4) ^ Fold4(LoadBE32(p + 12), 0));
        crc = Fold4(LoadBE32(p) ^ crc, 12) ^ rest;
        p += 16;
        size -= 16;
    }
    while (size-- > 0) crc = (crc << 8) ^ kTables[0][(crc >> 24) ^ *p++];
    return crc;
}

#ifdef ZAV_CRC32_FOLD

// Carry-less folding. Read MSB first, a message is a polynomial over GF(2)
// whose first bit is the highest power, and the CRC from 0 is M(x)·x^32 mod
// P(x); a running CRC c before the message is the same as c XORed into its
// first 32 bits. Sixteen bytes, byte-reversed into a 128-bit register, are
// then a polynomial of degree < 128 with bit i the coefficient of x^i.
//
// A block A = H·x^64 + L that lies n bits ahead of the block it folds into
// contributes A·x^n ≡ H·(x^(n+64) mod P) + L·(x^n mod P): two 64×32-bit
// carry-less products of at most 95 bits, congruent modulo P and so leaving
// the CRC unchanged. Four registers advance 512 bits at a time, are folded
// into one 128 bits at a time, and the last 128 bits are reduced to the CRC.

// x^k mod P, one shift per power.
constexpr uint64_t XPowModP(int k) {
    uint32_t r = 1;
    for (int i = 0; i < k; ++i) r = (r & 0x80000000u) ? (r << 1) ^ kPolynomial : r << 1;
    return r;
}

// floor(x^64 / P), 33 bits, by long division: the Barrett constant.
constexpr uint64_t BarrettMu() {
    const unsigned __int128 p = (unsigned __int128)(uint64_t(1) << 32 | kPolynomial);
    unsigned __int128 rem = (unsigned __int128)1 << 64;
    uint64_t quotient = 0;
    for (int shift = 32; shift >= 0; --shift) {
        if ((rem >> (32 + shift)) & 1) {
            rem ^= p << shift;
            quotient |= uint64_t(1) << shift;
        }
    }
    return quotient;
}

constexpr uint64_t kFold512Lo = XPowModP(512), kFold512Hi = XPowModP(512 + 64);
constexpr uint64_t kFold128Lo = XPowModP(128), kFold128Hi = XPowModP(128 + 64);
constexpr uint64_t kX96 = XPowModP(96), kX64 = XPowModP(64);
constexpr uint64_t kMu = BarrettMu();
constexpr uint64_t kP33 = uint64_t(1) << 32 | kPolynomial;

static_assert(XPowModP(32) == kPolynomial);
static_assert(kMu >> 32 == 1);

__attribute__((target("pclmul,sse4.1"))) inline __m128i FoldInto(__m128i a, __m128i k, __m128i b) {
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11)), b);
}

// Sixteen bytes with the first in the top bits.
__attribute__((target("pclmul,sse4.1"))) inline __m128i LoadReversed(const uint8_t *p) {
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i *>(p)), reverse);
}

// Folds the remaining 16-byte blocks of size (a multiple of 16) into x and
// reduces the result to the CRC.
__attribute__((target("pclmul,sse4.1"))) inline uint32_t Crc32FoldFinish(__m128i x,
                                                                         const uint8_t *p,
                                                                         size_t size) {
    const __m128i k128 = _mm_set_epi64x(int64_t(kFold128Hi), int64_t(kFold128Lo));
    for (; size >= 16; p += 16, size -= 16) x = FoldInto(x, k128, LoadReversed(p));

    // x·x^32 = H·x^96 + L·x^32 ≡ H·(x^96 mod P) + L·x^32, below 96 bits;
    // its top 32 bits S·x^64 ≡ S·(x^64 mod P), leaving 64 bits.
    const __m128i kr = _mm_set_epi64x(int64_t(kX64), int64_t(kX96));
    __m128i s =
        _mm_xor_si128(_mm_clmulepi64_si128(x, kr, 0x01), _mm_slli_si128(_mm_move_epi64(x), 4));
    s = _mm_xor_si128(_mm_clmulepi64_si128(_mm_srli_si128(s, 8), kr, 0x10), _mm_move_epi64(s));

    // Barrett: the quotient of s by P is ((s >> 32)·mu) >> 32, exact for
    // polynomials below x^64; the remainder is s minus that multiple of P.
    const __m128i kb = _mm_set_epi64x(int64_t(kP33), int64_t(kMu));
    __m128i q = _mm_srli_epi64(_mm_clmulepi64_si128(_mm_srli_epi64(s, 32), kb, 0x00), 32);
    s = _mm_xor_si128(s, _mm_clmulepi64_si128(q, kb, 0x10));
    return uint32_t(_mm_cvtsi128_si32(s));
}

// The CRC of size bytes (a multiple of 16, at least 64) at p, 16-byte
// aligned, after crc.
__attribute__((target("pclmul,sse4.1"))) uint32_t Crc32FoldBlocks(uint32_t crc, const uint8_t *p,
                                                                  size_t size) {
    __m128i x0 = _mm_xor_si128(LoadReversed(p), _mm_slli_si128(_mm_cvtsi32_si128(int(crc)), 12));
    __m128i x1 = LoadReversed(p + 16), x2 = LoadReversed(p + 32), x3 = LoadReversed(p + 48);
    p += 64;
    size -= 64;

    const __m128i k512 = _mm_set_epi64x(int64_t(kFold512Hi), int64_t(kFold512Lo));
    while (size >= 64) {
        x0 = FoldInto(x0, k512, LoadReversed(p));
        x1 = FoldInto(x1, k512, LoadReversed(p + 16));
        x2 = FoldInto(x2, k512, LoadReversed(p + 32));
        x3 = FoldInto(x3, k512, LoadReversed(p + 48));
        p += 64;
        size -= 64;
    }

    const __m128i k128 = _mm_set_epi64x(int64_t(kFold128Hi), int64_t(kFold128Lo));
    __m128i x = FoldInto(FoldInto(FoldInto(x0, k128, x1), k128, x2), k128, x3);
    return Crc32FoldFinish(x, p, size);
}

// The same with 256-bit registers, each two blocks side by side (the first
// in the low half), so one instruction does two of the products: four
// registers advance 1024 bits at a time.
#define ZAV_CRC32_WIDE_TARGET __attribute__((target("pclmul,sse4.1,avx2,vpclmulqdq")))

constexpr uint64_t kFold1024Lo = XPowModP(1024), kFold1024Hi = XPowModP(1024 + 64);
constexpr uint64_t kFold256Lo = XPowModP(256), kFold256Hi = XPowModP(256 + 64);

ZAV_CRC32_WIDE_TARGET inline __m256i FoldInto(__m256i a, __m256i k, __m256i b) {
    return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(a, k, 0x00),
                                             _mm256_clmulepi64_epi128(a, k, 0x11)),
                            b);
}

ZAV_CRC32_WIDE_TARGET inline __m256i LoadReversed2(const uint8_t *p) {
    const __m256i reverse = _mm256_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0,
                                            1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), reverse);
}

// As Crc32FoldBlocks, for size at least 128.
ZAV_CRC32_WIDE_TARGET uint32_t Crc32FoldBlocksWide(uint32_t crc, const uint8_t *p, size_t size) {
    const __m256i init = _mm256_zextsi128_si256(_mm_slli_si128(_mm_cvtsi32_si128(int(crc)), 12));
    __m256i y0 = _mm256_xor_si256(LoadReversed2(p), init);
    __m256i y1 = LoadReversed2(p + 32), y2 = LoadReversed2(p + 64), y3 = LoadReversed2(p + 96);
    p += 128;
    size -= 128;

    const __m256i k1024 = _mm256_set_epi64x(int64_t(kFold1024Hi), int64_t(kFold1024Lo),
                                            int64_t(kFold1024Hi), int64_t(kFold1024Lo));
    while (size >= 128) {
        y0 = FoldInto(y0, k1024, LoadReversed2(p));
        y1 = FoldInto(y1, k1024, LoadReversed2(p + 32));
        y2 = FoldInto(y2, k1024, LoadReversed2(p + 64));
        y3 = FoldInto(y3, k1024, LoadReversed2(p + 96));
        p += 128;
        size -= 128;
    }

    const __m256i k256 = _mm256_set_epi64x(int64_t(kFold256Hi), int64_t(kFold256Lo),
                                           int64_t(kFold256Hi), int64_t(kFold256Lo));
    const __m256i y = FoldInto(FoldInto(FoldInto(y0, k256, y1), k256, y2), k256, y3);
    const __m128i k128 = _mm_set_epi64x(int64_t(kFold128Hi), int64_t(kFold128Lo));
    const __m128i x = FoldInto(_mm256_castsi256_si128(y), k128, _mm256_extracti128_si256(y, 1));
    return Crc32FoldFinish(x, p, size);
}

// Below these the folds' setup and reduction cost more than the narrower
// way.
constexpr size_t kFoldMinBytes = 64;
constexpr size_t kFoldWideMinBytes = 256;

uint32_t Crc32UpdateFold(uint32_t crc, const uint8_t *p, size_t size, bool wide) {
    const size_t head = size_t(-reinterpret_cast<uintptr_t>(p)) & 15;
    if (size < head + kFoldMinBytes) return Crc32UpdateTable(crc, p, size);
    crc = Crc32UpdateTable(crc, p, head);
    p += head;
    size -= head;
    const size_t blocks = size & ~size_t(15);
    crc = wide && blocks >= kFoldWideMinBytes ? Crc32FoldBlocksWide(crc, p, blocks)
                                              : Crc32FoldBlocks(crc, p, blocks);
    return Crc32UpdateTable(crc, p + blocks, size - blocks);
}

bool CpuCanFold() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

bool CpuCanFoldWide() {
    __builtin_cpu_init();
    return CpuCanFold() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
}

#endif  // ZAV_CRC32_FOLD

}  // namespace

void Crc32TableInit() {}

bool Crc32PathAvailable(Crc32Path path) {
    switch (path) {
    case Crc32Path::kTable:
        return true;
    case Crc32Path::kFold:
#ifdef ZAV_CRC32_FOLD
    {
        static const bool can = CpuCanFold();
        return can;
    }
#else
        return false;
#endif
    case Crc32Path::kFoldWide:
#ifdef ZAV_CRC32_FOLD
    {
        static const bool can = CpuCanFoldWide();
        return can;
    }
#else
        return false;
#endif
    }
    return false;
}

uint32_t Crc32UpdateWith(Crc32Path path, uint32_t crc, const void *bytes, size_t size) {
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    if (p == nullptr) return crc;
#ifdef ZAV_CRC32_FOLD
    if (path == Crc32Path::kFoldWide && Crc32PathAvailable(Crc32Path::kFoldWide))
        return Crc32UpdateFold(crc, p, size, true);
    if (path != Crc32Path::kTable && Crc32PathAvailable(Crc32Path::kFold))
        return Crc32UpdateFold(crc, p, size, false);
#endif
    (void)path;
    return Crc32UpdateTable(crc, p, size);
}

uint32_t Crc32Update(uint32_t crc, const void *bytes, size_t size) {
    static const Crc32Path best = Crc32PathAvailable(Crc32Path::kFoldWide) ? Crc32Path::kFoldWide
                                  : Crc32PathAvailable(Crc32Path::kFold)   ? Crc32Path::kFold
                                                                           : Crc32Path::kTable;
    return Crc32UpdateWith(best, crc, bytes, size);
}
