#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/domain_schema_fixture.h"
#include "schema/expression.h"

namespace {

// The name with its namespaces.
std::string Text(const Symbol *sym) {
    if (sym == nullptr) return "?";
    std::string name(sym->name.addr, sym->name.size);
    return sym->dad != nullptr ? Text(sym->dad) + ":" + name : name;
}

template <typename T>
const T *At(const Vector &v, uint32_t i) {
    return static_cast<const T *>(VectorGet(&v, v.start + i));
}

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
        if (e == nullptr) return;
        switch (e->kind) {
            case eFuncExpr:
            case eScriptExpr: {
                auto *f = reinterpret_cast<const VSchemaFuncExpr *>(e);
                if (f->func == nullptr) {
                    faults.push_back(where + ": call of a missing version");
                    return;
                }
                std::string name = where + ": " + Text(f->func->name);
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
                if (p->schem.len != p->phys->decode.type.len + p->phys->decode.schem.len)
                    faults.push_back(name + " schema arguments " + std::to_string(p->schem.len));
                if (!CountFits(p->pfact.len, p->phys->decode.fact))
                    faults.push_back(name + " factory arguments " + std::to_string(p->pfact.len));
                break;
            }
            case eCastExpr:
                Check(reinterpret_cast<const VSchemaBinExpr *>(e)->right, where);
                break;
            case eCondExpr:
                Check(reinterpret_cast<const VSchemaBinExpr *>(e)->left, where);
                Check(reinterpret_cast<const VSchemaBinExpr *>(e)->right, where);
                break;
            default:
                break;
        }
    }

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
            if (!p->trigger) c.Check(p->value, table + "." + Text(p->name));
        }
        for (uint32_t j = 0; j < t->col.len; ++j) {
            auto *col = At<VSchemaColumn>(t->col, j);
            c.Check(col->read, table + "." + Text(col->name));
            c.Check(col->ptype, table + "." + Text(col->name));
        }
        for (uint32_t j = 0; j < t->phys.len; ++j) {
            auto *m = At<VSchemaPhysMember>(t->phys, j);
            c.Check(m->type, table + "." + Text(m->name));
        }
    }
    for (const auto &f : c.faults) ADD_FAILURE() << f;
}

}  // namespace
