// VCursor: reads the rows of a VTable. Columns are added by specification
// ("[(typedecl)] name"); opening the cursor builds the production of every
// added column; a cell is then handed out as a pointer into the column's
// current blob with a bit offset and a length, or copied out. The cursor owns
// the caches that share productions and physical columns between columns,
// and a set of named text parameters that schema functions can read.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "engine/blob.h"
#include "engine/production.h"
#include "engine/table.h"
#include "runtime/bit_buffer.h"
#include "runtime/name_list.h"
#include "runtime/rc.h"
#include "runtime/refcount.h"
#include "runtime/tree.h"
#include "runtime/vector.h"
#include "schema/schema.h"

struct KDlset;

struct VColumn {
    const VSchema *schema;  // dependent reference
    const VSchemaColumn *scol;
    VProduction *in;  // the read production, once resolved
    VBlob *cache;     // the last blob read
    // The rows of cache found without its page map (one row length, a data
    // record per row, all within the data): fixed_rows rows from fixed_first
    // on, each fixed_row_bits long from fixed_base's bit fixed_bit_offset.
    // fixed_rows 0: none.
    int64_t fixed_first;
    uint64_t fixed_rows;
    const uint8_t *fixed_base;
    uint64_t fixed_row_bits;
    uint32_t fixed_len;
    uint32_t fixed_elem_bits;
    uint8_t fixed_bit_offset;
    VTypedecl td;
    VTypeDescriptor desc;
    uint32_t ord;  // index in the cursor
    uint8_t read_only;
};

enum : uint8_t {
    vcConstruct = 0,
    vcFailed = 1,
    vcReady = 2,
    vcRowOpen = 3,
};

struct VCursorParam {
    TreeNode n;
    String name;      // points into text
    BitBuffer value;  // 8-bit elements
    char text[1];     // the name, NUL-terminated
};

struct VCursor {
    int64_t row_id;
    VTable *tbl;         // dependent reference
    VSchema *schema;     // own child of the table's schema
    VSchemaTable *stbl;  // derived copy of the table's declaration
    void *user;
    void (*user_whack)(void *data);
    Tree named_params;
    Vector row;        // VColumn *, start 1
    Vector col_cache;  // by table id, then member id
    Vector phys_cache;
    Vector prod_cache;
    Vector owned;  // every production made for the cursor
    Vector trig;
    RefCount refcount;
    uint8_t state;
    uint8_t read;
    uint8_t permit_post_open_add;
};

// Two-level caches: the slot of (ctx, id), NULL when empty.
void *VCursorCacheGet(const Vector *cache, uint32_t ctx, uint32_t id);
RC VCursorCacheSet(Vector *cache, uint32_t ctx, uint32_t id, const void *item);
void VCursorCacheWhack(Vector *cache, void (*whack)(void *item, void *data), void *data);

RC VTableCreateCursorRead(const VTable *self, const VCursor **curs);
RC VCursorAddRef(const VCursor *self);
RC VCursorRelease(const VCursor *self);
RC VCursorOpenParentRead(const VCursor *self, const VTable **tbl);
const VSchema *VCursorGetSchema(const VCursor *self);
RC VCursorGetUserData(const VCursor *self, void **data);
RC VCursorSetUserData(const VCursor *self, void *data, void (*destroy)(void *data));

RC VCursorAddColumn(const VCursor *self, uint32_t *idx, const char *name, ...)
    __attribute__((format(printf, 3, 4)));
RC VCursorVAddColumn(const VCursor *self, uint32_t *idx, const char *name, va_list args);
RC VCursorAddColspec(const char *spec, VCursor *self, uint32_t *idx);
RC VCursorPermitPostOpenAdd(const VCursor *self);
RC VCursorGetColumnIdx(const VCursor *self, uint32_t *idx, const char *name, ...)
    __attribute__((format(printf, 3, 4)));
RC VCursorVGetColumnIdx(const VCursor *self, uint32_t *idx, const char *name, va_list args);
RC VCursorDatatype(const VCursor *self, uint32_t idx, VTypedecl *type, VTypeDescriptor *desc);
RC VCursorIdRange(const VCursor *self, uint32_t idx, int64_t *first, uint64_t *count);
RC VCursorPageIdRange(const VCursor *self, uint32_t idx, int64_t id, int64_t *first, int64_t *last);

RC VCursorOpen(const VCursor *self);
RC VCursorSetRowId(const VCursor *self, int64_t row_id);
RC VCursorOpenRow(const VCursor *self);
RC VCursorCloseRow(const VCursor *self);

RC VCursorCellData(const VCursor *self, uint32_t col_idx, uint32_t *elem_bits, const void **base,
                   uint32_t *boff, uint32_t *row_len);
RC VCursorCellDataDirect(const VCursor *self, int64_t row_id, uint32_t col_idx, uint32_t *elem_bits,
                         const void **base, uint32_t *boff, uint32_t *row_len);
RC VCursorRead(const VCursor *self, uint32_t col_idx, uint32_t elem_bits, void *buffer,
               uint32_t blen, uint32_t *row_len);
RC VCursorReadDirect(const VCursor *self, int64_t row_id, uint32_t col_idx, uint32_t elem_bits,
                     void *buffer, uint32_t blen, uint32_t *row_len);
RC VCursorReadBits(const VCursor *self, uint32_t col_idx, uint32_t elem_bits, void *buffer,
                   uint32_t boff, uint32_t blen, uint32_t *num_read, uint32_t *remaining);
RC VCursorReadBitsDirect(const VCursor *self, int64_t row_id, uint32_t col_idx, uint32_t elem_bits,
                         void *buffer, uint32_t boff, uint32_t blen, uint32_t *num_read,
                         uint32_t *remaining);

RC VCursorSetParam(const VCursor *self, const char *name, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
RC VCursorVSetParam(const VCursor *self, const char *name, const char *fmt, va_list args);
RC VCursorFindParam(const VCursor *self, const char *name, const BitBuffer **value);
RC VCursorClearParam(const VCursor *self, const char *name);

RC VCursorListReadableColumns(VCursor *self, const NameList **names);
RC VTableListReadableColumns(const VTable *self, const NameList **names);
RC VCursorEnumColDataTypes(const char *name, uint32_t *dflt_idx, VCursor *self,
                           const NameList **list);
RC VTableListReadableDatatypes(const VTable *self, const char *col, uint32_t *dflt_idx,
                               const NameList **typedecls);

// ---- columns ----
RC VColumnMake(VColumn **col, const VSchema *schema, const VSchemaColumn *scol);
void VColumnWhack(void *item, void *data);
RC VColumnIdRange(const VColumn *self, int64_t *first, int64_t *last);
RC VColumnPageIdRange(const VColumn *self, int64_t id, int64_t *first, int64_t *last);
RC VColumnDatatype(const VColumn *self, VTypedecl *type, VTypeDescriptor *desc);
RC VColumnRead(VColumn *self, int64_t row_id, uint32_t *elem_bits, const void **base,
               uint32_t *boff, uint32_t *row_len);

// ---- resolution of the production graph ----
struct VProdResolve {
    const VSchema *schema;
    VLinker *ld;
    const KDlset *libs;
    const VSchemaTable *stbl;
    VCursor *curs;
    Vector *cache;   // productions by (ctx, id)
    Vector *owned;   // where new productions go
    uint8_t mode;    // vftEncoding or vftDecoding
    uint32_t depth;  // nesting of the resolution, bounded
};

RC VProdResolveExpr(VProdResolve *self, VProduction **out, VTypeDescriptor *desc, VFormatdecl *fd,
                    const VSchemaExpr *expr, bool casting);
RC VProdResolveColumnRoot(VProdResolve *self, VProduction **out, const VSchemaColumn *scol);
RC VProdResolvePhysicalRead(VProdResolve *self, struct VPhysical *phys);
