// Test-side writer of the legacy column formats that domain/legacy_decode.h
// reads (the byte layouts are described there), over the same code tables.
// Every function returns a whole stored record.
#pragma once

#include <cstdint>
#include <vector>

using LegacyBytes = std::vector<uint8_t>;

// Bits written most significant first.
class LegacyBitWriter {
public:
    explicit LegacyBitWriter(LegacyBytes *out) : out_(out) {}
    // The top `bits` bits of a left-aligned word.
    void PutLeft(uint32_t left_aligned, unsigned bits);
    // A number of `bits` bits.
    void Put(uint32_t value, unsigned bits) {
        if (bits != 0) PutLeft(value << (32 - bits), bits);
    }
    // The code of a table's symbol (tables as numbered in legacy_codes.h).
    void PutSymbol(uint32_t table, uint32_t symbol);

private:
    LegacyBytes *out_;
    unsigned used_ = 8;  // bits used in the last byte
};

void LegacyPutShortHeader(LegacyBytes *out, uint8_t type, uint16_t count);
void LegacyPutLongHeader(LegacyBytes *out, uint8_t type, uint32_t count);

// 454: short header type 0, then the codes.
LegacyBytes LegacyEncode454Quality(const std::vector<uint8_t> &qualities);
LegacyBytes LegacyEncode454Signal(const std::vector<uint16_t> &values);
// Positions whose increments are at most 255.
LegacyBytes LegacyEncode454Position(const std::vector<uint16_t> &positions);
// A clip record of 16-bit values.
LegacyBytes LegacyEncodeClip(const std::vector<uint16_t> &clips);
// 454 (platform 1, short header) or Illumina (2, long header) bases, 0..3 each.
LegacyBytes LegacyEncodeBases(uint32_t platform, const std::vector<uint8_t> &bases);

// Illumina qualities: type 0 (plain) or 1 (groups, the smallest group form
// that holds each four).
LegacyBytes LegacyEncodeIlluminaQuality(uint8_t type, int8_t l, int8_t m,
                                        const std::vector<int8_t> &qualities);

// Illumina channel values, four per base. Types 0 and 5: v - o from u16 v;
// type 4: v * s + d from i16 v; type 1: the 16-bit exponents x after
// restoration with period p, coded with `table` (lctIlluminaSignal,
// lctIlluminaIntensity or lctIlluminaNoise).
LegacyBytes LegacyEncodeIlluminaPlain(uint8_t type, uint32_t o, const std::vector<uint16_t> &v);
LegacyBytes LegacyEncodeIlluminaScaled(int16_t d, float s, const std::vector<int16_t> &v);
LegacyBytes LegacyEncodeIlluminaCoded(uint32_t table, uint16_t p, float a, float b,
                                      const std::vector<int16_t> &x);

// The record wrapped as type 2 behind a short (454) or long (Illumina)
// header. damaged: the stream ends in a full flush after the record, then a
// byte no inflater accepts, then a later flush point, and never ends.
LegacyBytes LegacyWrapZlib(const LegacyBytes &record, bool long_header, bool damaged = false);
// A raw zlib stream of bytes, optionally damaged as above.
LegacyBytes LegacyDeflate(const LegacyBytes &bytes, bool damaged = false);
