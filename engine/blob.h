// VBlob: the unit in which the engine moves data: the rows [start, stop] with
// one BitBuffer of elements, a PageMap saying where each row's elements are,
// and optionally the header chain left by the encoding functions.
//
// Blob envelope (the stored form), byte 0 decides the version:
//   version 1 (byte 0 below 0x80), one row length for every row:
//     byte 0: bits 0-1 byte order, bits 2-4 unused bits in the last data
//             byte, bits 5-6 row-length code (0: u8, 1: u16 LE, 2: u32 LE,
//             3: none, length 1), bit 7 0
//     then the row length, then the data bytes
//   version 2 (byte 0 from 0x80 to 0xBF):
//     byte 0: bits 0-2 valid bits in the last data byte (0: all 8), bit 3
//             byte order (0 little-, 1 big-endian), bits 4-5 size form
//     form 0: u8 header size, u8 page-map size      (3 bytes)
//     form 1: u8 header size, u16 page-map size     (4 bytes)
//     form 2: u8 header size, u32 page-map size     (6 bytes)
//     form 3: u32 header size, u32 page-map size    (9 bytes)
//     then the header chain, the page map and the data bytes; sizes LE.
#pragma once

#include <cstdint>

#include "engine/blob_header.h"
#include "engine/page_map.h"
#include "runtime/bit_buffer.h"
#include "runtime/rc.h"
#include "runtime/refcount.h"

enum : uint8_t {
    vboNative = 1,
    vboLittleEndian = 2,
    vboBigEndian = 3,
};

struct VBlobPageMapArray {
    uint32_t count;
    PageMap **maps;
};

struct VBlob {
    int64_t start;
    int64_t stop;
    PageMap *pm;
    VBlobHeaders *headers;
    VBlobPageMapArray *spmc;  // optional page maps released with the blob
    BitBuffer data;
    RefCount refcount;
    uint8_t no_cache;
    uint8_t byte_order;
};

RC VBlobNew(VBlob **out, int64_t start, int64_t stop, const char *name);
// Refuses a page map whose records reach past the data.
RC VBlobCheckRows(const VBlob *self);
RC VBlobCreateFromData(VBlob **out, int64_t start, int64_t stop, const BitBuffer *src,
                       uint8_t byte_order);
RC VBlobAddRef(VBlob *self);
RC VBlobRelease(VBlob *self);
void VBlobDropRef(VBlob *self);
RC VBlobWhack(VBlob *self);

RC VBlobSerialize(const VBlob *self, BitBuffer *out);
RC VBlobDeserialize(VBlob **out, int64_t start, int64_t stop, const BitBuffer *src,
                    uint32_t elem_bits);

RC VBlobAppend(VBlob *self, const VBlob *other);
RC VBlobSubblob(const VBlob *self, VBlob **out, int64_t id);
bool VBlobIsOneRepeatedRow(const VBlob *self);
uint32_t VBlobFixedRowLength(const VBlob *self);

// Bits are numbered from the most significant bit of each byte.
void VBlobBitCopy(void *dst, uint64_t dst_bit_offset, const void *src, uint64_t src_bit_offset,
                  uint64_t bits);
int VBlobBitCompare(const void *a, uint64_t a_bit_offset, const void *b, uint64_t b_bit_offset,
                    uint64_t bits);
