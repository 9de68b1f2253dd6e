// Test helpers for the transforms: each factory is reached the way the
// linker reaches it, by its exported name in this executable, and called
// with hand-made protocol records.
#pragma once

#include <gtest/gtest.h>

#include "engine/transform_protocol.h"
#include "platform/win_module.h"

// The descriptor of the export name; fails the test when it is missing or
// has another interface version.
inline VFactoryDescriptor FindTransformExport(const char *name, uint32_t version = 0x01000000) {
    VFactoryDescriptor fd{};
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, nullptr, &self)) {
        ADD_FAILURE() << "no executable module";
        return fd;
    }
    auto fn = reinterpret_cast<VFactoryDescriptorFn>(GetProcAddress(self, name));
    if (fn == nullptr) {
        ADD_FAILURE() << name << " is not exported";
        return fd;
    }
    EXPECT_EQ(0u, fn(&fd)) << name;
    EXPECT_EQ(version, fd.interface_version) << name;
    EXPECT_NE(nullptr, fd.factory) << name;
    return fd;
}

// Calls the factory of the export name; rslt is zeroed first, as the engine does.
inline RC CallTransformFactory(const char *name, const VFactoryInfo *info, const VFactoryParams *cp,
                               const VFunctionParams *dp, VFunctionDescriptor *rslt) {
    *rslt = VFunctionDescriptor{};
    VFactoryDescriptor fd = FindTransformExport(name);
    if (fd.factory == nullptr) return RC(rcXF, rcFunction, rcConstructing, rcFunction, rcNotFound);
    const VFactoryInfo blank{};
    const VFactoryParams no_consts{};
    const VFunctionParams no_args{};
    return fd.factory(fd.self, info != nullptr ? info : &blank, rslt,
                      cp != nullptr ? cp : &no_consts, dp != nullptr ? dp : &no_args);
}

// A function made by a factory, released through its whack when it goes.
struct TransformFunction {
    VFunctionDescriptor desc{};
    RC rc = 0;
    TransformFunction(const char *name, const VFactoryInfo *info = nullptr,
                      const VFactoryParams *cp = nullptr, const VFunctionParams *dp = nullptr) {
        rc = CallTransformFactory(name, info, cp, dp, &desc);
    }
    ~TransformFunction() {
        if (desc.whack != nullptr) desc.whack(desc.self);
    }
    TransformFunction(const TransformFunction &) = delete;
    TransformFunction &operator=(const TransformFunction &) = delete;
};
