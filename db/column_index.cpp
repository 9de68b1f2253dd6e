/*
 * Loads a column's index from "idx1", "idx", "idx0" and "idx2" and finds the blob that holds a
 * given range of row ids. KColumnIdxOpen reads the headers and the idx1 records first, because
 * they give the byte order, the version and the counts that loading the other two needs. The idx0
 * and idx1 records stay in memory as arrays sorted by first id, with a skip table over the longer
 * ones, while idx2 blocks are read when a lookup needs them. A lookup tries idx0, then the idx1
 * record that covers the id, then the entry inside that record's idx2 block. The block decoded
 * last stays cached for the next lookup.
 */
#include "db/column_index.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "db/manager.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"

namespace {

// Batches are whole records, so a read that is no multiple of the record size means that the file
// ends inside a record.
constexpr size_t kBatchRecords = 2048;
constexpr size_t kBatchBytes = kBatchRecords * kColumnIdxRecordSize;  // 49152
// The low 31 bits of a stored blob size. Idx0TreeInsert keeps the top bit of the older record, and
// Decode drops it.
constexpr uint32_t kSizeMask = 0x7fffffff;
// The low 27 bits of an idx1 record's sz are the block size in bytes, or the entry count when
// entries store nothing. Bits 27 and 28 choose the id encoding, bits 29 and 30 the page encoding,
// and a set bit 31 is refused at lookup.
constexpr uint32_t kBlockSizeMask = 0x07ffffff;
// More than a header needs. A shorter read is fine as long as the checks on its length pass, and
// records are read again from their own offset.
constexpr size_t kHeaderRead = 64;
constexpr size_t kColumnHeaderSize = 40;

constexpr RC kCorruptIndex = RC(rcDB, rcColumn, rcConstructing, rcIndex, rcCorrupt);
constexpr RC kCorruptBlock = RC(rcDB, rcIndex, rcReading, rcData, rcCorrupt);
constexpr RC kBlobNotFound = RC(rcDB, rcColumn, rcSelecting, rcBlob, rcNotFound);
constexpr RC kBadRange = RC(rcDB, rcColumn, rcSelecting, rcRange, rcInvalid);
constexpr RC kRangeWraps = RC(rcDB, rcColumn, rcConstructing, rcRange, rcExcessive);
constexpr RC kNoMemory = RC(rcDB, rcColumn, rcConstructing, rcMemory, rcExhausted);

// The exclusive end of a range; the loaders refuse ranges that wrap.
inline int64_t RangeEnd(int64_t first, uint32_t count) {
    return first + static_cast<int64_t>(count);
}

// Tells whether first + count passes INT64_MAX. INT64_MAX - 1 with 1 row is accepted, with 2 rows
// it is refused. RangeEnd relies on this having been checked.
bool EndWraps(int64_t first, uint32_t count) {
    int64_t end;
    return __builtin_add_overflow(first, static_cast<int64_t>(count), &end);
}

// Reads the fields at byte offsets 0, 8, 12 and 16, so the result depends neither on the struct's
// padding nor on the host's byte order.
void DecodeLocator(const uint8_t *p, bool swap, KColumnBlobLocator *loc) {
    loc->pg = Load64(p, swap);
    loc->size = Load32(p + 8, swap);
    loc->id_range = Load32(p + 12, swap);
    loc->start_id = static_cast<int64_t>(Load64(p + 16, swap));
}

// Same offsets as a locator, but pos and sz describe a block in "idx2", with the encodings packed
// into the high bits of sz.
void DecodeIdx1Record(const uint8_t *p, bool swap, KColumnIdx1Record *rec) {
    rec->pos = Load64(p, swap);
    rec->sz = Load32(p + 8, swap);
    rec->id_range = Load32(p + 12, swap);
    rec->start_id = static_cast<int64_t>(Load64(p + 16, swap));
}

// Grows an array of records to hold at least want.
template <typename T>
bool Reserve(T **recs, size_t *cap, size_t want) {
    if (want <= *cap) return true;
    // Doubling keeps repeated appends cheap: an empty array asked for 100 records goes to 64, then
    // 128.
    size_t next = *cap < 64 ? 64 : *cap;
    while (next < want) next *= 2;
    // The result is checked before *recs changes, so after a failure the caller's pointer and
    // capacity still describe the old array.
    void *grown = MemResize(*recs, next * sizeof(T));
    if (grown == nullptr) return false;
    *recs = static_cast<T *>(grown);
    *cap = next;
    return true;
}

constexpr size_t kSkipStride = 16;

// Copies the first id of each 16th record into a small dense array, so that a lookup narrows to 16
// records before it touches them. The records must already be in their final sorted order. With 40
// records it makes (40 + 15) / 16 = 3 keys, from records 0, 16 and 32. Up to 16 records get no
// table and FindHolder searches them directly.
template <typename T>
bool BuildSkip(KColumnIdxSkip *skip, const T *recs, size_t count) {
    MemFree(skip->keys);
    skip->keys = nullptr;
    skip->count = 0;
    if (count <= kSkipStride) return true;
    size_t n = (count + kSkipStride - 1) / kSkipStride;
    skip->keys = static_cast<int64_t *>(MemAlloc(n * sizeof(int64_t)));
    if (skip->keys == nullptr) return false;
    for (size_t i = 0; i < n; ++i) skip->keys[i] = recs[i * kSkipStride].start_id;
    skip->count = n;
    return true;
}

// Clearing the pointer keeps a later whack or build from freeing the same table twice.
void WhackSkip(KColumnIdxSkip *skip) {
    MemFree(skip->keys);
    skip->keys = nullptr;
    skip->count = 0;
}

// The last record whose first id is <= id when it holds id, or count.
template <typename T>
size_t FindHolder(const T *recs, size_t count, const KColumnIdxSkip &skip, int64_t id) {
    size_t lo = 0, hi = count;
    if (skip.count > 0) {
        // The key before the first one above id heads the one stretch that can hold it. With keys
        // 0, 100 and 200, id 150 gives k = 2 and so records 16 to 31.
        size_t k = static_cast<size_t>(std::upper_bound(skip.keys, skip.keys + skip.count, id) -
                                       skip.keys);
        // The id lies before the first record.
        if (k == 0) return count;
        lo = (k - 1) * kSkipStride;
        hi = std::min(count, lo + kSkipStride);
    }
    // Finds the first record that starts after id; the one before it is the candidate. With a skip
    // table recs[lo] starts at or before id, so the step back stays inside the stretch.
    const T *it = std::upper_bound(recs + lo, recs + hi, id,
                                   [](int64_t v, const T &r) { return v < r.start_id; });
    if (it == recs) return count;
    size_t i = static_cast<size_t>(it - recs) - 1;
    // The records may have gaps between them. A record of 5 rows from 10 ends at 15, so id 15
    // belongs to nobody unless the next record starts there.
    if (id >= RangeEnd(recs[i].start_id, recs[i].id_range)) return count;
    return i;
}

// Validates a header that may be in the other byte order; on success *swap
// says whether it was.
RC ValidateEither(const uint8_t *hdr, size_t size, uint32_t lo, uint32_t hi, bool *swap) {
    *swap = false;
    RC rc = KDBHeaderValidate(hdr, size, lo, hi);
    // Success and errors other than the byte order one are final; the second try is for a header
    // in the other order.
    if (rc != RC(rcDB, rcHeader, rcValidating, rcByteOrder, rcIncorrect)) return rc;
    // The swapped words go into a copy and hdr stays as it was read, so callers must go on
    // decoding it with swap.
    uint8_t swapped[kKDBHeaderSize];
    uint32_t endian = Load32(hdr, true);
    uint32_t version = Load32(hdr + 4, true);
    std::memcpy(swapped, &endian, 4);
    std::memcpy(swapped + 4, &version, 4);
    *swap = true;
    return KDBHeaderValidate(swapped, sizeof swapped, lo, hi);
}

// Validates the "idx" header, which must be in the byte order of "idx1".
RC ValidateSameOrder(const uint8_t *hdr, size_t size, bool swap) {
    RC rc = KDBHeaderValidate(hdr, size, 2, 3);
    if (rc == RC(rcDB, rcHeader, rcValidating, rcByteOrder, rcIncorrect)) {
        // "idx" is in the other byte order but "idx1" was in the host's, so the two do not belong
        // together.
        if (!swap) return RC(rcDB, rcColumn, rcOpening, rcIndex, rcCorrupt);
        // Both are in the other order. The second validation still has to check the version, which
        // the first one could not read.
        bool swapped = false;
        return ValidateEither(hdr, size, 2, 3, &swapped);
    }
    // The opposite mismatch: "idx" is in the host's order and "idx1" was not.
    if (rc == 0 && swap) return RC(rcDB, rcColumn, rcOpening, rcIndex, rcCorrupt);
    return rc;
}

// ---- idx0: a tree for input that does not arrive in ascending order ----

struct KColumnIdx0Node {
    // Must stay the first member, because the compare and flatten functions cast between TreeNode
    // and KColumnIdx0Node pointers.
    TreeNode n;
    KColumnBlobLocator loc;
};

// Nodes are handed out 1024 at a time and are freed together. A full chunk is left where it is
// instead of being resized, since the tree links point into it. New chunks go to the head of the
// list, so the head is the one with room.
struct Idx0Chunk {
    Idx0Chunk *next;
    size_t used;
    KColumnIdx0Node nodes[1024];
};

// Half open: end is the first id after the range.
struct IdRange {
    int64_t first;
    int64_t end;
};

// Treats any overlap as equal, which lets one search find a record that shares rows with the key.
// Against a record of rows 10 to 14, [5, 10) gives -1, [15, 20) gives 1 and [12, 20) gives 0.
int CompareRange(const IdRange &a, const KColumnBlobLocator &b) {
    if (a.end <= b.start_id) return -1;
    if (a.first >= RangeEnd(b.start_id, b.id_range)) return 1;
    return 0;
}

int Idx0KeyCompare(const void *key, const TreeNode *node) {
    return CompareRange(*static_cast<const IdRange *>(key),
                        reinterpret_cast<const KColumnIdx0Node *>(node)->loc);
}

// Orders nodes for insertion. Both callers insert ranges that overlap nothing in the tree, so a
// tie is not expected.
int Idx0NodeCompare(const TreeNode *item, const TreeNode *node) {
    const KColumnBlobLocator &a = reinterpret_cast<const KColumnIdx0Node *>(item)->loc;
    IdRange key{a.start_id, RangeEnd(a.start_id, a.id_range)};
    return CompareRange(key, reinterpret_cast<const KColumnIdx0Node *>(node)->loc);
}

// Returns the next unused node with its contents unset. The caller must fill loc before
// TreeInsert, since the compare function reads it.
KColumnIdx0Node *Idx0NewNode(KColumnIdx0 *self) {
    Idx0Chunk *chunk = static_cast<Idx0Chunk *>(self->chunks);
    if (chunk == nullptr || chunk->used == sizeof chunk->nodes / sizeof chunk->nodes[0]) {
        Idx0Chunk *next = static_cast<Idx0Chunk *>(MemAlloc(sizeof(Idx0Chunk)));
        if (next == nullptr) return nullptr;
        next->next = chunk;
        next->used = 0;
        self->chunks = next;
        chunk = next;
    }
    return &chunk->nodes[chunk->used++];
}

// The root points into the chunks and so must be cleared with them. A null chunks also means that
// no tree is in use, which KColumnIdx0Insert and Idx0Finish test.
void Idx0FreeChunks(KColumnIdx0 *self) {
    Idx0Chunk *chunk = static_cast<Idx0Chunk *>(self->chunks);
    while (chunk != nullptr) {
        // The link has to be read before the chunk that holds it is freed.
        Idx0Chunk *next = chunk->next;
        MemFree(chunk);
        chunk = next;
    }
    self->chunks = nullptr;
    self->tree.root = nullptr;
    self->tree_count = 0;
}

// Adds a record, or updates the one whose rows it overlaps. On overlap the later page and size
// win, while the older record keeps its id range and no node is added.
RC Idx0TreeInsert(KColumnIdx0 *self, const KColumnBlobLocator &loc) {
    IdRange key{loc.start_id, RangeEnd(loc.start_id, loc.id_range)};
    TreeNode *found = TreeFind(&self->tree, &key, Idx0KeyCompare);
    if (found != nullptr) {
        KColumnBlobLocator &old = reinterpret_cast<KColumnIdx0Node *>(found)->loc;
        old.pg = loc.pg;
        // Replaces the low 31 bits alone: old 0x80000010 and new 0x20 give 0x80000020.
        old.size = (old.size & ~kSizeMask) | (loc.size & kSizeMask);
        return 0;
    }
    KColumnIdx0Node *node = Idx0NewNode(self);
    if (node == nullptr) return kNoMemory;
    node->loc = loc;
    TreeInsert(&self->tree, &node->n, Idx0NodeCompare);
    ++self->tree_count;
    return 0;
}

// Moves the sorted records into the tree when the first out-of-order one comes.
RC Idx0StartTree(KColumnIdx0 *self) {
    // There is at least one record here, because KColumnIdx0Insert appends to an empty array. So
    // chunks is set afterwards and later records go to the tree too.
    for (size_t i = 0; i < self->count; ++i) {
        KColumnIdx0Node *node = Idx0NewNode(self);
        if (node == nullptr) return kNoMemory;
        node->loc = self->recs[i];
        TreeInsert(&self->tree, &node->n, Idx0NodeCompare);
        ++self->tree_count;
    }
    // The array keeps its memory, and Idx0Finish writes the sorted records back into it.
    self->count = 0;
    return 0;
}

// FlattenNode does not check for room, so out must have space for tree_count records. The count is
// the next free slot.
struct FlattenState {
    KColumnBlobLocator *out;
    size_t count;
};

void FlattenNode(TreeNode *node, void *data) {
    FlattenState *st = static_cast<FlattenState *>(data);
    st->out[st->count++] = reinterpret_cast<KColumnIdx0Node *>(node)->loc;
}

// Ends loading: the tree, if one was needed, becomes the sorted array.
RC Idx0Finish(KColumnIdx0 *self) {
    if (self->chunks != nullptr) {
        if (!Reserve(&self->recs, &self->cap, self->tree_count)) {
            Idx0FreeChunks(self);
            return kNoMemory;
        }
        FlattenState st{self->recs, 0};
        // Lookups search by first id, so the array has to be filled in the tree's ascending order.
        TreeForEach(&self->tree, false, FlattenNode, &st);
        self->count = st.count;
        // The records have been copied out, so the nodes are no longer needed.
        Idx0FreeChunks(self);
    }
    return BuildSkip(&self->skip, self->recs, self->count) ? 0 : kNoMemory;
}

}  // namespace

// Repeats KFileRead until size bytes have come or a read gives none, because one read may return
// less than was asked. Reaching the end of the file is not an error: the result is 0 with
// *num_read below size, so callers must check the count. When a read fails, *num_read holds what
// arrived before it.
RC KDBReadFull(const KFile *f, uint64_t pos, void *buffer, size_t size, size_t *num_read) {
    *num_read = 0;
    size_t total = 0;
    while (total < size) {
        size_t got = 0;
        if (RC rc = KFileRead(f, pos + total, static_cast<uint8_t *>(buffer) + total, size - total,
                              &got)) {
            *num_read = total;
            return rc;
        }
        // A read of no bytes counts as the end; without this the loop would not finish.
        if (got == 0) break;
        total += got;
    }
    *num_read = total;
    return 0;
}

// Appends while records arrive in ascending order without overlap, and switches to the tree at the
// first one that does not. After rows 1 to 4 and 5 to 8, a record starting at 9 is appended, while
// one starting at 3 moves everything into the tree. Records inserted before a failing one stay in,
// so the caller has to whack the index.
RC KColumnIdx0Insert(KColumnIdx0 *self, const KColumnBlobLocator *recs, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const KColumnBlobLocator &loc = recs[i];
        // Has to come before the record is used, as the RangeEnd calls below and in later lookups
        // assume that the end fits.
        if (EndWraps(loc.start_id, loc.id_range)) return kRangeWraps;
        // a locator of no rows can never be found
        if (loc.id_range == 0) continue;
        if (self->chunks == nullptr) {
            if (self->count == 0 ||
                loc.start_id >= RangeEnd(self->recs[self->count - 1].start_id,
                                         self->recs[self->count - 1].id_range)) {
                if (!Reserve(&self->recs, &self->cap, self->count + 1)) return kNoMemory;
                self->recs[self->count++] = loc;
                continue;
            }
            if (RC rc = Idx0StartTree(self)) return rc;
        }
        if (RC rc = Idx0TreeInsert(self, loc)) return rc;
    }
    return 0;
}

// Leaves the index empty with its pointers cleared. KColumnIdxOpen calls this even when the idx0
// loader has already done so after its own failure.
void KColumnIdx0Whack(KColumnIdx0 *self) {
    Idx0FreeChunks(self);
    WhackSkip(&self->skip);
    MemFree(self->recs);
    self->recs = nullptr;
    self->count = self->cap = 0;
}

namespace {

RC Idx0InsertBytes(KColumnIdx0 *self, const uint8_t *bytes, size_t n, bool bswap) {
    KColumnBlobLocator batch[64];
    size_t i = 0;
    while (i < n) {
        uint32_t m = 0;
        // Both counters advance together, so 150 records go in as 64, 64 and 22.
        for (; m < 64 && i < n; ++m, ++i)
            DecodeLocator(bytes + i * kColumnIdxRecordSize, bswap, &batch[m]);
        if (RC rc = KColumnIdx0Insert(self, batch, m)) return rc;
    }
    return 0;
}

}  // namespace

RC KColumnIdx0OpenWhole(KColumnIdx0 *self, const KDirectory *dir, bool bswap) {
    // A missing "idx0" is an empty one; not every directory reports its size
    // as not found.
    if ((KDirectoryPathType(dir, "idx0") & kptTypeMask) == kptNotFound) return 0;
    uint64_t size = 0;
    if (RC rc = KDirectoryFileSize(dir, &size, "idx0"))
        return GetRCState(rc) == rcNotFound ? 0 : rc;
    if (size == 0) return 0;
    const KFile *f = nullptr;
    if (RC rc = KDirectoryOpenFileRead(dir, &f, "idx0")) return rc;
    uint8_t *buf = static_cast<uint8_t *>(MemAlloc(kBatchBytes));
    RC rc = buf == nullptr ? kNoMemory : 0;
    // Reserves what the file size promises, but at most 1 << 24 records in one step.
    // KColumnIdx0Insert grows the array if more arrive.
    if (rc == 0 && !Reserve(&self->recs, &self->cap,
                            std::min<uint64_t>(size / kColumnIdxRecordSize, 1u << 24)))
        rc = kNoMemory;
    for (uint64_t pos = 0; rc == 0;) {
        size_t got = 0;
        // Here the end of the file, not a stored count, ends the loading, and rc is still 0 then.
        if ((rc = KDBReadFull(f, pos, buf, kBatchBytes, &got)) != 0 || got == 0) break;
        if (got % kColumnIdxRecordSize != 0) {
            rc = kCorruptIndex;
            break;
        }
        rc = Idx0InsertBytes(self, buf, got / kColumnIdxRecordSize, bswap);
        pos += got;
    }
    if (rc == 0) rc = Idx0Finish(self);
    MemFree(buf);
    KFileRelease(f);
    // Drops whatever was loaded, including a tree that was not yet flattened.
    if (rc != 0) KColumnIdx0Whack(self);
    return rc;
}

// Loads exactly count records, the number given by a version 3 header. Records beyond that are
// ignored, and a file with fewer is an error, unlike in KColumnIdx0OpenWhole.
RC KColumnIdx0OpenCounted(KColumnIdx0 *self, const KDirectory *dir, uint32_t count, bool bswap) {
    if (count == 0) return 0;
    const KFile *f = nullptr;
    if (RC rc = KDirectoryOpenFileRead(dir, &f, "idx0")) return rc;
    uint8_t *buf = static_cast<uint8_t *>(MemAlloc(kBatchBytes));
    RC rc = buf == nullptr ? RC(rcDB, rcIndex, rcConstructing, rcMemory, rcExhausted) : 0;
    uint64_t fsize = 0;
    // Bounding by the file size keeps a wrong count from reserving more than the file could fill.
    // If the size is unknown, inserting grows the array instead.
    if (rc == 0 && KFileSize(f, &fsize) == 0 &&
        !Reserve(&self->recs, &self->cap, std::min<uint64_t>(count, fsize / kColumnIdxRecordSize)))
        rc = RC(rcDB, rcIndex, rcConstructing, rcMemory, rcExhausted);
    for (uint64_t done = 0; rc == 0 && done < count;) {
        size_t want = std::min<uint64_t>(kBatchRecords, count - done) * kColumnIdxRecordSize;
        size_t got = 0;
        if ((rc = KDBReadFull(f, done * kColumnIdxRecordSize, buf, want, &got)) != 0) break;
        // The header promised more records than the file holds.
        if (got == 0)
            rc = RC(rcDB, rcIndex, rcConstructing, rcData, rcCorrupt);
        else if (got % kColumnIdxRecordSize != 0)
            rc = RC(rcDB, rcIndex, rcConstructing, rcTransfer, rcIncomplete);
        else if ((rc = Idx0InsertBytes(self, buf, got / kColumnIdxRecordSize, bswap)) != 0) {
            // An out-of-memory result is reported in the same form as this function's other
            // errors; a refused range passes through as it is.
            if (GetRCObject(rc) == rcMemory)
                rc = RC(rcDB, rcIndex, rcConstructing, rcMemory, rcExhausted);
        }
        done += got / kColumnIdxRecordSize;
    }
    if (rc == 0) rc = Idx0Finish(self);
    MemFree(buf);
    KFileRelease(f);
    if (rc != 0) KColumnIdx0Whack(self);
    return rc;
}

// ---- idx1 ----

RC KColumnIdx1LoadRecords(KColumnIdx1 *self, uint64_t offset, uint32_t count) {
    uint8_t *buf = static_cast<uint8_t *>(MemAlloc(kBatchBytes));
    if (buf == nullptr) return kNoMemory;
    RC rc = 0;
    uint64_t fsize = 0;
    // The offset test also protects the unsigned subtraction, which would wrap for a file shorter
    // than its header.
    if (KFileSize(self->f, &fsize) == 0 && fsize > offset &&
        !Reserve(&self->recs, &self->cap,
                 std::min<uint64_t>(count, (fsize - offset) / kColumnIdxRecordSize)))
        rc = kNoMemory;
    bool sorted = true;
    for (uint64_t done = 0; rc == 0 && done < count;) {
        size_t want = std::min<uint64_t>(kBatchRecords, count - done) * kColumnIdxRecordSize;
        size_t got = 0;
        // A file that ends before count records is accepted here with the records it has, unlike
        // in KColumnIdx0OpenCounted.
        if ((rc = KDBReadFull(self->f, offset, buf, want, &got)) != 0 || got == 0) break;
        if (got % kColumnIdxRecordSize != 0) {
            rc = kCorruptIndex;
            break;
        }
        size_t n = got / kColumnIdxRecordSize;
        // Needed even after the reservation above, which is skipped when the size cannot be read.
        if (!Reserve(&self->recs, &self->cap, self->count + n)) {
            rc = kNoMemory;
            break;
        }
        for (size_t i = 0; i < n; ++i) {
            KColumnIdx1Record rec;
            DecodeIdx1Record(buf + i * kColumnIdxRecordSize, self->bswap != 0, &rec);
            if (EndWraps(rec.start_id, rec.id_range)) {
                rc = kRangeWraps;
                // Leaves the inner loop; the outer one then stops because rc is set.
                break;
            }
            // a record of no rows can never be found
            if (rec.id_range == 0) continue;
            // Compares with the last record kept. Equal first ids do not clear sorted, but the
            // overlap check below refuses them.
            if (self->count > 0 && rec.start_id < self->recs[self->count - 1].start_id)
                sorted = false;
            self->recs[self->count++] = rec;
        }
        done += n;
        offset += got;
    }
    MemFree(buf);
    // The records loaded so far stay in self, and KColumnIdx1Open frees them.
    if (rc != 0) return rc;
    // The sort need not be stable, because two records with the same first id are refused right
    // after it.
    if (!sorted)
        std::sort(self->recs, self->recs + self->count,
                  [](const KColumnIdx1Record &a, const KColumnIdx1Record &b) {
                      return a.start_id < b.start_id;
                  });
    // sorted by first id, any overlap shows between neighbours
    for (size_t i = 1; i < self->count; ++i)
        if (self->recs[i].start_id <
            RangeEnd(self->recs[i - 1].start_id, self->recs[i - 1].id_range))
            return kCorruptIndex;
    return BuildSkip(&self->skip, self->recs, self->count) ? 0 : kNoMemory;
}

void KColumnIdx1Whack(KColumnIdx1 *self) {
    WhackSkip(&self->skip);
    KFileRelease(self->fidx);
    KFileRelease(self->f);
    self->fidx = self->f = nullptr;
    MemFree(self->recs);
    self->recs = nullptr;
    self->count = self->cap = 0;
}

namespace {

// The 40 header bytes of a column, in the version 1 layout of "idx1" or the
// later one of "idx".
KColumnIdxHeader DecodeColumnHeader(const uint8_t *p, uint32_t version, bool swap) {
    KColumnIdxHeader h = {};
    h.version = version;
    h.data_eof = Load64(p + 8, swap);
    h.idx2_eof = Load64(p + 16, swap);
    // Version 1 has no idx0 count, so its remaining fields sit 4 bytes earlier: the idx1 count is
    // at 24 instead of 28.
    if (version == 1) {
        h.idx1_count = Load32(p + 24, swap);
        h.page_size = Load32(p + 28, swap);
        h.checksum = p[32];
    } else {
        // Version 2 leaves this 0, and KColumnIdxOpen then reads "idx0" to its end instead of by
        // count.
        h.idx0_count = version == 3 ? Load32(p + 24, swap) : 0;
        h.idx1_count = Load32(p + 28, swap);
        h.page_size = Load32(p + 32, swap);
        h.checksum = p[36];
    }
    return h;
}

}  // namespace

// Version 1 keeps the full 40-byte header in "idx1" with the records after it. Later versions have
// a short header there, followed by the records, and the column's header in "idx". When opening
// fails the outputs are 0.
RC KColumnIdx1Open(KColumnIdx1 *self, const KDirectory *dir, uint64_t *data_eof,
                   uint32_t *idx0_count, uint64_t *idx2_eof, uint32_t *pgsize, uint32_t *checksum) {
    *data_eof = 0;
    *idx0_count = 0;
    *idx2_eof = 0;
    *pgsize = 0;
    *checksum = 0;
    if (RC rc = KDirectoryOpenFileRead(dir, &self->f, "idx1")) return rc;
    uint8_t hdr[kHeaderRead];
    size_t got = 0;
    RC rc = KDBReadFull(self->f, 0, hdr, sizeof hdr, &got);
    bool swap = false;
    uint64_t start = 0;
    KColumnIdxHeader head = {};
    if (rc == 0) {
        // An empty file is reported as not found, one that ends inside the short header as
        // corrupt.
        if (got == 0)
            rc = RC(rcDB, rcColumn, rcOpening, rcIndex, rcNotFound);
        else if (got < kKDBHeaderSize)
            rc = RC(rcDB, rcColumn, rcOpening, rcIndex, rcCorrupt);
        else
            rc = ValidateEither(hdr, got, 1, 3, &swap);
    }
    if (rc == 0) {
        // Must be set before the records are loaded, since decoding them depends on it.
        // KColumnIdxOpen also hands it to the idx0 loaders.
        self->bswap = swap ? 1 : 0;
        uint32_t version = Load32(hdr + 4, swap);
        if (version == 1) {
            if (got < kColumnHeaderSize) {
                rc = RC(rcDB, rcColumn, rcOpening, rcIndex, rcCorrupt);
            } else {
                head = DecodeColumnHeader(hdr, 1, swap);
                start = kColumnHeaderSize;
            }
        } else if ((rc = KDirectoryOpenFileRead(dir, &self->fidx, "idx")) == 0) {
            uint8_t col[kHeaderRead];
            rc = KDBReadFull(self->fidx, 0, col, sizeof col, &got);
            if (rc == 0 && got < kColumnHeaderSize)
                rc = RC(rcDB, rcColumn, rcOpening, rcIndex, rcCorrupt);
            if (rc == 0) rc = ValidateSameOrder(col, got, swap);
            if (rc == 0) {
                // From here the version in "idx" counts, not the one in "idx1": it picks the
                // header layout and, through vers, the way "idx0" is loaded.
                uint32_t vers = Load32(col + 4, swap);
                if (vers != 2 && vers != 3) {
                    rc = RC(rcDB, rcColumn, rcOpening, rcIndex, rcBadVersion);
                } else {
                    head = DecodeColumnHeader(col, vers, swap);
                    // The records follow the short header of "idx1"; "idx" supplies just the
                    // column's header.
                    start = kKDBHeaderSize;
                }
            }
        }
    }
    if (rc == 0) {
        self->vers = head.version;
        self->num_recs = head.idx1_count;
        *data_eof = head.data_eof;
        *idx0_count = head.idx0_count;
        *idx2_eof = head.idx2_eof;
        *pgsize = head.page_size;
        *checksum = head.checksum;
        rc = KColumnIdx1LoadRecords(self, start, self->num_recs);
    }
    if (rc != 0) {
        KColumnIdx1Whack(self);
        *data_eof = 0;
        *idx0_count = 0;
        *idx2_eof = 0;
        *pgsize = 0;
        *checksum = 0;
    }
    return rc;
}

// ---- idx2 ----

namespace {

// The bytes that an encoding takes once per block and once per entry.
struct EncodingShape {
    uint32_t head;
    uint32_t per;
};

// Indexed by the two encoding bits. Explicit ids take an 8-byte first id and a 4-byte span per
// entry, 12 in all, while uniform ids store nothing and follow from the idx1 record.
constexpr EncodingShape kIdShape[4] = {{0, 12}, {4, 8}, {8, 4}, {0, 0}};
// Uniform pages take no bytes per entry, but have a 12-byte head with the first page and the
// shared size.
constexpr EncodingShape kPageShape[4] = {{0, 12}, {4, 8}, {8, 4}, {12, 0}};

struct Entry {
    uint32_t index;
    int64_t first;
    uint64_t span;
};

// Binary search over entries that must be ascending but may have gaps. With firsts 10 and 20 and
// spans of 5, id 12 gives entry 0, while id 17 passes entry 0, stops before entry 1 and is not
// found.
bool FindExplicit(const int64_t *firsts, const uint32_t *spans, uint32_t shared, uint32_t n,
                  int64_t id, Entry *e) {
    uint32_t lo = 0, hi = n;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        // A null spans means that all entries share one span.
        uint64_t span = spans != nullptr ? spans[mid] : shared;
        if (id < firsts[mid])
            hi = mid;
        else if (static_cast<uint64_t>(id) - static_cast<uint64_t>(firsts[mid]) >= span)
            lo = mid + 1;
        else {
            *e = Entry{mid, firsts[mid], span};
            return true;
        }
    }
    return false;
}

// Entries follow each other without gaps, so an entry ends where the next one starts. With firsts
// 100 and 104, id 103 gives entry 0. The last entry has no successor and is checked by its span
// first. The count must not be 0, which Decode ensures.
bool FindContiguous(const KColumnIdx2Block *blk, int64_t id, Entry *e) {
    uint32_t n = blk->count;
    int64_t last = blk->firsts[n - 1];
    if (id >= last && static_cast<uint64_t>(id) - static_cast<uint64_t>(last) < blk->spans[n - 1]) {
        *e = Entry{n - 1, last, blk->spans[n - 1]};
        return true;
    }
    // Starting hi at n - 1 keeps the read of firsts[mid + 1] inside the array.
    uint32_t lo = 0, hi = n - 1;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (id < blk->firsts[mid])
            hi = mid;
        else if (id >= blk->firsts[mid + 1])
            lo = mid + 1;
        else {
            *e = Entry{mid, blk->firsts[mid], blk->spans[mid]};
            return true;
        }
    }
    return false;
}

// Computes the entry instead of searching. A record of 12 rows from 100 with 4 entries has a span
// of 3, so id 107 has offset 7, entry 2 and first id 106.
bool FindUniform(const KColumnIdx2Block *blk, const KColumnIdx1Record *rec, int64_t id, Entry *e) {
    uint64_t n = blk->count;
    uint64_t offset = static_cast<uint64_t>(id) - static_cast<uint64_t>(rec->start_id);
    uint64_t span, i;
    if (rec->id_range == n) {
        span = 1;
        i = offset;
    } else {
        span = rec->id_range / n;  // n > 0: refused when the block was laid out
        // More entries than rows would otherwise divide by 0 below.
        if (span == 0) return false;
        i = offset / span;
    }
    // Rows left over by the division belong to no entry: 14 rows in 4 entries have a span of 3,
    // and offset 12 gives 4, which is past the last one.
    if (i >= n) return false;
    *e = Entry{static_cast<uint32_t>(i), rec->start_id + static_cast<int64_t>(i * span), span};
    return true;
}

// Finds the entry that holds first, checks that the whole range fits in it, and writes *loc on
// success alone.
RC Decode(const KColumnIdx2Block *blk, const KColumnIdx1Record *rec, KColumnBlobLocator *loc,
          int64_t first, int64_t end) {
    if (blk->count == 0) return kCorruptBlock;
    Entry e{};
    bool found = false;
    switch (blk->id_enc) {
    case kdbIdsExplicit:
        found = FindExplicit(blk->firsts, blk->spans, 0, blk->count, first, &e);
        break;
    case kdbIdsSharedSpan:
        found = FindExplicit(blk->firsts, nullptr, blk->span_head, blk->count, first, &e);
        break;
    case kdbIdsContiguous:
        found = FindContiguous(blk, first, &e);
        break;
    default:
        found = FindUniform(blk, rec, first, &e);
        break;
    }
    if (!found) return kBlobNotFound;
    // An entry of 3 rows from 106 accepts an end of 109 and refuses 110.
    if (static_cast<uint64_t>(end) - static_cast<uint64_t>(e.first) > e.span) return kBadRange;
    uint64_t page;
    uint32_t size;
    switch (blk->pg_enc) {
    case kdbPagesExplicit:
        page = blk->pages[e.index];
        size = blk->sizes[e.index];
        break;
    case kdbPagesSharedSize:
        page = blk->pages[e.index];
        size = blk->size_head;
        break;
    case kdbPagesContiguous:
        page = blk->pages[e.index];
        size = blk->sizes[e.index];
        break;
    default: {
        // Blobs of equal size lie one after another: page head 1000, size 50 and index 3 give
        // 1150. Both factors come from the file, so the product and the sum are checked.
        uint64_t step;
        if (__builtin_mul_overflow(static_cast<uint64_t>(e.index),
                                   static_cast<uint64_t>(blk->size_head), &step) ||
            __builtin_add_overflow(blk->page_head, step, &page))
            return RC(rcDB, rcColumn, rcSelecting, rcRange, rcExcessive);
        size = blk->size_head;
        break;
    }
    }
    loc->pg = page;
    loc->size = size & kSizeMask;
    loc->id_range = static_cast<uint32_t>(e.span);
    loc->start_id = e.first;
    return 0;
}

}  // namespace

// Works out the block's byte size and entry count from sz alone, before anything is read. Explicit
// ids with a shared page size have a 4-byte head and 20 bytes per entry, so 104 bytes make (104 -
// 4) / 20 = 5 entries.
RC KColumnIdx2BlockCount(const KColumnIdx1Record *rec, uint64_t *bsize, uint64_t *count) {
    *bsize = 0;
    *count = 0;
    uint32_t id = (rec->sz >> 27) & 3;
    uint32_t pg = (rec->sz >> 29) & 3;
    uint64_t word = rec->sz & kBlockSizeMask;
    uint64_t heads = static_cast<uint64_t>(kIdShape[id].head) + kPageShape[pg].head;
    uint64_t per = static_cast<uint64_t>(kIdShape[id].per) + kPageShape[pg].per;
    uint64_t n;
    uint64_t size;
    // Happens when ids and pages are both uniform. The low bits then hold the entry count, and the
    // block is just the 12 head bytes.
    if (per == 0) {
        n = word;
        size = heads;
    } else {
        size = word;
        if (size < heads) return kCorruptBlock;
        n = (size - heads) / per;
        // The division rounds down, so bytes left over, as with 105 in place of 104, show up here.
        if (heads + n * per != size) return kCorruptBlock;
    }
    if (n == 0) return kCorruptBlock;
    *bsize = size;
    *count = n;
    return 0;
}

// The arrays all lie in mem, so one free is enough. Zeroing also sets the count to 0, which Decode
// refuses.
void KColumnIdx2BlockWhack(KColumnIdx2Block *blk) {
    MemFree(blk->mem);
    std::memset(blk, 0, sizeof *blk);
}

// Copies a raw block into arrays in host byte order, so the caller may free the raw bytes
// afterwards. What blk held before is overwritten without being freed, so it must own nothing on
// entry. After a failure it owns nothing either.
RC KColumnIdx2BlockLayout(KColumnIdx2Block *blk, const KColumnIdx1Record *rec, const uint8_t *block,
                          uint64_t bsize, uint64_t count, bool bswap) {
    std::memset(blk, 0, sizeof *blk);
    uint32_t id = (rec->sz >> 27) & 3;
    uint32_t pg = (rec->sz >> 29) & 3;
    uint64_t n = count;
    // The upper limit lets the count fit its 32-bit field and keeps the products below from
    // overflowing 64 bits.
    if (n == 0 || n > UINT32_MAX) return kCorruptBlock;
    // the parts in block order; they must end exactly at the block size
    uint64_t need = static_cast<uint64_t>(kIdShape[id].head) + kPageShape[pg].head +
                    n * kIdShape[id].per + n * kPageShape[pg].per;
    // The reads below have no bounds checks of their own and rely on this match.
    if (need != bsize) return kCorruptBlock;
    bool has_firsts = id <= kdbIdsContiguous;
    bool has_spans = id == kdbIdsExplicit || id == kdbIdsContiguous;
    bool has_pages = pg <= kdbPagesContiguous;
    bool has_sizes = pg == kdbPagesExplicit || pg == kdbPagesContiguous;
    uint64_t bytes = (has_firsts ? 8 * n : 0) + (has_spans ? 4 * n : 0) + (has_pages ? 8 * n : 0) +
                     (has_sizes ? 4 * n : 0);
    if (bytes > 0) {
        blk->mem = MemAlloc(bytes);
        if (blk->mem == nullptr) return RC(rcDB, rcColumn, rcSelecting, rcMemory, rcExhausted);
    }
    uint8_t *mem = static_cast<uint8_t *>(blk->mem);
    // The 8-byte arrays come before the 4-byte ones so that they stay aligned for odd counts. With
    // 3 entries, spans placed first would put the next array at offset 12.
    if (has_firsts) {
        blk->firsts = reinterpret_cast<int64_t *>(mem);
        mem += 8 * n;
    }
    if (has_pages) {
        blk->pages = reinterpret_cast<uint64_t *>(mem);
        mem += 8 * n;
    }
    if (has_spans) {
        blk->spans = reinterpret_cast<uint32_t *>(mem);
        mem += 4 * n;
    }
    if (has_sizes) {
        blk->sizes = reinterpret_cast<uint32_t *>(mem);
    }
    blk->count = static_cast<uint32_t>(n);
    blk->id_enc = static_cast<uint8_t>(id);
    blk->pg_enc = static_cast<uint8_t>(pg);

    // From here p follows the stored order: id head, page head, first ids, pages, spans, sizes.
    // This differs from the order in memory, so these steps must not be rearranged.
    const uint8_t *p = block;
    int64_t first_head = 0;
    if (id == kdbIdsSharedSpan) {
        blk->span_head = Load32(p, bswap);
        p += 4;
    }
    if (id == kdbIdsContiguous) {
        first_head = static_cast<int64_t>(Load64(p, bswap));
        p += 8;
    }
    if (pg == kdbPagesSharedSize) {
        blk->size_head = Load32(p, bswap);
        p += 4;
    }
    if (pg == kdbPagesContiguous) {
        blk->page_head = Load64(p, bswap);
        p += 8;
    }
    if (pg == kdbPagesUniform) {
        blk->page_head = Load64(p, bswap);
        blk->size_head = Load32(p + 8, bswap);
        p += 12;
    }
    if (id == kdbIdsExplicit || id == kdbIdsSharedSpan)
        for (uint64_t i = 0; i < n; ++i, p += 8)
            blk->firsts[i] = static_cast<int64_t>(Load64(p, bswap));
    if (pg == kdbPagesExplicit || pg == kdbPagesSharedSize)
        for (uint64_t i = 0; i < n; ++i, p += 8) blk->pages[i] = Load64(p, bswap);
    if (has_spans)
        for (uint64_t i = 0; i < n; ++i, p += 4) blk->spans[i] = Load32(p, bswap);
    if (has_sizes)
        for (uint64_t i = 0; i < n; ++i, p += 4) blk->sizes[i] = Load32(p, bswap);

    // widen the contiguous encodings: entry i + 1 starts where entry i ends
    if (id == kdbIdsContiguous) {
        // A head of 100 with spans 4, 6 and 2 gives firsts 100, 104 and 110. The last span is not
        // added here; FindContiguous uses it.
        blk->firsts[0] = first_head;
        for (uint64_t i = 1; i < n; ++i)
            if (__builtin_add_overflow(blk->firsts[i - 1], static_cast<int64_t>(blk->spans[i - 1]),
                                       &blk->firsts[i])) {
                KColumnIdx2BlockWhack(blk);
                return kCorruptBlock;
            }
    }
    if (pg == kdbPagesContiguous) {
        blk->pages[0] = blk->page_head;
        for (uint64_t i = 1; i < n; ++i)
            if (__builtin_add_overflow(blk->pages[i - 1], static_cast<uint64_t>(blk->sizes[i - 1]),
                                       &blk->pages[i])) {
                KColumnIdx2BlockWhack(blk);
                return kCorruptBlock;
            }
    }
    return 0;
}

// Succeeds with f null when the header gives no idx2 bytes or the file is missing;
// KColumnIdx2LocateBlob then answers that the blob is not found.
RC KColumnIdx2Open(KColumnIdx2 *self, const KDirectory *dir, uint64_t eof) {
    std::memset(self, 0, sizeof *self);
    if (eof == 0) return 0;
    if ((KDirectoryPathType(dir, "idx2") & kptTypeMask) == kptNotFound) return 0;
    const KFile *f = nullptr;
    if (RC rc = KDirectoryOpenFileRead(dir, &f, "idx2"))
        return GetRCState(rc) == rcNotFound ? 0 : rc;
    uint64_t size = 0;
    RC rc = KFileSize(f, &size);
    // The file may be longer than the header says, but not shorter.
    if (rc == 0 && size < eof) rc = kCorruptIndex;
    if (rc != 0) {
        KFileRelease(f);
        return rc;
    }
    // self takes over the file here. Until then it stays zeroed, so a failed open leaves nothing
    // to whack.
    self->f = f;
    self->eof = eof;
    self->fsize = size;
    return 0;
}

void KColumnIdx2Whack(KColumnIdx2 *self) {
    KColumnIdx2BlockWhack(&self->cache);
    KFileRelease(self->f);
    std::memset(self, 0, sizeof *self);
}

RC KColumnIdx2LocateBlob(KColumnIdx2 *self, KColumnBlobLocator *loc, const KColumnIdx1Record *rec,
                         int64_t first, int64_t end, bool bswap) {
    // The first id identifies the record, as idx1 records do not overlap. The cached flag is
    // needed because a zeroed cache_first would match a record that starts at 0.
    if (self->cached && self->cache_first == rec->start_id) {
        // A failure on the cached block falls through, so the error returned comes from the checks
        // and the read below.
        if (Decode(&self->cache, rec, loc, first, end) == 0) return 0;
    }
    if (self->eof == 0 || self->f == nullptr) return kBlobNotFound;
    if ((rec->sz & 0x80000000u) != 0) return RC(rcDB, rcColumn, rcSelecting, rcData, rcUnsupported);
    uint64_t bsize = 0, n = 0;
    if (RC rc = KColumnIdx2BlockCount(rec, &bsize, &n)) return rc;
    // a block beyond the file cannot be read whole
    if (rec->pos > self->fsize || bsize > self->fsize - rec->pos)
        return RC(rcDB, rcIndex, rcReading, rcTransfer, rcIncomplete);
    uint8_t *buf = static_cast<uint8_t *>(MemAlloc(bsize));
    if (buf == nullptr) return RC(rcDB, rcColumn, rcSelecting, rcMemory, rcExhausted);
    size_t got = 0;
    RC rc = KDBReadFull(self->f, rec->pos, buf, bsize, &got);
    // A short read is not an error for KDBReadFull, so it must be caught before the layout reads
    // all bsize bytes.
    if (rc == 0 && got < bsize) rc = RC(rcDB, rcIndex, rcReading, rcTransfer, rcIncomplete);
    KColumnIdx2Block blk{};
    if (rc == 0) rc = KColumnIdx2BlockLayout(&blk, rec, buf, bsize, n, bswap);
    MemFree(buf);
    if (rc != 0) return rc;
    rc = Decode(&blk, rec, loc, first, end);
    // The cache is not touched yet, so a failed lookup leaves the earlier block in use.
    if (rc != 0) {
        KColumnIdx2BlockWhack(&blk);
        return rc;
    }
    KColumnIdx2BlockWhack(&self->cache);
    // The copy hands the arrays over to the cache, so blk must not be whacked after this.
    self->cache = blk;
    self->cache_first = rec->start_id;
    self->cached = true;
    return 0;
}

// ---- the whole index ----

RC KColumnIdxOpen(KColumnIdx *self, const KDirectory *dir, uint64_t *data_eof, uint32_t *pgsize,
                  uint32_t *checksum) {
    uint32_t idx0_count = 0;
    uint64_t idx2_eof = 0;
    // An empty range until records are known: KColumnIdxIdRange reports it as invalid, and
    // KColumnIdxLocateBlob finds nothing in it.
    self->id_first = self->id_upper = 1;
    if (RC rc =
            KColumnIdx1Open(&self->idx1, dir, data_eof, &idx0_count, &idx2_eof, pgsize, checksum))
        return rc;
    RC rc = self->idx1.vers == 3
                ? KColumnIdx0OpenCounted(&self->idx0, dir, idx0_count, self->idx1.bswap != 0)
                : KColumnIdx0OpenWhole(&self->idx0, dir, self->idx1.bswap != 0);
    if (rc == 0) rc = KColumnIdx2Open(&self->idx2, dir, idx2_eof);
    if (rc != 0) {
        // "idx2" is opened last and holds nothing when its open fails, so the other two are all
        // there is to undo.
        KColumnIdx0Whack(&self->idx0);
        KColumnIdx1Whack(&self->idx1);
        *data_eof = 0;
        *pgsize = 0;
        *checksum = 0;
        return rc;
    }
    const KColumnIdx0 &i0 = self->idx0;
    const KColumnIdx1 &i1 = self->idx1;
    if (i0.count > 0 || i1.count > 0) {
        // The extremes give way to whichever array has records. With rows 5 to 8 in idx0 and 1 to
        // 12 in idx1 the result is 1 and 13; ids in between may still belong to no blob.
        int64_t first = INT64_MAX, end = INT64_MIN;
        if (i0.count > 0) {
            first = i0.recs[0].start_id;
            end = RangeEnd(i0.recs[i0.count - 1].start_id, i0.recs[i0.count - 1].id_range);
        }
        if (i1.count > 0) {
            first = std::min(first, i1.recs[0].start_id);
            end = std::max(
                end, RangeEnd(i1.recs[i1.count - 1].start_id, i1.recs[i1.count - 1].id_range));
        }
        self->id_first = first;
        self->id_upper = end;
    }
    return 0;
}

// Releases the idx1 files first and by hand, because KColumnIdx1Whack ignores the result of a
// release. On failure the records are still in place and a file already released is null, so the
// call can be repeated.
RC KColumnIdxClose(KColumnIdx *self) {
    if (RC rc = KFileRelease(self->idx1.fidx)) return rc;
    self->idx1.fidx = nullptr;
    if (RC rc = KFileRelease(self->idx1.f)) return rc;
    self->idx1.f = nullptr;
    KColumnIdx1Whack(&self->idx1);
    KColumnIdx0Whack(&self->idx0);
    KColumnIdx2Whack(&self->idx2);
    return 0;
}

// The last id is inclusive. The outputs are set even for an empty index, which gives 1 and 0 along
// with the error.
RC KColumnIdxIdRange(const KColumnIdx *self, int64_t *first, int64_t *last) {
    *first = self->id_first;
    *last = self->id_upper - 1;
    if (self->id_first == self->id_upper)
        return RC(rcDB, rcColumn, rcAccessing, rcRange, rcInvalid);
    return 0;
}

// Finds the one blob that holds all of [first, end). A range that starts in a blob but runs past
// its end is a bad range, while a start that no blob holds is not found.
RC KColumnIdxLocateBlob(const KColumnIdx *self, KColumnBlobLocator *loc, int64_t first,
                        int64_t end) {
    if (end <= first) return kBadRange;
    if (first < self->id_first || end > self->id_upper) return kBlobNotFound;
    const KColumnIdx0 &i0 = self->idx0;
    // A record in idx0 takes precedence over idx1 for the same rows.
    size_t i = FindHolder(i0.recs, i0.count, i0.skip, first);
    if (i < i0.count) {
        // Too long a range ends the lookup here instead of going on to idx1.
        if (end > RangeEnd(i0.recs[i].start_id, i0.recs[i].id_range)) return kBadRange;
        *loc = i0.recs[i];
        return 0;
    }
    const KColumnIdx1 &i1 = self->idx1;
    i = FindHolder(i1.recs, i1.count, i1.skip, first);
    if (i == i1.count) return kBlobNotFound;
    const KColumnIdx1Record &rec = i1.recs[i];
    // Checks against the whole group of blobs; Decode then checks against the single blob.
    if (end > RangeEnd(rec.start_id, rec.id_range)) return kBadRange;
    // the cached block is the only state a lookup changes
    KColumnIdx2 *idx2 = const_cast<KColumnIdx2 *>(&self->idx2);
    return KColumnIdx2LocateBlob(idx2, loc, &rec, first, end, i1.bswap != 0);
}
