// Reading and writing the integers of archive images in a chosen byte order:
// the writer's own (native) or, for an image of the other order, swapped.
// Bytes are copied, never read through a cast pointer.
#pragma once

#include <cstdint>
#include <cstring>

inline uint16_t ArcSwap16(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t ArcSwap32(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t ArcSwap64(uint64_t v) { return __builtin_bswap64(v); }

inline uint16_t ArcLoad16(const void *p, bool swap) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return swap ? ArcSwap16(v) : v;
}
inline uint32_t ArcLoad32(const void *p, bool swap) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return swap ? ArcSwap32(v) : v;
}
inline uint64_t ArcLoad64(const void *p, bool swap) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return swap ? ArcSwap64(v) : v;
}

inline void ArcStore16(void *p, uint16_t v) { std::memcpy(p, &v, sizeof v); }
inline void ArcStore32(void *p, uint32_t v) { std::memcpy(p, &v, sizeof v); }
inline void ArcStore64(void *p, uint64_t v) { std::memcpy(p, &v, sizeof v); }
