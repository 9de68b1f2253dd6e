// Base positions (the index of each base's flow or signal).
//
// ORVA_ZAV_make_position (deterministic row; constant T start; 16 or 32-bit
// result): the positions start, start + 1, ... as long as the bases row. They
// are windows on one ramp kept by the function, never copied per row; a row
// longer than the ramp moves it to a larger block, and earlier results keep
// the block they share. 16-bit values wrap modulo 65,536.
//
// ORVA_ZAV__454__process_position (page; U16): repairs positions of the older
// 454 layout that were stored modulo 256, making each call's values
// non-decreasing.
#pragma once

#include <cstdint>

#include "domain/signal.h"
#include "runtime/bit_buffer.h"
#include "runtime/rc.h"

constexpr uint64_t kPositionRampInitial = 4096;

// Element i of a ramp of 16 or 32-bit values is start + i (wrapping).
void PositionRampFill(void *dst, uint32_t bits, uint32_t start, uint64_t first, uint64_t count);

// The ramp for positions start, start + 1, ...; grows into a new block when a
// row needs more, so that holders of its old block keep theirs.
struct PositionRamp {
    BitBuffer ramp;
    uint32_t bits;
    uint32_t start;
};

RC PositionRampInit(PositionRamp *self, uint32_t bits, uint32_t start);
// dst becomes a window of the first n positions (dst's previous reference is
// dropped).
RC PositionRampWindow(PositionRamp *self, uint64_t n, BitBuffer *dst);
void PositionRampWhack(PositionRamp *self);

// Over one call's values: a stored value above 32,767 is taken as its low
// byte; one below the previous value becomes the smallest v + 256 k (k >= 1)
// not below it. Values at any alignment, this machine's order.
void Process454Positions(void *dst, const void *src, uint64_t n);
// The same on a chosen path (one KernelPathAvailable reports).
void Process454PositionsOn(KernelPath path, void *dst, const void *src, uint64_t n);
