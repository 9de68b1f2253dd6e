// Multi-word bit vectors; carries and shifts run from the least significant
// (last) word towards the first.
#include "search/approx_bit_vector.h"

#include <cstdio>

#include "runtime/memory.h"

// A count of zero or less gives the same null as a failed allocation, so callers cannot tell the
// two apart.
ApproxBitVector *ApproxBitVectorMake(int32_t count) {
    if (count <= 0) return nullptr;
    // Header and words in one block, so one free releases both.
    auto *self = static_cast<ApproxBitVector *>(
        MemAllocZero(1, sizeof(ApproxBitVector) + size_t(count) * sizeof(uint32_t)));
    if (!self) return nullptr;
    self->count = count;
    // The words start right behind the header, so `words` must not be freed on its own, and a
    // plain struct copy would still point into this block.
    self->words = reinterpret_cast<uint32_t *>(self + 1);
    return self;
}

void ApproxBitVectorFree(ApproxBitVector *self) {
    MemFree(self);
}

// The output's count drives the loop here and in the operations below, so each operand needs at
// least `out->count` words.
void ApproxBitVectorCopy(ApproxBitVector *out, const ApproxBitVector *a) {
    for (int32_t i = 0; i < out->count; ++i) out->words[i] = a->words[i];
}

void ApproxBitVectorClear(ApproxBitVector *self) {
    for (int32_t i = 0; i < self->count; ++i) self->words[i] = 0;
}

void ApproxBitVectorSetAll(ApproxBitVector *self) {
    for (int32_t i = 0; i < self->count; ++i) self->words[i] = ~uint32_t(0);
}

void ApproxBitVectorNot(ApproxBitVector *out, const ApproxBitVector *a) {
    for (int32_t i = 0; i < out->count; ++i) out->words[i] = ~a->words[i];
}

void ApproxBitVectorAnd(ApproxBitVector *out, const ApproxBitVector *a, const ApproxBitVector *b) {
    for (int32_t i = 0; i < out->count; ++i) out->words[i] = a->words[i] & b->words[i];
}

void ApproxBitVectorOr(ApproxBitVector *out, const ApproxBitVector *a, const ApproxBitVector *b) {
    for (int32_t i = 0; i < out->count; ++i) out->words[i] = a->words[i] | b->words[i];
}

void ApproxBitVectorXor(ApproxBitVector *out, const ApproxBitVector *a, const ApproxBitVector *b) {
    for (int32_t i = 0; i < out->count; ++i) out->words[i] = a->words[i] ^ b->words[i];
}

// Each step adds at most 2 * (2^32 - 1) + 1, so the 64-bit sum cannot overflow and the carry is 0
// or 1. The carry out of word 0 is dropped, which makes the sum modulo 2^(32 * count).
void ApproxBitVectorAdd(ApproxBitVector *out, const ApproxBitVector *a, const ApproxBitVector *b) {
    uint64_t carry = 0;
    for (int32_t i = out->count - 1; i >= 0; --i) {
        uint64_t sum = uint64_t(a->words[i]) + b->words[i] + carry;
        out->words[i] = uint32_t(sum);
        carry = sum >> 32;
    }
}

void ApproxBitVectorShiftLeftInto(ApproxBitVector *out, const ApproxBitVector *a) {
    uint32_t carry = 0;
    for (int32_t i = out->count - 1; i >= 0; --i) {
        // Saving the word before writing lets `out` be `a`, as ApproxBitVectorShiftLeft relies on.
        // For w = 0x80000001 the result is 2 and the next word up receives a carry of 1.
        uint32_t w = a->words[i];
        out->words[i] = (w << 1) | carry;
        carry = w >> 31;
    }
}

void ApproxBitVectorShiftLeft(ApproxBitVector *self) {
    ApproxBitVectorShiftLeftInto(self, self);
}

void ApproxBitVectorShiftLeftBits(ApproxBitVector *out, const ApproxBitVector *a, int32_t bits) {
    int32_t n = out->count;
    if (bits < 0) bits = 0;
    // With three words and bits = 40, whole is 1 and part is 8: word 0 becomes (a[1] << 8) | (a[2]
    // >> 24), and word 2 becomes 0.
    int32_t whole = bits / 32, part = bits % 32;
    for (int32_t i = 0; i < n; ++i) {
        // Word i of the result takes bits from words i + whole and i + whole + 1.
        int32_t src = i + whole;
        uint32_t hi = src < n ? a->words[src] : 0;
        uint32_t lo = src + 1 < n ? a->words[src + 1] : 0;
        // A part of 0 needs its own case, because shifting a 32-bit word right by 32 is undefined.
        out->words[i] = part ? (hi << part) | (lo >> (32 - part)) : hi;
    }
}

// k must lie in 0 .. 32 * count - 1, as nothing checks it. With count = 3, k = 33 reads bit 1 of
// word 1.
bool ApproxBitVectorTestBit(const ApproxBitVector *self, int32_t k) {
    return (self->words[self->count - k / 32 - 1] >> (k % 32)) & 1;
}

void ApproxBitVectorSetBit(ApproxBitVector *self, int32_t k) {
    self->words[self->count - k / 32 - 1] |= uint32_t(1) << (k % 32);
}

void ApproxBitVectorPrint(const ApproxBitVector *self) {
    for (int32_t i = 0; i < self->count; ++i) {
        for (int32_t g = 0; g < 4; ++g) {
            for (int32_t b = 0; b < 8; ++b)
                putchar(((self->words[i] >> (31 - g * 8 - b)) & 1) ? '1' : '0');
            putchar(' ');
        }
        putchar('\n');
    }
}
