// Deflate transforms: whole blobs through raw deflate (wex_zip, wex_unzip)
// and the older bit-counted zlib layout (ORVA_unzip).
//
// wex_zip / wex_unzip data: one raw deflate stream (no wrapper, no length) of
// the source's ceil(bits / 8) bytes. Header frame version 1 when the source's
// bit length is a multiple of 8; else version 2 with one argument, the bits
// used in the last byte (1..7). The engine records the source size in bytes.
//
// ORVA_unzip source (no blob header):
//   offset 0  u32 LE  length of the decoded data in bits
//   offset 4  ...     zlib stream (2 header bytes, deflate data, Adler-32)
//
// The kernels below work over plain buffers; the exported functions adapt
// them to the engine's records.
#pragma once

#include <cstdint>

#include "platform/export.h"
#include "runtime/rc.h"
#include "schema/factory_descriptor.h"

// The exported descriptor functions the linker finds by name.
ZAV_EXPORT RC wex_zip(VFactoryDescriptor *desc);
ZAV_EXPORT RC wex_unzip(VFactoryDescriptor *desc);
ZAV_EXPORT RC ORVA_unzip(VFactoryDescriptor *desc);

// Encoder state: what wex_zip's factory keeps.
struct ZipSettings {
    int32_t strategy;
    int32_t level;
};

// Raw deflate of size bytes of src. Does not fit: written 0 and
// RC(rcXF, rcFunction, rcExecuting, rcBuffer, rcInsufficient).
RC ZipDeflate(void *dst, uint64_t capacity, uint64_t *written, const void *src, uint64_t size,
              const ZipSettings &settings);

// Inflates one raw (window_bits -15) or zlib-wrapped (15) stream into dst.
// A stream that ends early succeeds, its output followed by zeros up to
// capacity; written tells how much it produced.
RC ZipInflate(void *dst, uint64_t capacity, uint64_t *written, const void *src, uint64_t size,
              int window_bits);

// Bits decoded by a version-2 blob: 8 * (capacity - 1) + arg, with the stored
// arg in 1..7 and a non-empty capacity.
RC ZipUnzipBitCount(uint64_t capacity, int64_t arg, uint64_t *bits);

// The bit count that opens an ORVA_unzip source.
RC OrvaUnzipBitCount(const void *src, uint64_t size, uint32_t *bits);

// Bytes an ORVA_unzip destination needs for a stored bit count.
constexpr uint64_t OrvaUnzipCapacity(uint32_t bits) {
    return (uint64_t(bits) + 7) / 8 + 64;
}
