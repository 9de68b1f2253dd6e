/*
 * Codes groups of four quality bytes and packs the code as a raw deflate stream with the frames
 * that describe both layers. Qual4EncodeGroups tries the one-byte forms, then the two-byte ones,
 * then the four-byte one. Qual4EncodeBlob compresses only after every group has been coded.
 */
#include "testing/qual4_encoder.h"

#include <zlib.h>

namespace zav_testing {

namespace {

uint8_t Byte(int v) {
    return uint8_t(v);
}

// The one-byte-parameter form for the group, or 0 for none: channel k (1-3)
// holds the pair value of d, the other two hold a.
uint8_t PairForm(const uint8_t *q, uint8_t a) {
    const uint8_t d = q[0];
    // The differences may be negative; Byte wraps them modulo 256, which matches the stored two's
    // complement bytes.
    const int pairs[3] = {-int(d), 1 - int(d), -1 - int(d)};
    for (int family = 0; family < 3; ++family)
        for (int k = 1; k <= 3; ++k) {
            bool ok = q[k] == Byte(pairs[family]);
            for (int j = 1; j <= 3 && ok; ++j)
                if (j != k && q[j] != a) ok = false;
            // Nine letters, three for each family. With d = 10 and q[2] = 247 (that is -9 = 1 -
            // 10) and a elsewhere, family 1 and k = 2 give 'S' + 3 + 1 = 'W'.
            if (ok) return uint8_t('S' + family * 3 + (k - 1));
        }
    return 0;
}

}  // namespace

bool Qual4EncodeGroups(const uint8_t *groups, uint64_t n, int8_t a, int8_t b,
                       std::vector<uint8_t> *code) {
    const uint8_t A = uint8_t(a), B = uint8_t(b);
    for (uint64_t g = 0; g < n; ++g) {
        const uint8_t *q = groups + g * 4;
        const uint8_t five = Byte(-5);
        if (q[0] == five && q[1] == five && q[2] == five && q[3] == five) {
            code->push_back('Q');
        } else if (q[0] == B && q[1] == A && q[2] == A && q[3] == A) {
            code->push_back('R');
        } else if (uint8_t form = PairForm(q, A); form != 0) {
            code->push_back(form);
            // The form byte doesn't tell q0, so it follows, shifted by 40.
            code->push_back(Byte(q[0] + 40));
        } else if (int8_t(q[0]) >= -40 && int8_t(q[0]) <= 40) {
            for (int k = 0; k < 4; ++k) code->push_back(Byte(q[k] + 40));
        } else {
            return false;
        }
    }
    return true;
}

bool Qual4EncodeBlob(const uint8_t *groups, uint64_t n, int8_t a, int8_t b, Qual4EncodedBlob *out) {
    *out = Qual4EncodedBlob{};
    if (!Qual4EncodeGroups(groups, n, a, b, &out->code)) return false;
    // Raw deflate, as the zip step stores it: level 9, default strategy.
    z_stream zs{};
    // Negative window bits ask zlib for raw deflate, with no header or checksum.
    if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    // Room for the worst case lets a single deflate call with Z_FINISH complete the stream.
    out->data.resize(deflateBound(&zs, uLong(out->code.size())) + 16);
    zs.next_in = out->code.data();
    zs.avail_in = uInt(out->code.size());
    zs.next_out = out->data.data();
    zs.avail_out = uInt(out->data.size());
    const int z = deflate(&zs, Z_FINISH);
    out->data.resize(zs.total_out);
    // Ends the stream before the status is tested, so the failure path frees it too.
    deflateEnd(&zs);
    if (z != Z_STREAM_END) return false;
    BlobFrame zip;
    zip.version = 1;
    zip.source_size = int64_t(out->code.size());
    BlobFrame qual4;
    qual4.version = 1;
    qual4.source_size = int64_t(n * 4);
    // The sum wraps to a byte: a = -30 is 226, and 226 + 40 = 266 is stored as 10.
    qual4.ops = {uint8_t(uint8_t(a) + 40), uint8_t(uint8_t(b) + 40)};
    out->frames = {zip, qual4};
    return true;
}

}  // namespace zav_testing
