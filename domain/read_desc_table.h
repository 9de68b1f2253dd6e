// The table and cursor services that the READ_n layout and the name lookup
// need at their factories and rows: the table's metadata, a text index of
// the table, a cursor parameter. They are reached through this record so
// that the functions stay testable over db/ objects alone; the default
// record asks the engine's table and cursor.
#pragma once

#include <cstddef>

#include "runtime/rc.h"

struct BitBuffer;
struct KIndex;
struct KMetadata;
struct VCursor;
struct VTable;

struct ZAVTableServices {
    // A new reference on the table's metadata.
    RC (*open_metadata)(const VTable *table, const KMetadata **meta);
    // A new reference on the table's index of that name (size bytes, no NUL).
    RC (*open_index)(const VTable *table, const KIndex **idx, const char *name, size_t size);
    // The parameter's value (8-bit text) while the cursor lives; rcName
    // rcNotFound when it is not set.
    RC (*find_param)(const VCursor *cursor, const char *name, const BitBuffer **value);
};

const ZAVTableServices *ZAVTableServicesGet();
// NULL restores the default. Not synchronised: set before any cursor reads.
void ZAVTableServicesSet(const ZAVTableServices *services);
