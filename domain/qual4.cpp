// Decoding of the four-quality code and its exports.
#include "domain/qual4.h"

#include "domain/signal_export.h"
#include "runtime/bit_buffer.h"
#include "runtime/byte_order.h"

uint64_t Qual4DecodeGroups(uint8_t *dst, uint64_t groups, const uint8_t *code, uint64_t code_bytes,
                           int8_t a, int8_t b) {
    const uint8_t A = uint8_t(a), B = uint8_t(b);
    uint64_t done = 0, i = 0;
    while (done < groups && i < code_bytes) {
        const uint8_t first = code[i++];
        uint8_t *q = dst + done * 4;
        if (first <= 80) {
            if (code_bytes - i < 3) break;
            q[0] = uint8_t(first - 40);
            q[1] = uint8_t(code[i] - 40);
            q[2] = uint8_t(code[i + 1] - 40);
            q[3] = uint8_t(code[i + 2] - 40);
            i += 3;
        } else if (first == 'Q') {
            q[0] = q[1] = q[2] = q[3] = uint8_t(-5);
        } else if (first == 'R') {
            q[0] = B;
            q[1] = q[2] = q[3] = A;
        } else if (first <= '[') {
            if (i == code_bytes) break;
            const uint8_t d = uint8_t(code[i++] - 40);
            // 'S'..'U' pair -d, 'V'..'X' 1 - d, 'Y'..'[' -1 - d with channel 1, 2 or 3.
            const unsigned form = unsigned(first - 'S');
            const uint8_t pair = uint8_t((form / 3 == 0 ? 0 : form / 3 == 1 ? 1 : -1) - d);
            q[0] = d;
            q[1] = q[2] = q[3] = A;
            q[1 + form % 3] = pair;
        } else {
            return 0;
        }
        ++done;
    }
    return done;
}

namespace {

constexpr RC kBadCode = RC(rcZAV, rcFunction, rcExecuting, rcData, rcInvalid);

// The source's bytes: element bits x count, rounded up.
bool SourceBytes(uint64_t elem_bits, uint64_t count, uint64_t *bytes) {
    if (elem_bits != 0 && count > UINT64_MAX / elem_bits) return false;
    const uint64_t bits = elem_bits * count;
    *bytes = bits / 8 + (bits % 8 != 0);
    return true;
}

RC Qual4BlobFunc(void *, const VFunctionInfo *, VBlobFuncDst *dst, const VBlobFuncSrc *src,
                 VBlobHeader *hdr) {
    int8_t a = kQual4DefaultA, b = kQual4DefaultB;
    uint8_t op = 0;
    if (hdr != nullptr && VBlobHeaderNextOp(hdr, &op) == 0) {
        a = int8_t(uint8_t(op - 40));
        if (VBlobHeaderNextOp(hdr, &op) == 0) b = int8_t(uint8_t(op - 40));
    }
    uint64_t bytes = 0;
    if (!SourceBytes(src->elem_bits, src->elem_count, &bytes)) return kBadCode;
    // One group of 32 bits per output element; the room is what the engine made.
    const uint64_t groups = dst->elem_count * dst->elem_bits / 32;
    const uint64_t got = Qual4DecodeGroups(static_cast<uint8_t *>(dst->base), groups,
                                           static_cast<const uint8_t *>(src->base), bytes, a, b);
    if (got != groups) return kBadCode;
    dst->elem_bits = 32;
    dst->elem_count = groups;
    dst->byte_order = 0;
    return 0;
}

RC Qual4LegacyFunc(void *, const VFunctionInfo *, VLegacyBlobResult *rslt, const BitBuffer *src) {
    uint64_t bytes = 0;
    if (!SourceBytes(src->elem_bits, src->elem_count, &bytes) || bytes < 4) return kBadCode;
    const uint8_t *in = src->base;
    const uint64_t n = LoadLE32(in);
    // Every group takes at least one code byte: refuse a count the code
    // cannot fill before making room for it.
    if (n % 4 != 0 || n / 4 > bytes - 4) return kBadCode;
    BitBuffer *out = rslt->dst;
    BitBufferWhack(out);
    RC rc = BitBufferMake(out, 32, n / 4);
    if (rc != 0) return rc;
    if (Qual4DecodeGroups(out->base, n / 4, in + 4, bytes - 4, kQual4DefaultA, kQual4DefaultB) !=
        n / 4)
        return kBadCode;
    return 0;
}

RC Qual4DecodeMake(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
                   const VFactoryParams *, const VFunctionParams *) {
    rslt->function.blob = Qual4BlobFunc;
    rslt->variant = vftBlob;
    return 0;
}

RC Qual4LegacyMake(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
                   const VFactoryParams *, const VFunctionParams *) {
    rslt->function.legacy = Qual4LegacyFunc;
    rslt->variant = vftLegacyBlob;
    return 0;
}

}  // namespace

SIGNAL_DESCRIBE(ORVA_ZAV_qual4_decode, Qual4DecodeMake)
SIGNAL_DESCRIBE(ORVA_ZAV_qual4_decompress_v1, Qual4LegacyMake)
