// Clamping of numeric values into [lower, upper], two constants of the
// element type: wex_clip, for clip#1 over T and vclip#1 over T[dim].
#include <cstring>
#include <type_traits>

#include "engine/transform_protocol.h"
#include "runtime/memory.h"
#include "xform/xform.h"

namespace {

// Self: both bounds at the element's width, then the result's dimension.
struct ClipSelf {
    uint64_t lower;
    uint64_t upper;
    uint32_t dim;
};
static_assert(sizeof(ClipSelf) == 24);

template <class T>
inline T Clamp(T v, T lower, T upper) {
    if constexpr (std::is_floating_point_v<T>) {
        // A NaN fails both tests and passes through unchanged.
        if (lower > v) return lower;
        if (upper < v) return upper;
        return v;
    } else {
        // With lower > upper: below lower gives lower, everything else upper.
        // Written as a select over a minimum, so the loop vectorizes.
        const T low = v < upper ? v : upper;
        return v < lower ? lower : low;
    }
}

// A block of a fixed length over buffers that do not overlap: vector code.
constexpr uint64_t kBlock = 64;
template <class T>
inline void ClampBlock(T *__restrict out, const T *__restrict in, T lower, T upper) {
    for (uint64_t k = 0; k < kBlock; ++k) out[k] = Clamp(in[k], lower, upper);
}

template <class T>
RC ClipRoutine(void *self, const VFunctionInfo *, void *dst, const void *src, uint64_t n) {
    const ClipSelf *cs = static_cast<const ClipSelf *>(self);
    T lower, upper;
    std::memcpy(&lower, &cs->lower, sizeof lower);
    std::memcpy(&upper, &cs->upper, sizeof upper);
    uint64_t count;
    if (__builtin_mul_overflow(n, uint64_t(cs->dim), &count))
        return XformExecRC(rcParam, rcExcessive);
    const T *in = static_cast<const T *>(src);
    T *out = static_cast<T *>(dst);
    uint64_t i = 0;
    for (; i + kBlock <= count; i += kBlock) ClampBlock(out + i, in + i, lower, upper);
    for (; i < count; ++i) out[i] = Clamp(in[i], lower, upper);
    return 0;
}

constexpr VArrayFunc kRoutines[12] = {
    ClipRoutine<uint8_t>,
    ClipRoutine<uint16_t>,
    ClipRoutine<uint32_t>,
    ClipRoutine<uint64_t>,
    ClipRoutine<int8_t>,
    ClipRoutine<int16_t>,
    ClipRoutine<int32_t>,
    ClipRoutine<int64_t>,
    nullptr,
    nullptr,
    ClipRoutine<float>,
    ClipRoutine<double>,
};

// The first element of a constant at the element width; false when the
// constant holds fewer bits (schema text may declare the bounds narrower).
bool FirstBound(const VFactoryParams *cp, uint32_t i, uint32_t bits, uint64_t *bound) {
    *bound = 0;
    if (cp->argc <= i) return false;
    const VFactoryParam &p = cp->argv[i];
    const uint64_t have = uint64_t(p.desc.intrinsic_bits) * p.desc.intrinsic_dim * p.count;
    if (p.data == nullptr || have < bits) return false;
    std::memcpy(bound, p.data, bits / 8);
    return true;
}

RC ClipMake(const void *, const VFactoryInfo *info, VFunctionDescriptor *rslt,
            const VFactoryParams *cp, const VFunctionParams *dp) {
    VArrayFunc routine = XformPickByType(kRoutines, info->desc);
    if (routine == nullptr) return XformFactoryRC(rcWEX, rcType, rcInvalid);
    // The input is read at the result's type, as many values per element.
    if (dp != nullptr && dp->argc >= 1 && dp->argv != nullptr) {
        const VTypeDescriptor &in = dp->argv[0].desc;
        if (in.intrinsic_bits != info->desc.intrinsic_bits ||
            in.intrinsic_dim != info->desc.intrinsic_dim)
            return XformFactoryRC(rcWEX, rcType, rcInvalid);
    }
    ClipSelf bounds{};
    bounds.dim = info->fd.td.dim;
    if (!FirstBound(cp, 0, info->desc.intrinsic_bits, &bounds.lower) ||
        !FirstBound(cp, 1, info->desc.intrinsic_bits, &bounds.upper))
        return XformFactoryRC(rcWEX, rcParam, rcInvalid);
    auto *self = static_cast<ClipSelf *>(MemAlloc(sizeof(ClipSelf)));
    if (self == nullptr) return XformFactoryRC(rcWEX, rcMemory, rcExhausted);
    *self = bounds;
    rslt->self = self;
    rslt->whack = MemFree;
    rslt->function.array = routine;
    rslt->variant = vftArray;
    return 0;
}

}  // namespace

XFORM_DESCRIBE(wex_clip, ClipMake, kXformInterfaceV1)
