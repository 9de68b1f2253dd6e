// The readers shared by the function and physical encoding statements:
// parameter lists, script bodies, the records' life and the insertion of a
// declaration among the versions of its name. Internal to the schema library.
#pragma once

#include "schema/parser.h"

// A zeroed function record with its vectors ready.
VSchemaFunction *SchemaFunctionMake();
void SchemaFunctionInit(VSchemaFunction *f);
// Frees what the record owns; shared parameters stay with their owner.
void SchemaFunctionWhack(VSchemaFunction *f, bool shared);
// Freeing with the schema (which has freed its type parameters first), and
// dropping a declaration while the schema lives: the type parameters it made
// stay in the schema without the names that went with its scope.
void SchemaFunctionFree(void *item, void *data);
void SchemaPhysicalFree(void *item, void *data);
void SchemaForgetTypeParams(VSchemaFunction *f);
void SchemaFunctionDrop(void *item, void *data);
void SchemaPhysicalDrop(void *item, void *data);

// Whether the current token can begin a type expression.
bool SchemaStartsType(const SchemaParser *p);
// "<" schema-params ">": the current token is "<".
RC SchemaReadSchemaParams(SchemaParser *p, VSchemaFunction *f);
// "<" factory-params ">": the current token is "<".
RC SchemaReadFactParams(SchemaParser *p, VSchemaFunction *f);
// "{" statements "}" with the record's scopes pushed by the caller.
RC SchemaReadScript(SchemaParser *p, VSchemaFunction *f);
// Pushes the record's schema-parameter and parameter scopes.
RC SchemaPushFunctionScopes(SchemaParser *p, VSchemaFunction *f);
void SchemaPopFunctionScopes(SchemaParser *p);
// "#" version for a name of the kind; the current token is "#".
RC SchemaReadDeclVersion(SchemaParser *p, bool maj_min_only, uint32_t *version);
// When the name token resolved to a schema parameter, looks it up again
// without the schema-parameter scope.
void SchemaRelookupOutsideParams(SchemaParser *p);

// Enters a declaration under its name's overloads (made when missing) and
// among the schema's declarations; an older one of the same major declared
// in this schema is replaced and destroyed, a newer or equal one keeps its
// place and the new one is destroyed.
struct SchemaDeclKind {
    Vector VSchema::*decls;
    Vector VSchema::*names;
    uint32_t block;
    uint32_t (*version)(const void *decl);
    uint32_t *(*id)(void *decl);
    const Symbol *(*name)(const void *decl);
    void (*destroy)(void *decl, void *data);
};
template <typename T>
constexpr SchemaDeclKind SchemaDeclKindOf(Vector VSchema::*decls, Vector VSchema::*names,
                                          uint32_t block, void (*destroy)(void *decl, void *data)) {
    return SchemaDeclKind{decls,
                          names,
                          block,
                          [](const void *d) { return static_cast<const T *>(d)->version; },
                          [](void *d) { return &static_cast<T *>(d)->id; },
                          [](const void *d) { return static_cast<const T *>(d)->name; },
                          destroy};
}
// kept (may be NULL) tells whether decl is in the schema afterwards.
RC SchemaEnterDecl(SchemaParser *p, const SchemaDeclKind *kind, Symbol *sym, void *decl,
                   bool *kept = nullptr);
// Keeps a replaced declaration alive until the schema is destroyed.
RC SchemaRetireDecl(VSchema *schema, void *decl, void (*destroy)(void *decl, void *data));
void SchemaFreeRetired(VSchema *schema);

// Pops what it pushed when the statement ends, however it ends.
struct ScopeGuard {
    SchemaParser *p;
    uint32_t pushed = 0;
    explicit ScopeGuard(SchemaParser *parser) : p(parser) {}
    RC Push(const Tree *scope) {
        RC rc = SymbolTablePushScope(&p->tbl, scope);
        if (rc != 0)
            return SchemaLocation(p, LogLevelInt,
                                  RC(rcWEX, rcSchema, rcParsing, rcMemory, rcExhausted));
        ++pushed;
        return 0;
    }
    void Pop() {
        if (pushed == 0) return;
        SymbolTablePopScope(&p->tbl);
        --pushed;
    }
    ~ScopeGuard() {
        while (pushed != 0) Pop();
    }
};

// Unlinks and frees a symbol made for a declaration that then failed.
void SchemaDropSymbol(SchemaParser *p, Symbol *sym);
