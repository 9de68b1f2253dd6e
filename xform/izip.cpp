/*
 * Stores a blob of integers as its minimum plus one deflate stream for each byte plane of the
 * differences that is not all zero, and restores it. The factories near the end resolve the
 * element type and leave it in self, as a table slot for the encoder and as a plain number for the
 * decoder. The blob functions then size the buffers, allocate one scratch byte per element and
 * carry the plane mask and the minimum through the blob header, op first and argument second.
 * IzipEncode and IzipDecode dispatch on the type index to the templates that do the arithmetic. A
 * header of version 0 is passed on to the legacy decoder.
 */
#include "xform/izip.h"

#include <cstring>
#include <type_traits>

#include "engine/transform_protocol.h"
#include "runtime/memory.h"
#include "xform/legacy_izip.h"
#include "xform/xform.h"
#include "xform/zlib_oneshot.h"

namespace {

constexpr RC WexExecRC(uint32_t object, uint32_t state) {
    return RC(rcWEX, rcFunction, rcExecuting, object, state);
}

// Because a full output maps to success here, Encode has to look at the size as well as at the RC
// to notice a plane that did not fit.
constexpr ZlibOutcomeRCs kPlaneDeflateRCs = {
    WexExecRC(rcMemory, rcExhausted),  // init_memory
    WexExecRC(rcParam, rcInvalid),     // init_param
    WexExecRC(rcSelf, rcUnexpected),   // init_other
    0,                                 // full: ends the encoder with nothing written
    WexExecRC(rcSelf, rcUnexpected),   // cut
    WexExecRC(rcSelf, rcUnexpected),   // data
    WexExecRC(rcSelf, rcUnexpected),   // memory
    WexExecRC(rcSelf, rcUnexpected),   // other
    WexExecRC(rcSelf, rcUnexpected),   // end
};

// The room is exactly one plane: running out of it or of input both mean
// the plane is not what was stored.
constexpr ZlibOutcomeRCs kPlaneInflateRCs = {
    WexExecRC(rcMemory, rcExhausted),    // init_memory
    WexExecRC(rcNoObj, rcUnexpected),    // init_param
    WexExecRC(rcNoObj, rcUnexpected),    // init_other
    WexExecRC(rcData, rcCorrupt),        // full
    WexExecRC(rcData, rcCorrupt),        // cut
    WexExecRC(rcData, rcCorrupt),        // data
    XformExecRC(rcMemory, rcExhausted),  // memory
    WexExecRC(rcNoObj, rcUnexpected),    // other
    WexExecRC(rcData, rcCorrupt),        // end
};

// zlib's tightest and slowest level, with its default strategy. Neither is recorded, since
// inflating does not depend on them.
constexpr int kLevel = 9;
constexpr int kStrategy = 0;

// i counts elements, not bytes. The copy goes through memcpy, so base needs no particular
// alignment.
template <class T>
T LoadElem(const void *base, uint64_t i) {
    T v;
    std::memcpy(&v, static_cast<const uint8_t *>(base) + i * sizeof(T), sizeof v);
    return v;
}
template <class T>
void StoreElem(void *base, uint64_t i, T v) {
    std::memcpy(static_cast<uint8_t *>(base) + i * sizeof(T), &v, sizeof v);
}

// S is the element type as stored (signed or not); U its unsigned twin.
template <class S>
RC Encode(uint8_t *scratch, void *dst, uint64_t capacity, uint64_t *written, int64_t *minimum,
          uint8_t *mask, const void *src, uint64_t n) {
    using U = std::make_unsigned_t<S>;
    // Reads element 0 unconditionally, so n must be at least 1; IzipEncode returns before this for
    // n == 0.
    S m = LoadElem<S>(src, 0);
    for (uint64_t i = 1; i < n; ++i) {
        S v = LoadElem<S>(src, i);
        if (v < m) m = v;
    }
    *minimum = static_cast<int64_t>(m);  // sign- or zero-extends by S
    uint64_t out = 0;
    uint8_t bits = 0;
    // Planes past the element's bytes are all zero and never stored.
    for (unsigned k = 0; k < sizeof(U); ++k) {
        uint8_t any = 0;
        for (uint64_t i = 0; i < n; ++i) {
            // The subtraction is done unsigned, so the full span of a signed type fits: for
            // int8_t, 127 - (-128) gives 255. The outer cast drops the bits that promotion to int
            // adds for narrow types. The values -3, 0, 5 become 0, 3, 8 and need plane 0 only.
            U d = static_cast<U>(static_cast<U>(LoadElem<S>(src, i)) - static_cast<U>(m));
            uint8_t b = static_cast<uint8_t>(d >> (8 * k));
            scratch[i] = b;
            any |= b;
        }
        // An all-zero plane costs no output. Its clear mask bit is enough, as Decode starts from
        // zeroed elements.
        if (any == 0) continue;
        bits |= uint8_t(1u << k);
        uint64_t size = 0;
        // Each plane gets only the room that the earlier ones left.
        RC rc = ZlibDeflateOnce(static_cast<uint8_t *>(dst) + out, capacity - out, &size, scratch,
                                n, kLevel, kStrategy, kPlaneDeflateRCs);
        if (rc != 0) return rc;
        // Earlier planes may already be in dst and *minimum is set, so *written, still 0, is what
        // tells the caller to discard the result.
        if (size == 0) return 0;  // does not fit: nothing written
        out += size;
    }
    *written = out;
    *mask = bits;
    // When all elements are equal, every difference is 0, no plane is stored and *written is 0,
    // which reads the same as an output that did not fit.
    return 0;
}

// Rebuilds the differences plane by plane in dst and adds the minimum in a last pass.
template <class U>
RC Decode(uint8_t *scratch, void *dst, uint64_t n, int64_t minimum, uint8_t mask, const void *src,
          uint64_t size) {
    static_assert(std::is_unsigned_v<U>);
    // Planes are ORed in, so the bytes of planes that were not stored must already be zero.
    if (n != 0) std::memset(dst, 0, n * sizeof(U));
    const uint8_t *in = static_cast<const uint8_t *>(src);
    uint64_t p = 0;
    // Runs over all eight mask bits, not just sizeof(U) of them: a plane too high for the element
    // still occupies input that has to be passed.
    for (unsigned k = 0; k < 8; ++k) {
        if ((mask & (1u << k)) == 0) continue;
        uint64_t got = 0, used = 0;
        RC rc = ZlibInflateOnce(scratch, n, &got, in + p, size - p, &used, kZlibRawWindow,
                                kPlaneInflateRCs);
        if (rc != 0) return rc;
        // A short plane would leave old scratch bytes in the result.
        if (got != n) return WexExecRC(rcData, rcCorrupt);
        // The streams carry no lengths, so the start of the next one is known only from what
        // inflating this one consumed.
        p += used;
        // Planes past the element's bytes only move the input on.
        if (k >= sizeof(U)) continue;
        // Plane bytes 0x08 (k = 0) and 0x02 (k = 1) of one element combine to 0x0208.
        for (uint64_t i = 0; i < n; ++i)
            StoreElem<U>(dst, i, static_cast<U>(LoadElem<U>(dst, i) | (U(scratch[i]) << (8 * k))));
    }
    // Only the low bits of the minimum matter, since the sum wraps at the element width. For 8
    // bits, -3 becomes 0xFD, and 0xFD + 8 = 0x105 is stored as 0x05.
    U base = static_cast<U>(static_cast<uint64_t>(minimum));
    for (uint64_t i = 0; i < n; ++i)
        StoreElem<U>(dst, i, static_cast<U>(LoadElem<U>(dst, i) + base));
    return 0;
}

}  // namespace

// A signed 32-bit type has width index 2 and gives 2 * 2 + 1 = 5, which is izipI32.
int IzipTypeIndex(const VTypeDescriptor &desc) {
    if (desc.domain != vtdUint && desc.domain != vtdInt) return -1;
    int w = XformWidthIndex(desc.intrinsic_bits);
    if (w < 0) return -1;
    return 2 * w + (desc.domain == vtdInt ? 1 : 0);
}

// The outputs are cleared before anything else, so every early return leaves zeros in them and not
// the caller's old values.
RC IzipEncode(uint32_t type, uint8_t *scratch, void *dst, uint64_t capacity, uint64_t *written,
              int64_t *minimum, uint8_t *mask, const void *src, uint64_t n) {
    *written = 0;
    *minimum = 0;
    *mask = 0;
    if (n == 0) return 0;  // nothing to store: does not fit
    switch (type) {
    case izipU8:
        return Encode<uint8_t>(scratch, dst, capacity, written, minimum, mask, src, n);
    case izipI8:
        return Encode<int8_t>(scratch, dst, capacity, written, minimum, mask, src, n);
    case izipU16:
        return Encode<uint16_t>(scratch, dst, capacity, written, minimum, mask, src, n);
    case izipI16:
        return Encode<int16_t>(scratch, dst, capacity, written, minimum, mask, src, n);
    case izipU32:
        return Encode<uint32_t>(scratch, dst, capacity, written, minimum, mask, src, n);
    case izipI32:
        return Encode<int32_t>(scratch, dst, capacity, written, minimum, mask, src, n);
    case izipU64:
        return Encode<uint64_t>(scratch, dst, capacity, written, minimum, mask, src, n);
    case izipI64:
        return Encode<int64_t>(scratch, dst, capacity, written, minimum, mask, src, n);
    default:
        return WexExecRC(rcParam, rcInvalid);
    }
}

RC IzipDecode(uint32_t type, uint8_t *scratch, void *dst, uint64_t n, int64_t minimum, uint8_t mask,
              const void *src, uint64_t size) {
    // Signed and unsigned decoders of one width write the same bits.
    switch (type) {
    case izipU8:
    case izipI8:
        return Decode<uint8_t>(scratch, dst, n, minimum, mask, src, size);
    case izipU16:
    case izipI16:
        return Decode<uint16_t>(scratch, dst, n, minimum, mask, src, size);
    case izipU32:
    case izipI32:
        return Decode<uint32_t>(scratch, dst, n, minimum, mask, src, size);
    case izipU64:
    case izipI64:
        return Decode<uint64_t>(scratch, dst, n, minimum, mask, src, size);
    default:
        return WexExecRC(rcParam, rcInvalid);
    }
}

// ---- the exported functions ----

namespace {

using IzipEncoder = RC (*)(uint8_t *scratch, void *dst, uint64_t capacity, uint64_t *written,
                           int64_t *minimum, uint8_t *mask, const void *src, uint64_t n);

// Fixes the type index at compile time, which gives each type a function of the one signature
// kEncoders holds.
template <uint32_t kType>
RC EncodeAs(uint8_t *scratch, void *dst, uint64_t capacity, uint64_t *written, int64_t *minimum,
            uint8_t *mask, const void *src, uint64_t n) {
    return IzipEncode(kType, scratch, dst, capacity, written, minimum, mask, src, n);
}

// In type-index order; the encoder's self is its slot.
constexpr IzipEncoder kEncoders[izipTypeCount] = {
    EncodeAs<izipU8>,  EncodeAs<izipI8>,  EncodeAs<izipU16>, EncodeAs<izipI16>,
    EncodeAs<izipU32>, EncodeAs<izipI32>, EncodeAs<izipU64>, EncodeAs<izipI64>,
};

constexpr RC kDoesNotFit = XformExecRC(rcBuffer, rcInsufficient);

RC IzipBlob(void *self, const VFunctionInfo *, VBlobFuncDst *dst, const VBlobFuncSrc *src,
            VBlobHeader *hdr) {
    // self is the address of a kEncoders slot, set by IzipFactory, and not the function pointer
    // itself.
    IzipEncoder encoder = *static_cast<const IzipEncoder *>(self);
    // IunzipBlob reads a mask and a minimum only for version 1; with 0 it would take the data for
    // the legacy format.
    VBlobHeaderSetVersion(hdr, 1);
    uint64_t dst_bits = 0;
    if (__builtin_mul_overflow(dst->elem_bits, dst->elem_count, &dst_bits)) return kDoesNotFit;
    // Rounds up without adding 7 first, which could wrap: 17 bits give 2 + 1 = 3 bytes.
    uint64_t capacity = dst_bits / 8 + (dst_bits % 8 != 0);
    uint64_t n = src->elem_count;
    if (n == 0) return kDoesNotFit;  // nothing to read a minimum from
    // One byte per element is enough at any width, because only one plane is held at a time.
    auto *scratch = static_cast<uint8_t *>(MemAlloc(n));
    if (scratch == nullptr) return XformExecRC(rcMemory, rcExhausted);
    uint64_t written = 0;
    int64_t minimum = 0;
    uint8_t mask = 0;
    RC rc = encoder(scratch, dst->base, capacity, &written, &minimum, &mask, src->base, n);
    MemFree(scratch);
    // Any encoder failure, zlib errors included, is reported as not fitting, and so is the empty
    // result of equal elements.
    if (rc != 0 || written == 0) return kDoesNotFit;
    // IunzipBlob reads the op before the argument.
    rc = VBlobHeaderAddOp(hdr, mask);
    if (rc == 0) rc = VBlobHeaderAddArg(hdr, minimum);
    if (rc != 0) return rc;
    // The output is described as single bits, so 10 bytes become 80 elements.
    dst->elem_bits = 1;
    dst->elem_count = written * 8;
    dst->byte_order = vboNative;
    return 0;
}

RC IunzipBlob(void *self, const VFunctionInfo *info, VBlobFuncDst *dst, const VBlobFuncSrc *src,
              VBlobHeader *hdr) {
    // Here self is the type index cast to a pointer by IunzipFactory. It must not be dereferenced.
    uint32_t type = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(self));
    uint8_t version = VBlobHeaderVersion(hdr);
    if (version == 0) return LegacyIzipDecode(type, info, dst, src);
    if (version != 1) return RC(rcWEX, rcFunction, rcExecuting, rcParam, rcBadVersion);
    uint8_t mask = 0;
    int64_t minimum = 0;
    RC rc = VBlobHeaderNextOp(hdr, &mask);
    if (rc == 0) rc = VBlobHeaderNextArg(hdr, &minimum);
    if (rc != 0) return rc;
    // The header holds no element count, so the destination's count decides how long each plane
    // must be.
    uint64_t n = dst->elem_count;
    uint64_t src_bits = 0;
    if (__builtin_mul_overflow(src->elem_bits, src->elem_count, &src_bits))
        return RC(rcWEX, rcFunction, rcExecuting, rcData, rcCorrupt);
    // Asks for at least one byte, so that a null from an empty request cannot be mistaken for
    // exhausted memory.
    auto *scratch = static_cast<uint8_t *>(MemAlloc(n == 0 ? 1 : n));
    if (scratch == nullptr) return XformExecRC(rcMemory, rcExhausted);
    dst->byte_order = vboNative;
    rc = IzipDecode(type, scratch, dst->base, n, minimum, mask, src->base,
                    src_bits / 8 + (src_bits % 8 != 0));
    MemFree(scratch);
    return rc;
}

// The encoder's type comes from its single argument, whereas IunzipFactory takes it from the
// requested result type. Both fill in function and variant before checking the type, so these are
// set even on failure.
RC IzipFactory(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
               const VFactoryParams *, const VFunctionParams *dp) {
    rslt->function.blob = IzipBlob;
    rslt->variant = vftBlob;
    int type = dp != nullptr && dp->argc == 1 ? IzipTypeIndex(dp->argv[0].desc) : -1;
    if (type < 0) return XformFactoryRC(rcWEX, rcParam, rcInvalid);
    // The cast only satisfies the type of self; the table is constant and IzipBlob just reads from
    // it.
    rslt->self = const_cast<IzipEncoder *>(&kEncoders[type]);
    return 0;
}

RC IunzipFactory(const void *, const VFactoryInfo *info, VFunctionDescriptor *rslt,
                 const VFactoryParams *, const VFunctionParams *) {
    rslt->function.blob = IunzipBlob;
    rslt->variant = vftBlob;
    int type = info != nullptr ? IzipTypeIndex(info->desc) : -1;
    if (type < 0) return XformFactoryRC(rcWEX, rcParam, rcInvalid);
    // No storage stands behind this self, so nothing has to be freed with the function.
    rslt->self = reinterpret_cast<void *>(static_cast<uintptr_t>(type));
    return 0;
}

}  // namespace

XFORM_DESCRIBE(wex_izip, IzipFactory, kXformInterfaceV2)
XFORM_DESCRIBE(wex_iunzip, IunzipFactory, kXformInterfaceV2)
