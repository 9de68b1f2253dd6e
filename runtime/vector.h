// A growable vector of pointers with absolute indexes: index i lives in
// items[i - start], so a vector can continue another's id space. The array
// grows in blocks of a power of two (mask = block - 1); it always has room
// for len rounded up to whole blocks, and an empty vector may have none.
// The vector owns its array only, never the items.
#pragma once

#include <cstdint>

#include "runtime/rc.h"

struct Vector {
    void **items;
    uint32_t start;
    uint32_t len;
    uint32_t mask;
};

// The order of sorted vectors: (key or new item, item in the vector).
typedef int (*VectorCompare)(const void *key, const void *item);

// Block 0 means 64; other blocks are rounded up to a power of two of at least 2.
void VectorInit(Vector *self, uint32_t start, uint32_t block);
// Note the order: dst receives src's start, block and item pointers.
RC VectorCopy(const Vector *src, Vector *dst);

void *VectorGet(const Vector *self, uint32_t idx);
void *VectorFirst(const Vector *self);
void *VectorLast(const Vector *self);

// Stores into an empty slot, growing with NULL slots up to idx.
RC VectorSet(Vector *self, uint32_t idx, const void *item);
// As VectorSet on an empty slot; an occupied slot gives its item through
// prior and takes the new one, except that NULL into the last slot shortens
// the vector by one.
RC VectorSwap(Vector *self, uint32_t idx, const void *item, void **prior);
RC VectorAppend(Vector *self, uint32_t *idx, const void *item);

// Binary search over a sorted vector; NULL slots are stepped over.
void *VectorFindSorted(const Vector *self, const void *key, uint32_t *idx, VectorCompare cmp);
// The new item lands before the items that compare equal to it.
RC VectorInsertSorted(Vector *self, const void *item, uint32_t *idx, VectorCompare cmp);
// Refuses an item equal to one present with rcExists; idx gives that one's index.
RC VectorInsertSortedUnique(Vector *self, const void *item, uint32_t *idx, VectorCompare cmp);
// Merges sorted src into sorted dst: of two equal items dst's comes first,
// src's follows or, with unique, is dropped. src is not changed.
RC VectorMergeSorted(Vector *dst, bool unique, const Vector *src, VectorCompare cmp);

// Removes the item at idx and moves the later ones down.
RC VectorRemove(Vector *self, uint32_t idx, void **removed);
// Sorts in place; cmp is given the items themselves.
void VectorSort(Vector *self, int (*cmp)(const void *a, const void *b, void *data), void *data);

// Every slot, NULL slots included, ascending or with reverse descending.
void VectorForEach(const Vector *self, bool reverse, void (*fn)(void *item, void *data),
                   void *data);
bool VectorDoUntil(const Vector *self, bool reverse, bool (*fn)(void *item, void *data),
                   void *data);
// Gives every slot to fn and frees the array; start and block are kept.
void VectorWhack(Vector *self, void (*fn)(void *item, void *data), void *data);
