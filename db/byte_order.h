// Integers of the stored index files, read and written in the column's byte
// order: the writer's own, or swapped when the file was written in the other
// order. Bytes are always copied, never read through a cast pointer.
#pragma once

#include <cstdint>
#include <cstring>

inline uint32_t KDBLoad32(const void *p, bool swap) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return swap ? __builtin_bswap32(v) : v;
}

inline uint64_t KDBLoad64(const void *p, bool swap) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return swap ? __builtin_bswap64(v) : v;
}

inline int64_t KDBLoadI64(const void *p, bool swap) {
    return static_cast<int64_t>(KDBLoad64(p, swap));
}

inline uint8_t KDBLoad8(const void *p) {
    uint8_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
