// Helpers shared by the arithmetic, mapping and row functions: where a row's
// elements start, the first element of a constant factory argument as a bit
// pattern, and that pattern read back at an element type.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/transform_protocol.h"

namespace xarith {

// The row's first element; the protocol's rows start on whole bytes for the
// byte-wide element types these functions take.
inline const uint8_t *RowStart(const VRowArg &a) {
    return static_cast<const uint8_t *>(a.base) + a.first_elem * a.elem_bits / 8;
}
inline uint8_t *RowStartMut(const VRowArg &a) {
    return const_cast<uint8_t *>(RowStart(a));
}

// A row result buffer whose elements are at least bits wide: the routines
// write that many bits per element.
inline bool ResultHolds(const VRowResult *rslt, uint64_t bits) {
    return rslt != nullptr && rslt->data != nullptr && rslt->data->elem_bits >= bits &&
           rslt->data->bit_offset == 0;
}

// A numeric type of 8, 16, 32 or 64 bits (floating point 32 or 64).
inline bool IsNumericDesc(const VTypeDescriptor &d) {
    const uint32_t b = d.intrinsic_bits;
    if (d.domain == vtdUint || d.domain == vtdInt) return b == 8 || b == 16 || b == 32 || b == 64;
    if (d.domain == vtdFloat) return b == 32 || b == 64;
    return false;
}

// The first element of a constant at its own width, zero-extended; false for
// a constant of no element or of another width.
inline bool ConstFirstBits(const VFactoryParam &p, uint64_t *out) {
    *out = 0;
    if (p.count == 0 || p.data == nullptr) return false;
    switch (p.desc.intrinsic_bits) {
    case 8: {
        uint8_t v;
        std::memcpy(&v, p.data, 1);
        *out = v;
        return true;
    }
    case 16: {
        uint16_t v;
        std::memcpy(&v, p.data, 2);
        *out = v;
        return true;
    }
    case 32: {
        uint32_t v;
        std::memcpy(&v, p.data, 4);
        *out = v;
        return true;
    }
    case 64: {
        uint64_t v;
        std::memcpy(&v, p.data, 8);
        *out = v;
        return true;
    }
    default:
        return false;
    }
}

// The first byte of a constant (0 for a constant of no element).
inline uint8_t ConstFirstByte(const VFactoryParam &p) {
    if (p.count == 0 || p.data == nullptr || p.desc.intrinsic_bits == 0) return 0;
    return *static_cast<const uint8_t *>(p.data);
}

// The low bits of a 64-bit pattern as a value of T.
template <class T>
inline T NarrowBits(uint64_t bits) {
    if constexpr (std::is_same_v<T, float>)
        return std::bit_cast<float>(uint32_t(bits));
    else if constexpr (std::is_same_v<T, double>)
        return std::bit_cast<double>(bits);
    else
        return T(std::make_unsigned_t<T>(bits));
}

}  // namespace xarith
