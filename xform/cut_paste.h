// Row cutting and pasting: the copy plans behind `wex_cut` (chosen
// components of each vector element) and `wex_paste` (the vectors of several
// inputs joined element by element), with the constant rows of `wex_echo`
// and `wex_exists`. Values that are whole 1, 2, 4 or 8 bytes are copied as
// such, other whole-byte values byte by byte, anything else through BitCopy.
#pragma once

#include <cstdint>

#include "runtime/bit_buffer.h"
#include "runtime/rc.h"

struct CutSelf;
typedef void (*CutRoutine)(const CutSelf *self, void *dst, const void *src, uint64_t n);

// Self of `cut`: value bits v, values per input element d, m picks.
struct CutSelf {
    CutRoutine routine;
    uint32_t v;
    uint32_t d;
    uint32_t m;
    const uint32_t *idx;  // m indices, stored after the record
};

// A plan for picking idx[0..m) of each input element of in_bits into result
// elements of result_bits. Refused (rcParam, rcInvalid) when a value would
// have no bits, the picks would not fill the result element exactly, or an
// index is not below d.
RC CutSelfMake(CutSelf **out, uint64_t result_bits, uint64_t in_bits, const uint32_t *idx,
               uint32_t m);
void CutSelfWhack(void *self);
// n input elements from src (at bit 0) to n result elements at dst.
inline void CutSelfRun(const CutSelf *self, void *dst, const void *src, uint64_t n) {
    self->routine(self, dst, src, n);
}

// One input of a paste call: where its element stands, in bits from base.
struct PasteInput {
    const uint8_t *base;
    uint64_t bit_pos;
    uint64_t elem_bits;
};

struct PasteSelf;
typedef void (*PasteRoutine)(const PasteSelf *self, uint8_t *dst, uint64_t dst_bit, uint64_t n);

// Self of `paste`: the copy unit and the per-call scratch of input positions.
struct PasteSelf {
    PasteRoutine routine;
    uint32_t unit_bits;
    uint32_t count;
    uint64_t result_bits;
    PasteInput *in;  // count entries, stored after the record
};

// A plan for joining count inputs of in_bits[i] bits per element into result
// elements of result_bits (their sum).
RC PasteSelfMake(PasteSelf **out, uint64_t result_bits, const uint64_t *in_bits, uint32_t count);
void PasteSelfWhack(void *self);
// Set self->in[i].base and bit_pos first; writes n result elements from
// dst_bit on.
inline void PasteSelfRun(const PasteSelf *self, uint8_t *dst, uint64_t dst_bit, uint64_t n) {
    self->routine(self, dst, dst_bit, n);
}

// Self of `echo` and `exists`: the constant, repeated R times in buf.
struct EchoSelf {
    BitBuffer buf;
    uint64_t copy_bits;  // one copy of the constant
    uint64_t elem_bits;
    uint64_t count;    // elements of one copy
    uint64_t repeats;  // R
};

// The constant (count elements of elem_bits at data) repeated `repeats`
// times; 1 without a length input, 256 with one.
RC EchoSelfMake(EchoSelf **out, uint64_t elem_bits, uint64_t count, const void *data,
                uint64_t repeats);
void EchoSelfWhack(void *self);
// Grows the repeats until they hold more than len elements; the constant's
// elements cycled to len are then the buffer's first len elements. A
// constant of no element covers nothing: the caller gives an empty row.
RC EchoSelfCover(EchoSelf *self, uint64_t len);
