// Classification of a path as one of the physical database's objects, the
// opening of an object's directory (or archive) by kind, member paths,
// writability and modification dates.
//
// Entry flags of a directory scan (one per entry; "idx"+digit means a digit as
// the fourth character, "data"+digit a digit as the fifth):
//   directories: "db" 0x1, "tbl" 0x2, "idx" 0x4, "col" 0x8, "md" 0x80, other 0x800
//   files: "idx"+digit 0x10, "data" 0x20, "data"+digit 0x40, "cur" 0x100,
//          'r' and three digits 0x200, "lock" 0x400, other 0x1000, "meta" 0x2000,
//          "skey" 0x4000, "sealed" 0x8000
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "fs/directory.h"
#include "runtime/rc.h"

enum KDBScanFlag : uint32_t {
    kdbScanDb = 0x1,
    kdbScanTbl = 0x2,
    kdbScanIdxDir = 0x4,
    kdbScanCol = 0x8,
    kdbScanIdxFile = 0x10,
    kdbScanData = 0x20,
    kdbScanDataN = 0x40,
    kdbScanMd = 0x80,
    kdbScanCur = 0x100,
    kdbScanRev = 0x200,
    kdbScanLock = 0x400,
    kdbScanOtherDir = 0x800,
    kdbScanOtherFile = 0x1000,
    kdbScanMeta = 0x2000,
    kdbScanSkey = 0x4000,
    kdbScanSealed = 0x8000,
};

// The path is plain text, not a format.
uint32_t KDBPathType(const KDirectory *dir, const char *path);
RC KDBPathTypeScan(const KDirectory *dir, uint32_t type, const char *name, void *data);
RC KDBOpenPathTypeRead(const KDirectory *dir, const char *path, const KDirectory **out,
                       uint32_t kind);
// Writes sub, '/' and the resolved name into buf.
RC KDBMakeSubPath(const KDirectory *dir, char *buf, size_t bsize, const char *sub, uint32_t sublen,
                  const char *name, va_list args);
// The absolute path of a member (sub, '/', the formatted name, through a
// 256-byte member path) resolved against dir into full.
RC KDBResolveMemberPath(const KDirectory *dir, char *full, size_t fsize, const char *sub,
                        const char *name, va_list args);
RC KDBWritable(const KDirectory *dir, const char *path);
bool KDBIsLocked(const KDirectory *dir, const char *path);
RC KDBGetPathModDate(const KDirectory *dir, uint64_t *mtime);
RC KDBVGetPathModDate(const KDirectory *dir, uint64_t *mtime, const char *path, va_list args);
