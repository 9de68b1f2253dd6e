/*
 * Tells what kind of database object a path holds from the names of its entries. KDBPathType asks
 * the directory layer for the basic type; a directory is visited with KDBPathTypeScan, which
 * collects flags for the entry names in one word, and ClassifyDirectory turns that word into a
 * kind. A file is tried as an archive, and the root of one that opens is classified the same way.
 * KDBOpenPathTypeRead repeats these steps against a wanted kind and hands over a directory that
 * the caller must release. Member paths, the writability check and modification dates do not
 * depend on the kind.
 */
#include "db/path_type.h"

#include <cstring>

#include "db/manager.h"
#include "fs/arc_dir.h"
#include "fs/arc_header.h"
#include "fs/tar_parser.h"
#include "fs/toc.h"

namespace {

constexpr uint32_t kAnyContainer = kdbScanDb | kdbScanTbl | kdbScanIdxDir | kdbScanCol;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The directory component just before the last '/': "a/idx/x" gives "idx".
bool ParentIs(const char *path, const char *want) {
    const char *last = std::strrchr(path, '/');
    if (last == nullptr) return false;
    const char *start = last;
    while (start > path && start[-1] != '/') --start;
    // For "a/idx/x" last stands at offset 5 and start has moved back to 2, so three bytes are
    // compared; the component has no terminator of its own, hence memcmp with an explicit length.
    size_t len = static_cast<size_t>(last - start);
    return len == std::strlen(want) && std::memcmp(start, want, len) == 0;
}

// One try at opening path as an archive. A try that ends "incomplete" still
// hands out the directory it built; it is released here, since only a whole
// archive counts.
RC TryArchive(const KDirectory *dir, const char *path, KArcParseFn parse, const KDirectory **arc) {
    *arc = nullptr;
    RC rc = KArcDirOpen(dir, arc, false, path, ktocArchiveFile, parse, nullptr, nullptr);
    if (rc != 0) {
        KDirectoryRelease(*arc);
        *arc = nullptr;
    }
    return rc;
}

// A table file is tried as a single-file archive first, then as tar.
RC OpenArchive(const KDirectory *dir, const char *path, const KDirectory **arc) {
    if (TryArchive(dir, path, KTocParseArcFile, arc) == 0) return 0;
    return TryArchive(dir, path, KTocParseTar, arc);
}

bool IsColumn(uint32_t flags) {
    return (flags & kdbScanIdxFile) != 0 && (flags & (kdbScanData | kdbScanDataN)) != 0;
}

// Adds an offset to t instead of returning a constant, so an alias bit in t survives and a linked
// table can still be told from a real one. The checks run in order of precedence: a column first,
// then a table, metadata and a database. A conflict, or a visit that fails, returns the plain t.
uint32_t ClassifyDirectory(const KDirectory *dir, const char *path, uint32_t t) {
    uint32_t flags = 0;
    if (KDirectoryVisit(dir, false, KDBPathTypeScan, &flags, "%s", path) != 0) return t;
    if (IsColumn(flags)) return (flags & kAnyContainer) != 0 ? t : t + 8;
    if ((flags & kdbScanCol) != 0) {
        if ((flags & (kdbScanDb | kdbScanTbl)) != 0) return t;
        // meta without md, or skey without idx, marks the legacy layout: col and meta give t + 10,
        // while col, meta and md give t + 6.
        bool legacy = ((flags & kdbScanMeta) != 0 && (flags & kdbScanMd) == 0) ||
                      ((flags & kdbScanSkey) != 0 && (flags & kdbScanIdxDir) == 0);
        return legacy ? t + 10 : t + 6;
    }
    // Comes before the tbl check, so cur beside tbl ends as a plain directory and not as a
    // database.
    if ((flags & (kdbScanCur | kdbScanRev)) != 0) return (flags & kAnyContainer) != 0 ? t : t + 9;
    if ((flags & kdbScanTbl) != 0) return t + 5;
    if ((flags & kdbScanOtherDir) != 0 && ParentIs(path, "col")) {
        // a column whose files lie in sub-directories
        flags = 0;
        // This visit descends, and its flags add up over the whole subtree: a/idx1 and b/data set
        // 0x10 and 0x20 in the same word and make a column, though neither sub-directory is one by
        // itself.
        if (KDirectoryVisit(dir, true, KDBPathTypeScan, &flags, "%s", path) == 0 &&
            IsColumn(flags) && (flags & kAnyContainer) == 0)
            return t + 8;
    }
    return t;
}

uint32_t NotFoundTarget(uint32_t kind) {
    switch (kind) {
    case kdbDatabase:
        return rcDatabase;
    case kdbTable:
    case kdbLegacyTable:
        return rcTable;
    case kdbColumn:
        return rcColumn;
    default:
        return rcType;
    }
}

RC WrongKind(uint32_t type, uint32_t kind) {
    if (type == kptNotFound) return RC(rcDB, rcMgr, rcOpening, NotFoundTarget(kind), rcNotFound);
    if (type == kptBadPath) return RC(rcDB, rcMgr, rcOpening, rcPath, rcInvalid);
    return RC(rcDB, rcMgr, rcOpening, rcPath, rcIncorrect);
}

bool Matches(uint32_t type, uint32_t kind) {
    return type == kind || type == (kind | kptAlias);
}

}  // namespace

// Visit callback; data is the caller's uint32_t, to which flags are only added, so it has to start
// at 0. The mask drops the alias bit, so links count too, while types other than directory and
// file leave the flags alone. Returning 0 keeps the visit going.
RC KDBPathTypeScan(const KDirectory *, uint32_t type, const char *name, void *data) {
    uint32_t *flags = static_cast<uint32_t *>(data);
    uint32_t kind = type & kptTypeMask;
    if (kind == kptDir) {
        if (std::strcmp(name, "db") == 0)
            *flags |= kdbScanDb;
        else if (std::strcmp(name, "tbl") == 0)
            *flags |= kdbScanTbl;
        else if (std::strcmp(name, "idx") == 0)
            *flags |= kdbScanIdxDir;
        else if (std::strcmp(name, "col") == 0)
            *flags |= kdbScanCol;
        else if (std::strcmp(name, "md") == 0)
            *flags |= kdbScanMd;
        else
            *flags |= kdbScanOtherDir;
    } else if (kind == kptFile) {
        size_t len = std::strlen(name);
        // The length is checked first so that name[3] lies within the string. What follows the
        // digit is not looked at: "idx9x" counts as an index file, while "idx" falls through to
        // kdbScanOtherFile.
        if (len >= 4 && std::memcmp(name, "idx", 3) == 0 && IsDigit(name[3]))
            *flags |= kdbScanIdxFile;
        else if (std::strcmp(name, "data") == 0)
            *flags |= kdbScanData;
        else if (len >= 5 && std::memcmp(name, "data", 4) == 0 && IsDigit(name[4]))
            *flags |= kdbScanDataN;
        else if (std::strcmp(name, "cur") == 0)
            *flags |= kdbScanCur;
        else if (len == 4 && name[0] == 'r' && IsDigit(name[1]) && IsDigit(name[2]) &&
                 IsDigit(name[3]))
            *flags |= kdbScanRev;
        else if (std::strcmp(name, "lock") == 0)
            *flags |= kdbScanLock;
        else if (std::strcmp(name, "meta") == 0)
            *flags |= kdbScanMeta;
        else if (std::strcmp(name, "skey") == 0)
            *flags |= kdbScanSkey;
        else if (std::strcmp(name, "sealed") == 0)
            *flags |= kdbScanSealed;
        else
            *flags |= kdbScanOtherFile;
    }
    return 0;
}

uint32_t KDBPathType(const KDirectory *dir, const char *path) {
    // an empty path is a bad one, as the directory layer has it
    if (path == nullptr || path[0] == 0) return kptBadPath;
    uint32_t t = KDirectoryPathType(dir, "%s", path);
    switch (t & kptTypeMask) {
    case kptFile: {
        const KDirectory *arc = nullptr;
        if (OpenArchive(dir, path, &arc) == 0) {
            uint32_t root = KDBPathType(arc, ".");
            KDirectoryRelease(arc);
            return root;
        }
        // Only the parent's name makes a plain file an index: "x/idx/i1" gives t + 8, "x/i1" stays
        // t.
        return ParentIs(path, "idx") ? t + 8 : t;
    }
    case kptDir:
        return ClassifyDirectory(dir, path, t);
    default:
        return t;
    }
}

RC KDBOpenPathTypeRead(const KDirectory *dir, const char *path, const KDirectory **out,
                       uint32_t kind) {
    if (out != nullptr) *out = nullptr;
    if (path == nullptr || path[0] == 0) return WrongKind(kptBadPath, kind);
    const KDirectory *opened = nullptr;
    uint32_t t = KDirectoryPathType(dir, "%s", path);
    switch (t & kptTypeMask) {
    case kptDir: {
        t = KDBPathType(dir, path);
        if (!Matches(t, kind)) return WrongKind(t, kind);
        KDirectory *upd = nullptr;
        if (KDirectoryOpenDirUpdate(const_cast<KDirectory *>(dir), &upd, false, "%s", path) == 0) {
            opened = upd;
        } else if (KDirectoryOpenDirRead(dir, &opened, false, "%s", path) != 0) {
            return WrongKind(t, kind);
        }
        break;
    }
    case kptFile: {
        if (OpenArchive(dir, path, &opened) != 0) return WrongKind(t, kind);
        t = KDBPathType(opened, ".");
        if (!Matches(t, kind)) {
            KDirectoryRelease(opened);
            return WrongKind(t, kind);
        }
        break;
    }
    default:
        return WrongKind(t, kind);
    }
    // Without out the call serves as a check of the kind, and the directory opened for it is given
    // back.
    if (out != nullptr)
        *out = opened;
    else
        KDirectoryRelease(opened);
    return 0;
}

// The name is resolved first, into the space behind the prefix, and sub is copied in front only
// after the name has passed: with "col" and 32 bytes, dst is buf + 4 and 28 bytes remain. sub
// needs no terminator, as sublen bounds the copy; with sublen 0 the name starts at buf.
RC KDBMakeSubPath(const KDirectory *dir, char *buf, size_t bsize, const char *sub, uint32_t sublen,
                  const char *name, va_list args) {
    if (buf == nullptr) return RC(rcDB, rcDirectory, rcResolving, rcBuffer, rcNull);
    char *dst = buf;
    size_t room = bsize;
    if (sublen > 0) {
        if (bsize <= static_cast<size_t>(sublen) + 1)
            return RC(rcDB, rcDirectory, rcResolving, rcPath, rcExcessive);
        dst = buf + sublen + 1;
        room = bsize - sublen - 1;
    }
    RC rc = KDirectoryVResolvePath(dir, false, dst, room, name, args);
    if (rc != 0) {
        if (GetRCState(rc) == rcInsufficient)
            return RC(rcDB, rcDirectory, rcResolving, rcPath, rcExcessive);
        return rc;
    }
    // refuses names that leave the member directory
    if (dst[0] == '.' || (dst[0] != 0 && dst[1] == '/'))
        return RC(rcDB, rcDirectory, rcResolving, rcPath, rcInvalid);
    if (sublen > 0) {
        std::memmove(buf, sub, sublen);
        buf[sublen] = '/';
    }
    return 0;
}

RC KDBResolveMemberPath(const KDirectory *dir, char *full, size_t fsize, const char *sub,
                        const char *name, va_list args) {
    char member[256];
    if (RC rc = KDBMakeSubPath(dir, member, sizeof member, sub,
                               static_cast<uint32_t>(std::strlen(sub)), name, args))
        return rc;
    // Passed through "%s" so that a percent sign in the member name is not read as a format.
    return KDirectoryResolvePath(dir, true, full, fsize, "%s", member);
}

// The order decides which error is seen: the lock entry is judged first, then sealed, and the mode
// bits last.
RC KDBWritable(const KDirectory *dir, const char *path) {
    uint32_t access = 0;
    if (RC rc = KDirectoryAccess(dir, &access, "%s", path)) return rc;
    uint32_t lock = KDirectoryPathType(dir, "%s/lock", path);
    if ((lock & kptTypeMask) == kptFile) return RC(rcDB, rcPath, rcAccessing, rcLock, rcLocked);
    if (lock == kptBadPath) return RC(rcDB, rcPath, rcAccessing, rcPath, rcInvalid);
    if (lock != kptNotFound) return RC(rcDB, rcPath, rcAccessing, rcPath, rcIncorrect);
    uint32_t sealed = KDirectoryPathType(dir, "%s/sealed", path);
    if ((sealed & kptTypeMask) == kptFile) return RC(rcDB, rcPath, rcAccessing, rcLock, rcLocked);
    if (sealed != kptNotFound) return 0;
    // 0222 covers the write bits of owner, group and others, and one of them is enough: 0540 is
    // read-only, 0640 is not.
    if ((access & 0222) == 0) return RC(rcDB, rcPath, rcAccessing, rcPath, rcReadonly);
    return 0;
}

// True for whatever keeps KDBWritable from returning 0, including a read-only mode or a failed
// access query.
bool KDBIsLocked(const KDirectory *dir, const char *path) {
    return KDBWritable(dir, path) != 0;
}

RC KDBGetPathModDate(const KDirectory *dir, uint64_t *mtime) {
    if (mtime == nullptr) return RC(rcDB, rcPath, rcAccessing, rcParam, rcNull);
    *mtime = 0;
    // the marker is chosen by its path type: a missing file is not reported
    // as not found by every directory
    const char *marker = nullptr;
    if ((KDirectoryPathType(dir, "lock") & kptTypeMask) == kptFile)
        marker = "lock";
    else if ((KDirectoryPathType(dir, "sealed") & kptTypeMask) == kptFile)
        marker = "sealed";
    if (marker != nullptr && KDirectoryDate(dir, mtime, "%s", marker) == 0) return 0;
    RC rc = KDirectoryDate(dir, mtime, ".");
    if (rc != 0) *mtime = 0;
    return rc;
}

RC KDBVGetPathModDate(const KDirectory *dir, uint64_t *mtime, const char *path, va_list args) {
    if (mtime == nullptr) return RC(rcDB, rcPath, rcAccessing, rcParam, rcNull);
    *mtime = 0;
    // args can be walked only once and is needed again for the date or the open, so the type query
    // works on a copy.
    va_list copy;
    va_copy(copy, args);
    uint32_t type = KDirectoryVPathType(dir, path, copy);
    va_end(copy);
    if ((type & kptTypeMask) != kptDir) return KDirectoryVDate(dir, mtime, path, args);
    const KDirectory *sub = nullptr;
    if (RC rc = KDirectoryVOpenDirRead(dir, &sub, true, path, args)) return rc;
    RC rc = KDBGetPathModDate(sub, mtime);
    KDirectoryRelease(sub);
    return rc;
}
