/*
 * Forwards file calls to a source and records the furthest position reached. KCountingFileMake
 * asks the source for its size once: a known size becomes the first mark, an unsupported query
 * starts it at zero. In the second case an access beyond the mark first goes through ReadOn, which
 * reads the skipped bytes, and Whack reads the remainder the same way. The mark is copied to
 * mark_out, so the caller's variable must outlive the wrapper.
 */
#include "fs/counting_file.h"

#include "runtime/memory.h"

namespace {

constexpr size_t kPiece = 65536;

// The cast works because dad is the first member, so both pointers hold the same address. Const is
// dropped because reading moves the mark.
KCountingFile *Self(const KFile *f) {
    return reinterpret_cast<KCountingFile *>(const_cast<KFile *>(f));
}

// Moves the mark up and ignores lower positions; lowering it is left to SetSize and Whack.
void Raise(KCountingFile *self, uint64_t pos) {
    if (pos <= self->mark) return;
    self->mark = pos;
    if (self->mark_out != nullptr) *self->mark_out = pos;
}

// Reads the source from the mark up to limit (all of it when limit is all
// ones), so the mark follows; the source's end stops it.
RC ReadOn(KCountingFile *self, uint64_t limit) {
    uint8_t *piece = static_cast<uint8_t *>(MemAlloc(kPiece));
    if (piece == nullptr) return RC(rcFS, rcFile, rcReading, rcMemory, rcExhausted);
    RC rc = 0;
    while (self->mark < limit) {
        uint64_t want = limit - self->mark;
        size_t got = 0;
        // From mark 10 to limit 150000 this asks for 65536 bytes, 65536 again and then 18918.
        rc = KFileRead(self->source, self->mark, piece, want < kPiece ? want : kPiece, &got);
        // Reaching the source's end before limit is no error: rc is still 0 then.
        if (rc != 0 || got == 0) break;
        Raise(self, self->mark + got);
    }
    MemFree(piece);
    return rc;
}

RC Read(const KFile *f, uint64_t pos, void *buffer, size_t bsize, size_t *num_read) {
    *num_read = 0;
    KCountingFile *self = Self(f);
    if (!self->size_known && pos > self->mark)
        if (RC rc = ReadOn(self, pos)) return rc;
    RC rc = KFileRead(self->source, pos, buffer, bsize, num_read);
    // Bytes delivered count even when the source also returned an error.
    if (*num_read != 0) Raise(self, pos + *num_read);
    return rc;
}

RC Write(KFile *f, uint64_t pos, const void *buffer, size_t size, size_t *num_writ) {
    *num_writ = 0;
    KCountingFile *self = Self(f);
    // A source that cannot be read is written to directly, since the gap cannot be read through.
    if (self->dad.read_enabled && !self->size_known && pos > self->mark)
        if (RC rc = ReadOn(self, pos)) return rc;
    RC rc = KFileWrite(self->source, pos, buffer, size, num_writ);
    if (*num_writ != 0) Raise(self, pos + *num_writ);
    return rc;
}

RC Size(const KFile *f, uint64_t *size) {
    RC rc = KFileSize(Self(f)->source, size);
    if (rc == 0) Raise(Self(f), *size);
    return rc;
}

RC SetSize(KFile *f, uint64_t size) {
    KCountingFile *self = Self(f);
    RC rc = KFileSetSize(self->source, size);
    if (rc == 0) {
        // Set directly and not through Raise, because a resize may shrink the file.
        self->mark = size;
        if (self->mark_out != nullptr) *self->mark_out = size;
    }
    return rc;
}

RC Whack(KFile *f) {
    KCountingFile *self = Self(f);
    if (self->size_known) {
        uint64_t size = 0;
        // The size is asked for again, so the final mark is the source's size at release.
        if (RC rc = KFileSize(self->source, &size)) return rc;
        self->mark = size;
    } else if (RC rc = ReadOn(self, UINT64_MAX)) {
        return rc;
    }
    if (self->mark_out != nullptr) *self->mark_out = self->mark;
    // The wrapper is freed after the source has let go; on an error it stays allocated.
    if (RC rc = KFileRelease(self->source)) return rc;
    MemFree(self);
    return 0;
}

KSysFile *SysFile(const KFile *, uint64_t *) {
    return nullptr;
}
RC RandomAccess(const KFile *f) {
    return KFileRandomAccess(Self(f)->source);
}
uint32_t Type(const KFile *f) {
    return KFileType(Self(f)->source);
}

// The entries are matched to the table's fields by position, so their order matters.
const KFileMethods kMethods = {1,    1,       Whack, SysFile, RandomAccess,
                               Size, SetSize, Read,  Write,   Type};

}  // namespace

RC KCountingFileMake(KFile **f, const KFile *source, uint64_t *mark) {
    if (f == nullptr) return RC(rcFS, rcFile, rcConstructing, rcParam, rcNull);
    *f = nullptr;
    if (source == nullptr) return RC(rcFS, rcFile, rcConstructing, rcParam, rcNull);
    uint64_t size = 0;
    RC rc = KFileSize(source, &size);
    bool known = rc == 0;
    if (rc != 0 && GetRCState(rc) != rcUnsupported) return rc;
    KCountingFile *self = static_cast<KCountingFile *>(MemAllocZero(1, sizeof(KCountingFile)));
    if (self == nullptr) return RC(rcFS, rcFile, rcConstructing, rcMemory, rcExhausted);
    if ((rc = KFileInit(&self->dad, &kMethods, source->read_enabled, source->write_enabled)) != 0) {
        MemFree(self);
        return rc;
    }
    // No reference is added: the caller's passes to the wrapper here, and on the earlier error
    // returns the caller still holds it.
    self->source = const_cast<KFile *>(source);
    self->mark = known ? size : 0;
    self->size_known = known ? 1 : 0;
    self->mark_out = mark;
    if (mark != nullptr) *mark = self->mark;
    *f = &self->dad;
    return 0;
}
