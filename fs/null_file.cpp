/*
 * Provides a KFile with no storage behind it, whose methods answer with fixed results. Make
 * allocates a bare KFile, as there is no further state, and Whack frees it. Read-only and update
 * files share one method table and differ in the write flag given to KFileInit.
 */
#include "fs/null_file.h"

#include "runtime/memory.h"

namespace {

RC Whack(KFile *self) {
    MemFree(self);
    return 0;
}
KSysFile *SysFile(const KFile *, uint64_t *) {
    return nullptr;
}
RC RandomAccess(const KFile *) {
    return 0;
}
RC Size(const KFile *, uint64_t *size) {
    *size = 0;
    return 0;
}
RC SetSize(KFile *, uint64_t) {
    return RC(rcFS, rcFile, rcUpdating, rcSelf, rcUnsupported);
}
RC Read(const KFile *, uint64_t, void *, size_t, size_t *num_read) {
    *num_read = 0;
    return 0;
}
// Claims the full size, so a caller that loops until all is written comes to an end.
RC Write(KFile *, uint64_t, const void *, size_t size, size_t *num_writ) {
    *num_writ = size;
    return 0;
}
uint32_t Type(const KFile *) {
    return 0;
}

const KFileMethods kMethods = {1,    1,       Whack, SysFile, RandomAccess,
                               Size, SetSize, Read,  Write,   Type};

RC Make(KFile **f, bool update) {
    if (f == nullptr) return RC(rcFS, rcFile, rcConstructing, rcParam, rcNull);
    *f = nullptr;
    KFile *self = static_cast<KFile *>(MemAlloc(sizeof(KFile)));
    if (self == nullptr) return RC(rcFS, rcFile, rcConstructing, rcMemory, rcExhausted);
    if (RC rc = KFileInit(self, &kMethods, true, update)) {
        MemFree(self);
        return rc;
    }
    *f = self;
    return 0;
}

}  // namespace

RC KNullFileMakeRead(const KFile **f) {
    KFile *made = nullptr;
    // A null f is passed on as null so that Make reports it.
    RC rc = Make(f == nullptr ? nullptr : &made, false);
    if (f != nullptr) *f = made;
    return rc;
}

RC KNullFileMakeUpdate(KFile **f) {
    return Make(f, true);
}
