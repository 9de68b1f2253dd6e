/*
 * Wraps a source file in a KFile whose method table forwards to the source and mirrors the bytes
 * into the copy. Read and Write share one counter, copied, which advances only after the copy has
 * accepted the bytes that join its prefix. An access beyond copied goes through CatchUp first,
 * which calls Read at exactly copied, so the two functions never recurse deeper than that. Whack
 * runs the same catch up to the source's size before it lets go of either file.
 */
#include "fs/tee_file.h"

#include "fs/arc_log.h"
#include "runtime/memory.h"

namespace {

constexpr size_t kCatchUpPiece = 32768;

// The cast relies on dad being the first member of KTeeFile. Constness is dropped because even a
// read moves copied forward.
KTeeFile *Self(const KFile *f) {
    return reinterpret_cast<KTeeFile *>(const_cast<KFile *>(f));
}

// Writes [pos, pos + size) to the copy, repeating short writes.
// A copy that takes nothing is logged; the write's message carries the RC.
RC CopyOut(KTeeFile *self, uint64_t pos, const uint8_t *data, size_t size, const char *message,
           bool log_rc) {
    while (size != 0) {
        size_t writ = 0;
        if (RC rc = KFileWrite(self->copy, pos, data, size, &writ)) return rc;
        if (writ == 0) {
            RC rc = RC(rcFS, rcFile, rcReading, rcFile, rcIncomplete);
            ArcLog(LogLevelErr, log_rc ? rc : 0, message);
            return rc;
        }
        pos += writ;
        data += writ;
        size -= writ;
    }
    return 0;
}

RC Read(const KFile *f, uint64_t pos, void *buffer, size_t bsize, size_t *num_read);

// Reads the source through the tee from copied up to pos, so the copy
// receives those bytes; the source's end stops it early.
RC CatchUp(KTeeFile *self, uint64_t pos) {
    uint8_t piece[kCatchUpPiece];
    // Read itself advances copied, which is what ends this loop. With copied at 0 and pos at 50000
    // it takes a piece of 32768 bytes and then one of 17232.
    while (self->copied < pos) {
        uint64_t want = pos - self->copied;
        size_t got = 0;
        if (RC rc = Read(&self->dad, self->copied, piece, want < sizeof piece ? want : sizeof piece,
                         &got))
            return rc;
        if (got == 0) break;
    }
    return 0;
}

RC Read(const KFile *f, uint64_t pos, void *buffer, size_t bsize, size_t *num_read) {
    size_t ignored;
    if (num_read == nullptr) num_read = &ignored;
    *num_read = 0;
    KTeeFile *self = Self(f);
    if (pos > self->copied)
        if (RC rc = CatchUp(self, pos)) return rc;
    size_t got = 0;
    // From here the source's result stands by itself: num_read is set before the copy is written,
    // so a failing copy returns an error with the buffer already filled.
    if (RC rc = KFileRead(self->source, pos, buffer, bsize, &got)) return rc;
    *num_read = got;
    uint64_t end = pos + got;
    // Only the part past copied is new. With copied at 100, a read of 200 bytes at 50 ends at 250,
    // so 150 bytes go out from buffer + 50. The second condition keeps that offset from going
    // negative when the source ended before pos.
    if (end > self->copied && self->copied >= pos) {
        const uint8_t *from = static_cast<const uint8_t *>(buffer) + (self->copied - pos);
        RC rc = CopyOut(self, self->copied, from, static_cast<size_t>(end - self->copied),
                        "Failure to write to copy in KTeeFileRead", false);
        if (rc != 0) return rc;
        self->copied = end;
    }
    return 0;
}

RC Write(KFile *f, uint64_t pos, const void *buffer, size_t size, size_t *num_writ) {
    size_t ignored;
    if (num_writ == nullptr) num_writ = &ignored;
    *num_writ = 0;
    KTeeFile *self = Self(f);
    if (pos > self->copied)
        if (RC rc = CatchUp(self, pos)) return rc;
    size_t writ = 0;
    if (RC rc = KFileWrite(self->source, pos, buffer, size, &writ)) return rc;
    *num_writ = writ;
    RC rc = CopyOut(self, pos, static_cast<const uint8_t *>(buffer), writ,
                    "Failure to write to copy in KTeeFileWrite", true);
    if (rc != 0) return rc;
    // When the source ended before pos, copied stays behind this write, and a later catch up still
    // fills the gap between them.
    if (pos <= self->copied && pos + writ > self->copied) self->copied = pos + writ;
    return 0;
}

RC NoWrite(KFile *, uint64_t, const void *, size_t, size_t *num_writ) {
    *num_writ = 0;
    return RC(rcFS, rcFile, rcWriting, rcSelf, rcUnsupported);
}

RC Whack(KFile *f) {
    KTeeFile *self = Self(f);
    uint64_t size = 0;
    // A failed catch up returns before anything is released, so the tee stays whole and the
    // release can be tried again.
    if (self->source != nullptr && KFileSize(self->source, &size) == 0)
        if (RC rc = CatchUp(self, size)) return rc;
    RC first = KFileRelease(self->source);
    // Clearing each pointer once its release succeeds lets a repeated Whack skip the catch up on a
    // source that is gone.
    if (first == 0) self->source = nullptr;
    RC rc = KFileRelease(self->copy);
    if (rc == 0) self->copy = nullptr;
    if (first != 0) return first;
    if (rc != 0) return rc;
    MemFree(self);
    return 0;
}

KSysFile *SysFile(const KFile *, uint64_t *) {
    return nullptr;
}
RC ReadRandomAccess(const KFile *f) {
    return KFileRandomAccess(Self(f)->source);
}
RC UpdateRandomAccess(const KFile *f) {
    if (RC rc = KFileRandomAccess(Self(f)->source)) return rc;
    return KFileRandomAccess(Self(f)->copy);
}
RC Size(const KFile *f, uint64_t *size) {
    return KFileSize(Self(f)->source, size);
}
RC NoSetSize(KFile *, uint64_t) {
    return RC(rcFS, rcFile, rcUpdating, rcSelf, rcUnsupported);
}
RC SetSize(KFile *f, uint64_t size) {
    if (RC rc = KFileSetSize(Self(f)->source, size)) return rc;
    return KFileSetSize(Self(f)->copy, size);
}
uint32_t Type(const KFile *f) {
    return KFileType(Self(f)->source);
}

const KFileMethods kReadMethods = {1,    1,         Whack, SysFile, ReadRandomAccess,
                                   Size, NoSetSize, Read,  NoWrite, Type};
const KFileMethods kUpdateMethods = {1,    1,       Whack, SysFile, UpdateRandomAccess,
                                     Size, SetSize, Read,  Write,   Type};

RC Make(KFile **f, const KFile *source, KFile *copy, bool update) {
    if (f == nullptr) return RC(rcFS, rcFile, rcConstructing, rcParam, rcNull);
    *f = nullptr;
    if (source == nullptr || copy == nullptr)
        return RC(rcFS, rcFile, rcConstructing, rcParam, rcNull);
    // Zeroed memory starts copied at 0, meaning nothing has been copied yet.
    KTeeFile *self = static_cast<KTeeFile *>(MemAllocZero(1, sizeof(KTeeFile)));
    if (self == nullptr) return RC(rcFS, rcFile, rcConstructing, rcMemory, rcExhausted);
    if (RC rc = KFileInit(&self->dad, update ? &kUpdateMethods : &kReadMethods, true, update)) {
        MemFree(self);
        return rc;
    }
    self->source = const_cast<KFile *>(source);
    self->copy = copy;
    *f = &self->dad;
    return 0;
}

}  // namespace

RC KTeeFileMakeRead(const KFile **f, const KFile *source, KFile *copy) {
    KFile *made = nullptr;
    // Make wants a KFile **, so the result passes through a local; a null f is handed on so that
    // Make reports it.
    RC rc = Make(f == nullptr ? nullptr : &made, source, copy, false);
    if (f != nullptr) *f = made;
    return rc;
}

RC KTeeFileMakeUpdate(KFile **f, KFile *source, KFile *copy) {
    return Make(f, source, copy, true);
}
