#include "runtime/memory.h"
#include "schema/function_parser.h"

namespace {

constexpr RC kNoMemory = RC(rcWEX, rcSchema, rcParsing, rcMemory, rcExhausted);

void TableInit(VSchemaTable *t) {
    VectorInit(&t->parents, 0, 4);
    VectorInit(&t->overrides, 0, 4);
    VectorInit(&t->col, 0, 16);
    VectorInit(&t->cname, 0, 16);
    VectorInit(&t->phys, 0, 16);
    VectorInit(&t->prod, 0, 64);
    VectorInit(&t->vprods, 1, 16);
    VectorInit(&t->syms, 1, 32);
}

// Inheritance and the inner statements are not read yet: refuse them rather
// than skip what follows.
RC Unsupported(SchemaParser *p) {
    return SchemaLocation(p, LogLevelErr, RC(rcWEX, rcSchema, rcParsing, rcToken, rcUnsupported));
}

RC ReadTable(SchemaParser *p, VSchemaTable *t, Symbol **sym, bool *fresh) {
    RC rc = SchemaDeclareName(p, symTable, nullptr, sym);
    if (rc == 0) {
        *fresh = true;
    } else if (GetRCState(rc) == rcExists && SchemaIs(p, symTable)) {
        *sym = p->cur.t.sym;
    } else {
        *sym = nullptr;
        return SchemaReport(p, rc, "table name");
    }
    t->name = *sym;
    rc = SchemaNext(p);
    if (rc == 0 && !SchemaIs(p, tokHash)) rc = SchemaExpected(p, LogLevelErr, "#");
    if (rc == 0) rc = SchemaReadDeclVersion(p, false, &t->version);
    if (rc != 0) return rc;
    if (SchemaIs(p, tokAssign)) return Unsupported(p);
    rc = SchemaExpect(p, tokLeftBrace, "{");
    while (rc == 0 && !SchemaIs(p, tokRightBrace)) {
        if (SchemaIs(p, tokEnd)) return SchemaExpected(p, LogLevelErr, "}");
        if (!SchemaIs(p, tokSemicolon)) return Unsupported(p);
        rc = SchemaNext(p);
    }
    return rc != 0 ? rc : SchemaNext(p);
}

const SchemaDeclKind kTableKind = SchemaDeclKindOf<VSchemaTable>(&VSchema::tables, &VSchema::table_names, 4,
                                                                  SchemaTableFree);

}  // namespace

void SchemaTableFree(void *item, void *) {
    auto *t = static_cast<VSchemaTable *>(item);
    if (t == nullptr) return;
    VSchemaExprRelease(t->limit);
    VectorWhack(&t->parents, nullptr, nullptr);
    VectorWhack(&t->overrides, nullptr, nullptr);
    VectorWhack(&t->col, nullptr, nullptr);
    VectorWhack(&t->cname, nullptr, nullptr);
    VectorWhack(&t->phys, nullptr, nullptr);
    VectorWhack(&t->prod, nullptr, nullptr);
    VectorWhack(&t->vprods, nullptr, nullptr);
    VectorWhack(&t->syms, nullptr, nullptr);
    MemFree(t);
}

RC SchemaParseTable(SchemaParser *p) {
    auto *t = static_cast<VSchemaTable *>(MemAllocZero(1, sizeof(VSchemaTable)));
    if (t == nullptr) return SchemaLocation(p, LogLevelInt, kNoMemory);
    TableInit(t);
    Symbol *sym = nullptr;
    bool fresh = false;
    RC rc = ReadTable(p, t, &sym, &fresh);
    if (rc != 0) {
        SchemaTableFree(t, nullptr);
        if (fresh) SchemaDropSymbol(p, sym);
        return rc;
    }
    return SchemaEnterDecl(p, &kTableKind, sym, t);
}
