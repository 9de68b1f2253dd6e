/*
 * Gives a writer a buffer of at least the asked number of byte elements, making, growing or
 * keeping it as needed.
 */
#include "engine/blob_bytes.h"

RC VBlobBytesReserve(BitBuffer *out, uint64_t bytes) {
    if (out == nullptr) return RC(rcWEX, rcBuffer, rcResizing, rcParam, rcNull);
    if (out->block == nullptr) return BitBufferMake(out, 8, bytes);
    if (out->elem_bits != 8 || out->bit_offset != 0)
        return RC(rcWEX, rcBuffer, rcResizing, rcParam, rcInvalid);
    if (out->elem_count >= bytes) return 0;
    return BitBufferResize(out, bytes);
}
