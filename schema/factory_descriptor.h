// What the linker finds for a schema function: a factory with its private
// state. The records the factory is called with belong to the engine's
// transform-function protocol; the linker only reads this descriptor, so it
// lives here, below the engine, and the engine's protocol header includes it.
#pragma once

#include <cstdint>

#include "runtime/rc.h"

struct VFactoryInfo;
struct VFactoryParams;
struct VFunctionParams;
struct VFunctionDescriptor;

// The factory: fills the (zeroed) function descriptor for one production.
typedef RC (*VFactoryFn)(const void *self, const VFactoryInfo *info, VFunctionDescriptor *rslt,
                         const VFactoryParams *cp, const VFunctionParams *dp);

struct VFactoryDescriptor {
    const void *self;
    void (*whack)(void *self);
    VFactoryFn factory;
    uint32_t interface_version;  // major << 24 | minor << 16 | release
};

// The exported form the linker calls by name: fills desc and returns 0.
typedef RC (*VFactoryDescriptorFn)(VFactoryDescriptor *desc);
