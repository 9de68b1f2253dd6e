// ZAVTable: one opened sequencing run, an engine table read through its own
// parse of the domain schema, with one read cursor on which every column of
// the run is added, its metadata, and its spot and base counts.
// ZAVColumn: one column of that cursor; a read hands out a pointer straight
// into the engine's current blob with a bit offset and a bit count.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "db/metadata.h"
#include "domain/manager.h"
#include "engine/cursor.h"
#include "engine/table.h"
#include "runtime/name_list.h"
#include "runtime/rc.h"
#include "runtime/refcount.h"
#include "runtime/vector.h"
#include "schema/schema.h"

// The size of the buffer a table path is resolved into.
constexpr size_t kZAVTablePathMax = 4096;

struct ZAVTable {
    uint64_t spot_count;
    uint64_t base_count;
    uint64_t min_spot_id;
    uint64_t max_spot_id;
    ZAVMgr *mgr;  // dependent reference
    const VTable *vtbl;
    const VCursor *curs;
    const KMetadata *meta;
    Vector columns;  // ZAVColumn *, owned
    RefCount refcount;
    uint32_t meta_version;
    uint8_t cursor_open;
    uint8_t allow_revision_switch;
};

struct ZAVColumn {
    ZAVTable *tbl;  // dependent reference
    RefCount refcount;
    uint32_t idx;  // in the table's cursor
};

RC ZAVMgrOpenTableRead(const ZAVMgr *self, const ZAVTable **tbl, const char *path, ...)
    __attribute__((format(printf, 3, 4)));
RC ZAVMgrVOpenTableRead(const ZAVMgr *self, const ZAVTable **tbl, const char *path, va_list args);
RC ZAVMgrResolveTablePath(const ZAVMgr *self, char *buffer, size_t bsize, const char *path,
                          va_list args);

RC ZAVTableAddRef(const ZAVTable *self);
RC ZAVTableRelease(const ZAVTable *self);
ZAVTable *ZAVTableAttach(const ZAVTable *self);
RC ZAVTableDetach(const ZAVTable *self);
RC ZAVTableWhack(ZAVTable *self);
// Reads the counts of an opened table into its record: the spot count from
// SPOT_COUNT, or from the ".seq" node under metadata version 1; the base
// count and the spot id bounds, which fall back to 0, 1 and the spot count.
RC ZAVTableLoadCounts(ZAVTable *self);

RC ZAVTableSpotCount(const ZAVTable *self, uint64_t *count);
RC ZAVTableBaseCount(const ZAVTable *self, uint64_t *count);
RC ZAVTableMinSpotId(const ZAVTable *self, uint32_t *id);
RC ZAVTableMaxSpotId(const ZAVTable *self, uint32_t *id);

const VDatatypes *ZAVTableGetSchema(const ZAVTable *self);
RC ZAVTableOpenVTableRead(const ZAVTable *self, const VTable **vtbl);
RC ZAVTableOpenKTableRead(const ZAVTable *self, const KTable **ktbl);
bool ZAVTableLocked(const ZAVTable *self);
RC ZAVTableListReadableColumns(const ZAVTable *self, const NameList **names);
RC ZAVTableListReadableDatatypes(const ZAVTable *self, const char *col, uint32_t *dflt_idx,
                                 const NameList **typedecls);
RC ZAVTableColumnDatatype(const ZAVTable *self, uint32_t idx, VTypedecl *type, VDatatypeInfo *info);
RC ZAVTablePageIdRange(const ZAVTable *self, uint32_t idx, uint32_t id, uint32_t *first,
                       uint32_t *last);
RC ZAVTableMetaRevision(const ZAVTable *self, uint32_t *revision);
RC ZAVTableMaxMetaRevision(const ZAVTable *self, uint32_t *revision);
RC ZAVTableUseMetaRevision(const ZAVTable *self, uint32_t revision);
RC ZAVTableOpenMDataNodeRead(const ZAVTable *self, const KMDataNode **node, const char *path, ...)
    __attribute__((format(printf, 3, 4)));
RC ZAVTableVOpenMDataNodeRead(const ZAVTable *self, const KMDataNode **node, const char *path,
                              va_list args);
RC ZAVTableSpotIdByName(const ZAVTable *self, uint32_t *id, const char *name);
RC ZAVTableReadCell(const ZAVTable *self, uint32_t row_id, uint32_t idx, const void **base,
                    uint64_t *boff, uint64_t *bits);

RC ZAVTableOpenColumnRead(const ZAVTable *self, const ZAVColumn **col, const char *name,
                          const char *typedecl);
RC ZAVColumnAddRef(const ZAVColumn *self);
RC ZAVColumnRelease(const ZAVColumn *self);
RC ZAVColumnDatatype(const ZAVColumn *self, VTypedecl *type, VDatatypeInfo *info);
RC ZAVColumnRead(const ZAVColumn *self, uint32_t row_id, const void **base, uint64_t *boff,
                 uint64_t *bits);
RC ZAVColumnPageIdRange(const ZAVColumn *self, uint32_t id, uint32_t *first, uint32_t *last);
