// Calls a decoding transform the way the engine does for a stored blob: the
// factory found through its exported descriptor and run with a result type,
// then the blob function over the stored bytes with the blob's header frame.
//
// An input is the frame, then the stored bytes:
//   byte 0      a choice the target reads (a result type)
//   byte 1      frame version
//   bytes 2-4   source size (u24 LE, bits 0-19 used): the destination's bytes
//   byte 5      op count k (at most 16), then k op bytes
//   next byte   argument count a (at most 16), then a x i64 LE
//   the rest    the stored bytes
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/blob.h"
#include "engine/blob_header.h"
#include "engine/transform_protocol.h"
#include "fuzz/fuzz_support.h"
#include "runtime/byte_order.h"
#include "schema/factory_descriptor.h"

namespace fuzz {

struct StoredFrame {
    uint8_t choice = 0;
    uint8_t version = 0;
    uint32_t source_size = 0;
    std::vector<uint8_t> ops;
    std::vector<int64_t> args;
    const uint8_t *payload = nullptr;
    size_t payload_size = 0;
};

inline bool ParseFrame(const uint8_t *p, size_t size, StoredFrame *f) {
    if (size < 7) return false;
    f->choice = p[0];
    f->version = p[1];
    // Up to 1 MiB, so a claimed size does not make every run slow.
    f->source_size = (uint32_t(p[2]) | uint32_t(p[3]) << 8 | uint32_t(p[4]) << 16) & 0xFFFFF;
    size_t at = 5;
    uint32_t k = p[at++] % 17;
    if (size - at < k) return false;
    f->ops.assign(p + at, p + at + k);
    at += k;
    if (size - at < 1) return false;
    uint32_t a = p[at++] % 17;
    if ((size - at) / 8 < a) return false;
    for (uint32_t i = 0; i < a; ++i, at += 8) f->args.push_back(int64_t(LoadLE64(p + at)));
    f->payload = p + at;
    f->payload_size = size - at;
    return true;
}

// The function of a descriptor export, made for the result type given.
struct Transform {
    VFunctionDescriptor fd{};
    RC rc = RC(rcXF, rcFunction, rcConstructing, rcFunction, rcNotFound);
    Transform(VFactoryDescriptorFn describe, VTypeDescriptor result,
              const VFunctionParams *dp = nullptr, const VFactoryParams *cp = nullptr) {
        VFactoryDescriptor desc{};
        if (describe(&desc) != 0 || desc.factory == nullptr) return;
        VFactoryInfo info{};
        info.desc = result;
        const VFactoryParams no_consts{};
        const VFunctionParams no_args{};
        rc = desc.factory(desc.self, &info, &fd, cp != nullptr ? cp : &no_consts,
                          dp != nullptr ? dp : &no_args);
    }
    ~Transform() {
        if (fd.whack != nullptr) fd.whack(fd.self);
    }
};

// The blob call: source bytes in a heap copy of exactly their size, the
// destination exactly the frame's source size, seen as dst_bits elements.
// A function must not claim more than the destination holds.
// A legacy blob function gets the stored bytes alone and sizes its own
// output; the engine checks that output against the buffer afterwards.
inline RC DecodeLegacyBlob(const Transform &t, const StoredFrame &f, VTypeDescriptor result) {
    BitBuffer src{}, dst{};
    RC rc = BitBufferMake(&src, 8, f.payload_size);
    if (rc == 0 && f.payload_size != 0) std::memcpy(src.base, f.payload, f.payload_size);
    if (rc == 0) rc = BitBufferMake(&dst, 8, 0);
    if (rc == 0) {
        VFunctionInfo info{};
        info.desc = result;
        VLegacyBlobResult out{&dst, vboLittleEndian};
        rc = t.fd.function.legacy(t.fd.self, &info, &out, &src);
    }
    BitBufferWhack(&dst);
    BitBufferWhack(&src);
    return rc;
}

inline RC DecodeBlob(const Transform &t, const StoredFrame &f, VTypeDescriptor result,
                     uint32_t dst_bits) {
    if (t.rc != 0 || t.fd.function.any == nullptr) return t.rc;
    if (t.fd.variant == vftLegacyBlob) return DecodeLegacyBlob(t, f, result);
    if (t.fd.variant != vftBlob) return t.rc;
    VBlobHeader *hdr = VBlobHeaderMakeStandalone(f.version, 0, 0, int64_t(f.source_size));
    if (hdr == nullptr) return RC(rcXF, rcFunction, rcExecuting, rcMemory, rcExhausted);
    for (uint8_t op : f.ops) VBlobHeaderAddOp(hdr, op);
    for (int64_t arg : f.args) VBlobHeaderAddArg(hdr, arg);
    Input src(f.payload, f.payload_size);
    std::unique_ptr<uint8_t[]> dst(new uint8_t[f.source_size == 0 ? 1 : f.source_size]);
    VFunctionInfo info{};
    info.desc = result;
    VBlobFuncSrc s{8, f.payload_size, src.data(), vboNative};
    VBlobFuncDst d{dst_bits, uint64_t(f.source_size) * 8 / dst_bits, dst.get(), nullptr, vboNative};
    RC rc = t.fd.function.blob(t.fd.self, &info, &d, &s, hdr);
    if (rc == 0) {
        unsigned __int128 bits = (unsigned __int128)d.elem_bits * d.elem_count;
        if (bits > (unsigned __int128)f.source_size * 8) std::abort();
        if (d.elem_count > 0) {
            volatile uint8_t last = dst[size_t((bits + 7) / 8) - 1];
            (void)last;
        }
    }
    if (d.header != nullptr) VBlobHeaderRelease(d.header);
    VBlobHeaderRelease(hdr);
    return rc;
}

}  // namespace fuzz
