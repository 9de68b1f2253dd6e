/*
 * Opens a stored column and reads its rows as blobs. Both ways of opening resolve a path and meet
 * in OpenColumn, which opens the index first because the index supplies the eof and page size that
 * the data file is checked against. A row lookup goes from the index locator to a page map checked
 * against that eof, and only then to reads of the data file. An opened blob holds a reference on
 * its column, so the index and data file must outlive it.
 */
#include "db/column.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "db/object_ref.h"
#include "db/path_type.h"
#include "runtime/byte_order.h"
#include "runtime/crc32.h"
#include "runtime/md5.h"
#include "runtime/memory.h"

namespace {

constexpr const char *kClass = "KColumn";
constexpr uint32_t kSizeMask = 0x7fffffff;
constexpr size_t kValidateStep = 1024;

// Destructor handed to KDBObjectRef. If the index can't be closed, the count goes back to 1 and
// the column stays alive, with its data file and owners untouched. The data file is closed only
// after that point, and its result is dropped.
RC Whack(KColumn *self) {
    RefCountWhack(&self->refcount, kClass);
    if (RC rc = KColumnIdxClose(&self->idx)) {
        RefCountInit(&self->refcount, 1, kClass, "whack", self->path);
        return rc;
    }
    KColumnDataWhack(&self->df);
    return KDBWhackHeld(self, kClass, &self->tbl, KTableDetach);
}

using Ref = KDBObjectRef<KColumn, Whack>;

// The manager and the table are attached last, after every step that can fail, so the error paths
// have just the index, the directory and the memory to undo. tbl is null when the column is opened
// through the manager.
RC OpenColumn(const KDBManager *mgr, const KTable *tbl, const KDirectory *base, const char *path,
              const KColumn **out) {
    const KDirectory *dir = nullptr;
    if (RC rc = KDBOpenPathTypeRead(base, path, &dir, kdbColumn)) return rc;
    KColumn *col = static_cast<KColumn *>(KDBAllocWithPath(
        offsetof(KColumn, path) + std::strlen(path) + 1, offsetof(KColumn, path), path));
    if (col == nullptr) {
        KDirectoryRelease(dir);
        return RC(rcDB, rcColumn, rcConstructing, rcMemory, rcExhausted);
    }
    col->dir = dir;
    RefCountInit(&col->refcount, 1, kClass, "make", col->path);
    uint64_t eof = 0;
    uint32_t pgsize = 0, checksum = 0;
    RC rc = KColumnIdxOpen(&col->idx, dir, &eof, &pgsize, &checksum);
    if (rc == 0) {
        rc = KColumnDataOpen(&col->df, dir, eof, pgsize);
        if (rc != 0) KColumnIdxClose(&col->idx);
    }
    if (rc != 0) {
        KDirectoryRelease(dir);
        MemFree(col);
        return rc;
    }
    col->checksum = checksum;
    // Any other kind gives 0 trailing bytes, which matches KColumnBlobValidate returning 0 for it
    // without a check.
    col->csbytes = checksum == kdbChecksumCRC32 ? 4 : checksum == kdbChecksumMD5 ? 16 : 0;
    col->mgr = KDBManagerAttach(mgr);
    col->tbl = KTableAttach(tbl);
    *out = col;
    return 0;
}

}  // namespace

RC KTableVOpenColumnRead(const KTable *self, const KColumn **col, const char *name, va_list args) {
    if (col == nullptr) return RC(rcDB, rcTable, rcOpening, rcParam, rcNull);
    *col = nullptr;
    if (self == nullptr) return RC(rcDB, rcTable, rcOpening, rcSelf, rcNull);
    char full[kPathBufferBytes];
    if (RC rc = KDBResolveMemberPath(self->dir, full, sizeof full, "col", name, args)) return rc;
    return OpenColumn(self->mgr, self, self->dir, full, col);
}

RC KTableOpenColumnRead(const KTable *self, const KColumn **col, const char *name, ...) {
    va_list args;
    va_start(args, name);
    RC rc = KTableVOpenColumnRead(self, col, name, args);
    va_end(args);
    return rc;
}

RC KDBManagerVOpenColumnRead(const KDBManager *self, const KColumn **col, const char *path,
                             va_list args) {
    if (col == nullptr) return RC(rcDB, rcMgr, rcOpening, rcParam, rcNull);
    *col = nullptr;
    if (self == nullptr) return RC(rcDB, rcMgr, rcOpening, rcSelf, rcNull);
    char full[kPathBufferBytes];
    if (RC rc = KDirectoryVResolvePath(self->wd, true, full, sizeof full, path, args)) return rc;
    return OpenColumn(self, nullptr, self->wd, full, col);
}

RC KDBManagerOpenColumnRead(const KDBManager *self, const KColumn **col, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = KDBManagerVOpenColumnRead(self, col, path, args);
    va_end(args);
    return rc;
}

RC KColumnAddRef(const KColumn *self) {
    return Ref::AddRef(self, kClass, rcColumn);
}

RC KColumnRelease(const KColumn *self) {
    return Ref::Release(self, kClass);
}

KColumn *KColumnAttach(const KColumn *self) {
    return Ref::Attach(self, kClass);
}

RC KColumnDetach(const KColumn *self) {
    return Ref::Detach(self, kClass);
}

// Just the rcLocked state counts: another failure from KDBWritable gives false, as a null column
// does.
bool KColumnLocked(const KColumn *self) {
    if (self == nullptr) return false;
    return GetRCState(KDBWritable(self->dir, ".")) == rcLocked;
}

RC KColumnVersion(const KColumn *self, uint32_t *version) {
    if (version == nullptr) return RC(rcDB, rcColumn, rcAccessing, rcParam, rcNull);
    *version = 0;
    if (self == nullptr) return RC(rcDB, rcColumn, rcAccessing, rcSelf, rcNull);
    *version = self->idx.idx1.vers;
    return 0;
}

RC KColumnByteOrder(const KColumn *self, bool *reversed) {
    if (reversed == nullptr) return RC(rcDB, rcColumn, rcAccessing, rcParam, rcNull);
    *reversed = false;
    if (self == nullptr) return RC(rcDB, rcColumn, rcAccessing, rcSelf, rcNull);
    *reversed = self->idx.idx1.bswap != 0;
    return 0;
}

// Either output may be null, but not both. Rows 1..10 have first 1 and exclusive upper 11, which
// gives a count of 10. An empty column returns rcInvalid with the outputs already filled in.
RC KColumnIdRange(const KColumn *self, int64_t *first, uint64_t *count) {
    if (first == nullptr && count == nullptr)
        return RC(rcDB, rcColumn, rcAccessing, rcParam, rcNull);
    if (first != nullptr) *first = 0;
    if (count != nullptr) *count = 0;
    if (self == nullptr) return RC(rcDB, rcColumn, rcAccessing, rcSelf, rcNull);
    if (first != nullptr) *first = self->idx.id_first;
    // Subtracted as unsigned because a range from a negative id to a large positive one can exceed
    // INT64_MAX, where signed subtraction would overflow.
    uint64_t n =
        static_cast<uint64_t>(self->idx.id_upper) - static_cast<uint64_t>(self->idx.id_first);
    if (count != nullptr) *count = n;
    if (n == 0) return RC(rcDB, rcColumn, rcAccessing, rcRange, rcInvalid);
    return 0;
}

RC KColumnOpenManagerRead(const KColumn *self, const KDBManager **mgr) {
    return KDBOpenHeld(
        self, mgr, rcColumn, [](const KColumn *c) -> const KDBManager * { return c->mgr; },
        KDBManagerAddRef);
}

RC KColumnOpenParentRead(const KColumn *self, const KTable **tbl) {
    return KDBOpenHeld(
        self, tbl, rcColumn, [](const KColumn *c) -> const KTable * { return c->tbl; },
        KTableAddRef);
}

RC KColumnOpenDirectoryRead(const KColumn *self, const KDirectory **dir) {
    return KDBOpenHeld(
        self, dir, rcColumn, [](const KColumn *c) { return c->dir; }, KDirectoryAddRef);
}

// ---- data ----

RC KColumnDataOpen(KColumnData *self, const KDirectory *dir, uint64_t eof, uint32_t pgsize) {
    std::memset(self, 0, sizeof *self);
    const KFile *f = nullptr;
    if (RC rc = KDirectoryOpenFileRead(dir, &f, "data")) return rc;
    uint64_t size = 0;
    RC rc = KFileSize(f, &size);
    if (rc != 0) {
        KFileRelease(f);
        return rc;
    }
    // The file may be longer than the recorded eof but not shorter. The zero test has to precede
    // the modulo, which would otherwise divide by zero. An eof of 7 with a page size of 4 is
    // rejected.
    if (size < eof || pgsize == 0 || eof % pgsize != 0) {
        KFileRelease(f);
        return RC(rcDB, rcColumn, rcConstructing, rcData, rcCorrupt);
    }
    self->f = f;
    self->eof = eof;
    self->pgsize = pgsize;
    return 0;
}

RC KColumnDataWhack(KColumnData *self) {
    RC rc = KFileRelease(self->f);
    self->f = nullptr;
    return rc;
}

RC KColumnDataRead(const KColumnData *self, const KColumnPageMap *pm, uint64_t offset, void *buffer,
                   size_t bsize, size_t *num_read) {
    // the page map was checked against the eof, so this cannot wrap
    uint64_t pos = pm->pg * self->pgsize + offset;
    return KDBReadFull(self->f, pos, buffer, bsize, num_read);
}

// Checks that size bytes from page pg lie within the eof. With eof 5 and page size 1, page 0 with
// size 6 gives rcRange because it starts inside the data, page 5 with size 1 gives rcPagemap
// because it starts at the end, and page 5 with size 0 passes.
RC KColumnPageMapOpen(KColumnPageMap *self, const KColumnData *cd, uint64_t pg, uint32_t size) {
    self->pg = 0;
    // Dividing the eof avoids a product that wraps: page 2^60 times a page size of 16 is 2^64,
    // which would become 0 and look valid. It also ensures start <= eof for the subtraction below.
    if (cd->pgsize == 0 || pg > cd->eof / cd->pgsize)
        return RC(rcDB, rcBlob, rcOpening, rcPagemap, rcExcessive);
    uint64_t start = pg * cd->pgsize;
    if (size > cd->eof - start) {
        if (start < cd->eof) return RC(rcDB, rcBlob, rcOpening, rcRange, rcExcessive);
        return RC(rcDB, rcBlob, rcOpening, rcPagemap, rcExcessive);
    }
    self->pg = pg;
    return 0;
}

// ---- blobs ----

RC KColumnBlobMake(KColumnBlob **blob, uint8_t bswap) {
    if (blob == nullptr) return RC(rcDB, rcBlob, rcConstructing, rcParam, rcNull);
    // Zeroed memory leaves col null and the locator empty, a state in which KColumnBlobIdRange
    // reports rcEmpty and KColumnBlobValidate returns 0.
    KColumnBlob *made = static_cast<KColumnBlob *>(MemAllocZero(1, sizeof(KColumnBlob)));
    *blob = made;
    if (made == nullptr) return RC(rcDB, rcBlob, rcConstructing, rcMemory, rcExhausted);
    made->refcount.store(1);
    made->bswap = bswap;
    return 0;
}

// Looks up the half-open range id..id+1 and attaches the column last. Until then the blob owns
// nothing but its memory, so a plain MemFree undoes each failure.
RC KColumnOpenBlobRead(const KColumn *self, const KColumnBlob **blob, int64_t id) {
    if (blob == nullptr) return RC(rcDB, rcColumn, rcOpening, rcParam, rcNull);
    *blob = nullptr;
    if (self == nullptr) return RC(rcDB, rcColumn, rcOpening, rcSelf, rcNull);
    KColumnBlob *b = nullptr;
    if (RC rc = KColumnBlobMake(&b, self->idx.idx1.bswap)) return rc;
    // the last row id has no exclusive end
    RC rc = id == INT64_MAX ? RC(rcDB, rcColumn, rcSelecting, rcBlob, rcNotFound)
                            : KColumnIdxLocateBlob(&self->idx, &b->loc, id, id + 1);
    uint32_t stored = b->loc.size & kSizeMask;
    // Checked with the stored size, checksum included, so that the trailer read by
    // KColumnBlobValidate lies inside the eof too.
    if (rc == 0) rc = KColumnPageMapOpen(&b->pmap, &self->df, b->loc.pg, stored);
    if (rc == 0 && stored < self->csbytes) rc = RC(rcDB, rcColumn, rcOpening, rcBlob, rcCorrupt);
    if (rc != 0) {
        MemFree(b);
        return rc;
    }
    // 9 stored bytes with a CRC-32 become 5 here, and the top bit is kept. The subtraction can't
    // wrap because a stored size below csbytes was rejected above.
    b->loc.size = (b->loc.size & ~kSizeMask) | (stored - self->csbytes);
    b->col = KColumnAttach(self);
    *blob = b;
    return 0;
}

RC KColumnBlobAddRef(const KColumnBlob *self) {
    if (self != nullptr) const_cast<KColumnBlob *>(self)->refcount.fetch_add(1);
    return 0;
}

RC KColumnBlobRelease(const KColumnBlob *self) {
    if (self == nullptr) return 0;
    KColumnBlob *b = const_cast<KColumnBlob *>(self);
    // fetch_sub returns the count before the decrement, so 1 marks the last reference.
    if (b->refcount.fetch_sub(1) == 1) {
        KColumnDetach(b->col);
        MemFree(b);
    }
    return 0;
}

RC KColumnBlobIdRange(const KColumnBlob *self, int64_t *first, uint32_t *count) {
    RC rc = 0;
    if (self == nullptr)
        rc = RC(rcDB, rcBlob, rcAccessing, rcSelf, rcNull);
    else if (first == nullptr || count == nullptr)
        rc = RC(rcDB, rcBlob, rcAccessing, rcParam, rcNull);
    else if (self->loc.id_range == 0)
        rc = RC(rcDB, rcBlob, rcAccessing, rcRange, rcEmpty);
    if (rc != 0) {
        if (first != nullptr) *first = 0;
        if (count != nullptr) *count = 0;
        return rc;
    }
    *first = self->loc.start_id;
    *count = self->loc.id_range;
    return 0;
}

// Reads at most bsize payload bytes from offset, without the checksum. With a payload of 5, offset
// 3 and bsize 10 give 2 bytes and remaining 0. num_read is required, remaining is optional.
RC KColumnBlobRead(const KColumnBlob *self, uint32_t offset, void *buffer, uint32_t bsize,
                   uint32_t *num_read, uint32_t *remaining) {
    if (num_read == nullptr) {
        if (remaining != nullptr) *remaining = 0;
        return RC(rcDB, rcBlob, rcReading, rcParam, rcNull);
    }
    *num_read = 0;
    if (self == nullptr) {
        if (remaining != nullptr) *remaining = 0;
        return RC(rcDB, rcBlob, rcReading, rcSelf, rcNull);
    }
    uint32_t size = self->loc.size & kSizeMask;
    // An offset past the end becomes the end, so the unsigned subtraction can't wrap and the call
    // succeeds with 0 bytes read.
    offset = std::min(offset, size);
    uint32_t left = size - offset;
    if (remaining != nullptr) *remaining = left;
    // With bsize 0 the call just reports what remains, and buffer may be null.
    if (bsize == 0) return 0;
    if (buffer == nullptr) return RC(rcDB, rcBlob, rcReading, rcBuffer, rcNull);
    uint32_t want = std::min(bsize, left);
    if (want == 0) return 0;
    size_t got = 0;
    if (RC rc = KColumnDataRead(&self->col->df, &self->pmap, offset, buffer, want, &got)) return rc;
    *num_read = static_cast<uint32_t>(got);
    // Based on the bytes delivered, not those asked for, so after a short read the caller can go
    // on at offset + *num_read.
    if (remaining != nullptr) *remaining = left - static_cast<uint32_t>(got);
    return 0;
}

namespace {

// Feeds the payload to fold in steps of at most 1024 bytes, then reads the
// trailer of tsize bytes that follows it.
template <typename Fold>
RC ReadPayloadAndTrailer(const KColumnBlob *self, uint32_t size, Fold fold, uint8_t *trailer,
                         size_t tsize) {
    const KColumnData *cd = &self->col->df;
    uint8_t buf[kValidateStep];
    for (uint32_t off = 0; off < size;) {
        size_t want = std::min<size_t>(kValidateStep, size - off);
        size_t got = 0;
        if (RC rc = KColumnDataRead(cd, &self->pmap, off, buf, want, &got)) return rc;
        // If the data file ended early, off would stop advancing and the loop would not end
        // without this test.
        if (got == 0) return RC(rcDB, rcBlob, rcValidating, rcTransfer, rcIncomplete);
        fold(buf, got);
        off += static_cast<uint32_t>(got);
    }
    size_t got = 0;
    if (RC rc = KColumnDataRead(cd, &self->pmap, size, trailer, tsize, &got)) return rc;
    if (got < tsize) return RC(rcDB, rcBlob, rcValidating, rcTransfer, rcIncomplete);
    return 0;
}

}  // namespace

// An empty payload returns 0 without its trailer being read, and so does a blob with no column.
RC KColumnBlobValidate(const KColumnBlob *self) {
    if (self == nullptr) return RC(rcDB, rcBlob, rcValidating, rcSelf, rcNull);
    uint32_t size = self->loc.size & kSizeMask;
    if (size == 0 || self->col == nullptr) return 0;
    switch (self->col->checksum) {
    case kdbChecksumCRC32: {
        uint32_t crc = 0;
        uint8_t trailer[4];
        if (RC rc = ReadPayloadAndTrailer(
                self, size, [&crc](const uint8_t *p, size_t n) { crc = Crc32Update(crc, p, n); },
                trailer, sizeof trailer))
            return rc;
        // The CRC is stored as an integer, so it is swapped for a column of the other byte order.
        // The MD5 digest below is compared as plain bytes and needs no swap.
        if (Load32(trailer, self->bswap != 0) != crc)
            return RC(rcDB, rcBlob, rcValidating, rcBlob, rcCorrupt);
        return 0;
    }
    case kdbChecksumMD5: {
        Md5State md5;
        Md5Init(&md5);
        uint8_t trailer[16];
        if (RC rc = ReadPayloadAndTrailer(
                self, size, [&md5](const uint8_t *p, size_t n) { Md5Append(&md5, p, n); }, trailer,
                sizeof trailer))
            return rc;
        uint8_t digest[16];
        Md5Finish(&md5, digest);
        if (std::memcmp(digest, trailer, sizeof digest) != 0)
            return RC(rcDB, rcBlob, rcValidating, rcBlob, rcCorrupt);
        return 0;
    }
    default:
        return 0;
    }
}
