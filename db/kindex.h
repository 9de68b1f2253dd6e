// KIndex: an index of a table or database, one memory-mapped file queried in
// place. A text index maps keys to the first row id and row count carrying
// them, and with a projection maps a row id back to its key; a u64 index maps
// 64-bit key ranges to row ranges.
//
// File (the writer's byte order, which must be this machine's):
//   0   KDBHeader: u32 0x05031988, u32 version 1..3
//   version 1 (text): 8 TrieImage; then optionally u32 first row id and one
//       u32 value id per row id from the first on (0: no key)
//   version 2 (text): 8 i64 first, 16 i64 last, 24 u16 id bits, 26 u16 span
//       bits, 32 TrieImage
//   version 3: 8 u8 type (0 text, 1 u64); text: 16 i64 first, 24 i64 last,
//       32 u16 id bits, 34 u16 span bits, 40 TrieImage; u64: 16 TreeImage of
//       32-byte entries {u64 key, u64 key range, i64 first row id, u64 rows}
//   after the trie of versions 2 and 3, optionally: u32 N, then either one
//       u32 value id per row id from first to last (dense, when last - first
//       < 2N), or N u32 value ids and N - 1 spans of span bits each, packed
//       most significant bit first (sparse; entry i covers first + start i
//       to first + start i+1 - 1, start 0 = 0, start i+1 = start i + span i)
// A trie value is, with id bits > 0, the row id's offset from the first id
// (id bits) and its span (span bits) packed most significant bit first in
// ceil((id bits + span bits) / 8) bytes; with id bits 0 a u32 row id.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "runtime/rc.h"
#include "runtime/trie_image.h"

struct KDatabase;
struct KIndex;
struct KTable;

enum KIndexType : uint8_t {
    kdbIndexText = 0,
    kdbIndexU64 = 1,
    kdbIndexProjection = 0x80,
};

RC KTableOpenIndexRead(const KTable *self, const KIndex **idx, const char *name, ...)
    __attribute__((format(printf, 3, 4)));
RC KTableVOpenIndexRead(const KTable *self, const KIndex **idx, const char *name, va_list args);
RC KDatabaseOpenIndexRead(const KDatabase *self, const KIndex **idx, const char *name, ...)
    __attribute__((format(printf, 3, 4)));
RC KDatabaseVOpenIndexRead(const KDatabase *self, const KIndex **idx, const char *name,
                           va_list args);

RC KIndexAddRef(const KIndex *self);
RC KIndexRelease(const KIndex *self);

// 3 for every text index, whatever its file version.
RC KIndexVersion(const KIndex *self, uint32_t *version);
RC KIndexGetType(const KIndex *self, KIndexType *type);
bool KIndexLocked(const KIndex *self);
// Raises a text index's last row id.
RC KIndexSetMaxRowId(const KIndex *self, int64_t max_row_id);

// cmp (may be NULL) compares the rest of the key with a trie value.
RC KIndexFindText(const KIndex *self, const char *key, int64_t *start_id, uint64_t *id_count,
                  TrieImageCompareFn cmp, void *data);
RC KIndexFindAllText(const KIndex *self, const char *key,
                     RC (*f)(int64_t start_id, uint64_t id_count, void *data), void *data);
RC KIndexProjectText(const KIndex *self, int64_t id, int64_t *start_id, uint64_t *id_count,
                     char *key, size_t kmax, size_t *actsize);
RC KIndexProjectAllText(const KIndex *self, int64_t id,
                        RC (*f)(int64_t start_id, uint64_t id_count, const char *key, void *data),
                        void *data);

RC KIndexFindU64(const KIndex *self, uint64_t offset, uint64_t *key, uint64_t *key_size,
                 int64_t *id, uint64_t *id_qty);
// Every entry holding offset, until f returns non-zero (that RC returned).
RC KIndexFindAllU64(const KIndex *self, uint64_t offset,
                    RC (*f)(uint64_t key, uint64_t key_size, int64_t id, uint64_t id_qty,
                            void *data),
                    void *data);
