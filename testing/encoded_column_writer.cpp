#include "testing/encoded_column_writer.h"

#include <zlib.h>

#include <stdexcept>

#include "testing/blob_writer.h"

namespace zav_testing {

std::vector<uint8_t> RawDeflate(const std::vector<uint8_t> &bytes, int level) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::vector<uint8_t> out(deflateBound(&z, uLong(bytes.size())) + 16);
    z.next_in = const_cast<Bytef *>(bytes.data());
    z.avail_in = uInt(bytes.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

std::vector<uint8_t> DecodedImage(const EncodedRows &rows, uint32_t elem_bits, uint64_t *bits) {
    std::vector<uint8_t> out;
    uint64_t at = 0;
    for (const std::vector<uint64_t> &row : rows) {
        for (uint64_t v : row) {
            if (elem_bits % 8 == 0) {
                for (uint32_t i = 0; i < elem_bits / 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
                at += elem_bits;
                continue;
            }
            for (uint32_t b = 0; b < elem_bits; ++b, ++at) {
                if (at % 8 == 0) out.push_back(0);
                if ((v >> (elem_bits - 1 - b)) & 1) out.back() |= uint8_t(0x80 >> (at % 8));
            }
        }
    }
    *bits = at;
    return out;
}

namespace {

// The envelope over the rows' page map, one frame and the payload.
std::vector<uint8_t> Envelope(const EncodedRows &rows, uint32_t elem_bits, BlobFrame frame,
                              std::vector<uint8_t> payload) {
    BlobSpec spec;
    spec.elem_bits = elem_bits;
    for (const std::vector<uint64_t> &row : rows) spec.records.push_back(BlobRecord{row, 1});
    uint64_t bits = 0;
    std::vector<uint8_t> image = DecodedImage(rows, elem_bits, &bits);
    if (payload.empty() || payload.size() > image.size()) {
        // The encoder's output did not fit in the input's room: the writer
        // stores the input as it is, marked in the frame.
        frame = BlobFrame{};
        frame.flags = 1;
        frame.source_size = int64_t(image.size());
        payload = std::move(image);
        spec.data_bits = bits;
    }
    spec.frames = {std::move(frame)};
    spec.data = std::move(payload);
    return BlobEnvelopeBytes(spec);
}

}  // namespace

std::vector<uint8_t> ZipEncodedBlob(const EncodedRows &rows, uint32_t elem_bits) {
    uint64_t bits = 0;
    const std::vector<uint8_t> image = DecodedImage(rows, elem_bits, &bits);
    BlobFrame frame;
    frame.version = bits % 8 == 0 ? 1 : 2;
    if (bits % 8 != 0) frame.args = {int64_t(bits % 8)};
    frame.source_size = int64_t(image.size());
    return Envelope(rows, elem_bits, std::move(frame), RawDeflate(image));
}

std::vector<uint8_t> IzipEncodedBlob(const EncodedRows &rows, uint32_t elem_bits, bool is_signed) {
    std::vector<uint64_t> values;
    for (const std::vector<uint64_t> &row : rows)
        values.insert(values.end(), row.begin(), row.end());
    const uint32_t width = elem_bits / 8;
    const uint64_t mask = elem_bits == 64 ? ~uint64_t(0) : (uint64_t(1) << elem_bits) - 1;
    // Compare as the stored type does.
    auto as_signed = [&](uint64_t v) {
        v &= mask;
        if (elem_bits < 64 && (v >> (elem_bits - 1)) & 1) v |= ~mask;
        return int64_t(v);
    };
    uint64_t minimum = values.empty() ? 0 : values[0] & mask;
    for (uint64_t v : values) {
        if (is_signed ? as_signed(v) < as_signed(minimum) : (v & mask) < minimum)
            minimum = v & mask;
    }
    std::vector<uint8_t> payload;
    uint8_t planes = 0;
    for (uint32_t k = 0; k < width; ++k) {
        std::vector<uint8_t> plane;
        bool any = false;
        for (uint64_t v : values) {
            plane.push_back(uint8_t(((v - minimum) & mask) >> (8 * k)));
            any |= plane.back() != 0;
        }
        if (!any) continue;
        planes |= uint8_t(1u << k);
        const std::vector<uint8_t> z = RawDeflate(plane);
        payload.insert(payload.end(), z.begin(), z.end());
    }
    BlobFrame frame;
    frame.version = 1;
    frame.ops = {planes};
    frame.args = {is_signed ? as_signed(minimum) : int64_t(minimum)};
    frame.source_size = int64_t(values.size() * width);
    return Envelope(rows, elem_bits, std::move(frame), std::move(payload));
}

std::vector<uint8_t> BoolEncodedBlob(const EncodedRows &rows) {
    // The stored bits are a B1 image; the decoded bytes hold one value each.
    uint64_t bits = 0;
    const std::vector<uint8_t> image = DecodedImage(rows, 1, &bits);
    BlobFrame frame;
    frame.version = bits % 8 == 0 ? 1 : 2;
    if (bits % 8 != 0) frame.args = {int64_t(bits % 8)};
    frame.source_size = int64_t(image.size());
    std::vector<uint8_t> payload = RawDeflate(image);
    if (payload.size() > image.size()) {
        // Deflate does not fit in the room of the packed bits, so those bits
        // are stored as they are, in whole bytes (not the one byte per value
        // that Envelope would store for elements of 8 bits), flagged in the
        // frame zip wrote before it compressed.
        frame.flags = 1;
        payload = image;
    }
    return Envelope(rows, 8, std::move(frame), std::move(payload));
}

}  // namespace zav_testing
