/*
 * Builds the legacy records that the table writers store as blobs: a type byte, a big-endian
 * count, any parameters, then the values as plain bytes, prefix codes or a zlib stream. The coded
 * encoders share LegacyBitWriter, which appends to the record after its header, so the header must
 * be complete before the first bit is put. Values outside a code table's direct range are sent as
 * an escape symbol followed by the raw value.
 */
#include "testing/legacy_encoder.h"

#include <zlib.h>

#include <bit>
#include <stdexcept>

#include "domain/legacy_codes.h"
#include "runtime/byte_order.h"

// Takes bits from the top of the word and fills each byte from its highest bit; 0xA0000000 with 3
// bits adds 1, 0, 1. A new byte starts as zero, so unused bits at the end of a record stay 0. bits
// must not exceed 32.
void LegacyBitWriter::PutLeft(uint32_t left_aligned, unsigned bits) {
    for (unsigned i = 0; i < bits; ++i) {
        if (used_ == 8) out_->push_back(0), used_ = 0;
        if (left_aligned & (0x80000000u >> i)) out_->back() |= uint8_t(0x80u >> used_);
        ++used_;
    }
}

void LegacyBitWriter::PutSymbol(uint32_t table, uint32_t symbol) {
    // The tables must be built before a code is looked up. symbol is used directly as an index, so
    // callers keep it within the table.
    if (!LegacyCodesBuild()) throw std::runtime_error("legacy code tables");
    const LegacyCode &c = LegacyCodeTableGet(table)->codes[symbol];
    PutLeft(c.code, c.length);
}

void LegacyPutShortHeader(LegacyBytes *out, uint8_t type, uint16_t count) {
    out->push_back(type);
    out->push_back(uint8_t(count >> 8));
    out->push_back(uint8_t(count));
}

void LegacyPutLongHeader(LegacyBytes *out, uint8_t type, uint32_t count) {
    out->push_back(type);
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(uint8_t(count >> shift));
}

namespace {

void PutBE16(LegacyBytes *out, uint16_t v) {
    out->push_back(uint8_t(v >> 8));
    out->push_back(uint8_t(v));
}

void PutBE32(LegacyBytes *out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(uint8_t(v >> shift));
}

}  // namespace

LegacyBytes LegacyEncode454Quality(const std::vector<uint8_t> &qualities) {
    LegacyBytes out;
    LegacyPutShortHeader(&out, 0, uint16_t(qualities.size()));
    LegacyBitWriter w(&out);
    for (uint8_t q : qualities) {
        // 99 is the escape symbol, so a quality of exactly 99 is escaped too and followed by its 8
        // raw bits.
        if (q < 99) {
            w.PutSymbol(lct454Quality, q);
        } else {
            w.PutSymbol(lct454Quality, 99);
            w.Put(q, 8);
        }
    }
    return out;
}

LegacyBytes LegacyEncode454Signal(const std::vector<uint16_t> &values) {
    LegacyBytes out;
    // The count is in bytes, two per value, so 32767 values are the most that 16 bits can
    // describe.
    LegacyPutShortHeader(&out, 0, uint16_t(2 * values.size()));
    LegacyBitWriter w(&out);
    for (uint16_t v : values) {
        if (v < 511) {
            w.PutSymbol(lct454Signal, v);
        } else {
            w.PutSymbol(lct454Signal, 511);
            w.Put(v, 16);
        }
    }
    return out;
}

LegacyBytes LegacyEncode454Position(const std::vector<uint16_t> &positions) {
    LegacyBytes out;
    LegacyPutShortHeader(&out, 0, uint16_t(positions.size()));
    LegacyBitWriter w(&out);
    uint16_t previous = 0;
    for (uint16_t p : positions) {
        // The first step is measured from 0. A falling position wraps to a large step and is
        // refused: 5 then 4 gives 65535.
        const uint16_t step = uint16_t(p - previous);
        if (step > 255) throw std::invalid_argument("position increment above 255");
        // Steps 0 to 62 have their own symbols; 63 to 255 use the escape and 8 bits, hence the
        // limit of 255.
        if (step < 63) {
            w.PutSymbol(lct454Position, step);
        } else {
            w.PutSymbol(lct454Position, 63);
            w.Put(step, 8);
        }
        previous = p;
    }
    return out;
}

LegacyBytes LegacyEncodeClip(const std::vector<uint16_t> &clips) {
    LegacyBytes raw;
    // Clip values are little-endian, unlike the header, whose count is the size before deflating:
    // one clip of 5 gives raw bytes 05 00 and a count of 2.
    for (uint16_t c : clips) raw.push_back(uint8_t(c)), raw.push_back(uint8_t(c >> 8));
    LegacyBytes out;
    LegacyPutLongHeader(&out, 0, uint32_t(raw.size()));
    const LegacyBytes z = LegacyDeflate(raw);
    out.insert(out.end(), z.begin(), z.end());
    return out;
}

LegacyBytes LegacyEncodeBases(uint32_t platform, const std::vector<uint8_t> &bases) {
    LegacyBytes out;
    if (platform == 1)
        LegacyPutShortHeader(&out, 0, uint16_t(bases.size()));
    else
        LegacyPutLongHeader(&out, 0, uint32_t(bases.size()));
    LegacyBitWriter w(&out);
    for (uint8_t b : bases) w.Put(b & 3u, 2);
    return out;
}

LegacyBytes LegacyEncodeIlluminaQuality(uint8_t type, int8_t l, int8_t m,
                                        const std::vector<int8_t> &qualities) {
    LegacyBytes out;
    LegacyPutLongHeader(&out, type, uint32_t(qualities.size()));
    out.push_back(uint8_t(l));
    out.push_back(uint8_t(m));
    out.push_back(0);
    out.push_back(0);
    // Only type 1 is coded in groups of four; other types store one byte per quality after the
    // same header.
    if (type != 1) {
        for (int8_t q : qualities) out.push_back(uint8_t(q));
        return out;
    }
    LegacyBitWriter w(&out);
    for (size_t g = 0; g < qualities.size(); g += 4) {
        // A short last group is filled up with l. The header holds the real count, which tells the
        // filling from the data.
        int8_t q[4] = {l, l, l, l};
        for (size_t j = 0; j < 4 && g + j < qualities.size(); ++j) q[j] = qualities[g + j];
        const int u = q[0];
        // The first matching pattern wins, so the order of the tests settles groups that fit
        // several. With l = -40 and m = 40, (40, -40, -40, -40) takes symbol 0, though symbols 2,
        // 3 and 4 would fit as well. With l = -40, (20, -40, -20, -40) takes symbol 3 and the
        // 6-bit value 20.
        if (q[0] == m && q[1] == l && q[2] == l && q[3] == l) {
            w.PutSymbol(lctIlluminaQualityGroups, 0);
        } else if (q[0] == -5 && q[1] == -5 && q[2] == -5 && q[3] == -5) {
            w.PutSymbol(lctIlluminaQualityGroups, 1);
        } else if (u >= 0 && u <= 63 && q[1] == -u && q[2] == l && q[3] == l) {
            w.PutSymbol(lctIlluminaQualityGroups, 2), w.Put(uint32_t(u), 6);
        } else if (u >= 0 && u <= 63 && q[1] == l && q[2] == -u && q[3] == l) {
            w.PutSymbol(lctIlluminaQualityGroups, 3), w.Put(uint32_t(u), 6);
        } else if (u >= 0 && u <= 63 && q[1] == l && q[2] == l && q[3] == -u) {
            w.PutSymbol(lctIlluminaQualityGroups, 4), w.Put(uint32_t(u), 6);
        } else {
            // Read as a big-endian word, stored little-endian: q3 comes first.
            w.PutSymbol(lctIlluminaQualityGroups, 5);
            for (int j = 3; j >= 0; --j) w.Put(uint8_t(q[j]), 8);
        }
    }
    return out;
}

LegacyBytes LegacyEncodeIlluminaPlain(uint8_t type, uint32_t o, const std::vector<uint16_t> &v) {
    LegacyBytes out;
    LegacyPutLongHeader(&out, type, uint32_t(2 * v.size()));
    out.push_back(0);
    out.push_back(0);
    PutBE32(&out, o);
    for (uint16_t x : v) PutBE16(&out, x);
    return out;
}

LegacyBytes LegacyEncodeIlluminaScaled(int16_t d, float s, const std::vector<int16_t> &v) {
    LegacyBytes out;
    LegacyPutLongHeader(&out, 4, uint32_t(2 * v.size()));
    out.push_back(0);
    out.push_back(0);
    PutBE16(&out, uint16_t(d));
    PutBE32(&out, std::bit_cast<uint32_t>(s));
    for (int16_t x : v) PutBE16(&out, uint16_t(x));
    return out;
}

// Values go in groups of four. A kept group is stored as it is; in the others each value is stored
// as its difference from the one four places earlier.
LegacyBytes LegacyEncodeIlluminaCoded(uint32_t table, uint16_t p, float a, float b,
                                      const std::vector<int16_t> &x) {
    LegacyBytes out;
    LegacyPutLongHeader(&out, 1, uint32_t(2 * x.size()));
    PutBE16(&out, p);
    PutBE32(&out, std::bit_cast<uint32_t>(a));
    PutBE32(&out, std::bit_cast<uint32_t>(b));
    LegacyBitWriter w(&out);
    bool previous_kept = false;
    for (size_t i = 0; i < x.size(); ++i) {
        const size_t g = i / 4;
        // Two groups in a row are never both kept. With p = 0 only group 0 is kept, with p = 1
        // groups 0, 2, 4, and with p = 3 groups 0, 3, 6.
        const bool kept = g == 0 || (p != 0 && g % p == 0 && !previous_kept);
        // The difference is taken modulo 65536, so adding it back in 16 bits restores x[i] even
        // after a wrap.
        const int16_t stored = kept ? x[i] : int16_t(uint16_t(x[i]) - uint16_t(x[i - 4]));
        // Adding 255 maps -255..255 to symbols 0..510, leaving 511 as the escape: 100 followed by
        // 90 in the next group is stored as -10, symbol 245.
        if (stored >= -255 && stored <= 255) {
            w.PutSymbol(table, uint32_t(stored + 255));
        } else {
            w.PutSymbol(table, 511);
            w.Put(uint16_t(stored), 16);
        }
        // Updated only at the end of a group, so its four values share one decision.
        if (i % 4 == 3 || i + 1 == x.size()) previous_kept = kept;
    }
    return out;
}

LegacyBytes LegacyDeflate(const LegacyBytes &bytes, bool damaged) {
    z_stream z{};
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) throw std::runtime_error("deflateInit");
    // deflateBound covers a single finishing call; the spare bytes leave room for the flush marker
    // of the damaged form.
    LegacyBytes out(deflateBound(&z, bytes.size()) + 64);
    z.next_in = const_cast<Bytef *>(bytes.data());
    z.avail_in = uInt(bytes.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    // A full flush writes out all the input but leaves the stream open, hence Z_OK below instead
    // of Z_STREAM_END. A reader gets the data first and then meets the bad block.
    const int ret = deflate(&z, damaged ? Z_FULL_FLUSH : Z_FINISH);
    if (ret != (damaged ? Z_OK : Z_STREAM_END)) throw std::runtime_error("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    if (damaged) {
        // A final block of the reserved type, then a later flush point.
        out.push_back(0x07);
        for (uint8_t b : {0x00, 0x00, 0x00, 0xFF, 0xFF}) out.push_back(b);
    }
    return out;
}

// The count is the size of the whole inner record, which keeps its own header inside the zlib
// stream.
LegacyBytes LegacyWrapZlib(const LegacyBytes &record, bool long_header, bool damaged) {
    LegacyBytes out;
    if (long_header)
        LegacyPutLongHeader(&out, 2, uint32_t(record.size()));
    else
        LegacyPutShortHeader(&out, 2, uint16_t(record.size()));
    const LegacyBytes z = LegacyDeflate(record, damaged);
    out.insert(out.end(), z.begin(), z.end());
    return out;
}
