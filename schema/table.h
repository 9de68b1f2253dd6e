// The table records' life and the inheritance steps shared by the table
// statement and the run-time extension of a table. Internal to the schema
// library.
#pragma once

#include "schema/parser.h"

// Ancestors one table may have.
constexpr uint32_t kMaxTableAncestors = 1024;

void SchemaTableInit(VSchemaTable *t, uint32_t override_block);
// Writes the table's id into its members, new column names and virtual names.
void SchemaTableSetId(VSchemaTable *t);
// Adds a direct parent with its column names and overrides; a name that the
// new branch shares with the tables so far is given through dup.
RC SchemaTableAddParent(VSchemaTable *t, const VSchemaTable *dad, const Symbol **dup);
// Points every inherited virtual name at what provides it in tbl's scopes
// (the table's own innermost), or at a copy in the table's own scope.
RC SchemaTableResolveVirtuals(SymbolTable *tbl, VSchemaTable *t);
void SchemaVirtualSetId(Symbol *sym, VCtxId cid);
