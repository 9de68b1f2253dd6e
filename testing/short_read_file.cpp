/*
 * Stands in for another KFile and cuts its reads short. TestShortReads wraps the file found in the
 * caller's slot and puts the wrapper there; Read then clips each request by length and by end
 * position before the inner file sees it. Size still reports the inner file's full size, even past
 * the chosen end, while writes and resizes are refused.
 */
#include "testing/short_read_file.h"

#include "runtime/memory.h"

namespace {

TestShortReadFile *Self(const KFile *f) {
    return reinterpret_cast<TestShortReadFile *>(const_cast<KFile *>(f));
}

RC Whack(KFile *self) {
    // The inner reference goes first, because the pointer to it lives in the memory freed next.
    RC rc = KFileRelease(Self(self)->inner);
    MemFree(self);
    return rc;
}
KSysFile *SysFile(const KFile *, uint64_t *) {
    return nullptr;
}
RC RandomAccess(const KFile *) {
    return 0;
}
RC Size(const KFile *self, uint64_t *size) {
    return KFileSize(Self(self)->inner, size);
}
RC SetSize(KFile *, uint64_t) {
    return RC(rcFS, rcFile, rcResizing, rcFile, rcNoPerm);
}
RC Read(const KFile *self, uint64_t pos, void *buffer, size_t bsize, size_t *num_read) {
    const TestShortReadFile *s = Self(self);
    *num_read = 0;
    if (pos >= s->end) return 0;
    size_t n = bsize < s->most ? bsize : s->most;
    // With most 4, end 10 and pos 8, n drops from 4 to 2; the return above keeps this subtraction
    // from wrapping.
    if (pos + n > s->end) n = size_t(s->end - pos);
    return KFileRead(s->inner, pos, buffer, n, num_read);
}
RC Write(KFile *, uint64_t, const void *, size_t, size_t *) {
    return RC(rcFS, rcFile, rcWriting, rcFile, rcNoPerm);
}

const KFileMethods kMethods = {1,    0,       Whack, SysFile, RandomAccess,
                               Size, SetSize, Read,  Write,   nullptr};

}  // namespace

TestShortReadFile *TestShortReads(const KFile **slot, size_t most, uint64_t end) {
    auto *f = static_cast<TestShortReadFile *>(MemAllocZero(1, sizeof(TestShortReadFile)));
    // On failure the slot is unchanged, so the caller still holds its file.
    if (f == nullptr) return nullptr;
    KFileInit(&f->dad, &kMethods, true, false);
    f->inner = *slot;
    f->most = most;
    f->end = end;
    *slot = &f->dad;
    return f;
}
