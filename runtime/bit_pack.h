// Bit packing: integers held in whole 8-, 16-, 32- or 64-bit elements stored
// in narrower fields of p bits each, back to back, most significant bit first.
//
// Stream layout for n fields of p bits: field k holds bits k*p .. k*p+p-1,
// where bit 0 is the top bit of the first byte, bit 8 the top bit of the
// second, and so on; each field holds its value's low p bits, high bit first.
// The bits after the last field, up to the end of its byte, are 0.
// Example: the values 1, 2, 3 in 3 bits are 001 010 011, bytes 0x29 0x80.
//
// The offsets are whole numbers of bytes, and the sizes count from them: the
// destination capacity and the source bit count are measured from the byte
// at dst / src + offset / 8.
#pragma once

#include <cstdint>

#include "runtime/rc.h"

// Packs the u-bit values of src (machine byte order) into p-bit fields at
// dst + dst_bit_offset / 8. Each value is masked to its field. With
// src_bytes_used the values that fit are packed and the bytes they came from
// reported; without it a destination that is too small is an error.
RC BitPack(uint32_t unpacked_bits, uint32_t packed_bits, const void *src, uint64_t src_bytes,
           uint64_t *src_bytes_used, void *dst, uint64_t dst_bit_offset, uint64_t dst_capacity_bits,
           uint64_t *bits_written);

// Widens the p-bit fields at src + src_bit_offset / 8 to u-bit unsigned values
// in machine byte order. Runs from the last field to the first, so dst may be
// the first byte of the packed data itself (unpacking in place).
RC BitUnpack(uint32_t packed_bits, uint32_t unpacked_bits, const void *src, uint64_t src_bit_offset,
             uint64_t src_bits, uint64_t *src_bits_used, void *dst, uint64_t dst_bytes,
             uint64_t *bytes_written);
