// The trie image writer: lays the transitions out breadth first, measures
// every node (its values through the tree image writer), then writes the
// header, character map and id table in one piece and the nodes after it.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "runtime/trie_image.h"
#include "runtime/trie_image_layout.h"

using namespace trie_image;

namespace {

const RC kNoMemory = RC(rcCont, rcTrie, rcPersisting, rcMemory, rcExhausted);
// Returned before the first write call, when a node field, the node count, the area size or the
// value count outgrows its width in the image.
const RC kExcessive = RC(rcCont, rcTrie, rcPersisting, rcRange, rcExcessive);

// One node of the image; its id is its position in the plan plus 1. LayOut fills the links,
// Persist the runs, entries, values and offset, and Measure the three sizes.
struct NodePlan {
    const TrieTransition *t;
    uint32_t char_index;   // 1-based image index from the parent; 0 for the root
    uint32_t parent;       // node id; 0 for the root
    uint32_t first_child;  // node id
    uint32_t kids;
    uint32_t entries;
    uint32_t runs;
    uint32_t values;
    uint64_t head;   // bytes before the value image (its pad included)
    uint64_t image;  // bytes of the value image; 0 when the node ends at its pad
    uint64_t size;
    uint64_t offset;  // in the area
};

// Counts every write and refuses short ones.
struct Writer {
    TreeImageWriteFn write;
    void *data;
    uint64_t total;
};

// Has the signature of a tree image write callback, so TreeImagePersist can write through it too
// and total covers the value images. total grows only after a complete write.
RC WriteThrough(void *data, const void *buffer, size_t bytes, size_t *num_writ) {
    auto *w = static_cast<Writer *>(data);
    size_t done = 0;
    *num_writ = 0;
    RC rc = w->write(w->data, buffer, bytes, &done);
    if (rc != 0) return rc;
    if (done != bytes) return RC(rcCont, rcTrie, rcPersisting, rcTransfer, rcIncomplete);
    w->total += done;
    *num_writ = done;
    return 0;
}

// Context for ValueBytes. One object serves all nodes, so depth must be set to the node's own
// before each TreeImagePersist call.
struct ValueAux {
    TrieImageAuxFn aux;
    void *aux_data;
    uint32_t depth;
    bool no_suffix;
};

// The bytes of key after its first depth characters.
void KeyRest(const String *key, uint32_t depth, const char **rest, size_t *size) {
    const char *end = key->addr + key->size;
    const char *at = key->addr;
    if (depth != 0) {
        // A key that ends at or before depth has an empty rest, not an error: "ab" at depth 2
        // yields size 0.
        at = depth < key->len ? Utf8CharAt(key->addr, key->size, depth) : nullptr;
        if (at == nullptr) at = end;
    }
    *rest = at;
    *size = static_cast<size_t>(end - at);
}

// A value's bytes: the key's rest with its NUL, then the caller's data.
RC ValueBytes(void *data, const TreeNode *node, size_t *num_writ, TreeImageWriteFn write,
              void *write_data) {
    auto *a = static_cast<ValueAux *>(data);
    // The cast holds only while the tree node lies at the very start of TrieNode.
    const auto *value = reinterpret_cast<const TrieNode *>(node);
    *num_writ = 0;
    size_t own = 0;
    if (!a->no_suffix) {
        const char *rest;
        size_t size;
        KeyRest(&value->key, a->depth, &rest, &size);
        // Counted the same way with and without write, so the measured size matches the written
        // one. Key "a" at depth 1 with one byte of caller data gives 1 + 1 = 2 bytes.
        own = size + 1;
        if (write != nullptr) {
            static const char nul = 0;
            size_t done = 0;
            RC rc = size == 0 ? 0 : write(write_data, rest, size, &done);
            if (rc == 0) rc = write(write_data, &nul, 1, &done);
            if (rc != 0) return rc;
        }
    }
    size_t theirs = 0;
    RC rc = a->aux(a->aux_data, value, &theirs, write, write_data);
    if (rc != 0) return rc;
    *num_writ = own + theirs;
    return 0;
}

uint32_t CountValues(const Tree *vals) {
    uint32_t n = 0;
    for (const TreeNode *at = TreeFirst(vals); at != nullptr; at = TreeNodeNext(at)) ++n;
    return n;
}

// The character map: trie indexes that lead to a child somewhere, by uses,
// the most used first (ties by trie index). image_index[trie index] is the
// 1-based image index, 0 for an unused one.
void MapCharacters(const Trie *trie, std::vector<uint32_t> *image_index,
                   std::vector<uint32_t> *chars) {
    // Walks the whole trie with an explicit stack, so deep tries cost no call stack. The visiting
    // order does not affect the counts.
    std::vector<uint64_t> uses(trie->width, 0);
    std::vector<const TrieTransition *> todo{trie->root};
    while (!todo.empty()) {
        const TrieTransition *t = todo.back();
        todo.pop_back();
        if (t->child == nullptr) continue;
        for (uint32_t i = 0; i < trie->width; ++i) {
            if (t->child[i] == nullptr) continue;
            ++uses[i];
            todo.push_back(t->child[i]);
        }
    }
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < trie->width; ++i)
        if (uses[i] != 0) order.push_back(i);
    // For keys a, ab and b, b leads to a child twice and a once, so b gets image index 1 and a
    // gets 2.
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return uses[a] > uses[b]; });
    image_index->assign(trie->width, 0);
    chars->clear();
    for (uint32_t i : order) {
        chars->push_back(trie->rmap[i]);
        (*image_index)[i] = static_cast<uint32_t>(chars->size());
    }
}

// Nodes in breadth-first order, each node's children by image index.
void LayOut(const Trie *trie, const std::vector<uint32_t> &image_index,
            std::vector<NodePlan> *plan) {
    plan->clear();
    plan->push_back(NodePlan{trie->root, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    std::vector<std::pair<uint32_t, const TrieTransition *>> kids;
    // The plan grows while it is walked: each node appends its children at the end, which yields
    // breadth-first order. The loop therefore indexes and rereads size() instead of using
    // iterators.
    for (size_t k = 0; k < plan->size(); ++k) {
        const TrieTransition *t = (*plan)[k].t;
        kids.clear();
        if (t->child != nullptr)
            for (uint32_t i = 0; i < trie->width; ++i)
                if (t->child[i] != nullptr) kids.emplace_back(image_index[i], t->child[i]);
        // Runs recognises neighbours only in ascending order, and trie index order need not be
        // image index order.
        std::sort(kids.begin(), kids.end(),
                  [](const auto &a, const auto &b) { return a.first < b.first; });
        // This reference dies when push_back below moves the vector, so the node's fields are
        // filled in before any child is appended.
        NodePlan &node = (*plan)[k];
        // Children are appended together and so get consecutive ids, of which the first is enough.
        // With only the root in the plan this is 2. In a leaf the value is unused, as kids is 0.
        node.first_child = static_cast<uint32_t>(plan->size() + 1);
        node.kids = static_cast<uint32_t>(kids.size());
        uint32_t parent = static_cast<uint32_t>(k + 1);
        for (const auto &[index, child] : kids)
            plan->push_back(NodePlan{child, index, parent, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    }
}

// The image indexes of node k's children, in order.
template <typename Fn>
void ForChildren(const std::vector<NodePlan> &plan, const NodePlan &node, Fn fn) {
    for (uint32_t j = 0; j < node.kids; ++j) fn(plan[node.first_child - 1 + j].char_index);
}

// Entries of a node: the first index of each run, and the last of a run of
// more than one; bit r of the bitmap tells that run r has two. Returns the
// number of runs.
uint32_t Runs(const std::vector<NodePlan> &plan, const NodePlan &node,
              std::vector<uint32_t> *entries, std::vector<uint8_t> *bitmap) {
    // Children 1, 2, 3 and 6 give the entries 1, 3, 6, the bitmap 0x01 and the result 2.
    entries->clear();
    bitmap->clear();
    uint32_t run = 0, prev = 0, length = 0;
    // Ends the current run while prev still holds its last index. A fresh bitmap byte starts at
    // every eighth run.
    auto close = [&]() {
        if (run % 8 == 0) bitmap->push_back(0);
        if (length > 1) {
            entries->push_back(prev);
            bitmap->back() |= static_cast<uint8_t>(1u << (run % 8));
        }
        ++run;
    };
    ForChildren(plan, node, [&](uint32_t index) {
        if (length != 0 && index == prev + 1) {
            ++length;
        } else {
            // The old run closes first, so that its last index lands before the first index of the
            // new run.
            if (length != 0) close();
            entries->push_back(index);
            length = 1;
        }
        prev = index;
    });
    // The last run has no successor to close it. Without children nothing is open, and entries and
    // bitmap stay empty.
    if (length != 0) close();
    return run;
}

struct Shape {
    unsigned w;    // node field width
    unsigned iw;   // node id width
    bool parents;  // nodes carry parent ids
    uint32_t field_max;
};

// Sizes of a node's parts; false when a field does not fit its width.
bool Measure(const Shape &s, NodePlan *node, uint64_t image_size) {
    const TrieTransition *t = node->t;
    // A map of 256 characters still has one-byte fields, so its index 256 is refused here; 257
    // characters widen the fields to two bytes.
    uint64_t fields[] = {node->char_index, t->depth,   t->tcnt,
                         node->entries,    node->runs, node->kids};
    for (uint64_t f : fields)
        if (f > s.field_max) return false;
    // Must follow the same steps as WriteNode. With one-byte fields and ids, 3 entries, 2 runs, 4
    // children and no parent id: 9 + 1 + 4 = 14, so head is 16.
    uint64_t pos =
        node->entries == 0 ? 4ull * s.w : (6ull + node->entries) * s.w + (node->runs + 7) / 8;
    pos = AlignUp(pos, s.iw);
    if (s.parents) pos += s.iw;
    pos += static_cast<uint64_t>(node->kids) * s.iw;
    node->image = image_size;
    // Only an unaligned node has a pad byte that can say there are no values. At a multiple of 4
    // even an empty value image must be written. Needs node->values set beforehand.
    if (pos % 4 != 0 && node->values == 0) node->image = 0;
    node->head = AlignUp(pos, 4);
    node->size = AlignUp(node->head + node->image, 4);
    return true;
}

RC WriteNode(const std::vector<NodePlan> &plan, const NodePlan &node, const Shape &s, Writer *out,
             ValueAux *aux, std::vector<uint8_t> *buffer) {
    std::vector<uint32_t> entries;
    std::vector<uint8_t> bitmap;
    Runs(plan, node, &entries, &bitmap);
    // Zero filling supplies the alignment gaps. The buffer is shared between calls, and its former
    // content has already been written out.
    buffer->assign(node.head, 0);
    uint8_t *p = buffer->data();
    const TrieTransition *t = node.t;
    uint32_t fields[] = {node.char_index, t->depth, t->tcnt, node.entries, node.runs, node.kids};
    size_t pos = 0;
    for (size_t i = 0; i < (node.entries == 0 ? 4u : 6u); ++i, pos += s.w)
        StoreN(p + pos, fields[i], s.w);
    for (uint32_t e : entries) {
        StoreN(p + pos, e, s.w);
        pos += s.w;
    }
    if (!bitmap.empty()) std::memcpy(p + pos, bitmap.data(), bitmap.size());
    pos = static_cast<size_t>(AlignUp(pos + bitmap.size(), s.iw));
    if (s.parents) {
        // Stored without subtracting 1: a parent precedes its children, so its id is at most N - 1
        // and fits one byte even with 256 nodes.
        StoreN(p + pos, node.parent, s.iw);
        pos += s.iw;
    }
    // Stored less 1, so that id 256 still fits one byte and id 65536 two.
    for (uint32_t j = 0; j < node.kids; ++j, pos += s.iw)
        StoreN(p + pos, node.first_child - 1 + j, s.iw);
    // When pos is a multiple of 4 it equals the buffer's size, so there is no marker byte to set.
    if (pos % 4 != 0) p[pos] = node.image != 0 ? 1 : 0;

    uint64_t before = out->total;
    size_t done = 0;
    RC rc = WriteThrough(out, p, buffer->size(), &done);
    if (rc == 0 && node.image != 0) {
        aux->depth = t->depth;
        rc = TreeImagePersist(&t->vals, &done, WriteThrough, out, ValueBytes, aux);
    }
    if (rc != 0) return rc;
    // The caller's data must come out as it was measured.
    if (out->total - before != node.head + node.image)
        return RC(rcCont, rcTrie, rcPersisting, rcData, rcInconsistent);
    static const uint8_t zeros[4] = {};
    size_t pad = static_cast<size_t>(node.size - node.head - node.image);
    return pad == 0 ? 0 : WriteThrough(out, zeros, pad, &done);
}

RC Persist(const Trie *trie, size_t *num_writ, bool no_suffix, TreeImageWriteFn write,
           void *write_data, TrieImageAuxFn aux, void *aux_data) {
    // Rebuilding a key takes both the suffix and the path to the root, so parent ids are stored
    // only along with suffixes.
    uint16_t flags = no_suffix ? kFlagNoSuffix : kFlagParentIds;
    Writer out{write, write_data, 0};
    if (trie->root == nullptr) {
        uint8_t header[kHeaderSize] = {};
        StoreN(header + 12, flags, 2);
        if (write == nullptr) {
            *num_writ = kHeaderSize;
            return 0;
        }
        size_t done = 0;
        RC rc = WriteThrough(&out, header, sizeof header, &done);
        *num_writ = static_cast<size_t>(out.total);
        return rc;
    }

    std::vector<uint32_t> image_index, chars;
    MapCharacters(trie, &image_index, &chars);
    std::vector<NodePlan> plan;
    LayOut(trie, image_index, &plan);
    std::vector<uint32_t> entries;
    std::vector<uint8_t> bitmap;
    // A separate pass after LayOut, because Runs reads the children's plan entries and Measure
    // needs the run and entry counts.
    for (NodePlan &node : plan) {
        node.runs = Runs(plan, node, &entries, &bitmap);
        node.entries = static_cast<uint32_t>(entries.size());
    }
    if (plan.size() > UINT32_MAX) return kExcessive;
    const auto nodes = static_cast<uint32_t>(plan.size());
    Shape shape{FieldWidth(static_cast<uint32_t>(chars.size())), IdWidth(nodes), !no_suffix, 0};
    shape.field_max = shape.w == 1 ? 0xFF : 0xFFFF;

    ValueAux value_aux{aux, aux_data, 0, no_suffix};
    uint64_t area = 0, values = 0;
    uint32_t most = 0;
    for (NodePlan &node : plan) {
        size_t image_size = 0;
        value_aux.depth = node.t->depth;
        // A null write makes this call only measure. WriteNode repeats it with a real write and
        // compares the byte counts.
        RC rc =
            TreeImagePersist(&node.t->vals, &image_size, nullptr, nullptr, ValueBytes, &value_aux);
        if (rc != 0) return rc;
        node.values = CountValues(&node.t->vals);
        if (!Measure(shape, &node, image_size)) return kExcessive;
        node.offset = area;
        area += node.size;
        values += node.values;
        most = std::max(most, node.values);
    }
    // Checked before the casts below narrow both sums to the header's 32-bit fields.
    if (area > UINT32_MAX || values > UINT32_MAX) return kExcessive;

    // The narrowest split that holds every node id and value index.
    unsigned split = kSplitByOffset;
    for (unsigned s = 0; s < kSplitByOffset; ++s) {
        // Both comparisons are strict since ids and indexes start at 1. A node of 256 values fails
        // 256 < 256 at split 0 and takes split 1, with 10 index bits.
        if (nodes < (1ull << (32 - IndexBits(s))) && most < (1ull << IndexBits(s))) {
            split = s;
            break;
        }
    }
    flags = static_cast<uint16_t>(flags | split << kSplitShift);

    const uint64_t prefix = PrefixSize(static_cast<uint32_t>(chars.size()), nodes, area);
    if (write == nullptr) {
        *num_writ = static_cast<size_t>(prefix + area);
        return 0;
    }
    std::vector<uint8_t> buffer(prefix, 0);
    uint8_t *p = buffer.data();
    StoreN(p, nodes, 4);
    StoreN(p + 4, static_cast<uint32_t>(values), 4);
    StoreN(p + 8, static_cast<uint32_t>(area), 4);
    StoreN(p + 12, flags, 2);
    // Fits two bytes: each map index occurs as some node's character index, and Measure has
    // refused those above 0xFFFF.
    StoreN(p + 14, static_cast<uint32_t>(chars.size()), 2);
    for (size_t i = 0; i < chars.size(); ++i) StoreN(p + kHeaderSize + 4 * i, chars[i], 4);
    const unsigned tw = TableWidth(area);
    uint8_t *table = p + kHeaderSize + 4 * chars.size();
    // Node sizes are multiples of 4, so the division is exact. In an area of 1024 bytes the last
    // node starts at 1020 or before, and 1020 / 4 = 255 fits one byte.
    for (size_t k = 0; k < plan.size(); ++k)
        StoreN(table + k * tw, static_cast<uint32_t>(plan[k].offset / 4), tw);
    size_t done = 0;
    RC rc = WriteThrough(&out, p, buffer.size(), &done);
    // Stops at the first failure; num_writ then still reports the bytes of the complete writes.
    for (size_t k = 0; rc == 0 && k < plan.size(); ++k)
        rc = WriteNode(plan, plan[k], shape, &out, &value_aux, &buffer);
    *num_writ = static_cast<size_t>(out.total);
    return rc;
}

}  // namespace

// Checks the arguments and turns a failed allocation into an RC. num_writ may be null, and is
// zeroed before any check can fail.
RC TrieImagePersist(const Trie *trie, size_t *num_writ, bool no_suffix, TreeImageWriteFn write,
                    void *write_data, TrieImageAuxFn aux, void *aux_data) {
    size_t ignored = 0;
    if (num_writ == nullptr) num_writ = &ignored;
    *num_writ = 0;
    if (trie == nullptr) return RC(rcCont, rcTrie, rcPersisting, rcSelf, rcNull);
    if (aux == nullptr) return RC(rcCont, rcTrie, rcPersisting, rcFunction, rcNull);
    try {
        return Persist(trie, num_writ, no_suffix, write, write_data, aux, aux_data);
    } catch (const std::bad_alloc &) {
        return kNoMemory;
    }
}
