#include "engine/production.h"
#include "runtime/memory.h"

RC VFunctionParamsBuild(VFunctionParamsStore *self, const Vector *parms) {
    if (self == nullptr) return RC(rcWEX, rcFunction, rcResolving, rcParam, rcNull);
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
        self->params.argv[i] = p != nullptr ? VFunctionParam{p->fd, p->desc} : VFunctionParam{};
    }
    self->params.argc = n;
    return 0;
}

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
    bool bad = external ? desc.variant == 0 || desc.variant > vftBlob || desc.function.any == nullptr
                        : desc.variant == 0 || desc.variant > vftPass;
    if (bad) {
        if (desc.whack != nullptr) desc.whack(desc.self);
        return RC(rcWEX, rcFunction, rcConstructing, rcType, rcInvalid);
    }
    prod->fself = desc.self;
    prod->whack = desc.whack;
    prod->u.any = desc.function.any;
    prod->dad.sub_kind = uint8_t(desc.variant);
    return 0;
}
