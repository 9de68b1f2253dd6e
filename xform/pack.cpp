// Bit packing transforms: integers of whole 8- to 64-bit elements to narrow
// bit fields (wex_pack) and back (wex_unpack, ORVA_unpack). The bit order and
// every width check are the bit packing routines'; these only work out the
// widths and sizes.
#include <cstring>
#include <type_traits>

#include "engine/transform_protocol.h"
#include "runtime/bit_pack.h"
#include "runtime/memory.h"
#include "xform/xform.h"

namespace {

// Self of wex_pack: the first parameter's type and the packed field width
// (the result is B1[*]: its dimension is the bits per field). The domain is
// kept and not read.
struct PackSelf {
    uint32_t in_bits;
    uint32_t in_dim;
    uint32_t in_domain;
    uint32_t packed;
};
static_assert(sizeof(PackSelf) == 16);

// Self of wex_unpack and ORVA_unpack.
struct UnpackSelf {
    VTypeDescriptor in;
    VTypeDescriptor out;
    uint32_t packed;
};
static_assert(sizeof(UnpackSelf) == 28);

constexpr RC kNoMemory = XformFactoryRC(rcWEX, rcMemory, rcExhausted);
constexpr RC kBadShape = XformFactoryRC(rcWEX, rcParam, rcInvalid);

// bits * dim * n, false when it does not fit in 64 bits.
bool BitsOf(uint64_t bits, uint64_t dim, uint64_t n, uint64_t *total) {
    uint64_t per;
    return !__builtin_mul_overflow(bits, dim, &per) && !__builtin_mul_overflow(per, n, total);
}

// The destination holds what the engine allocated for the call: n elements of
// the production's own type. The widths worked out from the parameters may
// ask for more; the bit routines then refuse instead of writing past it.
RC Pack(void *self, const VFunctionInfo *info, void *dst, const void *src, uint64_t n) {
    const PackSelf *ps = static_cast<const PackSelf *>(self);
    uint64_t src_bits, capacity;
    if (!BitsOf(ps->in_bits, ps->in_dim, n, &src_bits) ||
        !BitsOf(info->desc.intrinsic_bits, info->desc.intrinsic_dim, n, &capacity))
        return RC(rcXF, rcBuffer, rcPacking, rcBuffer, rcExcessive);
    uint64_t written;
    return BitPack(ps->in_bits, ps->packed, src, src_bits / 8, nullptr, dst, 0, capacity, &written);
}

RC Unpack(void *self, const VFunctionInfo *info, void *dst, const void *src, uint64_t n) {
    const UnpackSelf *us = static_cast<const UnpackSelf *>(self);
    uint64_t src_bits, capacity;
    if (!BitsOf(us->in.intrinsic_bits, us->in.intrinsic_dim, n, &src_bits) ||
        !BitsOf(info->desc.intrinsic_bits, info->desc.intrinsic_dim, n, &capacity))
        return RC(rcXF, rcBuffer, rcUnpacking, rcBuffer, rcExcessive);
    uint64_t written;
    return BitUnpack(us->packed, us->out.intrinsic_bits, src, 0, src_bits, nullptr, dst,
                     capacity / 8 + (capacity % 8 != 0), &written);
}

template <class Self>
RC Install(VFunctionDescriptor *rslt, const Self &self) {
    Self *copy = static_cast<Self *>(MemAlloc(sizeof(Self)));
    if (copy == nullptr) return kNoMemory;
    *copy = self;
    rslt->self = copy;
    rslt->whack = MemFree;
    rslt->function.array = std::is_same_v<Self, PackSelf> ? Pack : Unpack;
    rslt->variant = vftArray;
    return 0;
}

// Schema text may declare these functions with parameters or constants of its
// own; those missing are refused rather than read.
RC PackMake(const void *, const VFactoryInfo *info, VFunctionDescriptor *rslt,
            const VFactoryParams *, const VFunctionParams *dp) {
    if (dp->argc < 1) return kBadShape;
    const VTypeDescriptor &in = dp->argv[0].desc;
    return Install(
        rslt, PackSelf{in.intrinsic_bits, in.intrinsic_dim, in.domain, info->desc.intrinsic_dim});
}

RC UnpackMake(const void *, const VFactoryInfo *info, VFunctionDescriptor *rslt,
              const VFactoryParams *, const VFunctionParams *dp) {
    if (dp->argc < 1) return kBadShape;
    const VTypeDescriptor &in = dp->argv[0].desc;
    // A field wider than 32 bits of width is no width: the bit routines refuse 0.
    const uint64_t width = uint64_t(in.intrinsic_bits) * in.intrinsic_dim;
    return Install(rslt, UnpackSelf{in, info->desc, width > UINT32_MAX ? 0 : uint32_t(width)});
}

bool FirstU32(const VFactoryParam &p, uint32_t *v) {
    if (p.count < 1 || p.data == nullptr) return false;
    std::memcpy(v, p.data, sizeof *v);
    return true;
}

RC OrvaUnpackMake(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
                  const VFactoryParams *cp, const VFunctionParams *dp) {
    uint32_t from, to;
    if (dp->argc < 1 || cp->argc < 2 || !FirstU32(cp->argv[0], &from) ||
        !FirstU32(cp->argv[1], &to))
        return kBadShape;
    return Install(rslt, UnpackSelf{dp->argv[0].desc, VTypeDescriptor{to, 1, 0}, from});
}

}  // namespace

XFORM_DESCRIBE(wex_pack, PackMake, kXformInterfaceV1)
XFORM_DESCRIBE(wex_unpack, UnpackMake, kXformInterfaceV1)
XFORM_DESCRIBE(ORVA_unpack, OrvaUnpackMake, kXformInterfaceV1)
