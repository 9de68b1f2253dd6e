// Bit vectors of 32-bit words for the multi-word Myers matcher. Word 0 is the
// most significant; bit k lies in word (count - k / 32 - 1) at bit k % 32.
#pragma once

#include <cstdint>

struct ApproxBitVector {
    int32_t count;
    uint32_t *words;
};

// count words, all cleared; NULL when memory runs out.
ApproxBitVector *ApproxBitVectorMake(int32_t count);
void ApproxBitVectorFree(ApproxBitVector *self);
void ApproxBitVectorCopy(ApproxBitVector *out, const ApproxBitVector *a);
void ApproxBitVectorClear(ApproxBitVector *self);
void ApproxBitVectorSetAll(ApproxBitVector *self);
// The binary operations allow `out` to be one of their operands.
void ApproxBitVectorNot(ApproxBitVector *out, const ApproxBitVector *a);
void ApproxBitVectorAnd(ApproxBitVector *out, const ApproxBitVector *a, const ApproxBitVector *b);
void ApproxBitVectorOr(ApproxBitVector *out, const ApproxBitVector *a, const ApproxBitVector *b);
void ApproxBitVectorXor(ApproxBitVector *out, const ApproxBitVector *a, const ApproxBitVector *b);
void ApproxBitVectorAdd(ApproxBitVector *out, const ApproxBitVector *a, const ApproxBitVector *b);
void ApproxBitVectorShiftLeft(ApproxBitVector *self);
void ApproxBitVectorShiftLeftInto(ApproxBitVector *out, const ApproxBitVector *a);
void ApproxBitVectorShiftLeftBits(ApproxBitVector *out, const ApproxBitVector *a, int32_t bits);
bool ApproxBitVectorTestBit(const ApproxBitVector *self, int32_t k);
void ApproxBitVectorSetBit(ApproxBitVector *self, int32_t k);
// Debugging aid: each word as four groups of eight 0/1 characters.
void ApproxBitVectorPrint(const ApproxBitVector *self);
