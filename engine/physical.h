// VPhysical: one physical member of a table's schema under a cursor. It finds
// where the member's rows live (a stored column, or a static value in the
// table's metadata), the stored type and encoding from the column's metadata,
// and reads blobs: sub-kind 1 the stored blob with its envelope, sub-kind 0
// the decoded rows (the static value inside its range, else the decode
// production's blob).
//
// Column metadata read:
//   "row-len"   u32 fixed row length
//   "schema"    schema text; attributes "type" (stored type), "expr"
//               (physical encoding expression)
//   "decoding"  older layout: version 0 schema text; attributes "type",
//               "schema" (name of the decode function)
//   "encoding"  older layout: attributes "schema", "type"
// Static column node "col/<name>" of the table metadata:
//   "row" the value of every row; "size" u64 bits (default bytes x 8);
//   "start_id" i64 and "row_count" u64, the range (default 1 to the
//   sequence ".seq/spot", else ".", else 1); attribute "type".
#pragma once

#include <cstdint>

#include "db/column.h"
#include "db/metadata.h"
#include "engine/blob.h"
#include "engine/production.h"
#include "runtime/rc.h"
#include "schema/expression.h"
#include "schema/schema.h"

struct VCursor;
struct VTable;

struct VPhysical {
    int64_t start_id;  // stored column range
    int64_t stop_id;
    const KColumn *kcol;
    const KMetadata *kmeta;
    int64_t sstart_id;  // static range
    int64_t sstop_id;
    const KMDataNode *knode;
    const VCursor *curs;
    VSchemaPhysMember *smbr;
    VSchemaExpr *enc;  // encoding established from metadata, owned
    VProduction *out;  // pass production read by columns
    VProduction *b2p;  // decode production
    uint32_t fixed_len;
    uint32_t elem_bits;  // of the decoded rows
    uint8_t no_hdr;
};

RC VPhysicalMake(VPhysical **out, const VCursor *curs, VSchemaPhysMember *smbr);
void VPhysicalWhack(VPhysical *self);
// Loads the member of the table; schema receives the stored schema text.
RC VPhysicalLoad(VPhysical *self, VSchema *schema, const VTable *table);

// A physical production of sub-kind 0 (decoded) or 1 (stored blob).
RC VPhysicalProdMake(VProduction **out, Vector *owned, VPhysical *phys, uint8_t sub_kind,
                     const char *name, const VFormatdecl *fd, const VTypeDescriptor *desc);
RC VPhysicalProdRead(VProduction *prod, VBlob **out, int64_t row);
uint32_t VPhysicalProdFixedRowLen(const VProduction *prod);

RC VPhysicalRead(VPhysical *self, VBlob **out, int64_t row, uint32_t elem_bits);
RC VPhysicalReadStatic(VBlob **out, uint32_t elem_bits, const VPhysical *self);
RC VPhysicalReadKColumn(VPhysical *self, VBlob **out, int64_t row);
