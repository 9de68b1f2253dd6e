// Legacy integer codec, the writer: produces the blobs the decoders of
// xform/legacy_izip.h read (the format is described there). No schema
// function reaches it; it is a plain API.
//
// Per blob: the values are cut into segments lying close to a straight line;
// a segment of 12 elements or more is stored as a rational slope, an
// intercept and one residual per element, a shorter one (with its short
// neighbours) as outliers; every stream is narrowed and deflated (mode 0).
// Then the plain modes 2/3 (offsets from the minimum, raw or deflated) are
// tried when mode 0 exceeds the plain size by more than their 13-byte header,
// and mode 1 (the elements deflated as they stand) replaces whatever was
// written when it is no larger. Every multi-byte field and element is
// written little-endian.
#pragma once

#include <cstdint>

#include "runtime/rc.h"
#include "xform/legacy_izip.h"

// One segment of the cut: sums over its elements, x being the position in
// the whole blob and y the value (signed or unsigned as its type).
struct LegacyIzipSegment {
    double sum_y;
    double sum_y2;
    double sum_xy;
    double sum_x;
    double sum_x2;
    double quality;  // LegacyIzipFitQuality of the sums
    uint32_t n;
    uint32_t rank;   // tie-break of the quality order; the blob's count for new halves
    uint32_t start;  // position of the first element
};

// The mode-0 model before it is serialised. Every array's base holds its
// minimum and its max field its maximum.
struct LegacyIzipArrays {
    uint32_t n;
    uint32_t regular;               // segments
    uint32_t outlier_segments;      // segments
    uint8_t e;                      // element-size code of the plain modes
    LegacyIzipArray *residuals;     // n
    uint8_t *flags;                 // one byte 0 or 1 per segment
    LegacyIzipArray *lengths;       // one per segment
    LegacyIzipArray *numerators;    // one per regular segment
    LegacyIzipArray *denominators;  // one per regular segment
    LegacyIzipArray *intercepts;    // one per regular segment
    LegacyIzipArray *outliers;      // the elements of the outlier segments
};

// The eight encoders (rows as the decoders'): write one blob of count
// elements of src into dst (capacity bytes). With analyse_only the values are
// segmented and modelled, nothing is written and the result is 0.
RC LegacyIzipEncodeU8(void *dst, uint64_t capacity, uint64_t *written, const void *src,
                      uint32_t count, bool analyse_only);
RC LegacyIzipEncodeI8(void *dst, uint64_t capacity, uint64_t *written, const void *src,
                      uint32_t count, bool analyse_only);
RC LegacyIzipEncodeU16(void *dst, uint64_t capacity, uint64_t *written, const void *src,
                       uint32_t count, bool analyse_only);
RC LegacyIzipEncodeI16(void *dst, uint64_t capacity, uint64_t *written, const void *src,
                       uint32_t count, bool analyse_only);
RC LegacyIzipEncodeU32(void *dst, uint64_t capacity, uint64_t *written, const void *src,
                       uint32_t count, bool analyse_only);
RC LegacyIzipEncodeI32(void *dst, uint64_t capacity, uint64_t *written, const void *src,
                       uint32_t count, bool analyse_only);
RC LegacyIzipEncodeU64(void *dst, uint64_t capacity, uint64_t *written, const void *src,
                       uint32_t count, bool analyse_only);
RC LegacyIzipEncodeI64(void *dst, uint64_t capacity, uint64_t *written, const void *src,
                       uint32_t count, bool analyse_only);

// The unsigned encoders, writing.
RC LegacyIzipWriteU8(void *dst, uint64_t capacity, const void *src, uint32_t count,
                     uint64_t *written);
RC LegacyIzipWriteU16(void *dst, uint64_t capacity, const void *src, uint32_t count,
                      uint64_t *written);
RC LegacyIzipWriteU32(void *dst, uint64_t capacity, const void *src, uint32_t count,
                      uint64_t *written);
RC LegacyIzipWriteU64(void *dst, uint64_t capacity, const void *src, uint32_t count,
                      uint64_t *written);

// The segmenters: cut n values of src into at most capacity segments (the
// encoders give ceil(n / 16)), in order, and report the minimum and maximum
// of all values (the bits of a U64 value as they stand). 0, or 1 when their
// scratch cannot be allocated.
int LegacyIzipSegmentU8(LegacyIzipSegment *segments, uint32_t capacity, uint32_t *count,
                        const void *src, uint32_t n, int64_t *minimum, int64_t *maximum);
int LegacyIzipSegmentI8(LegacyIzipSegment *segments, uint32_t capacity, uint32_t *count,
                        const void *src, uint32_t n, int64_t *minimum, int64_t *maximum);
int LegacyIzipSegmentU16(LegacyIzipSegment *segments, uint32_t capacity, uint32_t *count,
                         const void *src, uint32_t n, int64_t *minimum, int64_t *maximum);
int LegacyIzipSegmentI16(LegacyIzipSegment *segments, uint32_t capacity, uint32_t *count,
                         const void *src, uint32_t n, int64_t *minimum, int64_t *maximum);
int LegacyIzipSegmentU32(LegacyIzipSegment *segments, uint32_t capacity, uint32_t *count,
                         const void *src, uint32_t n, int64_t *minimum, int64_t *maximum);
int LegacyIzipSegmentI32(LegacyIzipSegment *segments, uint32_t capacity, uint32_t *count,
                         const void *src, uint32_t n, int64_t *minimum, int64_t *maximum);
int LegacyIzipSegmentU64(LegacyIzipSegment *segments, uint32_t capacity, uint32_t *count,
                         const void *src, uint32_t n, int64_t *minimum, int64_t *maximum);
int LegacyIzipSegmentI64(LegacyIzipSegment *segments, uint32_t capacity, uint32_t *count,
                         const void *src, uint32_t n, int64_t *minimum, int64_t *maximum);

// The squared correlation of a segment's sums: 1 for n <= 2 or constant
// values, 0 without covariance.
double LegacyIzipFitQuality(const LegacyIzipSegment *segment);

// The least-squares line of a segment (positions consecutive) as a rational
// slope num / den and the intercept at its first element.
void LegacyIzipFitLine(const LegacyIzipSegment *segment, int64_t *numerator, int64_t *denominator,
                       int64_t *intercept);

// The array's values (64-bit, width code 0) become offsets from its minimum
// (base) at the narrowest width that holds max - min, stored little-endian.
void LegacyIzipNarrow(LegacyIzipArray *array);

// One raw deflate (window -15, memory level 9) of size bytes into dst.
// written 0: the output did not fit, which is not an error.
RC LegacyIzipDeflate(void *dst, uint64_t capacity, uint64_t *written, const void *src,
                     uint64_t size, int level, int strategy);

// count flag bytes (0 or 1) into ceil(count / 8) bytes, least significant bit
// first.
void LegacyIzipPackFlags(uint8_t *dst, const uint8_t *flags, uint64_t count);

// Fills a mode-0 header from narrowed arrays, deflating each stream that
// gains by it; the header owns the stream buffers it allocates.
RC LegacyIzipBuildHeader(const LegacyIzipArrays *arrays, LegacyIzipHeader *header);
void LegacyIzipHeaderFree(LegacyIzipHeader *header);

// Writes a header of any mode and its streams or data into dst. A blob
// larger than capacity writes nothing: rcBuffer, rcInsufficient.
RC LegacyIzipSerialize(const LegacyIzipHeader *header, void *dst, uint64_t capacity,
                       uint64_t *written);

// Orders for ArraySort: pointers to segments by quality, lowest first, ties
// by rank; segments by start.
int LegacyIzipByQuality(const void *a, const void *b, void *data);
int LegacyIzipByStart(const void *a, const void *b, void *data);
