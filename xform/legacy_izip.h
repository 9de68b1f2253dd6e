// Legacy integer codec: the integer format of older blobs (blob header
// version 0 under wex_iunzip) and its eight decoders.
//
// Multi-byte fields are little-endian; a source marked as swapped has every
// header field and every 16-, 32- and 64-bit stored element byte-reversed.
//
//   offset 0  u8   flags: bits 0-1 mode (0-3), bits 2-3 e (elements of 2^e
//                  bytes), bits 4-7 unused
//   offset 1  u32  n, the number of elements
//
// Mode 1: bytes 5.. one raw deflate stream of the n stored elements.
// Modes 2, 3: bytes 5-12 an i64 base; bytes 13.. the n elements as unsigned
// offsets from it, raw (mode 2) or raw-deflated (mode 3).
// In modes 1-3 the stored width follows from the data's size (width rule).
//
// Mode 0, the segmented linear model; a 93-byte header:
//   5   u32  stream codes, 4 bits per stream k in bits 4k..4k+3
//   9   u32  S, segments
//   13  u32  outlier count: elements in outlier segments
//   17  7 x u32  byte lengths of streams 0-6
//   45  6 x i64  bases of streams 1-6
//   93  the streams that occupy bytes, in order, each its length long
// Streams: 0 segment flags (S bits, LSB first; 1 = outlier segment),
// 1 residuals (n), 2 segment lengths (S), 3 slope numerators (R),
// 4 slope denominators (R), 5 intercepts (R), 6 outliers (outlier count);
// R = S minus the outlier segments.
// Codes: 0 raw; 1 constant (every element is the base; nothing stored; the
// residuals' length field holds their count); 2 raw deflate; 3 absent; 4-15
// read as 0.
// Width rule: b bytes for c elements give w = 8b / c bits, valid when
// c * w / 8 = b and w is 8, 16, 32 or 64; values are the zero-extended offsets
// plus the stream's base, wrapping in 64 bits.
// A regular segment's element m (from 0) is trunc(m * num / den + intercept)
// plus its residual; an outlier segment's elements are its outliers.
#pragma once

#include <cstdint>

#include "runtime/rc.h"

struct VFunctionInfo;
struct VBlobFuncDst;
struct VBlobFuncSrc;

// One value array in one allocation: this record, then room for capacity
// elements of 8 bytes, packed at the array's width from the start.
struct LegacyIzipArray {
    uint32_t capacity;  // elements
    uint32_t count;
    int64_t base;    // added to every stored offset (the writer's minimum)
    int64_t max;     // writer only
    uint32_t width;  // 4 = 8-bit, 3 = 16-bit, 2 = 32-bit, 1 or 0 = 64-bit (0: widened)
};

uint8_t *LegacyIzipArrayData(LegacyIzipArray *array);
const uint8_t *LegacyIzipArrayData(const LegacyIzipArray *array);

// Element bytes of a width code: 1, 2, 4 or 8 (codes 4, 3, 2, else).
inline unsigned LegacyIzipWidthBytes(uint32_t width) {
    return width == 4 ? 1 : width == 3 ? 2 : width == 2 ? 4 : 8;
}

// An array with room for capacity 8-byte elements, or NULL.
LegacyIzipArray *LegacyIzipArrayMake(uint32_t capacity, uint32_t width);
LegacyIzipArray *LegacyIzipArrayMakeWide(uint32_t capacity);
// count times the element size of its width code.
uint64_t LegacyIzipArrayBytes(const LegacyIzipArray *array);

// The stored offsets become 64-bit values (offset + base), in place; the
// width code becomes 0. The swapped form byte-reverses 16-, 32- and 64-bit
// offsets first.
void LegacyIzipWiden(LegacyIzipArray *array);
void LegacyIzipWidenSwapped(LegacyIzipArray *array);

enum : uint32_t { kLegacyIzipStreams = 7, kLegacyIzipHeaderBytes = 93 };

struct LegacyIzipHeader {
    uint8_t flags;
    uint32_t n;
    // mode 0
    uint32_t codes;
    uint32_t segments;  // S
    uint32_t outliers;  // elements in outlier segments
    uint32_t lengths[kLegacyIzipStreams];
    int64_t bases[kLegacyIzipStreams];           // [0] unused
    const uint8_t *streams[kLegacyIzipStreams];  // NULL for streams holding no bytes
    // modes 1-3
    uint64_t data_size;
    const uint8_t *data;
    int64_t base;  // 0 in mode 1
    bool swapped;
    // writer: the stream buffers it allocated (freed by LegacyIzipHeaderFree)
    uint8_t *buffers[kLegacyIzipStreams];
};

struct LegacyIzipModel {
    uint32_t n;
    uint32_t segments;  // S
    uint32_t regular;   // R
    uint32_t outlier_segments;
    uint32_t outlier_count;  // elements in outlier segments, as the header says
    uint8_t mode;
    uint8_t e;
    LegacyIzipArray *residuals;  // modes 1-3: the plain data
    uint8_t *flags;              // one byte 0 or 1 per segment
    LegacyIzipArray *lengths;
    LegacyIzipArray *numerators;
    LegacyIzipArray *denominators;
    LegacyIzipArray *intercepts;
    LegacyIzipArray *outliers;  // only when some segment is an outlier
};

// Fills the header and locates every stream inside src.
RC LegacyIzipParseHeader(bool swapped, LegacyIzipHeader *header, const void *src, uint64_t bytes);
// Fills the model from a parsed header; on failure the model holds nothing.
RC LegacyIzipLoad(const LegacyIzipHeader *header, LegacyIzipModel *model);
// Frees what a load made.
void LegacyIzipModelWhack(LegacyIzipModel *model);

// One raw inflate of src into dst (capacity bytes).
RC LegacyIzipInflate(void *dst, uint64_t capacity, uint64_t *written, const void *src,
                     uint64_t bytes);

// One byte 0 or 1 per bit of bitmap, least significant bit first.
void LegacyIzipUnpackFlags(uint8_t *dst, uint64_t bits, const uint8_t *bitmap);

// The fitted value of element m of a regular segment: m * slope + intercept
// in double precision, slope being num / den, truncated toward zero to 64
// bits (wide) or else 32 bits; NaN and values out of that range (a zero
// denominator included) give its most negative value. The encoder uses the
// same functions so both sides agree.
inline double LegacyIzipSlope(int64_t num, int64_t den) {
    return static_cast<double>(num) / static_cast<double>(den);
}
inline double LegacyIzipLine(uint64_t m, double slope, int64_t intercept) {
    return static_cast<double>(m) * slope + static_cast<double>(intercept);
}
// Whether v truncates to a value of the 64-bit (wide) or 32-bit range.
inline bool LegacyIzipInRange(double v, bool wide) {
    if (wide) return v >= -9223372036854775808.0 && v < 9223372036854775808.0;
    return v > -2147483649.0 && v < 2147483648.0;
}
inline int64_t LegacyIzipTruncate(double v, bool wide) {
    if (!LegacyIzipInRange(v, wide)) return wide ? INT64_MIN : INT32_MIN;
    return wide ? static_cast<int64_t>(v) : static_cast<int32_t>(v);
}
inline int64_t LegacyIzipFittedAt(uint64_t m, double slope, int64_t intercept, bool wide) {
    return LegacyIzipTruncate(LegacyIzipLine(m, slope, intercept), wide);
}
inline int64_t LegacyIzipFitted(uint64_t m, int64_t num, int64_t den, int64_t intercept,
                                bool wide) {
    return LegacyIzipFittedAt(m, LegacyIzipSlope(num, den), intercept, wide);
}

// The eight decoders: fill exactly dst_count elements from a blob of
// src_bytes bytes. The signed and unsigned decoder of one width write the
// same bits.
typedef RC LegacyIzipDecoder(void *dst, uint64_t dst_count, const void *src, uint64_t src_bytes,
                             bool swapped);
LegacyIzipDecoder LegacyIzipDecodeU8, LegacyIzipDecodeI8, LegacyIzipDecodeU16, LegacyIzipDecodeI16,
    LegacyIzipDecodeU32, LegacyIzipDecodeI32, LegacyIzipDecodeU64, LegacyIzipDecodeI64;

// The entry wex_iunzip hands version-0 blobs to, with its type index (the
// decoder row: 0 U8, 1 I8, 2 U16 .. 7 I64). info is not read.
RC LegacyIzipDecode(uint32_t type, const VFunctionInfo *info, VBlobFuncDst *dst,
                    const VBlobFuncSrc *src);
