// The expression contexts that name parameters, productions, columns,
// physical members and functions: general expressions, conditionals, call
// parameters, factory and schema arguments, calls and physical encodings.
#include <cstring>

#include "runtime/memory.h"
#include "schema/parser.h"

namespace {

constexpr RC kNoMemory = RC(rcWEX, rcSchema, rcParsing, rcMemory, rcExhausted);

// A call record with its argument vectors.
VSchemaFuncExpr *NewCall() {
    // Starts as eFuncExpr; SchemaCallExpr changes it to eScriptExpr for a script function, which
    // shares the layout. The vectors are set up at once so that VSchemaExprRelease can clean up
    // the record after a failure at any later step.
    auto *f = SchemaNewExpr<VSchemaFuncExpr>(eFuncExpr);
    if (f != nullptr) {
        VectorInit(&f->schem, 0, 4);
        VectorInit(&f->pfact, 0, 8);
        VectorInit(&f->pfunc, 0, 8);
    }
    return f;
}

// The reference a name stands for in a call parameter, 0 when none.
uint32_t RefKind(uint32_t sym_kind) {
    switch (sym_kind) {
    case symFormalParam:
        return eFormalParamExpr;
    case symProduction:
        return eProdExpr;
    case symPhysMember:
        return ePhysExpr;
    case symColumn:
        return eColExpr;
    case symForward:
    case symVirtual:
        return eFwdExpr;
    default:
        return 0;
    }
}

// A name not declared yet: a forward symbol in the current scope.
RC Forward(SchemaParser *p, VSchemaExpr **expr, bool alt) {
    // The new symbol makes later uses of the same name arrive as symForward instead of as a new
    // identifier. The expression points to the symbol, not to a kind fixed now, so
    // VSchemaExprValidate can read the symbol's type once the name is declared. The symbol must be
    // made before SchemaNext, which replaces the token that holds the name.
    Symbol *sym;
    RC rc = SymbolTableCreateSymbol(&p->tbl, &sym, &p->cur.t.str, symForward, nullptr);
    if (rc != 0) return SchemaLocation(p, LogLevelInt, rc);
    rc = SchemaMakeSymExpr(expr, eFwdExpr, sym, alt);
    if (rc != 0) return SchemaLocation(p, LogLevelInt, rc);
    return SchemaNext(p);
}

// Needs a current token that carries a symbol, so callers test the token's id first and pass the
// expression kind that goes with it.
RC Reference(SchemaParser *p, VSchemaExpr **expr, uint32_t kind, bool alt) {
    RC rc = SchemaMakeSymExpr(expr, kind, p->cur.t.sym, alt);
    if (rc != 0) return SchemaLocation(p, LogLevelInt, rc);
    return SchemaNext(p);
}

// "@" alone is the body's input; "@name" marks the reference that follows.
RC AtReference(SchemaParser *p, VSchemaExpr **expr, const char *context) {
    // One token of lookahead decides the form: without an identifier after it, "@" must itself be
    // a formal parameter in scope, and only that token is consumed.
    const Token *next;
    RC rc = SchemaPeek(p, 0, &next);
    if (rc != 0) return rc;
    if (next->id != tokIdent) {
        String at;
        StringInit(&at, "@", 1, 1);
        const Symbol *input = SymbolTableFind(&p->tbl, &at);
        if (input == nullptr || input->type != symFormalParam)
            return SchemaExpected(p, LogLevelErr, context);
        rc = SchemaMakeSymExpr(expr, eFormalParamExpr, input);
        if (rc != 0) return SchemaLocation(p, LogLevelInt, rc);
        return SchemaNext(p);
    }
    rc = SchemaNext(p);
    if (rc != 0) return rc;
    if (SchemaIsNewIdent(p)) return Forward(p, expr, true);
    const uint32_t k = SchemaTokId(p);
    // After "@" only columns and names still open are accepted. A production or a formal parameter
    // is refused here, though NameReference takes both without the "@".
    if (k == symColumn || k == symForward || k == symVirtual)
        return Reference(p, expr, k == symColumn ? eColExpr : eFwdExpr, true);
    return SchemaExpected(p, LogLevelErr, context);
}

// ".name": a physical member, or a forward name for one.
RC MemberReference(SchemaParser *p, VSchemaExpr **expr, const char *context) {
    if (!SchemaJoinPeriodName(p)) return SchemaExpected(p, LogLevelErr, context);
    if (SchemaIsNewIdent(p)) return Forward(p, expr, false);
    const uint32_t k = RefKind(SchemaTokId(p));
    // RefKind also knows parameters, productions and columns, but a leading period allows only a
    // physical member or a name that may still become one.
    if (k == ePhysExpr || k == eFwdExpr) return Reference(p, expr, k, false);
    return SchemaExpected(p, LogLevelErr, context);
}

// "@", ".name" or a name that refers to a parameter, production, column or
// physical member.
RC NameReference(SchemaParser *p, VSchemaExpr **expr, const char *context) {
    if (SchemaIs(p, tokAt)) return AtReference(p, expr, context);
    if (SchemaIs(p, tokPeriod)) return MemberReference(p, expr, context);
    const uint32_t k = RefKind(SchemaTokId(p));
    if (k != 0) return Reference(p, expr, k, false);
    return SchemaExpected(p, LogLevelErr, context);
}

// Reads a comma-separated list, starting on the opening bracket and ending past the closing one.
// At least one argument is needed, because the reader runs before the closing bracket is looked
// for. Arguments already appended stay in args after an error, and the caller frees them by
// releasing the record that holds the vector.
RC ArgList(SchemaParser *p, Vector *args, SchemaExprReader reader, uint32_t close,
           const char *close_text) {
    RC rc = SchemaNext(p);
    while (rc == 0) {
        VSchemaExpr *arg;
        rc = reader(p, &arg);
        if (rc != 0) return rc;
        rc = VectorAppend(args, nullptr, arg);
        if (rc != 0) {
            // The vector did not take the argument, so its reference is still held here.
            VSchemaExprRelease(arg);
            return SchemaLocation(p, LogLevelInt, rc);
        }
        if (!SchemaIs(p, tokComma)) break;
        rc = SchemaNext(p);
    }
    return rc != 0 ? rc : SchemaExpect(p, close, close_text);
}

// "#" and a version without a release part.
RC Version(SchemaParser *p, uint32_t *version) {
    RC rc = SchemaNext(p);
    if (rc != 0) return rc;
    if (SchemaIs(p, tokVersion)) return SchemaExpected(p, LogLevelErr, "maj.min version");
    rc = TokenToVersion(&p->cur.t, version);
    if (rc != 0) {
        SchemaExpected(p, LogLevelErr, "version spec");
        // SchemaExpected writes the message, but the code returned is the one from TokenToVersion.
        return rc;
    }
    return SchemaNext(p);
}

// Chooses an overload: the requested version if there is one, otherwise the last in the list. Null
// is a normal result, for a name without overloads as well as for an empty list, and the calls
// that parse expressions store it without an error.
const void *Pick(const VSchemaOverloads *o, uint32_t kind, bool requested, uint32_t version) {
    if (o == nullptr) return nullptr;
    if (requested) return SchemaFindVersion(o, kind, version);
    return o->items.len == 0 ? nullptr : VectorLast(&o->items);
}

// Resolves a name that starts with a namespace to its last part.
RC Qualify(SchemaParser *p, const char *context) {
    // Callers run this before they look at the token id, because a qualified name shows its
    // symbol's kind only when its last part is the current token. Any other token is left as it
    // is.
    if (!SchemaIs(p, tokNamespace)) return 0;
    RC rc = SchemaReadName(p);
    return rc != 0 ? SchemaReport(p, rc, context) : 0;
}

// Tells constants from call parameters in the older form of calls. Only literals and signs count,
// so a name ends the run of factory arguments.
bool LeadingConstant(uint32_t id) {
    switch (id) {
    case tokDecimal:
    case tokHex:
    case tokOctal:
    case tokFloat:
    case tokExpFloat:
    case tokString:
    case tokEscString:
    case tokPlus:
    case tokMinus:
        return true;
    default:
        return false;
    }
}

}  // namespace

bool SchemaEnter(SchemaParser *p, RC *rc) {
    *rc = 0;
    // The depth goes up even when the limit is passed, so it must be counted down again in both
    // cases. A depth equal to kMaxExprDepth is still allowed; the next level is refused.
    if (++p->depth <= kMaxExprDepth) return true;
    *rc = SchemaLocation(p, LogLevelErr, RC(rcWEX, rcSchema, rcParsing, rcExpression, rcExcessive));
    return false;
}

RC SchemaFactArg(SchemaParser *p, VSchemaExpr **expr) {
    *expr = nullptr;
    SchemaDepthGuard g(p);
    if (!g.ok) return g.rc;
    if (RC rc = Qualify(p, "constant, function param or cast operator"); rc != 0) return rc;
    if (SchemaIs(p, symFunction)) return Reference(p, expr, eFuncParamExpr, false);
    // Passes itself as the reader, so that what follows a cast is held to the same rules as a
    // plain factory argument.
    if (SchemaIs(p, tokLeftParen)) return SchemaCastExpr(p, expr, SchemaFactArg);
    return SchemaConstExpr(p, expr);
}

RC SchemaSchemaArg(SchemaParser *p, VSchemaExpr **expr) {
    *expr = nullptr;
    if (RC rc = Qualify(p, "data type or unsigned int constant"); rc != 0) return rc;
    switch (SchemaTokId(p)) {
    // Signs, floats and strings are missing on purpose of the grammar: a constant in this place is
    // an unsigned integer. Named constants and parameters are let through by kind, without a check
    // of their value here.
    case tokDecimal:
    case tokHex:
    case tokOctal:
    case symConst:
    case symSchemaConst:
    case symFactParam:
        return SchemaConstExpr(p, expr);
    case symFormat:
    case symDatatype:
    case symTypeset:
    case symSchemaType:
        return SchemaTypeExpr(p, expr, false);
    default:
        return SchemaExpected(p, LogLevelErr, "data type or unsigned int constant");
    }
}

// Reads one parameter between the parentheses of a call. Literals are not accepted, since
// NameReference knows only names, "@" and ".name"; a constant has to come in through a cast or as
// a factory argument.
RC SchemaCallParam(SchemaParser *p, VSchemaExpr **expr) {
    static const char kContext[] = "column or production name or cast operator";
    *expr = nullptr;
    SchemaDepthGuard g(p);
    if (!g.ok) return g.rc;
    if (RC rc = Qualify(p, kContext); rc != 0) return rc;
    if (SchemaIsNewIdent(p)) return Forward(p, expr, false);
    switch (SchemaTokId(p)) {
    case tokLeftParen:
        return SchemaCastExpr(p, expr, SchemaCallParam);
    default:
        return NameReference(p, expr, kContext);
    }
}

// Reads a call in the order: schema arguments in angle brackets, name, "#" version, factory
// arguments in angle brackets, then parameters in parentheses. The first, third and fourth parts
// are optional. Every step runs only while rc is 0, so an error falls through to the single
// release at the end, which frees the record and all arguments gathered so far.
RC SchemaCallExpr(SchemaParser *p, VSchemaExpr **expr) {
    *expr = nullptr;
    auto *f = NewCall();
    if (f == nullptr) return SchemaLocation(p, LogLevelInt, kNoMemory);
    RC rc = 0;
    if (SchemaIs(p, tokLeftAngle)) rc = ArgList(p, &f->schem, SchemaSchemaArg, tokRightAngle, ">");
    if (rc == 0 && SchemaIs(p, tokNamespace))
        rc = SchemaReadName(p) != 0 ? SchemaExpected(p, LogLevelErr, "function") : 0;
    uint32_t kind = 0;
    const VSchemaOverloads *o = nullptr;
    if (rc == 0) {
        // The kind and the overload list are saved now because SchemaNext replaces the token they
        // come from. Pick needs both after the version has been read.
        kind = SchemaTokId(p);
        if (kind != symFunction && kind != symScriptFunc)
            rc = SchemaExpected(p, LogLevelErr, "function");
    }
    if (rc == 0) {
        o = static_cast<const VSchemaOverloads *>(p->cur.t.sym->obj);
        f->dad.kind = kind == symScriptFunc ? eScriptExpr : eFuncExpr;
        rc = SchemaNext(p);
    }
    if (rc == 0 && SchemaIs(p, tokHash)) {
        rc = Version(p, &f->version);
        // Set only after the version was read without error, so Pick does not search for a version
        // that was not parsed.
        f->version_requested = rc == 0;
    }
    if (rc == 0)
        f->func =
            static_cast<const VSchemaFunction *>(Pick(o, kind, f->version_requested, f->version));
    // With this flag, "<" after the name is not read as a factory list, and the leading constants
    // inside the parentheses take its place.
    const bool in_parens = (p->flags & kCompatFactoryInParens) != 0;
    if (rc == 0 && !in_parens && SchemaIs(p, tokLeftAngle))
        rc = ArgList(p, &f->pfact, SchemaFactArg, tokRightAngle, ">");
    if (rc == 0) rc = SchemaExpect(p, tokLeftParen, "(");
    bool more = rc == 0 && !SchemaIs(p, tokRightParen);
    // Older texts put the factory arguments first inside the parentheses.
    while (rc == 0 && more && in_parens && LeadingConstant(SchemaTokId(p))) {
        VSchemaExpr *arg;
        rc = SchemaConstExpr(p, &arg);
        if (rc == 0 && (rc = VectorAppend(&f->pfact, nullptr, arg)) != 0) {
            VSchemaExprRelease(arg);
            rc = SchemaLocation(p, LogLevelInt, rc);
        }
        if (rc == 0 && (more = SchemaIs(p, tokComma))) rc = SchemaNext(p);
    }
    while (rc == 0 && more) {
        VSchemaExpr *arg;
        rc = SchemaCallParam(p, &arg);
        if (rc == 0 && (rc = VectorAppend(&f->pfunc, nullptr, arg)) != 0) {
            VSchemaExprRelease(arg);
            rc = SchemaLocation(p, LogLevelInt, rc);
        }
        // Without a comma the list is complete. After a comma another parameter must follow, so
        // "f(a,)" fails in SchemaCallParam.
        if (rc == 0 && !(more = SchemaIs(p, tokComma))) break;
        if (rc == 0) rc = SchemaNext(p);
    }
    if (rc == 0) rc = SchemaExpect(p, tokRightParen, ")");
    if (rc != 0) {
        VSchemaExprRelease(&f->dad);
        return rc;
    }
    *expr = &f->dad;
    return 0;
}

// Follows the same steps as SchemaCallExpr, with the same single release on error, but has no
// parameters in parentheses. phys may stay null without an error; VSchemaParsePhysicalEncoding
// checks it when it needs the column type.
RC SchemaPhysEncExpr(SchemaParser *p, VSchemaExpr **expr) {
    *expr = nullptr;
    auto *e = SchemaNewExpr<VSchemaPhysEncExpr>(ePhysEncExpr);
    if (e == nullptr) return SchemaLocation(p, LogLevelInt, kNoMemory);
    VectorInit(&e->schem, 0, 4);
    VectorInit(&e->pfact, 0, 8);
    RC rc = 0;
    if (SchemaIs(p, tokLeftAngle)) rc = ArgList(p, &e->schem, SchemaSchemaArg, tokRightAngle, ">");
    if (rc == 0 && SchemaIs(p, tokNamespace) && SchemaReadName(p) != 0)
        rc = SchemaExpected(p, LogLevelErr, "physical encoding");
    if (rc == 0 && !SchemaIs(p, symPhysical))
        rc = SchemaExpected(p, LogLevelErr, "physical encoding");
    const VSchemaOverloads *o = nullptr;
    if (rc == 0) {
        // The list must be taken from the token's symbol before SchemaNext moves on.
        o = static_cast<const VSchemaOverloads *>(p->cur.t.sym->obj);
        rc = SchemaNext(p);
    }
    if (rc == 0 && SchemaIs(p, tokHash)) {
        rc = Version(p, &e->version);
        e->version_requested = rc == 0;
    }
    if (rc == 0)
        e->phys = static_cast<const VSchemaPhysical *>(
            Pick(o, symPhysical, e->version_requested, e->version));
    if (rc == 0 && SchemaIs(p, tokLeftAngle))
        rc = ArgList(p, &e->pfact, SchemaFactArg, tokRightAngle, ">");
    if (rc != 0) {
        VSchemaExprRelease(&e->dad);
        return rc;
    }
    *expr = &e->dad;
    return 0;
}

RC SchemaGeneralExpr(SchemaParser *p, VSchemaExpr **expr) {
    static const char kContext[] = "production name, column name, function or cast expression";
    *expr = nullptr;
    SchemaDepthGuard g(p);
    if (!g.ok) return g.rc;
    if (RC rc = Qualify(p, kContext); rc != 0) return rc;
    // Tested before the switch because an undeclared name has no symbol kind to branch on; it
    // becomes a forward reference.
    if (SchemaIsNewIdent(p)) return Forward(p, expr, false);
    switch (SchemaTokId(p)) {
    case tokDecimal:
    case tokHex:
    case tokOctal:
    case tokFloat:
    case tokExpFloat:
    case tokString:
    case tokEscString:
    case kw_true:
    case kw_false:
    case tokPlus:
    case tokMinus:
    case tokLeftBracket:
    case symConst:
        return SchemaConstExpr(p, expr);
    case tokLeftParen:
        return SchemaCastExpr(p, expr, SchemaGeneralExpr);
    // A "<" in this position opens the schema arguments of a call, which come before the
    // function's name.
    case tokLeftAngle:
    case symFunction:
    case symScriptFunc:
        return SchemaCallExpr(p, expr);
    case symFormat:
    case symDatatype:
    case symTypeset:
    case symSchemaType:
        return SchemaTypeExpr(p, expr, false);
    // These become references, not values, because their value is bound later.
    // VSchemaExprEvalConst then looks through the eParamExpr to its binding. A symConst, by
    // contrast, goes to the constant reader above.
    case symSchemaConst:
    case symFactParam:
        return Reference(p, expr, eParamExpr, false);
    default:
        return NameReference(p, expr, kContext);
    }
}

// Reads alternatives separated by "|" and groups them to the right: "a | b | c" becomes a | (b |
// c). A single expression is returned as it is, without an eCondExpr around it. Each further
// alternative is read one level deeper while the guards of the earlier ones are still held, so the
// depth limit also bounds the length of the chain.
RC SchemaCondExpr(SchemaParser *p, VSchemaExpr **expr) {
    *expr = nullptr;
    SchemaDepthGuard g(p);
    if (!g.ok) return g.rc;
    VSchemaExpr *left;
    RC rc = SchemaGeneralExpr(p, &left);
    if (rc != 0 || !SchemaIs(p, tokPipe)) {
        *expr = rc == 0 ? left : nullptr;
        return rc;
    }
    VSchemaExpr *right = nullptr;
    rc = SchemaNext(p);
    if (rc == 0) rc = SchemaCondExpr(p, &right);
    // The node is made last, when both sides exist. Until then left and right are held separately
    // and released one by one on error; right may still be null, which the release allows.
    auto *cond = rc == 0 ? SchemaNewExpr<VSchemaBinExpr>(eCondExpr) : nullptr;
    if (rc == 0 && cond == nullptr) rc = SchemaLocation(p, LogLevelInt, kNoMemory);
    if (rc != 0) {
        VSchemaExprRelease(left);
        VSchemaExprRelease(right);
        return rc;
    }
    cond->left = left;
    cond->right = right;
    *expr = &cond->dad;
    return 0;
}

// Accepts a type, or an untyped function written as a name with empty parentheses. The function
// gets no version, so Pick takes the last overload, and its argument vectors stay empty.
RC SchemaTypeOrUntypedExpr(SchemaParser *p, VSchemaExpr **expr) {
    *expr = nullptr;
    if (SchemaIs(p, tokNamespace) && SchemaReadName(p) != 0)
        return SchemaExpected(p, LogLevelErr, "type or function expression");
    if (!SchemaIs(p, symUntypedFunc)) {
        if (SchemaIs(p, symFormat) || SchemaIs(p, symDatatype) || SchemaIs(p, symTypeset) ||
            SchemaIs(p, symSchemaType))
            return SchemaTypeExpr(p, expr, false);
        return SchemaExpected(p, LogLevelErr, "type or function expression");
    }
    auto *f = NewCall();
    if (f == nullptr) return SchemaLocation(p, LogLevelInt, kNoMemory);
    f->untyped = 1;
    f->func = static_cast<const VSchemaFunction *>(
        Pick(static_cast<const VSchemaOverloads *>(p->cur.t.sym->obj), symUntypedFunc, false, 0));
    RC rc = SchemaNext(p);
    if (rc == 0) rc = SchemaExpect(p, tokLeftParen, "(");
    if (rc == 0) rc = SchemaExpect(p, tokRightParen, ")");
    if (rc != 0) {
        VSchemaExprRelease(&f->dad);
        return rc;
    }
    *expr = &f->dad;
    return 0;
}

// Either both outputs are filled or neither is: td is cleared before anything is checked, and a
// failure to find the column type also drops the parsed expression. Without td, the function
// succeeds even if the encoding has no definition. The text must end in a null byte, since its
// length is taken with strlen.
RC VSchemaParsePhysicalEncoding(const VSchema *self, VTypedecl *td, VSchemaExpr **expr,
                                const char *text, const char *name) {
    if (td != nullptr) *td = VTypedecl{};
    if (expr == nullptr) return RC(rcWEX, rcSchema, rcParsing, rcParam, rcNull);
    *expr = nullptr;
    if (self == nullptr) return RC(rcWEX, rcSchema, rcParsing, rcSelf, rcNull);
    if (text == nullptr) return RC(rcWEX, rcSchema, rcParsing, rcParam, rcNull);
    SchemaParser p;
    RC rc = SchemaParserInit(&p, const_cast<VSchema *>(self), name, text, std::strlen(text),
                             nullptr, nullptr);
    if (rc != 0) return rc;
    rc = SchemaNext(&p);
    if (rc == 0) rc = SchemaPhysEncExpr(&p, expr);
    // The parser is released whether or not parsing succeeded, before the result is looked at.
    SchemaParserWhack(&p);
    // On a parse error the expression is already null, because SchemaPhysEncExpr sets it only on
    // success.
    if (rc != 0 || td == nullptr) return rc;
    const auto *enc = reinterpret_cast<const VSchemaPhysEncExpr *>(*expr);
    if (enc->phys == nullptr) {
        rc = RC(rcWEX, rcSchema, rcParsing, rcSchema, rcNotFound);
    } else {
        // The column type may name the encoding's schema parameters.
        Vector prior;
        rc = VSchemaPhysicalBindSchemaParams(enc->phys, &prior, &enc->schem);
        if (rc == 0) {
            rc = VSchemaExprToTypedecl(enc->phys->td, self, td);
            // The bindings are made on the shared definition of the encoding, so the earlier ones
            // must be put back even when the type could not be worked out. Otherwise the next use
            // would see the arguments of this one. If binding itself failed, this call is skipped.
            VSchemaPhysicalRestoreSchemaParams(enc->phys, &prior);
        }
    }
    if (rc != 0) {
        VSchemaExprRelease(*expr);
        *expr = nullptr;
    }
    return rc;
}
