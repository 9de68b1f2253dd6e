// Symbols and the symbol table: names mapped to objects through a stack of
// scopes, each a Tree of Symbols ordered by StringKeyCompare (shorter byte
// size first, then the bytes). The bottom scope may be an intrinsic scope,
// shared and never changed through the table.
//
// A namespace is a symbol whose object is the Tree of its members; entering
// it pushes that tree as a scope and makes it the current namespace, so new
// symbols are created inside it and record it as their dad. A qualified name
// is the dads' names from the outermost, each followed by ':', then the
// symbol's own name.
//
// A Symbol is one allocation: the record, then the name's bytes and a NUL.
#pragma once

#include <cstdint>

#include "runtime/rc.h"
#include "runtime/text.h"
#include "runtime/tree.h"
#include "runtime/vector.h"

struct Symbol {
    TreeNode n;  // links in its scope or namespace tree
    union {
        const void *obj = nullptr;
        Tree members;  // a namespace's members: the object is the tree itself
    };
    uint32_t spare;  // not used by the table
    Symbol *dad;     // the enclosing namespace, NULL at top level
    String name;     // refers to the copy behind the record
    uint32_t type;   // the caller's kind; namespaces carry the namespace token kind
};

struct SymbolTable {
    Symbol *ns;          // the current namespace or NULL
    Vector scopes;       // Tree pointers, the innermost last
    uint32_t intrinsic;  // read-only scopes at the bottom: 0 or 1
};

// Fills a record whose memory has name->size + 1 spare bytes behind it.
RC SymbolInit(Symbol *self, const String *name, uint32_t type, const void *obj);
RC SymbolMake(Symbol **out, const String *name, uint32_t type, const void *obj);
// Frees a symbol, a namespace after its members; fits TreeWhack.
void SymbolWhack(TreeNode *sym, void *data);
int SymbolCompareKey(const void *key, const TreeNode *sym);
// TreeFind(scope, name, SymbolCompareKey), without a call per node: a scope
// or a namespace's member tree; NULL for a NULL scope or name.
Symbol *SymbolScopeFind(const Tree *scope, const String *name);
int SymbolCompare(const TreeNode *item, const TreeNode *sym);

// The table owns none of its scopes' trees; whack them with SymbolWhack.
RC SymbolTableInit(SymbolTable *self, const Tree *intrinsic);
// Frees the table's own scope array; the trees stay with their owners.
void SymbolTableWhack(SymbolTable *self);

RC SymbolTablePushScope(SymbolTable *self, const Tree *scope);
// Never below the intrinsic scopes.
void SymbolTablePopScope(SymbolTable *self);
RC SymbolTablePushNamespace(SymbolTable *self, Symbol *ns);
void SymbolTablePopNamespace(SymbolTable *self);

// Returns an existing namespace of that name in the innermost scope, or
// makes one there.
RC SymbolTableCreateNamespace(SymbolTable *self, Symbol **ns, const String *name);
RC SymbolTableCreateSymbol(SymbolTable *self, Symbol **sym, const String *name, uint32_t type,
                           const void *obj);
// Creates a symbol of the same name under the same namespace path as sym
// (typically one of another table); the table's scopes and current namespace
// are as before afterwards, also on failure.
RC SymbolTableDupSymbol(SymbolTable *self, Symbol **dup, const Symbol *sym, uint32_t type,
                        const void *obj);
// Unlinks sym (not freed); namespaces it leaves empty go too and are freed.
RC SymbolTableRemoveSymbol(SymbolTable *self, const Symbol *sym);

// Every scope, innermost first.
Symbol *SymbolTableFind(const SymbolTable *self, const String *name);
// The innermost scope.
Symbol *SymbolTableFindLocal(const SymbolTable *self, const String *name);
// The intrinsic scopes.
Symbol *SymbolTableFindIntrinsic(const SymbolTable *self, const String *name);
// The first scope above the intrinsic ones, then the intrinsic ones.
Symbol *SymbolTableFindGlobal(const SymbolTable *self, const String *name);
// This table's symbol with the same qualified name as sym.
Symbol *SymbolTableFindSymbol(const SymbolTable *self, const Symbol *sym);
// The next symbol of sym's name in a scope further out. pos (may be NULL)
// carries the scope position between calls: 0 or out of range starts below
// the scope that holds sym; the result's scope index + 1 is stored, 0 when
// nothing is found.
Symbol *SymbolTableFindNext(const SymbolTable *self, const Symbol *sym, uint32_t *pos);
