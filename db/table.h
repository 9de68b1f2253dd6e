// KTable: an opened physical table, a directory (or archive root) holding
// columns under "col" and indices under "idx". A legacy table keeps its
// metadata in "meta" and its index files directly in the table directory.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "db/database.h"
#include "db/manager.h"
#include "fs/directory.h"
#include "runtime/rc.h"
#include "runtime/refcount.h"

struct NameList;

struct KTable {
    const KDirectory *dir;  // owned reference
    KDBManager *mgr;        // dependent reference
    KDatabase *db;          // dependent reference, or NULL
    RefCount refcount;
    uint8_t prerelease;  // 1 for a legacy table
    char path[1];        // the resolved path, allocated with the record
};

RC KDBManagerOpenTableRead(const KDBManager *self, const KTable **tbl, const char *path, ...)
    __attribute__((format(printf, 3, 4)));
RC KDBManagerVOpenTableRead(const KDBManager *self, const KTable **tbl, const char *path,
                            va_list args);
RC KDatabaseOpenTableRead(const KDatabase *self, const KTable **tbl, const char *name, ...)
    __attribute__((format(printf, 3, 4)));
RC KDatabaseVOpenTableRead(const KDatabase *self, const KTable **tbl, const char *name,
                           va_list args);
RC KTableAddRef(const KTable *self);
RC KTableRelease(const KTable *self);
KTable *KTableAttach(const KTable *self);
RC KTableDetach(const KTable *self);
bool KTableLocked(const KTable *self);
bool KTableExists(const KTable *self, uint32_t type, const char *name, ...)
    __attribute__((format(printf, 3, 4)));
bool KTableVExists(const KTable *self, uint32_t type, const char *name, va_list args);
RC KTableWritable(const KTable *self, uint32_t type, const char *name, ...)
    __attribute__((format(printf, 3, 4)));
RC KTableVWritable(const KTable *self, uint32_t type, const char *name, va_list args);
RC KTableOpenManagerRead(const KTable *self, const KDBManager **mgr);
RC KTableOpenParentRead(const KTable *self, const KDatabase **db);
RC KTableOpenDirectoryRead(const KTable *self, const KDirectory **dir);
RC KTableModDate(const KTable *self, uint64_t *mtime);
RC KTableListColumns(const KTable *self, const NameList **names);
RC KTableListIdx(const KTable *self, const NameList **names);

// The path of an index file of the table: "idx/<name>", or for a legacy table
// the name itself, which must be a plain member name (not starting with '.',
// no '/') of at most 255 bytes. For the opens of the table's indices.
RC KTableMakeIndexPath(const KTable *self, char *buf, size_t bsize, const char *name, va_list args);
