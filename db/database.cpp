/*
 * Opens databases for reading, either from a manager's working directory or as a child of another
 * database, and keeps them alive by reference counts. Both ways resolve a formatted name to a full
 * path, then meet in one helper that checks the path's type, builds the record and links it to its
 * manager and parent. Callers hold a database with AddRef and Release, while records that depend
 * on it use Attach and Detach. Listing runs the names of a member directory through a filter, and
 * the writability queries give a constant.
 */
#include "db/database.h"

#include <cstddef>
#include <cstring>

#include "db/object_ref.h"
#include "db/path_type.h"
#include "runtime/memory.h"

namespace {

constexpr const char *kClass = "KDatabase";

// The record took its parent with KDatabaseAttach, so the matching KDatabaseDetach lets it go, not
// KDatabaseRelease.
RC Whack(KDatabase *self) {
    RefCountWhack(&self->refcount, kClass);
    return KDBWhackHeld(self, kClass, &self->dad, KDatabaseDetach);
}

using Ref = KDBObjectRef<KDatabase, Whack>;

// Opens the database at the absolute path of base; dad may be NULL.
RC OpenDatabase(const KDBManager *mgr, const KDatabase *dad, const KDirectory *base,
                const char *path, const KDatabase **out) {
    const KDirectory *dir = nullptr;
    if (RC rc = KDBOpenPathTypeRead(base, path, &dir, kdbDatabase)) return rc;
    // One block holds the record and its path: a path of 7 characters needs 8 bytes from the
    // offset of path on, the last for the NUL.
    KDatabase *db = static_cast<KDatabase *>(KDBAllocWithPath(
        offsetof(KDatabase, path) + std::strlen(path) + 1, offsetof(KDatabase, path), path));
    if (db == nullptr) {
        // The directory is the only thing held so far; once stored in db->dir it belongs to the
        // record.
        KDirectoryRelease(dir);
        return RC(rcDB, rcDatabase, rcConstructing, rcMemory, rcExhausted);
    }
    db->dir = dir;
    RefCountInit(&db->refcount, 1, kClass, "make", db->path);
    db->mgr = KDBManagerAttach(mgr);
    db->dad = KDatabaseAttach(dad);
    *out = db;
    return 0;
}

}  // namespace

void *KDBAllocWithPath(size_t size, size_t path_offset, const char *path) {
    // Zeroing leaves the fields the caller does not set at zero. The size must cover path_offset
    // plus the path and its NUL, since strcpy checks no bound.
    void *mem = MemAllocZero(1, size);
    if (mem != nullptr) std::strcpy(static_cast<char *>(mem) + path_offset, path);
    return mem;
}

bool KDBListFilter(const KDirectory *dir, const char *name, void *data) {
    const uint32_t kind = *static_cast<const uint32_t *>(data);
    // Indices are listed from the "idx" directory itself, where a plain file
    // is one: KDBPathType gives kdbIndex to a plain file whose parent is "idx".
    if (kind == kdbIndex && (KDBPathType(dir, name) & kptTypeMask) == kptFile) return true;
    // The null argument asks only whether the name opens as this kind, so there is no directory to
    // release.
    return KDBOpenPathTypeRead(dir, name, nullptr, kind) == 0;
}

RC KDBManagerVOpenDatabaseRead(const KDBManager *self, const KDatabase **db, const char *path,
                               va_list args) {
    // Checked before self so that *db can be cleared first: after a later failure the caller finds
    // null there.
    if (db == nullptr) return RC(rcDB, rcMgr, rcOpening, rcParam, rcNull);
    *db = nullptr;
    if (self == nullptr) return RC(rcDB, rcMgr, rcOpening, rcSelf, rcNull);
    char full[kPathBufferBytes];
    if (RC rc = KDirectoryVResolvePath(self->wd, true, full, sizeof full, path, args)) return rc;
    return OpenDatabase(self, nullptr, self->wd, full, db);
}

RC KDBManagerOpenDatabaseRead(const KDBManager *self, const KDatabase **db, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = KDBManagerVOpenDatabaseRead(self, db, path, args);
    va_end(args);
    return rc;
}

RC KDatabaseVOpenDatabaseRead(const KDatabase *self, const KDatabase **db, const char *name,
                              va_list args) {
    if (db == nullptr) return RC(rcDB, rcDatabase, rcOpening, rcParam, rcNull);
    *db = nullptr;
    if (self == nullptr) return RC(rcDB, rcDatabase, rcOpening, rcSelf, rcNull);
    char full[kPathBufferBytes];
    if (RC rc = KDBResolveMemberPath(self->dir, full, sizeof full, "db", name, args)) return rc;
    // The new database keeps self as its parent and shares its manager.
    return OpenDatabase(self->mgr, self, self->dir, full, db);
}

RC KDatabaseOpenDatabaseRead(const KDatabase *self, const KDatabase **db, const char *name, ...) {
    va_list args;
    va_start(args, name);
    RC rc = KDatabaseVOpenDatabaseRead(self, db, name, args);
    va_end(args);
    return rc;
}

RC KDatabaseAddRef(const KDatabase *self) {
    return Ref::AddRef(self, kClass, rcDatabase);
}

RC KDatabaseRelease(const KDatabase *self) {
    return Ref::Release(self, kClass);
}

KDatabase *KDatabaseAttach(const KDatabase *self) {
    return Ref::Attach(self, kClass);
}

RC KDatabaseDetach(const KDatabase *self) {
    return Ref::Detach(self, kClass);
}

RC KDatabaseOpenManagerRead(const KDatabase *self, const KDBManager **mgr) {
    return KDBOpenHeld(
        self, mgr, rcDatabase, [](const KDatabase *db) -> const KDBManager * { return db->mgr; },
        KDBManagerAddRef);
}

RC KDatabaseOpenParentRead(const KDatabase *self, const KDatabase **par) {
    return KDBOpenHeld(
        self, par, rcDatabase, [](const KDatabase *db) -> const KDatabase * { return db->dad; },
        KDatabaseAddRef);
}

namespace {

RC ListMembers(const KDatabase *self, const NameList **names, const char *member, uint32_t kind) {
    if (self == nullptr) {
        if (names != nullptr) *names = nullptr;
        return RC(rcDB, rcDatabase, rcListing, rcSelf, rcNull);
    }
    // The filter reads kind through a pointer to this call's own parameter, valid only until the
    // return.
    return KDirectoryList(self->dir, names, KDBListFilter, &kind, "%s", member);
}

}  // namespace

RC KDatabaseListDB(const KDatabase *self, const NameList **names) {
    return ListMembers(self, names, "db", kdbDatabase);
}

RC KDatabaseListIdx(const KDatabase *self, const NameList **names) {
    return ListMembers(self, names, "idx", kdbIndex);
}

// The arguments are not looked at, so a null database gives the same result.
RC KDatabaseVWritable(const KDatabase *, uint32_t, const char *, va_list) {
    return 0xFFFFFFFFu;
}

RC KDatabaseWritable(const KDatabase *, uint32_t, const char *, ...) {
    return 0xFFFFFFFFu;
}
