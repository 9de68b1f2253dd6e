/*
 * Prepares the arguments of a function factory, calls it and stores what it returns in a function
 * production. VFactoryParamsBuild evaluates the constant factory arguments, VFunctionParamsBuild
 * collects the types of the input productions, and VFunctionFactoryCall passes both lists on. Each
 * store keeps up to 16 entries in its own array and moves to the heap beyond that, so its argv may
 * point into the store itself and its Whack has to run when the lists are done with.
 */
#include "engine/production.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "schema/expression.h"

RC VFunctionParamsBuild(VFunctionParamsStore *self, const Vector *parms) {
    if (self == nullptr) return RC(rcWEX, rcFunction, rcResolving, rcParam, rcNull);
    // Points argv at the local array before anything can fail, so that Whack is valid after an
    // early return.
    self->params = VFunctionParams{0, 0, self->local};
    uint32_t n = parms != nullptr ? parms->len : 0;
    if (n > 16) {
        self->params.argv = static_cast<VFunctionParam *>(MemAllocZero(n, sizeof(VFunctionParam)));
        if (self->params.argv == nullptr) {
            self->params.argv = self->local;
            return RC(rcWEX, rcFunction, rcResolving, rcMemory, rcExhausted);
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        const auto *p = static_cast<const VProduction *>(VectorGet(parms, parms->start + i));
        // A null production becomes an empty entry rather than being skipped, which keeps argument
        // i at position i.
        self->params.argv[i] = p != nullptr ? VFunctionParam{p->fd, p->desc} : VFunctionParam{};
    }
    self->params.argc = n;
    return 0;
}

// Frees only a heap array, then resets to an empty list, so a second call frees nothing.
void VFunctionParamsWhack(VFunctionParamsStore *self) {
    if (self != nullptr && self->params.argv != self->local) MemFree(self->params.argv);
    if (self != nullptr) self->params = VFunctionParams{0, 0, self->local};
}

RC VFunctionFactoryCall(VFunctionProd *prod, const VFactoryDescriptor *factory, bool external,
                        const VFactoryInfo *info, const VFactoryParams *cp,
                        const VFunctionParams *dp) {
    if (prod == nullptr || factory == nullptr || factory->factory == nullptr)
        return RC(rcWEX, rcFunction, rcConstructing, rcParam, rcNull);
    VFunctionDescriptor desc{};
    RC rc = factory->factory(factory->self, info, &desc, cp, dp);
    // The factory's object and state under the engine's module, target and context.
    if (rc != 0) return RC(rcWEX, rcFunction, rcConstructing, 0, 0) | (rc & 0x3fff);
    // An external factory must supply a function pointer and a variant up to vftBlob. An internal
    // one may go up to vftPass and leave the pointer null.
    bool bad = external
                   ? desc.variant == 0 || desc.variant > vftBlob || desc.function.any == nullptr
                   : desc.variant == 0 || desc.variant > vftPass;
    if (bad) {
        // The production has not taken over the factory's object yet, so a refused descriptor has
        // to be disposed of here.
        if (desc.whack != nullptr) desc.whack(desc.self);
        return RC(rcWEX, rcFunction, rcConstructing, rcType, rcInvalid);
    }
    // From here the production holds the object together with the function that disposes of it.
    prod->fself = desc.self;
    prod->whack = desc.whack;
    prod->u.any = desc.function.any;
    prod->dad.sub_kind = uint8_t(desc.variant);
    return 0;
}

namespace {

// All bits set, not composed from module and state; it marks argument lists that should not occur.
constexpr RC kFatal = RC(-1);

}  // namespace

RC VFactoryParamsBuild(VFactoryParamsStore *self, const VSchema *schema,
                       const VSchemaFunction *decl, const Vector *args) {
    if (self == nullptr) return RC(rcWEX, rcFunction, rcResolving, rcParam, rcNull);
    *self = VFactoryParamsStore{};
    self->params.argv = self->local;
    self->consts = self->local_consts;
    uint32_t n = args != nullptr ? args->len : 0;
    if (n > 16) {
        self->params.argv = static_cast<VFactoryParam *>(MemAllocZero(n, sizeof(VFactoryParam)));
        self->consts = static_cast<VSchemaExpr **>(MemAllocZero(n, sizeof(VSchemaExpr *)));
        if (self->params.argv == nullptr || self->consts == nullptr) {
            VFactoryParamsWhack(self);
            return RC(rcWEX, rcFunction, rcResolving, rcMemory, rcExhausted);
        }
    }
    RC rc = VFactoryParamsFill(self, schema, decl, args);
    // A failure midway leaves some expressions in consts, and Whack releases exactly those
    // counted.
    if (rc != 0) VFactoryParamsWhack(self);
    return rc;
}

// Expects argv and consts to have room for every argument, as VFactoryParamsBuild arranges.
RC VFactoryParamsFill(VFactoryParamsStore *self, const VSchema *schema, const VSchemaFunction *decl,
                      const Vector *args) {
    if (self == nullptr || decl == nullptr)
        return RC(rcWEX, rcFunction, rcResolving, rcParam, rcNull);
    uint32_t n = args != nullptr ? args->len : 0;
    const Vector &formals = decl->fact.parms;
    self->params.argc = n;
    self->params.reserved = 0;
    bool ended = false;
    for (uint32_t i = 0; i < n; ++i) {
        if (formals.len == 0) return RC(rcWEX, rcFunction, rcConstructing, rcParam, rcExcessive);
        // Surplus arguments take the type of the last formal: with 2 formals, arguments 0 to 3 use
        // formals 0, 1, 1, 1.
        uint32_t fi = i < formals.len ? i : formals.len - 1;
        const auto *formal =
            static_cast<const VSchemaParam *>(VectorGet(&formals, formals.start + fi));
        if (formal->type == nullptr) {
            LogLibMessage(LogLevelFatal, "function factory with function param");
            return RC(rcWEX, rcFunction, rcConstructing, rcType, rcNull);
        }
        VTypedecl td{};
        VTypeDescriptor desc{};
        RC rc = VSchemaExprToTypedecl(formal->type, schema, &td);
        if (rc == 0) rc = VSchemaDescribeTypedecl(schema, &desc, &td);
        if (rc != 0) return rc;
        const auto *arg = static_cast<const VSchemaExpr *>(VectorGet(args, args->start + i));
        VSchemaExpr *value = nullptr;
        if ((rc = VSchemaExprEvalConst(schema, &td, arg, &value)) != 0) return rc;
        // Recorded before the checks below, so the value is released even when one of them
        // returns.
        self->consts[self->count++] = value;
        if (value->kind == eParamExpr || value->kind == eFormalParamExpr) {
            // An optional parameter left unbound ends the list.
            if (!ended) self->params.argc = i;
            ended = true;
            continue;
        }
        if (value->kind != eConstExpr) {
            LogLibMessage(LogLevelFatal, "(cxp[i]->dad.var != eConstExpr)");
            return kFatal;
        }
        if (ended) {
            LogLibMessage(LogLevelFatal, "(i >= fp->argc)");
            return kFatal;
        }
        const auto *c = reinterpret_cast<const VSchemaConstExpr *>(value);
        // The data comes from the expression kept in consts, so both have to live until Whack.
        self->params.argv[i] = VFactoryParam{desc, c->td.dim, VSchemaConstData(c)};
    }
    return 0;
}

void VFactoryParamsWhack(VFactoryParamsStore *self) {
    if (self == nullptr) return;
    // Runs to count, not argc, because argc is cut short at an unbound parameter while its
    // expression is still held.
    for (uint32_t i = 0; i < self->count; ++i) VSchemaExprRelease(self->consts[i]);
    if (self->params.argv != self->local) MemFree(self->params.argv);
    if (self->consts != self->local_consts) MemFree(self->consts);
    *self = VFactoryParamsStore{};
}
