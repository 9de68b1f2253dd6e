/*
 * Serializes test blobs byte by byte. The envelope builder packs the records' elements or takes
 * given data, picks one of two header versions, and appends the data last. Version 2 also carries
 * the header chain and the page map, both built from variable-length integers. The integer and
 * little-endian helpers append to the vector they are given, so the order of calls is the layout.
 */
#include "testing/blob_writer.h"

namespace zav_testing {

// Collects 7-bit groups from the low end and emits them in reverse: 300 becomes 0x82 0x2C. Zero
// still takes one byte, and ten groups are enough for 64 bits.
void PutVarUInt(std::vector<uint8_t> *out, uint64_t v) {
    uint8_t groups[10];
    int n = 0;
    do {
        groups[n++] = uint8_t(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (n-- > 0) out->push_back(uint8_t(groups[n] | (n > 0 ? 0x80 : 0)));
}

// Low groups are split off until the rest fits the 6 bits beside the sign: -100 becomes 0xC0 0x64.
void PutVarInt(std::vector<uint8_t> *out, int64_t v) {
    bool negative = v < 0;
    // Negating as unsigned keeps the lowest int64_t, whose magnitude has no signed form, well
    // defined.
    uint64_t mag = negative ? uint64_t(0) - uint64_t(v) : uint64_t(v);
    // The first byte carries 6 bits, every further one 7.
    uint8_t groups[10];
    int n = 0;
    while (mag >= 64) {
        groups[n++] = uint8_t(mag & 0x7F);
        mag >>= 7;
    }
    uint8_t first = uint8_t(mag | (negative ? 0x40 : 0) | (n > 0 ? 0x80 : 0));
    out->push_back(first);
    while (n-- > 0) out->push_back(uint8_t(groups[n] | (n > 0 ? 0x80 : 0)));
}

std::vector<uint8_t> BlobPackElements(const std::vector<BlobRecord> &records, uint32_t elem_bits,
                                      uint64_t *bits) {
    uint64_t total = 0;
    // A record counts once however many rows share it. Records follow each other without byte
    // alignment: three 4-bit elements make 12 bits in 2 bytes, the last 4 bits zero.
    for (const BlobRecord &r : records) total += r.elements.size() * elem_bits;
    std::vector<uint8_t> out((total + 7) / 8, 0);
    uint64_t at = 0;
    for (const BlobRecord &r : records)
        for (uint64_t v : r.elements)
            for (uint32_t b = 0; b < elem_bits; ++b, ++at)
                if ((v >> (elem_bits - 1 - b)) & 1) out[at / 8] |= uint8_t(0x80 >> (at % 8));
    *bits = total;
    return out;
}

// Neighbouring records of equal length merge into one length run, while every record keeps its own
// data run. Lengths 3, 3, 5 with rows 1, 2, 1 give lengths 3, 5 over 3 and 1 rows, and variant 3:
// the bytes are 3, 2, 3, then 3 5, 3 1 and 1 2 1.
std::vector<uint8_t> BlobPageMapBytes(const std::vector<BlobRecord> &records) {
    std::vector<uint64_t> length, leng_run, data_run;
    bool repeats = false;
    for (const BlobRecord &r : records) {
        uint64_t len = r.elements.size();
        if (!length.empty() && length.back() == len)
            leng_run.back() += r.rows;
        else
            length.push_back(len), leng_run.push_back(r.rows);
        data_run.push_back(r.rows);
        repeats |= r.rows != 1;
    }
    unsigned variant = (length.size() > 1 ? 2 : 0) | (repeats ? 1 : 0);
    std::vector<uint8_t> out{uint8_t(variant)};
    if (variant < 2) {
        PutVarUInt(&out, length.empty() ? 0 : length[0]);
    } else {
        PutVarUInt(&out, length.size());
    }
    if (variant & 1) PutVarUInt(&out, data_run.size());
    if (variant >= 2) {
        for (uint64_t v : length) PutVarUInt(&out, v);
        for (uint64_t v : leng_run) PutVarUInt(&out, v);
    }
    if (variant & 1)
        for (uint64_t v : data_run) PutVarUInt(&out, v);
    return out;
}

std::vector<uint8_t> BlobHeaderChainBytes(const std::vector<BlobFrame> &frames) {
    std::vector<uint8_t> out{0};
    for (const BlobFrame &f : frames) {
        out.push_back(f.flags);
        out.push_back(f.version);
        PutVarInt(&out, f.format);
        PutVarInt(&out, f.source_size);
        PutVarInt(&out, int64_t(f.ops.size()));
        PutVarInt(&out, int64_t(f.args.size()));
        out.insert(out.end(), f.ops.begin(), f.ops.end());
        for (int64_t a : f.args) PutVarInt(&out, a);
    }
    return out;
}

namespace {

void PutLE(std::vector<uint8_t> *out, uint64_t v, unsigned width) {
    for (unsigned i = 0; i < width; ++i) out->push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

std::vector<uint8_t> BlobEnvelopeBytes(const BlobSpec &spec) {
    // Given data stands in for the records' elements, which then only shape
    // the page map and need not fit elem_bits.
    uint64_t bits = 0;
    std::vector<uint8_t> data;
    if (spec.data) {
        data = *spec.data;
        bits = data.size() * 8;
    } else {
        data = BlobPackElements(spec.records, spec.elem_bits, &bits);
    }
    if (spec.data_bits) bits = *spec.data_bits;
    uint64_t fixed = 0;
    bool one_length = !spec.records.empty(), single_rows = true;
    for (const BlobRecord &r : spec.records) {
        if (r.elements.size() != spec.records[0].elements.size()) one_length = false;
        if (r.rows != 1) single_rows = false;
    }
    if (one_length) fixed = spec.records[0].elements.size();
    // Version 1 stores one row length and neither frames nor a page map, so it is chosen only when
    // all records have the same nonzero length and one row each.
    bool v1 = spec.frames.empty() && one_length && single_rows && fixed > 0 && fixed <= UINT32_MAX;
    unsigned version = spec.version != 0 ? spec.version : v1 ? 1 : 2;
    std::vector<uint8_t> out;
    uint8_t unused = uint8_t((8 - bits % 8) % 8);
    if (version == 1) {
        // A length of 1 is told by the code alone, and its width of 0 makes PutLE write nothing.
        unsigned code = fixed == 1 ? 3 : fixed < 256 ? 0 : fixed < 65536 ? 1 : 2;
        out.push_back(uint8_t((spec.big_endian ? 3 : 2) | unused << 2 | code << 5));
        static const unsigned kWidth[4] = {1, 2, 4, 0};
        PutLE(&out, fixed, kWidth[code]);
    } else {
        std::vector<uint8_t> headers =
            spec.frames.empty() ? std::vector<uint8_t>{} : BlobHeaderChainBytes(spec.frames);
        std::vector<uint8_t> map =
            spec.records.empty() ? std::vector<uint8_t>{} : BlobPageMapBytes(spec.records);
        uint64_t h = headers.size(), m = map.size();
        // The form sets the width of both sizes: a 10-byte chain and a 300-byte map take one byte
        // and two. A chain over 255 bytes forces four bytes for each.
        unsigned form = h > 255 ? 3 : m < 256 ? 0 : m < 65536 ? 1 : 2;
        // The low bits hold the bits used in the last byte, 4 for 12 bits of data, where version 1
        // holds the unused ones.
        out.push_back(uint8_t(0x80 | form << 4 | (spec.big_endian ? 8 : 0) | (bits % 8)));
        if (form == 3) {
            PutLE(&out, h, 4);
            PutLE(&out, m, 4);
        } else {
            out.push_back(uint8_t(h));
            PutLE(&out, m, form == 0 ? 1 : form == 1 ? 2 : 4);
        }
        out.insert(out.end(), headers.begin(), headers.end());
        out.insert(out.end(), map.begin(), map.end());
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace zav_testing
