// The floating-point extension format: one stored blob of n values, each a
// packed integer mantissa with its own signed 8-bit exponent. Read from the
// end:
//
//   part        size                          content
//   mantissas   ceil(b * n / 8)               n fields of b bits, packed MSB first
//   exponents   n, or a zlib stream of n      one int8 exponent per value
//   count       4 or 8, little-endian         n (the 8-byte form low word first)
//   trailer     4                             [0] b (at most 24); [1] nonzero:
//                                             signed mantissas; [2] 0: 4-byte
//                                             count, 1: 8-byte; [3] nonzero:
//                                             raw exponents, 0: zlib
//
// A value is m * 2^(e - b) (unsigned) or m sign-extended from b bits times
// 2^(e - b + 1) (signed), rounded to a 32-bit float.
//
// Export: ORVA_fp_extend (legacy blob; constant U32 bits, 1 to 23, the
// largest b accepted).
#pragma once

#include <cstdint>

#include "runtime/bit_buffer.h"
#include "runtime/rc.h"

// The parts of one blob, as offsets into it.
struct FpExtendLayout {
    uint64_t count;           // n
    uint64_t mantissa_bytes;  // from offset 0
    uint64_t exponent_bytes;  // from mantissa_bytes: all up to the count
    uint32_t bits;            // b
    bool is_signed;
    bool raw_exponents;
};

// Reads the trailer and count and checks the sizes; max_bits is the
// constant. Failures: RC(rcXF,rcFunction,rcUnpacking,rcBlob,rcBadVersion)
// for a count form other than 0 or 1, else
// RC(rcXF,rcFunction,rcUnpacking,rcData,rcUnexpected).
RC FpExtendReadLayout(const uint8_t *blob, uint64_t size, uint32_t max_bits, FpExtendLayout *out);

// The n exponents in a new block (MemFree it): copied, or inflated (failures
// as zlib's outcome maps them, RC(rcXF,rcFunction,rcDecoding,...)).
RC FpExtendExponents(const uint8_t *blob, const FpExtendLayout &layout, int8_t **exps);

// Turns the n unpacked mantissas (32-bit, in place) into floats.
void FpExtendValues(void *values, const int8_t *exps, const FpExtendLayout &layout);

// The whole blob decoded into dst (made 32-bit elements, n of them).
RC FpExtendDecode(const uint8_t *blob, uint64_t size, uint32_t max_bits, BitBuffer *dst);
