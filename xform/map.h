// Value mapping: the table behind `wex_map`. Keys and values are bit
// patterns of 8, 16, 32 or 64 bits (floating-point keys match only the same
// bits).
//
// Table block, 8-bit keys (entry count 256; the last pair of a repeated key
// wins; keys index it as unsigned bytes):
//   256 presence bytes (0xFF present, 0 absent)
//   256 values at the value width, zero where absent
//   (8-bit values) 256 u16 words: the value, or 0x100 where absent
// Table block, wider keys (entry count = list length; the first pair of a
// repeated key wins, found by a scan from the first key):
//   count keys at the key width, in list order
//   count values at the value width, in list order
#pragma once

#include <cstdint>

#include "runtime/rc.h"

struct MapSelf;
// dst[j] := the value of keys[j]; a key found nowhere takes fallback[j], or
// ends the call with rcConstraint, rcViolated when there is no fallback
// (elements before it stay written).
typedef RC (*MapRoutine)(const MapSelf *self, void *dst, const void *keys, const void *fallback,
                         uint64_t n);

struct MapSelf {
    MapRoutine routine;
    uint32_t count;
    uint8_t *table;
    uint8_t *values;  // inside table
    uint32_t value_bytes;
    uint32_t key_bytes;
    const uint16_t *tagged;  // 8-bit keys and values: value, or 0x100 when absent
};

// key_bits and value_bits: 8, 16, 32 or 64, else rcType, rcInvalid.
RC MapSelfMake(MapSelf **out, uint32_t key_bits, uint32_t value_bits, bool fallback,
               const void *from, const void *to, uint32_t count);
void MapSelfWhack(void *self);
