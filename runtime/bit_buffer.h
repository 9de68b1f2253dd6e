// BitBuffer: a view of fixed-width elements (any number of bits each) on a
// reference-counted block. Windows and casts share the block; writers ask for
// a writable buffer first, which copies only when the block is shared.
//
// Block layout: u32 allocated bytes (header included), i32 reference count,
// then the data. Allocations are whole 4096-byte pages, header included.
// Element bits run without gaps from the base byte's bit offset on, bit 0
// being the most significant bit of a byte.
#pragma once

#include <cstdint>

#include "runtime/rc.h"
#include "runtime/refcount.h"

struct BitBufferBlock {
    uint32_t allocated;
    RefCount refcount;
    // data bytes follow
};

static_assert(sizeof(BitBufferBlock) == 8);

// A zeroed record is an empty buffer. Records own one reference on their
// block; hand them over by moving the record, copy them only through the
// operations below.
struct BitBuffer {
    BitBufferBlock *block;
    uint8_t *base;  // byte where the first element starts
    uint64_t elem_bits;
    uint64_t elem_count;
    uint8_t bit_offset;  // 0..7 within the base byte
};

// A new block for ceil(elem_bits * elem_count / 8) bytes, contents not cleared.
RC BitBufferMake(BitBuffer *buffer, uint64_t elem_bits, uint64_t elem_count);
// dst becomes elements [start, start + count) of src, clipped to src.
RC BitBufferSub(const BitBuffer *src, BitBuffer *dst, uint64_t start, uint64_t count);
// dst sees src's bits as elements of new_elem_bits each.
RC BitBufferCast(const BitBuffer *src, BitBuffer *dst, uint64_t new_elem_bits,
                 bool allow_truncation);
// dst gets src's contents in a block it may write; src keeps its reference.
RC BitBufferMakeWritable(BitBuffer *src, BitBuffer *dst);
// A new element count, keeping the current elements.
RC BitBufferResize(BitBuffer *buffer, uint64_t new_count);
RC BitBufferWhack(BitBuffer *buffer);
bool BitBufferIsExclusive(const BitBuffer *buffer);

// Copies bit_count bits between two byte areas at any bit offsets (the areas
// must not overlap), keeping the destination bits outside the range. Returns
// the last partial 64-bit word copied: the final ((bit_count - 1) % 64) + 1
// bits, right-aligned (0 for no bits).
uint64_t BitCopy(void *dst, uint64_t dst_bit_offset, const void *src, uint64_t src_bit_offset,
                 uint64_t bit_count);
