// Run-length codec over plain bytes: runs of 0x00, runs of 0xFF, runs of one
// repeated byte and literal stretches, as a stream of tokens.
//
// Token: a length header, then its payload.
//   byte 0    bits 7-6  kind: 0 run of 0x00, 1 run of 0xFF, 2 run of one byte, 3 literal
//             bit 5     1 = the length continues in the next byte
//             bits 4-0  the length's top 5 bits (the whole length when bit 5 is 0)
//   bytes 1-3 bit 7     1 = the length continues (not allowed on byte 3)
//             bits 6-0  the next 7 bits of the length, most significant first
// Lengths have at most 26 bits and are written in the shortest form.
// Payload: kinds 0 and 1 none; kind 2 the repeated byte; kind 3 of length n
// the n bytes. Kind 3 of length 0 (the byte 0xC0) is the rest literal: every
// byte left in the stream is output, and the stream ends there.
#pragma once

#include <cstdint>

#include "runtime/rc.h"

// Encodes n source bytes into at most capacity bytes. An output that would
// not fit (and an empty source) gives rcBuffer, rcInsufficient.
RC RunLengthEncodeBytes(const uint8_t *src, uint64_t n, uint8_t *dst, uint64_t capacity,
                        uint64_t *written);

// Expands a token stream into capacity bytes. A token past the capacity or an
// over-long length header gives rcData, rcCorrupt; a stream that ends early
// (even inside a token) succeeds. Bytes the stream does not reach are zeroed.
RC RunLengthDecodeBytes(const uint8_t *src, uint64_t n, uint8_t *dst, uint64_t capacity);
