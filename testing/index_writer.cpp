/*
 * Builds the bytes of text and u64 index files. For a text index, TrieBytes persists a trie of the
 * keys, then opens the resulting image to learn each key's id; TextIndexBytes puts the version's
 * header fields before that image and the projection, which refers to keys by those ids, after it.
 * Ids therefore have to be known before any projection is written. A u64 index is a header
 * followed by a tree image of fixed-size nodes.
 */
#include "testing/index_writer.h"

#include <deque>
#include <stdexcept>

#include "runtime/text.h"
#include "runtime/trie.h"
#include "runtime/trie_image.h"
#include "testing/metadata_writer.h"
#include "testsupport/stored_bytes.h"

namespace zav_testing {

namespace {

void Put(std::string *out, uint64_t v, unsigned width) {
    out->append(StoredBytes(v, width));
}

// The node handed to the trie, with the key text and packed value it needs. WriteData casts a
// TrieNode pointer back to Value, so node must stay the first member.
struct Value {
    TrieNode node;
    std::string key;
    std::string data;
};

// Sink for TrieImagePersist: data is the std::string that collects the image.
RC Append(void *data, const void *buffer, size_t bytes, size_t *num_writ) {
    static_cast<std::string *>(data)->append(static_cast<const char *>(buffer), bytes);
    *num_writ = bytes;
    return 0;
}

// Supplies a key's packed value; when write is null it reports the size without writing.
RC WriteData(void *, const TrieNode *value, size_t *num_writ, TreeImageWriteFn write,
             void *write_data) {
    const auto *v = reinterpret_cast<const Value *>(value);
    *num_writ = v->data.size();
    if (write == nullptr) return 0;
    return write(write_data, v->data.data(), v->data.size(), num_writ);
}

// The trie image of the keys with their packed values; ids of every key.
std::string TrieBytes(const TextIndexSpec &spec, std::map<std::string, uint32_t> *ids) {
    Trie trie{};
    if (TrieInit(&trie, "a-zA-Z0-9_", 16, true) != 0) throw std::runtime_error("trie init");
    // A deque keeps its elements in place as it grows; the trie holds pointers to these nodes, and
    // their keys point into the strings beside them.
    std::deque<Value> values;
    for (const auto &k : spec.keys) {
        std::string data;
        // Version 1, or an id_bits of 0, stores the row id as four plain bytes and leaves the span
        // out of the trie value.
        if (spec.version >= 2 && spec.id_bits > 0)
            data = PackFieldsMSB({{static_cast<uint64_t>(k.id - spec.first), spec.id_bits},
                                  {k.span, spec.span_bits}});
        else
            Put(&data, static_cast<uint32_t>(k.id), 4);
        values.push_back(Value{{}, k.key, data});
        Value &v = values.back();
        StringInit(&v.node.key, v.key.data(), static_cast<uint32_t>(v.key.size()),
                   Utf8Count(v.key.data(), v.key.size()));
        if (TrieInsert(&trie, &v.node) != 0) throw std::runtime_error("trie insert");
    }
    std::string image;
    size_t size = 0;
    RC rc = TrieImagePersist(&trie, &size, false, Append, &image, WriteData, nullptr);
    // The trie is released before rc is checked, so a failed persist also cleans it up, and before
    // values, which owns the nodes, goes away.
    TrieWhack(&trie, nullptr, nullptr);
    if (rc != 0) throw std::runtime_error("trie persist");
    const TrieImage *reader = nullptr;
    if (TrieImageMake(&reader, image.data(), image.size(), false) != 0)
        throw std::runtime_error("trie image");
    // Ids are looked up in the persisted image rather than assumed from the order of insertion.
    for (const auto &k : spec.keys) {
        String key;
        StringInit(&key, k.key.data(), static_cast<uint32_t>(k.key.size()),
                   Utf8Count(k.key.data(), k.key.size()));
        TrieImageNode node;
        (*ids)[k.key] = TrieImageFind(reader, &key, &node, nullptr, nullptr);
    }
    TrieImageWhack(reader);
    return image;
}

// The value id of each row from first to last (0 where no key is).
std::vector<uint32_t> RowIds(const TextIndexSpec &spec, int64_t last,
                             const std::map<std::string, uint32_t> &ids) {
    // Slot 0 stands for row first, so each key's rows must lie within first to last; a key with id
    // 1 and span 3 in rows 1 to 3 fills all three slots.
    std::vector<uint32_t> rows(static_cast<size_t>(last - spec.first + 1), 0);
    for (const auto &k : spec.keys)
        for (uint64_t r = 0; r < k.span; ++r)
            rows[static_cast<size_t>(k.id + r - spec.first)] = ids.at(k.key);
    return rows;
}

}  // namespace

std::string PackFieldsMSB(const std::vector<std::pair<uint64_t, unsigned>> &fields) {
    std::string out;
    unsigned bit = 0;
    for (const auto &[v, width] : fields) {
        // Bits go out from the top of each field, and fields join without padding: 1 in 2 bits and
        // 3 in 3 bits give 01011, stored as 0x58.
        for (unsigned i = width; i-- > 0; ++bit) {
            if (bit % 8 == 0) out.push_back(0);
            if ((v >> i) & 1) out.back() = static_cast<char>(out.back() | (0x80 >> (bit % 8)));
        }
    }
    return out;
}

TextIndexFile TextIndexBytes(const TextIndexSpec &spec) {
    TextIndexFile out;
    std::string &b = out.bytes;
    Put(&b, 0x05031988, 4);
    Put(&b, spec.version, 4);
    std::string trie = TrieBytes(spec, &out.value_ids);
    // Version 1 has no range or bit widths ahead of the trie; its first row, in four bytes, comes
    // after the trie and just when a projection is asked for.
    if (spec.version == 1) {
        b += trie;
        out.trie_end = b.size();
        if (spec.form != IndexForm::kNone) {
            Put(&b, static_cast<uint32_t>(spec.first), 4);
            for (uint32_t id : RowIds(spec, spec.last, out.value_ids)) Put(&b, id, 4);
        }
        return out;
    }
    if (spec.version == 3) {
        b.push_back(0);  // type: text
        b.append(7, '\0');
    }
    Put(&b, static_cast<uint64_t>(spec.first), 8);
    Put(&b, static_cast<uint64_t>(spec.last), 8);
    Put(&b, spec.id_bits, 2);
    Put(&b, spec.span_bits, 2);
    b.append(4, '\0');
    b += trie;
    out.trie_end = b.size();
    uint32_t n = static_cast<uint32_t>(spec.keys.size());
    if (spec.form == IndexForm::kDense) {
        // The count is of keys, not rows, although the dense list that follows has one id per row.
        Put(&b, n, 4);
        for (uint32_t id : RowIds(spec, spec.last, out.value_ids)) Put(&b, id, 4);
    } else if (spec.form == IndexForm::kSparse) {
        Put(&b, n, 4);
        for (const auto &k : spec.keys) Put(&b, out.value_ids.at(k.key), 4);
        std::vector<std::pair<uint64_t, unsigned>> spans;
        // Stores the distance from each key's first row to the next one's, so n keys give n - 1
        // fields: ids 1, 4 and 9 give 3 and 5. Writing the bound as i + 1 keeps an empty key list
        // from wrapping.
        for (size_t i = 0; i + 1 < spec.keys.size(); ++i)
            spans.emplace_back(static_cast<uint64_t>(spec.keys[i + 1].id - spec.keys[i].id),
                               spec.span_bits);
        b += PackFieldsMSB(spans);
    }
    return out;
}

std::string U64IndexBytes(const std::vector<U64Entry> &entries) {
    std::string b;
    Put(&b, 0x05031988, 4);
    Put(&b, 3, 4);
    b.push_back(1);  // type: u64
    b.append(7, '\0');
    std::vector<std::string> nodes;
    // Each entry becomes a 32-byte node of four 8-byte fields; nothing here sorts them.
    for (const auto &e : entries) {
        std::string n;
        Put(&n, e.key, 8);
        Put(&n, e.range, 8);
        Put(&n, static_cast<uint64_t>(e.id), 8);
        Put(&n, e.count, 8);
        nodes.push_back(n);
    }
    return b + TreeImageBytes(nodes);
}

}  // namespace zav_testing
