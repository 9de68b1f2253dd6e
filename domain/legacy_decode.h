// Decoders of the READ, QUALITY, SIGNAL, INTENSITY, NOISE, CLIP and POSITION
// columns of the older table layouts, stored without blob headers, and the
// legacy blob functions exported for them (ORVA_ZAV_decode_READ and the six
// table decoders ORVA_ZAV_decode_QUALITY, _SIGNAL, _INTENSITY, _NOISE, _CLIP,
// _POSITION).
//
// Stored records (multi-byte fields big-endian):
//
//   short header      3  type u8; count u16
//   long header       5  type u8; count u32
//   Illumina quality  9  long header; background quality l i8; first quality
//                        m i8; 2 bytes not read
//   Illumina float   15  type 1: long header; restart period p u16;
//                        channel-0 offset a f32; other-channel offset b f32
//                    11  types 0, 5: long header; 2 bytes not read; offset o u32
//                    13  type 4: long header; 2 bytes not read; offset d i16;
//                        scale s f32
//   clip              5  1 byte not read; L u32; a zlib stream
//   bases          3, 5  454: 1 byte not read; count u16; Illumina: 1 byte not
//                        read; count u32; then the bases, 2 bits each
//
// Type 2 in the first byte: the rest after the short or long header is one
// zlib stream whose inflated bytes are the record to decode, with a header of
// its own; the outer count is the inflated length. One level only.
//
// Results are bytes: qualities one byte each, signals, clips and positions
// 16-bit little-endian, Illumina channel values 32-bit little-endian floats,
// four per base. Every count is checked against the bytes the record has
// (stored or inflated) before anything is allocated; a record too short for
// its header, its count or its last code fails with kLegacyDecodeFailed.
#pragma once

#include <cstdint>

#include "runtime/bit_buffer.h"
#include "runtime/rc.h"

// The decoder numbers, the table decoders' self values.
enum : uint32_t {
    ldc454Quality = 0,
    ldcIlluminaQuality = 1,
    ldc454Signal = 2,
    ldcIlluminaSignal = 3,
    ldcIlluminaIntensity = 4,
    ldcIlluminaNoise = 5,
    ldcClip = 6,
    ldc454Position = 7,
    ldcCount = 8,
};

constexpr RC kLegacyDecodeFailed = RC(rcZAV, rcBlob, rcUnpacking, rcNoObj, rcUnknown);

// Inflates a zlib stream into out (8-bit elements), which grows with the
// output up to `stated` bytes. True when the stream ends, or failing that
// when a later flush point is found; *produced is then what came out.
bool LegacyInflate(const uint8_t *in, uint64_t in_size, uint64_t stated, BitBuffer *out,
                   uint64_t *produced);

// Runs decoder `decoder` on size stored bytes. dst (8-bit elements, empty or
// not) is resized to the result; scratch keeps the inflated record.
RC LegacyDecode(uint32_t decoder, BitBuffer *dst, BitBuffer *scratch, const uint8_t *src,
                uint64_t size);

// The bases of a stored READ blob (platform 1: 454, 2: Illumina) as a window
// of 2-bit elements on the source's storage, in place of dst.
RC LegacyUnpackBases(uint32_t platform, BitBuffer *dst, const BitBuffer *src);
