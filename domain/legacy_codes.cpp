/*
 * Generates complete prefix codes from a small table of specifications and turns them into lookups
 * for decoding. Build runs Generate for each specification, which finds the code space the pinned
 * codes leave free and shares it among the remaining symbols; it then fills the 16-bit, 8-bit and
 * sorted-by-code lookups from the result. Everything lives in process-wide arrays, so
 * LegacyCodesBuild must succeed first: until then the pointer accessors return null and
 * LegacyCodePositionFind has no real table to search.
 */
#include "domain/legacy_codes.h"

#include <algorithm>
#include <cstring>

namespace {

struct Pinned {
    uint32_t symbol;
    const char *bits;  // first bit to be read on the left
};

// An escape of -1 means the table has none. A row with fewer than seven pinned codes ends at a
// zero-initialised entry whose bits are null; a row with all seven has no such end and relies on
// the loop's array bound.
struct TableSpec {
    const char *name;
    uint32_t symbols;
    uint8_t min_length, max_length;
    int32_t escape;
    const char *escape_bits;
    uint8_t literal_bits;
    Pinned pinned[7];  // ordinary codes fixed by the stored formats; bits NULL ends
};

// Symbol counts, length ranges, escapes and the codes the stored formats fix.
// clang-format off
const TableSpec kSpecs[lctCount] = {
    {"Illumina signal", 512, 3, 14, 511, "0100", 16,
     {{255, "011"}, {253, "1001"}, {254, "1111"}, {256, "1110"}, {257, "1010"}, {258, "0000"}}},
    {"Illumina intensity", 512, 3, 13, 511, "111", 16,
     {{249, "000101"}, {250, "001011"}, {251, "010001"}}},
    {"Illumina noise", 512, 2, 11, 511, "10", 16,
     {{240, "00000011"}, {241, "00001110"}, {242, "00010001"}}},
    {"Illumina quality groups", 7, 2, 4, -1, nullptr, 0,
     {{0, "00"}, {1, "01"}, {2, "100"}, {3, "101"}, {4, "110"}, {5, "1110"}, {6, "1111"}}},
    {"454 signal", 512, 4, 16, 511, "100101111", 16,
     {{11, "0000"}, {12, "0001"}, {8, "01101"}, {9, "10101"}, {10, "11100"}}},
    {"454 quality", 100, 2, 16, 99, "1010000000000110", 8,
     {{27, "01"}, {26, "000"}, {28, "111"}, {25, "1001"}, {33, "0011"}, {34, "1100"}}},
    {"454 position", 64, 2, 19, 63, "0000101111", 8,
     {{0, "11"}, {2, "01"}, {3, "10"}, {1, "001"}, {4, "0001"}, {5, "000001"}}},
};
// clang-format on

constexpr uint32_t kMaxSymbols = 512;
constexpr uint32_t kLookup16Tables = 5;

// Process-wide storage, zeroed at start, filled once, never freed.
LegacyCode g_codes[lctCount][kMaxSymbols];
LegacyCodeTable g_tables[lctCount];
uint16_t g_lookup16[kLookup16Tables][65536];
uint8_t g_group_lookup[256];
uint8_t g_position_order[64];  // symbols sorted by code
bool g_built = false;
bool g_failed = false;

// Which tables have a 16-bit lookup, and where.
int Lookup16Slot(uint32_t id) {
    switch (id) {
    case lctIlluminaSignal:
        return 0;
    case lctIlluminaIntensity:
        return 1;
    case lctIlluminaNoise:
        return 2;
    case lct454Signal:
        return 3;
    case lct454Quality:
        return 4;
    default:
        return -1;
    }
}

// The first character becomes bit 31: "0100" gives length 4 and code 0x40000000. Codes of
// different lengths therefore compare in address order.
LegacyCode CodeFromBits(const char *bits) {
    LegacyCode c{uint8_t(std::strlen(bits)), 0};
    for (uint32_t i = 0; i < c.length; ++i)
        if (bits[i] == '1') c.code |= 0x80000000u >> i;
    return c;
}

// The top `length` bits of a left-aligned code.
bool HasPrefix(const LegacyCode &c, uint32_t code, uint32_t length) {
    return c.length >= length && (c.code & LegacyCodeMask(length)) == code;
}

struct Block {
    uint32_t code;
    uint32_t length;
};

// Appends, in address order, the maximal blocks of the code space under
// (code, length) that no fixed code touches, none shorter than `floor`.
bool FreeBlocks(const LegacyCode *fixed, uint32_t nfixed, uint32_t code, uint32_t length,
                uint32_t floor, uint32_t max, Block *out, uint32_t *n, uint32_t cap) {
    bool touched = false;
    for (uint32_t i = 0; i < nfixed; ++i) {
        if (fixed[i].length <= length && (code & LegacyCodeMask(fixed[i].length)) == fixed[i].code)
            return true;  // inside a fixed code
        if (HasPrefix(fixed[i], code, length)) touched = true;
    }
    // An untouched block shorter than floor is split further: with a floor of 4, the free prefix
    // 001 comes out as 0010 and 0011.
    if (!touched && length >= floor) {
        if (*n == cap) return false;
        out[(*n)++] = Block{code, length};
        return true;
    }
    if (length >= max) return false;
    const uint32_t half = 0x80000000u >> length;
    // Lower half first, which gives the address order that Generate relies on.
    return FreeBlocks(fixed, nfixed, code, length + 1, floor, max, out, n, cap) &&
           FreeBlocks(fixed, nfixed, code | half, length + 1, floor, max, out, n, cap);
}

bool Generate(const TableSpec &spec, LegacyCode *codes) {
    LegacyCode fixed[8];
    uint32_t nfixed = 0;
    bool is_fixed[kMaxSymbols] = {};
    uint32_t floor = spec.min_length;
    bool max_reached = false;
    for (const Pinned &p : spec.pinned) {
        if (p.bits == nullptr) break;
        fixed[nfixed] = CodeFromBits(p.bits);
        // Only ordinary pinned codes raise the floor. The escape stays out: the one of
        // lct454Quality has 16 bits and would force every generated code to that length.
        floor = std::max<uint32_t>(floor, fixed[nfixed].length);
        codes[p.symbol] = fixed[nfixed++];
        is_fixed[p.symbol] = true;
    }
    if (spec.escape >= 0) {
        fixed[nfixed] = CodeFromBits(spec.escape_bits);
        codes[spec.escape] = fixed[nfixed++];
        is_fixed[spec.escape] = true;
    }
    for (uint32_t i = 0; i < nfixed; ++i) max_reached |= fixed[i].length == spec.max_length;
    const uint32_t wanted = spec.symbols - nfixed;

    Block a[kMaxSymbols], b[kMaxSymbols];
    uint32_t n = 0;
    if (!FreeBlocks(fixed, nfixed, 0, 0, floor, spec.max_length, a, &n, kMaxSymbols)) return false;
    // With every symbol pinned, as in lctIlluminaQualityGroups, the pinned codes must fill the
    // whole space themselves.
    if (wanted == 0) return n == 0;
    if (n == 0) return false;

    // The longest length once: halve the last block down to it.
    if (!max_reached && a[n - 1].length < spec.max_length) {
        Block last = a[--n];
        // Keeping the lower half and going on with the upper one preserves address order. A 4-bit
        // last block with a maximum of 14 becomes eleven blocks: lengths 5 to 14 and a second one
        // of 14.
        while (last.length < spec.max_length) {
            if (n == kMaxSymbols) return false;
            a[n++] = Block{last.code, last.length + 1};
            last = Block{last.code | (0x80000000u >> last.length), last.length + 1};
        }
        if (n == kMaxSymbols) return false;
        a[n++] = last;
    }
    // Halve the shallowest blocks, lowest address first, until one per symbol.
    for (uint32_t depth = 1; depth < spec.max_length && n < wanted; ++depth) {
        uint32_t m = 0;
        for (uint32_t i = 0; i < n; ++i) {
            // m + (n - i) is the count reached if nothing more is halved, so halving stops exactly
            // at wanted. For lctIlluminaSignal, 18 blocks must become 505: whole depths give 25,
            // 40, 71, 134 and 261, then 244 of the 255 nine-bit blocks are halved.
            if (a[i].length == depth && m + (n - i) < wanted) {
                if (m + 2 > kMaxSymbols) return false;
                b[m++] = Block{a[i].code, depth + 1};
                b[m++] = Block{a[i].code | (0x80000000u >> depth), depth + 1};
            } else {
                if (m == kMaxSymbols) return false;
                b[m++] = a[i];
            }
        }
        std::memcpy(a, b, m * sizeof(Block));
        n = m;
    }
    // Fails when there were more free blocks than symbols at the start, or when the maximum length
    // left too little to halve.
    if (n != wanted) return false;
    uint32_t next = 0;
    for (uint32_t s = 0; s < spec.symbols; ++s)
        if (!is_fixed[s]) codes[s] = LegacyCode{uint8_t(a[next].length), a[next].code}, ++next;
    return true;
}

bool Build() {
    for (uint32_t id = 0; id < lctCount; ++id) {
        const TableSpec &spec = kSpecs[id];
        if (!Generate(spec, g_codes[id])) return false;
        g_tables[id] =
            LegacyCodeTable{spec.name,   spec.symbols,      spec.min_length, spec.max_length,
                            spec.escape, spec.literal_bits, g_codes[id]};
        const int slot = Lookup16Slot(id);
        if (slot >= 0) {
            uint16_t *lookup = g_lookup16[slot];
            for (uint32_t s = 0; s < spec.symbols; ++s) {
                const LegacyCode &c = g_codes[id][s];
                // A code of length L owns the 2^(16 - L) indexes that begin with it: "01" fills
                // 0x4000 to 0x7FFF. A table with codes over 16 bits must not get a slot, as 16 - L
                // would wrap.
                const uint32_t first = c.code >> 16, count = 1u << (16 - c.length);
                std::fill(lookup + first, lookup + first + count, uint16_t(s));
            }
        }
    }
    for (uint32_t s = 0; s < 7; ++s) {
        const LegacyCode &c = g_codes[lctIlluminaQualityGroups][s];
        // The same filling for 8-bit indexes: "100" covers the 32 entries from 0x80.
        std::memset(g_group_lookup + (c.code >> 24), int(s), size_t(1) << (8 - c.length));
    }
    for (uint32_t s = 0; s < 64; ++s) g_position_order[s] = uint8_t(s);
    const LegacyCode *pos = g_codes[lct454Position];
    std::sort(g_position_order, g_position_order + 64,
              [pos](uint8_t x, uint8_t y) { return pos[x].code < pos[y].code; });
    return true;
}

}  // namespace

bool LegacyCodesBuild() {
    // A failure is remembered as well, so the generation is not tried again.
    if (!g_built && !g_failed) {
        if (Build())
            g_built = true;
        else
            g_failed = true;
    }
    return g_built;
}

bool LegacyCodesBuilt() {
    return g_built;
}

const LegacyCodeTable *LegacyCodeTableGet(uint32_t id) {
    return g_built && id < lctCount ? &g_tables[id] : nullptr;
}

const uint16_t *LegacyCodeLookup16(uint32_t id) {
    const int slot = Lookup16Slot(id);
    return g_built && slot >= 0 ? g_lookup16[slot] : nullptr;
}

const uint8_t *LegacyCodeGroupLookup() {
    return g_built ? g_group_lookup : nullptr;
}

uint32_t LegacyCodePositionFind(uint32_t bits) {
    const LegacyCode *codes = g_codes[lct454Position];
    uint32_t lo = 0, hi = 64;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        const LegacyCode &c = codes[g_position_order[mid]];
        // Only the bits covered by the candidate's code are compared; a smaller value lies before
        // its whole range and a larger one behind it.
        const uint32_t masked = bits & LegacyCodeMask(c.length);
        if (masked == c.code) return g_position_order[mid];
        if (masked < c.code)
            hi = mid;
        else
            lo = mid + 1;
    }
    return 0;  // unreachable for a complete code
}
