// Opening the metadata file of a database, table or column (or one of its
// revisions), and the owner references a metadata holds.

#include <cstdio>
#include <cstring>

#include "db/column.h"
#include "db/database.h"
#include "db/manager.h"
#include "db/metadata.h"
#include "db/metadata_tree.h"
#include "db/table.h"
#include "fs/directory.h"
#include "fs/file.h"
#include "fs/mem_map.h"
#include "runtime/name_list.h"

namespace {

// At most one of the three pointers is set: each opener below names itself, and
// KMetadataOpenRevision copies whichever one its metadata already holds. The pointers are borrowed
// until AttachOwner takes a reference.
struct Owner {
    const KDatabase *db;
    const KTable *tbl;
    const KColumn *col;
};

// The map and the file are both released before returning, whether or not the load worked, so the
// loaded tree must keep no pointer into the mapped bytes.
RC LoadFile(KMetadata *meta, const KDirectory *dir, const char *path) {
    const KFile *file = nullptr;
    // The resolved path goes in as an argument of "%s", so a percent sign in a directory name is
    // not taken for a conversion.
    RC rc = KDirectoryOpenFileRead(dir, &file, "%s", path);
    if (rc != 0) return rc;
    const KMemMap *map = nullptr;
    rc = KMemMapMakeRead(&map, file);
    if (rc == 0) {
        const void *addr = nullptr;
        uint32_t size = 0;
        rc = KMemMapAddrRead(map, &addr);
        if (rc == 0) rc = KMemMapSize(map, &size);
        if (rc == 0) rc = KMetadataLoad(meta, addr, size);
        KMemMapRelease(map);
    }
    KFileRelease(file);
    return rc;
}

// The owner's references are taken only once the file has loaded.
RC AttachOwner(KMetadata *meta, const Owner &owner) {
    // The first pointer set wins, and with none set the metadata simply stays without an owner. A
    // null from an attach call means that no reference was taken, so the field is left null and
    // DetachOwner has nothing to undo.
    if (owner.db != nullptr) {
        meta->db = KDatabaseAttach(owner.db);
        if (meta->db == nullptr) return RC(rcDB, rcMetadata, rcAttaching, rcRange, rcExcessive);
    } else if (owner.tbl != nullptr) {
        meta->tbl = KTableAttach(owner.tbl);
        if (meta->tbl == nullptr) return RC(rcDB, rcMetadata, rcAttaching, rcRange, rcExcessive);
    } else if (owner.col != nullptr) {
        meta->col = KColumnAttach(owner.col);
        if (meta->col == nullptr) return RC(rcDB, rcMetadata, rcAttaching, rcRange, rcExcessive);
    }
    return 0;
}

// Leaves the pointer in place even on success; KMetadataWhack clears it, and only once the detach
// has returned 0.
RC DetachOwner(KMetadata *meta) {
    if (meta->db != nullptr) return KDatabaseDetach(meta->db);
    if (meta->tbl != nullptr) return KTableDetach(meta->tbl);
    if (meta->col != nullptr) return KColumnDetach(meta->col);
    return 0;
}

RC MetadataMake(const KMetadata **out, const KDirectory *dir, KDBManager *mgr, const Owner &owner,
                bool legacy, uint32_t revision) {
    char path[kPathBufferBytes];
    RC rc;
    // A legacy owner has the single file "meta", and the revision number is then ignored.
    // Otherwise revision 0 means md/cur, and a positive one is padded to at least three digits: 1
    // gives md/r001, 12 gives md/r012 and 1234 gives md/r1234.
    if (legacy)
        rc = KDirectoryResolvePath(dir, true, path, sizeof path, "meta");
    else if (revision > 0)
        rc = KDirectoryResolvePath(dir, true, path, sizeof path, "md/r%.3u", revision);
    else
        rc = KDirectoryResolvePath(dir, true, path, sizeof path, "md/cur");
    if (rc != 0) return rc;

    // Checked before anything is allocated, so that a missing file, a bad path and a path of the
    // wrong kind each get their own code. A directory named md/cur ends in the default case.
    switch (KDirectoryPathType(dir, "%s", path) & kptTypeMask) {
    case kptNotFound:
        return RC(rcDB, rcMgr, rcOpening, rcMetadata, rcNotFound);
    case kptBadPath:
        return RC(rcDB, rcMgr, rcOpening, rcPath, rcInvalid);
    case kptFile:
        break;
    default:
        return RC(rcDB, rcMgr, rcOpening, rcPath, rcIncorrect);
    }

    KMetadata *meta = nullptr;
    rc = KMetadataMakeRecord(&meta, path);
    if (rc != 0) return rc;
    meta->rev = revision;
    rc = LoadFile(meta, dir, path);
    // meta->dir is set only after this reference is taken. Up to that point a failure has just the
    // record to free.
    if (rc == 0) rc = KDirectoryAddRef(dir);
    if (rc != 0) {
        KMetadataFreeRecord(meta);
        return rc;
    }
    meta->dir = dir;
    meta->mgr = KDBManagerAttach(mgr);
    rc = AttachOwner(meta, owner);
    // Undoes the manager and directory references by hand, since the record was never handed out
    // and *out still holds the null its caller stored.
    if (rc != 0) {
        KDBManagerDetach(meta->mgr);
        KDirectoryRelease(dir);
        KMetadataFreeRecord(meta);
        return rc;
    }
    *out = meta;
    return 0;
}

}  // namespace

// Tears down in an order that can be retried: the owner first, then the manager, and the directory
// and record last, after the steps whose failure is reported.
RC KMetadataWhack(KMetadata *meta) {
    RefCountWhack(&meta->refcount, "KMetadata");
    RC rc = DetachOwner(meta);
    if (rc == 0) {
        // Cleared before the manager is detached, so that if that step fails, a second release
        // does not detach the owner twice.
        meta->db = nullptr;
        meta->tbl = nullptr;
        meta->col = nullptr;
        rc = KDBManagerDetach(meta->mgr);
    }
    if (rc != 0) {
        // The object stays alive after a failure, with one reference again, so the caller still
        // holds something it can release later.
        RefCountInit(&meta->refcount, 1, "KMetadata", "whack", meta->path);
        return rc;
    }
    meta->mgr = nullptr;
    KDirectoryRelease(meta->dir);
    KMetadataFreeRecord(meta);
    return 0;
}

RC KDatabaseOpenMetadataRead(const KDatabase *self, const KMetadata **meta) {
    if (meta == nullptr) return RC(rcDB, rcDatabase, rcOpening, rcParam, rcNull);
    *meta = nullptr;
    if (self == nullptr) return RC(rcDB, rcDatabase, rcOpening, rcSelf, rcNull);
    return MetadataMake(meta, self->dir, self->mgr, Owner{self, nullptr, nullptr}, false, 0);
}

RC KTableOpenMetadataRead(const KTable *self, const KMetadata **meta) {
    if (meta == nullptr) return RC(rcDB, rcTable, rcOpening, rcParam, rcNull);
    *meta = nullptr;
    if (self == nullptr) return RC(rcDB, rcTable, rcOpening, rcSelf, rcNull);
    // Only tables can be legacy here: a nonzero prerelease selects the file "meta" instead of
    // md/cur.
    return MetadataMake(meta, self->dir, self->mgr, Owner{nullptr, self, nullptr},
                        self->prerelease != 0, 0);
}

RC KColumnOpenMetadataRead(const KColumn *self, const KMetadata **meta) {
    if (meta == nullptr) return RC(rcDB, rcColumn, rcOpening, rcParam, rcNull);
    *meta = nullptr;
    if (self == nullptr) return RC(rcDB, rcColumn, rcOpening, rcSelf, rcNull);
    return MetadataMake(meta, self->dir, self->mgr, Owner{nullptr, nullptr, self}, false, 0);
}

RC KMetadataOpenRevision(const KMetadata *self, const KMetadata **meta, uint32_t revision) {
    if (meta == nullptr) return RC(rcDB, rcMetadata, rcOpening, rcParam, rcNull);
    *meta = nullptr;
    if (self == nullptr) return RC(rcDB, rcMetadata, rcOpening, rcSelf, rcNull);
    // Passes false for legacy, so even metadata read from a legacy "meta" file looks for revisions
    // under md. Revision 0 reopens md/cur.
    return MetadataMake(meta, self->dir, self->mgr, Owner{self->db, self->tbl, self->col}, false,
                        revision);
}

RC KMetadataMaxRevision(const KMetadata *self, uint32_t *revision) {
    if (revision == nullptr) return RC(rcDB, rcMetadata, rcAccessing, rcParam, rcNull);
    *revision = 0;
    if (self == nullptr) return RC(rcDB, rcMetadata, rcAccessing, rcSelf, rcNull);
    const NameList *names = nullptr;
    // The directory is listed afresh on each call, so revision files added after the metadata was
    // opened are counted.
    RC rc = KDirectoryList(self->dir, &names, nullptr, nullptr, "md");
    if (rc != 0) return rc;
    uint32_t count = 0;
    rc = NameListCount(names, &count);
    uint32_t best = 0;
    for (uint32_t i = 0; rc == 0 && i < count; ++i) {
        const char *name = nullptr;
        rc = NameListGet(names, i, &name);
        // After a failed NameListGet the continue reaches the loop condition, which sees the
        // nonzero rc and ends the loop.
        if (rc != 0 || name[0] != 'r') continue;
        // Digits to the end of the name, saturating at 32 bits as strtoul would.
        uint64_t n = 0;
        const char *p = name + 1;
        for (; *p >= '0' && *p <= '9'; ++p) {
            n = n * 10 + static_cast<unsigned>(*p - '0');
            if (n > UINT32_MAX) n = UINT32_MAX;
        }
        // A name with anything after its digits, such as r2x, is skipped. A bare "r" parses as 0
        // and cannot raise best.
        if (*p == 0 && n > best) best = static_cast<uint32_t>(n);
    }
    NameListRelease(names);
    if (rc == 0) *revision = best;
    return rc;
}
