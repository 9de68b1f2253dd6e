/*
 * Keeps a growable array of item pointers whose indexes begin at a chosen start. The array grows
 * in whole blocks of a power-of-two size, and mask, one less than that size, tells when a block is
 * full. Slots may be NULL: setting an index past the end creates them, and the binary search steps
 * over them. Appending and sorted insertion share GrowByOne, while lookup and sorted insertion
 * share Search. Items are not copied or freed here; VectorWhack offers each one to a callback
 * before the array goes.
 */
#include "runtime/vector.h"

#include <cstring>

#include "runtime/memory.h"
#include "runtime/sort.h"

namespace {

constexpr RC kInsertNoSelf = RC(rcCont, rcVector, rcInserting, rcSelf, rcNull);
constexpr RC kInsertNoMemory = RC(rcCont, rcVector, rcInserting, rcMemory, rcExhausted);

uint64_t WholeBlocks(const Vector *self, uint64_t count) {
    // Widened before the complement, or the high half of the sum would be cleared. With mask 63, a
    // count of 65 gives 128 & ~63 = 128 slots.
    return (count + self->mask) & ~static_cast<uint64_t>(self->mask);
}

void *Unconst(const void *item) {
    return const_cast<void *>(item);
}

// Gives the array room for count slots in whole blocks; false when it cannot.
bool Reserve(Vector *self, uint64_t count) {
    uint64_t slots = WholeBlocks(self, count);
    // Keeps the byte count from wrapping where size_t is 32 bits.
    if (slots > SIZE_MAX / sizeof(void *)) return false;
    void *grown = MemResize(self->items, static_cast<size_t>(slots * sizeof(void *)));
    if (grown == nullptr) return false;
    // items and len are left alone on failure, so callers can return an error with the vector as
    // it was.
    self->items = static_cast<void **>(grown);
    return true;
}

// Makes room for one more item at the end, a block at a time; len grows by
// one and the new last slot is left for the caller to fill.
RC GrowByOne(Vector *self) {
    // Both the count and the absolute index of the new slot must stay 32-bit.
    if (static_cast<uint64_t>(self->start) + self->len >= UINT32_MAX) return kInsertNoMemory;
    // len is a multiple of the block size only when the blocks in use are full (or there are
    // none), so other appends need no resize. With mask 63 this happens at len 0, 64, 128.
    if ((self->len & self->mask) == 0 && !Reserve(self, static_cast<uint64_t>(self->len) + 1))
        return kInsertNoMemory;
    ++self->len;
    return 0;
}

// Binary search over a sorted vector that may hold NULL slots: a NULL probe
// looks left for an item down to the lower bound, and when there is none the
// search goes on right of the probe. With stop_at_equal an equal item ends
// the search (found, its position); otherwise equal items count as above the
// key, so the result is the first position not below it.
uint32_t Search(const Vector *self, const void *key, VectorCompare cmp, bool stop_at_equal,
                bool *found) {
    // Positions below low are done with, and the answer lies in low..high. Take A, NULL, NULL, D:
    // mid is 2 and the probe steps back to A. A key above A sets low to 3, past the empty slots as
    // well; a key at or below A sets high to 0.
    uint32_t low = 0, high = self->len;
    *found = false;
    while (low < high) {
        uint32_t mid = low + (high - low) / 2;
        uint32_t probe = mid;
        while (probe > low && self->items[probe] == nullptr) --probe;
        if (self->items[probe] == nullptr) {
            // Every slot from low to mid is NULL, so nothing there can be compared and only the
            // right part is left.
            low = mid + 1;
            continue;
        }
        int diff = cmp(key, self->items[probe]);
        if (diff == 0 && stop_at_equal) {
            *found = true;
            return probe;
        }
        if (diff <= 0)
            high = probe;
        else
            low = mid + 1;
    }
    return low;
}

RC InsertSorted(Vector *self, const void *item, uint32_t *idx, VectorCompare cmp, bool unique) {
    if (idx != nullptr) *idx = 0;
    if (self == nullptr) return kInsertNoSelf;
    if (cmp == nullptr) return RC(rcCont, rcVector, rcInserting, rcFunction, rcNull);
    bool found;
    // Without unique the search never reports a match, and the new item goes in front of the equal
    // ones.
    uint32_t at = Search(self, item, cmp, unique, &found);
    if (found) {
        if (idx != nullptr) *idx = self->start + at;
        return RC(rcCont, rcVector, rcInserting, rcNode, rcExists);
    }
    RC rc = GrowByOne(self);
    if (rc != 0) return rc;
    // GrowByOne has already raised len, so len - 1 - at is the number of old items from at onward.
    // It also may have moved the array, so items must be read after it.
    std::memmove(self->items + at + 1, self->items + at,
                 static_cast<size_t>(self->len - 1 - at) * sizeof(void *));
    self->items[at] = Unconst(item);
    if (idx != nullptr) *idx = self->start + at;
    return 0;
}

// visit returns true to stop early, and Walk then returns true; a full pass or a null vector gives
// false.
template <typename Visit>
bool Walk(const Vector *self, bool reverse, Visit visit) {
    if (self == nullptr) return false;
    for (uint32_t n = 0; n < self->len; ++n)
        if (visit(self->items[reverse ? self->len - 1 - n : n])) return true;
    return false;
}

}  // namespace

void VectorInit(Vector *self, uint32_t start, uint32_t block) {
    if (self == nullptr) return;
    // Blocks are 64 slots for block 0, otherwise the next power of two: 100 gives 128. The cap at
    // 0x80000000 keeps the shift from reaching 0, which would loop forever. The | 1 below makes
    // the smallest block two slots.
    uint32_t size = 64;
    if (block != 0) {
        size = 1;
        while (size < block && size < 0x80000000u) size <<= 1;
    }
    self->items = nullptr;
    self->start = start;
    self->len = 0;
    self->mask = (size - 1) | 1;
}

// Copies the pointers only, so both vectors refer to the same items. dst is overwritten without
// freeing an array it may hold. When memory runs out, dst is left as an empty vector with the
// source's start and block size.
RC VectorCopy(const Vector *src, Vector *dst) {
    if (dst == nullptr) return RC(rcCont, rcVector, rcCopying, rcSelf, rcNull);
    if (src == nullptr) {
        VectorInit(dst, 0, 0);
        return RC(rcCont, rcVector, rcCopying, rcParam, rcNull);
    }
    const Vector from = *src;
    dst->items = nullptr;
    dst->start = from.start;
    dst->len = 0;
    dst->mask = from.mask;
    if (from.len == 0) return 0;
    if (!Reserve(dst, from.len)) return RC(rcCont, rcVector, rcCopying, rcMemory, rcExhausted);
    std::memcpy(dst->items, from.items, static_cast<size_t>(from.len) * sizeof(void *));
    dst->len = from.len;
    return 0;
}

void *VectorGet(const Vector *self, uint32_t idx) {
    // idx is compared with start before the subtraction, which would otherwise wrap. With start 1
    // and len 3 the valid indexes are 1 to 3.
    if (self == nullptr || idx < self->start || idx - self->start >= self->len) return nullptr;
    return self->items[idx - self->start];
}

void *VectorFirst(const Vector *self) {
    return self != nullptr && self->len != 0 ? self->items[0] : nullptr;
}

void *VectorLast(const Vector *self) {
    return self != nullptr && self->len != 0 ? self->items[self->len - 1] : nullptr;
}

// Fills only empty slots: an occupied one gives rcExists, and VectorSwap is the way to replace it.
RC VectorSet(Vector *self, uint32_t idx, const void *item) {
    if (self == nullptr) return kInsertNoSelf;
    if (idx < self->start) return RC(rcCont, rcVector, rcInserting, rcParam, rcInvalid);
    uint32_t at = idx - self->start;
    if (at < self->len) {
        if (self->items[at] != nullptr) return RC(rcCont, rcVector, rcInserting, rcItem, rcExists);
        self->items[at] = Unconst(item);
        return 0;
    }
    // The largest offset is refused because at + 1 would wrap len to 0.
    if (at == UINT32_MAX || !Reserve(self, static_cast<uint64_t>(at) + 1)) return kInsertNoMemory;
    // These slots are about to fall inside len and must read as empty. Setting offset 5 with len 2
    // clears 2, 3 and 4, and len becomes 6.
    for (uint32_t gap = self->len; gap < at; ++gap) self->items[gap] = nullptr;
    self->items[at] = Unconst(item);
    self->len = at + 1;
    return 0;
}

RC VectorSwap(Vector *self, uint32_t idx, const void *item, void **prior) {
    if (prior == nullptr) return RC(rcCont, rcVector, rcInserting, rcParam, rcNull);
    *prior = nullptr;
    if (self == nullptr) return kInsertNoSelf;
    // This may wrap for an idx below start, but the next test checks idx first and at is then not
    // used.
    uint32_t at = idx - self->start;
    if (idx < self->start || at >= self->len || self->items[at] == nullptr)
        return VectorSet(self, idx, item);
    *prior = self->items[at];
    self->items[at] = Unconst(item);
    // Emptying the last slot shortens the vector by one; NULL slots before it stay.
    if (item == nullptr && at == self->len - 1) --self->len;
    return 0;
}

RC VectorAppend(Vector *self, uint32_t *idx, const void *item) {
    if (idx != nullptr) *idx = 0;
    if (self == nullptr) return kInsertNoSelf;
    RC rc = GrowByOne(self);
    if (rc != 0) return rc;
    self->items[self->len - 1] = Unconst(item);
    if (idx != nullptr) *idx = self->start + self->len - 1;
    return 0;
}

// A missing key also leaves idx at 0, which can be a valid index, so the returned pointer decides.
// A match is never NULL, since the search compares only filled slots.
void *VectorFindSorted(const Vector *self, const void *key, uint32_t *idx, VectorCompare cmp) {
    if (idx != nullptr) *idx = 0;
    if (self == nullptr || cmp == nullptr) return nullptr;
    bool found;
    uint32_t at = Search(self, key, cmp, true, &found);
    if (!found) return nullptr;
    if (idx != nullptr) *idx = self->start + at;
    return self->items[at];
}

RC VectorInsertSorted(Vector *self, const void *item, uint32_t *idx, VectorCompare cmp) {
    return InsertSorted(self, item, idx, cmp, false);
}

RC VectorInsertSortedUnique(Vector *self, const void *item, uint32_t *idx, VectorCompare cmp) {
    return InsertSorted(self, item, idx, cmp, true);
}

// Both inputs must already be in cmp order. The result is built in a new array, so dst is
// unchanged on failure and src is only read. On a tie the dst item goes first, or with unique the
// src item is dropped. Afterwards both vectors refer to the src items taken over.
RC VectorMergeSorted(Vector *dst, bool unique, const Vector *src, VectorCompare cmp) {
    if (dst == nullptr) return kInsertNoSelf;
    if (src == nullptr) return RC(rcCont, rcVector, rcInserting, rcParam, rcNull);
    if (cmp == nullptr) return RC(rcCont, rcVector, rcInserting, rcFunction, rcNull);
    uint64_t total = static_cast<uint64_t>(dst->len) + src->len;
    if (total > UINT32_MAX) return kInsertNoMemory;
    void **merged = nullptr;
    if (total != 0) {
        // Sized for the case where nothing is dropped, in dst's blocks, so that the block test in
        // GrowByOne holds for the merged array.
        uint64_t slots = WholeBlocks(dst, total);
        if (slots > SIZE_MAX / sizeof(void *)) return kInsertNoMemory;
        merged = static_cast<void **>(MemAlloc(static_cast<size_t>(slots * sizeof(void *))));
        if (merged == nullptr) return kInsertNoMemory;
    }
    uint32_t d = 0, s = 0, out = 0;
    while (d < dst->len && s < src->len) {
        int diff = cmp(dst->items[d], src->items[s]);
        if (diff == 0 && unique)
            ++s;
        else if (diff <= 0)
            merged[out++] = dst->items[d++];
        else
            merged[out++] = src->items[s++];
    }
    while (d < dst->len) merged[out++] = dst->items[d++];
    while (s < src->len) merged[out++] = src->items[s++];
    MemFree(dst->items);
    dst->items = merged;
    dst->len = out;
    return 0;
}

RC VectorRemove(Vector *self, uint32_t idx, void **removed) {
    if (removed == nullptr) return RC(rcCont, rcVector, rcRemoving, rcParam, rcNull);
    *removed = nullptr;
    if (self == nullptr) return RC(rcCont, rcVector, rcRemoving, rcSelf, rcNull);
    if (idx < self->start || idx - self->start >= self->len)
        return RC(rcCont, rcVector, rcRemoving, rcParam, rcInvalid);
    uint32_t at = idx - self->start;
    *removed = self->items[at];
    // Later items move down, so their indexes drop by one. The array keeps its size.
    std::memmove(self->items + at, self->items + at + 1,
                 static_cast<size_t>(self->len - 1 - at) * sizeof(void *));
    --self->len;
    return 0;
}

void VectorSort(Vector *self, int (*cmp)(const void *a, const void *b, void *data), void *data) {
    if (self == nullptr || cmp == nullptr || self->len < 2) return;
    // The array sort hands over slot addresses; the caller's order is on items.
    struct Order {
        int (*cmp)(const void *a, const void *b, void *data);
        void *data;
    } order{cmp, data};
    // The slots are pointers, so each address is read once to get the item. order lives on this
    // stack frame and is used only during the call.
    ArraySort(
        self->items, self->len, sizeof(void *),
        [](const void *a, const void *b, void *data) {
            const Order *o = static_cast<const Order *>(data);
            return o->cmp(*static_cast<void *const *>(a), *static_cast<void *const *>(b), o->data);
        },
        &order);
}

void VectorForEach(const Vector *self, bool reverse, void (*fn)(void *item, void *data),
                   void *data) {
    if (fn == nullptr) return;
    // Returning false each time keeps Walk going to the end.
    Walk(self, reverse, [&](void *item) {
        fn(item, data);
        return false;
    });
}

bool VectorDoUntil(const Vector *self, bool reverse, bool (*fn)(void *item, void *data),
                   void *data) {
    if (fn == nullptr) return false;
    return Walk(self, reverse, [&](void *item) { return fn(item, data); });
}

void VectorWhack(Vector *self, void (*fn)(void *item, void *data), void *data) {
    if (self == nullptr) return;
    // A null fn makes this a no-op and just the array is freed. start and mask stay, so the vector
    // can be filled again.
    VectorForEach(self, false, fn, data);
    MemFree(self->items);
    self->items = nullptr;
    self->len = 0;
}
