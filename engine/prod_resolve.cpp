// Turns a table's schema expressions into the cursor's read graph.
#include <algorithm>
#include <cstring>

#include "engine/cursor.h"
#include "engine/physical.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "schema/expression.h"

namespace {

// A slot being resolved, or whose resolution gave nothing.
void *const kMarker = reinterpret_cast<void *>(uintptr_t(1));
// Deep enough for any real schema; a cycle or a hostile chain stops here.
constexpr uint32_t kMaxDepth = 200;

// Cache slots have three states: null means not tried yet, the marker means in progress or failed,
// and other values are real productions or objects. Only the last may be dereferenced.
bool IsProd(const void *p) {
    return p != nullptr && p != kMarker;
}

const String &TableName(const VProdResolve *self) {
    static const String empty{"", 0, 0};
    return self->stbl != nullptr && self->stbl->name != nullptr ? self->stbl->name->name : empty;
}

// The format must contain exactly one %.*s, because the string is passed as a length followed by
// its address.
void Warn(const char *msg, const char *fmt, const String &s) {
    LogLibArgs(LogLevelWarn, msg, fmt, int(s.size), s.addr);
}

const char *NameOf(const Symbol *sym) {
    return sym != nullptr ? sym->name.addr : "";
}

// An undefined wanted type accepts anything and takes over the type on offer. Otherwise a cast
// needs only a common ancestor, while a plain use needs a conversion from the offered type to the
// wanted one. On a mismatch the wanted type is left as it was.
bool FdMatches(const VSchema *schema, const VFormatdecl *have, VFormatdecl *want, bool casting) {
    if (want->td.type_id == 0 && want->fmt == 0) {
        *want = *have;
        return true;
    }
    VFormatdecl cast{};
    uint32_t dist[2] = {0, 0};
    bool ok = casting ? VFormatdeclCommonAncestor(have, schema, want, &cast, dist)
                      : VFormatdeclToFormatdecl(have, schema, want, &cast, dist);
    if (ok) *want = cast;
    return ok;
}

// Resolves one argument and wraps it in a cast production carrying the parameter's name. A formal
// of context 0 is stored at its own id, where ResolveParamRef later looks it up through the script
// cache; other arguments are appended in call order.
RC ResolveParam(VProdResolve *self, Vector *params, const VSchemaProduction *formal,
                const VFormatdecl *ffd, const VSchemaExpr *expr, const char *name) {
    // A copy, since resolving may replace an undefined type with a concrete one, and the caller
    // reuses its own value for further variadic arguments.
    VFormatdecl fd = *ffd;
    VTypeDescriptor desc{};
    VProduction *prod = nullptr;
    RC rc = VProdResolveExpr(self, &prod, &desc, &fd, expr, false);
    if (rc != 0) return rc;
    // The callers for functions and scripts turn this incomplete state into "no production", so an
    // argument that is unavailable makes the call unavailable instead of stopping the whole
    // resolution.
    if (prod == nullptr) return RC(rcWEX, rcFunction, rcResolving, rcProduction, rcIncomplete);
    VProduction *sp = nullptr;
    rc = VSimpleProdMake(&sp, self->owned, prodSimpleCast, name, &fd, &desc, nullptr, prod,
                         self->mode);
    if (rc != 0) return rc;
    sp->control = formal != nullptr ? formal->control : 0;
    uint32_t at = formal != nullptr ? formal->id : params->len;
    if (formal != nullptr && formal->context == 0) {
        rc = VectorSet(params, params->start + at, sp);
    } else {
        rc = VectorAppend(params, nullptr, sp);
    }
    if (rc != 0) VProductionWhack(sp, self->owned);
    return rc;
}

// Pairs arguments with formals in order, then gives any surplus the type of the last formal. With
// 2 formals and 4 arguments, the third and fourth are appended with the second formal's type.
// Without formals there is no type to reuse and the surplus is skipped.
RC ResolveParams(VProdResolve *self, Vector *params, const VSchemaFunction *decl,
                 const VSchemaFuncExpr *call) {
    const Vector &formals = decl->func.parms;
    const Vector &actuals = call->pfunc;
    uint32_t n = std::min(formals.len, actuals.len);
    // Declared outside the loop because the variadic loop below still needs the last formal's
    // type.
    VFormatdecl fd{};
    const VSchemaProduction *last = nullptr;
    for (uint32_t i = 0; i < n; ++i) {
        auto *formal =
            static_cast<const VSchemaProduction *>(VectorGet(&formals, formals.start + i));
        auto *actual = static_cast<const VSchemaExpr *>(VectorGet(&actuals, actuals.start + i));
        if (RC rc = VSchemaExprToFormatdecl(formal->type, self->schema, &fd)) return rc;
        if (RC rc = ResolveParam(self, params, formal, &fd, actual, NameOf(formal->name)))
            return rc;
        last = formal;
    }
    for (uint32_t i = n; i < actuals.len && last != nullptr; ++i) {
        auto *actual = static_cast<const VSchemaExpr *>(VectorGet(&actuals, actuals.start + i));
        if (RC rc = ResolveParam(self, params, nullptr, &fd, actual, "vararg")) return rc;
    }
    return 0;
}

// A validate function compares two paths, so the argument count must match exactly. The first
// argument is resolved for encoding and the second for decoding, whatever mode the resolver itself
// is in.
RC ResolveValidateParams(VProdResolve *self, Vector *params, const VSchemaFunction *decl,
                         const VSchemaFuncExpr *call) {
    const Vector &formals = decl->func.parms;
    const Vector &actuals = call->pfunc;
    if (actuals.len > formals.len) return RC(rcWEX, rcFunction, rcResolving, rcParam, rcExcessive);
    if (actuals.len < formals.len)
        return RC(rcWEX, rcFunction, rcResolving, rcParam, rcInsufficient);
    for (uint32_t i = 0; i < formals.len && i < 2; ++i) {
        auto *formal =
            static_cast<const VSchemaProduction *>(VectorGet(&formals, formals.start + i));
        auto *actual = static_cast<const VSchemaExpr *>(VectorGet(&actuals, actuals.start + i));
        VFormatdecl fd{};
        if (RC rc = VSchemaExprToFormatdecl(formal->type, self->schema, &fd)) return rc;
        // The mode is changed on a copy so that the caller's resolver keeps its own mode for
        // whatever follows.
        VProdResolve copy = *self;
        copy.mode = i == 0 ? vftEncoding : vftDecoding;
        if (RC rc = ResolveParam(&copy, params, formal, &fd, actual, NameOf(formal->name)))
            return rc;
    }
    return 0;
}

// Holds what binding a call's parameters replaced in the shared declaration, and puts it back on
// scope exit. Callers keep it alive while arguments and body are resolved, because expressions
// evaluated there may depend on the bound values.
struct Bindings {
    const VSchemaFunction *decl = nullptr;
    Vector schema_prior{};
    Vector fact_prior{};
    bool schema_bound = false;
    bool fact_bound = false;
    // Undoes the bindings in reverse order. Clearing the flags makes a second call harmless, so an
    // explicit Restore may be followed by the destructor.
    void Restore() {
        if (fact_bound) VSchemaFunctionRestoreFactParams(decl, &fact_prior);
        if (schema_bound) VSchemaFunctionRestoreSchemaParams(decl, &schema_prior);
        fact_bound = schema_bound = false;
    }
    ~Bindings() { Restore(); }
};

RC SignatureFailed(RC rc) {
    LogLibRc(LogLevelWarn, rc, "failed to resolve function expression");
    return rc;
}

// Checks the argument count, binds the call's schema and factory parameters, and works out the
// return type and its descriptor. On success the bindings stay in force in b; on failure they are
// undone before returning.
RC ResolveSignature(VProdResolve *self, const VSchemaFunction *decl, const VSchemaFuncExpr *call,
                    const VFormatdecl *wanted, VFormatdecl *fd, VTypeDescriptor *desc,
                    Bindings *b) {
    const String &fname = decl->name != nullptr ? decl->name->name : TableName(self);
    uint32_t count = call->pfunc.len;
    if (count < decl->func.mandatory) {
        LogLibArgs(LogLevelWarn, "function '$(func)' requires $(mand) params but got $(count)",
                   "func=%.*s,mand=%u,count=%u", int(fname.size), fname.addr, decl->func.mandatory,
                   count);
        return SignatureFailed(RC(rcWEX, rcFunction, rcResolving, rcParam, rcInsufficient));
    }
    if (!decl->func.vararg && count > decl->func.parms.len) {
        LogLibArgs(LogLevelWarn, "function '$(func)' requires $(mand) params but got $(count)",
                   "func=%.*s,mand=%u,count=%u", int(fname.size), fname.addr, decl->func.parms.len,
                   count);
        return SignatureFailed(RC(rcWEX, rcFunction, rcResolving, rcParam, rcExcessive));
    }
    // Only a validate function may lack a return type, since its result type is fixed below.
    if (!decl->validate && decl->rt == nullptr)
        return SignatureFailed(RC(rcWEX, rcFunction, rcResolving, rcFunction, rcIncorrect));
    b->decl = decl;
    // Must come before the return type is evaluated, as that type may be written in terms of the
    // schema parameters.
    RC rc = VSchemaFunctionBindSchemaParams(decl, &b->schema_prior, &call->schem);
    if (rc != 0) return SignatureFailed(rc);
    b->schema_bound = true;
    if (decl->validate) {
        *fd = VFormatdecl{{1, 1}, 0};
        *desc = VTypeDescriptor{1, 1, 0};
    } else {
        rc = VSchemaExprToFormatdecl(decl->rt, self->schema, fd);
        // The return type is still undefined or is a typeset, so the wanted type is used to narrow
        // it to a common ancestor. If there is none, the type is kept as it stands and only a
        // message is logged.
        if (rc == 0 && (fd->td.type_id == 0 || fd->td.type_id >= kVTypesetIdStart)) {
            VFormatdecl anc{};
            if (VFormatdeclCommonAncestor(fd, self->schema, wanted, &anc, nullptr)) {
                *fd = anc;
            } else {
                LogLibArgs(LogLevelInt,
                           "function '$(func)' could not resolve return type or type names!",
                           "func=%.*s", int(fname.size), fname.addr);
            }
        }
        // A zero dimension means the declaration left it open, so it is chosen to fill the wanted
        // width. If 32 bits are wanted and the return type has 16-bit elements, the result is 2;
        // if 8 bits are wanted, the division gives 0 and 1 is used.
        if (rc == 0 && fd->td.dim == 0) {
            VTypeDescriptor wd{}, rd{};
            if (VSchemaDescribeTypedecl(self->schema, &wd, &wanted->td) == 0 &&
                VSchemaDescribeTypedecl(self->schema, &rd, &fd->td) == 0) {
                uint32_t one = rd.intrinsic_bits * rd.intrinsic_dim;
                uint32_t dim = one != 0 ? VTypeDescriptorBits(&wd) / one : 0;
                fd->td.dim = dim != 0 ? dim : 1;
            }
        }
        if (rc == 0) rc = VSchemaDescribeTypedecl(self->schema, desc, &fd->td);
    }
    if (rc == 0) rc = VSchemaFunctionBindFactParams(decl, &b->fact_prior, &call->pfact);
    if (rc != 0) {
        b->Restore();
        return SignatureFailed(rc);
    }
    b->fact_bound = true;
    return 0;
}

// Separates failures that only mean "this call cannot be used here" from real errors: an
// incomplete resolution, or a function that failed while being constructed. ResolveFuncExpr
// reports these as success with no production.
bool NoProductionFailure(RC rc) {
    return GetRCState(rc) == rcIncomplete ||
           (GetRCTarget(rc) == rcFunction && GetRCContext(rc) == rcConstructing);
}

// Success with *out still null means the call has no production, which lets a conditional
// expression try its other side. The wanted type is overwritten only once the production is
// complete, so an abandoned attempt does not disturb it.
RC ResolveFuncExpr(VProdResolve *self, VProduction **out, VFormatdecl *fd,
                   const VSchemaFuncExpr *call) {
    const VSchemaFunction *decl = call->func;
    if (decl == nullptr) {
        // A call to a major version that does not exist.
        LogLibRc(LogLevelWarn, RC(rcWEX, rcFunction, rcResolving, rcFunction, rcNotFound),
                 "failed to resolve function expression");
        return 0;
    }
    Bindings b;
    VFormatdecl rfd{};
    VTypeDescriptor desc{};
    if (RC rc = ResolveSignature(self, decl, call, fd, &rfd, &desc, &b)) return rc;
    VFactoryDescriptor fact{};
    uint8_t external = 0;
    // A function for which no factory is found counts as unavailable, not as an error.
    if (VLinkerFindFactory(self->ld, self->libs, &fact, decl, &external) != 0) return 0;
    VProduction *prod = nullptr;
    RC rc = VFunctionProdMake(&prod, self->owned, self->curs, self->curs->tbl, self->schema, 0,
                              NameOf(decl->name), &rfd, &desc, self->mode);
    if (rc != 0) return rc;
    // The generic production is the leading part of the function production, which is what makes
    // this cast and the later ones like it work.
    auto *fp = reinterpret_cast<VFunctionProd *>(prod);
    rc = decl->validate ? ResolveValidateParams(self, &fp->parms, decl, call)
                        : ResolveParams(self, &fp->parms, decl, call);
    if (rc == 0) {
        VFactoryInfo info{self->curs->tbl->mgr, self->schema, self->curs->tbl,
                          self->curs,           rfd,          desc};
        VFactoryParamsStore cp{};
        VFunctionParamsStore dp{};
        rc = VFactoryParamsBuild(&cp, self->schema, decl, &call->pfact);
        if (rc == 0) rc = VFunctionParamsBuild(&dp, &fp->parms);
        if (rc == 0)
            rc = VFunctionFactoryCall(fp, &fact, external != 0, &info, &cp.params, &dp.params);
        // Both stores begin zeroed and are released on every path, including when building the
        // second one failed or never started.
        VFunctionParamsWhack(&dp);
        VFactoryParamsWhack(&cp);
    }
    if (rc != 0) {
        VProductionWhack(prod, self->owned);
        return NoProductionFailure(rc) ? 0 : rc;
    }
    *fd = rfd;
    *out = prod;
    return 0;
}

// A fresh production cache whose table id 0 is params.
struct ScriptCache {
    Vector outer{};
    explicit ScriptCache(Vector *params) {
        VectorInit(&outer, 0, 16);
        VectorAppend(&outer, nullptr, params);
    }
    ~ScriptCache() {
        // The parameter vector belongs to the caller; the rest to this cache.
        void *prior = nullptr;
        VectorSwap(&outer, 0, nullptr, &prior);
        VCursorCacheWhack(&outer, nullptr, nullptr);
    }
};

// Resolves a body expression inside a new script production. If the body gives no production, the
// script is released and *out is left untouched, so callers start with it null.
RC ResolveScriptBody(VProdResolve *self, VProduction **out, VFormatdecl *fd, Vector *params,
                     const char *name, const VTypeDescriptor *desc, const VSchemaExpr *body) {
    VProduction *sp = nullptr;
    RC rc = VScriptProdMake(&sp, self->owned, prodScriptReturn, name, fd, desc, self->mode);
    if (rc != 0) return rc;
    auto *script = reinterpret_cast<VScriptProd *>(sp);
    // Each call gets its own cache, so calling one script twice with different arguments does not
    // reuse productions from the first call.
    ScriptCache cache(params);
    VProdResolve copy = *self;
    copy.cache = &cache.outer;
    // Productions created by the body belong to the script production and not to the list the
    // caller was filling.
    copy.owned = &script->owned;
    // Resolving may change the wanted type, but the type already given to the script production
    // must stay the one reported to the caller.
    VFormatdecl want = *fd;
    VProduction *rtn = nullptr;
    rc = VProdResolveExpr(&copy, &rtn, nullptr, &want, body, false);
    self->depth = copy.depth;
    if (rc != 0 || rtn == nullptr) {
        VProductionWhack(sp, self->owned);
        return rc;
    }
    script->rtn = rtn;
    *out = sp;
    return 0;
}

// Works like ResolveFuncExpr, except that the call expands to the script's own return expression
// and needs no factory. An incomplete result again means no production.
RC ResolveScriptExpr(VProdResolve *self, VProduction **out, VFormatdecl *fd,
                     const VSchemaFuncExpr *call) {
    const VSchemaFunction *decl = call->func;
    if (decl == nullptr) {
        LogLibRc(LogLevelWarn, RC(rcWEX, rcFunction, rcResolving, rcFunction, rcNotFound),
                 "failed to resolve function expression");
        return 0;
    }
    Bindings b;
    VFormatdecl rfd{};
    VTypeDescriptor desc{};
    if (RC rc = ResolveSignature(self, decl, call, fd, &rfd, &desc, &b)) return rc;
    Vector params;
    VectorInit(&params, 0, 8);
    // Arguments are resolved with the caller's cache and ownership, before the body gets its own,
    // so their names refer to the calling scope.
    RC rc = ResolveParams(self, &params, decl, call);
    if (rc == 0)
        rc = ResolveScriptBody(self, out, &rfd, &params, NameOf(decl->name), &desc, decl->u.rtn);
    // Frees only the vector. The argument productions are owned by the caller's list and are still
    // used by the resolved body.
    VectorWhack(&params, nullptr, nullptr);
    if (rc != 0) return GetRCState(rc) == rcIncomplete ? 0 : rc;
    if (*out != nullptr) *fd = rfd;
    return 0;
}

// Picks among the overloads of a column name. Those whose type fits are ranked by conversion
// distance, and the first that resolves to a production is used; a candidate without one is passed
// over, while an error ends the search.
RC ResolveColumnRef(VProdResolve *self, VProduction **out, VFormatdecl *fd, const VSchemaSymExpr *x,
                    bool casting) {
    const Symbol *sym = x->sym;
    if (fd->fmt != 0) {
        Warn("illegal cast of column '$(name)'", "name=%.*s", sym->name);
        return 0;
    }
    auto *ov = static_cast<const VSchemaOverloads *>(sym->obj);
    if (ov == nullptr) return 0;
    struct Cand {
        const VSchemaColumn *col;
        uint32_t dist;
    };
    Cand local[16];
    Cand *cands = local;
    // Up to 16 overloads fit in the stack array. Beyond that the heap is used, so exits after this
    // point must pass the MemFree at the end.
    if (ov->items.len > 16) {
        cands = static_cast<Cand *>(MemAllocZero(ov->items.len, sizeof(Cand)));
        if (cands == nullptr) return RC(rcWEX, rcProduction, rcResolving, rcMemory, rcExhausted);
    }
    uint32_t n = 0;
    for (uint32_t i = 0; i < ov->items.len; ++i) {
        auto *c = static_cast<const VSchemaColumn *>(VectorGet(&ov->items, ov->items.start + i));
        if (c == nullptr) continue;
        uint32_t dist = 0;
        // An undefined type on either side fits without comparison and keeps distance 0, which
        // ranks it with exact matches.
        bool ok = fd->td.type_id == 0 || c->td.type_id == 0 ||
                  (casting ? VTypedeclCommonAncestor(&c->td, self->schema, &fd->td, nullptr, &dist)
                           : VTypedeclToTypedecl(&c->td, self->schema, &fd->td, nullptr, &dist));
        if (ok) cands[n++] = Cand{c, dist};
    }
    // Equal distances are settled by context and then id, so the same schema gives the same choice
    // each time.
    std::stable_sort(cands, cands + n, [](const Cand &a, const Cand &b) {
        if (a.dist != b.dist) return a.dist < b.dist;
        if (a.col->cid_ctx != b.col->cid_ctx) return a.col->cid_ctx < b.col->cid_ctx;
        return a.col->cid_id < b.col->cid_id;
    });
    RC rc = 0;
    for (uint32_t i = 0; i < n && rc == 0 && *out == nullptr; ++i) {
        // A reference with alt set is refused once at least one overload fits; with no fitting
        // overload it simply gives no production.
        if (x->alt) {
            rc = RC(rcWEX, rcCursor, rcOpening, rcSchema, rcInvalid);
            break;
        }
        const VSchemaColumn *c = cands[i].col;
        auto *vcol =
            static_cast<VColumn *>(VCursorCacheGet(&self->curs->col_cache, c->cid_ctx, c->cid_id));
        // The column object is made on first use and cached before its root is resolved, because
        // VProdResolveColumnRoot finds it through this cache. If caching fails nothing else refers
        // to it, so it is released here.
        if (vcol == nullptr) {
            rc = VColumnMake(&vcol, self->curs->schema, c);
            if (rc == 0 &&
                (rc = VCursorCacheSet(&self->curs->col_cache, c->cid_ctx, c->cid_id, vcol)) != 0)
                VColumnWhack(vcol, nullptr);
            if (rc != 0) break;
        }
        rc = VProdResolveColumnRoot(self, out, c);
        if (rc == 0 && *out != nullptr) {
            // The caller's wanted type becomes the column's actual type. Fit was already decided
            // while collecting candidates, so the later check in VProdResolveExpr compares equal
            // types.
            VFormatdecl have = (*out)->fd;
            *fd = have;
        }
    }
    if (cands != local) MemFree(cands);
    return rc;
}

// Resolves a named production once and shares the result through the cache. Trigger productions
// are refused as operands.
RC ResolveProdRef(VProdResolve *self, VProduction **out, const VSchemaProduction *sprod) {
    if (sprod->trigger) {
        Warn("trigger production '$(trig)' used in expression", "trig=%.*s", sprod->name->name);
        return 0;
    }
    void *slot = VCursorCacheGet(self->cache, sprod->context, sprod->id);
    if (IsProd(slot)) {
        *out = static_cast<VProduction *>(slot);
        return 0;
    }
    if (slot == kMarker) return 0;
    // Placed before the value is resolved, so a production that leads back to itself finds the
    // marker and gets no production instead of recursing. If resolution yields nothing the marker
    // stays, and later references do not retry.
    if (RC rc = VCursorCacheSet(self->cache, sprod->context, sprod->id, kMarker)) return rc;
    VFormatdecl fd{};
    if (RC rc = VSchemaExprToFormatdecl(sprod->type, self->schema, &fd)) return rc;
    VTypeDescriptor desc{};
    VProduction *in = nullptr;
    RC rc = VProdResolveExpr(self, &in, &desc, &fd, sprod->value, false);
    if (rc != 0 || in == nullptr) return rc;
    VCtxId cid{sprod->context, sprod->id};
    VProduction *sp = nullptr;
    rc = VSimpleProdMake(&sp, self->owned, prodSimpleCast, NameOf(sprod->name), &fd, &desc, &cid,
                         in, self->mode);
    if (rc != 0) return rc;
    if ((rc = VCursorCacheSet(self->cache, sprod->context, sprod->id, sp)) != 0) return rc;
    *out = sp;
    return 0;
}

// Only looks up: a parameter's production must have been put in the vector behind the cache before
// the body is resolved.
RC ResolveParamRef(VProdResolve *self, VProduction **out, const VSchemaProduction *param) {
    void *slot = VCursorCacheGet(self->cache, param->context, param->id);
    if (!IsProd(slot)) {
        Warn("unknown parameter '$(param)' used in expression", "param=%.*s", param->name->name);
        return 0;
    }
    *out = static_cast<VProduction *>(slot);
    return 0;
}

// Resolves the body of a physical encoding as a script whose single parameter is the given
// production, and stores the result as the member's b2p. Mode selects the encode or the decode
// body. A body that gives nothing leaves b2p null, which ResolvePhysRef treats as an unusable
// member.
RC ResolveEncoding(VProdResolve *self, VPhysical *phys, const VSchemaPhysEncExpr *enc,
                   VProduction *in) {
    const VSchemaPhysical *sphys = enc->phys;
    if (sphys == nullptr) return 0;
    Vector sprior{}, fprior{};
    RC rc = VSchemaPhysicalBindSchemaParams(sphys, &sprior, &enc->schem);
    if (rc != 0) return rc;
    rc = VSchemaPhysicalBindFactParams(sphys, &fprior, &enc->pfact);
    if (rc != 0) {
        // Undone by hand because physical declarations do not go through Bindings, which handles
        // functions only.
        VSchemaPhysicalRestoreSchemaParams(sphys, &sprior);
        return rc;
    }
    Vector params;
    VectorInit(&params, 0, 4);
    rc = VectorAppend(&params, nullptr, in);
    if (rc != 0) rc = RC(rcWEX, rcVector, rcConstructing, rcMemory, rcExhausted);
    VFormatdecl fd{};
    // The decode body gives the column type, which the declaration holds
    // when the body records no return type of its own.
    if (rc == 0 && self->mode != vftEncoding)
        rc = VSchemaExprToFormatdecl(sphys->decode.rt != nullptr ? sphys->decode.rt : sphys->td,
                                     self->schema, &fd);
    VProduction *out = nullptr;
    if (rc == 0)
        rc = ResolveScriptBody(
            self, &out, &fd, &params, NameOf(sphys->name), nullptr,
            self->mode == vftEncoding ? sphys->encode.u.rtn : sphys->decode.u.rtn);
    if (rc == 0) phys->b2p = out;
    VectorWhack(&params, nullptr, nullptr);
    VSchemaPhysicalRestoreFactParams(sphys, &fprior);
    VSchemaPhysicalRestoreSchemaParams(sphys, &sprior);
    return rc;
}

// Gives the production through which columns read a physical member, building the member on first
// use. Physical columns cannot be read while encoding, so that mode gets a warning and no
// production.
RC ResolvePhysRef(VProdResolve *self, VProduction **out, const VSchemaSymExpr *x) {
    auto *m = static_cast<VSchemaPhysMember *>(const_cast<void *>(x->sym->obj));
    if (self->mode == vftEncoding) {
        Warn("illegal access of physical column '$(name)'", "name=%.*s", x->sym->name);
        return 0;
    }
    if (m == nullptr) return 0;
    void *slot = VCursorCacheGet(&self->curs->phys_cache, m->cid_ctx, m->cid_id);
    if (IsProd(slot)) {
        *out = static_cast<VPhysical *>(slot)->out;
        return 0;
    }
    if (slot == kMarker) return 0;
    // As for productions, the marker stops a member from recursing into itself and also records a
    // failed attempt.
    if (RC rc = VCursorCacheSet(&self->curs->phys_cache, m->cid_ctx, m->cid_id, kMarker)) return rc;
    VPhysical *phys = nullptr;
    RC rc = VPhysicalMake(&phys, self->curs, m);
    if (rc != 0) return rc;
    rc = VProdResolvePhysicalRead(self, phys);
    // A zero result alone is not enough: a member that was not found or has no type returns
    // success with these fields unset. Both the read side and the decode side must exist before
    // the member is cached.
    if (rc == 0 && phys->out != nullptr && phys->b2p != nullptr) {
        if ((rc = VCursorCacheSet(&self->curs->phys_cache, m->cid_ctx, m->cid_id, phys)) == 0) {
            *out = phys->out;
            return 0;
        }
    }
    VPhysicalWhack(phys);
    // An undefined type counts as an unavailable member; other errors are passed on.
    return rc == 0 || GetRCState(rc) == rcUndefined ? 0 : rc;
}

}  // namespace

// Builds two chains for one member. Columns read phys->out, a pass function over the decoded rows
// of sub-kind 0. The stored blob of sub-kind 1 goes through a serial-to-blob production and, if
// there is an encoding, through its decode body, ending in phys->b2p.
RC VProdResolvePhysicalRead(VProdResolve *self, VPhysical *phys) {
    VSchemaPhysMember *m = phys->smbr;
    // Loading comes first because it may establish the encoding used below. A member without
    // storage is not an error, and leaves phys->out null for the caller to notice.
    if (self->curs->read) {
        RC rc = VPhysicalLoad(phys, self->curs->schema, self->curs->tbl);
        if (rc != 0) return GetRCState(rc) == rcNotFound ? 0 : rc;
    }
    if (m->td.type_id == 0) return 0;
    VFormatdecl fd{m->td, 0};
    VTypeDescriptor desc{};
    if (RC rc = VSchemaDescribeTypedecl(self->schema, &desc, &m->td)) return rc;
    const char *name = NameOf(m->name);
    VProduction *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
    RC rc = VPhysicalProdMake(&a, self->owned, phys, 0, name, &fd, &desc);
    if (rc == 0)
        rc = VFunctionProdMake(&b, self->owned, self->curs, self->curs->tbl, self->schema, vftPass,
                               name, &fd, &desc, vftDecoding);
    if (rc == 0) rc = VectorAppend(&reinterpret_cast<VFunctionProd *>(b)->parms, nullptr, a);
    if (rc != 0) return rc;
    phys->out = b;
    if ((rc = VPhysicalProdMake(&c, self->owned, phys, 1, name, &fd, &desc)) != 0) return rc;
    if ((rc = VSimpleProdMake(&d, self->owned, prodSimpleSerial2Blob, name, &fd, &desc, nullptr, c,
                              vftDecoding)) != 0)
        return rc;
    // An encoding found in the column's metadata takes precedence over the one declared in the
    // schema, since it describes the data as stored. Without an encoding expression, as for a
    // plain U8 member, the unserialized blob is already the decoded result.
    const VSchemaExpr *enc = phys->enc != nullptr ? phys->enc : m->type;
    if (enc == nullptr || enc->kind != ePhysEncExpr) {
        phys->b2p = d;
        return 0;
    }
    // With an encoding still to undo, the blob's content is not yet of the member's type, so the
    // type is reset to undefined before the blob becomes the decoder's input.
    d->fd = VFormatdecl{};
    d->desc = VTypeDescriptor{1, 1, 0};
    return ResolveEncoding(self, phys, reinterpret_cast<const VSchemaPhysEncExpr *>(enc), d);
}

// Resolves a column's read expression once and keeps the result in col->in. The column must
// already be in the cursor's cache; otherwise the result is success with no production.
RC VProdResolveColumnRoot(VProdResolve *self, VProduction **out, const VSchemaColumn *scol) {
    if (out == nullptr) return RC(rcWEX, rcProduction, rcResolving, rcParam, rcNull);
    *out = nullptr;
    auto *col = static_cast<VColumn *>(
        VCursorCacheGet(&self->curs->col_cache, scol->cid_ctx, scol->cid_id));
    if (!IsProd(col)) return 0;
    if (IsProd(col->in)) {
        *out = col->in;
        return 0;
    }
    if (col->in != nullptr) return 0;
    // Guards against a column whose read expression leads back to itself, and remains in place if
    // nothing is found.
    col->in = static_cast<VProduction *>(kMarker);
    VFormatdecl fd{col->td, 0};
    VProduction *in = nullptr;
    RC rc = VProdResolveExpr(self, &in, &col->desc, &fd, scol->read, false);
    if (rc != 0 || in == nullptr) return rc;
    // A column declared without a type takes it from its read expression. The type is written back
    // to the schema column as well, so later overload matching sees it; if the expression has none
    // either, that is an error.
    if (scol->td.type_id == 0) {
        if (fd.td.type_id == 0) return RC(rcWEX, rcColumn, rcResolving, rcType, rcUndefined);
        const_cast<VSchemaColumn *>(scol)->td = fd.td;
        col->td = fd.td;
    }
    VProduction *sp = nullptr;
    VCtxId cid{scol->cid_ctx, scol->cid_id};
    rc = VSimpleProdMake(&sp, self->owned, prodSimpleCast, NameOf(scol->name), &fd, &col->desc,
                         &cid, in, self->mode);
    if (rc != 0) return rc;
    col->in = sp;
    *out = sp;
    return 0;
}

// Resolves any expression by kind and applies the checks shared by all results. On entry fd is the
// wanted type, undefined for any; on success it is the type obtained. There are three outcomes: a
// production, success with a null *out when nothing usable exists, or an error that stops
// resolution.
RC VProdResolveExpr(VProdResolve *self, VProduction **out, VTypeDescriptor *desc, VFormatdecl *fd,
                    const VSchemaExpr *expr, bool casting) {
    if (out == nullptr) return RC(rcWEX, rcProduction, rcResolving, rcParam, rcNull);
    *out = nullptr;
    if (expr == nullptr) {
        Warn("NULL expression in '$(tbl)' table schema", "tbl=%.*s", TableName(self));
        return 0;
    }
    // Depth counts nesting, not the total number of expressions: each path past the increment
    // below decrements it again, so a wide schema does not reach the limit.
    if (self->depth >= kMaxDepth) return RC(rcWEX, rcProduction, rcResolving, rcRange, rcExcessive);
    ++self->depth;
    VProduction *prod = nullptr;
    RC rc = 0;
    auto sym = [expr]() { return reinterpret_cast<const VSchemaSymExpr *>(expr); };
    switch (expr->kind) {
    case eFormalParamExpr:
        rc = ResolveParamRef(self, &prod, static_cast<const VSchemaProduction *>(sym()->sym->obj));
        break;
    case eProdExpr:
        rc = ResolveProdRef(self, &prod, static_cast<const VSchemaProduction *>(sym()->sym->obj));
        break;
    case eFwdExpr: {
        const Symbol *s = sym()->sym;
        // A virtual symbol stands for a name that the table being opened must supply, so it is
        // replaced by that table's override before its type is examined.
        if (s->type == symVirtual) {
            VCtxId cid = VSchemaVirtualId(s);
            s = VSchemaTableFindOverride(self->stbl, &cid);
            if (s == nullptr) {
                Warn("virtual reference '$(fwd)' not found in overrides table", "fwd=%.*s",
                     sym()->sym->name);
                break;
            }
        }
        // Carries the symbol after any override together with the original alt flag, as the
        // helpers expect a symbol expression.
        VSchemaSymExpr copy{};
        copy.sym = s;
        copy.alt = sym()->alt;
        switch (s->type) {
        case symProduction:
            rc = ResolveProdRef(self, &prod, static_cast<const VSchemaProduction *>(s->obj));
            break;
        case symPhysMember:
            rc = ResolvePhysRef(self, &prod, &copy);
            break;
        case symColumn:
            rc = ResolveColumnRef(self, &prod, fd, &copy, casting);
            break;
        default:
            break;
        }
        break;
    }
    case eColExpr:
        rc = ResolveColumnRef(self, &prod, fd, sym(), casting);
        break;
    case ePhysExpr:
        rc = ResolvePhysRef(self, &prod, sym());
        break;
    case eFuncExpr:
        rc = ResolveFuncExpr(self, &prod, fd, reinterpret_cast<const VSchemaFuncExpr *>(expr));
        break;
    case eScriptExpr:
        rc = ResolveScriptExpr(self, &prod, fd, reinterpret_cast<const VSchemaFuncExpr *>(expr));
        break;
    case eCastExpr: {
        auto *b = reinterpret_cast<const VSchemaBinExpr *>(expr);
        VFormatdecl cfd{};
        if ((rc = VSchemaExprToFormatdecl(b->left, self->schema, &cfd)) != 0) break;
        // The operand may settle on a type of its own, which must not alter the cast's target, so
        // it gets a copy. It is resolved with casting on, where a common ancestor is enough, and
        // the result is then labelled with the target type.
        VFormatdecl want = cfd;
        VTypeDescriptor cdesc{};
        VProduction *in = nullptr;
        if ((rc = VProdResolveExpr(self, &in, &cdesc, &want, b->right, true)) != 0 || in == nullptr)
            break;
        rc = VSimpleProdMake(&prod, self->owned, prodSimpleCast, "cast", &cfd, &cdesc, nullptr, in,
                             self->mode);
        break;
    }
    // The right side is tried only when the left succeeds without giving a production; an error on
    // the left ends the attempt. The early return is possible because the nested call has already
    // checked direction and type and filled desc.
    case eCondExpr: {
        auto *b = reinterpret_cast<const VSchemaBinExpr *>(expr);
        rc = VProdResolveExpr(self, &prod, desc, fd, b->left, casting);
        if (rc == 0 && prod == nullptr)
            rc = VProdResolveExpr(self, &prod, desc, fd, b->right, casting);
        --self->depth;
        if (rc == 0) *out = prod;
        return rc;
    }
    default:
        Warn("unrecognized expression in '$(tbl)' table schema", "tbl=%.*s", TableName(self));
        break;
    }
    --self->depth;
    if (rc != 0 || !IsProd(prod)) return rc;
    // Direction is a bit mask, so a decode-only production used while encoding is an inconsistent
    // schema. A production that works either way is fixed to the current mode on first use.
    if ((prod->direction & self->mode) == 0)
        return RC(rcWEX, rcProduction, rcResolving, rcSchema, rcInconsistent);
    if (prod->direction == vftEither) prod->direction = self->mode;
    // A type mismatch gives no production instead of an error, which leaves a conditional
    // expression free to try its right side.
    if (!FdMatches(self->schema, &prod->fd, fd, casting)) return 0;
    // Runs after the match because that step may have replaced fd, and the descriptor must
    // describe the final type.
    if (desc != nullptr) {
        if ((rc = VSchemaDescribeTypedecl(self->schema, desc, &fd->td)) != 0) return rc;
    }
    *out = prod;
    return 0;
}
