// The trie image reader. Only the total sizes are checked when an image is
// opened; every node is checked against the node area when it is read, so
// a corrupt image gives an RC (or not found) and nothing outside it is read.
#include "runtime/trie_image.h"

#include <algorithm>
#include <cstring>

#include "runtime/memory.h"
#include "runtime/trie_image_layout.h"

using namespace trie_image;

// A reverse character map denser than this becomes a sorted list.
constexpr uint64_t kDenseSpan = 65536;

// An entry of the sorted-list form of the reverse map. TrieImageMake leaves the list ordered by ch
// with no ch repeated, which the binary search in ReverseIndex relies on.
struct TrieImageCharPair {
    uint32_t ch;
    uint32_t index;
};

// The pointers image, chars, table and area point into the caller's image, which must outlive this
// handle. Only the reverse map is owned, and it sits in the same allocation directly behind the
// struct.
struct TrieImage {
    const uint8_t *image;
    const uint8_t *chars;
    const uint8_t *table;
    const uint8_t *area;
    // Bytes from the header to the end of the node area; may be less than the size the caller
    // passed in.
    size_t size;
    uint32_t nodes;
    uint32_t values;
    uint32_t area_size;
    uint16_t flags;
    uint16_t char_count;
    // Bytes per node field, per node id and per offset table entry. They are derived from the
    // character count, node count and area size, not stored in the image.
    uint8_t field_width;
    uint8_t id_width;
    uint8_t table_width;
    // How a value id divides into node and index: kSplitByOffset, or a code that IndexBits turns
    // into a number of low bits.
    uint8_t split;
    bool swapped;
    // Reverse character map: 1-based index of each code point.
    uint16_t catch_all;
    // Read only with the dense table; the pairs carry their own code points.
    uint32_t rev_first;
    uint32_t rev_count;
    const uint16_t *dense;           // rev_count entries from rev_first, or NULL
    const TrieImageCharPair *pairs;  // rev_count pairs by code point, or NULL
};

namespace {

// One node, read and bounded by the node area.
struct NodeView {
    uint32_t id;
    uint32_t offset;  // in the area
    // 1-based index of the character that leads from the parent to this node; BuildKey follows it
    // back to the code point.
    uint32_t char_index;
    uint32_t depth;
    // Fields in the run list: a run of one character takes one, a range takes two (low and high).
    // So entries equals runs plus the number of ranges.
    uint32_t entries;
    uint32_t runs;
    uint32_t kids;
    const uint8_t *entry;  // entries fields
    const uint8_t *bitmap;
    uint32_t parent;        // 0 without parent ids
    const uint8_t *child;   // kids ids - 1
    const uint8_t *values;  // NULL when the node has none
    size_t values_room;     // bytes from values to the end of the area
};

// Does no bounds check, so the caller must already know that width bytes at p lie inside the
// image.
uint32_t Get(const TrieImage *t, const uint8_t *p, unsigned width) {
    return LoadN(p, width, t->swapped);
}

bool HasSuffixes(const TrieImage *t) {
    return (t->flags & kFlagNoSuffix) == 0;
}

// The table stores offsets in units of four bytes, hence the factor 4 at the callers. The id must
// be in 1..nodes, since id - 1 would wrap for 0.
uint32_t NodeOffset(const TrieImage *t, uint32_t id) {
    return Get(t, t->table + static_cast<size_t>(id - 1) * t->table_width, t->table_width);
}

// Steps through the node part by part, checking each part against the area's end before reading
// it. On false the view may be half filled and must not be used. On true with values NULL the node
// is sound but has no value tree.
bool ReadNode(const TrieImage *t, uint32_t id, NodeView *v) {
    *v = NodeView{};
    if (id == 0 || id > t->nodes) return false;
    const uint64_t end = t->area_size;
    const unsigned w = t->field_width;
    const unsigned iw = t->id_width;
    // Computed in 64 bits because four times a stored offset can exceed 32 bits. Once the next
    // check has passed, start is below area_size and fits the 32-bit offset field.
    uint64_t start = 4ull * NodeOffset(t, id);
    if (start + 4ull * w > end) return false;
    const uint8_t *p = t->area + start;
    v->id = id;
    v->offset = static_cast<uint32_t>(start);
    v->char_index = Get(t, p, w);
    v->depth = Get(t, p + w, w);
    v->entries = Get(t, p + 3 * w, w);
    uint64_t pos = 4ull * w;  // from the node's start
    if (v->entries != 0) {
        // Six header fields, then the run list, then the bitmap. With one-byte fields and 3
        // entries the bitmap starts at byte 9. The check must come before runs and kids are read,
        // as the first check covered only four fields.
        pos = (6ull + v->entries) * w;
        if (start + pos > end) return false;
        v->runs = Get(t, p + 4 * w, w);
        v->kids = Get(t, p + 5 * w, w);
        v->entry = p + 6 * w;
        v->bitmap = p + pos;
        uint64_t bitmap_size = (v->runs + 7ull) / 8;
        pos += bitmap_size;
        // Each run stands for at least one character and so for at least one child, hence kids
        // can't be below runs.
        if (v->runs == 0 || v->runs > v->entries || v->kids < v->runs || start + pos > end)
            return false;
        // A set bit marks a run stored as a pair. Runs 1-3 and 5 are stored as 1, 3, 5 with bits
        // 01: 2 runs plus 1 pair gives 3 entries. ChildFor steps through the entries without a
        // bounds check because this sum has been verified here.
        uint32_t pairs = 0;
        for (uint64_t i = 0; i < bitmap_size; ++i) pairs += std::popcount(v->bitmap[i]);
        // Bits past the last run must be clear, and every entry belongs to a run.
        if (v->runs % 8 != 0 && (v->bitmap[bitmap_size - 1] >> (v->runs % 8)) != 0) return false;
        if (v->runs + pairs != v->entries) return false;
    }
    // Alignment counts from the node's start, not from the start of the image.
    pos = AlignUp(pos, iw);
    if (t->flags & kFlagParentIds) {
        if (start + pos + iw > end) return false;
        v->parent = Get(t, p + pos, iw);
        pos += iw;
    }
    v->child = p + pos;
    pos += static_cast<uint64_t>(v->kids) * iw;
    // Covers the whole child list, so Walk can read any of the kids slots without checking again.
    if (start + pos > end) return false;
    // When the child list ends off a four-byte boundary, the next byte says whether values follow:
    // 0 for none, 1 for a tree at the next boundary. With one-byte fields and ids, no parent ids,
    // and one entry with one child, the list ends at 9, the marker is byte 9 and the tree starts
    // at 12. On a boundary there is no marker and a tree is expected at once.
    if (pos % 4 != 0) {
        if (start + pos + 1 > end) return false;
        uint8_t marker = p[pos];
        if (marker > 1) return false;
        pos = AlignUp(pos, 4);
        if (marker == 0) return true;
    }
    if (start + pos > end) return false;
    v->values = p + pos;
    v->values_room = static_cast<size_t>(end - start - pos);
    return true;
}

// The child's id for a 1-based character index, or 0.
uint32_t ChildFor(const TrieImage *t, const NodeView *v, uint32_t index) {
    const unsigned w = t->field_width;
    uint32_t e = 0;
    // Counts the children that belong to earlier runs, as the child list has one slot per
    // character covered. With runs 1-3 and 5, index 5 skips three children and takes slot 3, while
    // index 4 falls in no run and gives 0.
    uint64_t ordinal = 0;
    for (uint32_t r = 0; r < v->runs; ++r) {
        bool pair = (v->bitmap[r / 8] >> (r % 8)) & 1;
        uint32_t lo = Get(t, v->entry + static_cast<size_t>(e) * w, w);
        uint32_t hi = pair ? Get(t, v->entry + static_cast<size_t>(e + 1) * w, w) : lo;
        e += pair ? 2 : 1;
        // A reversed range would make the subtraction below wrap.
        if (hi < lo) return 0;
        if (index >= lo && index <= hi) {
            ordinal += index - lo;
            // Nothing in ReadNode ties the characters covered to kids, so the slot is checked
            // before it is read.
            if (ordinal >= v->kids) return 0;
            // Ids are stored less one. A stored 0xFFFFFFFF wraps to 0 here, which the comparison
            // with the parent's id turns away.
            uint32_t child = Get(t, v->child + ordinal * t->id_width, t->id_width) + 1;
            // Breadth-first order puts every child after its parent.
            return child > v->id && child <= t->nodes ? child : 0;
        }
        ordinal += hi - lo + 1ull;
    }
    return 0;
}

// Characters outside the set get the catch-all index, or 0 when the image has none, which ends a
// lookup as not found.
uint16_t ReverseIndex(const TrieImage *t, uint32_t ch) {
    if (t->dense != nullptr) {
        if (ch >= t->rev_first && ch - t->rev_first < t->rev_count) {
            uint16_t i = t->dense[ch - t->rev_first];
            if (i != 0) return i;
        }
        return t->catch_all;
    }
    // Searches the half-open range lo..hi; it is empty when the code point isn't listed.
    uint32_t lo = 0, hi = t->rev_count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        uint32_t at = t->pairs[mid].ch;
        if (at == ch) return static_cast<uint16_t>(t->pairs[mid].index);
        if (at < ch)
            lo = mid + 1;
        else
            hi = mid;
    }
    return t->catch_all;
}

// Opens a node's value image in the caller's storage (no allocation);
// NULL when the node has none. False when corrupt.
bool OpenValues(const TrieImage *t, const NodeView *v, TreeImage *storage,
                const TreeImage **values) {
    *values = nullptr;
    // On success *values points at storage, so storage must live as long as the tree is used. A
    // tree with no values is reported as NULL too, sparing callers a second test.
    if (v->values == nullptr) return true;
    if (TreeImageInit(storage, v->values, v->values_room, t->swapped) != 0) return false;
    if (TreeImageCount(storage) != 0) *values = storage;
    return true;
}

// Indexes within a node's tree start at 1. By offset, index 2 in a node at offset 64 gives 66.
// Otherwise the node id goes above the index: with 8 index bits, node 3 and index 5 give 3 * 256 +
// 5 = 773. SplitId must stay the exact inverse.
uint32_t ValueId(const TrieImage *t, const NodeView *v, uint32_t index) {
    if (t->split == kSplitByOffset) return v->offset + index;
    return (v->id << IndexBits(t->split)) | index;
}

// Node id and value index of a value id; node 0 when none holds it.
void SplitId(const TrieImage *t, uint32_t value_id, uint32_t *node, uint32_t *index) {
    // The node taken from the high bits may be 0 or beyond the last node; callers or ReadNode must
    // turn it away.
    if (t->split != kSplitByOffset) {
        unsigned bits = IndexBits(t->split);
        *node = value_id >> bits;
        *index = value_id & ((1u << bits) - 1);
        return;
    }
    // The last node starting before the id.
    uint32_t lo = 1, hi = t->nodes, found = 0;
    // Relies on offsets rising with the node id. For nodes at 0, 24 and 64, id 66 gives node 3,
    // index 2, but id 64 gives node 2, index 40: the comparison is strict because an index is at
    // least 1.
    while (lo <= hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        // In 64 bits, so a large offset can't wrap and pass for a small one. The offset found is
        // below value_id, so the 32-bit subtraction at the end is exact.
        uint64_t offset = 4ull * NodeOffset(t, mid);
        if (offset < value_id) {
            found = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    *node = found;
    *index = found == 0 ? 0 : value_id - 4 * NodeOffset(t, found);
}

// The stored suffix and the caller's data of a value.
bool SplitValue(const TrieImage *t, const TreeImageNode *raw, const char **suffix,
                uint32_t *suffix_size, TrieImageNode *out) {
    const auto *bytes = static_cast<const uint8_t *>(raw->data);
    uint32_t skip = 0;
    *suffix = reinterpret_cast<const char *>(bytes);
    *suffix_size = 0;
    // The suffix comes first, closed by a NUL, and the caller's data is what follows. Six bytes
    // "ab", NUL, "xyz" give a suffix of 2 and data "xyz" of size 3. An empty value has no NUL and
    // fails.
    if (HasSuffixes(t)) {
        const void *nul = raw->size == 0 ? nullptr : std::memchr(bytes, 0, raw->size);
        if (nul == nullptr) return false;
        *suffix_size = static_cast<uint32_t>(static_cast<const uint8_t *>(nul) - bytes);
        skip = *suffix_size + 1;
    }
    // The id is left alone because it depends on the node; callers set it.
    out->data = bytes + skip;
    out->size = raw->size - skip;
    out->trie = t;
    return true;
}

// The rest of a key against a stored suffix: code points, then a longer
// suffix orders after the key.
int CompareSuffix(const String *rest, const char *suffix, uint32_t suffix_size) {
    int diff = Utf8Compare(rest->addr, rest->size, suffix, suffix_size, rest->len);
    if (diff != 0) return diff;
    // No difference over the key's characters still leaves a suffix that goes on. For the rest
    // "ab" and the suffix "abc", used is 2 of 3 bytes, so the result is -1 and the search moves to
    // earlier values.
    size_t used = 0;
    Utf8MatchPrefix(suffix, suffix_size, rest->addr, rest->size, rest->len, &used);
    return used == suffix_size ? 0 : -1;
}

// Carries the search through TreeImageFind. The handle in out is overwritten on each probe, so it
// means something only after a match.
struct FindContext {
    const TrieImage *trie;
    const String *rest;
    TrieImageCompareFn cmp;
    void *data;
    TrieImageNode *out;
};

// The key argument is unused, as the rest of the key comes through the context. A caller's cmp
// decides alone when given, and must order as the tree does; it sees the handle before its id is
// set.
int FindCompare(const void *key, const TreeImageNode *raw, void *data) {
    (void)key;
    auto *c = static_cast<FindContext *>(data);
    const char *suffix;
    uint32_t suffix_size;
    // A value without its NUL can match nothing; go on looking past it.
    if (!SplitValue(c->trie, raw, &suffix, &suffix_size, c->out)) return 1;
    if (c->cmp != nullptr) return c->cmp(c->rest, c->out, c->data);
    return CompareSuffix(c->rest, suffix, suffix_size);
}

// A growable stack of Mem* memory for the depth-first walk.
struct Frame {
    // The view is held by value and points into the image, so it stays valid when the stack is
    // moved. next is the child slot to take next.
    NodeView node;
    uint32_t next;
};

// node is set by VisitValues before each tree is walked, since VisitValue needs it to form ids.
struct WalkState {
    const TrieImage *trie;
    bool (*fn)(const TrieImageNode *, void *);
    void *data;
    const NodeView *node;
};

// A value without its NUL is passed over and the walk goes on. The handle lives on this stack
// frame, so a callback that wants to keep it must copy it.
bool VisitValue(const TreeImageNode *raw, void *data) {
    auto *s = static_cast<WalkState *>(data);
    TrieImageNode value;
    const char *suffix;
    uint32_t suffix_size;
    if (!SplitValue(s->trie, raw, &suffix, &suffix_size, &value)) return false;
    value.id = ValueId(s->trie, s->node, raw->id);
    return s->fn(&value, s->data);
}

bool VisitValues(WalkState *s, const NodeView *v) {
    TreeImage storage;
    const TreeImage *values = nullptr;
    // A corrupt or empty tree counts as having nothing to visit; the node's children are still
    // walked.
    if (!OpenValues(s->trie, v, &storage, &values) || values == nullptr) return false;
    s->node = v;
    return TreeImageDoUntil(values, false, VisitValue, s);
}

// Depth first without recursion; a node met twice (only in a corrupt image)
// is skipped, so the walk ends after at most N nodes.
bool Walk(const TrieImage *t, bool (*fn)(const TrieImageNode *, void *), void *data) {
    if (t == nullptr || fn == nullptr || t->nodes == 0) return false;
    // One bit per node id. Ids run from 1 to nodes, hence the extra byte: with 8 nodes, id 8 is
    // bit 0 of byte 1.
    auto *seen = static_cast<uint8_t *>(MemAllocZero(t->nodes / 8 + 1, 1));
    if (seen == nullptr) return false;
    Frame *stack = nullptr;
    size_t depth = 0, room = 0;
    bool stop = false;
    WalkState state{t, fn, data, nullptr};
    uint32_t id = 1;
    // Each turn visits id if it is set and not yet seen, then picks the next child. Values of a
    // node therefore come before those of its children, and children come in slot order.
    for (;;) {
        if (id != 0 && (seen[id / 8] & (1u << (id % 8))) == 0) {
            seen[id / 8] |= static_cast<uint8_t>(1u << (id % 8));
            NodeView v;
            // A node that can't be read is not pushed, so its subtree is left out while its
            // siblings are still visited.
            if (ReadNode(t, id, &v)) {
                if (VisitValues(&state, &v)) {
                    stop = true;
                    break;
                }
                // The new block goes to p first, so when growing fails stack still holds the old
                // one for the MemFree below. The walk then ends early with false.
                if (depth == room) {
                    size_t grown = room == 0 ? 16 : room * 2;
                    void *p = MemResize(stack, grown * sizeof(Frame));
                    if (p == nullptr) break;
                    stack = static_cast<Frame *>(p);
                    room = grown;
                }
                stack[depth++] = Frame{v, 0};
            }
        }
        // The next child of the deepest node that has one left.
        id = 0;
        while (depth != 0 && stack[depth - 1].next >= stack[depth - 1].node.kids) --depth;
        // All frames are used up, so every reachable child has had its turn.
        if (depth == 0) break;
        Frame *top = &stack[depth - 1];
        // The slot is advanced before the child is visited, so a child that gets skipped is not
        // tried again. top must not be kept past this turn, as a push can move the stack.
        uint32_t child =
            Get(t, top->node.child + static_cast<size_t>(top->next++) * t->id_width, t->id_width) +
            1;
        // An id out of range becomes 0, which makes the next turn skip the visit and go on to the
        // following child.
        id = child <= t->nodes ? child : 0;
    }
    MemFree(stack);
    MemFree(seen);
    return stop;
}

}  // namespace

// Keeps pointers into image and copies only the character map, in reversed form. On failure *out
// is NULL; on success the caller releases the handle with TrieImageWhack.
RC TrieImageMake(const TrieImage **out, const void *image, size_t size, bool byteswapped) {
    if (out == nullptr) return RC(rcCont, rcTrie, rcAllocating, rcParam, rcNull);
    *out = nullptr;
    if (image == nullptr) return RC(rcCont, rcTrie, rcAllocating, rcParam, rcNull);
    if (size == 0) return RC(rcCont, rcTrie, rcAllocating, rcData, rcInvalid);
    const RC corrupt = RC(rcCont, rcTrie, rcAllocating, rcData, rcCorrupt);
    if (size < kHeaderSize) return corrupt;
    const auto *bytes = static_cast<const uint8_t *>(image);
    uint32_t nodes = LoadN(bytes, 4, byteswapped);
    uint32_t values = LoadN(bytes + 4, 4, byteswapped);
    uint32_t area = LoadN(bytes + 8, 4, byteswapped);
    uint16_t flags = static_cast<uint16_t>(LoadN(bytes + 12, 2, byteswapped));
    uint16_t chars = static_cast<uint16_t>(LoadN(bytes + 14, 2, byteswapped));
    // All sums are in 64 bits, so large counts in the header can't wrap and pass as small. The
    // second check adds the offset table, which lies between the character map and the node area.
    if (size < kHeaderSize + 4ull * chars + area) return corrupt;
    uint64_t prefix = PrefixSize(chars, nodes, area);
    if (size < prefix + area) return corrupt;

    // The reverse map: a dense table over the span of code points, or a
    // sorted list when the span is wide.
    const uint8_t *map = bytes + kHeaderSize;
    uint16_t catch_all = 0;
    uint32_t lo = UINT32_MAX, hi = 0, used = 0;
    for (uint32_t i = 0; i < chars; ++i) {
        uint32_t ch = LoadN(map + 4 * i, 4, byteswapped);
        // A zero code point marks the catch-all slot, and the first one counts. It is kept out of
        // lo and hi so that it doesn't stretch the span.
        if (ch == 0) {
            if (catch_all == 0) catch_all = static_cast<uint16_t>(i + 1);
            continue;
        }
        lo = std::min(lo, ch);
        hi = std::max(hi, ch);
        ++used;
    }
    // For a-z the span is 122 - 97 + 1 = 26 and the table takes 52 bytes. For just 97 and 128512
    // it is 128416, above kDenseSpan, so two pairs are stored instead. With no code points the
    // span is 0 and the dense table is empty, leaving each lookup to the catch-all.
    uint64_t span = used == 0 ? 0 : static_cast<uint64_t>(hi) - lo + 1;
    bool dense = span <= kDenseSpan;
    size_t extra = dense ? span * sizeof(uint16_t) : used * sizeof(TrieImageCharPair);
    // One block for struct and map, so a single MemFree releases both.
    auto *t = static_cast<TrieImage *>(MemAlloc(sizeof(TrieImage) + extra));
    if (t == nullptr) return RC(rcCont, rcTrie, rcAllocating, rcMemory, rcExhausted);
    t->image = bytes;
    t->chars = map;
    t->table = map + 4ull * chars;
    t->area = bytes + prefix;
    t->size = static_cast<size_t>(prefix + area);
    t->nodes = nodes;
    t->values = values;
    t->area_size = area;
    t->flags = flags;
    t->char_count = chars;
    t->field_width = static_cast<uint8_t>(FieldWidth(chars));
    t->id_width = static_cast<uint8_t>(IdWidth(nodes));
    t->table_width = static_cast<uint8_t>(TableWidth(area));
    t->split = static_cast<uint8_t>((flags >> kSplitShift) & kSplitMask);
    t->swapped = byteswapped;
    t->catch_all = catch_all;
    t->rev_first = used == 0 ? 0 : lo;
    t->dense = nullptr;
    t->pairs = nullptr;
    if (dense) {
        auto *table = reinterpret_cast<uint16_t *>(t + 1);
        // 0 means not in the set, so the table has to be cleared before it is filled.
        std::memset(table, 0, extra);
        // The first of repeated code points keeps its index.
        for (uint32_t i = chars; i-- > 0;) {
            uint32_t ch = LoadN(map + 4 * i, 4, byteswapped);
            if (ch != 0) table[ch - lo] = static_cast<uint16_t>(i + 1);
        }
        t->dense = table;
        t->rev_count = static_cast<uint32_t>(span);
    } else {
        auto *p = reinterpret_cast<TrieImageCharPair *>(t + 1);
        uint32_t n = 0;
        for (uint32_t i = 0; i < chars; ++i) {
            uint32_t ch = LoadN(map + 4 * i, 4, byteswapped);
            if (ch != 0) p[n++] = TrieImageCharPair{ch, i + 1};
        }
        // By code point, the smallest index first; one pair per code point.
        std::sort(p, p + n, [](const TrieImageCharPair &a, const TrieImageCharPair &b) {
            return a.ch != b.ch ? a.ch < b.ch : a.index < b.index;
        });
        // Compacts in place: kept can't exceed i, so no pair is overwritten before it has been
        // read.
        uint32_t kept = 0;
        for (uint32_t i = 0; i < n; ++i)
            if (kept == 0 || p[kept - 1].ch != p[i].ch) p[kept++] = p[i];
        t->pairs = p;
        t->rev_count = kept;
    }
    *out = t;
    return 0;
}

// Frees the handle and its reverse map, not the image. A TrieImageNode keeps a pointer to the
// trie, so none may be used for its key afterwards.
void TrieImageWhack(const TrieImage *trie) {
    MemFree(const_cast<TrieImage *>(trie));
}

// The number given in the header; it isn't compared with the trees.
uint32_t TrieImageCount(const TrieImage *trie) {
    return trie == nullptr ? 0 : trie->values;
}

size_t TrieImageSize(const TrieImage *trie) {
    return trie == nullptr ? 0 : trie->size;
}

// Splits the id, reads that node afresh and fetches the value by its index. node is cleared first,
// so each later failure leaves it empty.
RC TrieImageGetNode(const TrieImage *trie, TrieImageNode *node, uint32_t value_id) {
    if (node == nullptr) return RC(rcCont, rcTrie, rcAccessing, rcNode, rcNull);
    *node = TrieImageNode{};
    if (trie == nullptr) return RC(rcCont, rcTrie, rcAccessing, rcSelf, rcNull);
    if (value_id == 0) return RC(rcCont, rcTrie, rcAccessing, rcId, rcNull);
    uint32_t node_id, index;
    SplitId(trie, value_id, &node_id, &index);
    // Happens when the id's node bits are all zero or, when split by offset, when no node starts
    // before it.
    if (node_id == 0) return RC(rcCont, rcNode, rcConstructing, rcId, rcNull);
    if (node_id > trie->nodes) return RC(rcCont, rcNode, rcConstructing, rcId, rcNotFound);
    const RC corrupt = RC(rcCont, rcTrie, rcAccessing, rcData, rcCorrupt);
    NodeView v;
    TreeImage storage;
    const TreeImage *values = nullptr;
    if (!ReadNode(trie, node_id, &v) || !OpenValues(trie, &v, &storage, &values)) return corrupt;
    if (values == nullptr) return RC(rcCont, rcTrie, rcAccessing, rcId, rcNotFound);
    TreeImageNode raw;
    RC rc = TreeImageGetNode(values, &raw, index);
    // An index that the tree doesn't hold ends here, with the tree's own code passed on.
    if (rc != 0) return rc;
    const char *suffix;
    uint32_t suffix_size;
    if (!SplitValue(trie, &raw, &suffix, &suffix_size, node)) {
        *node = TrieImageNode{};
        return corrupt;
    }
    node->id = value_id;
    return 0;
}

// Follows the key down from the root, one character per node, then searches one node's tree for
// what is left of the key. Returns the value id, or 0 when nothing matches or the image is
// corrupt; node may be NULL.
uint32_t TrieImageFind(const TrieImage *trie, const String *key, TrieImageNode *node,
                       TrieImageCompareFn cmp, void *data) {
    TrieImageNode scratch;
    TrieImageNode *out = node != nullptr ? node : &scratch;
    *out = TrieImageNode{};
    if (trie == nullptr || key == nullptr || trie->nodes == 0) return 0;
    // Without stored suffixes, values in a leaf can't be told apart from the image alone, so the
    // caller has to compare.
    if (cmp == nullptr && !HasSuffixes(trie)) return 0;
    // A copy, because popping characters shortens it and the caller's key must stay whole.
    String rest = *key;
    NodeView v;
    uint32_t id = 1;
    for (;;) {
        if (!ReadNode(trie, id, &v)) return 0;
        // Stops at a leaf or at the key's end. If the root's child for "a" is a leaf, the key
        // "abc" stops there with "bc" left to match a suffix. A key that ends at a branching node
        // goes on with an empty rest, which matches an empty suffix.
        if (v.entries == 0 || rest.len == 0) break;
        uint32_t ch;
        if (StringPopChar(&rest, &ch) != 0) return 0;
        uint16_t index = ReverseIndex(trie, ch);
        if (index == 0) return 0;
        id = ChildFor(trie, &v, index);
        if (id == 0) return 0;
    }
    TreeImage storage;
    const TreeImage *values = nullptr;
    if (!OpenValues(trie, &v, &storage, &values) || values == nullptr) return 0;
    FindContext context{trie, &rest, cmp, data, out};
    TreeImageNode raw;
    uint32_t index = TreeImageFind(values, &raw, nullptr, FindCompare, &context);
    // Probes have written to the handle even though none matched, so it is cleared again.
    if (index == 0) {
        *out = TrieImageNode{};
        return 0;
    }
    // The compare filled the handle on the probe that matched.
    const char *suffix;
    uint32_t suffix_size;
    // The result needs no check: FindCompare gives 1, not 0, for a value that can't be split, so
    // one that matched has split already.
    SplitValue(trie, &raw, &suffix, &suffix_size, out);
    out->id = ValueId(trie, &v, index);
    return out->id;
}

namespace {

// Also the normal outcome of a measuring call with no buffer; TrieImageNodeKey tells it apart from
// real failures by this exact value.
constexpr RC kKeyBufferShort = RC(rcCont, rcNode, rcAccessing, rcBuffer, rcInsufficient);

// Rebuilds a value's key: the characters on the path from the root through
// parent ids (which always decrease), then the stored suffix. The first pass
// measures; the second fills dst from the end of the path when it has room
// for the key and a NUL, else the result is kKeyBufferShort.
RC BuildKey(const TrieImageNode *node, char *dst, size_t dsize, uint64_t *size, uint32_t *len) {
    *size = 0;
    *len = 0;
    if (node == nullptr || node->trie == nullptr)
        return RC(rcCont, rcNode, rcAccessing, rcSelf, rcNull);
    const TrieImage *t = node->trie;
    // Both parts are needed: parent ids for the path and suffixes for the end of the key.
    if (!HasSuffixes(t) || (t->flags & kFlagParentIds) == 0)
        return RC(rcCont, rcNode, rcAccessing, rcString, rcNotFound);
    const RC corrupt = RC(rcCont, rcNode, rcAccessing, rcData, rcCorrupt);

    // Works from the handle's id alone and reads the value again, so a handle whose id was not set
    // can't give a key.
    uint32_t node_id, index;
    SplitId(t, node->id, &node_id, &index);
    NodeView v;
    TreeImage storage;
    const TreeImage *values = nullptr;
    if (!ReadNode(t, node_id, &v) || !OpenValues(t, &v, &storage, &values) || values == nullptr)
        return corrupt;
    TreeImageNode raw;
    RC rc = TreeImageGetNode(values, &raw, index);
    TrieImageNode value;
    const char *suffix;
    uint32_t suffix_size;
    if (rc != 0 || !SplitValue(t, &raw, &suffix, &suffix_size, &value)) return corrupt;

    uint64_t path_size = 0;
    uint32_t path_len = 0;
    for (int pass = 0; pass < 2; ++pass) {
        char *at = nullptr;
        if (pass == 1) {
            *size = path_size + suffix_size;
            *len = path_len + Utf8Count(suffix, suffix_size);
            // The sizes are stored before this test, so a caller with a short buffer learns how
            // much it needs. Testing dsize for 0 first keeps dsize - 1 from wrapping.
            if (dst == nullptr || dsize == 0 || *size > dsize - 1) return kKeyBufferShort;
            // The path is met from its last character back to its first, so at moves down from the
            // suffix. For path "ab" and suffix "cd", "cd" goes to offset 2, then b to 1 and a to
            // 0, with the NUL at 4; that takes a buffer of 5.
            at = dst + path_size;
            std::memcpy(at, suffix, suffix_size);
            dst[*size] = 0;
        }
        // The root has id 1 and no character of its own. Requiring each parent to be below its
        // child makes the climb end even in a corrupt image.
        for (uint32_t id = node_id; id != 1;) {
            NodeView step;
            bool ok = ReadNode(t, id, &step) && step.char_index != 0 &&
                      step.char_index <= t->char_count && step.parent != 0 && step.parent < id;
            uint32_t ch = ok ? LoadN(t->chars + 4ull * (step.char_index - 1), 4, t->swapped) : 0;
            // The catch-all slot has no code point of its own, so a key that went through it comes
            // back with '?' there.
            if (ch == 0) ch = '?';
            if (!ok || ch > 0x7FFFFFFF) return corrupt;
            int n = Utf8EncodedSize(ch);
            if (pass == 0) {
                path_size += n;
                ++path_len;
            } else {
                at -= n;
                Utf8Encode(at, at + n, ch);
            }
            id = step.parent;
        }
    }
    return 0;
}

}  // namespace

// Calls BuildKey twice, to measure and then to fill a scratch buffer, and hands out a copy as a
// String that the caller owns.
RC TrieImageNodeKey(const TrieImageNode *node, const String **key) {
    if (key == nullptr) return RC(rcCont, rcNode, rcAccessing, rcParam, rcNull);
    *key = nullptr;
    uint64_t size = 0;
    uint32_t len = 0;
    RC rc = BuildKey(node, nullptr, 0, &size, &len);
    // With no buffer BuildKey can't return 0, so anything but kKeyBufferShort is a real failure.
    if (rc != kKeyBufferShort) return rc;
    char *buffer = static_cast<char *>(MemAlloc(size + 1));
    if (buffer == nullptr) return RC(rcCont, rcNode, rcAccessing, rcMemory, rcExhausted);
    rc = BuildKey(node, buffer, size + 1, &size, &len);
    if (rc == 0) {
        String whole;
        StringInit(&whole, buffer, static_cast<uint32_t>(size), len);
        if (StringCopy(key, &whole) != 0)
            rc = RC(rcCont, rcNode, rcAccessing, rcMemory, rcExhausted);
    }
    MemFree(buffer);
    return rc;
}

// size gets the key's bytes without the NUL, also when the buffer is too short. A caller may pass
// NULL and 0 to measure, then call again with size + 1 bytes.
RC TrieImageNodeKeyText(const TrieImageNode *node, char *buffer, size_t bsize, size_t *size) {
    if (size == nullptr) return RC(rcCont, rcNode, rcAccessing, rcParam, rcNull);
    *size = 0;
    if (buffer == nullptr && bsize != 0) return RC(rcCont, rcNode, rcAccessing, rcBuffer, rcNull);
    uint64_t whole = 0;
    uint32_t len = 0;
    RC rc = BuildKey(node, buffer, bsize, &whole, &len);
    *size = static_cast<size_t>(whole);
    return rc;
}

void TrieImageForEach(const TrieImage *trie, void (*fn)(const TrieImageNode *node, void *data),
                      void *data) {
    if (fn == nullptr) return;
    // Adapts a callback without a result to Walk's, which can stop: the lambda always returns
    // false, so all values are offered. It can live on the stack because Walk is done with it on
    // return.
    struct Thunk {
        void (*fn)(const TrieImageNode *, void *);
        void *data;
    } thunk{fn, data};
    Walk(
        trie,
        [](const TrieImageNode *node, void *d) {
            auto *th = static_cast<Thunk *>(d);
            th->fn(node, th->data);
            return false;
        },
        &thunk);
}

// True only when fn returned true. False also covers a NULL trie or fn and a walk cut short for
// lack of memory.
bool TrieImageDoUntil(const TrieImage *trie, bool (*fn)(const TrieImageNode *node, void *data),
                      void *data) {
    return Walk(trie, fn, data);
}
