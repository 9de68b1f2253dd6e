/*
 * Turns schema expressions into typed constants and type declarations, and handles their reference
 * counts and forward names. VSchemaExprEvalConst chooses a path by kind: a constant goes to
 * NumericConvert and, if that finds the target is not numeric, to TextConvert; a bound parameter
 * leads to its value; a vector is evaluated element by element and packed by EvalVector. The
 * scalar readers build on it, and ToFormatdecl uses them for dimensions. Each successful
 * evaluation hands the caller one reference, to be given back with VSchemaExprRelease. Forward
 * names stay eFwdExpr until VSchemaExprValidate rewrites them in place.
 */
#include "schema/expression.h"

#include <cmath>
#include <cstring>

#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/text.h"
#include "schema/parser.h"

namespace {

constexpr RC EvalRC(uint32_t object, uint32_t state) {
    return RC(rcWEX, rcExpression, rcEvaluating, object, state);
}

constexpr RC kTdb = 0xFFFFFFFFu;
// Largest constant data this library makes; hostile dims cannot ask for more.
constexpr uint64_t kMaxConstBytes = 1u << 28;

// Walks to the outermost schema, where VSchemaLiteralTypeId looks up the literal types. The start
// must not be null, since its parent is read at once.
const VSchema *Root(const VSchema *s) {
    while (s->parent != nullptr) s = s->parent;
    return s;
}

void ReleaseItem(void *item, void *) {
    VSchemaExprRelease(static_cast<VSchemaExpr *>(item));
}

// The factor of a type: the dims of the types passed on the way up its
// chain, stopping before a supertype of domain 0; the top's size is the
// element width.
const VSchemaDatatype *Chain(const VSchema *s, const VSchemaDatatype *dt, uint64_t *factor) {
    *factor = 1;
    // A type of dim 3 over a type of dim 4 over the base type gives 3 * 4 = 12. The dim of the
    // type where the loop stops is not multiplied in.
    while (dt->super != nullptr && dt->super->domain != vtdNone) {
        *factor *= dt->dim;
        dt = dt->super;
        (void)s;
    }
    return dt;
}

uint32_t ElemWidth(const VSchema *s, const VSchemaDatatype *dt, uint64_t *factor) {
    Chain(s, dt, factor);
    // With size 96 and factor 12 the element width is 8 bits. A zero dim somewhere in the chain
    // makes the factor 0; returning 0 avoids the division, and no conversion here accepts a width
    // of 0.
    if (*factor == 0) return 0;
    return static_cast<uint32_t>(dt->size / *factor);
}

// Loads element i into the output that suits its domain: u for booleans, both u and s for
// integers, f for floats. The other outputs are left alone, so the caller sets them beforehand. A
// byte 0xFF read as an integer gives u = 255 and s = -1, and ConvertElem later uses the one that
// matches the source domain. False means that the domain and width do not go together.
bool ReadElem(const uint8_t *data, uint64_t i, uint32_t width, uint16_t domain, uint64_t *u,
              int64_t *s, double *f) {
    switch (domain) {
    case vtdBool:
        if (width != 8) return false;
        *u = data[i] != 0;
        return true;
    case vtdUint:
    case vtdInt: {
        uint64_t v = 0;
        switch (width) {
        case 8: {
            uint8_t x;
            std::memcpy(&x, data + i, 1);
            v = x;
            *s = static_cast<int8_t>(x);
            break;
        }
        case 16: {
            uint16_t x;
            std::memcpy(&x, data + i * 2, 2);
            v = x;
            *s = static_cast<int16_t>(x);
            break;
        }
        case 32: {
            uint32_t x;
            std::memcpy(&x, data + i * 4, 4);
            v = x;
            *s = static_cast<int32_t>(x);
            break;
        }
        case 64: {
            std::memcpy(&v, data + i * 8, 8);
            *s = static_cast<int64_t>(v);
            break;
        }
        default:
            return false;
        }
        *u = v;
        return true;
    }
    case vtdFloat:
        if (width == 32) {
            float x;
            std::memcpy(&x, data + i * 4, 4);
            *f = x;
            return true;
        }
        if (width == 64) {
            std::memcpy(f, data + i * 8, 8);
            return true;
        }
        return false;
    default:
        return false;
    }
}

// Changes an element between domains and writes it at the target width.
RC ConvertElem(uint16_t from, uint16_t to, uint64_t u, int64_t s, double f, uint8_t *dst,
               uint64_t i, uint32_t width) {
    const RC violated = EvalRC(rcConstraint, rcViolated);
    if (to == vtdInt) {
        if (from == vtdFloat) {
            // Written as a negated range test so that NaN, which fails both comparisons, is
            // refused as well. Casting a double outside the int64 range is undefined, so the check
            // must come before the cast. The cast drops the fraction: 2.9 becomes 2.
            if (!(f > -9223372036854775808.0 && f < 9223372036854775808.0)) return violated;
            s = static_cast<int64_t>(f);
        } else if (from == vtdUint || from == vtdBool) {
            // A value of 2^63 or more has no int64 form and would come out negative.
            if (u >= (1ull << 63)) return violated;
            s = static_cast<int64_t>(u);
        }
        switch (width) {
        case 8: {
            // The value fits if it survives the trip through the narrow type. For example, 200
            // turns into -56 as int8_t, which differs from 200, so it is refused, while -56 stays
            // -56 and passes. The wider cases work the same way.
            if (s != static_cast<int8_t>(s)) return violated;
            int8_t x = static_cast<int8_t>(s);
            std::memcpy(dst + i, &x, 1);
            return 0;
        }
        case 16: {
            if (s != static_cast<int16_t>(s)) return violated;
            int16_t x = static_cast<int16_t>(s);
            std::memcpy(dst + i * 2, &x, 2);
            return 0;
        }
        case 32: {
            if (s != static_cast<int32_t>(s)) return violated;
            int32_t x = static_cast<int32_t>(s);
            std::memcpy(dst + i * 4, &x, 4);
            return 0;
        }
        case 64:
            std::memcpy(dst + i * 8, &s, 8);
            return 0;
        default:
            return EvalRC(rcType, rcUnexpected);
        }
    }
    if (to == vtdFloat) {
        if (from == vtdInt)
            f = static_cast<double>(s);
        else if (from == vtdUint || from == vtdBool) {
            if (u >= (1ull << 63)) return violated;
            f = static_cast<double>(u);
        }
        if (width == 32) {
            float x = static_cast<float>(f);
            double d = static_cast<double>(x) - f;
            // Limits how far rounding to float may move the value. 0.1 moves by a tiny amount and
            // passes; 16777217 becomes 16777216, a difference of -1, and is refused. NaN makes
            // both comparisons false and is refused too.
            if (!(d > -1.0 && d <= 1.0)) return violated;
            std::memcpy(dst + i * 4, &x, 4);
            return 0;
        }
        if (width == 64) {
            std::memcpy(dst + i * 8, &f, 8);
            return 0;
        }
        return EvalRC(rcType, rcUnexpected);
    }
    // unsigned or boolean targets
    if (from == vtdInt) {
        if (s < 0) return violated;
        u = static_cast<uint64_t>(s);
    } else if (from == vtdFloat) {
        // The negated comparison refuses NaN together with negative values. The next test keeps
        // the value below 2^64, so that the cast to uint64_t is defined.
        if (!(f >= 0.0)) return violated;
        if (!(f < 18446744073709551616.0)) return violated;
        u = static_cast<uint64_t>(f);
    }
    if (to == vtdBool) {
        if (width != 8) return EvalRC(rcType, rcUnexpected);
        dst[i] = u != 0;
        return 0;
    }
    switch (width) {
    case 8: {
        if (u > UINT8_MAX) return violated;
        uint8_t x = static_cast<uint8_t>(u);
        std::memcpy(dst + i, &x, 1);
        return 0;
    }
    case 16: {
        if (u > UINT16_MAX) return violated;
        uint16_t x = static_cast<uint16_t>(u);
        std::memcpy(dst + i * 2, &x, 2);
        return 0;
    }
    case 32: {
        if (u > UINT32_MAX) return violated;
        uint32_t x = static_cast<uint32_t>(u);
        std::memcpy(dst + i * 4, &x, 4);
        return 0;
    }
    case 64:
        std::memcpy(dst + i * 8, &u, 8);
        return 0;
    default:
        return EvalRC(rcType, rcUnexpected);
    }
}

// Makes a zero-filled constant with one reference, which belongs to the caller. The count goes
// into td.dim, while data_bytes alone decides the allocation, so the caller must keep the two in
// step. On failure the output stays null.
RC AllocConst(VSchemaConstExpr **out, uint32_t type_id, uint32_t count, uint64_t data_bytes) {
    *out = nullptr;
    if (data_bytes > kMaxConstBytes) return EvalRC(rcMemory, rcExhausted);
    // Header and data share one block, so a single MemFree releases both. The data part is at
    // least 8 bytes, enough for the declared u[1]: 3 data bytes give 16 + 8 = 24 bytes, and 100
    // give 116.
    size_t bytes =
        offsetof(VSchemaConstExpr, u) + (data_bytes < 8 ? 8 : static_cast<size_t>(data_bytes));
    auto *c = static_cast<VSchemaConstExpr *>(MemAllocZero(1, bytes));
    if (c == nullptr) return EvalRC(rcMemory, rcExhausted);
    c->dad.kind = eConstExpr;
    c->dad.refcount.store(1);
    c->td = VTypedecl{type_id, count};
    *out = c;
    return 0;
}

// Converts each base element of a constant to the target's domain and width. The result takes the
// target's type id, but its count comes from the source, so a constant may hold several times what
// td asks for. EvalScalar relies on this when it tests for a count of exactly 1.
RC NumericConvert(const VSchema *s, const VTypedecl *td, const VSchemaConstExpr *c,
                  VSchemaExpr **out) {
    const VSchemaDatatype *sdt = VSchemaFindDatatype(s, c->td.type_id);
    const VSchemaDatatype *tdt = VSchemaFindDatatype(s, td->type_id);
    if (sdt == nullptr || tdt == nullptr) return EvalRC(rcType, rcNotFound);
    uint64_t sfactor, tfactor;
    const uint32_t sw = ElemWidth(s, sdt, &sfactor);
    const uint32_t tw = ElemWidth(s, tdt, &tfactor);
    const uint16_t from = sdt->domain, to = tdt->domain;
    if (to == vtdBool) {
        if (from != vtdBool) return EvalRC(rcType, rcIncorrect);
    } else if (to < vtdBool || to > vtdFloat) {
        // This code is also a signal: VSchemaExprEvalConst reads rcType with rcUnexpected as "not
        // a numeric target" and goes on to TextConvert. The rcIncorrect returns around it end the
        // evaluation instead.
        return EvalRC(rcType, rcUnexpected);
    } else if (to < from) {
        // Domains are compared by their numbers, so a conversion may stay in its domain or move to
        // a higher one, but not go back. Booleans are handled above because they accept only
        // booleans.
        return EvalRC(rcType, rcIncorrect);
    }
    if (from < vtdBool || from > vtdFloat) return EvalRC(rcType, rcIncorrect);
    const uint64_t elems = sfactor * c->td.dim;
    const uint64_t per = static_cast<uint64_t>(td->dim) * tfactor;
    // The source must fill the target a whole number of times. Six source elements and a target of
    // dim 1 with factor 2 give per = 2 and count = 6 / 2 = 3. With a target dim of 4, per is 8,
    // more than 6, and the conversion is refused. The per == 0 test also protects both the
    // remainder here and the division by tfactor below.
    if (per == 0 || per > elems || elems % per != 0) return EvalRC(rcType, rcIncorrect);
    if (tw != 8 && tw != 16 && tw != 32 && tw != 64) return EvalRC(rcType, rcUnexpected);
    const uint64_t count = elems / tfactor;
    if (count > UINT32_MAX) return EvalRC(rcType, rcExcessive);
    VSchemaConstExpr *r;
    RC rc = AllocConst(&r, td->type_id, static_cast<uint32_t>(count), elems * (tw / 8));
    if (rc != 0) return rc;
    const uint8_t *src = VSchemaConstData(c);
    uint8_t *dst = VSchemaConstData(r);
    for (uint64_t i = 0; i < elems && rc == 0; ++i) {
        uint64_t u = 0;
        int64_t sv = 0;
        double f = 0;
        if (!ReadElem(src, i, sw, from, &u, &sv, &f))
            rc = EvalRC(rcType, rcUnexpected);
        else
            rc = ConvertElem(from, to, u, sv, f, dst, i, tw);
    }
    // One element that does not fit discards the whole result. The record has not been given to
    // anyone yet, so it is freed directly rather than released.
    if (rc != 0) {
        MemFree(r);
        return rc;
    }
    *out = &r->dad;
    return 0;
}

// Characters of a text constant, one at a time.
struct TextReader {
    // The offsets at and end count bytes, whatever the character width. For 16 and 32 bits only
    // the start of a character is checked against end, so end must be a multiple of the character
    // size; TextConvert computes it that way.
    const uint8_t *data;
    uint64_t at, end;
    uint32_t width;
    bool ascii;
    // 1: a character, 0: the end, -1: a bad one
    int Next(uint32_t *ch) {
        if (at >= end) return 0;
        if (width == 8) {
            if (ascii) {
                if (data[at] >= 0x80) return -1;
                *ch = data[at++];
                return 1;
            }
            int n = Utf8Decode(ch, reinterpret_cast<const char *>(data + at),
                               reinterpret_cast<const char *>(data + end));
            // Zero or less means that the bytes do not decode. Stopping here also keeps the loop
            // in TextConvert from standing still on the same offset.
            if (n <= 0) return -1;
            at += static_cast<uint64_t>(n);
            return 1;
        }
        if (width == 16) {
            uint16_t u;
            std::memcpy(&u, data + at, 2);
            at += 2;
            *ch = u;
            return 1;
        }
        std::memcpy(ch, data + at, 4);
        at += 4;
        return 1;
    }
};

// Converts text in two passes over the same reader: the first checks the characters and counts
// output units, the second writes them. The result's count is the number of units found, and
// td->dim is not consulted. Empty text gives a constant with count 0.
RC TextConvert(const VSchema *s, const VTypedecl *td, const VSchemaConstExpr *c,
               VSchemaExpr **out) {
    const VSchemaDatatype *sdt = VSchemaFindDatatype(s, c->td.type_id);
    const VSchemaDatatype *tdt = VSchemaFindDatatype(s, td->type_id);
    if (sdt == nullptr || tdt == nullptr) return EvalRC(rcType, rcNotFound);
    const uint16_t from = sdt->domain, to = tdt->domain;
    if (to != vtdAscii && to != vtdUnicode) return EvalRC(rcType, rcUnexpected);
    // ASCII targets take only ASCII sources, while Unicode targets take both.
    if (to == vtdAscii ? from != vtdAscii : (from != vtdAscii && from != vtdUnicode))
        return EvalRC(rcType, rcIncorrect);
    uint64_t sf, tf;
    const uint32_t sw = ElemWidth(s, sdt, &sf);
    const uint32_t tw = ElemWidth(s, tdt, &tf);
    if ((sw != 8 && sw != 16 && sw != 32) || (tw != 8 && tw != 16 && tw != 32))
        return EvalRC(rcType, rcUnexpected);
    const uint64_t sbytes = sf * c->td.dim * (sw / 8);
    // Only this output has characters of varying length, so its units are bytes. A 16-bit source
    // character 0x00E9 counts as 2 units in UTF-8 but as 1 unit in a 16-bit or 32-bit target.
    const bool utf8_out = tw == 8 && to == vtdUnicode;
    // First pass: the size of the result.
    uint64_t units = 0;
    TextReader rd{VSchemaConstData(c), 0, sbytes, sw, sw == 8 && from == vtdAscii};
    uint32_t ch;
    int got;
    while ((got = rd.Next(&ch)) > 0) {
        if (utf8_out) {
            int n = Utf8EncodedSize(ch);
            if (n <= 0) return EvalRC(rcData, rcCorrupt);
            units += static_cast<uint64_t>(n);
        } else {
            ++units;
        }
    }
    if (got < 0) return EvalRC(rcData, rcCorrupt);
    if (units > UINT32_MAX) return EvalRC(rcType, rcExcessive);
    VSchemaConstExpr *r;
    RC rc = AllocConst(&r, td->type_id, static_cast<uint32_t>(units), units * (tw / 8));
    if (rc != 0) return rc;
    uint8_t *dst = VSchemaConstData(r);
    uint64_t at = 0;
    // The reader stands at the end after counting and must be set back, or nothing would be
    // written. The loop below need not tell a bad character from the end, because the first pass
    // went through the same bytes without finding one.
    rd.at = 0;
    while (rd.Next(&ch) > 0) {
        if (utf8_out) {
            int n = Utf8Encode(reinterpret_cast<char *>(dst + at),
                               reinterpret_cast<char *>(dst + units), ch);
            if (n <= 0) {
                MemFree(r);
                return EvalRC(rcData, rcCorrupt);
            }
            at += static_cast<uint64_t>(n);
        } else if (tw == 8) {
            // A character that is too large for the target unit becomes '?'. It still takes one
            // unit, so the count from the first pass holds.
            dst[at++] = ch < 128 ? static_cast<uint8_t>(ch) : '?';
        } else if (tw == 16) {
            uint16_t u = ch < 65536 ? static_cast<uint16_t>(ch) : '?';
            std::memcpy(dst + at * 2, &u, 2);
            ++at;
        } else {
            std::memcpy(dst + at * 4, &ch, 4);
            ++at;
        }
    }
    *out = &r->dad;
    return 0;
}

// Copies bits most significant first across byte boundaries.
void CopyBits(uint8_t *dst, uint64_t dst_bit, const uint8_t *src, uint64_t bits) {
    // The fast path needs a destination on a byte boundary and a whole number of bytes, since
    // memcpy would otherwise overwrite neighbouring bits. The source always starts at its first
    // bit.
    if (dst_bit % 8 == 0 && bits % 8 == 0) {
        std::memcpy(dst + dst_bit / 8, src, bits / 8);
        return;
    }
    for (uint64_t i = 0; i < bits; ++i) {
        const int bit = (src[i / 8] >> (7 - i % 8)) & 1;
        const uint64_t d = dst_bit + i;
        // For dst_bit 12 and i = 0, d is 12: byte 1, and mask 0x80 >> 4 = 0x08. Bits are both set
        // and cleared, so the result does not depend on what the destination held before.
        const uint8_t mask = static_cast<uint8_t>(0x80u >> (d % 8));
        if (bit)
            dst[d / 8] = static_cast<uint8_t>(dst[d / 8] | mask);
        else
            dst[d / 8] = static_cast<uint8_t>(dst[d / 8] & ~mask);
    }
}

// Evaluates each member against the same td and packs the results without gaps. Members may be
// vectors themselves, since the work goes back through VSchemaExprEvalConst. The new constant's
// count is the number of members.
RC EvalVector(const VSchema *s, const VTypedecl *td, const VSchemaVectorExpr *v,
              VSchemaExpr **out) {
    const VSchemaDatatype *dt = VSchemaFindDatatype(s, td->type_id);
    if (dt == nullptr) return EvalRC(rcType, rcNotFound);
    const uint32_t n = v->expr.len;
    const uint64_t bits = dt->size;
    VSchemaConstExpr *r;
    // The bit total is rounded up to whole bytes: three elements of 12 bits take 36 bits, and (36
    // + 7) / 8 = 5 bytes. Element 1 then starts at bit 12, in the middle of a byte.
    RC rc = AllocConst(&r, td->type_id, n, (bits * n + 7) / 8);
    if (rc != 0) return rc;
    for (uint32_t i = 0; i < n && rc == 0; ++i) {
        VSchemaExpr *el = nullptr;
        rc = VSchemaExprEvalConst(
            s, td, static_cast<const VSchemaExpr *>(VectorGet(&v->expr, v->expr.start + i)), &el);
        // An unbound parameter evaluates successfully to itself, so success alone does not prove
        // that there is constant data to copy.
        if (rc == 0 && el->kind != eConstExpr) rc = EvalRC(rcExpression, rcUnexpected);
        if (rc == 0) {
            const auto *c = reinterpret_cast<const VSchemaConstExpr *>(el);
            if (c->td.dim == 0)
                rc = EvalRC(rcType, rcIncorrect);
            else
                CopyBits(VSchemaConstData(r), bits * i, VSchemaConstData(c), bits);
        }
        // Runs after a failure too. The element is null if evaluation failed, and releasing null
        // does nothing.
        VSchemaExprRelease(el);
    }
    if (rc != 0) {
        MemFree(r);
        return rc;
    }
    *out = &r->dad;
    return 0;
}

}  // namespace

void VSchemaExprAddRef(const VSchemaExpr *self) {
    if (self != nullptr) const_cast<VSchemaExpr *>(self)->refcount.fetch_add(1);
}

// Drops one reference and returns how many are left; at 0 it releases what the record owns and
// frees it. Because fetch_sub is atomic and returns the old value, only one of several threads
// sees the count reach 0. The casts work because each record starts with its VSchemaExpr, so kind
// must match the real layout.
int32_t VSchemaExprRelease(const VSchemaExpr *cself) {
    if (cself == nullptr) return 0;
    auto *self = const_cast<VSchemaExpr *>(cself);
    int32_t left = self->refcount.fetch_sub(1) - 1;
    if (left > 0) return left;
    switch (self->kind) {
    case eTypeExpr:
        // Only the dimension is owned here. The format, datatype, typeset and id pointers are not
        // released, and neither is the symbol of a reference expression, which takes the default
        // branch.
        VSchemaExprRelease(reinterpret_cast<VSchemaTypeExpr *>(self)->dim);
        break;
    case eFuncExpr:
    case eScriptExpr: {
        auto *f = reinterpret_cast<VSchemaFuncExpr *>(self);
        VectorWhack(&f->schem, ReleaseItem, nullptr);
        VectorWhack(&f->pfact, ReleaseItem, nullptr);
        VectorWhack(&f->pfunc, ReleaseItem, nullptr);
        break;
    }
    case ePhysEncExpr: {
        auto *f = reinterpret_cast<VSchemaPhysEncExpr *>(self);
        VectorWhack(&f->schem, ReleaseItem, nullptr);
        VectorWhack(&f->pfact, ReleaseItem, nullptr);
        break;
    }
    case eCastExpr:
    case eCondExpr: {
        auto *b = reinterpret_cast<VSchemaBinExpr *>(self);
        VSchemaExprRelease(b->left);
        VSchemaExprRelease(b->right);
        break;
    }
    case eNegateExpr:
        VSchemaExprRelease(reinterpret_cast<VSchemaUnaryExpr *>(self)->expr);
        break;
    case eVectorExpr:
        VectorWhack(&reinterpret_cast<VSchemaVectorExpr *>(self)->expr, ReleaseItem, nullptr);
        break;
    default:
        break;
    }
    MemFree(self);
    return 0;
}

uint32_t VSchemaLiteralTypeId(const VSchema *self, VSchemaLiteralType which) {
    static std::atomic<uint32_t> ids[litCount];
    // The order must match VSchemaLiteralType, whose values index this table.
    static const char *const names[litCount] = {"U32", "U64", "I8",   "I16",   "I32",
                                                "I64", "F64", "bool", "ascii", "utf8"};
    if (which >= litCount) return 0;
    // The cache is shared by all schemas in the process, so it relies on these types having the
    // same id in each of them. An id of 0 means not found yet; a failed search is not stored, so a
    // later call tries again. With a null schema only an id that is already cached can be
    // returned.
    uint32_t id = ids[which].load();
    if (id != 0 || self == nullptr) return id;
    String name;
    StringInitCString(&name, names[which]);
    const auto *sym = SymbolScopeFind(&Root(self)->scope, &name);
    if (sym == nullptr || sym->type != symDatatype) return 0;
    uint32_t found = static_cast<const VSchemaDatatype *>(sym->obj)->id;
    uint32_t expected = 0;
    // If another thread stored an id first, that one stays.
    ids[which].compare_exchange_strong(expected, found);
    return found;
}

// Evaluates expr as type td and stores a counted reference in value, which stays null on failure.
// Success does not promise a constant: an unbound parameter comes back as itself, so callers must
// check the kind.
RC VSchemaExprEvalConst(const VSchema *self, const VTypedecl *td, const VSchemaExpr *expr,
                        VSchemaExpr **value) {
    if (value == nullptr) return EvalRC(rcParam, rcNull);
    *value = nullptr;
    if (self == nullptr) return EvalRC(rcSelf, rcNull);
    if (td == nullptr || expr == nullptr) return EvalRC(rcParam, rcNull);
    switch (expr->kind) {
    case eConstExpr: {
        const auto *c = reinterpret_cast<const VSchemaConstExpr *>(expr);
        RC rc = NumericConvert(self, td, c, value);
        // NumericConvert sets value only on success, so it is still null when the text path
        // starts.
        if (rc == EvalRC(rcType, rcUnexpected)) rc = TextConvert(self, td, c, value);
        return rc;
    }
    case eParamExpr: {
        const auto *param = static_cast<const VSchemaParam *>(
            reinterpret_cast<const VSchemaSymExpr *>(expr)->sym->obj);
        if (param != nullptr && param->value_binding != nullptr)
            return VSchemaExprEvalConst(self, td, param->value_binding, value);
        VSchemaExprAddRef(expr);
        *value = const_cast<VSchemaExpr *>(expr);
        return 0;
    }
    case eVectorExpr:
        return EvalVector(self, td, reinterpret_cast<const VSchemaVectorExpr *>(expr), value);
    case eTypeExpr:
        SchemaLogTdb("handle type expression");
        return kTdb;
    case eFuncParamExpr:
        SchemaLogTdb("handle function expression");
        return kTdb;
    case eCastExpr:
        SchemaLogTdb("handle const cast expression");
        return kTdb;
    default:
        return EvalRC(rcExpression, rcUnexpected);
    }
}

namespace {

// Evaluates as one element of an intrinsic unsigned type of bytes size.
RC EvalScalar(const VSchema *self, const VSchemaExpr *expr, VSchemaLiteralType type, size_t bytes,
              void *out) {
    // Asking for one element lets NumericConvert accept any non-empty constant that fits, so the
    // exact count is tested afterwards. A vector of two numbers evaluates to dim 2 and is refused
    // instead of losing its second number.
    VTypedecl td{VSchemaLiteralTypeId(self, type), 1};
    VSchemaExpr *v;
    RC rc = VSchemaExprEvalConst(self, &td, expr, &v);
    if (rc != 0) return rc;
    const auto *c = reinterpret_cast<const VSchemaConstExpr *>(v);
    // The kind is tested first because td exists only in a constant record.
    if (v->kind != eConstExpr || c->td.dim != 1)
        rc = EvalRC(rcType, rcIncorrect);
    else
        std::memcpy(out, VSchemaConstData(c), bytes);
    VSchemaExprRelease(v);
    return rc;
}

}  // namespace

RC VSchemaExprEvalU64(const VSchema *self, const VSchemaExpr *expr, uint64_t *out) {
    if (out == nullptr) return EvalRC(rcParam, rcNull);
    *out = 0;
    return EvalScalar(self, expr, litU64, sizeof *out, out);
}

RC VSchemaExprEvalU32(const VSchema *self, const VSchemaExpr *expr, uint32_t *out) {
    if (out == nullptr) return EvalRC(rcParam, rcNull);
    *out = 0;
    return EvalScalar(self, expr, litU32, sizeof *out, out);
}

RC VSchemaExprEvalU32Count(const VSchema *self, const VSchemaExpr *expr, uint32_t count,
                           uint32_t *out) {
    if (out != nullptr) *out = 0;
    if (count != 1) return EvalRC(rcType, rcUnsupported);
    return VSchemaExprEvalU32(self, expr, out);
}

// Settles forward names once their declarations have been read. The record is changed in place
// despite the const parameter, so every holder of the reference sees the new kind. A second call
// is harmless, since the new kinds fall into the default branch. That branch does not look inside
// a record, so the arguments of a call are not visited from here.
RC VSchemaExprValidate(const VSchemaExpr *cself) {
    if (cself == nullptr) return RC(rcWEX, rcExpression, rcValidating, rcSelf, rcNull);
    auto *self = const_cast<VSchemaExpr *>(cself);
    switch (self->kind) {
    case eFwdExpr: {
        const Symbol *sym = reinterpret_cast<VSchemaSymExpr *>(self)->sym;
        switch (sym->type) {
        case symFormalParam:
            self->kind = eFormalParamExpr;
            return 0;
        case symProduction:
            self->kind = eProdExpr;
            return 0;
        case symPhysMember:
            self->kind = ePhysExpr;
            return 0;
        case symColumn:
            self->kind = eColExpr;
            return 0;
        // A virtual name keeps the kind eFwdExpr and is still valid, whereas a symbol that is
        // still symForward was never declared.
        case symVirtual:
            return 0;
        case symForward:
            return RC(rcWEX, rcSchema, rcValidating, rcName, rcUndefined);
        default:
            return RC(rcWEX, rcSchema, rcValidating, rcExpression, rcInvalid);
        }
    }
    case eCastExpr: {
        auto *b = reinterpret_cast<VSchemaBinExpr *>(self);
        if (b->left == nullptr || b->left->kind != eTypeExpr)
            return RC(rcWEX, rcExpression, rcValidating, rcExpression, rcIncorrect);
        return VSchemaExprValidate(b->right);
    }
    case eCondExpr: {
        auto *b = reinterpret_cast<VSchemaBinExpr *>(self);
        RC rc = VSchemaExprValidate(b->left);
        return rc != 0 ? rc : VSchemaExprValidate(b->right);
    }
    case eVectorExpr: {
        auto *v = reinterpret_cast<VSchemaVectorExpr *>(self);
        for (uint32_t i = 0; i < v->expr.len; ++i) {
            RC rc = VSchemaExprValidate(
                static_cast<const VSchemaExpr *>(VectorGet(&v->expr, v->expr.start + i)));
            if (rc != 0) return rc;
        }
        return 0;
    }
    default:
        return 0;
    }
}

namespace {

// Works out the base type, format and total dimension of a type expression. A type parameter is
// followed through its binding, and depth stops a chain of bindings that is too long or leads back
// to itself. fd is written only on success.
RC ToFormatdecl(const VSchemaExpr *self, const VSchema *schema, VFormatdecl *fd, uint32_t depth) {
    if (depth > kMaxExprDepth) return EvalRC(rcType, rcExcessive);
    if (self->kind != eTypeExpr) return EvalRC(rcType, rcIncorrect);
    const auto *t = reinterpret_cast<const VSchemaTypeExpr *>(self);
    if (t->resolved) {
        *fd = t->fd;
        return 0;
    }
    VFormatdecl base{};
    if (t->id != nullptr) {
        if (t->id->binding == nullptr) return EvalRC(rcType, rcUndefined);
        if (t->id->binding->kind != eTypeExpr) return EvalRC(rcType, rcIncorrect);
        RC rc = ToFormatdecl(t->id->binding, schema, &base, depth + 1);
        if (rc != 0) return rc;
    } else {
        base.td = VTypedecl{t->fd.td.type_id, 1};
    }
    // The format comes from this expression, even when the type was taken from a binding.
    base.fmt = t->fd.fmt;
    uint32_t dim = t->fd.td.dim;
    if (dim == 0 && t->dim != nullptr) {
        const VSchemaExpr *d = t->dim;
        // Follows parameters bound to other parameters until a value turns up. The hop limit ends
        // a circular chain, and a missing binding is reported as undefined.
        for (uint32_t hops = 0; d->kind == eParamExpr; ++hops) {
            const auto *param = static_cast<const VSchemaParam *>(
                reinterpret_cast<const VSchemaSymExpr *>(d)->sym->obj);
            if (hops > kMaxExprDepth || param == nullptr || param->value_binding == nullptr)
                return EvalRC(rcType, rcUndefined);
            d = param->value_binding;
        }
        if (d->kind != eConstExpr) return EvalRC(rcType, rcIncorrect);
        RC rc = VSchemaExprEvalU32(schema, d, &dim);
        if (rc != 0) return rc;
        if (dim == 0) return EvalRC(rcType, rcUndefined);
    }
    // Dimensions multiply: if T is bound to a type of dim 4, then T[3] has dim 12.
    base.td.dim *= dim;
    *fd = base;
    return 0;
}

}  // namespace

RC VSchemaExprToFormatdecl(const VSchemaExpr *self, const VSchema *schema, VFormatdecl *fd) {
    if (fd == nullptr) return EvalRC(rcParam, rcNull);
    *fd = VFormatdecl{};
    if (self == nullptr) return EvalRC(rcSelf, rcNull);
    RC rc = ToFormatdecl(self, schema, fd, 0);
    if (rc != 0) *fd = VFormatdecl{};
    return rc;
}

RC VSchemaExprToTypedecl(const VSchemaExpr *self, const VSchema *schema, VTypedecl *td) {
    if (td == nullptr) return EvalRC(rcParam, rcNull);
    *td = VTypedecl{};
    VFormatdecl fd;
    RC rc = VSchemaExprToFormatdecl(self, schema, &fd);
    if (rc != 0) return rc;
    // A typedecl has no place for a format, so a formatted type is refused rather than silently
    // stripped of it.
    if (fd.fmt != 0) return EvalRC(rcType, rcIncorrect);
    *td = fd.td;
    return 0;
}
