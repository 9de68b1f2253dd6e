// KArcFile: a member of an archive read as a file. Sparse members read as
// zeros between and after their chunks.
#include <cstring>

#include "fs/arc_dir.h"
#include "runtime/memory.h"

namespace {

// The KFile handed out is the dad member of a KArcFile, so this cast is valid only while dad stays
// the first member.
const KArcFile *Self(const KFile *f) {
    return reinterpret_cast<const KArcFile *>(f);
}

// Drops the two references KArcFileMake took. Both go even if the first release fails, and the
// first error is returned. The entry has no reference of its own; holding the table is what covers
// it.
RC Whack(KFile *f) {
    KArcFile *self = reinterpret_cast<KArcFile *>(f);
    RC rc = KFileRelease(self->archive);
    RC rc2 = KTocRelease(self->toc);
    MemFree(self);
    return rc != 0 ? rc : rc2;
}

KSysFile *GetSysFile(const KFile *f, uint64_t *offset) {
    *offset = 0;
    const KArcFile *self = Self(f);
    // Only a contiguous member maps to one offset. Others return null with the offset left at 0.
    if (self->entry->type != ktocentrytype_file) return nullptr;
    uint64_t base = 0;
    KSysFile *sys = KFileGetSysFile(self->archive, &base);
    // The archive may itself start inside the system file: base 1000 and entry offset 16 give
    // 1016.
    if (sys != nullptr) *offset = base + self->entry->offset;
    return sys;
}

RC RandomAccess(const KFile *) {
    return 0;
}

RC Size(const KFile *f, uint64_t *size) {
    return KTocEntryGetFileSize(Self(f)->entry, size);
}

RC SetSize(KFile *, uint64_t) {
    return RC(rcFS, rcFile, rcUpdating, rcArc, rcUnsupported);
}

// The first chunk that ends after pos.
uint32_t FirstChunkAfter(const KTocEntry *e, uint64_t pos) {
    // Binary search, so the chunks must be sorted by logical position and must not overlap. With
    // chunks at 0 to 3 and 8 to 11, pos 4 gives index 1 and pos 12 gives 2, the chunk count,
    // meaning only zeros follow.
    uint32_t lo = 0, hi = e->chunk_count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        const KTocChunk &c = e->chunks[mid];
        if (c.logical_position + c.size <= pos)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Fills the buffer piece by piece from holes and chunks. Read has already cut bsize to the
// member's end, so zeros after the last chunk never run past it.
RC ReadChunked(const KArcFile *self, uint64_t pos, uint8_t *buffer, size_t bsize,
               size_t *num_read) {
    const KTocEntry *e = self->entry;
    size_t done = 0;
    for (uint32_t i = FirstChunkAfter(e, pos); done < bsize;) {
        uint64_t at = pos + done;
        size_t want = bsize - done;
        if (i == e->chunk_count) {
            std::memset(buffer + done, 0, want);
            done += want;
            break;
        }
        const KTocChunk &c = e->chunks[i];
        // Only the hole is filled and i stays put; the next pass then starts exactly at this
        // chunk.
        if (at < c.logical_position) {
            uint64_t gap = c.logical_position - at;
            size_t n = gap < want ? static_cast<size_t>(gap) : want;
            std::memset(buffer + done, 0, n);
            done += n;
            continue;
        }
        // Nonzero only when the read starts in the middle of a chunk. The length is limited to
        // this chunk, because the next one may lie elsewhere in the archive.
        uint64_t into = at - c.logical_position;
        uint64_t left = c.size - into;
        size_t n = left < want ? static_cast<size_t>(left) : want;
        size_t got = 0;
        RC rc = KFileRead(self->archive, c.source_position + into, buffer + done, n, &got);
        if (rc != 0) {
            *num_read = done;
            return rc;
        }
        done += got;
        // A short archive read ends the call with a short count. Going on would place later bytes
        // after a gap that was never filled.
        if (got < n) break;
        ++i;
    }
    *num_read = done;
    return 0;
}

RC Read(const KFile *f, uint64_t pos, void *buffer, size_t bsize, size_t *num_read) {
    *num_read = 0;
    const KArcFile *self = Self(f);
    const KTocEntry *e = self->entry;
    switch (e->type) {
    case ktocentrytype_emptyfile:
        return 0;
    case ktocentrytype_file:
    case ktocentrytype_chunked:
        break;
    default:
        return RC(rcFS, rcFile, rcReading, rcArc, rcUnexpected);
    }
    // Must precede the subtraction below, which would wrap for a position past the end.
    if (pos >= e->size) return 0;
    if (bsize > e->size - pos) bsize = static_cast<size_t>(e->size - pos);
    if (e->type == ktocentrytype_file)
        return KFileRead(self->archive, e->offset + pos, buffer, bsize, num_read);
    return ReadChunked(self, pos, static_cast<uint8_t *>(buffer), bsize, num_read);
}

RC Write(KFile *, uint64_t, const void *, size_t, size_t *num_writ) {
    if (num_writ != nullptr) *num_writ = 0;
    return RC(rcFS, rcArc, rcWriting, rcSelf, rcUnsupported);
}

uint32_t Type(const KFile *f) {
    return KFileType(Self(f)->archive);
}

const KFileMethods kArcFileMethods = {1,    1,       Whack, GetSysFile, RandomAccess,
                                      Size, SetSize, Read,  Write,      Type};

}  // namespace

// The output is null on every failure past the first check. References are taken last, so the
// error paths have none to give back.
RC KArcFileMake(const KTocEntry *entry, const KFile **file, const KFile *archive, const KToc *toc) {
    if (file == nullptr) return RC(rcFS, rcFile, rcConstructing, rcParam, rcNull);
    *file = nullptr;
    if (entry == nullptr || archive == nullptr || toc == nullptr)
        return RC(rcFS, rcFile, rcConstructing, rcParam, rcNull);
    uint64_t total = 0;
    RC rc = KFileSize(archive, &total);
    if (rc != 0) return rc;
    // Every byte the member reads must lie inside the archive.
    const RC incomplete = RC(rcFS, rcFile, rcConstructing, rcArc, rcIncomplete);
    if (entry->type == ktocentrytype_file) {
        // Written as a subtraction so that offset plus size cannot overflow. With a total of 8192,
        // a size of 1000 allows offsets up to 7192, so 8000 is refused.
        if (entry->size > total || entry->offset > total - entry->size) return incomplete;
    } else if (entry->type == ktocentrytype_chunked) {
        for (uint32_t i = 0; i < entry->chunk_count; ++i) {
            const KTocChunk &c = entry->chunks[i];
            if (c.size > total || c.source_position > total - c.size) return incomplete;
        }
    }
    KArcFile *self = static_cast<KArcFile *>(MemAllocZero(1, sizeof(KArcFile)));
    if (self == nullptr) return RC(rcFS, rcFile, rcConstructing, rcMemory, rcExhausted);
    rc = KFileInit(&self->dad, &kArcFileMethods, true, false);
    if (rc != 0) {
        MemFree(self);
        return rc;
    }
    self->toc = toc;
    self->entry = entry;
    self->archive = archive;
    KTocAddRef(toc);
    KFileAddRef(archive);
    *file = &self->dad;
    return 0;
}
