#include "runtime/crc32.h"

#include <array>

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

}  // namespace

void Crc32TableInit() {}

uint32_t Crc32Update(uint32_t crc, const void *bytes, size_t size) {
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    if (p == nullptr) return crc;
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
