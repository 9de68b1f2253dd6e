/*
 * Keeps the manager that database objects hang from: a reference-counted record with a working
 * directory and a registry of the objects now open, ordered by path. The path queries resolve
 * their argument against that directory and then classify or examine the result. Objects enter the
 * registry when opened and leave it when closed, and a second object at the same path is refused
 * as busy. Plain and dependent references share one count record, and whichever drop reports the
 * end destroys the manager.
 */
#include "db/manager.h"

#include <cstring>
#include <new>

#include "db/path_type.h"
#include "fs/sys_dir.h"
#include "runtime/byte_order.h"
#include "runtime/crc32.h"
#include "runtime/memory.h"
#include "runtime/text.h"

namespace {

constexpr const char *kClass = "KDBManager";

// Handles are passed around as const, but taking or dropping a reference has to change the count
// inside.
KDBManager *Mutable(const KDBManager *self) {
    return const_cast<KDBManager *>(self);
}

// The busy target of a registered object by its kind.
uint32_t BusyTarget(uint32_t kind) {
    // Both table kinds report as a table. A kind not listed here falls to rcToc.
    switch (kind) {
    case kdbDatabase:
        return rcDatabase;
    case kdbTable:
    case kdbLegacyTable:
        return rcTable;
    case kdbIndex:
        return rcIndex;
    case kdbColumn:
        return rcColumn;
    case kdbMetadata:
        return rcMetadata;
    default:
        return rcToc;
    }
}

}  // namespace

// Makes the same object as KDBManagerMake and differs only in handing it out as const. After a
// failure the caller's pointer is null, because made is never set then.
RC KDBManagerMakeRead(const KDBManager **mgr, const KDirectory *wd) {
    if (mgr == nullptr) return RC(rcDB, rcMgr, rcConstructing, rcParam, rcNull);
    KDBManager *made = nullptr;
    RC rc = KDBManagerMake(&made, wd, "make-read");
    *mgr = made;
    return rc;
}

RC KDBManagerMake(KDBManager **mgr, const KDirectory *wd, const char *op) {
    if (mgr == nullptr) return RC(rcDB, rcMgr, rcConstructing, rcParam, rcNull);
    *mgr = nullptr;
    // Nothing is shared until the last lines, so a failure on the way only has to free the block.
    KDBManager *self = static_cast<KDBManager *>(MemAllocZero(1, sizeof(KDBManager)));
    if (self == nullptr) return RC(rcDB, rcMgr, rcConstructing, rcMemory, rcExhausted);
    // The block is raw zeroed memory, so the tree is constructed in place.
    new (&self->registry) Tree();
    // Either branch leaves the manager owning one reference to its directory: an added one for a
    // directory passed in, or the one that comes with making the current directory.
    // KDBManagerWhack releases it without needing to know which.
    if (wd != nullptr) {
        if (RC rc = KDirectoryAddRef(wd)) {
            MemFree(self);
            return rc;
        }
        self->wd = wd;
    } else {
        KDirectory *cur = nullptr;
        if (RC rc = KDirectoryMakeCurrent(&cur)) {
            MemFree(self);
            return rc;
        }
        self->wd = cur;
    }
    Crc32TableInit();
    RefCountInit(&self->refcount, 1, kClass, op, "kdb");
    *mgr = self;
    return 0;
}

RC KDBManagerAddRef(const KDBManager *self) {
    if (self == nullptr) return 0;
    // At the limit no reference was gained, so the caller must not release one for this call.
    if (RefCountAdd(&Mutable(self)->refcount, kClass) == RefCountLimit)
        return RC(rcDB, rcMgr, rcAttaching, rcRange, rcExcessive);
    return 0;
}

RC KDBManagerRelease(const KDBManager *self) {
    if (self == nullptr) return 0;
    if (RefCountDrop(&Mutable(self)->refcount, kClass) == RefCountDestroy)
        return KDBManagerWhack(Mutable(self));
    return 0;
}

// Takes a dependent reference, to be given back with KDBManagerDetach rather than
// KDBManagerRelease. Null comes back both for a null manager and for a count at its limit.
KDBManager *KDBManagerAttach(const KDBManager *self) {
    if (self == nullptr) return nullptr;
    if (RefCountAddDep(&Mutable(self)->refcount, kClass) == RefCountLimit) return nullptr;
    return Mutable(self);
}

RC KDBManagerDetach(const KDBManager *self) {
    if (self == nullptr) return 0;
    if (RefCountDropDep(&Mutable(self)->refcount, kClass) == RefCountDestroy)
        return KDBManagerWhack(Mutable(self));
    return 0;
}

RC KDBManagerWhack(KDBManager *self) {
    RefCountWhack(&self->refcount, kClass);
    if (RC rc = KDirectoryRelease(self->wd)) {
        // The directory could not be released, so the manager stays allocated with a fresh count
        // of one, and a later release can try again.
        RefCountInit(&self->refcount, 1, kClass, "whack", "kdb");
        return rc;
    }
    MemFree(self);
    return 0;
}

RC KDBManagerVersion(const KDBManager *self, uint32_t *version) {
    if (version == nullptr) return RC(rcDB, rcMgr, rcAccessing, rcParam, rcNull);
    if (self == nullptr) return RC(rcDB, rcMgr, rcAccessing, rcSelf, rcNull);
    *version = kKDBManagerVersion;
    return 0;
}

// Accepts versions from min_vers to max_vers, both included. The byte order word is judged before
// the version, because a version read from a file of the other byte order would mean nothing.
RC KDBHeaderValidate(const void *header, size_t size, uint32_t min_vers, uint32_t max_vers) {
    if (header == nullptr || size < kKDBHeaderSize)
        return RC(rcDB, rcHeader, rcValidating, rcData, rcCorrupt);
    uint32_t endian = Load32(header, false);
    // A swapped mark is a real file from a machine of the other byte order and gets its own code;
    // other values are reported as corrupt data.
    if (endian == kKDBByteOrderSwapped)
        return RC(rcDB, rcHeader, rcValidating, rcByteOrder, rcIncorrect);
    if (endian != kKDBByteOrder) return RC(rcDB, rcHeader, rcValidating, rcData, rcCorrupt);
    uint32_t version = Load32(static_cast<const uint8_t *>(header) + 4, false);
    if (version < min_vers || version > max_vers)
        return RC(rcDB, rcHeader, rcValidating, rcHeader, rcBadVersion);
    return 0;
}

// Has no way to return a result code, so a null manager, lack of memory and an unresolvable path
// all come back as kptBadPath.
uint32_t KDBManagerVPathType(const KDBManager *self, const char *path, va_list args) {
    if (self == nullptr) return kptBadPath;
    char *full = static_cast<char *>(MemAlloc(8192));
    if (full == nullptr) return kptBadPath;
    uint32_t type = kptBadPath;
    if (KDirectoryVResolvePath(self->wd, false, full, 8192, path, args) == 0)
        type = KDBPathType(self->wd, full);
    MemFree(full);
    return type;
}

uint32_t KDBManagerPathType(const KDBManager *self, const char *path, ...) {
    va_list args;
    va_start(args, path);
    uint32_t type = KDBManagerVPathType(self, path, args);
    va_end(args);
    return type;
}

bool KDBManagerVExists(const KDBManager *self, uint32_t, const char *path, va_list args) {
    if (self == nullptr) return false;
    char full[kPathBufferBytes];
    if (KDirectoryVResolvePath(self->wd, false, full, sizeof full, path, args) != 0) return false;
    // The flag bits are masked off first, since they would push the value out of the range tested
    // next. That test relies on the object kinds being numbered without a break from kdbDatabase
    // to kdbLegacyTable.
    uint32_t type = KDBPathType(self->wd, full) & kptTypeMask;
    return type >= kdbDatabase && type <= kdbLegacyTable;
}

bool KDBManagerExists(const KDBManager *self, uint32_t kind, const char *path, ...) {
    va_list args;
    va_start(args, path);
    bool exists = KDBManagerVExists(self, kind, path, args);
    va_end(args);
    return exists;
}

RC KDBManagerVWritable(const KDBManager *self, const char *path, va_list args) {
    if (self == nullptr) return RC(rcDB, rcMgr, rcAccessing, rcSelf, rcNull);
    char full[kPathBufferBytes];
    if (RC rc = KDirectoryVResolvePath(self->wd, true, full, sizeof full, path, args)) return rc;
    // A missing path, a malformed one and one of the wrong kind get different codes.
    // kdbLegacyTable is not among the accepted kinds, so a legacy table is answered with
    // rcIncorrect.
    switch (KDBPathType(self->wd, full) & kptTypeMask) {
    case kptNotFound:
        return RC(rcDB, rcMgr, rcAccessing, rcPath, rcNotFound);
    case kptBadPath:
        return RC(rcDB, rcMgr, rcAccessing, rcPath, rcInvalid);
    case kdbDatabase:
    case kdbTable:
    case kdbIndex:
    case kdbColumn:
        return KDBWritable(self->wd, full);
    default:
        return RC(rcDB, rcMgr, rcAccessing, rcPath, rcIncorrect);
    }
}

RC KDBManagerWritable(const KDBManager *self, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = KDBManagerVWritable(self, path, args);
    va_end(args);
    return rc;
}

RC KDBManagerVModDate(const KDBManager *self, uint64_t *mtime, const char *path, va_list args) {
    if (mtime == nullptr) return RC(rcDB, rcMgr, rcAccessing, rcParam, rcNull);
    if (self == nullptr) {
        *mtime = 0;
        return RC(rcDB, rcMgr, rcAccessing, rcSelf, rcNull);
    }
    return KDBVGetPathModDate(self->wd, mtime, path, args);
}

RC KDBManagerModDate(const KDBManager *self, uint64_t *mtime, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = KDBManagerVModDate(self, mtime, path, args);
    va_end(args);
    return rc;
}

const Symbol *KDBManagerRegistryFind(const KDBManager *self, const String *path) {
    if (self == nullptr || path == nullptr) return nullptr;
    // The tree returns the address of the node inside the symbol, and the cast is right only while
    // that node is the symbol's first member. A null result stays null.
    return reinterpret_cast<const Symbol *>(TreeFind(&self->registry, path, SymbolCompareKey));
}

const Symbol *KDBManagerRegistryFindPath(const KDBManager *self, const char *path) {
    if (path == nullptr) return nullptr;
    String key;
    StringInitCString(&key, path);
    return KDBManagerRegistryFind(self, &key);
}

bool KDBManagerIsRegistered(const KDBManager *self, const char *path) {
    return KDBManagerRegistryFindPath(self, path) != nullptr;
}

// The tree links the object's own node, so the object has to stay alive and keep its path until
// KDBManagerUnregister takes it out.
RC KDBManagerRegister(KDBManager *self, Symbol *obj) {
    if (self == nullptr) return RC(rcDB, rcMgr, rcInserting, rcSelf, rcNull);
    if (obj == nullptr) return RC(rcDB, rcMgr, rcInserting, rcParam, rcNull);
    TreeNode *exist = nullptr;
    if (TreeInsertUnique(&self->registry, &obj->n, &exist, SymbolCompare) != 0) {
        // The busy code names the kind of the object already registered, not of the new one:
        // opening a table where a database is registered reports a busy database.
        uint32_t kind = reinterpret_cast<const Symbol *>(exist)->type;
        return RC(rcDB, rcMgr, rcInserting, BusyTarget(kind), rcBusy);
    }
    return 0;
}

RC KDBManagerUnregister(KDBManager *self, Symbol *obj) {
    if (obj == nullptr) return 0;
    if (self == nullptr) return RC(rcDB, rcMgr, rcRemoving, rcSelf, rcNull);
    // An object that is not in the registry is an error, while a null object above counts as
    // nothing to do.
    if (!TreeUnlink(&self->registry, &obj->n))
        return RC(rcDB, rcMgr, rcRemoving, rcNode, rcNotFound);
    return 0;
}

// Returns 0 when nothing is registered at the path. A null manager or path also finds nothing and
// so gives 0.
RC KDBManagerCheckOpen(const KDBManager *self, const char *path) {
    const Symbol *sym = KDBManagerRegistryFindPath(self, path);
    if (sym == nullptr) return 0;
    return RC(rcDB, rcMgr, rcAccessing, BusyTarget(sym->type), rcBusy);
}
