/*
 * Wraps a file so that size queries and reads go on to the inner file while each read call is
 * counted. Writing and resizing are refused. The methods get back to the wrapper by a cast, which
 * needs the KFile to stay its first member.
 */
#include "testing/counting_file.h"

#include "runtime/memory.h"

namespace {

TestCountingFile *Self(const KFile *f) {
    return reinterpret_cast<TestCountingFile *>(const_cast<KFile *>(f));
}

RC Whack(KFile *self) {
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
    // Counted before the call, so a read that fails counts too.
    ++Self(self)->reads;
    return KFileRead(Self(self)->inner, pos, buffer, bsize, num_read);
}
RC Write(KFile *, uint64_t, const void *, size_t, size_t *) {
    return RC(rcFS, rcFile, rcWriting, rcFile, rcNoPerm);
}

const KFileMethods kMethods = {1,    0,       Whack, SysFile, RandomAccess,
                               Size, SetSize, Read,  Write,   nullptr};

}  // namespace

TestCountingFile *TestCountReads(const KFile **slot) {
    TestCountingFile *f =
        static_cast<TestCountingFile *>(MemAllocZero(1, sizeof(TestCountingFile)));
    // On failure the slot is untouched and its holder keeps the reference.
    if (f == nullptr) return nullptr;
    KFileInit(&f->dad, &kMethods, true, false);
    f->inner = *slot;
    *slot = &f->dad;
    return f;
}
