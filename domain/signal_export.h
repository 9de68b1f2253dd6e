// What the colour, signal, quality and position exports share: the
// descriptor every one of them fills, and the address of a row argument's
// first element.
//
// Each export is an extern "C" factory-descriptor function found by name; it
// fills {self NULL, whack NULL, factory, interface version 1.0} and returns 0.
#pragma once

#include <cstdint>

#include "engine/transform_protocol.h"
#include "platform/export.h"
#include "runtime/rc.h"

constexpr uint32_t kSignalInterfaceV1 = 0x01000000;  // 1.0

inline RC SignalDescriptorFill(VFactoryDescriptor *desc, VFactoryFn factory) {
    desc->self = nullptr;
    desc->whack = nullptr;
    desc->factory = factory;
    desc->interface_version = kSignalInterfaceV1;
    return 0;
}

// Defines the exported descriptor function `name` for `factory`.
#define SIGNAL_DESCRIBE(name, factory)              \
    ZAV_EXPORT RC name(VFactoryDescriptor *desc);   \
    ZAV_EXPORT RC name(VFactoryDescriptor *desc) {  \
        return SignalDescriptorFill(desc, factory); \
    }

// The byte where a row argument's first element starts; the elements of every
// argument these functions read are whole bytes wide.
inline const uint8_t *SignalRowBytes(const VRowArg &arg) {
    if (arg.base == nullptr) return nullptr;
    return static_cast<const uint8_t *>(arg.base) + arg.first_elem * arg.elem_bits / 8;
}
