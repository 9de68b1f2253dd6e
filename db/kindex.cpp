// Opening an index file of a table or database, its references and the
// accessors common to both kinds of index.

#include "db/kindex.h"

#include <cstring>
#include <new>

#include "db/database.h"
#include "db/kindex_records.h"
#include "db/manager.h"
#include "db/path_type.h"
#include "db/table.h"
#include "fs/directory.h"
#include "fs/file.h"
#include "fs/mem_map.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"

namespace {

constexpr size_t kMemberMax = 256;

// One allocation holds the record and, right behind it, its path, so MemFree on the record frees
// both. An 8-character path adds 9 bytes. A null or empty path is refused before anything is
// allocated.
RC MakeRecord(KIndex **out, const char *path) {
    *out = nullptr;
    if (path == nullptr) return RC(rcDB, rcIndex, rcCreating, rcPath, rcNull);
    if (path[0] == 0) return RC(rcDB, rcIndex, rcCreating, rcPath, rcEmpty);
    size_t plen = std::strlen(path);
    void *block = MemAlloc(sizeof(KIndex) + plen + 1);
    if (block == nullptr) return RC(rcDB, rcIndex, rcConstructing, rcMemory, rcExhausted);
    auto *idx = new (block) KIndex{};
    idx->path = reinterpret_cast<char *>(idx + 1);
    std::memcpy(idx->path, path, plen + 1);
    RefCountInit(&idx->refcount, 1, "KIndex", "make-read", idx->path);
    *out = idx;
    return 0;
}

void DestroyPart(KIndex *idx) {
    // The projection bit is masked off first: 0x80, a text index with a projection, becomes 0 and
    // goes to the text part, while 1 goes to the u64 part.
    if ((idx->type & ~kdbIndexProjection) == kdbIndexText)
        KTextIndexWhack(&idx->u.txt);
    else
        KU64KeyIndexWhack(&idx->u.u64);
}

// The header and the part of the file's kind.
RC OpenParts(KIndex *idx, const uint8_t *file, size_t size) {
    RC rc = KDBHeaderValidate(file, size, 1, 3);
    if (rc != 0) return rc;
    uint32_t version = Load32(file + 4);
    uint8_t type = kdbIndexText;
    // Only version 3 stores a type byte, at offset 8, so at least 9 bytes are needed; versions 1
    // and 2 keep the text default.
    if (version == 3) {
        if (size < 9) return RC(rcDB, rcIndex, rcConstructing, rcIndex, rcCorrupt);
        type = file[8];
        if (type >= 2) return RC(rcDB, rcIndex, rcConstructing, rcIndex, rcUnrecognized);
    }
    // Stored before the part is opened, because FreeRecord after a failed open picks the part to
    // destroy by this type.
    idx->type = type;
    if (type == kdbIndexText) {
        rc = KTextIndexOpen(&idx->u.txt, file, size, version);
        if (rc != 0) return rc;
        if (idx->u.txt.ids != nullptr) idx->type |= kdbIndexProjection;
        // Versions 1 and 2 are recorded as 3 too, and Whack refuses a text index with another
        // value. KTextIndexOpen was given the file's own version.
        idx->vers = 3;
        return 0;
    }
    rc = KU64KeyIndexOpen(&idx->u.u64, file, size);
    if (rc != 0) return rc;
    // This is 3 as well, since only a version 3 file can name the u64 type.
    idx->vers = version;
    return 0;
}

void FreeRecord(KIndex *idx) {
    // The part was opened over the mapped bytes, so it is destroyed while they are still mapped.
    // References to the manager, table and database are not dropped here; Whack does that first.
    DestroyPart(idx);
    KMemMapRelease(idx->map);
    MemFree(idx);
}

RC OpenFile(const KIndex **out, const KDirectory *dir, KDBManager *mgr, const KDatabase *db,
            const KTable *tbl, const char *member) {
    char path[kPathBufferBytes];
    RC rc = KDirectoryResolvePath(dir, true, path, sizeof path, "%s", member);
    if (rc != 0) return rc;
    // Looking at the path type first gives separate errors for a missing file, a bad path and
    // something that is not a file.
    switch (KDirectoryPathType(dir, "%s", path) & kptTypeMask) {
    case kptNotFound:
        return RC(rcDB, rcMgr, rcOpening, rcIndex, rcNotFound);
    case kptBadPath:
        return RC(rcDB, rcMgr, rcOpening, rcPath, rcInvalid);
    case kptFile:
        break;
    default:
        return RC(rcDB, rcMgr, rcOpening, rcPath, rcIncorrect);
    }
    const KFile *file = nullptr;
    rc = KDirectoryOpenFileRead(dir, &file, "%s", path);
    if (rc != 0) return rc;
    const KMemMap *map = nullptr;
    rc = KMemMapMakeRead(&map, file);
    KFileRelease(file);
    if (rc != 0) return rc;
    KIndex *idx = nullptr;
    rc = MakeRecord(&idx, path);
    if (rc != 0) {
        KMemMapRelease(map);
        return rc;
    }
    // From here the record owns the map, so the failures below free both through FreeRecord.
    idx->map = map;
    const void *addr = nullptr;
    uint32_t size = 0;
    rc = KMemMapAddrRead(map, &addr);
    if (rc == 0) rc = KMemMapSize(map, &size);
    if (rc == 0) rc = OpenParts(idx, static_cast<const uint8_t *>(addr), size);
    // The callers pass either a database or a table, not both, and attaching is the last checked
    // step, so a failed attach leaves no other reference to undo.
    if (rc == 0 && db != nullptr && (idx->db = KDatabaseAttach(db)) == nullptr)
        rc = RC(rcDB, rcIndex, rcAttaching, rcRange, rcExcessive);
    if (rc == 0 && tbl != nullptr && (idx->tbl = KTableAttach(tbl)) == nullptr)
        rc = RC(rcDB, rcIndex, rcAttaching, rcRange, rcExcessive);
    if (rc != 0) {
        FreeRecord(idx);
        return rc;
    }
    // Taken only on success, because FreeRecord does not detach the manager.
    idx->mgr = KDBManagerAttach(mgr);
    *out = idx;
    return 0;
}

RC Whack(KIndex *idx) {
    RefCountWhack(&idx->refcount, "KIndex");
    RC rc = 0;
    if (idx->db != nullptr)
        rc = KDatabaseDetach(idx->db);
    else if (idx->tbl != nullptr)
        rc = KTableDetach(idx->tbl);
    if (rc == 0) {
        // Cleared once detached, so that if the manager's detach fails, a later release does not
        // detach them a second time.
        idx->db = nullptr;
        idx->tbl = nullptr;
        rc = KDBManagerDetach(idx->mgr);
    }
    if (rc != 0) {
        // The count was used up to get here, so a failed detach sets it back to 1: the record
        // stays allocated and a later KIndexRelease can try again.
        RefCountInit(&idx->refcount, 1, "KIndex", "whack", idx->path);
        return rc;
    }
    uint8_t kind = idx->type & ~kdbIndexProjection;
    if (kind > kdbIndexU64 || (kind == kdbIndexText && idx->vers != 3)) {
        RefCountInit(&idx->refcount, 1, "KIndex", "whack", idx->path);
        return RC(rcDB, rcIndex, rcDestroying, rcIndex, rcBadVersion);
    }
    idx->mgr = nullptr;
    FreeRecord(idx);
    return 0;
}

}  // namespace

// The index gets no map, manager, table or database, and the image stays the caller's to free.
// *out is written only on success.
RC KIndexMakeImage(KIndex **out, const void *image, size_t size, const char *path) {
    if (out == nullptr) return RC(rcDB, rcIndex, rcCreating, rcParam, rcNull);
    KIndex *idx = nullptr;
    RC rc = MakeRecord(&idx, path);
    if (rc != 0) return rc;
    rc = OpenParts(idx, static_cast<const uint8_t *>(image), size);
    if (rc != 0) {
        FreeRecord(idx);
        return rc;
    }
    *out = idx;
    return 0;
}

RC KTableVOpenIndexRead(const KTable *self, const KIndex **idx, const char *name, va_list args) {
    if (idx == nullptr) return RC(rcDB, rcTable, rcOpening, rcParam, rcNull);
    *idx = nullptr;
    if (self == nullptr) return RC(rcDB, rcTable, rcOpening, rcSelf, rcNull);
    char member[kMemberMax];
    RC rc = KTableMakeIndexPath(self, member, sizeof member, name, args);
    if (rc != 0) return rc;
    return OpenFile(idx, self->dir, self->mgr, nullptr, self, member);
}

RC KTableOpenIndexRead(const KTable *self, const KIndex **idx, const char *name, ...) {
    va_list args;
    va_start(args, name);
    RC rc = KTableVOpenIndexRead(self, idx, name, args);
    va_end(args);
    return rc;
}

RC KDatabaseVOpenIndexRead(const KDatabase *self, const KIndex **idx, const char *name,
                           va_list args) {
    if (idx == nullptr) return RC(rcDB, rcDatabase, rcOpening, rcParam, rcNull);
    *idx = nullptr;
    if (self == nullptr) return RC(rcDB, rcDatabase, rcOpening, rcSelf, rcNull);
    char member[kMemberMax];
    RC rc = KDBMakeSubPath(self->dir, member, sizeof member, "idx", 3, name, args);
    if (rc != 0) return rc;
    return OpenFile(idx, self->dir, self->mgr, self, nullptr, member);
}

RC KDatabaseOpenIndexRead(const KDatabase *self, const KIndex **idx, const char *name, ...) {
    va_list args;
    va_start(args, name);
    RC rc = KDatabaseVOpenIndexRead(self, idx, name, args);
    va_end(args);
    return rc;
}

RC KIndexAddRef(const KIndex *self) {
    if (self == nullptr) return 0;
    if (RefCountAdd(&const_cast<KIndex *>(self)->refcount, "KIndex") == RefCountLimit)
        return RC(rcDB, rcIndex, rcAttaching, rcRange, rcExcessive);
    return 0;
}

RC KIndexRelease(const KIndex *self) {
    if (self == nullptr) return 0;
    auto *idx = const_cast<KIndex *>(self);
    if (RefCountDrop(&idx->refcount, "KIndex") == RefCountDestroy) return Whack(idx);
    return 0;
}

RC KIndexVersion(const KIndex *self, uint32_t *version) {
    if (version == nullptr) return RC(rcDB, rcIndex, rcAccessing, rcParam, rcNull);
    *version = 0;
    if (self == nullptr) return RC(rcDB, rcIndex, rcAccessing, rcSelf, rcNull);
    *version = self->vers;
    return 0;
}

// The projection bit is included: a text index with a projection gives 0x80, so comparing with
// kdbIndexText alone misses it. A null self leaves kdbIndexText in *type beside the error.
RC KIndexGetType(const KIndex *self, KIndexType *type) {
    if (type == nullptr) return RC(rcDB, rcIndex, rcAccessing, rcParam, rcNull);
    *type = kdbIndexText;
    if (self == nullptr) return RC(rcDB, rcIndex, rcAccessing, rcSelf, rcNull);
    *type = static_cast<KIndexType>(self->type);
    return 0;
}

bool KIndexLocked(const KIndex *self) {
    if (self == nullptr) return false;
    // An index made from an image has neither a database nor a table, so there is no directory to
    // ask and it counts as unlocked.
    const KDirectory *dir = self->db != nullptr    ? self->db->dir
                            : self->tbl != nullptr ? self->tbl->dir
                                                   : nullptr;
    if (dir == nullptr) return false;
    return GetRCState(KDBWritable(dir, self->path)) == rcLocked;
}
