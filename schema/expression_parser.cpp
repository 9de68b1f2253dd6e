/*
 * Parses constants, casts and type expressions into reference-counted trees. SchemaConstExpr is
 * the centre: it turns a single token into a constant or parameter node and recurses for signs,
 * casts and vectors, while SchemaTypeExpr calls it to read a dimension. The readers start with the
 * first token of their expression current and, on success, leave the parser on the token after it.
 * The caller then owns one reference to *expr; on failure the readers release what they had built.
 */
#include <cstring>

#include "runtime/memory.h"
#include "schema/parser.h"

namespace {

constexpr RC kNoMemory = RC(rcWEX, rcSchema, rcParsing, rcMemory, rcExhausted);
constexpr const char kConstContext[] = "boolean, integer, float, string or symbolic constant";

// Builds a constant of 8-bit units from the current token without moving past it. A plain string
// is typed litAscii; an escaped one becomes litUtf8 when unescaping yields a byte of 0x80 or more.
RC TextConst(SchemaParser *p, VSchemaExpr **expr) {
    const Token &t = p->cur.t;
    if (t.id == tokString) {
        // The token includes its two quotes: "abc" has size 5, so 3 characters are copied,
        // starting after the opening quote.
        return SchemaMakeConst(expr, VSchemaLiteralTypeId(p->schema, litAscii), t.str.size - 2, 8,
                               t.str.addr + 1);
    }
    // Escapes only shorten the text.
    char *buf = static_cast<char *>(MemAlloc(t.str.size + 1));
    if (buf == nullptr) return kNoMemory;
    size_t size = 0;
    RC rc = TokenToText(&t, buf, t.str.size + 1, &size);
    if (rc == 0) {
        bool multi = false;
        for (size_t i = 0; i < size && !multi; ++i) multi = static_cast<uint8_t>(buf[i]) >= 0x80;
        rc = SchemaMakeConst(expr, VSchemaLiteralTypeId(p->schema, multi ? litUtf8 : litAscii),
                             static_cast<uint32_t>(size), 8, buf);
    }
    MemFree(buf);
    return rc;
}

// Takes over op only on success; on failure the caller still owns it and must release it. A
// constant is replaced by a newly built one and not changed in place, because op may be the shared
// value of a named constant. A parameter has no value yet, so it is wrapped in an eNegateExpr
// node.
RC Negate(SchemaParser *p, VSchemaExpr *op, VSchemaExpr **expr) {
    const RC incorrect = RC(rcWEX, rcSchema, rcParsing, rcType, rcIncorrect);
    switch (op->kind) {
    case eConstExpr: {
        const auto *c = reinterpret_cast<const VSchemaConstExpr *>(op);
        const VSchemaDatatype *dt = VSchemaFindDatatype(p->schema, c->td.type_id);
        if (c->td.dim > 1 || dt == nullptr) return SchemaLocation(p, LogLevelErr, incorrect);
        // The width comes from the outermost ancestor that still has a domain, so a derived type
        // is negated at the size of its base.
        const VSchemaDatatype *top = dt;
        while (top->super != nullptr && top->super->domain != vtdNone) top = top->super;
        const uint32_t width = top->size;
        uint32_t type_id = c->td.type_id;
        if (dt->domain == vtdUint || dt->domain == vtdInt) {
            // An unsigned constant becomes signed at the same width: 5 is read as litU64, so -5
            // becomes litI64. A type that is already signed keeps its type_id.
            static const VSchemaLiteralType kSigned[] = {litI8, litI16, litI32, litI64};
            int at = width == 8 ? 0 : width == 16 ? 1 : width == 32 ? 2 : width == 64 ? 3 : -1;
            if (at < 0) return SchemaLocation(p, LogLevelErr, incorrect);
            if (dt->domain == vtdUint) type_id = VSchemaLiteralTypeId(p->schema, kSigned[at]);
        } else if (dt->domain != vtdFloat || (width != 32 && width != 64)) {
            return SchemaLocation(p, LogLevelErr, incorrect);
        }
        uint8_t data[8] = {};
        if (c->td.dim == 1) {
            std::memcpy(data, VSchemaConstData(c), width / 8);
            // Floats use width + 1 as their label, which keeps a 32-bit float (33) apart from a
            // 32-bit integer (32).
            switch (dt->domain == vtdFloat ? width + 1 : width) {
            case 8: {
                uint8_t v;
                std::memcpy(&v, data, 1);
                // Subtracting in unsigned arithmetic gives the two's complement without signed
                // overflow: 5 becomes 251, the byte for -5.
                v = static_cast<uint8_t>(0u - v);
                std::memcpy(data, &v, 1);
                break;
            }
            case 16: {
                uint16_t v;
                std::memcpy(&v, data, 2);
                v = static_cast<uint16_t>(0u - v);
                std::memcpy(data, &v, 2);
                break;
            }
            case 32: {
                uint32_t v;
                std::memcpy(&v, data, 4);
                v = 0u - v;
                std::memcpy(data, &v, 4);
                break;
            }
            case 64: {
                uint64_t v;
                std::memcpy(&v, data, 8);
                v = 0u - v;
                std::memcpy(data, &v, 8);
                break;
            }
            case 33: {
                float v;
                std::memcpy(&v, data, 4);
                v = -v;
                std::memcpy(data, &v, 4);
                break;
            }
            case 65: {
                double v;
                std::memcpy(&v, data, 8);
                v = -v;
                std::memcpy(data, &v, 8);
                break;
            }
            default:
                break;
            }
        }
        RC rc = SchemaMakeConst(expr, type_id, c->td.dim, width, data);
        if (rc != 0) return SchemaLocation(p, LogLevelInt, rc);
        VSchemaExprRelease(op);
        return 0;
    }
    case eParamExpr: {
        const auto *param = static_cast<const VSchemaParam *>(
            reinterpret_cast<const VSchemaSymExpr *>(op)->sym->obj);
        const auto *type =
            param != nullptr ? reinterpret_cast<const VSchemaTypeExpr *>(param->type) : nullptr;
        // Negation needs a known scalar type, so a parameter is refused when its type is
        // unresolved, carries a format, has a dimension other than 1 or names a typeset.
        if (type == nullptr || type->dad.kind != eTypeExpr || !type->resolved ||
            type->fd.fmt != 0 || type->fd.td.dim != 1 || type->fd.td.type_id >= kVTypesetIdStart)
            return SchemaLocation(p, LogLevelErr, incorrect);
        const VSchemaDatatype *dt = VSchemaFindDatatype(p->schema, type->fd.td.type_id);
        if (dt == nullptr || dt->domain == vtdBool || dt->domain == vtdNone ||
            dt->domain >= vtdAscii)
            return SchemaLocation(p, LogLevelErr, incorrect);
        if (dt->domain == vtdUint) SchemaExpected(p, LogLevelWarn, "signed integer");
        auto *neg = SchemaNewExpr<VSchemaUnaryExpr>(eNegateExpr);
        if (neg == nullptr) return SchemaLocation(p, LogLevelInt, kNoMemory);
        neg->expr = op;
        *expr = &neg->dad;
        return 0;
    }
    case eNegateExpr: {
        // Two negations cancel.
        VSchemaExpr *inner = reinterpret_cast<VSchemaUnaryExpr *>(op)->expr;
        // The inner reference must be taken first: releasing op may free it and drop the reference
        // it holds on inner.
        VSchemaExprAddRef(inner);
        VSchemaExprRelease(op);
        *expr = inner;
        return 0;
    }
    default:
        return SchemaExpected(p, LogLevelErr, "integer or floating point constant");
    }
}

// Entered on the opening bracket. At least one element is required, since an element is read
// before the closing bracket is looked for; for the same reason [1,] fails. An element must not
// itself be a vector node.
RC VectorConst(SchemaParser *p, VSchemaExpr **expr) {
    auto *v = SchemaNewExpr<VSchemaVectorExpr>(eVectorExpr);
    if (v == nullptr) return SchemaLocation(p, LogLevelInt, kNoMemory);
    VectorInit(&v->expr, 0, 16);
    RC rc = SchemaNext(p);
    while (rc == 0) {
        VSchemaExpr *el;
        rc = SchemaConstExpr(p, &el);
        if (rc != 0) break;
        if (el->kind == eVectorExpr) {
            VSchemaExprRelease(el);
            rc = SchemaExpected(p, LogLevelErr, "scalar constant");
            break;
        }
        // Once appended, el belongs to the vector and is released with it; if the append fails, it
        // has to be released here.
        rc = VectorAppend(&v->expr, nullptr, el);
        if (rc != 0) {
            VSchemaExprRelease(el);
            rc = SchemaLocation(p, LogLevelInt, rc);
            break;
        }
        if (!SchemaIs(p, tokComma)) break;
        rc = SchemaNext(p);
    }
    if (rc == 0) rc = SchemaExpect(p, tokRightBracket, "]");
    if (rc != 0) {
        VSchemaExprRelease(&v->dad);
        return rc;
    }
    *expr = &v->dad;
    return 0;
}

// A dimension must be a positive scalar of an integer type.
bool DimValue(const VSchema *s, const VSchemaExpr *e, uint32_t *dim) {
    if (e->kind != eConstExpr) return false;
    const auto *c = reinterpret_cast<const VSchemaConstExpr *>(e);
    const VSchemaDatatype *dt = VSchemaFindDatatype(s, c->td.type_id);
    if (dt == nullptr || c->td.dim != 1 || (dt->domain != vtdUint && dt->domain != vtdInt))
        return false;
    const uint8_t *d = VSchemaConstData(c);
    // Both readings of the bits are kept and the domain picks one below: the byte 0xFF is 255
    // unsigned but -1 signed, which fails the positive check.
    uint64_t u = 0;
    int64_t v = 0;
    switch (dt->size) {
    case 8: {
        uint8_t x;
        std::memcpy(&x, d, 1);
        u = x;
        v = static_cast<int8_t>(x);
        break;
    }
    case 16: {
        uint16_t x;
        std::memcpy(&x, d, 2);
        u = x;
        v = static_cast<int16_t>(x);
        break;
    }
    case 32: {
        uint32_t x;
        std::memcpy(&x, d, 4);
        u = x;
        v = static_cast<int32_t>(x);
        break;
    }
    case 64: {
        std::memcpy(&u, d, 8);
        v = static_cast<int64_t>(u);
        break;
    }
    default:
        return false;
    }
    if (dt->domain == vtdInt) {
        if (v <= 0 || v > static_cast<int64_t>(UINT32_MAX)) return false;
        *dim = static_cast<uint32_t>(v);
        return true;
    }
    if (u == 0 || u > UINT32_MAX) return false;
    *dim = static_cast<uint32_t>(u);
    return true;
}

}  // namespace

// Entered on the opening parenthesis. The operand reader is a parameter so that the caller decides
// what may follow the type; SchemaConstExpr passes itself, which lets casts chain.
RC SchemaCastExpr(SchemaParser *p, VSchemaExpr **expr, SchemaExprReader operand) {
    *expr = nullptr;
    VSchemaExpr *type = nullptr, *op = nullptr;
    RC rc = SchemaNext(p);
    if (rc == 0) rc = SchemaTypeExpr(p, &type, false);
    if (rc == 0) rc = SchemaExpect(p, tokRightParen, ")");
    if (rc == 0) rc = operand(p, &op);
    auto *cast = rc == 0 ? SchemaNewExpr<VSchemaBinExpr>(eCastExpr) : nullptr;
    if (rc == 0 && cast == nullptr) rc = SchemaLocation(p, LogLevelInt, kNoMemory);
    if (rc != 0) {
        VSchemaExprRelease(type);
        VSchemaExprRelease(op);
        return rc;
    }
    cast->left = type;
    cast->right = op;
    *expr = &cast->dad;
    return 0;
}

RC SchemaMakeSymExpr(VSchemaExpr **expr, uint32_t kind, const Symbol *sym, bool alt) {
    *expr = nullptr;
    auto *e = SchemaNewExpr<VSchemaSymExpr>(kind);
    if (e == nullptr) return kNoMemory;
    e->sym = sym;
    e->alt = alt;
    *expr = &e->dad;
    return 0;
}

RC SchemaMakeConst(VSchemaExpr **expr, uint32_t type_id, uint32_t count, uint32_t elem_bits,
                   const void *data) {
    *expr = nullptr;
    // The 64-bit product cannot overflow for 32-bit factors, and adding 7 rounds up to whole
    // bytes: 3 elements of 8 bits give 31 / 8 = 3, and a single 1-bit element gives 1.
    const uint64_t bytes = (static_cast<uint64_t>(count) * elem_bits + 7) / 8;
    if (bytes > (1u << 28)) return kNoMemory;
    auto *c = static_cast<VSchemaConstExpr *>(
        MemAllocZero(1, offsetof(VSchemaConstExpr, u) + (bytes < 8 ? 8 : bytes)));
    if (c == nullptr) return kNoMemory;
    c->dad.kind = eConstExpr;
    c->dad.refcount.store(1);
    c->td = VTypedecl{type_id, count};
    if (bytes != 0) std::memcpy(VSchemaConstData(c), data, bytes);
    *expr = &c->dad;
    return 0;
}

// The result may be a parameter, cast or vector node, not just a plain value. Cases that consume
// their own tokens return directly; single-token cases break to the common end, which steps past
// that token.
RC SchemaConstExpr(SchemaParser *p, VSchemaExpr **expr) {
    *expr = nullptr;
    // Signs, casts and vector elements all recurse through here, so the guard bounds their
    // nesting. *expr is cleared before it, so callers can release the result even after this early
    // failure.
    SchemaDepthGuard guard(p);
    if (!guard.ok) return guard.rc;
    RC rc = 0;
    if (SchemaIs(p, tokNamespace)) {
        rc = SchemaReadName(p);
        if (rc != 0) return SchemaReport(p, rc, kConstContext);
    }
    const Token &t = p->cur.t;
    switch (t.id) {
    case tokDecimal:
    case tokHex:
    case tokOctal: {
        uint64_t v;
        rc = TokenToU64(&t, &v);
        if (rc != 0) return SchemaLocation(p, LogLevelErr, rc);
        rc = SchemaMakeConst(expr, VSchemaLiteralTypeId(p->schema, litU64), 1, 64, &v);
        break;
    }
    case tokFloat:
    case tokExpFloat: {
        double v;
        rc = TokenToF64(&t, &v);
        if (rc != 0) return SchemaLocation(p, LogLevelErr, rc);
        rc = SchemaMakeConst(expr, VSchemaLiteralTypeId(p->schema, litF64), 1, 64, &v);
        break;
    }
    case tokString:
    case tokEscString:
        rc = TextConst(p, expr);
        break;
    case kw_true:
    case kw_false: {
        uint8_t v = t.id == kw_true;
        rc = SchemaMakeConst(expr, VSchemaLiteralTypeId(p->schema, litBool), 1, 8, &v);
        break;
    }
    case tokPlus:
        rc = SchemaNext(p);
        return rc != 0 ? rc : SchemaConstExpr(p, expr);
    case tokMinus: {
        VSchemaExpr *op;
        rc = SchemaNext(p);
        if (rc == 0) rc = SchemaConstExpr(p, &op);
        if (rc != 0) return rc;
        rc = Negate(p, op, expr);
        if (rc != 0) VSchemaExprRelease(op);
        return rc;
    }
    case tokLeftParen:
        return SchemaCastExpr(p, expr, SchemaConstExpr);
    case tokLeftBracket:
        return VectorConst(p, expr);
    case symConst: {
        auto *c = static_cast<const VSchemaConst *>(t.sym->obj);
        if (c == nullptr || c->value == nullptr)
            return SchemaExpected(p, LogLevelErr, kConstContext);
        // The value is shared with the named constant, so the new holder takes its own reference.
        VSchemaExprAddRef(c->value);
        *expr = c->value;
        break;
    }
    case symSchemaConst:
    case symFactParam:
        rc = SchemaMakeSymExpr(expr, eParamExpr, t.sym);
        break;
    default:
        return SchemaExpected(p, LogLevelErr, kConstContext);
    }
    if (rc != 0) return SchemaLocation(p, LogLevelInt, rc);
    // Advancing must wait until the node is built, because t refers to the parser's current token.
    rc = SchemaNext(p);
    if (rc != 0) {
        VSchemaExprRelease(*expr);
        *expr = nullptr;
    }
    return rc;
}

// Accepts a format alone, a type alone, or a format, a slash and a type; a type may be followed by
// a dimension in brackets. A star is taken as dimension only if allow_star is set.
RC SchemaTypeExpr(SchemaParser *p, VSchemaExpr **expr, bool allow_star) {
    *expr = nullptr;
    auto *t = SchemaNewExpr<VSchemaTypeExpr>(eTypeExpr);
    if (t == nullptr) return SchemaLocation(p, LogLevelInt, kNoMemory);
    RC rc = 0;
    if (SchemaIs(p, tokNamespace)) rc = SchemaReadName(p);
    if (rc == 0 && SchemaIs(p, symFormat)) {
        t->fmt = static_cast<const VSchemaFormat *>(p->cur.t.sym->obj);
        t->fd.fmt = t->fmt->id;
        rc = SchemaNext(p);
        if (rc == 0 && !SchemaIs(p, tokSlash)) {
            t->resolved = 1;
            *expr = &t->dad;
            return 0;
        }
        if (rc == 0) rc = SchemaNext(p);
        if (rc == 0 && SchemaIs(p, tokNamespace)) rc = SchemaReadName(p);
    }
    if (rc == 0) {
        const Symbol *sym = p->cur.t.sym;
        switch (SchemaTokId(p)) {
        case symDatatype:
            t->dt = static_cast<const VSchemaDatatype *>(sym->obj);
            t->fd.td.type_id = t->dt->id;
            break;
        case symTypeset:
            t->ts = static_cast<const VSchemaTypeset *>(sym->obj);
            t->fd.td.type_id = t->ts->id;
            break;
        case symSchemaType:
            t->id = static_cast<const VSchemaIndirect *>(sym->obj);
            t->fd.td.type_id = t->id->id;
            break;
        default:
            rc = SchemaExpected(p, LogLevelErr, "datatype or typeset");
            break;
        }
    }
    if (rc == 0) rc = SchemaNext(p);
    bool dim_resolved = true;
    t->fd.td.dim = 1;
    if (rc == 0 && SchemaIs(p, tokLeftBracket)) {
        rc = SchemaNext(p);
        if (rc == 0 && allow_star && SchemaIs(p, tokStar)) {
            // Here 0 means a dimension left open by the star; below it is also the placeholder for
            // a parameter, told apart by t->dim.
            t->fd.td.dim = 0;
            rc = SchemaNext(p);
        } else if (rc == 0) {
            VSchemaExpr *d;
            rc = SchemaConstExpr(p, &d);
            // A parameter has no value yet, so its node is kept in t->dim and the type stays
            // unresolved. A constant is reduced to a number and its node released.
            if (rc == 0 && d->kind == eParamExpr) {
                t->dim = d;
                t->fd.td.dim = 0;
                dim_resolved = false;
            } else if (rc == 0) {
                uint32_t dim = 0;
                bool ok = DimValue(p->schema, d, &dim);
                VSchemaExprRelease(d);
                if (ok)
                    t->fd.td.dim = dim;
                else
                    rc = SchemaExpected(p, LogLevelErr, "constant integer expression");
            }
        }
        if (rc == 0) rc = SchemaExpect(p, tokRightBracket, "]");
    }
    if (rc != 0) {
        VSchemaExprRelease(&t->dad);
        return rc;
    }
    // Left unresolved when the type is named through a schema type or its dimension is a
    // parameter; Negate refuses a parameter of such a type.
    t->resolved = t->id == nullptr && dim_resolved;
    *expr = &t->dad;
    return 0;
}
