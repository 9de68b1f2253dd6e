// Decoding of the four-quality code and its exports.
#include "domain/qual4.h"

#include "domain/signal_export.h"
#include "runtime/bit_buffer.h"
#include "runtime/byte_order.h"

namespace {

// What each code byte starts: its form, its length, and for the one-byte
// forms the channel of the pair value and the constant it is taken from.
enum : uint8_t { kFour, kConst, kPair, kInvalid };

struct CodeForm {
    uint8_t kind[256];
    uint8_t length[256];
    uint8_t pair_shift[256];  // bit position of the pair's channel
    uint8_t pair_base[256];   // pair = base - d: 0, 1 or -1
    uint32_t four_mask[256], q_mask[256], r_mask[256], pair_mask[256];  // all ones for the form
};

constexpr CodeForm MakeCodeForm() {
    CodeForm f{};
    for (int c = 0; c < 256; ++c) {
        if (c <= 80) {
            f.kind[c] = kFour;
            f.length[c] = 4;
            f.four_mask[c] = ~0u;
        } else if (c <= 'R') {
            f.kind[c] = kConst;
            f.length[c] = 1;
            (c == 'Q' ? f.q_mask : f.r_mask)[c] = ~0u;
        } else if (c <= '[') {
            const int form = c - 'S';
            f.kind[c] = kPair;
            f.length[c] = 2;
            f.pair_shift[c] = uint8_t(8 * (1 + form % 3));
            f.pair_base[c] = uint8_t(form / 3 == 0 ? 0 : form / 3 == 1 ? 1 : 255);
            f.pair_mask[c] = ~0u;
        } else {
            f.kind[c] = kInvalid;
        }
    }
    return f;
}

constexpr CodeForm kForm = MakeCodeForm();

// q0 in the low byte: the group as its four bytes read in order.
uint32_t GroupWord(uint8_t q0, uint8_t q1, uint8_t q2, uint8_t q3) {
    return uint32_t(q0) | uint32_t(q1) << 8 | uint32_t(q2) << 16 | uint32_t(q3) << 24;
}

// Subtracts 40 from each byte of w, modulo 256 each.
uint32_t Minus40Each(uint32_t w) {
    constexpr uint32_t kHigh = 0x80808080u, k40 = 0x28282828u;
    return ((w | kHigh) - k40) ^ ((w ^ ~k40) & kHigh);
}

}  // namespace

uint64_t Qual4DecodeGroups(uint8_t *dst, uint64_t groups, const uint8_t *code, uint64_t code_bytes,
                           int8_t a, int8_t b) {
    const uint8_t A = uint8_t(a), B = uint8_t(b);
    const uint32_t five = 0xFBFBFBFBu, r_group = GroupWord(B, A, A, A);
    const uint32_t a_rest = GroupWord(0, A, A, A);
    uint64_t done = 0, i = 0;
    // While four bytes remain every form can be read as one word, without
    // branching on the form.
    while (done < groups && code_bytes - i >= 4) {
        const uint8_t c = code[i];
        const uint8_t kind = kForm.kind[c];
        if (kind == kInvalid) return 0;
        const uint32_t w = LoadLE32(code + i);
        const uint8_t d = uint8_t((w >> 8) - 40);
        const unsigned shift = kForm.pair_shift[c];
        const uint32_t pair = uint8_t(kForm.pair_base[c] - d);
        const uint32_t paired = (a_rest & ~(0xFFu << shift)) | d | pair << shift;
        // Each form's group under its mask: selecting by masks keeps the
        // form out of the branches.
        const uint32_t g = (Minus40Each(w) & kForm.four_mask[c]) | (five & kForm.q_mask[c]) |
                           (r_group & kForm.r_mask[c]) | (paired & kForm.pair_mask[c]);
        StoreLE32(dst + done * 4, g);
        i += kForm.length[c];
        ++done;
    }
    // The last bytes, where a form may lack some of its own.
    while (done < groups && i < code_bytes) {
        const uint8_t c = code[i];
        const uint8_t kind = kForm.kind[c];
        if (kind == kInvalid) return 0;
        if (code_bytes - i < kForm.length[c]) break;
        uint32_t w = 0;
        for (unsigned k = 0; k < kForm.length[c]; ++k) w |= uint32_t(code[i + k]) << (8 * k);
        if (kind == kFour) {
            w = Minus40Each(w);
        } else if (kind == kConst) {
            w = c == 'Q' ? five : r_group;
        } else {
            const uint8_t d = uint8_t((w >> 8) - 40);
            const unsigned shift = kForm.pair_shift[c];
            w = (a_rest & ~(0xFFu << shift)) | d |
                uint32_t(uint8_t(kForm.pair_base[c] - d)) << shift;
        }
        StoreLE32(dst + done * 4, w);
        i += kForm.length[c];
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
