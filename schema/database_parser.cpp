// The database statement: a database's name, version, optional parent and
// its members, each a table or a database under a name; and the lookup of
// names inside a database.
#include <cstring>

#include "runtime/memory.h"
#include "schema/function_parser.h"

namespace {

constexpr RC kNoMemory = RC(rcWEX, rcSchema, rcParsing, rcMemory, rcExhausted);
// Parents deeper than this are refused: their scopes are pushed one by one.
constexpr uint32_t kMaxDatabaseDepth = 1024;

// Frees the member record alone. Its name symbol belongs to a scope, and the declaration it points
// at is only referenced.
void FreeMember(void *item, void *) {
    MemFree(item);
}

// The database's ancestors, the root database first.
RC PushDatabaseScopes(SymbolTable *tbl, const VSchemaDatabase *db) {
    // Follows the parents from db upwards, then pushes in reverse. For C with parent B and
    // grandparent A the chain is C, B, A and the pushes are A, B, C, which leaves C innermost. A
    // chain that is too deep is refused before anything is pushed, but a failed push leaves the
    // earlier scopes in place for the caller to remove.
    const VSchemaDatabase *chain[kMaxDatabaseDepth];
    uint32_t depth = 0;
    for (const VSchemaDatabase *at = db; at != nullptr; at = at->dad) {
        if (depth == kMaxDatabaseDepth)
            return RC(rcWEX, rcSchema, rcParsing, rcDatabase, rcExcessive);
        chain[depth++] = at;
    }
    while (depth-- > 0) {
        RC rc = SymbolTablePushScope(tbl, &chain[depth]->scope);
        if (rc != 0) return kNoMemory;
    }
    return 0;
}

// typename ["#" version]: the declaration of a table or database name.
RC Typename(SchemaParser *p, uint32_t kind, const char *expected, const void **decl) {
    *decl = nullptr;
    RC rc = 0;
    // After a namespace token SchemaReadName moves on to the rest of the qualified name. A failure
    // there and a symbol of the wrong kind give the same "expected" report.
    if ((SchemaIs(p, tokNamespace) && SchemaReadName(p) != 0) || !SchemaIs(p, kind))
        return SchemaExpected(p, LogLevelErr, expected);
    // A name made by this very statement has no declarations yet.
    const auto *o = static_cast<const VSchemaOverloads *>(p->cur.t.sym->obj);
    // The overloads were taken from the current token above, because this call replaces it.
    rc = SchemaNext(p);
    bool requested = false;
    uint32_t version = 0;
    if (rc == 0 && SchemaIs(p, tokHash)) {
        rc = SchemaReadDeclVersion(p, false, &version);
        requested = true;
    }
    if (rc != 0) return rc;
    // With "#" the requested version is looked up; without it the last declaration in the list is
    // used. A name with no declarations fails in both cases, after any version has been read.
    if (o != nullptr)
        *decl = requested ? SchemaFindVersion(o, kind, version)
                          : (o->items.len != 0 ? VectorLast(&o->items) : nullptr);
    if (*decl == nullptr) {
        const RC missing = kind == symTable
                               ? RC(rcWEX, rcSchema, rcParsing, rcTable, rcNotFound)
                               : RC(rcWEX, rcSchema, rcParsing, rcDatabase, rcNotFound);
        return SchemaLocation(p, LogLevelErr, missing);
    }
    return 0;
}

// Reads [template] table or database, a typename, the member's name and ";". The new record
// belongs to this function until VectorAppend succeeds, so each earlier error frees it; after that
// db owns it and SchemaDatabaseFree releases it.
RC Member(SchemaParser *p, VSchemaDatabase *db) {
    const bool tmpl = SchemaIs(p, kw_template);
    RC rc = tmpl ? SchemaNext(p) : 0;
    if (rc != 0) return rc;
    const bool table = SchemaIs(p, kw_table);
    if (!table && !SchemaIs(p, kw_database))
        return SchemaExpected(p, LogLevelErr, "table or database");
    rc = SchemaNext(p);
    if (rc != 0) return rc;
    const void *decl;
    rc = Typename(p, table ? symTable : symDatabase, table ? "table typename" : "database typename",
                  &decl);
    if (rc != 0) return rc;
    const uint32_t kind = table ? symTableMember : symDbMember;
    Symbol *sym = p->cur.t.sym;
    auto *m = static_cast<VSchemaDbMember *>(MemAllocZero(1, sizeof(VSchemaDbMember)));
    if (m == nullptr) return SchemaLocation(p, LogLevelInt, kNoMemory);
    m->decl = decl;
    m->tmpl = tmpl;
    // A forward or virtual name already has a symbol, which is turned into the member in place.
    // Other names must be new and get a symbol of their own.
    if (SchemaIs(p, symForward) || SchemaIs(p, symVirtual)) {
        sym->type = kind;
        sym->obj = m;
    } else {
        SchemaRelookup(p, kLookupDeclare);
        if (!SchemaIsNewIdent(p)) {
            MemFree(m);
            // A name that is already a member of this kind is rejected as well, only with a
            // different text.
            if (SchemaIs(p, kind))
                return SchemaExpected(
                    p, LogLevelErr,
                    table ? "undefined table member name" : "undefined database member name");
            return SchemaExpected(p, LogLevelErr,
                                  table ? "table member name" : "database member name");
        }
        if (SymbolTableCreateSymbol(&p->tbl, &sym, &p->cur.t.str, kind, m) != 0) {
            MemFree(m);
            return SchemaLocation(p, LogLevelInt, kNoMemory);
        }
    }
    m->name = sym;
    // Appending also sets m->id, which continues from the start value the vector was given in
    // ReadDatabase or SchemaParseDatabase.
    if (VectorAppend(table ? &db->tbl : &db->db, &m->id, m) != 0) {
        // The symbol stays in the scope, which the failed record frees.
        sym->obj = nullptr;
        MemFree(m);
        return SchemaLocation(p, LogLevelInt, kNoMemory);
    }
    rc = SchemaNext(p);
    return rc != 0 ? rc : SchemaExpect(p, tokSemicolon, ";");
}

RC Body(SchemaParser *p, VSchemaDatabase *db) {
    ScopeGuard scopes(p);
    const uint32_t before = p->tbl.scopes.len;
    RC rc = PushDatabaseScopes(&p->tbl, db);
    // Measured from the table and set before rc is tested, so that the guard's count is right even
    // when only some of the scopes were pushed.
    scopes.pushed = p->tbl.scopes.len - before;
    if (rc != 0)
        return SchemaLocation(p, GetRCState(rc) == rcExhausted ? LogLevelInt : LogLevelErr, rc);
    rc = SchemaExpect(p, tokLeftBrace, "{");
    while (rc == 0 && !SchemaIs(p, tokRightBrace)) {
        if (SchemaIs(p, tokSemicolon))
            rc = SchemaNext(p);
        else
            rc = Member(p, db);
    }
    if (rc != 0) return rc;
    while (scopes.pushed != 0) scopes.Pop();
    return SchemaNext(p);
}

// Reads name "#" version, an optional "=" parent, and the body. A name that already stands for a
// database is reused for a further version. fresh is true only when this statement made the
// symbol, which tells the caller whether it may drop it on failure.
RC ReadDatabase(SchemaParser *p, VSchemaDatabase *db, Symbol **sym, bool *fresh) {
    RC rc = SchemaDeclareName(p, symDatabase, nullptr, sym);
    if (rc == 0) {
        *fresh = true;
    } else if (GetRCState(rc) == rcExists && SchemaIs(p, symDatabase)) {
        *sym = p->cur.t.sym;
    } else {
        *sym = nullptr;
        return SchemaReport(p, rc, "database name");
    }
    db->name = *sym;
    rc = SchemaNext(p);
    if (rc == 0 && !SchemaIs(p, tokHash)) rc = SchemaExpected(p, LogLevelErr, "#");
    if (rc == 0) rc = SchemaReadDeclVersion(p, false, &db->version);
    if (rc != 0) return rc;
    if (SchemaIs(p, tokAssign)) {
        rc = SchemaNext(p);
        const void *dad = nullptr;
        if (rc == 0) rc = Typename(p, symDatabase, "database name", &dad);
        if (rc != 0) return rc;
        db->dad = static_cast<const VSchemaDatabase *>(dad);
        // Member ids continue the parent's.
        VectorInit(&db->db, db->dad->db.start + db->dad->db.len, 8);
        VectorInit(&db->tbl, db->dad->tbl.start + db->dad->tbl.len, 8);
    }
    return Body(p, db);
}

const SchemaDeclKind kDatabaseKind = SchemaDeclKindOf<VSchemaDatabase>(
    &VSchema::databases, &VSchema::database_names, 4, SchemaDatabaseFree);

}  // namespace

// Frees the scope's symbols, the member records and the database itself. The parent is only
// referenced and stays. Null is accepted.
void SchemaDatabaseFree(void *item, void *) {
    auto *db = static_cast<VSchemaDatabase *>(item);
    if (db == nullptr) return;
    TreeWhack(&db->scope, SymbolWhack, nullptr);
    VectorWhack(&db->db, FreeMember, nullptr);
    VectorWhack(&db->tbl, FreeMember, nullptr);
    MemFree(db);
}

// On failure the half-built database is freed here, and its symbol is dropped only if this
// statement created it; a reused symbol still serves the earlier versions. After success the
// record is handed to SchemaEnterDecl and no clean-up is done here.
RC SchemaParseDatabase(SchemaParser *p) {
    auto *db = static_cast<VSchemaDatabase *>(MemAllocZero(1, sizeof(VSchemaDatabase)));
    if (db == nullptr) return SchemaLocation(p, LogLevelInt, kNoMemory);
    // Ids start at 0 for a database without a parent; ReadDatabase sets new starts when there is
    // one.
    VectorInit(&db->db, 0, 8);
    VectorInit(&db->tbl, 0, 8);
    Symbol *sym = nullptr;
    bool fresh = false;
    RC rc = ReadDatabase(p, db, &sym, &fresh);
    if (rc != 0) {
        SchemaDatabaseFree(db, nullptr);
        if (fresh) SchemaDropSymbol(p, sym);
        return rc;
    }
    return SchemaEnterDecl(p, &kDatabaseKind, sym, db);
}

const void *VSchemaDatabaseFind(const VSchemaDatabase *self, const VSchema *schema,
                                const VSchemaOverloads **name, uint32_t *type, const char *text,
                                const char *ctx) {
    // Cleared before the arguments are tested, so a null argument or a failed set-up leaves null
    // and 0 rather than old values.
    if (name != nullptr) *name = nullptr;
    if (type != nullptr) *type = 0;
    if (self == nullptr || schema == nullptr || text == nullptr) return nullptr;
    SchemaParser p;
    if (SchemaParserInit(&p, const_cast<VSchema *>(schema), ctx, text, std::strlen(text), nullptr,
                         nullptr) != 0)
        return nullptr;
    const void *found = nullptr;
    // Uses a temporary parser over text, with the scopes of self and its ancestors pushed first so
    // that their names can be found. A failed push yields null, and the parser is still released
    // below.
    if (PushDatabaseScopes(&p.tbl, self) == 0) found = SchemaFindIn(&p, name, type, nullptr, false);
    SchemaParserWhack(&p);
    return found;
}
