/*
 * Implements buffers of fixed-width bit elements as windows onto reference-counted blocks. A
 * BitBuffer holds a base byte, a bit offset, and an element size and count; BitBufferSub and
 * BitBufferCast make new windows on the same block by adding a reference, and
 * BitBufferMakeWritable copies a block that others hold. BitBufferResize moves or grows data only
 * when the block has one holder, and BitBufferWhack gives the reference back. Bits are numbered
 * from the top of each byte, and BitCopy moves them between any two offsets.
 */
#include "runtime/bit_buffer.h"

#include <cstring>

#include "runtime/memory.h"

namespace {

constexpr const char *kClass = "BitBuffer";
constexpr uint64_t kPage = 4096;
constexpr uint64_t kHeader = sizeof(BitBufferBlock);
// The largest data size whose page-rounded allocation still fits the u32
// allocated-bytes field: 2^32 - 4096 - 8.
constexpr uint64_t kMaxDataBytes = 0xFFFFF000u - kHeader;

uint8_t *BlockData(BitBufferBlock *block) {
    return reinterpret_cast<uint8_t *>(block) + kHeader;
}
uint64_t BlockCapacity(const BitBufferBlock *block) {
    return block->allocated - kHeader;
}
// Rounds header and data up to whole pages: with the 8-byte header, 4088 data bytes take 4096 and
// 4089 take 8192. Even 0 data bytes take a page.
uint64_t BlockBytesFor(uint64_t data_bytes) {
    return (data_bytes + kHeader + kPage - 1) & ~(kPage - 1);
}

// ceil((lead_bits + elem_bits * count) / 8), false when it does not fit 64 bits.
bool ExtentBytes(uint64_t lead_bits, uint64_t elem_bits, uint64_t count, uint64_t *bytes) {
    // Rounding by the remainder avoids adding 7, which could overflow after the checks have
    // passed. A lead of 3 and four elements of 5 bits make 23 bits, so 3 bytes.
    uint64_t bits;
    if (__builtin_mul_overflow(elem_bits, count, &bits) ||
        __builtin_add_overflow(bits, lead_bits, &bits))
        return false;
    *bytes = bits / 8 + (bits % 8 != 0);
    return true;
}

// The new block starts with one reference, which belongs to the caller. data_bytes must not exceed
// kMaxDataBytes, or the size would be cut when stored in 32 bits.
BitBufferBlock *BlockAlloc(uint64_t data_bytes) {
    uint64_t size = BlockBytesFor(data_bytes);
    auto *block = static_cast<BitBufferBlock *>(MemAlloc(size));
    if (block == nullptr) return nullptr;
    block->allocated = uint32_t(size);
    RefCountInit(&block->refcount, 1, kClass, "make", nullptr);
    return block;
}

RC BlockAddRef(BitBufferBlock *block, RCContext ctx) {
    switch (RefCountAdd(&block->refcount, kClass)) {
    case RefCountOk:
        return 0;
    case RefCountLimit:
        return RC(rcRuntime, rcBuffer, ctx, rcSelf, rcExcessive);
    default:
        return RC(rcRuntime, rcBuffer, ctx, rcSelf, rcInvalid);
    }
}

void BlockRelease(BitBufferBlock *block) {
    if (block != nullptr && RefCountDrop(&block->refcount, kClass) == RefCountDestroy)
        MemFree(block);
}

bool BlockShared(const BitBufferBlock *block) {
    return block->refcount.load(std::memory_order_acquire) != 1;
}

// A shared block is copied whole, with count 1; the caller keeps its
// reference on the original.
BitBufferBlock *BlockCopy(BitBufferBlock *block) {
    BitBufferBlock *copy = BlockAlloc(BlockCapacity(block));
    if (copy != nullptr) std::memcpy(BlockData(copy), BlockData(block), BlockCapacity(block));
    return copy;
}

// An exclusive block reallocated to hold data_bytes; NULL leaves it as it was.
BitBufferBlock *BlockGrow(BitBufferBlock *block, uint64_t data_bytes) {
    // Only for a block with one holder, since resizing may move it; the caller must then reload
    // both block and base.
    uint64_t size = BlockBytesFor(data_bytes);
    if (size <= block->allocated) return block;
    auto *grown = static_cast<BitBufferBlock *>(MemResize(block, size));
    if (grown != nullptr) grown->allocated = uint32_t(size);
    return grown;
}

RC MakeBuffer(BitBuffer *buffer, uint64_t elem_bits, uint64_t elem_count) {
    uint64_t bytes = 0;
    if (!ExtentBytes(0, elem_bits, elem_count, &bytes) || bytes > kMaxDataBytes)
        return RC(rcRuntime, rcBuffer, rcConstructing, rcParam, rcTooBig);
    BitBufferBlock *block = BlockAlloc(bytes);
    if (block == nullptr) return RC(rcRuntime, rcBuffer, rcAllocating, rcMemory, rcExhausted);
    *buffer = BitBuffer{block, BlockData(block), elem_bits, elem_count, 0};
    return 0;
}

// Byte-wise merge of up to 8 bits into one destination byte at a time.
void CopyBits(uint8_t *d, uint32_t dbit, const uint8_t *s, uint32_t sbit, uint64_t count) {
    if (dbit == sbit) {
        // Same phase: ragged ends by mask, whole bytes in between by memcpy.
        if (dbit != 0) {
            // Bits up to the next byte boundary, or fewer when count ends sooner. With dbit 3 and
            // count 2 the mask is 0x18, so the bits around it keep their values.
            uint32_t n = count < 8 - dbit ? uint32_t(count) : 8 - dbit;
            uint8_t mask = uint8_t(((1u << n) - 1) << (8 - dbit - n));
            *d = uint8_t((*d & ~mask) | (*s & mask));
            ++d, ++s, count -= n;
            if (count == 0) return;
        }
        std::memcpy(d, s, count / 8);
        d += count / 8, s += count / 8;
        if (count % 8 != 0) {
            uint8_t mask = uint8_t(0xFF00u >> (count % 8));
            *d = uint8_t((*d & ~mask) | (*s & mask));
        }
        return;
    }
    while (count != 0) {
        uint32_t n = count < 8 - dbit ? uint32_t(count) : 8 - dbit;
        // Up to 8 source bits from a 16-bit window; the second byte only when
        // the bits reach into it.
        uint32_t window = uint32_t(s[0]) << 8;
        // Testing first keeps the read inside the source when its last bits end in s[0].
        if (sbit + n > 8) window |= s[1];
        uint32_t bits = (window >> (16 - sbit - n)) & ((1u << n) - 1);
        uint32_t shift = 8 - dbit - n;
        uint8_t mask = uint8_t(((1u << n) - 1) << shift);
        *d = uint8_t((*d & ~mask) | (bits << shift));
        count -= n;
        dbit += n;
        if (dbit == 8) ++d, dbit = 0;
        sbit += n;
        s += sbit / 8;
        sbit %= 8;
    }
}

// Reads from the top bit of each byte down, so the first bit read ends up the most significant;
// count may be at most 64.
uint64_t ReadBits(const uint8_t *p, uint64_t bit, uint32_t count) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < count; ++i, ++bit) v = (v << 1) | ((p[bit / 8] >> (7 - bit % 8)) & 1);
    return v;
}

}  // namespace

// Clears the buffer first, so a failed call leaves it empty. A block it already held is not
// released, so whack it before.
RC BitBufferMake(BitBuffer *buffer, uint64_t elem_bits, uint64_t elem_count) {
    if (buffer == nullptr) return RC(rcRuntime, rcBuffer, rcConstructing, rcParam, rcNull);
    *buffer = BitBuffer{};
    return MakeBuffer(buffer, elem_bits, elem_count);
}

RC BitBufferSub(const BitBuffer *src, BitBuffer *dst, uint64_t start, uint64_t count) {
    constexpr RC kNull = RC(rcRuntime, rcBuffer, rcConstructing, rcParam, rcNull);
    // dst is overwritten without a release. When it is src itself it must stay intact, since it is
    // read below.
    if (dst != nullptr && dst != src) *dst = BitBuffer{};
    if (src == nullptr || dst == nullptr) return kNull;
    if (src->block == nullptr) {
        if (start != 0 || count != UINT64_MAX) return kNull;
        *dst = *src;
        return 0;
    }
    // Clamped in this order so that the subtraction cannot wrap: of 10 elements, start 8 and count
    // 5 leave 2.
    if (start > src->elem_count) start = src->elem_count;
    if (count > src->elem_count - start) count = src->elem_count - start;
    // Narrowing in place keeps the reference already held; only a second window needs its own.
    if (dst != src) {
        RC rc = BlockAddRef(src->block, rcConstructing);
        if (rc != 0) return rc;
    }
    // Offset 2 and start 5 with 3-bit elements give bit 17: two bytes on, offset 1.
    uint64_t bit = src->bit_offset + start * src->elem_bits;
    BitBuffer view = *src;
    view.base += bit / 8;
    view.bit_offset = uint8_t(bit % 8);
    view.elem_count = count;
    *dst = view;
    return 0;
}

RC BitBufferCast(const BitBuffer *src, BitBuffer *dst, uint64_t new_elem_bits,
                 bool allow_truncation) {
    constexpr RC kInvalid = RC(rcRuntime, rcBuffer, rcCasting, rcParam, rcInvalid);
    if (dst != nullptr && dst != src) *dst = BitBuffer{};
    if (src == nullptr) return RC(rcRuntime, rcBuffer, rcCasting, rcSelf, rcNull);
    if (dst == nullptr) return RC(rcRuntime, rcBuffer, rcCasting, rcParam, rcNull);
    if (new_elem_bits == 0) return kInvalid;
    uint64_t total;
    if (__builtin_mul_overflow(src->elem_bits, src->elem_count, &total)) return kInvalid;
    // Ten 8-bit elements hold 80 bits; as 12-bit ones they leave 8 over, so the cast needs
    // allow_truncation and gives 6.
    if (total % new_elem_bits != 0 && !allow_truncation) return kInvalid;
    if (dst != src && src->block != nullptr) {
        RC rc = BlockAddRef(src->block, rcCasting);
        if (rc != 0) return rc;
    }
    BitBuffer view = *src;
    view.elem_bits = new_elem_bits;
    view.elem_count = total / new_elem_bits;
    *dst = view;
    return 0;
}

RC BitBufferMakeWritable(BitBuffer *src, BitBuffer *dst) {
    if (dst != nullptr && dst != src) *dst = BitBuffer{};
    if (src == nullptr || dst == nullptr)
        return RC(rcRuntime, rcBuffer, rcConstructing, rcParam, rcNull);
    BitBufferBlock *old = src->block;
    if (old == nullptr) return MakeBuffer(dst, src->elem_bits, src->elem_count);

    if (!BlockShared(old)) {
        // A sole holder shares its block with dst; src stays as it was.
        if (dst == src) return 0;
        RC rc = BlockAddRef(old, rcConstructing);
        if (rc != 0) return rc;
        *dst = *src;
        return 0;
    }

    BitBuffer copy{};
    // A window at the start of the data takes the whole block, so the copy keeps its spare
    // capacity. Any other window is packed down to offset 0 in a block sized for its own bits.
    if (src->base == BlockData(old) && src->bit_offset == 0) {
        BitBufferBlock *block = BlockCopy(old);
        if (block == nullptr) return RC(rcRuntime, rcBuffer, rcAllocating, rcMemory, rcExhausted);
        copy = BitBuffer{block, BlockData(block), src->elem_bits, src->elem_count, 0};
    } else {
        RC rc = MakeBuffer(&copy, src->elem_bits, src->elem_count);
        if (rc != 0) return rc;
        uint64_t bits = src->elem_bits * src->elem_count;
        // CopyBits keeps the bits it does not write, so the last partial byte is zeroed first: for
        // 13 bits, byte 1 receives 5 and its low 3 stay 0.
        if (bits % 8 != 0) copy.base[bits / 8] = 0;
        BitCopy(copy.base, 0, src->base, src->bit_offset, bits);
    }
    // Released only now, after the copy exists, so a failed allocation leaves src usable.
    if (dst == src) BlockRelease(old);
    *dst = copy;
    return 0;
}

RC BitBufferResize(BitBuffer *buffer, uint64_t new_count) {
    if (buffer == nullptr) return RC(rcRuntime, rcBuffer, rcResizing, rcParam, rcNull);
    // The block and its reference are kept, so a later resize can use the same space.
    if (new_count == 0) {
        buffer->elem_count = 0;
        return 0;
    }
    uint64_t bytes = 0;
    if (!ExtentBytes(buffer->bit_offset, buffer->elem_bits, new_count, &bytes) ||
        bytes > kMaxDataBytes)
        return RC(rcRuntime, rcBuffer, rcConstructing, rcParam, rcTooBig);

    BitBufferBlock *block = buffer->block;
    if (block == nullptr) {
        BitBufferBlock *fresh = BlockAlloc(bytes);
        if (fresh == nullptr) return RC(rcRuntime, rcBuffer, rcAllocating, rcMemory, rcExhausted);
        buffer->block = fresh;
        buffer->base = BlockData(fresh);
        buffer->elem_count = new_count;
        return 0;
    }
    uint64_t lead = uint64_t(buffer->base - BlockData(block));
    if (lead + bytes <= BlockCapacity(block)) {
        buffer->elem_count = new_count;
        return 0;
    }
    if (BlockShared(block)) return RC(rcRuntime, rcBuffer, rcResizing, rcSelf, rcReadonly);

    if (lead != 0 || buffer->bit_offset != 0) {
        // A window moves to a block of its own; it needs no more than its extent.
        BitBufferBlock *fresh = BlockAlloc(bytes);
        if (fresh == nullptr) return RC(rcRuntime, rcBuffer, rcAllocating, rcMemory, rcExhausted);
        uint64_t old_bytes = 0;
        // The bit offset stays as it was, so the lead bits are copied too. The old extent fitted
        // the block and the new one does not, so old_bytes stays below bytes.
        ExtentBytes(buffer->bit_offset, buffer->elem_bits, buffer->elem_count, &old_bytes);
        std::memcpy(BlockData(fresh), buffer->base, old_bytes);
        BlockRelease(block);
        buffer->block = fresh;
        buffer->base = BlockData(fresh);
    } else {
        BitBufferBlock *grown = BlockGrow(block, bytes);
        if (grown == nullptr) return RC(rcRuntime, rcBuffer, rcResizing, rcMemory, rcExhausted);
        buffer->block = grown;
        buffer->base = BlockData(grown);
    }
    buffer->elem_count = new_count;
    return 0;
}

RC BitBufferWhack(BitBuffer *buffer) {
    if (buffer == nullptr) return 0;
    BlockRelease(buffer->block);
    *buffer = BitBuffer{};
    return 0;
}

bool BitBufferIsExclusive(const BitBuffer *buffer) {
    return buffer != nullptr && buffer->block != nullptr && !BlockShared(buffer->block);
}

uint64_t BitCopy(void *dst, uint64_t dst_bit_offset, const void *src, uint64_t src_bit_offset,
                 uint64_t bit_count) {
    if (bit_count == 0) return 0;
    uint8_t *d = static_cast<uint8_t *>(dst) + dst_bit_offset / 8;
    const uint8_t *s = static_cast<const uint8_t *>(src) + src_bit_offset / 8;
    uint32_t dbit = uint32_t(dst_bit_offset % 8);
    CopyBits(d, dbit, s, uint32_t(src_bit_offset % 8), bit_count);
    // Size of the last group when the copied bits are taken in 64s: 64 gives 64, 70 gives 6. Those
    // bits are the result, read back from dst and right-aligned.
    uint32_t last = uint32_t((bit_count - 1) % 64 + 1);
    return ReadBits(d, dbit + bit_count - last, last);
}
