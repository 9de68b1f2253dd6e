// Four-channel signals: one value per channel (A, C, G, T) for every base,
// stored reordered or differenced against the called base (its 2-bit code)
// so that its channel comes first. Four exports move between the stored and
// the natural layout, one element (four values) at a time:
//
//   ORVA_ZAV_rotate      page   encoding: out[k] = in[(k + c) mod 4];
//                               decoding: out[k] = in[(k - c) mod 4]
//   ORVA_ZAV_swap        page   channels 0 and c exchanged
//   ORVA_ZAV_denormalize row    c = 0: out[1] += in[0]; c = 2: out[3] += in[2]
//   ORVA_ZAV_normalize   row    the same with subtraction
//
// Rotation and swapping leave an element whose code is not 1, 2 or 3
// unchanged; the differencing steps take such a code as 0. Arithmetic is in
// the element type: integers wrap, floats round after each step.
//
// The value type is unsigned or signed 8, 16, 32 or 64 bits, or float 32 or
// 64; the factory picks the routine once, from the result's type, and keeps
// it in a self of its own.
#pragma once

#include <cstdint>

#include "runtime/rc.h"

enum SignalOp : uint8_t {
    kSignalRotateEncode,
    kSignalRotateDecode,
    kSignalSwap,
    kSignalDenormalize,
    kSignalNormalize,
};

// Writes n elements of four values each from src to dst (which do not
// overlap), keyed by the called-base codes; elements at any alignment.
typedef void (*SignalRoutine)(void *dst, const void *src, const uint8_t *called, uint64_t n);

// The routine of op for values of the domain (vtdUint, vtdInt, vtdFloat) and
// bits; NULL for any other type.
SignalRoutine SignalPickRoutine(SignalOp op, uint32_t domain, uint32_t bits);

// The ways the colour, position and quality kernels can run: a portable one
// and, where the processor has them, 256-bit vector instructions. Each
// kernel picks the fastest available once; the explicit forms exist so that
// every way can be checked against the others.
enum class KernelPath : uint8_t { kScalar, kAvx2 };

bool KernelPathAvailable(KernelPath path);
// The fastest available path.
KernelPath KernelPathBest();
