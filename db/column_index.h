// The index files of a column, which say which blob of "data" holds which
// row ids. All multi-byte fields of all four files are in the byte order of
// the "idx1" header.
//
// KColumnIdxHeader (40 bytes):
//   offset  version 1 (in "idx1")      versions 2 and 3 (in "idx")
//   0       KDBHeader                  KDBHeader
//   8       u64 data eof               u64 data eof
//   16      u64 idx2 eof (0: none)     u64 idx2 eof
//   24      u32 idx1 record count      u32 idx0 record count (version 3 only)
//   28      u32 page size              u32 idx1 record count
//   32      u8 checksum kind           u32 page size
//   36      reserved                   u8 checksum kind
// "idx1": version 1: the 40-byte header, records from offset 40; versions 2-3:
// a KDBHeader, records from offset 8. "idx0": KColumnBlobLocator records
// from offset 0. "idx2": index blocks addressed by the idx1 records.
//
// KColumnIdx1Record (24 bytes): u64 position of the block in "idx2"; u32
// word (bits 0-26 block size, 27-28 KColumnIdEncoding, 29-30
// KColumnPageEncoding, 31 compressed, refused); u32 row-id count; i64 first
// row id.
//
// An idx2 block holds, in this order and each when its encoding has it:
// id head (enc 1: u32 span; enc 2: i64 first id), page head (enc 1: u32 size;
// enc 2: u64 first page; enc 3: u64 first page, u32 size), first ids (i64 x
// N, id enc 0-1), pages (u64 x N, page enc 0-1), spans (u32 x N, id enc 0, 2),
// sizes (u32 x N, page enc 0, 2). When both encodings are uniform the word's
// bits 0-26 hold N and the block is the 12-byte page head alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fs/directory.h"
#include "fs/file.h"
#include "runtime/rc.h"
#include "runtime/tree.h"

// The column header, decoded from either of its two layouts.
struct KColumnIdxHeader {
    uint32_t version;
    uint64_t data_eof;
    uint64_t idx2_eof;    // 0: no "idx2"
    uint32_t idx0_count;  // version 3 only, else 0
    uint32_t idx1_count;  // index records of "idx1"
    uint32_t page_size;
    uint32_t checksum;  // checksum kind
};

// A blob's place in "data" (24 bytes; also the record of "idx0"):
//   0 u64 page, 8 u32 size (bits 0-30 stored bytes), 12 u32 row-id count,
//   16 i64 first row id.
struct KColumnBlobLocator {
    uint64_t pg;
    uint32_t size;
    uint32_t id_range;
    int64_t start_id;
};

struct KColumnIdx1Record {
    uint64_t pos;
    uint32_t sz;
    uint32_t id_range;
    int64_t start_id;
};

constexpr size_t kColumnIdxRecordSize = 24;

enum KColumnIdEncoding : uint32_t {
    kdbIdsExplicit = 0,
    kdbIdsSharedSpan = 1,
    kdbIdsContiguous = 2,
    kdbIdsUniform = 3,
};

enum KColumnPageEncoding : uint32_t {
    kdbPagesExplicit = 0,
    kdbPagesSharedSize = 1,
    kdbPagesContiguous = 2,
    kdbPagesUniform = 3,
};

// Every 16th first row id of a sorted record array, so that a lookup
// touches few cache lines of the records themselves.
struct KColumnIdxSkip {
    int64_t *keys;
    size_t count;
};

// Locators sorted by first row id, ranges disjoint. Out-of-order input goes
// through a tree until loading ends.
struct KColumnIdx0 {
    KColumnBlobLocator *recs;
    size_t count;
    size_t cap;
    Tree tree;     // while loading out-of-order input
    void *chunks;  // the tree's node storage
    size_t tree_count;
    KColumnIdxSkip skip;
};

// Records sorted by first row id, ranges disjoint.
struct KColumnIdx1 {
    KColumnIdx1Record *recs;
    size_t count;
    size_t cap;
    const KFile *f;     // "idx1"
    const KFile *fidx;  // "idx", versions 2-3
    uint32_t num_recs;
    uint32_t vers;
    uint8_t bswap;
    KColumnIdxSkip skip;
};

// One decoded idx2 block; contiguous encodings already widened.
struct KColumnIdx2Block {
    int64_t *firsts;  // id encodings 0-2
    uint32_t *spans;  // id encodings 0, 2
    uint64_t *pages;  // page encodings 0-2
    uint32_t *sizes;  // page encodings 0, 2
    void *mem;        // holds the arrays
    uint64_t page_head;
    uint32_t span_head;
    uint32_t size_head;
    uint32_t count;  // N
    uint8_t id_enc;
    uint8_t pg_enc;
};

struct KColumnIdx2 {
    uint64_t eof;
    uint64_t fsize;
    const KFile *f;
    KColumnIdx2Block cache;
    int64_t cache_first;  // first row id of the cached block's record
    bool cached;
};

struct KColumnIdx {
    int64_t id_first;
    int64_t id_upper;  // exclusive
    KColumnIdx0 idx0;
    KColumnIdx1 idx1;
    KColumnIdx2 idx2;
};

// The index record is expected zero-filled before the open.
RC KColumnIdxOpen(KColumnIdx *self, const KDirectory *dir, uint64_t *data_eof, uint32_t *pgsize,
                  uint32_t *checksum);
RC KColumnIdxClose(KColumnIdx *self);
RC KColumnIdxIdRange(const KColumnIdx *self, int64_t *first, int64_t *last);
RC KColumnIdxLocateBlob(const KColumnIdx *self, KColumnBlobLocator *loc, int64_t first,
                        int64_t end);

RC KColumnIdx1Open(KColumnIdx1 *self, const KDirectory *dir, uint64_t *data_eof,
                   uint32_t *idx0_count, uint64_t *idx2_eof, uint32_t *pgsize, uint32_t *checksum);
RC KColumnIdx1LoadRecords(KColumnIdx1 *self, uint64_t offset, uint32_t count);
void KColumnIdx1Whack(KColumnIdx1 *self);

RC KColumnIdx0OpenWhole(KColumnIdx0 *self, const KDirectory *dir, bool bswap);
RC KColumnIdx0OpenCounted(KColumnIdx0 *self, const KDirectory *dir, uint32_t count, bool bswap);
// A locator overlapping one already held updates that one's page and size
// bits 0-30 instead of being added.
RC KColumnIdx0Insert(KColumnIdx0 *self, const KColumnBlobLocator *recs, uint32_t count);
void KColumnIdx0Whack(KColumnIdx0 *self);

RC KColumnIdx2Open(KColumnIdx2 *self, const KDirectory *dir, uint64_t eof);
RC KColumnIdx2LocateBlob(KColumnIdx2 *self, KColumnBlobLocator *loc, const KColumnIdx1Record *rec,
                         int64_t first, int64_t end, bool bswap);
// The block size and entry count N of a record, in 64 bits; a block that is
// smaller than its heads, whose parts do not end exactly at its size, or
// that holds no entry is corrupt.
RC KColumnIdx2BlockCount(const KColumnIdx1Record *rec, uint64_t *bsize, uint64_t *count);
// Decodes a block read from "idx2" into blk (swapped, contiguous encodings widened).
RC KColumnIdx2BlockLayout(KColumnIdx2Block *blk, const KColumnIdx1Record *rec, const uint8_t *block,
                          uint64_t bsize, uint64_t count, bool bswap);
void KColumnIdx2BlockWhack(KColumnIdx2Block *blk);
void KColumnIdx2Whack(KColumnIdx2 *self);

// Reads until size bytes are in or the file ends; never asks for 0 bytes.
RC KDBReadFull(const KFile *f, uint64_t pos, void *buffer, size_t size, size_t *num_read);
