// The schema statement parser's state and the steps shared by the statement,
// type and expression readers. Internal to the schema library.
#pragma once

#include <cstdint>

#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/symbol.h"
#include "runtime/token.h"
#include "schema/expression.h"
#include "schema/schema.h"

// Older forms of the language, set by a version statement below 1.0.
enum : uint32_t {
    kCompatUntypedFormals = 1,
    kCompatFactoryInParens = 2,
    kCompatFunctionIsExtern = 4,
};

constexpr uint32_t kSchemaVersion1 = 0x01000000;

// Nesting limits for hostile text: expressions and include files.
constexpr uint32_t kMaxExprDepth = 200;
constexpr uint32_t kMaxIncludeDepth = 32;
// Namespaces in one qualified name; symbols of deeper names would be freed
// and printed recursively.
constexpr uint32_t kMaxNamespaceDepth = 64;

// How an identifier is looked up when it is scanned.
enum SchemaLookup {
    kLookupNone,     // not at all
    kLookupFull,     // every scope, innermost first
    kLookupLocal,    // the innermost scope only (inside a namespace)
    kLookupDeclare,  // the innermost scope, then the intrinsic one
};

// A token whose text is a private copy, so it stays valid when the reader
// refills or moves its buffer.
struct SchemaToken {
    Token t;
    char *buf;
    uint32_t cap;
    uint32_t raw_id;     // the kind as scanned, before any lookup
    const char *origin;  // where the text stood in the source buffer
};

struct SchemaParser {
    VSchema *schema;
    SymbolTable tbl;
    TokenText txt;
    TokenSource src;
    SchemaToken cur;
    SchemaToken ahead[2];  // scanned, not yet looked up
    uint32_t nahead;
    uint32_t version;
    uint32_t flags;
    uint32_t depth;             // expression nesting
    uint32_t include_depth;     // include files above this text
    bool reported;              // an error message was logged: the parse ends
    TokenTextReadFn user_read;  // the caller's reader behind the text's
    void *user_data;
    RC read_rc;  // the first failed read
};

// Symbol table of the chain's scopes: the root's as the intrinsic scope, the
// schema's own innermost.
RC SchemaPushScopes(SymbolTable *tbl, const VSchema *schema);

RC SchemaParserInit(SchemaParser *p, VSchema *schema, const char *name, const char *text,
                    size_t bytes, TokenTextReadFn reader, void *data);
void SchemaParserWhack(SchemaParser *p);
RC SchemaParseStatements(SchemaParser *p);
// The statements after their keywords: a function of the kind (0 while its
// body decides), and a physical encoding.
RC SchemaParseFunction(SchemaParser *p, uint32_t kind, bool validate);
RC SchemaParsePhysical(SchemaParser *p);
RC SchemaParseTable(SchemaParser *p);
void SchemaTableFree(void *item, void *data);
RC SchemaParseDatabase(SchemaParser *p);
void SchemaDatabaseFree(void *item, void *data);
RC SchemaParseFileAt(VSchema *schema, uint32_t include_depth, const char *path, va_list args);

// Tokens.
RC SchemaNext(SchemaParser *p, SchemaLookup lookup = kLookupFull);
// Looks the current token up again from its scanned kind.
void SchemaRelookup(SchemaParser *p, SchemaLookup lookup);
inline uint32_t SchemaTokId(const SchemaParser *p) {
    return p->cur.t.id;
}
inline bool SchemaIs(const SchemaParser *p, uint32_t id) {
    return p->cur.t.id == id;
}
inline bool SchemaIsNewIdent(const SchemaParser *p) {
    return p->cur.t.id == tokIdent && p->cur.t.sym == nullptr;
}
// The next token after the current one, scanned but not consumed.
RC SchemaPeek(SchemaParser *p, uint32_t at, const Token **tok);
// Joins a '.' and an identifier written right after it into ".name".
bool SchemaJoinPeriodName(SchemaParser *p);

// Messages; each returns the RC the caller passes on.
RC SchemaExpected(SchemaParser *p, LogLevel level, const char *expected);
RC SchemaLocation(SchemaParser *p, LogLevel level, RC rc);
// The expected-token message for an rcUnexpected rc, else the location one.
RC SchemaReport(SchemaParser *p, RC rc, const char *expected);
RC SchemaExpect(SchemaParser *p, uint32_t id, const char *expected, bool required = true);
void SchemaLogTdb(const char *what);

// Names.
RC SchemaReadName(SchemaParser *p);
RC SchemaDeclareName(SchemaParser *p, uint32_t kind, const void *obj, Symbol **sym);

// Types.
RC SchemaReadDim(SchemaParser *p, uint32_t *dim);
RC SchemaReadTypename(SchemaParser *p, uint32_t *type_id);
RC SchemaReadTypedecl(SchemaParser *p, VTypedecl *td);
RC SchemaReadTypeOrTypeset(SchemaParser *p, VTypedecl *td);
RC SchemaReadFmtdecl(SchemaParser *p, VFormatdecl *fd);

// Expressions.
RC SchemaConstExpr(SchemaParser *p, VSchemaExpr **expr);
RC SchemaTypeExpr(SchemaParser *p, VSchemaExpr **expr, bool allow_star);
// A zeroed expression record of a kind with one reference.
template <typename T>
T *SchemaNewExpr(uint32_t kind) {
    auto *e = static_cast<T *>(MemAllocZero(1, sizeof(T)));
    if (e != nullptr) {
        e->dad.kind = kind;
        e->dad.refcount.store(1);
    }
    return e;
}

typedef RC (*SchemaExprReader)(SchemaParser *p, VSchemaExpr **expr);
// "(" type ")" and an operand read by the context's reader.
RC SchemaCastExpr(SchemaParser *p, VSchemaExpr **expr, SchemaExprReader operand);
// The depth guard of nested expressions; false (and an RC) when too deep.
bool SchemaEnter(SchemaParser *p, RC *rc);
inline void SchemaLeave(SchemaParser *p) {
    --p->depth;
}
struct SchemaDepthGuard {
    SchemaParser *p;
    RC rc = 0;
    bool ok;
    explicit SchemaDepthGuard(SchemaParser *parser) : p(parser) { ok = SchemaEnter(p, &rc); }
    ~SchemaDepthGuard() { SchemaLeave(p); }
};

// The contexts that read references, calls and alternatives.
RC SchemaCondExpr(SchemaParser *p, VSchemaExpr **expr);
RC SchemaGeneralExpr(SchemaParser *p, VSchemaExpr **expr);
RC SchemaCallParam(SchemaParser *p, VSchemaExpr **expr);
RC SchemaFactArg(SchemaParser *p, VSchemaExpr **expr);
RC SchemaSchemaArg(SchemaParser *p, VSchemaExpr **expr);
RC SchemaCallExpr(SchemaParser *p, VSchemaExpr **expr);
RC SchemaPhysEncExpr(SchemaParser *p, VSchemaExpr **expr);
RC SchemaTypeOrUntypedExpr(SchemaParser *p, VSchemaExpr **expr);
RC SchemaMakeSymExpr(VSchemaExpr **expr, uint32_t kind, const Symbol *sym, bool alt = false);

// The declaration of an overloaded name for a version: the one of the same
// major that is not older.
const void *SchemaFindVersion(const VSchemaOverloads *o, uint32_t kind, uint32_t version);

// VSchemaFind over the scopes already in p's table.
const void *SchemaFindIn(SchemaParser *p, const VSchemaOverloads **name, uint32_t *type,
                         VTypedecl *cast, bool dflt);

RC SchemaMakeConst(VSchemaExpr **expr, uint32_t type_id, uint32_t count, uint32_t elem_bits,
                   const void *data);
