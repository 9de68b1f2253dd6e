// Writes metadata files as the stored format lays them out, for the tests:
// a KDBHeader in this machine's order, then a tree image of the root's
// children as version 1 or version 2 entries, built from the format's tables
// alone (node counts, data size, offset widths of 1, 2 or 4 bytes).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zav_testing {

struct MetaNode {
    std::string name;
    std::string value;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::vector<MetaNode> children;
};

// A tree image of the nodes in the order given: u32 N, u32 D, N offsets of
// the width D calls for, the data. No nodes gives the 4-byte empty image.
std::string TreeImageBytes(const std::vector<std::string> &nodes);

// Entries sorted by name (unsigned bytes), as a writer stores them.
std::string MetadataEntryV1(const MetaNode &node);
std::string MetadataEntryV2(const MetaNode &node);

// A whole file: header with version 1 or 2 and the image of the entries.
std::string MetadataFile(unsigned version, const std::vector<MetaNode> &roots);
// The same with a header of any byte-order word and version.
std::string MetadataFileRaw(uint32_t byte_order, uint32_t version, const std::string &image);

}  // namespace zav_testing
