// Stored integers of metadata and index files, read byte by byte in an
// explicit order: the mapped bytes carry no alignment, and metadata values
// are in the writer's (this machine's) order while index fields may not be.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace kdb_order {

inline uint64_t LoadLE(const void *at, unsigned width) {
    const uint8_t *p = static_cast<const uint8_t *>(at);
    uint64_t v = 0;
    for (unsigned i = width; i-- > 0;) v = (v << 8) | p[i];
    return v;
}

inline uint64_t LoadBE(const void *at, unsigned width) {
    const uint8_t *p = static_cast<const uint8_t *>(at);
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

// This machine's order, or the other one when swapped.
inline uint64_t Load(const void *at, unsigned width, bool swapped = false) {
    bool little = (std::endian::native == std::endian::little) != swapped;
    return little ? LoadLE(at, width) : LoadBE(at, width);
}

inline uint16_t Load16(const void *at, bool swapped = false) {
    return static_cast<uint16_t>(Load(at, 2, swapped));
}
inline uint32_t Load32(const void *at, bool swapped = false) {
    return static_cast<uint32_t>(Load(at, 4, swapped));
}
inline uint64_t Load64(const void *at, bool swapped = false) { return Load(at, 8, swapped); }

// Sign-extends the low width bytes of v.
inline int64_t SignExtend(uint64_t v, unsigned width) {
    unsigned shift = 64 - 8 * width;
    return static_cast<int64_t>(v << shift) >> shift;
}

}  // namespace kdb_order
