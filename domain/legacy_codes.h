// The fixed prefix codes of the older column layouts, their lookups and the
// bit reader the legacy decoders share.
//
// Each table maps symbol indexes to codes held left-aligned in a 32-bit word
// with their bit length. Every table is a complete prefix code. A few codes of
// each table are fixed by the stored formats (the pinned rows below); the
// rest are generated here, deterministically: the code space the pinned
// codes leave free is cut into blocks no shorter than the longest pinned
// ordinary code, the table's longest length is reached once by a chain of
// halvings in the last free block, the shallowest blocks (lowest address
// first) are halved until there is one block per free symbol, and the free
// symbols take the blocks in address order by symbol index. Columns of these
// layouts written by other software with other code values do not decode to
// their original values.
//
// Lookups, built once per process and never freed (about 680 KB):
// - tables of codes up to 16 bits: 65,536 symbol indexes indexed by the next
//   16 bits of the stream;
// - the Illumina quality groups: 256 bytes indexed by the next 8 bits;
// - the 454 positions (codes up to 19 bits): the symbols sorted by code,
//   found by bisection under the masks of 0 to 32 leading one bits.
#pragma once

#include <cstdint>

#include "runtime/byte_order.h"

enum : uint32_t {
    lctIlluminaSignal,
    lctIlluminaIntensity,
    lctIlluminaNoise,
    lctIlluminaQualityGroups,
    lct454Signal,
    lct454Quality,
    lct454Position,
    lctCount,
};

struct LegacyCode {
    uint8_t length;  // bits
    uint32_t code;   // left-aligned
};

struct LegacyCodeTable {
    const char *name;
    uint32_t symbols;
    uint8_t min_length;  // the stated range of code lengths
    uint8_t max_length;
    int32_t escape;        // the escape symbol, or -1
    uint8_t literal_bits;  // bits of the literal after the escape
    const LegacyCode *codes;
};

// The masks of 0 to 32 leading one bits.
constexpr uint32_t LegacyCodeMask(uint32_t length) {
    return length == 0 ? 0 : length >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> length);
}

// Builds every table and lookup on the first call; later calls only test the
// process-wide flag. False when a table could not be generated.
bool LegacyCodesBuild();
bool LegacyCodesBuilt();

// NULL before the build or for an unknown id.
const LegacyCodeTable *LegacyCodeTableGet(uint32_t id);
// The 65,536-entry lookup of a table of codes up to 16 bits, else NULL.
const uint16_t *LegacyCodeLookup16(uint32_t id);
// The 256-entry lookup of the Illumina quality groups.
const uint8_t *LegacyCodeGroupLookup();
// The 454 position symbol whose code begins the left-aligned 32 bits.
uint32_t LegacyCodePositionFind(uint32_t bits);

// Reads stored bytes most significant bit first; bits past the end read as 0.
struct LegacyBitReader {
    const uint8_t *data;
    uint64_t size;  // bytes
    uint64_t pos;   // bits from data
};

// The next 32 bits, left-aligned.
inline uint32_t LegacyBitReaderPeek32(const LegacyBitReader *r) {
    const uint64_t byte = r->pos >> 3;
    const unsigned shift = unsigned(r->pos & 7);
    if (byte < r->size && r->size - byte >= 8)
        return uint32_t((LoadBE64(r->data + byte) << shift) >> 32);
    uint64_t w = 0;
    for (uint64_t i = 0; i < 8; ++i) w = (w << 8) | (byte + i < r->size ? r->data[byte + i] : 0);
    return uint32_t((w << shift) >> 32);
}

// The next `bits` (1 to 32) bits as a number, and the position past them.
inline uint32_t LegacyBitReaderTake(LegacyBitReader *r, unsigned bits) {
    const uint32_t v = LegacyBitReaderPeek32(r) >> (32 - bits);
    r->pos += bits;
    return v;
}
