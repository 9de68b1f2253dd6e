// Widths and integer access shared by the trie image reader and writer.
// The layout itself is described in runtime/trie_image.h.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace trie_image {

constexpr size_t kHeaderSize = 16;
constexpr uint16_t kFlagNoSuffix = 1;
constexpr uint16_t kFlagParentIds = 2;
constexpr unsigned kSplitShift = 2;
constexpr uint16_t kSplitMask = 7;
// The split that numbers values by node offset instead of node id.
constexpr unsigned kSplitByOffset = 7;

// Width of node fields, by the number of characters in the map.
inline unsigned FieldWidth(uint32_t chars) { return chars > 256 ? 2 : 1; }
// Width of node ids, by the number of nodes.
inline unsigned IdWidth(uint32_t nodes) { return nodes <= 256 ? 1 : nodes <= 65536 ? 2 : 4; }
// Width of id table entries, by the size of the node area.
inline unsigned TableWidth(uint64_t area) { return area <= 1024 ? 1 : area <= 0x40000 ? 2 : 4; }

inline uint64_t AlignUp(uint64_t pos, unsigned to) { return (pos + to - 1) / to * to; }

// Header, character map and id table with its padding.
inline uint64_t PrefixSize(uint32_t chars, uint32_t nodes, uint64_t area) {
    return kHeaderSize + 4ull * chars + AlignUp(static_cast<uint64_t>(nodes) * TableWidth(area), 4);
}

// Bits of a value id left to the value index under split s (s below 7).
inline unsigned IndexBits(unsigned split) { return 8 + 2 * split; }

// An unsigned integer of width bytes in the writer's order; swapped reads
// an image written in the other order.
inline uint32_t Load(const uint8_t *p, unsigned width, bool swapped) {
    bool little = (std::endian::native == std::endian::little) != swapped;
    uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i) {
        unsigned at = little ? width - 1 - i : i;
        v = (v << 8) | p[at];
    }
    return v;
}

// In this machine's order.
inline void Store(uint8_t *p, unsigned width, uint32_t v) {
    bool little = std::endian::native == std::endian::little;
    for (unsigned i = 0; i < width; ++i) {
        unsigned shift = little ? 8 * i : 8 * (width - 1 - i);
        p[i] = static_cast<uint8_t>(v >> shift);
    }
}

}  // namespace trie_image
