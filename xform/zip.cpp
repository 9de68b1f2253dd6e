/*
 * Compresses blobs to raw deflate, restores them, and decodes an older layout in which a bit count
 * precedes a zlib stream. An exported descriptor names a factory, the factory installs a blob
 * function, and that function turns element counts into byte sizes, calls a buffer kernel and
 * rewrites the destination's description. A bit length that is not a whole number of bytes travels
 * in the blob header, written by the compressor and read back by the decompressor. The compressor
 * alone carries state, the settings its factory allocates.
 */
#include "xform/zip.h"

#include <cstring>

#include "engine/transform_protocol.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"
#include "xform/xform.h"
#include "xform/zlib_oneshot.h"

namespace {

constexpr RC kUnexpected = XformExecRC(rcSelf, rcUnexpected);

// The entries are positional. The one for a full buffer must stay equal to kDoesNotFit, because
// ZipBlob compares against that value to tell lack of room from a real failure.
constexpr ZlibOutcomeRCs kDeflateRCs = {
    XformExecRC(rcMemory, rcExhausted),     // init_memory
    XformExecRC(rcParam, rcInvalid),        // init_param
    kUnexpected,                            // init_other
    XformExecRC(rcBuffer, rcInsufficient),  // full: does not fit
    kUnexpected,                            // cut
    kUnexpected,                            // data
    kUnexpected,                            // memory
    kUnexpected,                            // other
    kUnexpected,                            // end
};

// A stream that is cut or damaged reports corrupt data, while one that holds more than the
// destination can take reports insufficient memory. Both decoders pass these codes on unchanged.
constexpr ZlibOutcomeRCs kInflateRCs = {
    XformExecRC(rcMemory, rcExhausted),     // init_memory
    XformExecRC(rcNoObj, rcUnexpected),     // init_param
    XformExecRC(rcNoObj, rcUnexpected),     // init_other
    XformExecRC(rcMemory, rcInsufficient),  // full
    XformExecRC(rcData, rcCorrupt),         // cut
    XformExecRC(rcData, rcCorrupt),         // data
    XformExecRC(rcMemory, rcExhausted),     // memory
    XformExecRC(rcNoObj, rcUnexpected),     // other
    XformExecRC(rcData, rcCorrupt),         // end
};

}  // namespace

RC ZipDeflate(void *dst, uint64_t capacity, uint64_t *written, const void *src, uint64_t size,
              const ZipSettings &settings) {
    return ZlibDeflateOnce(dst, capacity, written, src, size, settings.level, settings.strategy,
                           kDeflateRCs);
}

RC ZipInflate(void *dst, uint64_t capacity, uint64_t *written, const void *src, uint64_t size,
              int window_bits) {
    uint64_t consumed = 0;
    RC rc = ZlibInflateOnce(dst, capacity, written, src, size, &consumed, window_bits, kInflateRCs);
    // The engine's buffers are not cleared: what the stream did not reach
    // must not show old memory.
    if (rc == 0 && *written < capacity)
        std::memset(static_cast<uint8_t *>(dst) + *written, 0, capacity - *written);
    return rc;
}

RC ZipUnzipBitCount(uint64_t capacity, int64_t arg, uint64_t *bits) {
    *bits = 0;
    // An empty destination is refused here because capacity - 1 would wrap around. With capacity 2
    // and argument 5 the result is 8 * 1 + 5 = 13 bits.
    if (capacity == 0 || arg < 1 || arg > 7) return XformExecRC(rcData, rcCorrupt);
    *bits = 8 * (capacity - 1) + uint64_t(arg);
    return 0;
}

RC OrvaUnzipBitCount(const void *src, uint64_t size, uint32_t *bits) {
    *bits = 0;
    // Besides guarding the load, this keeps the size - 4 in OrvaUnzipBlob from wrapping.
    if (size < 4) return XformExecRC(rcData, rcInsufficient);
    *bits = LoadLE32(src);
    return 0;
}

// ---- the exported functions ----

namespace {

constexpr RC kDoesNotFit = XformExecRC(rcBuffer, rcInsufficient);

// ceil(bits * count / 8), false when it cannot be held.
bool BlobBytes(uint64_t elem_bits, uint64_t elem_count, uint64_t *bytes) {
    uint64_t bits = 0;
    // Dividing first and then adding the remainder's byte avoids the bits + 7 that could overflow
    // near the top of the range: 13 bits give 1 + 1 = 2 bytes.
    if (__builtin_mul_overflow(elem_bits, elem_count, &bits)) return false;
    *bytes = bits / 8 + (bits % 8 != 0);
    return true;
}

RC ZipBlob(void *self, const VFunctionInfo *, VBlobFuncDst *dst, const VBlobFuncSrc *src,
           VBlobHeader *hdr) {
    const ZipSettings &settings = *static_cast<const ZipSettings *>(self);
    uint64_t bits = 0, n = 0, capacity = 0;
    if (__builtin_mul_overflow(src->elem_bits, src->elem_count, &bits) ||
        !BlobBytes(dst->elem_bits, dst->elem_count, &capacity))
        return kDoesNotFit;
    n = bits / 8 + (bits % 8 != 0);
    // Deflate works on whole bytes, so the header has to keep the bits used in the last one. 13
    // bits are compressed as 2 bytes with argument 5; 16 bits need no argument and get version 1.
    if (bits % 8 != 0) {
        VBlobHeaderSetVersion(hdr, 2);
        RC rc = VBlobHeaderAddArg(hdr, int64_t(bits % 8));
        if (rc != 0) return rc;
    } else {
        VBlobHeaderSetVersion(hdr, 1);
    }
    uint64_t written = 0;
    RC rc = ZipDeflate(dst->base, capacity, &written, src->base, n, settings);
    // Lack of room does not return yet: the destination is still described as 1-bit elements in
    // the source's byte order, and the zero in written then leads to kDoesNotFit below, with
    // elem_count left as it was.
    if (rc != 0 && rc != kDoesNotFit) return rc;
    dst->elem_bits = 1;
    dst->byte_order = src->byte_order;
    if (written == 0) return kDoesNotFit;
    dst->elem_count = written * 8;
    return 0;
}

RC UnzipBlob(void *, const VFunctionInfo *, VBlobFuncDst *dst, const VBlobFuncSrc *src,
             VBlobHeader *hdr) {
    constexpr RC kCorrupt = XformExecRC(rcData, rcCorrupt);
    uint8_t version = VBlobHeaderVersion(hdr);
    if (version != 1 && version != 2) return XformExecRC(rcParam, rcBadVersion);
    uint64_t n = 0, capacity = 0, written = 0;
    if (!BlobBytes(src->elem_bits, src->elem_count, &n)) return kCorrupt;
    if (version == 1) {
        // Version 1 keeps the destination's element size and count, so its capacity follows from
        // them directly.
        if (!BlobBytes(dst->elem_bits, dst->elem_count, &capacity)) return kCorrupt;
        dst->byte_order = src->byte_order;
        return ZipInflate(dst->base, capacity, &written, src->base, n, kZlibRawWindow);
    }
    int64_t arg = 0;
    RC rc = VBlobHeaderNextArg(hdr, &arg);
    if (rc != 0) return rc;
    uint64_t dst_bits = 0;
    if (__builtin_mul_overflow(dst->elem_count, dst->elem_bits, &dst_bits)) return kCorrupt;
    // The destination becomes a run of single bits, first with its full bit size and, once
    // inflation has succeeded, with the decoded count. dst_bits must be taken before these fields
    // are overwritten.
    dst->elem_count = dst_bits;
    dst->byte_order = src->byte_order;
    dst->elem_bits = 1;
    capacity = dst_bits / 8 + (dst_bits % 8 != 0);
    uint64_t decoded = 0;
    // A bad argument is refused before any byte is decoded.
    rc = ZipUnzipBitCount(capacity, arg, &decoded);
    if (rc != 0) return rc;
    rc = ZipInflate(dst->base, capacity, &written, src->base, n, kZlibRawWindow);
    if (rc != 0) return rc;
    dst->elem_count = decoded;
    return 0;
}

RC OrvaUnzipBlob(void *, const VFunctionInfo *, VLegacyBlobResult *rslt, const BitBuffer *src) {
    uint64_t size = 0;
    if (!BlobBytes(src->elem_bits, src->elem_count, &size)) return XformExecRC(rcData, rcCorrupt);
    uint32_t bits = 0;
    RC rc = OrvaUnzipBitCount(src->base, size, &bits);
    if (rc != 0) return rc;
    BitBuffer *dst = rslt->dst;
    uint64_t capacity = OrvaUnzipCapacity(bits);
    // Set before the resize, so that a capacity in bytes is also a number of elements. A count of
    // 24 bits asks for 3 + 64 = 67 bytes; the extra 64 let a stream somewhat longer than its count
    // still fit.
    dst->elem_bits = 8;
    rc = BitBufferResize(dst, capacity);
    if (rc != 0) return rc;
    uint64_t written = 0;
    // The stream starts after the 4-byte count. Bytes it does not reach are zeroed by ZipInflate,
    // so a count larger than the stream reads as zeros.
    rc = ZipInflate(dst->base, capacity, &written, src->base + 4, size - 4, kZlibWrappedWindow);
    if (rc != 0) return rc;
    dst->elem_bits = 1;
    dst->elem_count = bits;  // the stored count, whatever the stream held
    return 0;
}

// The first element of constant i, as a signed 32-bit integer.
bool ConstantI32(const VFactoryParams *cp, uint32_t i, int32_t *v) {
    const VFactoryParam &p = cp->argv[i];
    if (p.data == nullptr || p.count == 0) return false;
    // Copying puts no alignment demand on the constant's data.
    std::memcpy(v, p.data, sizeof *v);
    return true;
}

RC ZipFactory(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
              const VFactoryParams *cp, const VFunctionParams *) {
    ZipSettings settings{0, 9};
    uint32_t argc = cp != nullptr ? cp->argc : 0;
    if (argc >= 1) {
        // The unsigned comparison refuses negatives as well as values above 3, since -1 becomes a
        // very large number.
        if (!ConstantI32(cp, 0, &settings.strategy) || uint32_t(settings.strategy) > 3)
            return XformFactoryRC(rcXF, rcParam, rcInvalid);
    }
    if (argc >= 2) {
        // -1 is allowed because zlib takes it as its default level.
        if (!ConstantI32(cp, 1, &settings.level) || settings.level < -1 || settings.level > 9)
            return XformFactoryRC(rcXF, rcRange, rcInvalid);
    }
    // Allocated after the checks, so a refused constant leaves nothing to release. From here the
    // record belongs to the descriptor, whose whack frees it.
    auto *self = static_cast<ZipSettings *>(MemAlloc(sizeof(ZipSettings)));
    if (self == nullptr) return XformFactoryRC(rcXF, rcMemory, rcExhausted);
    *self = settings;
    rslt->self = self;
    rslt->whack = MemFree;
    rslt->function.blob = ZipBlob;
    rslt->variant = vftBlob;
    return 0;
}

RC UnzipFactory(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
                const VFactoryParams *, const VFunctionParams *) {
    // Self and whack are not written, which relies on the caller passing a zeroed descriptor.
    rslt->function.blob = UnzipBlob;
    rslt->variant = vftBlob;
    return 0;
}

RC OrvaUnzipFactory(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
                    const VFactoryParams *, const VFunctionParams *) {
    rslt->function.legacy = OrvaUnzipBlob;
    // The variant has to match the member of function that was set, here the legacy one.
    rslt->variant = vftLegacyBlob;
    return 0;
}

}  // namespace

XFORM_DESCRIBE(wex_zip, ZipFactory, kXformInterfaceV1)
XFORM_DESCRIBE(wex_unzip, UnzipFactory, kXformInterfaceV1)
XFORM_DESCRIBE(ORVA_unzip, OrvaUnzipFactory, kXformInterfaceV1)
