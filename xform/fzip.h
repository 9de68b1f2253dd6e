// Lossy codec for 32-bit floating-point values: each value is rounded to a
// mantissa bits (1..24: the sign and a - 1 fraction bits) and split into an
// exponent byte and an a-bit field.
//
// Encoded bytes for n values (deflated raw, level 1, Z_RLE, in the blob):
//   n bytes                exponent byte i: 0 for zero, else p + 127 where the
//                          rounded magnitude is m * 2^p, 0.5 <= m < 1
//   ceil(n * a / 8) bytes  n fields of a bits, most significant bit first
//                          across bytes, the last byte padded with 0 bits
// A field is the top a bits of [bit 23: sign; bits 22-0: the fraction].
// Value of exponent byte E and field f, with w = (f << (24 - a)) & 0xFFFFFF:
// 0 when E = 0 and w = 0, else (2^23 + (w mod 2^23)) * 2^(E - 151), negated
// when bit 23 of w is set.
// Blob header frame: version 0, one op 0, one argument a.
#pragma once

#include <cstdint>

#include "runtime/rc.h"

// Bytes that n values of a mantissa bits encode to.
uint64_t FloatZipEncodedSize(uint64_t n, uint32_t a);

// Encodes n values into FloatZipEncodedSize(n, a) bytes at dst. Magnitudes
// below 2^-127 become 0; an infinity or a NaN has no encoded form and gives
// rcBuffer, rcInsufficient (the blob is then stored as it is).
RC FloatZipEncodeValues(const void *src, uint64_t n, uint32_t a, uint8_t *dst);

// Decodes n values from FloatZipEncodedSize(n, a) bytes at src.
void FloatZipDecodeValues(const uint8_t *src, uint64_t n, uint32_t a, void *dst);
