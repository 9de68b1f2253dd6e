// Writes the stored blobs of the float-coded physical columns, for the tests:
// the fzip payload (rounded exponents and sign-and-fraction fields, deflated
// with zlib directly), its header frame, and the four-channel form that keeps
// channel 0 and channels 1 to 3 as two fzip parts of one merged blob. It
// shares no code with the transforms: the rounding works on the IEEE bits,
// not on the library's frexp steps.
//
// Stored fzip payload of n values with a mantissa bits (1..24):
//
//   n bytes              exponent byte of each value: 0 for zero, else the
//                        IEEE biased exponent of the rounded value plus 1
//   ceil(n * a / 8)      n fields of a bits, most significant bit first: the
//                        sign, then the top a - 1 fraction bits of the
//                        rounded value; the last byte padded with zero bits
//
// Rounding keeps a significant bits and rounds up only when the dropped part
// is more than half a unit (a tie keeps the truncated value).
//
// Merged blob (four channels):
//
//   header frame      version 1, no ops, args: N = 2, M = 2, map indexes 0 1,
//                     the two page-map sizes, the two header-chain sizes, the
//                     two data sizes in bits
//   data              page map 0, page map 1, header chain 0, header chain 1,
//                     data 0 (channel 0), data 1 (channels 1 to 3 in turn)
#pragma once

#include <cstdint>
#include <vector>

#include "testing/blob_writer.h"

namespace zav_testing {

// Rows of F32 values; a four-channel row holds four values per base.
using FloatRows = std::vector<std::vector<float>>;

// The value that fzip with mantissa bits stores for x (normal values and
// zeros only).
float FzipRound(float x, uint32_t mantissa);

// The encoded payload before deflate.
std::vector<uint8_t> FzipEncodedBytes(const std::vector<float> &values, uint32_t mantissa);

// The fzip frame of n values: version 0, op 0, arg mantissa, source size 4 n.
BlobFrame FzipFrame(uint64_t n, uint32_t mantissa);

// The stored blob of a single-part fzip column whose rows hold dim values
// per element (1 for F32, 4 for the redimensioned four-channel noise); the
// page map counts elements.
std::vector<uint8_t> FzipEncodedBlob(const FloatRows &rows, uint32_t dim, uint32_t mantissa);

// The stored blob of a four-channel column in its merged form: channel 0 of
// every base with called bits, channels 1 to 3 with alt bits.
std::vector<uint8_t> Fsamp4EncodedBlob(const FloatRows &rows, uint32_t called, uint32_t alt);

}  // namespace zav_testing
