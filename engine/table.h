// VTable and VDatabase: a physical table or database seen through a schema.
// Each has a private child schema into which the schema text stored in its
// metadata is parsed; the declaration named there becomes its type. A table
// without stored schema is typed by the first recognition function of an
// untyped table declaration that accepts it.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "db/database.h"
#include "db/kindex.h"
#include "db/metadata.h"
#include "db/table.h"
#include "engine/manager.h"
#include "runtime/name_list.h"
#include "runtime/rc.h"
#include "runtime/refcount.h"
#include "schema/linker.h"
#include "schema/schema.h"

struct VDatabase;

// What a table recognition function found by name is called as.
typedef bool (*VUntypedTableTest)(const KTable *table, const KMetadata *meta);

struct VTable {
    WEXManager *mgr;           // dependent reference
    VDatabase *db;             // dependent reference, or NULL
    VSchema *schema;           // own child schema
    const VSchemaTable *stbl;  // the table's declaration, once loaded
    VLinker *linker;           // own child of the root linker
    const KTable *ktbl;
    const KMetadata *meta;
    const KMDataNode *col_node;  // "col", or NULL
    void *user;
    void (*user_whack)(void *data);
    RefCount refcount;
    uint8_t read_only;
};

struct VDatabase {
    WEXManager *mgr;
    VDatabase *dad;
    VSchema *schema;
    const VSchemaDatabase *sdb;
    const KDatabase *kdb;
    const KMetadata *meta;
    void *user;
    void (*user_whack)(void *data);
    RefCount refcount;
    uint8_t read_only;
};

// ---- tables ----
RC WEXManagerOpenTableRead(const WEXManager *self, const VTable **tbl, const VSchema *schema,
                           const char *path, ...) __attribute__((format(printf, 4, 5)));
RC WEXManagerVOpenTableRead(const WEXManager *self, const VTable **tbl, const VSchema *schema,
                            const char *path, va_list args);
RC VDatabaseOpenTableRead(const VDatabase *self, const VTable **tbl, const char *name, ...)
    __attribute__((format(printf, 3, 4)));
RC VDatabaseVOpenTableRead(const VDatabase *self, const VTable **tbl, const char *name,
                           va_list args);

RC VTableAddRef(const VTable *self);
RC VTableRelease(const VTable *self);
VTable *VTableAttach(const VTable *self);
RC VTableDetach(const VTable *self);

RC VTableOpenManagerRead(const VTable *self, const WEXManager **mgr);
RC VTableOpenParentRead(const VTable *self, const VDatabase **db);
RC VTableOpenSchema(const VTable *self, const VSchema **schema);
RC VTableOpenKTableRead(const VTable *self, const KTable **ktbl);
RC VTableOpenMetadataRead(const VTable *self, const KMetadata **meta);
RC VTableGetUserData(const VTable *self, void **data);
RC VTableSetUserData(const VTable *self, void *data, void (*destroy)(void *data));
RC VTableTypespec(const VTable *self, char *buffer, size_t bsize);
bool VTableLocked(const VTable *self);
RC VTableWritable(const VTable *self, uint32_t type, const char *name, ...)
    __attribute__((format(printf, 3, 4)));
RC VTableVWritable(const VTable *self, uint32_t type, const char *name, va_list args);
RC VTableOpenIndexRead(const VTable *self, const KIndex **idx, const char *name, ...)
    __attribute__((format(printf, 3, 4)));
RC VTableVOpenIndexRead(const VTable *self, const KIndex **idx, const char *name, va_list args);
RC VTableListWritableColumnTypes(const VTable *self, const char *name, const NameList **list);

// Parses the schema text of the metadata node into the table's schema and
// takes the table declaration its "name" attribute names.
RC VTableLoadSchema(VTable *self, const KMDataNode *node);

// ---- databases ----
RC WEXManagerOpenDBRead(const WEXManager *self, const VDatabase **db, const VSchema *schema,
                        const char *path, ...) __attribute__((format(printf, 4, 5)));
RC WEXManagerVOpenDBRead(const WEXManager *self, const VDatabase **db, const VSchema *schema,
                         const char *path, va_list args);
RC VDatabaseOpenDBRead(const VDatabase *self, const VDatabase **db, const char *name, ...)
    __attribute__((format(printf, 3, 4)));
RC VDatabaseVOpenDBRead(const VDatabase *self, const VDatabase **db, const char *name,
                        va_list args);
RC VDatabaseAddRef(const VDatabase *self);
RC VDatabaseRelease(const VDatabase *self);
VDatabase *VDatabaseAttach(const VDatabase *self);
RC VDatabaseDetach(const VDatabase *self);
RC VDatabaseOpenManagerRead(const VDatabase *self, const WEXManager **mgr);
RC VDatabaseOpenParentRead(const VDatabase *self, const VDatabase **dad);
RC VDatabaseOpenMetadataRead(const VDatabase *self, const KMetadata **meta);
RC VDatabaseGetUserData(const VDatabase *self, void **data);
RC VDatabaseSetUserData(const VDatabase *self, void *data, void (*destroy)(void *data));
bool VDatabaseLocked(const VDatabase *self);
RC VDatabaseWritable(const VDatabase *self, uint32_t type, const char *name, ...)
    __attribute__((format(printf, 3, 4)));
RC VDatabaseVWritable(const VDatabase *self, uint32_t type, const char *name, va_list args);
RC VDatabaseListTbl(const VDatabase *self, const NameList **list);
RC VDatabaseLoadSchema(VDatabase *self, const KMDataNode *node);
