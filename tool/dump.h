// The table dump: the printer tree keyed by type id, the column
// specifications opened into DumpColumns, the default column lists chosen by
// a run's platform, the row loop and the value printers. Every printer writes
// into the process's dump output buffer (tool/dump_out.h).
#pragma once

#include <cstdint>

#include "domain/datatypes.h"
#include "domain/zav_table.h"
#include "runtime/rc.h"
#include "runtime/tree.h"
#include "schema/schema.h"
#include "tool/dump_main.h"

// Prints the values found in bits bits at cell.
using DumpPrinter = void (*)(const uint8_t *cell, uint64_t bits);

struct DumpTypeNode {
    TreeNode node;
    DumpPrinter print;
    uint32_t type_id;  // key; duplicates allowed
};

struct DumpColumn {
    const char *name;  // display name, pointing into the column-spec argument
    DumpPrinter print;
    const ZAVColumn *col;  // owned reference
    VTypedecl td;
    uint32_t elem_bits;
    // ". <name>: ", the text after every row number, made once at open.
    char *prefix;
    uint32_t prefix_len;
};

// The names, printers and order of the printer tree's rows.
constexpr uint32_t kDumpTypeNameCount = 19;
extern const char *const DumpTypeNames[kDumpTypeNameCount];

RC DumpTable(const DumpParams *params, const ZAVTable *table, const VDatatypes *datatypes);
RC DumpTypePrintersMake(Tree *tree, const VDatatypes *datatypes);
// Frees the nodes and leaves the tree empty.
void DumpTypePrintersWhack(Tree *tree);
RC DumpDefaultColumns(const ZAVTable *table, DumpParams *params);
RC DumpColumnOpen(const Tree *tree, const char *spec, const ZAVTable *table, DumpColumn *column);
// Releases the column and frees its prefix.
void DumpColumnWhack(DumpColumn *column);
RC DumpRows(uint32_t count, const DumpParams *params, const DumpColumn *columns);
RC DumpRow(const DumpColumn *columns, uint32_t count, uint32_t row);

// The default lists, by platform (1, 2, 3 and any other non-zero value).
struct DumpDefaultList {
    const char *const *specs;
    uint32_t count;
};
DumpDefaultList DumpDefaultListFor(uint8_t platform);

void PrintText(const uint8_t *cell, uint64_t bits);
void PrintI8(const uint8_t *cell, uint64_t bits);
void PrintU8(const uint8_t *cell, uint64_t bits);
void PrintI16(const uint8_t *cell, uint64_t bits);
void PrintU16(const uint8_t *cell, uint64_t bits);
void PrintI32(const uint8_t *cell, uint64_t bits);
void PrintU32(const uint8_t *cell, uint64_t bits);
void PrintI64(const uint8_t *cell, uint64_t bits);
void PrintU64(const uint8_t *cell, uint64_t bits);
void PrintF32(const uint8_t *cell, uint64_t bits);
void PrintF64(const uint8_t *cell, uint64_t bits);
void PrintPlatform(const uint8_t *cell, uint64_t bits);
void PrintReadType(const uint8_t *cell, uint64_t bits);
void PrintReadFilter(const uint8_t *cell, uint64_t bits);
