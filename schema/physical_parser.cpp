// The physical encoding statement: column type, version, parameters shared
// by the decode and encode bodies, and the clauses between braces.
#include <cstring>

#include "runtime/memory.h"
#include "schema/function_parser.h"

namespace {

// Replaces whatever code a failed allocation, vector or symbol call returned.
constexpr RC kNoMemory = RC(rcWEX, rcSchema, rcParsing, rcMemory, rcExhausted);

// The check comes first so that a token that cannot begin a type is reported as a missing column
// typedecl. The type read is kept in ph->td until SchemaPhysicalFree releases it.
RC ReadColumnType(SchemaParser *p, VSchemaPhysical *ph) {
    if (!SchemaStartsType(p)) return SchemaExpected(p, LogLevelErr, "column typedecl");
    return SchemaTypeExpr(p, &ph->td, false);
}

// The encode record refers to the decode's schema and factory parameters;
// its parameter scope gets its own symbols for the same objects.
RC ShareParams(SchemaParser *p, VSchemaPhysical *ph) {
    VSchemaFunction *dec = &ph->decode, *enc = &ph->encode;
    // Copies only the head of the scope, so both records lead to the same schema parameter
    // symbols.
    enc->sscope = dec->sscope;
    enc->fact.mandatory = dec->fact.mandatory;
    enc->fact.vararg = dec->fact.vararg;
    RC rc = VectorCopy(&dec->type, &enc->type);
    if (rc == 0) rc = VectorCopy(&dec->schem, &enc->schem);
    if (rc == 0) rc = VectorCopy(&dec->fact.parms, &enc->fact.parms);
    if (rc != 0) return SchemaLocation(p, LogLevelInt, kNoMemory);
    ScopeGuard scopes(p);
    rc = scopes.Push(&enc->fscope);
    for (TreeNode *n = TreeFirst(&dec->fscope); rc == 0 && n != nullptr; n = TreeNodeNext(n)) {
        // The cast relies on a Symbol beginning with its tree node.
        const auto *sym = reinterpret_cast<const Symbol *>(n);
        Symbol *dup;
        if (SymbolTableDupSymbol(&p->tbl, &dup, sym, sym->type, sym->obj) != 0)
            rc = SchemaLocation(p, LogLevelInt, kNoMemory);
    }
    return rc;
}

// One body: the input "@" as the only formal parameter, then a script.
RC ReadBody(SchemaParser *p, VSchemaFunction *f) {
    auto *input = static_cast<VSchemaProduction *>(MemAllocZero(1, sizeof(VSchemaProduction)));
    // Until the append succeeds nothing else holds input, so the failure path frees it; from then
    // on it belongs to f's parameter list.
    if (input == nullptr || VectorAppend(&f->func.parms, nullptr, input) != 0) {
        MemFree(input);
        return SchemaLocation(p, LogLevelInt, kNoMemory);
    }
    f->func.mandatory = 1;
    ScopeGuard scopes(p);
    RC rc = SchemaPushFunctionScopes(p, f);
    if (rc != 0) return rc;
    // SchemaPushFunctionScopes pushed two scopes without the guard, so the guard is given the
    // count and can pop them on every return below.
    scopes.pushed = 2;
    String at;
    StringInit(&at, "@", 1, 1);
    Symbol *sym;
    if (SymbolTableCreateSymbol(&p->tbl, &sym, &at, symFormalParam, input) != 0)
        return SchemaLocation(p, LogLevelInt, kNoMemory);
    // The type of the input stays unset here; for an encode body ReadClauses fills it in
    // afterwards.
    input->name = sym;
    return SchemaReadScript(p, f);
}

// Starts on the keyword and reads "= name ( ) ;".
RC ReadRowLength(SchemaParser *p, VSchemaPhysical *ph) {
    RC rc = SchemaNext(p);
    if (rc == 0) rc = SchemaExpect(p, tokAssign, "=");
    if (rc != 0) return rc;
    // A plain name was already looked up when scanned; one that starts with a namespace must first
    // be read to its end.
    if ((SchemaIs(p, tokNamespace) && SchemaReadName(p) != 0) || !SchemaIs(p, symRowLengthFunc))
        return SchemaExpected(p, LogLevelErr, "row length function expression");
    const auto *o = static_cast<const VSchemaOverloads *>(p->cur.t.sym->obj);
    // No version can be written here, so the last overload in the list is taken. A name without
    // any overload is reported as not found.
    ph->row_length = o != nullptr && o->items.len != 0
                         ? static_cast<const VSchemaFunction *>(VectorLast(&o->items))
                         : nullptr;
    if (ph->row_length == nullptr)
        return SchemaLocation(p, LogLevelErr,
                              RC(rcWEX, rcSchema, rcParsing, rcFunction, rcNotFound));
    rc = SchemaNext(p);
    if (rc == 0) rc = SchemaExpect(p, tokLeftParen, "(");
    if (rc == 0) rc = SchemaExpect(p, tokRightParen, ")");
    return rc != 0 ? rc : SchemaExpect(p, tokSemicolon, ";");
}

// Clauses may come in either order, each at most once, with stray semicolons between them. The
// flags make a second decode or encode fall through to the error branch. An encode clause is
// refused when no_hdr is set, and a row length is accepted only then.
RC ReadClauses(SchemaParser *p, VSchemaPhysical *ph) {
    RC rc = SchemaExpect(p, tokLeftBrace, "{");
    bool dec = false, enc = false, row_length = false;
    while (rc == 0 && !SchemaIs(p, tokRightBrace)) {
        if (SchemaIs(p, tokSemicolon)) {
            rc = SchemaNext(p);
        } else if (!dec && SchemaIs(p, kw_decode)) {
            dec = true;
            rc = SchemaNext(p);
            if (rc == 0) rc = ReadBody(p, &ph->decode);
        } else if (!enc && !ph->no_hdr && SchemaIs(p, kw_encode)) {
            enc = true;
            rc = SchemaNext(p);
            if (rc == 0) rc = ReadBody(p, &ph->encode);
        } else if (!row_length && ph->no_hdr && SchemaIs(p, kw___row_length)) {
            row_length = true;
            rc = ReadRowLength(p, ph);
        } else {
            const char *expected = dec && enc   ? "}"
                                   : dec        ? "encode"
                                   : enc        ? "decode"
                                   : ph->no_hdr ? "decode"
                                                : "decode or encode";
            rc = SchemaExpected(p, LogLevelErr, expected);
        }
    }
    if (rc != 0) return rc;
    // A decode body is required; leaving out encode merely makes the encoding read-only.
    if (!dec) return SchemaExpected(p, LogLevelErr, "decode");
    if (!enc) {
        ph->read_only = 1;
    } else {
        // ReadBody put the "@" input in as the first parameter. It takes the column type, with a
        // reference of its own because ph->td is released separately.
        auto *input = static_cast<VSchemaProduction *>(VectorFirst(&ph->encode.func.parms));
        VSchemaExprAddRef(ph->td);
        input->type = ph->td;
    }
    return SchemaNext(p);
}

// Reads the head, then the bodies. Through sym and fresh the caller learns which name was used and
// whether this statement created it, which it needs to undo a failure.
RC ReadPhysical(SchemaParser *p, VSchemaPhysical *ph, Symbol **sym, bool *fresh) {
    VSchemaFunction *dec = &ph->decode;
    ScopeGuard scopes(p);
    RC rc = 0;
    if (SchemaIs(p, tokLeftAngle)) {
        rc = scopes.Push(&dec->sscope);
        if (rc == 0) rc = SchemaReadSchemaParams(p, dec);
        if (rc == 0) rc = ReadColumnType(p, ph);
        if (rc != 0) return rc;
        scopes.Pop();
        // The token after the type was scanned while the schema parameters were in scope, so it
        // may have matched one of them; it is looked up again now that they are gone.
        SchemaRelookupOutsideParams(p);
    } else {
        if (SchemaIs(p, kw___no_header)) {
            ph->no_hdr = 1;
            rc = SchemaNext(p);
        }
        if (rc == 0) rc = ReadColumnType(p, ph);
        if (rc != 0) return rc;
    }
    // The name is declared without an object, since the record is entered only after the whole
    // statement has been read. If it exists already, its symbol is reused.
    rc = SchemaDeclareName(p, symPhysical, nullptr, sym);
    if (rc == 0) {
        *fresh = true;
    } else if (GetRCState(rc) == rcExists) {
        *sym = p->cur.t.sym;
    } else {
        *sym = nullptr;
        return SchemaReport(p, rc, "column typename");
    }
    // The bodies answer to the encoding's name in messages.
    ph->name = ph->decode.name = ph->encode.name = *sym;
    rc = SchemaNext(p);
    if (rc == 0 && !SchemaIs(p, tokHash)) rc = SchemaExpected(p, LogLevelErr, "#");
    if (rc == 0) rc = SchemaReadDeclVersion(p, true, &ph->version);
    if (rc == 0 && SchemaIs(p, tokLeftAngle)) {
        rc = SchemaPushFunctionScopes(p, dec);
        if (rc == 0) {
            // The schema parameter scope was popped above, so the guard holds nothing that this
            // count could overwrite.
            scopes.pushed = 2;
            rc = SchemaReadFactParams(p, dec);
            scopes.Pop();
            scopes.Pop();
        }
    }
    // Must come before the bodies, so that the encode script can find the factory parameters in
    // its own scope.
    if (rc == 0) rc = ShareParams(p, ph);
    if (rc != 0) return rc;
    // The short form "= script" has a decode body alone and is therefore read-only.
    if (!SchemaIs(p, tokAssign)) return ReadClauses(p, ph);
    ph->read_only = 1;
    rc = SchemaNext(p);
    return rc != 0 ? rc : ReadBody(p, dec);
}

// Tells SchemaEnterDecl where the records and their names are kept in the schema and how to
// dispose of a record.
const SchemaDeclKind kPhysicalKind = SchemaDeclKindOf<VSchemaPhysical>(
    &VSchema::physicals, &VSchema::physical_names, 8, SchemaPhysicalDrop);

}  // namespace

// The type parameters are forgotten first, while the decode record still exists.
void SchemaPhysicalDrop(void *item, void *data) {
    if (item != nullptr) SchemaForgetTypeParams(&static_cast<VSchemaPhysical *>(item)->decode);
    SchemaPhysicalFree(item, data);
}

void SchemaPhysicalFree(void *item, void *) {
    auto *ph = static_cast<VSchemaPhysical *>(item);
    if (ph == nullptr) return;
    // Encode refers to decode's schema scope and parameters, so it goes first, while they still
    // exist; the flag tells the two cases apart.
    SchemaFunctionWhack(&ph->encode, true);
    SchemaFunctionWhack(&ph->decode, false);
    VSchemaExprRelease(ph->td);
    MemFree(ph);
}

RC SchemaParsePhysical(SchemaParser *p) {
    auto *ph = static_cast<VSchemaPhysical *>(MemAllocZero(1, sizeof(VSchemaPhysical)));
    if (ph == nullptr) return SchemaLocation(p, LogLevelInt, kNoMemory);
    // Both records are initialised before any reading, so a failure at any step can go through
    // SchemaPhysicalDrop.
    SchemaFunctionInit(&ph->encode);
    SchemaFunctionInit(&ph->decode);
    Symbol *sym = nullptr;
    bool fresh = false;
    RC rc = ReadPhysical(p, ph, &sym, &fresh);
    if (rc != 0) {
        SchemaPhysicalDrop(ph, nullptr);
        // Only a name this statement created is removed; one that existed before may serve other
        // versions.
        if (fresh) SchemaDropSymbol(p, sym);
        return rc;
    }
    return SchemaEnterDecl(p, &kPhysicalKind, sym, ph);
}
