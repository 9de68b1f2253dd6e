#include "xform/rle.h"

#include <cstring>

#include "engine/transform_protocol.h"
#include "xform/xform.h"

namespace {

constexpr RC kNoFit = RC(rcWEX, rcFunction, rcExecuting, rcBuffer, rcInsufficient);
constexpr RC kCorrupt = RC(rcWEX, rcFunction, rcExecuting, rcData, rcCorrupt);

enum : uint8_t { kRunZero = 0, kRunOnes = 1, kRunByte = 2, kLiteral = 3 };

// The longest length one header holds; longer tokens are split in halves.
constexpr uint64_t kSplitLength = 0x4000000;

// Tokens up to this length are decoded with one fixed-size write.
constexpr uint64_t kShort = 32;

// The encoder's estimate of a header's size, used only to choose between
// tokens. Its thresholds are twice the header's own limits; stored streams
// were made with them, so they stay.
uint64_t LengthCost(uint64_t n) {
    if (n == 0) return 0;
    if (n < 64) return 1;
    if (n < 8192) return 2;
    if (n < 0x100000) return 3;
    if (n < 0x8000000) return 4;
    return 0;
}

struct Output {
    uint8_t *dst;
    uint64_t capacity;
    uint64_t pos;
};

// Emits one token of kind with length n (below kSplitLength); false when it
// would pass the capacity, and then nothing is written.
bool EmitOne(Output &out, uint8_t kind, uint64_t n, const uint8_t *payload) {
    uint8_t head[5];
    uint32_t size;
    const uint8_t top = uint8_t(kind << 6);
    if (n < 32) {
        head[0] = uint8_t(top | n);
        size = 1;
    } else if (n < 4096) {
        head[0] = uint8_t(top | 0x20 | (n >> 7));
        head[1] = uint8_t(n & 0x7F);
        size = 2;
    } else if (n < 0x80000) {
        head[0] = uint8_t(top | 0x20 | (n >> 14));
        head[1] = uint8_t(0x80 | ((n >> 7) & 0x7F));
        head[2] = uint8_t(n & 0x7F);
        size = 3;
    } else {
        head[0] = uint8_t(top | 0x20 | (n >> 21));
        head[1] = uint8_t(0x80 | ((n >> 14) & 0x7F));
        head[2] = uint8_t(0x80 | ((n >> 7) & 0x7F));
        head[3] = uint8_t(n & 0x7F);
        size = 4;
    }
    if (kind == kRunByte) head[size++] = payload[0];
    const uint64_t body = kind == kLiteral ? n : 0;
    const uint64_t room = out.capacity - out.pos;
    if (size > room || body > room - size) return false;
    std::memcpy(out.dst + out.pos, head, size);
    if (body != 0) std::memcpy(out.dst + out.pos + size, payload, body);
    out.pos += size + body;
    return true;
}

// A token of any length: long ones become two of half the length (for a
// literal, the second half's bytes follow the first's). All or nothing.
bool Emit(Output &out, uint8_t kind, uint64_t n, const uint8_t *payload) {
    if (n < kSplitLength) return EmitOne(out, kind, n, payload);
    const uint64_t mark = out.pos;
    const uint64_t half = n / 2;
    if (Emit(out, kind, half, payload) &&
        Emit(out, kind, n - half, kind == kLiteral ? payload + half : payload))
        return true;
    out.pos = mark;
    return false;
}

bool EmitRest(Output &out, const uint8_t *bytes, uint64_t n) {
    const uint64_t room = out.capacity - out.pos;
    if (room < 1 || n > room - 1) return false;
    out.dst[out.pos] = 0xC0;
    std::memcpy(out.dst + out.pos + 1, bytes, n);
    out.pos += 1 + n;
    return true;
}

// Pending bytes before a run: a lone 0x00 or 0xFF is a run of one, anything
// else a literal.
bool EmitPending(Output &out, const uint8_t *bytes, uint64_t n) {
    if (n == 1 && (bytes[0] == 0x00 || bytes[0] == 0xFF))
        return Emit(out, bytes[0] == 0 ? kRunZero : kRunOnes, 1, bytes);
    return Emit(out, kLiteral, n, bytes);
}

bool EmitRun(Output &out, const uint8_t *value, uint64_t n) {
    const uint8_t kind = *value == 0x00 ? kRunZero : *value == 0xFF ? kRunOnes : kRunByte;
    return Emit(out, kind, n, value);
}

}  // namespace

RC RunLengthEncodeBytes(const uint8_t *src, uint64_t n, uint8_t *dst, uint64_t capacity,
                        uint64_t *written) {
    *written = 0;
    if (n == 0) return kNoFit;
    Output out{dst, capacity, 0};
    uint64_t s = 0;  // start of the bytes not yet written
    bool open = false;
    uint64_t r = 0;  // start of the open run
    // Where a token that did not fit begins: from there on, one rest literal.
    uint64_t failed_at = n;
    for (uint64_t p = 1; p < n; ++p) {
        if (src[p] == src[p - 1]) {
            if (!open) {
                open = true;
                r = p - 1;
            }
            continue;
        }
        if (!open) continue;
        const uint64_t run = p - r, pending = r - s;
        const bool lone_fill = pending == 1 && (src[s] == 0x00 || src[s] == 0xFF);
        const uint64_t pending_cost = lone_fill ? 1 : LengthCost(pending) + pending;
        const bool fill = src[r] == 0x00 || src[r] == 0xFF;
        const uint64_t run_cost = LengthCost(run) + (fill ? 0 : 1);
        open = false;
        // Merging the run into the literal when that costs no more (ties merge).
        if (pending > 0 && pending_cost + run_cost >= LengthCost(p - s) + (p - s)) continue;
        if (pending > 0 && !EmitPending(out, src + s, pending)) {
            failed_at = s;
            break;
        }
        if (!EmitRun(out, src + r, run)) {
            failed_at = r;
            break;
        }
        s = p;
    }
    if (failed_at == n) {
        if (!open) {
            failed_at = s;
        } else if (r > s && !EmitPending(out, src + s, r - s)) {
            failed_at = s;
        } else if (!EmitRun(out, src + r, n - r)) {
            failed_at = r;
        }
    }
    if (failed_at != n && !EmitRest(out, src + failed_at, n - failed_at)) return kNoFit;
    *written = out.pos;
    return 0;
}

RC RunLengthDecodeBytes(const uint8_t *src, uint64_t n, uint8_t *dst, uint64_t capacity) {
    uint64_t i = 0, o = 0;
    while (i < n) {
        const uint8_t first = src[i++];
        const uint8_t kind = first >> 6;
        uint64_t length = first & 0x1F;
        bool more = (first & 0x20) != 0;
        for (int extra = 0; more; ++extra) {
            if (i == n) goto end;
            const uint8_t b = src[i++];
            length = (length << 7) | (b & 0x7F);
            more = (b & 0x80) != 0;
            if (more && extra == 2) return kCorrupt;
        }
        if (kind == kLiteral && length == 0) {
            const uint64_t rest = n - i;
            if (rest > capacity - o) return kCorrupt;
            std::memcpy(dst + o, src + i, rest);
            o += rest;
            break;
        }
        if (length > capacity - o) return kCorrupt;
        // Short tokens are written as one fixed-size block when there is room:
        // the bytes past the token are overwritten by the next one or by the
        // final zeroing.
        const bool block = length <= kShort && capacity - o >= kShort;
        if (kind != kLiteral) {
            uint8_t value = kind == kRunZero ? 0x00 : 0xFF;
            if (kind == kRunByte) {
                if (i == n) goto end;
                value = src[i++];
            }
            if (block)
                std::memset(dst + o, value, kShort);
            else
                std::memset(dst + o, value, length);
        } else if (block && n - i >= kShort) {
            std::memcpy(dst + o, src + i, kShort);
            i += length;
        } else {
            // A literal cut by the stream's end keeps the bytes that are there.
            const uint64_t have = length < n - i ? length : n - i;
            std::memcpy(dst + o, src + i, have);
            i += have;
            if (have < length) {
                o += have;
                goto end;
            }
        }
        o += length;
    }
end:
    // The engine's buffer is not cleared: bytes the stream does not reach
    // would otherwise be whatever it held.
    std::memset(dst + o, 0, capacity - o);
    return 0;
}

// The blob functions: the codec sees a blob as ceil(bits / 8) bytes,
// whatever its element type.

namespace {

// ceil(bits * count / 8), false when the product does not fit in 64 bits.
bool ByteSize(uint64_t bits, uint64_t count, uint64_t *bytes) {
    uint64_t total;
    if (__builtin_mul_overflow(bits, count, &total)) return false;
    *bytes = total / 8 + (total % 8 != 0);
    return true;
}

RC RunLengthEncodeBlob(void *, const VFunctionInfo *, VBlobFuncDst *dst, const VBlobFuncSrc *src,
                       VBlobHeader *hdr) {
    VBlobHeaderSetVersion(hdr, 0);
    uint64_t n, capacity, written;
    if (!ByteSize(src->elem_bits, src->elem_count, &n) ||
        !ByteSize(dst->elem_bits, dst->elem_count, &capacity))
        return kNoFit;
    RC rc = RunLengthEncodeBytes(static_cast<const uint8_t *>(src->base), n,
                                 static_cast<uint8_t *>(dst->base), capacity, &written);
    if (rc != 0) return rc;
    dst->elem_bits = 1;
    dst->elem_count = written * 8;
    dst->byte_order = 0;
    return 0;
}

RC RunLengthDecodeBlob(void *, const VFunctionInfo *, VBlobFuncDst *dst, const VBlobFuncSrc *src,
                       VBlobHeader *) {
    uint64_t n, capacity;
    if (!ByteSize(src->elem_bits, src->elem_count, &n) ||
        !ByteSize(dst->elem_bits, dst->elem_count, &capacity))
        return kCorrupt;
    return RunLengthDecodeBytes(static_cast<const uint8_t *>(src->base), n,
                                static_cast<uint8_t *>(dst->base), capacity);
}

RC RunLengthEncodeMake(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
                       const VFactoryParams *, const VFunctionParams *) {
    rslt->function.blob = RunLengthEncodeBlob;
    rslt->variant = vftBlob;
    return 0;
}

RC RunLengthDecodeMake(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
                       const VFactoryParams *, const VFunctionParams *) {
    rslt->function.blob = RunLengthDecodeBlob;
    rslt->variant = vftBlob;
    return 0;
}

}  // namespace

XFORM_DESCRIBE(wex_rlencode, RunLengthEncodeMake, kXformInterfaceV1)
XFORM_DESCRIBE(wex_rldecode, RunLengthDecodeMake, kXformInterfaceV1)
