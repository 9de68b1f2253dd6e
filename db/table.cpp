/*
 * Opens table directories as reference-counted KTable records and answers questions about their
 * members, owners and paths. Opens through a manager or a database first resolve the formatted
 * name into a local buffer, then meet in OpenTable, which tries the current table kind before the
 * legacy one. The outcome is kept in prerelease, which later decides how KTableMakeIndexPath
 * builds a name. A record owns its directory and holds dependent references to its manager and, if
 * it has one, its database; Whack is the destroy hook that ends them. Member checks and listings
 * work relative to the table's own directory.
 */
#include "db/table.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "db/object_ref.h"
#include "db/path_type.h"
#include "runtime/memory.h"

namespace {

constexpr const char *kClass = "KTable";

// The count is retired while the record still exists. KDBWhackHeld comes last and supplies the
// result, so nothing here touches self after it.
RC Whack(KTable *self) {
    RefCountWhack(&self->refcount, kClass);
    return KDBWhackHeld(self, kClass, &self->db, KDatabaseDetach);
}

using Ref = KDBObjectRef<KTable, Whack>;

// Expects a resolved path and writes out on success only; the callers have set it to null
// beforehand.
RC OpenTable(const KDBManager *mgr, const KDatabase *db, const KDirectory *base, const char *path,
             const KTable **out) {
    const KDirectory *dir = nullptr;
    bool legacy = false;
    // Any failure leads to the legacy try, and the first RC is dropped. When both fail the caller
    // sees the legacy result, even for a path that is neither kind.
    if (KDBOpenPathTypeRead(base, path, &dir, kdbTable) != 0) {
        if (RC rc = KDBOpenPathTypeRead(base, path, &dir, kdbLegacyTable)) return rc;
        legacy = true;
    }
    // The path lives in the tail of the record, so the size runs from the offset of path: a name
    // of 5 characters needs 6 bytes there, terminator included.
    KTable *tbl = static_cast<KTable *>(KDBAllocWithPath(
        offsetof(KTable, path) + std::strlen(path) + 1, offsetof(KTable, path), path));
    if (tbl == nullptr) {
        // The directory is the one reference taken so far; manager and database are attached after
        // the allocation.
        KDirectoryRelease(dir);
        return RC(rcDB, rcTable, rcConstructing, rcMemory, rcExhausted);
    }
    // Ownership of the open directory passes to the record, so it is not released here.
    tbl->dir = dir;
    tbl->prerelease = legacy ? 1 : 0;
    RefCountInit(&tbl->refcount, 1, kClass, "make", tbl->path);
    tbl->mgr = KDBManagerAttach(mgr);
    // db is null for a table opened through the manager.
    tbl->db = KDatabaseAttach(db);
    *out = tbl;
    return 0;
}

}  // namespace

// The output is cleared before self is checked, so a failed open leaves no stale pointer with the
// caller.
RC KDBManagerVOpenTableRead(const KDBManager *self, const KTable **tbl, const char *path,
                            va_list args) {
    if (tbl == nullptr) return RC(rcDB, rcMgr, rcOpening, rcParam, rcNull);
    *tbl = nullptr;
    if (self == nullptr) return RC(rcDB, rcMgr, rcOpening, rcSelf, rcNull);
    char full[kPathBufferBytes];
    if (RC rc = KDirectoryVResolvePath(self->wd, true, full, sizeof full, path, args)) return rc;
    return OpenTable(self, nullptr, self->wd, full, tbl);
}

RC KDBManagerOpenTableRead(const KDBManager *self, const KTable **tbl, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = KDBManagerVOpenTableRead(self, tbl, path, args);
    va_end(args);
    return rc;
}

RC KDatabaseVOpenTableRead(const KDatabase *self, const KTable **tbl, const char *name,
                           va_list args) {
    if (tbl == nullptr) return RC(rcDB, rcDatabase, rcOpening, rcParam, rcNull);
    *tbl = nullptr;
    if (self == nullptr) return RC(rcDB, rcDatabase, rcOpening, rcSelf, rcNull);
    char full[kPathBufferBytes];
    // The name is placed under "tbl", so "t1" means tbl/t1 inside the database, and a name such as
    // "../tbl/t1" is refused.
    if (RC rc = KDBResolveMemberPath(self->dir, full, sizeof full, "tbl", name, args)) return rc;
    return OpenTable(self->mgr, self, self->dir, full, tbl);
}

RC KDatabaseOpenTableRead(const KDatabase *self, const KTable **tbl, const char *name, ...) {
    va_list args;
    va_start(args, name);
    RC rc = KDatabaseVOpenTableRead(self, tbl, name, args);
    va_end(args);
    return rc;
}

RC KTableAddRef(const KTable *self) {
    return Ref::AddRef(self, kClass, rcTable);
}

RC KTableRelease(const KTable *self) {
    return Ref::Release(self, kClass);
}

KTable *KTableAttach(const KTable *self) {
    return Ref::Attach(self, kClass);
}

RC KTableDetach(const KTable *self) {
    return Ref::Detach(self, kClass);
}

// Only the state of the RC counts: a failure for another reason reads as not locked, and so does a
// null table.
bool KTableLocked(const KTable *self) {
    if (self == nullptr) return false;
    return GetRCState(KDBWritable(self->dir, ".")) == rcLocked;
}

// Tells whether a file or directory of that name lies under "idx" or "col", not whether it is a
// usable index or column. Other types give false.
bool KTableVExists(const KTable *self, uint32_t type, const char *name, va_list args) {
    if (self == nullptr || name == nullptr || name[0] == 0) return false;
    const char *member;
    switch (type) {
    case kdbIndex:
        member = "idx";
        break;
    case kdbColumn:
        member = "col";
        break;
    default:
        return false;
    }
    char path[256];
    // The 3 is the length of "idx" and of "col". A name that is refused or does not fit the buffer
    // counts as absent.
    if (KDBMakeSubPath(self->dir, path, sizeof path, member, 3, name, args) != 0) return false;
    // The finished path goes through "%s", because a percent sign in it would otherwise be read as
    // a format.
    uint32_t kind = KDirectoryPathType(self->dir, "%s", path) & kptTypeMask;
    return kind == kptFile || kind == kptDir;
}

bool KTableExists(const KTable *self, uint32_t type, const char *name, ...) {
    va_list args;
    va_start(args, name);
    bool exists = KTableVExists(self, type, name, args);
    va_end(args);
    return exists;
}

// Answers with all bits set whatever the arguments are, without looking at the table.
RC KTableVWritable(const KTable *, uint32_t, const char *, va_list) {
    return 0xFFFFFFFFu;
}

RC KTableWritable(const KTable *, uint32_t, const char *, ...) {
    return 0xFFFFFFFFu;
}

// The lambda picks the held pointer and the last argument adds a counted reference, which the
// caller must release. The parent and directory getters below work the same way.
RC KTableOpenManagerRead(const KTable *self, const KDBManager **mgr) {
    return KDBOpenHeld(
        self, mgr, rcTable, [](const KTable *t) -> const KDBManager * { return t->mgr; },
        KDBManagerAddRef);
}

RC KTableOpenParentRead(const KTable *self, const KDatabase **db) {
    return KDBOpenHeld(
        self, db, rcTable, [](const KTable *t) -> const KDatabase * { return t->db; },
        KDatabaseAddRef);
}

RC KTableOpenDirectoryRead(const KTable *self, const KDirectory **dir) {
    return KDBOpenHeld(
        self, dir, rcTable, [](const KTable *t) { return t->dir; }, KDirectoryAddRef);
}

RC KTableModDate(const KTable *self, uint64_t *mtime) {
    // This check has to come first, because the null-self branch writes through mtime.
    if (mtime == nullptr) return RC(rcDB, rcTable, rcAccessing, rcParam, rcNull);
    if (self == nullptr) {
        *mtime = 0;
        return RC(rcDB, rcTable, rcAccessing, rcSelf, rcNull);
    }
    return KDBGetPathModDate(self->dir, mtime);
}

namespace {

RC ListMembers(const KTable *self, const NameList **names, const char *member, uint32_t kind) {
    if (self == nullptr) {
        if (names != nullptr) *names = nullptr;
        return RC(rcDB, rcTable, rcListing, rcSelf, rcNull);
    }
    // The filter gets the address of a local, which is valid only until this call returns.
    return KDirectoryList(self->dir, names, KDBListFilter, &kind, "%s", member);
}

}  // namespace

RC KTableListColumns(const KTable *self, const NameList **names) {
    return ListMembers(self, names, "col", kdbColumn);
}

RC KTableListIdx(const KTable *self, const NameList **names) {
    return ListMembers(self, names, "idx", kdbIndex);
}

RC KTableMakeIndexPath(const KTable *self, char *buf, size_t bsize, const char *name,
                       va_list args) {
    if (self == nullptr) return RC(rcDB, rcTable, rcOpening, rcSelf, rcNull);
    if (buf == nullptr || name == nullptr) return RC(rcDB, rcTable, rcOpening, rcParam, rcNull);
    // Either this call or the formatting below consumes args, never both.
    if (!self->prerelease) return KDBMakeSubPath(self->dir, buf, bsize, "idx", 3, name, args);
    // A legacy table keeps its indices beside its other files; the name must
    // stay a member name so that it cannot reach beyond the table.
    char plain[256];
    int len = std::vsnprintf(plain, sizeof plain, name, args);
    if (len < 0) return RC(rcDB, rcTable, rcOpening, rcPath, rcInvalid);
    // vsnprintf returns the full length even when it cuts the text, so this finds truncation. A
    // name of 255 bytes still fits plain, and "skey" needs a bsize of at least 5.
    if (static_cast<size_t>(len) >= sizeof plain || static_cast<size_t>(len) >= bsize)
        return RC(rcDB, rcTable, rcOpening, rcPath, rcExcessive);
    // The leading dot rules out "." and "..", and the slash rules out subdirectories and absolute
    // paths.
    if (len == 0 || plain[0] == '.' || std::strchr(plain, '/') != nullptr)
        return RC(rcDB, rcTable, rcOpening, rcPath, rcInvalid);
    // The extra byte is the terminator; it fits because len is below bsize.
    std::memcpy(buf, plain, static_cast<size_t>(len) + 1);
    return 0;
}
