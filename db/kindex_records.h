// The records of an opened index (text and u64-key kinds) and the opening
// of one from its bytes, shared by the index files and their tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "db/kindex.h"
#include "runtime/refcount.h"

struct KDBManager;
struct KMemMap;
struct TreeImage;

struct KTextIndex {
    int64_t first;
    int64_t max;
    int64_t last;  // starts at max; raised by KIndexSetMaxRowId
    const TrieImage *trie;
    // u32 value id per entry in the file's order, or NULL (no projection);
    // points into the map or into owned.
    const uint8_t *ids;
    uint8_t *owned;
    uint64_t *starts;  // sparse entry starts, offsets from first
    uint32_t count;    // entries
    uint8_t kind;      // 0 dense, 1..4 sparse (id starts of 8, 16, 32, 64 bits)
    uint8_t id_bits;
    uint8_t span_bits;
    uint8_t swapped;
};

struct KU64KeyIndex {
    const TreeImage *tree;  // NULL for a file without entries
};

struct KIndex {
    KDBManager *mgr;      // dependent reference
    const KDatabase *db;  // the owner, dependent reference
    const KTable *tbl;
    const KMemMap *map;  // one reference; NULL for an index made from bytes
    RefCount refcount;
    uint32_t vers;
    union {
        KTextIndex txt;
        KU64KeyIndex u64;
    } u;
    uint8_t type;  // KIndexType with the projection flag
    char *path;    // in the record's own block
};

// An index over image bytes that outlive it, without owner or map.
RC KIndexMakeImage(KIndex **idx, const void *image, size_t size, const char *path);

// The parts from the bytes of a whole file, by file version.
RC KTextIndexOpen(KTextIndex *self, const uint8_t *file, size_t size, uint32_t version);
void KTextIndexWhack(KTextIndex *self);
RC KU64KeyIndexOpen(KU64KeyIndex *self, const uint8_t *file, size_t size);
void KU64KeyIndexWhack(KU64KeyIndex *self);
