// Vector reductions: `wex_vec_sum` (the components of each vector element
// added up), `wex_min` and `wex_max` (element-wise of two inputs).
#include "engine/transform_protocol.h"
#include "runtime/memory.h"
#include "xform/arith_kernels.h"
#include "xform/arith_support.h"
#include "xform/xform.h"

namespace {

using namespace xarith;

constexpr RC kInvalid = RC(rcWEX, rcFunction, rcConstructing, rcParam, rcInvalid);
constexpr RC kMemory = RC(rcWEX, rcFunction, rcConstructing, rcMemory, rcExhausted);

typedef void (*VecSumRoutine)(void *dst, const void *src, uint64_t len, uint64_t n);
typedef void (*PairRoutine)(void *dst, const void *a, const void *b, uint64_t n);

// Made by VecSumMake and read by each array call. It owns no further memory, so MemFree alone can
// serve as its whack.
struct VecSumSelf {
    uint32_t len;  // L
    VecSumRoutine routine;
};

struct PairSelf {
    PairRoutine routine;
};

// One sum per input element: the array call counts elements of the input
// (L values each), so the source holds count x L values.
RC VecSumArray(void *self, const VFunctionInfo *, void *dst, const void *src, uint64_t n) {
    const auto *s = static_cast<const VecSumSelf *>(self);
    s->routine(dst, src, s->len, n);
    return 0;
}

// The result's row_len sets how many elements the routine handles, so both inputs must hold at
// least that many.
RC PairPage(void *self, const VFunctionInfo *, int64_t, const VRowArg *rslt, uint32_t argc,
            const VRowArg argv[]) {
    if (argc < 2) return XformExecRC(rcParam, rcInvalid);
    static_cast<const PairSelf *>(self)->routine(RowStartMut(*rslt), RowStart(argv[0]),
                                                 RowStart(argv[1]), rslt->row_len);
    return 0;
}

// Unsigned 8..64, signed 8..64, float 32, 64; nothing else.
template <class R, template <class> class Of>
R PickTen(const VTypeDescriptor &d) {
    // Three groups of four widths, 8 to 64 bits: unsigned, signed, float. The null entries are the
    // 8-bit and 16-bit floats, and the factories turn a null routine into kInvalid.
    static const R kTable[12] = {Of<uint8_t>::fn,  Of<uint16_t>::fn, Of<uint32_t>::fn,
                                 Of<uint64_t>::fn, Of<int8_t>::fn,   Of<int16_t>::fn,
                                 Of<int32_t>::fn,  Of<int64_t>::fn,  nullptr,
                                 nullptr,          Of<float>::fn,    Of<double>::fn};
    return XformPickByType(kTable, d);
}

// PickTen takes a class template, and a function template cannot be passed as one, so each kernel
// is wrapped in a struct that holds its address.
template <class T>
struct VecSumOf {
    static constexpr VecSumRoutine fn = VecSumElements<T>;
};
template <class T>
struct MinOf {
    static constexpr PairRoutine fn = MinMaxElements<T, false>;
};
template <class T>
struct MaxOf {
    static constexpr PairRoutine fn = MinMaxElements<T, true>;
};

// The parameter gives the vector length and the result type picks the routine. The descriptor is
// written last, so a refused call leaves it as it was.
RC VecSumMake(const void *, const VFactoryInfo *info, VFunctionDescriptor *rslt,
              const VFactoryParams *, const VFunctionParams *dp) {
    auto *self = static_cast<VecSumSelf *>(MemAlloc(sizeof(VecSumSelf)));
    if (self == nullptr) return kMemory;
    self->len = 0;
    if (dp != nullptr && dp->argc != 0 && dp->argv != nullptr) {
        // As described: a named vector type is declared with dimension 1.
        const VFunctionParam &in = dp->argv[0];
        // The larger dimension wins: a descriptor of dimension 3 declared with dimension 1 gives
        // len 3, where the declaration alone would add up one value per element.
        self->len = in.desc.intrinsic_dim > in.fd.td.dim ? in.desc.intrinsic_dim : in.fd.td.dim;
        // The values are read at the result's width.
        if (in.desc.intrinsic_bits != info->desc.intrinsic_bits) {
            // No descriptor owns self yet, so each failure after the allocation has to free it
            // here.
            MemFree(self);
            return kInvalid;
        }
    }
    self->routine = PickTen<VecSumRoutine, VecSumOf>(info->desc);
    if (self->routine == nullptr) {
        MemFree(self);
        return kInvalid;
    }
    *rslt = VFunctionDescriptor{};
    rslt->self = self;
    rslt->whack = MemFree;
    rslt->function.array = VecSumArray;
    rslt->variant = vftArray;
    return 0;
}

// The template argument is the one difference between min and max. Widths are compared before the
// allocation, so that refusal has nothing to free.
template <template <class> class Of>
RC PairMake(const void *, const VFactoryInfo *info, VFunctionDescriptor *rslt,
            const VFactoryParams *, const VFunctionParams *dp) {
    // Both inputs are read at the result's width.
    auto width = [](const VTypeDescriptor &d) {
        // Bits times dimension, widened first so that the product cannot wrap at 32 bits. Two
        // 8-bit values therefore match one 16-bit value.
        return uint64_t(d.intrinsic_bits) * d.intrinsic_dim;
    };
    // Without a parameter list there is nothing to compare. The number of inputs is checked later,
    // on each call, by PairPage.
    if (dp != nullptr && dp->argv != nullptr)
        for (uint32_t i = 0; i < dp->argc; ++i)
            if (width(dp->argv[i].desc) != width(info->desc)) return kInvalid;
    auto *self = static_cast<PairSelf *>(MemAlloc(sizeof(PairSelf)));
    if (self == nullptr) return kMemory;
    self->routine = PickTen<PairRoutine, Of>(info->desc);
    if (self->routine == nullptr) {
        MemFree(self);
        return kInvalid;
    }
    rslt->self = self;
    rslt->whack = MemFree;
    // The page form is used because an array function receives a single source pointer, and this
    // one needs two inputs.
    rslt->function.page = PairPage;
    rslt->variant = vftPage;
    return 0;
}

}  // namespace

XFORM_DESCRIBE(wex_vec_sum, VecSumMake, kXformInterfaceV1)
XFORM_DESCRIBE(wex_min, PairMake<MinOf>, kXformInterfaceV1)
XFORM_DESCRIBE(wex_max, PairMake<MaxOf>, kXformInterfaceV1)
