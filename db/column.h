// KColumn: an opened physical column, a directory under "col" of a table
// holding the index files and "data". The rows are grouped into blobs, each a
// contiguous byte range of "data" at a page boundary, followed by its
// checksum (none, a CRC-32 as a u32 in the column's byte order, or a 16-byte
// MD5 digest). KColumnBlob is one opened blob.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "db/column_index.h"
#include "db/manager.h"
#include "db/table.h"
#include "fs/directory.h"
#include "fs/file.h"
#include "runtime/rc.h"
#include "runtime/refcount.h"

enum KColumnChecksumKind : uint32_t {
    kdbChecksumNone = 0,
    kdbChecksumCRC32 = 1,
    kdbChecksumMD5 = 2,
};

// The file "data": blobs are addressed in pages of pgsize bytes.
struct KColumnData {
    uint64_t eof;
    const KFile *f;
    uint32_t pgsize;
};

struct KColumnPageMap {
    uint64_t pg;
};

struct KColumn {
    KTable *tbl;            // dependent reference, or NULL
    KDBManager *mgr;        // dependent reference
    const KDirectory *dir;  // owned reference
    KColumnIdx idx;
    KColumnData df;
    RefCount refcount;
    uint32_t csbytes;   // checksum bytes after every stored blob: 0, 4 or 16
    uint32_t checksum;  // KColumnChecksumKind
    char path[1];       // the resolved path, allocated with the record
};

struct KColumnBlob {
    KColumnBlobLocator loc;  // size reduced to the payload once opened
    KColumnPageMap pmap;
    const KColumn *col;  // dependent reference
    RefCount refcount;
    uint8_t bswap;
};

RC KTableOpenColumnRead(const KTable *self, const KColumn **col, const char *name, ...)
    __attribute__((format(printf, 3, 4)));
RC KTableVOpenColumnRead(const KTable *self, const KColumn **col, const char *name, va_list args);
RC KDBManagerOpenColumnRead(const KDBManager *self, const KColumn **col, const char *path, ...)
    __attribute__((format(printf, 3, 4)));
RC KDBManagerVOpenColumnRead(const KDBManager *self, const KColumn **col, const char *path,
                             va_list args);
RC KColumnAddRef(const KColumn *self);
RC KColumnRelease(const KColumn *self);
KColumn *KColumnAttach(const KColumn *self);
RC KColumnDetach(const KColumn *self);
bool KColumnLocked(const KColumn *self);
RC KColumnVersion(const KColumn *self, uint32_t *version);
RC KColumnByteOrder(const KColumn *self, bool *reversed);
RC KColumnIdRange(const KColumn *self, int64_t *first, uint64_t *count);
RC KColumnOpenManagerRead(const KColumn *self, const KDBManager **mgr);
RC KColumnOpenParentRead(const KColumn *self, const KTable **tbl);
RC KColumnOpenDirectoryRead(const KColumn *self, const KDirectory **dir);

RC KColumnDataOpen(KColumnData *self, const KDirectory *dir, uint64_t eof, uint32_t pgsize);
RC KColumnDataWhack(KColumnData *self);
RC KColumnDataRead(const KColumnData *self, const KColumnPageMap *pm, uint64_t offset, void *buffer,
                   size_t bsize, size_t *num_read);
RC KColumnPageMapOpen(KColumnPageMap *self, const KColumnData *cd, uint64_t pg, uint32_t size);

RC KColumnOpenBlobRead(const KColumn *self, const KColumnBlob **blob, int64_t id);
RC KColumnBlobMake(KColumnBlob **blob, uint8_t bswap);
RC KColumnBlobAddRef(const KColumnBlob *self);
RC KColumnBlobRelease(const KColumnBlob *self);
RC KColumnBlobIdRange(const KColumnBlob *self, int64_t *first, uint32_t *count);
RC KColumnBlobRead(const KColumnBlob *self, uint32_t offset, void *buffer, uint32_t bsize,
                   uint32_t *num_read, uint32_t *remaining);
RC KColumnBlobValidate(const KColumnBlob *self);
