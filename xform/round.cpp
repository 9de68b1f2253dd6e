// Rounding of floating-point values to integral values of any numeric type:
// wex_ceil, wex_floor, wex_round (halves away from zero) and wex_trunc
// (toward zero). Every step is done in double precision. The self of each
// function is the routine chosen for its input and output types.
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/transform_protocol.h"
#include "xform/xform.h"

namespace {

typedef void (*RoundRoutine)(void *dst, const void *src, uint64_t n);

double Ceil(double x) {
    return std::ceil(x);
}
double Floor(double x) {
    return std::floor(x);
}
double RoundHalfAway(double x) {
    return x < 0 ? std::ceil(x - 0.5) : std::floor(x + 0.5);
}
double Trunc(double x) {
    return x < 0 ? std::ceil(x) : std::floor(x);
}

// An integral y in the output type. Integers have no NaN or infinity and a
// narrower range: NaN stores 0, anything beyond the range its nearest end.
template <class Out>
Out Store(double y) {
    if constexpr (std::is_floating_point_v<Out>) {
        return Out(y);
    } else {
        if (std::isnan(y)) return 0;
        // Both ends as doubles: the minimum exactly, the maximum as max + 1
        // (a power of two, so exact too).
        constexpr double kLow = double(std::numeric_limits<Out>::min());
        constexpr double kHigh = 2.0 * double(Out(1) << (std::numeric_limits<Out>::digits - 1));
        if (y < kLow) return std::numeric_limits<Out>::min();
        if (y >= kHigh) return std::numeric_limits<Out>::max();
        return Out(y);
    }
}

template <class In, class Out, double (*Op)(double)>
void Routine(void *dst, const void *src, uint64_t n) {
    const uint8_t *in = static_cast<const uint8_t *>(src);
    uint8_t *out = static_cast<uint8_t *>(dst);
    for (uint64_t i = 0; i < n; ++i) {
        In x;
        std::memcpy(&x, in + i * sizeof(In), sizeof x);
        const Out y = Store<Out>(Op(double(x)));
        std::memcpy(out + i * sizeof(Out), &y, sizeof y);
    }
}

// Indexed by the output's type slot: unsigned 8..64, signed 8..64, -, -, F32, F64.
template <class In, double (*Op)(double)>
constexpr RoundRoutine kByOutput[12] = {
    Routine<In, uint8_t, Op>,
    Routine<In, uint16_t, Op>,
    Routine<In, uint32_t, Op>,
    Routine<In, uint64_t, Op>,
    Routine<In, int8_t, Op>,
    Routine<In, int16_t, Op>,
    Routine<In, int32_t, Op>,
    Routine<In, int64_t, Op>,
    nullptr,
    nullptr,
    Routine<In, float, Op>,
    Routine<In, double, Op>,
};

RC RoundAdapter(void *self, const VFunctionInfo *, void *dst, const void *src, uint64_t n) {
    XformRoutineFromSelf<RoundRoutine>(self)(dst, src, n);
    return 0;
}

// The input is taken by its width alone (32 bits F32, 64 bits F64).
template <double (*Op)(double)>
RC RoundMake(const void *, const VFactoryInfo *info, VFunctionDescriptor *rslt,
             const VFactoryParams *, const VFunctionParams *dp) {
    constexpr RC kInvalid = XformFactoryRC(rcWEX, rcParam, rcInvalid);
    if (dp->argc < 1) return kInvalid;
    VTypeDescriptor in;
    RC rc = VSchemaDescribeTypedecl(info->schema, &in, &dp->argv[0].fd.td);
    if (rc != 0) return rc;
    RoundRoutine routine = nullptr;
    if (in.intrinsic_bits == 32)
        routine = XformPickByType(kByOutput<float, Op>, info->desc);
    else if (in.intrinsic_bits == 64)
        routine = XformPickByType(kByOutput<double, Op>, info->desc);
    if (routine == nullptr) return kInvalid;
    rslt->self = XformSelfFromRoutine(routine);
    rslt->function.array = RoundAdapter;
    rslt->variant = vftArray;
    return 0;
}

}  // namespace

XFORM_DESCRIBE(wex_ceil, RoundMake<Ceil>, kXformInterfaceV1)
XFORM_DESCRIBE(wex_floor, RoundMake<Floor>, kXformInterfaceV1)
XFORM_DESCRIBE(wex_round, RoundMake<RoundHalfAway>, kXformInterfaceV1)
XFORM_DESCRIBE(wex_trunc, RoundMake<Trunc>, kXformInterfaceV1)
