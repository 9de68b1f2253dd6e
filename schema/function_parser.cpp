// Function statements: extern, validate, untyped and row-length functions
// and script functions with their parameter lists and bodies; and the
// insertion of a declaration among the versions of its name.
#include "schema/function_parser.h"

#include <cstring>

#include "runtime/memory.h"

namespace {

constexpr RC kNoMemory = RC(rcWEX, rcSchema, rcParsing, rcMemory, rcExhausted);
// Also serves ReadUntyped as a signal that a name was declared before, which SchemaParseFunction
// turns into success.
constexpr RC kExists = RC(rcWEX, rcSchema, rcParsing, rcToken, rcExists);

// Frees a factory parameter or schema constant. The name belongs to a scope and the bindings are
// borrowed, so neither is released.
void WhackParam(void *item, void *) {
    auto *pm = static_cast<VSchemaParam *>(item);
    if (pm == nullptr) return;
    VSchemaExprRelease(pm->type);
    MemFree(pm);
}

// Also used for formal parameters, which are production records without a value.
void WhackProd(void *item, void *) {
    auto *pr = static_cast<VSchemaProduction *>(item);
    if (pr == nullptr) return;
    VSchemaExprRelease(pr->value);
    VSchemaExprRelease(pr->type);
    MemFree(pr);
}

// A symbol that could not be made: memory failures are logged as internal.
RC SymbolFailed(SchemaParser *p, RC rc) {
    if (GetRCState(rc) == rcExhausted) rc = kNoMemory;
    return SchemaLocation(p, LogLevelInt, rc);
}

RC ReadType(SchemaParser *p, VSchemaExpr **type, bool allow_star, const char *expected) {
    *type = nullptr;
    // Tested before the type is parsed, so that the message names what the caller wanted. The type
    // is null on this path.
    if (!SchemaStartsType(p)) return SchemaExpected(p, LogLevelErr, expected);
    return SchemaTypeExpr(p, type, allow_star);
}

// The current token as a name new to the innermost scope.
RC NewName(SchemaParser *p, const char *expected) {
    // Looked up again for declaring, because the scanner's ordinary lookup may have found the same
    // name in an outer scope, where it does no harm.
    SchemaRelookup(p, kLookupDeclare);
    return SchemaIsNewIdent(p) ? 0 : SchemaExpected(p, LogLevelErr, expected);
}

// Makes a symbol from the current token and then steps past it. The name is stored before the
// step, so a failure there still leaves the record complete.
RC DeclareLocal(SchemaParser *p, uint32_t kind, const void *obj, const Symbol **name) {
    Symbol *sym;
    RC rc = SymbolTableCreateSymbol(&p->tbl, &sym, &p->cur.t.str, kind, obj);
    if (rc != 0) return SymbolFailed(p, rc);
    *name = sym;
    return SchemaNext(p);
}

// The type of a formal parameter in texts whose formals carry none.
RC AnyType(SchemaParser *p, VSchemaExpr **type) {
    *type = nullptr;
    String name;
    StringInit(&name, "any", 3, 3);
    const Symbol *sym = SymbolTableFindIntrinsic(&p->tbl, &name);
    // The name has to be a datatype, since its object is read as one below.
    if (sym == nullptr || sym->type != symDatatype)
        return SchemaLocation(p, LogLevelErr, RC(rcWEX, rcSchema, rcParsing, rcType, rcNotFound));
    auto *t = SchemaNewExpr<VSchemaTypeExpr>(eTypeExpr);
    if (t == nullptr) return SchemaLocation(p, LogLevelInt, kNoMemory);
    t->dt = static_cast<const VSchemaDatatype *>(sym->obj);
    t->fd.td = VTypedecl{t->dt->id, 1};
    // Marked as resolved because id and dimension 1 are already final.
    t->resolved = 1;
    *type = &t->dad;
    return 0;
}

// A reader takes one parameter with its name, appends its record to the list and leaves the token
// after the name current.
typedef RC (*ParamReader)(SchemaParser *p, VSchemaParamList *list, uint32_t pos);

// A new record of a list with its type; the type goes when it cannot be made.
template <typename T>
RC AppendRecord(SchemaParser *p, RC rc, Vector *list, VSchemaExpr *type, T **out) {
    *out = nullptr;
    // Takes the caller's result so far, which lets a caller read type and name and check once.
    // With an earlier error nothing is allocated.
    auto *r = rc == 0 ? static_cast<T *>(MemAllocZero(1, sizeof(T))) : nullptr;
    if (rc == 0 && (r == nullptr || VectorAppend(list, nullptr, r) != 0)) {
        MemFree(r);
        rc = SchemaLocation(p, LogLevelInt, kNoMemory);
    }
    // Whatever failed, here or before the call, the type is released at this one place; on success
    // the record owns it.
    if (rc != 0) {
        VSchemaExprRelease(type);
        return rc;
    }
    r->type = type;
    *out = r;
    return 0;
}

// A parameter introduced by "function" keeps a null type, and binding later picks its slot by
// that.
RC ReadFactParam(SchemaParser *p, VSchemaParamList *list, uint32_t pos) {
    VSchemaExpr *type = nullptr;
    RC rc = SchemaIs(p, kw_function) ? SchemaNext(p)
                                     : ReadType(p, &type, false, "function or data type");
    if (rc == 0) rc = NewName(p, "undefined identifier");
    VSchemaParam *pm;
    rc = AppendRecord(p, rc, &list->parms, type, &pm);
    if (rc != 0) return rc;
    pm->pos = pos;
    // The record is in the list by now, so if naming it fails it is freed along with the function.
    return DeclareLocal(p, symFactParam, pm, &pm->name);
}

// An optional "control" precedes the type. Under kCompatUntypedFormals the text holds no type at
// all and the parameter gets the "any" type.
RC ReadFormalParam(SchemaParser *p, VSchemaParamList *list, uint32_t pos) {
    const bool control = SchemaIs(p, kw_control);
    RC rc = control ? SchemaNext(p) : 0;
    VSchemaExpr *type = nullptr;
    if (rc == 0)
        rc = (p->flags & kCompatUntypedFormals) != 0 ? AnyType(p, &type)
                                                     : SchemaTypeExpr(p, &type, true);
    if (rc == 0) rc = NewName(p, "undefined identifier");
    VSchemaProduction *pr;
    rc = AppendRecord(p, rc, &list->parms, type, &pr);
    if (rc != 0) return rc;
    pr->id = pos;
    pr->control = control;
    return DeclareLocal(p, symFormalParam, pr, &pr->name);
}

// params ["*" params] ["..."] between the opener (current) and close.
RC ReadParamList(SchemaParser *p, VSchemaParamList *list, ParamReader reader, uint32_t close,
                 const char *close_text) {
    // Skips the opener without looking at it, so the caller must have checked that token.
    RC rc = SchemaNext(p);
    // The star separates mandatory from optional parameters. In (A a, B b * C c) it is met after
    // two parameters, giving 2 mandatory out of 3; <*T k> gives 0 out of 1, and without a star the
    // whole list is mandatory.
    uint32_t count = 0, mandatory = 0;
    bool star = false;
    while (rc == 0) {
        // One star is allowed. A second one falls through to the reader as if it began a
        // parameter.
        if (!star && SchemaIs(p, tokStar)) {
            star = true;
            mandatory = count;
            rc = SchemaNext(p);
            // A star with nothing optional after it earns a warning, and reading goes on.
            if (rc == 0 && (SchemaIs(p, close) || SchemaIs(p, tokEllipsis)))
                SchemaExpected(p, LogLevelWarn, "optional parameter");
            continue;
        }
        if (SchemaIs(p, tokEllipsis)) {
            // Arguments beyond the list are bound to copies of the last parameter, so there has to
            // be one.
            if (count == 0)
                return SchemaLocation(p, LogLevelErr,
                                      RC(rcWEX, rcSchema, rcParsing, rcParam, rcInsufficient));
            list->vararg = 1;
            rc = SchemaNext(p);
            // Nothing but the closing token may follow the ellipsis.
            break;
        }
        // Ends an empty list, and also one with a comma before the closing token.
        if (SchemaIs(p, close)) break;
        // The mandatory count is stored in 16 bits, so a longer list would be cut short.
        if (count == UINT16_MAX)
            return SchemaLocation(p, LogLevelErr,
                                  RC(rcWEX, rcSchema, rcParsing, rcParam, rcExcessive));
        rc = reader(p, list, count++);
        if (rc != 0) break;
        // A star or ellipsis may follow a parameter directly, without a comma.
        if (SchemaIs(p, tokComma))
            rc = SchemaNext(p);
        else if (!SchemaIs(p, tokStar) && !SchemaIs(p, tokEllipsis))
            break;
    }
    if (rc != 0) return rc;
    list->mandatory = static_cast<uint16_t>(star ? mandatory : count);
    return SchemaExpect(p, close, close_text);
}

// Reads "type name = expression;" into the function. Once the record is appended, later failures
// need no cleanup here, since the function frees its productions.
RC ReadProduction(SchemaParser *p, VSchemaFunction *f) {
    VSchemaExpr *type;
    RC rc = ReadType(p, &type, false, "type declaration");
    if (rc != 0) return rc;
    SchemaRelookup(p, kLookupDeclare);
    // The name may have been used in an earlier expression of the body, in which case the scope
    // already holds it as a forward symbol.
    Symbol *fwd = SchemaIs(p, symForward) ? p->cur.t.sym : nullptr;
    if (fwd == nullptr && !SchemaIsNewIdent(p)) {
        VSchemaExprRelease(type);
        return SchemaExpected(p, LogLevelErr, "production name");
    }
    VSchemaProduction *pr;
    rc = AppendRecord(p, 0, &f->prod, type, &pr);
    if (rc != 0) return rc;
    pr->context = 1;
    // The record has just been appended, so its id is its index counted from zero.
    pr->id = f->prod.len - 1;
    if (fwd != nullptr) {
        // The forward symbol is changed in place, so expressions that already point at it now
        // reach the production.
        fwd->type = symProduction;
        fwd->obj = pr;
        pr->name = fwd;
        rc = SchemaNext(p);
    } else {
        rc = DeclareLocal(p, symProduction, pr, &pr->name);
    }
    if (rc == 0) rc = SchemaExpect(p, tokAssign, "=");
    if (rc == 0) rc = SchemaCondExpr(p, &pr->value);
    return rc != 0 ? rc : SchemaExpect(p, tokSemicolon, ";");
}

bool IsForward(TreeNode *node, void *) {
    // The tree node is taken to be the start of the symbol, as these scope trees hold symbols.
    return reinterpret_cast<const Symbol *>(node)->type == symForward;
}

// The body's names and expressions, once its scopes are gone.
RC CheckScript(SchemaParser *p, const VSchemaFunction *f) {
    RC rc = VSchemaExprValidate(f->u.rtn);
    // A symbol still marked as forward was used in the body but given no production, which makes
    // it undefined.
    if (rc == 0 && TreeDoUntil(&f->fscope, false, IsForward, nullptr))
        rc = RC(rcWEX, rcSchema, rcParsing, rcName, rcUndefined);
    for (uint32_t i = 0; rc == 0 && i < f->prod.len; ++i) {
        auto *pr = static_cast<const VSchemaProduction *>(VectorGet(&f->prod, f->prod.start + i));
        rc = VSchemaExprValidate(pr->type);
        if (rc == 0) rc = VSchemaExprValidate(pr->value);
    }
    return rc != 0 ? SchemaLocation(p, LogLevelErr, rc) : 0;
}

// Carries what was learned about the name back to SchemaParseFunction, which decides from it
// whether a failed statement may remove the symbol.
struct FunctionStatement {
    uint32_t kind;  // symFunction, symScriptFunc, or 0 while the body decides
    bool validate;
    Symbol *sym = nullptr;
    bool fresh = false;  // the symbol was made by this statement
    bool again = false;  // an untyped or row-length name declared again
};

// Reads "__untyped name()" or "__row_length name()". These take no parameters or version, and both
// the script and the validate form refuse them.
RC ReadUntyped(SchemaParser *p, VSchemaFunction *f, FunctionStatement *st) {
    if (st->kind == symScriptFunc)
        return SchemaExpected(p, LogLevelErr, "script function return type");
    if (st->validate) return SchemaExpected(p, LogLevelErr, "void return type");
    // Noted before the step forward, since afterwards the keyword is gone.
    const bool untyped = SchemaIs(p, kw___untyped);
    RC rc = SchemaNext(p);
    if (rc != 0) return rc;
    rc = SchemaDeclareName(p, untyped ? symUntypedFunc : symRowLengthFunc, nullptr, &st->sym);
    if (rc == 0)
        st->fresh = true;
    else if (GetRCState(rc) == rcExists)
        st->again = true;
    else
        return SchemaReport(p, rc, "fully qualified name");
    // A repeated declaration is still read up to the closing parenthesis, so that the parser does
    // not stop in the middle of it.
    rc = SchemaNext(p);
    if (rc == 0) rc = SchemaExpect(p, tokLeftParen, "(");
    if (rc == 0) rc = SchemaExpect(p, tokRightParen, ")");
    if (rc != 0) return rc;
    // The first declaration stands, and the record being filled is dropped by SchemaParseFunction.
    if (st->again) return kExists;
    f->name = st->sym;
    f->untyped = untyped;
    f->row_length = !untyped;
    return 0;
}

// Accepts a new name or one that can take another version. While the kind is still 0, an existing
// extern or script function matches equally, as the body will tell which one is meant.
RC ReadFunctionName(SchemaParser *p, FunctionStatement *st) {
    RC rc = SchemaDeclareName(p, st->kind, nullptr, &st->sym);
    if (rc == 0) {
        st->fresh = true;
        return 0;
    }
    Symbol *found = p->cur.t.sym;
    if (GetRCState(rc) == rcExists ||
        (st->kind == 0 && found != nullptr &&
         (found->type == symFunction || found->type == symScriptFunc))) {
        st->sym = found;
        return 0;
    }
    // Cleared so that a name refused here cannot be mistaken for one that belongs to this
    // statement.
    st->sym = nullptr;
    return SchemaReport(p, rc, "fully qualified name");
}

// Completes a function without a body: either ";" or "= factory;". A name already used for script
// functions needs a body, hence the "{" in the message.
RC ReadExternTail(SchemaParser *p, VSchemaFunction *f, FunctionStatement *st) {
    if (st->sym->type == symScriptFunc) return SchemaExpected(p, LogLevelErr, "{");
    // Type 0 means that the kind was left open, and the absence of a body settles it.
    if (st->sym->type == 0) st->sym->type = symFunction;
    RC rc = 0;
    if (SchemaIs(p, tokAssign)) {
        rc = SchemaNext(p);
        if (rc != 0) return rc;
        Symbol *fact;
        // The factory may be a new name, a known factory name or the name of an extern function;
        // the last two come back as errors and are accepted here.
        rc = SchemaDeclareName(p, symFactoryName, nullptr, &fact);
        if (GetRCState(rc) == rcExists ||
            (rc != 0 && p->cur.t.sym != nullptr && p->cur.t.sym->type == symFunction)) {
            fact = p->cur.t.sym;
            rc = 0;
        }
        if (rc != 0) return rc;
        f->u.fact = fact;
        rc = SchemaNext(p);
    }
    return rc != 0 ? rc : SchemaExpect(p, tokSemicolon, ";");
}

// Reads the statement from the schema parameters to the end of the tail or body. Scopes are opened
// and closed in step with the text, and the guard closes whatever is still open on an early
// return.
RC ReadFunction(SchemaParser *p, VSchemaFunction *f, FunctionStatement *st) {
    ScopeGuard scopes(p);
    if (SchemaIs(p, kw___untyped) || SchemaIs(p, kw___row_length)) return ReadUntyped(p, f, st);
    RC rc = scopes.Push(&f->sscope);
    if (rc == 0 && SchemaIs(p, tokLeftAngle)) rc = SchemaReadSchemaParams(p, f);
    // A validate function has to return void; others need a type, which may be given with a star.
    if (rc == 0 && st->validate)
        rc = SchemaExpect(p, kw_void, "void");
    else if (rc == 0)
        rc = ReadType(p, &f->rt, true, "return type");
    if (rc != 0) return rc;
    // Closed before the name is declared, otherwise the function would land in its own parameter
    // scope.
    scopes.Pop();
    // The scanner had looked at the function's name while the schema parameters were still in
    // scope. If it is spelled like one of them, it must be looked up again without them.
    SchemaRelookupOutsideParams(p);
    rc = ReadFunctionName(p, st);
    if (rc != 0) return rc;
    f->name = st->sym;
    rc = SchemaNext(p);
    if (rc == 0 && SchemaIs(p, tokHash))
        rc = SchemaReadDeclVersion(p, st->sym->type == symFunction, &f->version);
    if (rc == 0) rc = SchemaPushFunctionScopes(p, f);
    if (rc != 0) return rc;
    // The scopes were opened outside the guard, so it has to be told how many to close.
    scopes.pushed = 2;
    if (SchemaIs(p, tokLeftAngle))
        rc = ReadParamList(p, &f->fact, ReadFactParam, tokRightAngle, ">");
    // ReadParamList does not check its opener, so it is done here.
    if (rc == 0 && !SchemaIs(p, tokLeftParen)) rc = SchemaExpected(p, LogLevelErr, "(");
    if (rc == 0) rc = ReadParamList(p, &f->func, ReadFormalParam, tokRightParen, ")");
    if (rc != 0) return rc;
    // Both scopes are closed for the moment, because an extern tail looks up its factory name
    // outside them.
    scopes.Pop();
    scopes.Pop();
    if (!SchemaIs(p, tokLeftBrace)) return ReadExternTail(p, f, st);
    // A name that belongs to extern functions cannot be given a body.
    if (st->kind == symFunction || st->sym->type == symFunction)
        return SchemaExpected(p, LogLevelErr, "; or =");
    if (st->sym->type == 0) st->sym->type = symScriptFunc;
    // Opened again so that the body sees the schema, factory and formal parameters declared above.
    rc = SchemaPushFunctionScopes(p, f);
    if (rc != 0) return rc;
    scopes.pushed = 2;
    rc = SchemaReadScript(p, f);
    if (rc != 0) return rc;
    // The symbols stay in the function's own trees after the scopes close, and CheckScript reads
    // them there.
    scopes.Pop();
    scopes.Pop();
    return CheckScript(p, f);
}

// Tells SchemaEnterDecl where functions and their names are kept and how to destroy a refused one.
const SchemaDeclKind kFunctionKind = SchemaDeclKindOf<VSchemaFunction>(
    &VSchema::functions, &VSchema::function_names, 4, SchemaFunctionDrop);

}  // namespace

// ---- records ----

void SchemaFunctionInit(VSchemaFunction *f) {
    VectorInit(&f->prod, 0, 8);
    VectorInit(&f->fact.parms, 0, 8);
    VectorInit(&f->func.parms, 0, 8);
    VectorInit(&f->type, 0, 4);
    VectorInit(&f->schem, 0, 4);
}

VSchemaFunction *SchemaFunctionMake() {
    // Zeroed memory gives null types, expressions and scopes, so a function that was read halfway
    // can be freed like a complete one.
    auto *f = static_cast<VSchemaFunction *>(MemAllocZero(1, sizeof(VSchemaFunction)));
    if (f != nullptr) SchemaFunctionInit(f);
    return f;
}

// With shared set, the factory parameters, schema constants and their scope belong to another
// function, and just the vectors that list them are freed. Return type, body and formal parameters
// are released either way.
void SchemaFunctionWhack(VSchemaFunction *f, bool shared) {
    VSchemaExprRelease(f->rt);
    // u holds an expression for script functions alone; for extern ones it may hold the factory's
    // symbol, which is not owned.
    if (f->script) VSchemaExprRelease(f->u.rtn);
    VectorWhack(&f->prod, WhackProd, nullptr);
    VectorWhack(&f->func.parms, WhackProd, nullptr);
    TreeWhack(&f->fscope, SymbolWhack, nullptr);
    if (shared) {
        VectorWhack(&f->fact.parms, nullptr, nullptr);
        VectorWhack(&f->schem, nullptr, nullptr);
    } else {
        TreeWhack(&f->sscope, SymbolWhack, nullptr);
        VectorWhack(&f->fact.parms, WhackParam, nullptr);
        VectorWhack(&f->schem, WhackParam, nullptr);
    }
    // Type parameter records are owned by the schema's indirect list, so no destructor is passed.
    VectorWhack(&f->type, nullptr, nullptr);
}

// Type parameter records outlive the function, while their name symbols go with its scope.
// Clearing the names keeps the records from pointing at freed symbols.
void SchemaForgetTypeParams(VSchemaFunction *f) {
    for (uint32_t i = 0; i < f->type.len; ++i) {
        auto *ind = static_cast<VSchemaIndirect *>(VectorGet(&f->type, f->type.start + i));
        if (ind != nullptr) ind->name = nullptr;
    }
}

// For dropping one function while its schema lives on. SchemaFunctionFree leaves out the first
// step and does not touch the type parameter records.
void SchemaFunctionDrop(void *item, void *data) {
    if (item != nullptr) SchemaForgetTypeParams(static_cast<VSchemaFunction *>(item));
    SchemaFunctionFree(item, data);
}

void SchemaFunctionFree(void *item, void *) {
    auto *f = static_cast<VSchemaFunction *>(item);
    if (f == nullptr) return;
    SchemaFunctionWhack(f, false);
    MemFree(f);
}

// ---- shared readers ----

bool SchemaStartsType(const SchemaParser *p) {
    switch (SchemaTokId(p)) {
    // A namespace token can begin a qualified type name, so it counts before the name has been
    // looked up.
    case tokNamespace:
    case symFormat:
    case symDatatype:
    case symTypeset:
    case symSchemaType:
        return true;
    default:
        return false;
    }
}

RC SchemaPushFunctionScopes(SchemaParser *p, VSchemaFunction *f) {
    RC rc = SymbolTablePushScope(&p->tbl, &f->sscope);
    // Either both scopes are open afterwards or neither is: if the inner one fails, the outer one
    // is closed again.
    if (rc == 0 && (rc = SymbolTablePushScope(&p->tbl, &f->fscope)) != 0)
        SymbolTablePopScope(&p->tbl);
    return rc != 0 ? SchemaLocation(p, LogLevelInt, kNoMemory) : 0;
}

void SchemaPopFunctionScopes(SchemaParser *p) {
    SymbolTablePopScope(&p->tbl);
    SymbolTablePopScope(&p->tbl);
}

void SchemaRelookupOutsideParams(SchemaParser *p) {
    // A current token that names a parameter of the closed scope would otherwise keep pointing at
    // it.
    if (SchemaIs(p, symSchemaType) || SchemaIs(p, symSchemaConst)) SchemaRelookup(p, kLookupFull);
}

// Called with "#" as the current token, and leaves the token after the version current. The
// version is 0 if reading it fails.
RC SchemaReadDeclVersion(SchemaParser *p, bool maj_min_only, uint32_t *version) {
    *version = 0;
    RC rc = SchemaNext(p);
    if (rc != 0) return rc;
    if (maj_min_only && SchemaIs(p, tokVersion))
        return SchemaExpected(p, LogLevelErr, "maj.min version");
    rc = TokenToVersion(&p->cur.t, version);
    if (rc != 0) {
        SchemaExpected(p, LogLevelErr, "version spec");
        // The message says what was expected, but the code returned is that of the conversion.
        return rc;
    }
    return SchemaNext(p);
}

// Reads the list between angle brackets. One position counter runs across both kinds, as binding
// expects: <type T, U32 N> puts T at 0 in the type list and N at 1 in the constant list.
RC SchemaReadSchemaParams(SchemaParser *p, VSchemaFunction *f) {
    RC rc = SchemaNext(p);
    for (uint32_t pos = 0; rc == 0; ++pos) {
        if (SchemaIs(p, kw_type)) {
            rc = SchemaNext(p);
            if (rc == 0) rc = NewName(p, "parameter name");
            auto *ind =
                rc == 0 ? static_cast<VSchemaIndirect *>(MemAllocZero(1, sizeof(VSchemaIndirect)))
                        : nullptr;
            if (rc == 0 && ind == nullptr) rc = SchemaLocation(p, LogLevelInt, kNoMemory);
            // From here on the schema owns the record, so the failures below do not free it.
            if (rc == 0 && VectorAppend(&p->schema->indirect, &ind->id, ind) != 0) {
                MemFree(ind);
                rc = SchemaLocation(p, LogLevelInt, kNoMemory);
            }
            if (rc != 0) return rc;
            ind->pos = pos;
            if (VectorAppend(&f->type, nullptr, ind) != 0)
                return SchemaLocation(p, LogLevelInt, kNoMemory);
            rc = DeclareLocal(p, symSchemaType, ind, &ind->name);
        } else {
            if (SchemaIs(p, tokNamespace) && SchemaReadName(p) != 0)
                return SchemaExpected(p, LogLevelErr, "type keyword or unsigned integer datatype");
            const Symbol *sym = p->cur.t.sym;
            // The token is tested first, because the object can be read as a datatype only when
            // the symbol is one.
            if (!SchemaIs(p, symDatatype) ||
                static_cast<const VSchemaDatatype *>(sym->obj)->domain != vtdUint)
                return SchemaExpected(p, LogLevelErr, "type keyword or unsigned integer datatype");
            VSchemaExpr *type;
            rc = SchemaTypeExpr(p, &type, false);
            if (rc != 0) return SchemaReport(p, rc, "unsigned integer datatype");
            // A constant parameter stands for a single number, so U32 N is accepted and U32[2] N
            // is not.
            if (reinterpret_cast<const VSchemaTypeExpr *>(type)->fd.td.dim != 1) {
                VSchemaExprRelease(type);
                return SchemaExpected(p, LogLevelErr,
                                      "single dimensional unsigned integer datatype");
            }
            VSchemaParam *pm;
            // The result of reading the name goes straight in, so a bad name also releases the
            // type.
            rc = AppendRecord(p, NewName(p, "parameter name"), &f->schem, type, &pm);
            if (rc != 0) return rc;
            pm->pos = pos;
            rc = DeclareLocal(p, symSchemaConst, pm, &pm->name);
        }
        if (rc != 0 || !SchemaIs(p, tokComma)) break;
        rc = SchemaNext(p);
    }
    return rc != 0 ? rc : SchemaExpect(p, tokRightAngle, ">");
}

RC SchemaReadFactParams(SchemaParser *p, VSchemaFunction *f) {
    return ReadParamList(p, &f->fact, ReadFactParam, tokRightAngle, ">");
}

RC SchemaReadScript(SchemaParser *p, VSchemaFunction *f) {
    RC rc = SchemaExpect(p, tokLeftBrace, "{");
    // The record owns its return value from here on.
    f->script = 1;
    // At least one statement is read, so an empty body is reported as a missing type declaration.
    bool first = true;
    while (rc == 0 && (first || !SchemaIs(p, tokRightBrace))) {
        first = false;
        if (!SchemaIs(p, kw_return)) {
            rc = ReadProduction(p, f);
            continue;
        }
        // The expression is null until a return has been read, so a second return is found here.
        if (f->u.rtn != nullptr) return SchemaLocation(p, LogLevelErr, kExists);
        rc = SchemaNext(p);
        if (rc == 0) rc = SchemaCondExpr(p, &f->u.rtn);
        if (rc == 0) rc = SchemaExpect(p, tokSemicolon, ";");
    }
    if (rc != 0) return rc;
    if (f->u.rtn == nullptr) return SchemaExpected(p, LogLevelErr, "return statement");
    return SchemaNext(p);
}

// ---- declarations among versions ----

namespace {

// Keeps the destructor next to the declaration, so different kinds can share one retired list.
struct RetiredDecl {
    void *decl;
    void (*destroy)(void *decl, void *data);
};

void FreeRetired(void *item, void *) {
    auto *r = static_cast<RetiredDecl *>(item);
    if (r == nullptr) return;
    r->destroy(r->decl, nullptr);
    MemFree(r);
}

}  // namespace

// On failure the declaration is still the caller's and stays in use.
RC SchemaRetireDecl(VSchema *schema, void *decl, void (*destroy)(void *decl, void *data)) {
    auto *r = static_cast<RetiredDecl *>(MemAlloc(sizeof(RetiredDecl)));
    if (r == nullptr) return RC(rcWEX, rcSchema, rcParsing, rcMemory, rcExhausted);
    *r = RetiredDecl{decl, destroy};
    RC rc = VectorAppend(&schema->retired, nullptr, r);
    if (rc != 0) MemFree(r);
    return rc;
}

void SchemaFreeRetired(VSchema *schema) {
    VectorWhack(&schema->retired, FreeRetired, nullptr);
}

// Takes ownership of decl and files it under its name, where the versions are sorted by major with
// one entry per major. A newer minor or release replaces the older entry, and an equal or older
// one is destroyed and still counts as success. kept tells the caller whether decl lives on; after
// any failure it is gone.
RC SchemaEnterDecl(SchemaParser *p, const SchemaDeclKind *kind, Symbol *sym, void *decl,
                   bool *kept) {
    if (kept != nullptr) *kept = false;
    Vector *decls = &(p->schema->*kind->decls);
    auto *o = static_cast<VSchemaOverloads *>(const_cast<void *>(sym->obj));
    // The first declaration of a name creates the record that lists its versions.
    if (o == nullptr) {
        o = static_cast<VSchemaOverloads *>(MemAllocZero(1, sizeof(VSchemaOverloads)));
        if (o != nullptr) VectorInit(&o->items, 0, kind->block);
        if (o == nullptr || VectorAppend(&(p->schema->*kind->names), &o->index, o) != 0) {
            MemFree(o);
            kind->destroy(decl, nullptr);
            // A name without an overloads record has no declaration anywhere.
            SchemaDropSymbol(p, sym);
            return SchemaLocation(p, LogLevelInt, kNoMemory);
        }
        o->name = sym;
        sym->obj = o;
    }
    // Points into the declaration, so the append below also stores the new index in it.
    uint32_t *id = kind->id(decl);
    if (VectorAppend(decls, id, decl) != 0) {
        kind->destroy(decl, nullptr);
        return SchemaLocation(p, LogLevelInt, kNoMemory);
    }
    const uint32_t version = kind->version(decl);
    // Finds the first entry whose major is not lower, comparing the top 8 bits. With majors 1 and
    // 3 present, a version 2 ends at index 1 and a version 3 at index 1 too, the latter as a
    // match.
    uint32_t lo = 0, hi = o->items.len;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if ((kind->version(VectorGet(&o->items, o->items.start + mid)) >> 24) < (version >> 24))
            lo = mid + 1;
        else
            hi = mid;
    }
    void *prior;
    if (lo < o->items.len) {
        void *existing = VectorGet(&o->items, o->items.start + lo);
        if ((kind->version(existing) >> 24) == (version >> 24)) {
            // With 1.2 present, a new 1.1 or another 1.2 adds nothing.
            if (kind->version(existing) >= version) {
                // The slot is emptied rather than removed, so the ids of other declarations stay
                // valid; it is done first because the id lives in the record being destroyed.
                VectorSwap(decls, *id, nullptr, &prior);
                kind->destroy(decl, nullptr);
                return 0;
            }
            // An entry whose name leads to a different overloads record was not declared through
            // this one. It is replaced in this list but neither retired nor stripped of its id.
            const bool here = kind->name(existing)->obj == o;
            // Room to keep the older one first, so a failure changes nothing.
            if (here && SchemaRetireDecl(p->schema, existing, kind->destroy) != 0) {
                VectorSwap(decls, *id, nullptr, &prior);
                kind->destroy(decl, nullptr);
                return SchemaLocation(p, LogLevelInt, kNoMemory);
            }
            VectorSwap(&o->items, o->items.start + lo, decl, &prior);
            if (here) {
                // Declared in this schema: the newer one takes its id and
                // slot; the older one stays alive for what refers to it.
                const uint32_t old = *kind->id(existing);
                // If the older one has id 3 and the new one was appended as 7, slot 7 is emptied,
                // slot 3 gets the new one and its id becomes 3.
                VectorSwap(decls, *id, nullptr, &prior);
                VectorSwap(decls, old, decl, &prior);
                *id = old;
            }
            if (kept != nullptr) *kept = true;
            return 0;
        }
    }
    // A new major: shift the later ones up by one.
    RC rc = VectorAppend(&o->items, nullptr, decl);
    // The declaration is taken back out of the main list before it is destroyed, so no slot points
    // at freed memory.
    if (rc != 0) {
        VectorSwap(decls, *id, nullptr, &prior);
        kind->destroy(decl, nullptr);
        return SchemaLocation(p, LogLevelInt, kNoMemory);
    }
    // The append only made room. Inserting 2 into [1,3] gives [1,3,2], the loop moves 3 up to the
    // last place, and the final swap writes 2 at index 1. For the highest major the loop does not
    // run.
    for (uint32_t i = o->items.len - 1; i > lo; --i) {
        void *below = VectorGet(&o->items, o->items.start + i - 1);
        VectorSwap(&o->items, o->items.start + i, below, &prior);
    }
    VectorSwap(&o->items, o->items.start + lo, decl, &prior);
    if (kept != nullptr) *kept = true;
    return 0;
}

// ---- the statement ----

RC SchemaParseFunction(SchemaParser *p, uint32_t kind, bool validate) {
    // Reads one statement into a new record and enters it among the versions of its name.
    auto *f = SchemaFunctionMake();
    if (f == nullptr) return SchemaLocation(p, LogLevelInt, kNoMemory);
    f->validate = validate;
    FunctionStatement st{kind, validate};
    RC rc = ReadFunction(p, f, &st);
    if (rc == 0 && validate &&
        (f->func.parms.len != 2 || f->func.mandatory != 2 || f->func.vararg != 0))
        rc = SchemaLocation(p, LogLevelInt, RC(rcWEX, rcSchema, rcParsing, rcFunction, rcInvalid));
    if (rc != 0) {
        SchemaFunctionDrop(f, nullptr);
        // A name that existed before keeps its symbol, since other versions may hang on it.
        if (st.fresh) SchemaDropSymbol(p, st.sym);
        // Declaring an untyped or row-length name again is no error; the new record is simply
        // gone.
        return st.again ? 0 : rc;
    }
    // Hands over the record, which must not be used or freed here afterwards.
    return SchemaEnterDecl(p, &kFunctionKind, st.sym, f);
}
