// MD5 digests (RFC 1321) in the three usual steps: init, append, finish.
//
// Md5State is also stored as the running state of an append-mode checksum
// file, so its layout is fixed, 88 bytes in the writer's byte order:
//   offset 0   u32 bit count, low word
//   offset 4   u32 bit count, high word
//   offset 8   u32 A, B, C, D
//   offset 24  64 bytes: the current partial block
#pragma once

#include <cstddef>
#include <cstdint>

struct Md5State {
    uint32_t count[2];
    uint32_t abcd[4];
    uint8_t block[64];
};

static_assert(sizeof(Md5State) == 88);

// Starts a digest; returns state.
Md5State *Md5Init(Md5State *state);

// Appends size bytes; NULL or size 0 appends nothing.
void Md5Append(Md5State *state, const void *bytes, size_t size);

// Pads, and writes A, B, C, D little-endian into digest.
void Md5Finish(Md5State *state, uint8_t digest[16]);
