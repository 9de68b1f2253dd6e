/*
 * Turns MetaNode trees into the bytes of a metadata file. MetadataFile makes an entry of each
 * root, SortedImage orders the entries by name, TreeImageBytes packs them behind their offset
 * table and MetadataFileRaw puts the header in front. Version 2 entries nest: attributes and
 * children are tree images inside the entry, built by the same path.
 */
#include "testing/metadata_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "testsupport/stored_bytes.h"

namespace zav_testing {

namespace {

void PutNative(std::string *out, uint64_t v, unsigned width) {
    out->append(StoredBytes(v, width));
}

bool ByName(const std::string &a, const std::string &b) {
    // Plain char may be signed, and then bytes from 0x80 up would sort before ASCII without the
    // casts.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

std::string SortedImage(std::vector<std::pair<std::string, std::string>> keyed) {
    // A stable sort keeps entries of equal name in the order given.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &a, const auto &b) { return ByName(a.first, b.first); });
    std::vector<std::string> nodes;
    for (auto &k : keyed) nodes.push_back(std::move(k.second));
    return TreeImageBytes(nodes);
}

}  // namespace

std::string TreeImageBytes(const std::vector<std::string> &nodes) {
    std::string out;
    PutNative(&out, nodes.size(), 4);
    if (nodes.empty()) return out;
    uint64_t data = 0;
    for (const auto &n : nodes) data += n.size();
    PutNative(&out, data, 4);
    // Entries of 3 and 5 bytes give N = 2, D = 8 and the one-byte offsets 0 and 3, so the image
    // takes 4 + 4 + 2 + 8 = 18 bytes.
    unsigned width = data <= 256 ? 1 : data <= 65536 ? 2 : 4;
    uint64_t offset = 0;
    for (const auto &n : nodes) {
        PutNative(&out, offset, width);
        offset += n.size();
    }
    for (const auto &n : nodes) out += n;
    return out;
}

std::string MetadataEntryV1(const MetaNode &node) {
    // Version 1 is name, NUL, value; attributes and children are not written.
    std::string out = node.name;
    out.push_back('\0');
    out += node.value;
    return out;
}

std::string MetadataEntryV2(const MetaNode &node) {
    std::string out;
    // The upper six bits hold the name length less one, so names run from 1 to 64 bytes; the low
    // two flag attributes and children. "schema" with attributes only gives (5 << 2) | 1 = 21.
    unsigned bits = static_cast<unsigned>((node.name.size() - 1) << 2);
    if (!node.attrs.empty()) bits |= 1;
    if (!node.children.empty()) bits |= 2;
    out.push_back(static_cast<char>(bits));
    out += node.name;
    if (!node.attrs.empty()) {
        std::vector<std::pair<std::string, std::string>> keyed;
        for (const auto &a : node.attrs) {
            std::string e = a.first;
            e.push_back('\0');
            e += a.second;
            keyed.emplace_back(a.first, e);
        }
        out += SortedImage(keyed);
    }
    if (!node.children.empty()) {
        std::vector<std::pair<std::string, std::string>> keyed;
        for (const auto &c : node.children) keyed.emplace_back(c.name, MetadataEntryV2(c));
        out += SortedImage(keyed);
    }
    // The value has no length of its own and runs to the end of the entry, so it must come last.
    out += node.value;
    return out;
}

std::string MetadataFileRaw(uint32_t byte_order, uint32_t version, const std::string &image) {
    std::string out;
    PutNative(&out, byte_order, 4);
    PutNative(&out, version, 4);
    return out + image;
}

std::string MetadataFile(unsigned version, const std::vector<MetaNode> &roots) {
    std::vector<std::pair<std::string, std::string>> keyed;
    for (const auto &r : roots)
        keyed.emplace_back(r.name, version == 1 ? MetadataEntryV1(r) : MetadataEntryV2(r));
    return MetadataFileRaw(0x05031988, version, SortedImage(keyed));
}

}  // namespace zav_testing
