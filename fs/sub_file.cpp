/*
 * Presents the bytes from start to start + size of another KFile as a file of its own. Make checks
 * the range, takes a reference on the source and picks a method table; Read and Write then add
 * start to the position and forward to the source. The size is fixed when the file is made, and
 * neither reads nor writes cross it.
 */
#include "fs/sub_file.h"

#include "runtime/memory.h"

namespace {

// The cast relies on dad being at the start of KSubFile, since Make hands out the address of dad.
KSubFile *Self(const KFile *f) {
    return reinterpret_cast<KSubFile *>(const_cast<KFile *>(f));
}

RC Whack(KFile *f) {
    // The object is freed after its source is released; if that fails, it stays whole and the
    // error is returned.
    if (RC rc = KFileRelease(Self(f)->source)) return rc;
    MemFree(f);
    return 0;
}
KSysFile *SysFile(const KFile *, uint64_t *) {
    return nullptr;
}
RC RandomAccess(const KFile *f) {
    return KFileRandomAccess(Self(f)->source);
}
RC Size(const KFile *f, uint64_t *size) {
    *size = Self(f)->size;
    return 0;
}
RC SetSize(KFile *, uint64_t) {
    return RC(rcFS, rcFile, rcUpdating, rcSelf, rcUnsupported);
}

RC Read(const KFile *f, uint64_t pos, void *buffer, size_t bsize, size_t *num_read) {
    *num_read = 0;
    const KSubFile *self = Self(f);
    if (pos >= self->size) return 0;
    uint64_t left = self->size - pos;
    // Reads are cut at the end: with size 100, pos 90 and bsize 20 give 10 bytes.
    if (bsize > left) bsize = static_cast<size_t>(left);
    return KFileRead(self->source, self->start + pos, buffer, bsize, num_read);
}

RC Write(KFile *f, uint64_t pos, const void *buffer, size_t size, size_t *num_writ) {
    *num_writ = 0;
    const KSubFile *self = Self(f);
    if (pos > self->size) return 0;
    // Unlike a read, a write across the end is refused whole: with size 100, 10 bytes fit at pos
    // 90 and 11 do not.
    if (size > self->size - pos) return RC(rcFS, rcFile, rcWriting, rcOffset, rcTooBig);
    return KFileWrite(self->source, self->start + pos, buffer, size, num_writ);
}

RC NoWrite(KFile *, uint64_t, const void *, size_t, size_t *num_writ) {
    *num_writ = 0;
    return RC(rcFS, rcFile, rcWriting, rcSelf, rcUnsupported);
}

uint32_t Type(const KFile *f) {
    return KFileType(Self(f)->source);
}

const KFileMethods kReadMethods = {1,    1,       Whack, SysFile, RandomAccess,
                                   Size, SetSize, Read,  NoWrite, Type};
const KFileMethods kUpdateMethods = {1,    1,       Whack, SysFile, RandomAccess,
                                     Size, SetSize, Read,  Write,   Type};

RC Make(KFile **f, const KFile *source, uint64_t start, uint64_t size, bool update) {
    if (f == nullptr) return RC(rcFS, rcFile, rcConstructing, rcParam, rcNull);
    *f = nullptr;
    if (source == nullptr) return RC(rcFS, rcFile, rcConstructing, rcParam, rcNull);
    // With this check start + pos cannot wrap for a position up to size.
    if (size > UINT64_MAX - start) return RC(rcFS, rcFile, rcConstructing, rcParam, rcInvalid);
    KSubFile *self = static_cast<KSubFile *>(MemAllocZero(1, sizeof(KSubFile)));
    if (self == nullptr) return RC(rcFS, rcFile, rcConstructing, rcMemory, rcExhausted);
    if (RC rc = KFileInit(&self->dad, update ? &kUpdateMethods : &kReadMethods, true, update)) {
        MemFree(self);
        return rc;
    }
    self->start = start;
    self->size = size;
    KFileAddRef(source);
    // The const is cast away for both kinds, but the read kind's table has NoWrite, so it sends no
    // writes to the source.
    self->source = const_cast<KFile *>(source);
    *f = &self->dad;
    return 0;
}

}  // namespace

RC KSubFileMakeRead(const KFile **f, const KFile *source, uint64_t start, uint64_t size) {
    KFile *made = nullptr;
    RC rc = Make(f == nullptr ? nullptr : &made, source, start, size, false);
    if (f != nullptr) *f = made;
    return rc;
}

RC KSubFileMakeUpdate(KFile **f, KFile *source, uint64_t start, uint64_t size) {
    return Make(f, source, start, size, true);
}
