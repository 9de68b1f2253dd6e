// u64 indices: a tree image of 32-byte entries {u64 key, u64 key range,
// i64 first row id, u64 row count}, searched in image order for the entries
// whose key range holds a key.

#include "db/kindex_records.h"
#include "runtime/byte_order.h"
#include "runtime/tree_image.h"

namespace {

constexpr uint32_t kEntrySize = 32;
constexpr size_t kTreeAt = 16;

struct Entry {
    uint64_t key;
    uint64_t range;
    int64_t id;
    uint64_t count;
};

struct Search {
    uint64_t offset;
    RC (*f)(uint64_t key, uint64_t key_size, int64_t id, uint64_t id_qty, void *data);
    void *data;
    Entry found;
    bool any;
    RC rc;
};

// Every entry holding the key, to f or (without f) the first one only.
bool Visit(const TreeImageNode *node, void *data) {
    auto *s = static_cast<Search *>(data);
    if (node->size != kEntrySize) {
        s->rc = RC(rcDB, rcIndex, rcSelecting, rcIndex, rcCorrupt);
        return true;
    }
    const auto *p = static_cast<const uint8_t *>(node->data);
    Entry e{Load64(p), Load64(p + 8), static_cast<int64_t>(Load64(p + 16)), Load64(p + 24)};
    // Entries may end at 2^64, so the start is taken off the key, not added to the range.
    if (s->offset < e.key || s->offset - e.key >= e.range) return false;
    s->found = e;
    s->any = true;
    if (s->f == nullptr) return true;
    s->rc = s->f(e.key, e.range, e.id, e.count, s->data);
    return s->rc != 0;
}

RC Find(const KIndex *self, Search *s) {
    if ((self->type & ~kdbIndexProjection) != kdbIndexU64)
        return RC(rcDB, rcIndex, rcSelecting, rcNoObj, rcUnknown);
    if (self->vers != 3) return RC(rcDB, rcIndex, rcSelecting, rcIndex, rcBadVersion);
    if (self->u.u64.tree != nullptr) TreeImageDoUntil(self->u.u64.tree, false, Visit, s);
    if (s->rc != 0) return s->rc;
    if (!s->any) return RC(rcDB, rcIndex, rcSelecting, rcId, rcNotFound);
    return 0;
}

}  // namespace

RC KU64KeyIndexOpen(KU64KeyIndex *self, const uint8_t *file, size_t size) {
    self->tree = nullptr;
    if (size <= kTreeAt) return 0;
    return TreeImageMake(&self->tree, file + kTreeAt, size - kTreeAt, false);
}

void KU64KeyIndexWhack(KU64KeyIndex *self) {
    TreeImageWhack(self->tree);
    self->tree = nullptr;
}

RC KIndexFindU64(const KIndex *self, uint64_t offset, uint64_t *key, uint64_t *key_size,
                 int64_t *id, uint64_t *id_qty) {
    if (key == nullptr || key_size == nullptr || id == nullptr || id_qty == nullptr)
        return RC(rcDB, rcIndex, rcSelecting, rcParam, rcNull);
    *key = *key_size = *id_qty = 0;
    *id = 0;
    if (self == nullptr) return RC(rcDB, rcIndex, rcSelecting, rcSelf, rcNull);
    Search s{offset, nullptr, nullptr, {}, false, 0};
    RC rc = Find(self, &s);
    if (rc != 0) return rc;
    *key = s.found.key;
    *key_size = s.found.range;
    *id = s.found.id;
    *id_qty = s.found.count;
    return 0;
}

RC KIndexFindAllU64(const KIndex *self, uint64_t offset,
                    RC (*f)(uint64_t key, uint64_t key_size, int64_t id, uint64_t id_qty,
                            void *data),
                    void *data) {
    if (f == nullptr) return RC(rcDB, rcIndex, rcSelecting, rcFunction, rcNull);
    if (self == nullptr) return RC(rcDB, rcIndex, rcSelecting, rcSelf, rcNull);
    Search s{offset, f, data, {}, false, 0};
    return Find(self, &s);
}
