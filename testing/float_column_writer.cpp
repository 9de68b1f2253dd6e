/*
 * Rounds floats to a given number of significand bits and packs them into fzip payloads and blobs.
 * FzipSplit does all the rounding: FzipEncodedBytes takes its exponent and field for the stored
 * bytes, while FzipRound turns its keep and biased values back into the float a reader should see.
 * The two blob builders flatten the rows, encode and deflate them, and hand the result to
 * BlobEnvelopeBytes with frames and page-map records.
 */
#include "testing/float_column_writer.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "testing/encoded_column_writer.h"

namespace zav_testing {

namespace {

// One value as stored: the exponent byte and the a-bit field, and the
// rounded significand (a bits, the implicit one on top) with its exponent.
struct FzipValue {
    uint8_t exponent = 0;
    uint32_t field = 0;
    uint32_t keep = 0;
    int biased = 0;
    bool negative = false;
};

// Takes the sign, exponent and 24-bit significand from the float's bits and keeps the top a bits.
// With a = 10, 2049 and 2050 become 2048 (2050 is a tie) and 2051 becomes 2052.
FzipValue FzipSplit(float x, uint32_t a) {
    if (a < 1 || a > 24) throw std::invalid_argument("mantissa bits");
    uint32_t u = 0;
    std::memcpy(&u, &x, sizeof u);
    FzipValue v;
    // Negative zero returns here too, before its sign is read, so it is stored as plain zero.
    if ((u & 0x7FFFFFFFu) == 0) return v;  // both zeros
    int biased = int((u >> 23) & 0xFF);
    if (biased == 0 || biased == 255) throw std::invalid_argument("no stored form");
    v.negative = (u >> 31) != 0;
    const uint32_t t = 0x800000u | (u & 0x7FFFFFu);
    const uint32_t drop = 24 - a;
    uint32_t keep = t >> drop;
    // With a = 24 nothing is dropped, and the shift by drop - 1 below would be out of range.
    if (drop > 0) {
        const uint32_t rest = t & ((1u << drop) - 1);
        if (rest > (1u << (drop - 1))) ++keep;
    }
    // For 16383 and a = 10, keep goes from 1023 to 1024, so it is halved to 512 and the exponent
    // raised: 16384.
    if (keep == (1u << a)) {  // carried into the next power of two
        keep >>= 1;
        ++biased;
    }
    if (biased + 1 > 255) throw std::invalid_argument("no stored form");
    v.exponent = uint8_t(biased + 1);
    // The implicit top bit is masked off and the sign takes its place: -1.5 with a = 10 has keep
    // 768 and field 512 + 256.
    v.field = (v.negative ? 1u << (a - 1) : 0u) | (keep & ((1u << (a - 1)) - 1));
    v.keep = keep;
    v.biased = biased;
    return v;
}

std::vector<float> Flat(const FloatRows &rows) {
    std::vector<float> out;
    for (const std::vector<float> &row : rows) out.insert(out.end(), row.begin(), row.end());
    return out;
}

// Builds zero-filled records, since just their element counts matter; dim must not be 0.
std::vector<BlobRecord> Records(const FloatRows &rows, uint32_t dim) {
    std::vector<BlobRecord> records;
    for (const std::vector<float> &row : rows) {
        if (row.size() % dim != 0) throw std::invalid_argument("row of partial elements");
        records.push_back(BlobRecord{std::vector<uint64_t>(row.size() / dim), 1});
    }
    return records;
}

void Append(std::vector<uint8_t> *out, const std::vector<uint8_t> &more) {
    out->insert(out->end(), more.begin(), more.end());
}

}  // namespace

float FzipRound(float x, uint32_t mantissa) {
    const FzipValue v = FzipSplit(x, mantissa);
    if (v.exponent == 0) return 0.0f;
    const double m = std::ldexp(double(v.keep), v.biased - 127 - int(mantissa - 1));
    return float(v.negative ? -m : m);
}

std::vector<uint8_t> FzipEncodedBytes(const std::vector<float> &values, uint32_t mantissa) {
    std::vector<uint8_t> out;
    std::vector<uint32_t> fields;
    for (float x : values) {
        const FzipValue v = FzipSplit(x, mantissa);
        out.push_back(v.exponent);
        fields.push_back(v.field);
    }
    // The bit position runs on across values, so fields may straddle bytes: three 10-bit fields
    // take 30 bits in 4 bytes.
    uint64_t at = 0;
    for (uint32_t f : fields) {
        for (uint32_t b = 0; b < mantissa; ++b, ++at) {
            if (at % 8 == 0) out.push_back(0);
            if ((f >> (mantissa - 1 - b)) & 1) out.back() |= uint8_t(0x80 >> (at % 8));
        }
    }
    return out;
}

BlobFrame FzipFrame(uint64_t n, uint32_t mantissa) {
    BlobFrame frame;
    frame.version = 0;
    frame.source_size = int64_t(n * 4);
    frame.ops = {0};
    frame.args = {int64_t(mantissa)};
    return frame;
}

std::vector<uint8_t> FzipEncodedBlob(const FloatRows &rows, uint32_t dim, uint32_t mantissa) {
    const std::vector<float> values = Flat(rows);
    BlobSpec spec;
    // The envelope keeps no element size and the data is given: the records
    // only shape the page map.
    spec.elem_bits = 8;
    spec.records = Records(rows, dim);
    spec.frames = {FzipFrame(values.size(), mantissa)};
    spec.data = RawDeflate(FzipEncodedBytes(values, mantissa));
    return BlobEnvelopeBytes(spec);
}

std::vector<uint8_t> Fsamp4EncodedBlob(const FloatRows &rows, uint32_t called, uint32_t alt) {
    const std::vector<float> values = Flat(rows);
    // Records throws on a row that is not a multiple of four, so the loop below can slice four
    // values at a time.
    const std::vector<BlobRecord> records = Records(rows, 4);
    std::vector<float> ch0, ch123;
    for (size_t i = 0; i < values.size(); i += 4) {
        ch0.push_back(values[i]);
        ch123.insert(ch123.end(), values.begin() + long(i) + 1, values.begin() + long(i) + 4);
    }
    // Both parts cover the same bases row by row, so they share one page map.
    const std::vector<uint8_t> maps[2] = {BlobPageMapBytes(records), BlobPageMapBytes(records)};
    const std::vector<uint8_t> headers[2] = {BlobHeaderChainBytes({FzipFrame(ch0.size(), called)}),
                                             BlobHeaderChainBytes({FzipFrame(ch123.size(), alt)})};
    const std::vector<uint8_t> parts[2] = {RawDeflate(FzipEncodedBytes(ch0, called)),
                                           RawDeflate(FzipEncodedBytes(ch123, alt))};
    BlobFrame index;
    index.version = 1;
    index.args = {2, 2, 0, 1};
    std::vector<uint8_t> data;
    // These three loops must push sizes in the order the parts are appended to data below; map and
    // header sizes count bytes, payload sizes count bits.
    for (const std::vector<uint8_t> &m : maps) index.args.push_back(int64_t(m.size()));
    for (const std::vector<uint8_t> &h : headers) index.args.push_back(int64_t(h.size()));
    for (const std::vector<uint8_t> &p : parts) index.args.push_back(int64_t(p.size() * 8));
    for (const std::vector<uint8_t> &m : maps) Append(&data, m);
    for (const std::vector<uint8_t> &h : headers) Append(&data, h);
    for (const std::vector<uint8_t> &p : parts) Append(&data, p);
    BlobSpec spec;
    spec.elem_bits = 8;
    spec.frames = {index};
    spec.data = std::move(data);
    return BlobEnvelopeBytes(spec);
}

}  // namespace zav_testing
