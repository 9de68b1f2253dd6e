// KDatabase: an opened physical database, a directory (or archive root)
// holding tables under "tbl" and child databases under "db".
#pragma once

#include <cstdarg>
#include <cstdint>

#include "db/manager.h"
#include "fs/directory.h"
#include "runtime/rc.h"
#include "runtime/refcount.h"

struct NameList;

struct KDatabase {
    KDBManager *mgr;        // dependent reference
    KDatabase *dad;         // dependent reference, or NULL
    const KDirectory *dir;  // owned reference
    RefCount refcount;
    char path[1];  // the resolved path, allocated with the record
};

RC KDBManagerOpenDatabaseRead(const KDBManager *self, const KDatabase **db, const char *path, ...)
    __attribute__((format(printf, 3, 4)));
RC KDBManagerVOpenDatabaseRead(const KDBManager *self, const KDatabase **db, const char *path,
                               va_list args);
RC KDatabaseOpenDatabaseRead(const KDatabase *self, const KDatabase **db, const char *name, ...)
    __attribute__((format(printf, 3, 4)));
RC KDatabaseVOpenDatabaseRead(const KDatabase *self, const KDatabase **db, const char *name,
                              va_list args);
RC KDatabaseAddRef(const KDatabase *self);
RC KDatabaseRelease(const KDatabase *self);
KDatabase *KDatabaseAttach(const KDatabase *self);
RC KDatabaseDetach(const KDatabase *self);
RC KDatabaseOpenManagerRead(const KDatabase *self, const KDBManager **mgr);
RC KDatabaseOpenParentRead(const KDatabase *self, const KDatabase **par);
RC KDatabaseListDB(const KDatabase *self, const NameList **names);
RC KDatabaseListIdx(const KDatabase *self, const NameList **names);
// Nothing is written in this build: always every bit set.
RC KDatabaseWritable(const KDatabase *self, uint32_t type, const char *name, ...)
    __attribute__((format(printf, 3, 4)));
RC KDatabaseVWritable(const KDatabase *self, uint32_t type, const char *name, va_list args);

// Shared by the opens of this layer: a filter for KDirectoryList that keeps
// the names that open as the kind given by data (a uint32_t).
bool KDBListFilter(const KDirectory *dir, const char *name, void *data);
// A record of size bytes with the NUL-terminated path copied behind offset.
void *KDBAllocWithPath(size_t size, size_t path_offset, const char *path);
