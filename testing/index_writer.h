// Writes index files as the stored format lays them out, for the tests: the
// KDBHeader, the version's fields, a trie image of the keys (persisted by
// the runtime's trie writer, with key suffixes and parent ids) whose values
// pack each key's row id and span, and the dense or sparse projection.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zav_testing {

struct IndexKey {
    std::string key;
    int64_t id;     // first row carrying the key
    uint64_t span;  // rows carrying it
};

enum class IndexForm { kNone, kDense, kSparse };

struct TextIndexSpec {
    unsigned version = 3;  // 1, 2 or 3
    int64_t first = 1;
    int64_t last = 0;  // versions 2 and 3; version 1 takes the rows it lists
    unsigned id_bits = 0;
    unsigned span_bits = 0;
    IndexForm form = IndexForm::kNone;
    std::vector<IndexKey> keys;  // ascending ids, spans not overlapping
};

struct TextIndexFile {
    std::string bytes;
    std::map<std::string, uint32_t> value_ids;  // the trie's id of each key
    size_t trie_end = 0;                        // offset after the trie
};

TextIndexFile TextIndexBytes(const TextIndexSpec &spec);

struct U64Entry {
    uint64_t key;
    uint64_t range;
    int64_t id;
    uint64_t count;
};

// Version 3, type 1, the entries' tree image in the order given.
std::string U64IndexBytes(const std::vector<U64Entry> &entries);

// Most significant bit first fields of the given widths, as bit packing lays
// them out.
std::string PackFieldsMSB(const std::vector<std::pair<uint64_t, unsigned>> &fields);

}  // namespace zav_testing
