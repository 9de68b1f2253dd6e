/*
 * Walks the parsed domain schema for mistakes that do not stop it from parsing: wrong argument
 * counts, call results of the wrong type, and cut indexes outside their input. Each test visits
 * the tables, and the first also the script functions and physical encodings, and hands every
 * expression to a recursive helper. The helpers follow conditional expressions, and two of them
 * casts, but do not descend into the arguments of a call. Faults are collected as text naming the
 * place and reported together at the end, so one run shows them all.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/domain_schema_fixture.h"
#include "schema/expression.h"

namespace {

// The name with its namespaces.
std::string Text(const Symbol *sym) {
    // A placeholder instead of a crash, so a fault can still be reported for something without a
    // symbol.
    if (sym == nullptr) return "?";
    std::string name(sym->name.addr, sym->name.size);
    // The parent comes first, so val inside coord inside PLOVA gives "PLOVA:coord:val".
    return sym->dad != nullptr ? Text(sym->dad) + ":" + name : name;
}

// Takes a position counted from 0, while a Vector numbers its items from its own start: with a
// start of 1, position 0 reads item 1. The items are untyped, so the caller must name the right T.
template <typename T>
const T *At(const Vector &v, uint32_t i) {
    return static_cast<const T *>(VectorGet(&v, v.start + i));
}

// With 1 mandatory parameter out of 3, counts of 1 to 3 fit and 0 or 4 do not; a vararg list has
// no upper bound, so 4 would fit there.
bool CountFits(uint32_t given, const VSchemaParamList &list) {
    return given >= list.mandatory && (list.vararg || given <= list.parms.len);
}

// Every call and encoding on the read side names a declaration and gives it
// as many schema arguments as it has schema parameters, and factory and
// formal arguments within its lists: anything else fails when the engine
// binds it, and the column silently does not resolve.
class CallChecker {
public:
    std::vector<std::string> faults;

    void Check(const VSchemaExpr *e, const std::string &where) {
        // An absent expression, such as a column without a read rule, is no fault.
        if (e == nullptr) return;
        switch (e->kind) {
        case eFuncExpr:
        case eScriptExpr: {
            auto *f = reinterpret_cast<const VSchemaFuncExpr *>(e);
            // With no declaration there are no parameter lists to compare with, so the check of
            // this call ends here.
            if (f->func == nullptr) {
                faults.push_back(where + ": call of a missing version");
                return;
            }
            std::string name = where + ": " + Text(f->func->name);
            // Schema arguments must match exactly, as none are optional. Type and other schema
            // parameters are kept in two lists but supplied in one: a function with one of each
            // needs 2 arguments.
            if (f->schem.len != f->func->type.len + f->func->schem.len)
                faults.push_back(name + " schema arguments " + std::to_string(f->schem.len));
            if (!CountFits(f->pfact.len, f->func->fact))
                faults.push_back(name + " factory arguments " + std::to_string(f->pfact.len));
            if (!CountFits(f->pfunc.len, f->func->func))
                faults.push_back(name + " parameters " + std::to_string(f->pfunc.len));
            break;
        }
        case ePhysEncExpr: {
            auto *p = reinterpret_cast<const VSchemaPhysEncExpr *>(e);
            if (p->phys == nullptr) {
                faults.push_back(where + ": encoding of a missing version");
                return;
            }
            std::string name = where + ": " + Text(p->phys->name);
            // An encoding is measured against its decode function, the half used when reading. It
            // has schema and factory arguments but no formal ones to count.
            if (p->schem.len != p->phys->decode.type.len + p->phys->decode.schem.len)
                faults.push_back(name + " schema arguments " + std::to_string(p->schem.len));
            if (!CountFits(p->pfact.len, p->phys->decode.fact))
                faults.push_back(name + " factory arguments " + std::to_string(p->pfact.len));
            break;
        }
        case eCastExpr:
            // Only the right side of a cast is checked, as it holds the value being cast.
            Check(reinterpret_cast<const VSchemaBinExpr *>(e)->right, where);
            break;
        case eCondExpr:
            // Either alternative may be the one used at run time, so both must be sound.
            Check(reinterpret_cast<const VSchemaBinExpr *>(e)->left, where);
            Check(reinterpret_cast<const VSchemaBinExpr *>(e)->right, where);
            break;
        default:
            break;
        }
    }

    // Checks the returned expression and then the value of each production in the body, adding the
    // production's name to the place reported.
    void CheckBody(const VSchemaFunction &f, const std::string &where) {
        Check(f.u.rtn, where);
        for (uint32_t i = 0; i < f.prod.len; ++i) {
            auto *p = At<VSchemaProduction>(f.prod, i);
            Check(p->value, where + "." + Text(p->name));
        }
    }
};

using ZavSchemaCalls = DomainSchemaTest;

TEST_F(ZavSchemaCalls, ReadSideCallsMatchTheirDeclarations) {
    CallChecker c;
    const VSchema &s = *schema_;
    for (uint32_t i = 0; i < s.functions.len; ++i) {
        // Entries of these vectors can be null, and the loops step over them.
        auto *f = At<VSchemaFunction>(s.functions, i);
        if (f != nullptr && f->script) c.CheckBody(*f, Text(f->name));
    }
    for (uint32_t i = 0; i < s.physicals.len; ++i) {
        auto *p = At<VSchemaPhysical>(s.physicals, i);
        if (p != nullptr) c.CheckBody(p->decode, Text(p->name) + " decode");
    }
    for (uint32_t i = 0; i < s.tables.len; ++i) {
        auto *t = At<VSchemaTable>(s.tables, i);
        if (t == nullptr) continue;
        std::string table = Text(t->name);
        for (uint32_t j = 0; j < t->prod.len; ++j) {
            auto *p = At<VSchemaProduction>(t->prod, j);
            // Triggers are left out because this test covers the read side.
            if (!p->trigger) c.Check(p->value, table + "." + Text(p->name));
        }
        for (uint32_t j = 0; j < t->col.len; ++j) {
            auto *col = At<VSchemaColumn>(t->col, j);
            c.Check(col->read, table + "." + Text(col->name));
            // The column's physical type can itself be an encoding with arguments, so it gets the
            // same check as the read expression.
            c.Check(col->ptype, table + "." + Text(col->name));
        }
        for (uint32_t j = 0; j < t->phys.len; ++j) {
            auto *m = At<VSchemaPhysMember>(t->phys, j);
            c.Check(m->type, table + "." + Text(m->name));
        }
    }
    for (const auto &f : c.faults) ADD_FAILURE() << f;
}

// The type a call gives before any cast: its declared return type, a type
// parameter taken from the call's schema argument. False when that is not a
// single datatype (any, a typeset, a format).
bool ReturnType(const VSchema *schema, const VSchemaFuncExpr *call, VTypedecl *td) {
    if (call->func == nullptr || call->func->rt == nullptr || call->func->rt->kind != eTypeExpr)
        return false;
    auto *rt = reinterpret_cast<const VSchemaTypeExpr *>(call->func->rt);
    // A format or a typeset leaves the result open, so there is no single type to compare.
    if (rt->fmt != nullptr || rt->ts != nullptr) return false;
    const VSchemaExpr *type = call->func->rt;
    if (rt->id != nullptr) {
        // The return type is a type parameter, and pos is its place among the call's schema
        // arguments: for a function returning T at position 0, called with U8, the type is U8. A
        // call with too few arguments is passed over here, since the test of argument counts
        // reports it.
        if (rt->id->pos >= call->schem.len) return false;
        type = At<VSchemaExpr>(call->schem, rt->id->pos);
    } else if (rt->dt == nullptr) {
        return false;
    }
    // Type number 0 and the numbers from kVTypesetIdStart upwards do not stand for a single
    // datatype.
    if (VSchemaExprToTypedecl(type, schema, td) != 0 || td->type_id == 0 ||
        td->type_id >= kVTypesetIdStart)
        return false;
    // The dimension given with the argument does not describe the result here: if T is given as
    // U8[4], the result is recorded with dimension 0 rather than 4.
    if (rt->id != nullptr && rt->dim == nullptr && rt->fd.td.dim == 0) td->dim = 0;  // T[*]
    return true;
}

// Each alternative of a value that is a call must give a type that can be
// taken as the declared one: a type is not taken as its own subtype, so a
// call giving I32 for a PLOVA:coord:val needs a cast.
void CheckCallTypes(const VSchema *schema, const VSchemaExpr *e, const VTypedecl &want,
                    const std::string &where, std::vector<std::string> *faults) {
    if (e == nullptr) return;
    if (e->kind == eCondExpr) {
        auto *b = reinterpret_cast<const VSchemaBinExpr *>(e);
        CheckCallTypes(schema, b->left, want, where, faults);
        CheckCallTypes(schema, b->right, want, where, faults);
        return;
    }
    // Casts end here as well: a cast states its type itself, so what the call beneath it gives
    // need not fit the declaration.
    if (e->kind != eFuncExpr && e->kind != eScriptExpr) return;
    VTypedecl got{};
    // A type that cannot be determined is not reported as a fault.
    if (!ReturnType(schema, reinterpret_cast<const VSchemaFuncExpr *>(e), &got)) return;
    if (!VTypedeclToTypedecl(&got, schema, &want, nullptr, nullptr)) {
        // Both buffers start empty, so the message is still well formed if a type cannot be turned
        // into text.
        char a[128] = "", b[128] = "";
        VTypedeclToText(&got, schema, a, sizeof a);
        VTypedeclToText(&want, schema, b, sizeof b);
        faults->push_back(where + ": " + a + " given for " + b);
    }
}

TEST_F(ZavSchemaCalls, CallsGiveTheTypesTheirProductionsDeclare) {
    std::vector<std::string> faults;
    const VSchema &s = *schema_;
    for (uint32_t i = 0; i < s.tables.len; ++i) {
        auto *t = At<VSchemaTable>(s.tables, i);
        if (t == nullptr) continue;
        std::string table = Text(t->name);
        for (uint32_t j = 0; j < t->prod.len; ++j) {
            auto *p = At<VSchemaProduction>(t->prod, j);
            VTypedecl want{};
            // A production whose declared type does not resolve to one type gives nothing to
            // compare with.
            if (p->trigger || VSchemaExprToTypedecl(p->type, schema_, &want) != 0) continue;
            CheckCallTypes(schema_, p->value, want, table + "." + Text(p->name), &faults);
        }
        for (uint32_t j = 0; j < t->col.len; ++j) {
            auto *col = At<VSchemaColumn>(t->col, j);
            // A column already carries its resolved type in td, so nothing needs evaluating first
            // as it does for productions.
            CheckCallTypes(schema_, col->read, col->td, table + "." + Text(col->name), &faults);
        }
    }
    for (const auto &f : faults) ADD_FAILURE() << f;
}

// Every index cut out of a production lies inside the production's declared
// dimension: cut refuses an index equal to it or beyond.
void CheckCutIndexes(const VSchema *schema, const VSchemaExpr *e, const std::string &where,
                     std::vector<std::string> *faults) {
    if (e == nullptr) return;
    if (e->kind == eCondExpr || e->kind == eCastExpr) {
        auto *b = reinterpret_cast<const VSchemaBinExpr *>(e);
        if (e->kind == eCondExpr) CheckCutIndexes(schema, b->left, where, faults);
        CheckCutIndexes(schema, b->right, where, faults);
        return;
    }
    if (e->kind != eFuncExpr) return;
    auto *call = reinterpret_cast<const VSchemaFuncExpr *>(e);
    // The full name is compared, so a function called cut inside a namespace does not match. Only
    // calls with a single input are examined.
    if (call->func == nullptr || Text(call->func->name) != "cut" || call->pfunc.len != 1) return;
    auto *in = At<VSchemaExpr>(call->pfunc, 0);
    // The input must refer to a production directly or by a forward reference; other inputs have
    // no declared dimension to look up here.
    if (in->kind != eProdExpr && in->kind != eFwdExpr) return;
    const Symbol *sym = reinterpret_cast<const VSchemaSymExpr *>(in)->sym;
    if (sym->type != symProduction) return;
    auto *prod = static_cast<const VSchemaProduction *>(sym->obj);
    VTypedecl td{};
    VTypeDescriptor desc{};
    if (VSchemaExprToTypedecl(prod->type, schema, &td) != 0 ||
        VSchemaDescribeTypedecl(schema, &desc, &td) != 0)
        return;
    // The indexes are the factory arguments. For an input of dimension 4, indexes 0 to 3 pass and
    // 4 is reported. An index that cannot be evaluated is skipped.
    for (uint32_t i = 0; i < call->pfact.len; ++i) {
        uint32_t idx = 0;
        if (VSchemaExprEvalU32(schema, At<VSchemaExpr>(call->pfact, i), &idx) == 0 &&
            idx >= desc.intrinsic_dim)
            faults->push_back(where + ": index " + std::to_string(idx) + " cut from " +
                              Text(prod->name) + " of dimension " +
                              std::to_string(desc.intrinsic_dim));
    }
}

TEST_F(ZavSchemaCalls, CutIndexesLieInsideTheirInputs) {
    std::vector<std::string> faults;
    const VSchema &s = *schema_;
    for (uint32_t i = 0; i < s.tables.len; ++i) {
        auto *t = At<VSchemaTable>(s.tables, i);
        if (t == nullptr) continue;
        std::string table = Text(t->name);
        for (uint32_t j = 0; j < t->prod.len; ++j) {
            auto *p = At<VSchemaProduction>(t->prod, j);
            // Triggers are included here, unlike in the other two tests.
            CheckCutIndexes(schema_, p->value, table + "." + Text(p->name), &faults);
        }
        for (uint32_t j = 0; j < t->col.len; ++j) {
            auto *col = At<VSchemaColumn>(t->col, j);
            CheckCutIndexes(schema_, col->read, table + "." + Text(col->name), &faults);
        }
    }
    for (const auto &f : faults) ADD_FAILURE() << f;
}

}  // namespace
