// The one place where integers meet stored bytes. Every reader of a stored
// format loads its 16/32/64-bit fields through these helpers, in an explicit
// order: little- or big-endian, or this machine's order, optionally swapped
// (a file written on a machine of the other order). Bytes are always copied,
// never read through a cast pointer, so stored fields need no alignment.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// ---- swaps ----
constexpr uint16_t ByteSwap16(uint16_t v) {
    // The shifts work on v promoted to int, so v << 8 keeps bits above the low 16 until the cast
    // drops them: 0x1234 gives 0x12 | 0x123400 = 0x123412, cut to 0x3412.
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}
constexpr uint32_t ByteSwap32(uint32_t v) {
    return __builtin_bswap32(v);
}
constexpr uint64_t ByteSwap64(uint64_t v) {
    return __builtin_bswap64(v);
}

// A compile-time constant, so the choice between swapping and not swapping in the helpers below
// costs nothing at run time.
constexpr bool kNativeLittleEndian = std::endian::native == std::endian::little;

// ---- fixed orders ----
inline uint16_t LoadLE16(const void *p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    // Bytes 01 02 read on a little-endian machine are already 0x0201; a big-endian one reads
    // 0x0102 and the swap turns it into the same 0x0201.
    return kNativeLittleEndian ? v : ByteSwap16(v);
}
inline uint32_t LoadLE32(const void *p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return kNativeLittleEndian ? v : ByteSwap32(v);
}
inline uint64_t LoadLE64(const void *p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return kNativeLittleEndian ? v : ByteSwap64(v);
}
inline uint16_t LoadBE16(const void *p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return kNativeLittleEndian ? ByteSwap16(v) : v;
}
inline uint32_t LoadBE32(const void *p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return kNativeLittleEndian ? ByteSwap32(v) : v;
}
inline uint64_t LoadBE64(const void *p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return kNativeLittleEndian ? ByteSwap64(v) : v;
}

inline void StoreLE16(void *p, uint16_t v) {
    // v is a by-value copy, so swapping it here leaves the caller's variable alone.
    if (!kNativeLittleEndian) v = ByteSwap16(v);
    std::memcpy(p, &v, sizeof v);
}
inline void StoreLE32(void *p, uint32_t v) {
    if (!kNativeLittleEndian) v = ByteSwap32(v);
    std::memcpy(p, &v, sizeof v);
}
inline void StoreLE64(void *p, uint64_t v) {
    if (!kNativeLittleEndian) v = ByteSwap64(v);
    std::memcpy(p, &v, sizeof v);
}
inline void StoreBE16(void *p, uint16_t v) {
    if (kNativeLittleEndian) v = ByteSwap16(v);
    std::memcpy(p, &v, sizeof v);
}
inline void StoreBE32(void *p, uint32_t v) {
    if (kNativeLittleEndian) v = ByteSwap32(v);
    std::memcpy(p, &v, sizeof v);
}
inline void StoreBE64(void *p, uint64_t v) {
    if (kNativeLittleEndian) v = ByteSwap64(v);
    std::memcpy(p, &v, sizeof v);
}

// ---- this machine's order, or the opposite one when swapped ----
inline uint16_t Load16(const void *p, bool swapped = false) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    // Load and store take the same flag and swapping twice cancels out, so a value stored with
    // swapped set must be loaded with swapped set.
    return swapped ? ByteSwap16(v) : v;
}
inline uint32_t Load32(const void *p, bool swapped = false) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return swapped ? ByteSwap32(v) : v;
}
inline uint64_t Load64(const void *p, bool swapped = false) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return swapped ? ByteSwap64(v) : v;
}
inline void Store16(void *p, uint16_t v, bool swapped = false) {
    if (swapped) v = ByteSwap16(v);
    std::memcpy(p, &v, sizeof v);
}
inline void Store32(void *p, uint32_t v, bool swapped = false) {
    if (swapped) v = ByteSwap32(v);
    std::memcpy(p, &v, sizeof v);
}
inline void Store64(void *p, uint64_t v, bool swapped = false) {
    if (swapped) v = ByteSwap64(v);
    std::memcpy(p, &v, sizeof v);
}

// ---- fields of 1 to 8 bytes ----
inline uint64_t LoadLEN(const void *at, unsigned width) {
    const uint8_t *p = static_cast<const uint8_t *>(at);
    uint64_t v = 0;
    // Starts at the last byte, the most significant one: 01 02 03 with width 3 builds 0x03,
    // 0x0302, 0x030201. The test comes before the decrement, so the unsigned index ends cleanly at
    // 0 and width 0 yields 0.
    for (unsigned i = width; i-- > 0;) v = (v << 8) | p[i];
    return v;
}
inline uint64_t LoadBEN(const void *at, unsigned width) {
    const uint8_t *p = static_cast<const uint8_t *>(at);
    uint64_t v = 0;
    // Each step moves the earlier bytes up by eight bits, so a width above 8 would push the first
    // ones out of v.
    for (unsigned i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}
inline uint64_t LoadN(const void *at, unsigned width, bool swapped = false) {
    // The inequality is an exclusive or: little-endian unswapped and big-endian swapped both mean
    // little-endian bytes, the other two pairs mean big-endian.
    return kNativeLittleEndian != swapped ? LoadLEN(at, width) : LoadBEN(at, width);
}
inline void StoreLEN(void *at, uint64_t v, unsigned width) {
    uint8_t *p = static_cast<uint8_t *>(at);
    // Writes the low width bytes, lowest first; higher bits of v are dropped without notice, so
    // 0x12345 in two bytes is stored as 45 23.
    for (unsigned i = 0; i < width; ++i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}
inline void StoreBEN(void *at, uint64_t v, unsigned width) {
    uint8_t *p = static_cast<uint8_t *>(at);
    // Fills from the last byte back, because v gives up its least significant byte first.
    for (unsigned i = width; i-- > 0; v >>= 8) p[i] = static_cast<uint8_t>(v);
}
inline void StoreN(void *at, uint64_t v, unsigned width, bool swapped = false) {
    // Must pick the order by the same test as LoadN, or values would not round-trip.
    if (kNativeLittleEndian != swapped)
        StoreLEN(at, v, width);
    else
        StoreBEN(at, v, width);
}

// Sign-extends the low width bytes (1 to 8) of v.
constexpr int64_t SignExtendBytes(uint64_t v, unsigned width) {
    // Moves the field's sign bit to bit 63, then the signed right shift copies it down: for width
    // 1 the shift is 56, and 0x80 becomes -128. Width 0 would shift by 64, which is undefined.
    unsigned shift = 64 - 8 * width;
    return static_cast<int64_t>(v << shift) >> shift;
}
