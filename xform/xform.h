// The shape every transform of this library shares.
//
// Export: one extern "C" factory-descriptor function per schema implementation,
// named as the linker derives it ("wex:zip" -> wex_zip). It fills
// {self NULL, whack NULL, factory, interface version} and returns 0; the
// version is 1.0 (kXformInterfaceV1) except for the integer codec (2.0).
// XFORM_DESCRIBE defines one.
//
// Factory: called with (NULL, info, zeroed function descriptor, constant
// arguments, parameter types); it checks what it needs, picks the routine and
// fills {self, whack, function, variant}. Type choices read a VTypeDescriptor
// (the result's in the info, or a parameter's); the tables below turn its
// width and domain into a routine slot.
//
// Self is one of: the chosen routine itself (no whack; the function is a small
// adapter calling it, see XformSelfFromRoutine), a record the factory
// allocated with MemAlloc and that the whack releases (MemFree fits the whack's
// type as it stands), or nothing.
//
// Errors: factories return RC(rcXF or rcWEX, rcFunction, rcConstructing, obj,
// state) (the engine keeps only object and state); functions return
// RC(rcXF, rcFunction, rcExecuting, obj, state) unless their codec says
// otherwise.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/export.h"
#include "runtime/rc.h"
#include "schema/factory_descriptor.h"
#include "schema/schema.h"

constexpr uint32_t kXformInterfaceV1 = 0x01000000;  // 1.0
constexpr uint32_t kXformInterfaceV2 = 0x02000000;  // 2.0: wex_izip, wex_iunzip

inline RC XformDescriptorFill(VFactoryDescriptor *desc, VFactoryFn factory, uint32_t version) {
    desc->self = nullptr;
    desc->whack = nullptr;
    desc->factory = factory;
    desc->interface_version = version;
    return 0;
}

// Defines the exported descriptor function `name` for `factory`.
#define XFORM_DESCRIBE(name, factory, version)              \
    ZAV_EXPORT RC name(VFactoryDescriptor *desc);           \
    ZAV_EXPORT RC name(VFactoryDescriptor *desc) {          \
        return XformDescriptorFill(desc, factory, version); \
    }

// The codes every transform builds.
constexpr RC XformFactoryRC(uint32_t module, uint32_t object, uint32_t state) {
    return RC(module, rcFunction, rcConstructing, object, state);
}
constexpr RC XformExecRC(uint32_t object, uint32_t state) {
    return RC(rcXF, rcFunction, rcExecuting, object, state);
}

// ---- widths and domains ----

// The lowest set bit of each byte value; -1 for 0.
extern const int8_t kXformLowestSetBit[256];

// The lowest set bit of v, looked up byte by byte from the low end; -1 for 0.
int XformLowestSetBit(uint32_t v);

// Slot of a width in a 4-entry table: 0 for 8 bits .. 3 for 64 bits; -1 for
// any other width.
int XformWidthIndex(uint32_t bits);

// Slot in a 12-entry table: unsigned 8, 16, 32, 64 (0-3), signed 8 .. 64
// (4-7), floating point -, -, 32, 64 (8-11; slots 8 and 9 hold nothing);
// -1 for another domain or width.
int XformTypeSlot(uint32_t domain, uint32_t bits);

// The entry of a width table, or a null value for a width it has no slot for.
template <class T>
T XformPickByWidth(const T (&table)[4], uint32_t bits) {
    int i = XformWidthIndex(bits);
    return i < 0 ? T{} : table[i];
}

// The entry of a domain x width table, or a null value (also for empty slots).
template <class T>
T XformPickByType(const T (&table)[12], const VTypeDescriptor &desc) {
    int i = XformTypeSlot(desc.domain, desc.intrinsic_bits);
    return i < 0 ? T{} : table[i];
}

// ---- self as a routine ----

// A routine carried in the function descriptor's self (a data pointer).
template <class Fn>
void *XformSelfFromRoutine(Fn fn) {
    static_assert(sizeof(Fn) == sizeof(void *));
    void *self;
    std::memcpy(&self, &fn, sizeof self);
    return self;
}
template <class Fn>
Fn XformRoutineFromSelf(const void *self) {
    static_assert(sizeof(Fn) == sizeof(void *));
    Fn fn;
    std::memcpy(&fn, &self, sizeof fn);
    return fn;
}
