// Widths and constants shared by the trie image reader and writer.
// The layout itself is described in runtime/trie_image.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/byte_order.h"

namespace trie_image {

constexpr size_t kHeaderSize = 16;
constexpr uint16_t kFlagNoSuffix = 1;
constexpr uint16_t kFlagParentIds = 2;
constexpr unsigned kSplitShift = 2;
constexpr uint16_t kSplitMask = 7;
// The split that numbers values by node offset instead of node id.
constexpr unsigned kSplitByOffset = 7;

// Width of node fields, by the number of characters in the map.
inline unsigned FieldWidth(uint32_t chars) {
    return chars > 256 ? 2 : 1;
}
// Width of node ids, by the number of nodes.
inline unsigned IdWidth(uint32_t nodes) {
    return nodes <= 256 ? 1 : nodes <= 65536 ? 2 : 4;
}
// Width of id table entries, by the size of the node area.
inline unsigned TableWidth(uint64_t area) {
    return area <= 1024 ? 1 : area <= 0x40000 ? 2 : 4;
}

inline uint64_t AlignUp(uint64_t pos, unsigned to) {
    return (pos + to - 1) / to * to;
}

// Header, character map and id table with its padding.
inline uint64_t PrefixSize(uint32_t chars, uint32_t nodes, uint64_t area) {
    return kHeaderSize + 4ull * chars + AlignUp(static_cast<uint64_t>(nodes) * TableWidth(area), 4);
}

// Bits of a value id left to the value index under split s (s below 7).
inline unsigned IndexBits(unsigned split) {
    return 8 + 2 * split;
}

}  // namespace trie_image
