// Variable-length integers: one 64-bit number in 1 to 10 bytes, most
// significant group first, bit 7 of every byte but the last set.
//
// Unsigned form: 7 value bits in every byte. 300 is 0x82 0x2C.
// Signed form: the first byte holds bit 7 continuation, bit 6 sign (1 for
// negative) and the top 6 bits of the magnitude; further bytes 7 bits each.
// -1 is 0x41, 100 is 0x80 0x64, -100 is 0xC0 0x64.
//
// Decoders refuse values that do not fit the 64-bit result.
#pragma once

#include <cstdint>

#include "runtime/rc.h"

// Encoders always report the size the value needs; a NULL or short dst gives
// rcInsufficient, so a NULL dst measures.
RC VarIntEncode(void *dst, uint64_t dst_bytes, uint64_t *size, int64_t value);
RC VarUIntEncode(void *dst, uint64_t dst_bytes, uint64_t *size, uint64_t value);

RC VarIntDecode(int64_t *value, const void *src, uint64_t src_bytes, uint64_t *bytes_used);
RC VarUIntDecode(uint64_t *value, const void *src, uint64_t src_bytes, uint64_t *bytes_used);

// Encode count values one after another. Once dst runs out the rest are only
// measured; total_size is the size of the whole array.
RC VarIntEncodeArray(void *dst, uint64_t dst_bytes, uint64_t *total_size, const int64_t *values,
                     uint64_t count);
RC VarUIntEncodeArray(void *dst, uint64_t dst_bytes, uint64_t *total_size, const uint64_t *values,
                      uint64_t count);

RC VarIntDecodeArray(int64_t *values, uint64_t count, const void *src, uint64_t src_bytes,
                     uint64_t *bytes_used);
RC VarUIntDecodeArray(uint64_t *values, uint64_t count, const void *src, uint64_t src_bytes,
                      uint64_t *bytes_used);
