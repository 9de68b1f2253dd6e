// Integer codec: a blob of 8- to 64-bit integers as the minimum m plus byte
// planes of the differences d[i] = x[i] - m (unsigned, element width).
//
// Header frame version 1: one op, the plane mask (bit k: byte plane k is
// stored, k = 0 least significant); one argument, m as a signed 64-bit value
// (sign-extended from signed types, zero-extended from unsigned ones).
// Data: for each set bit k in increasing order, one raw deflate stream of
// n bytes, byte k of each d[i]; streams follow one another without lengths.
// The element count comes from the source size the engine records.
// Header frame version 0: the legacy integer format (legacy_izip.h).
#pragma once

#include <cstdint>

#include "platform/export.h"
#include "runtime/rc.h"
#include "schema/factory_descriptor.h"
#include "schema/schema.h"

// The exported descriptor functions the linker finds by name (version 2.0).
ZAV_EXPORT RC wex_izip(VFactoryDescriptor *desc);
ZAV_EXPORT RC wex_iunzip(VFactoryDescriptor *desc);

// Type index: 2 * log2(bits / 8), plus 1 for signed: 0 U8, 1 I8, 2 U16,
// 3 I16, 4 U32, 5 I32, 6 U64, 7 I64.
enum : uint32_t {
    izipU8 = 0,
    izipI8,
    izipU16,
    izipI16,
    izipU32,
    izipI32,
    izipU64,
    izipI64,
    izipTypeCount,
};

// The type index of a description; -1 for anything but 8- to 64-bit
// integers.
int IzipTypeIndex(const VTypeDescriptor &desc);

// Encodes n elements of type `type` from src. scratch holds n bytes.
// written 0 (and success) when an output does not fit or no plane is stored;
// zlib failures give RC(rcWEX, rcFunction, rcExecuting, ...).
RC IzipEncode(uint32_t type, uint8_t *scratch, void *dst, uint64_t capacity, uint64_t *written,
              int64_t *minimum, uint8_t *mask, const void *src, uint64_t n);

// Decodes n elements of type `type` into dst from the planes in src (size
// bytes). scratch holds n bytes. Each plane must inflate to exactly n bytes.
RC IzipDecode(uint32_t type, uint8_t *scratch, void *dst, uint64_t n, int64_t minimum, uint8_t mask,
              const void *src, uint64_t size);
