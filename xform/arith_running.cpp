// Running differences and row-id arithmetic: `wex_deriv` and `wex_integral`
// within each row (page calls), `wex_delta` and `wex_undelta` over a whole
// blob (array calls), `wex_add_row_id` and `wex_subtract_row_id` (row calls).
#include <cstring>

#include "engine/transform_protocol.h"
#include "xform/arith_kernels.h"
#include "xform/arith_support.h"
#include "xform/xform.h"

namespace {

using namespace xarith;

// The refusal code shared by the factories below for types they can't compute on.
constexpr RC kTypeIncorrect = RC(rcXF, rcFunction, rcConstructing, rcType, rcIncorrect);

// The result row's length sets the element count and the input's own length is not consulted, so
// the input row must hold at least that many elements. Both rows start at their own first_elem.
template <class T>
RC DerivPage(void *, const VFunctionInfo *, int64_t, const VRowArg *rslt, uint32_t argc,
             const VRowArg argv[]) {
    if (argc < 1) return XformExecRC(rcParam, rcInvalid);
    DerivElements<T>(RowStartMut(*rslt), RowStart(argv[0]), rslt->row_len);
    return 0;
}

template <class T>
RC IntegralPage(void *, const VFunctionInfo *, int64_t, const VRowArg *rslt, uint32_t argc,
                const VRowArg argv[]) {
    if (argc < 1) return XformExecRC(rcParam, rcInvalid);
    IntegralElements<T>(RowStartMut(*rslt), RowStart(argv[0]), rslt->row_len);
    return 0;
}

// n spans the whole blob, so the difference carries across row boundaries: rows {5} and {7} become
// 5 and 2. UndeltaArray must therefore run over the same whole span to restore the values.
template <class T>
RC DeltaArray(void *, const VFunctionInfo *, void *dst, const void *src, uint64_t n) {
    DerivElements<T>(dst, src, n);
    return 0;
}

template <class T>
RC UndeltaArray(void *, const VFunctionInfo *, void *dst, const void *src, uint64_t n) {
    IntegralElements<T>(dst, src, n);
    return 0;
}

// Entries in these tables stand in width order, 8, 16, 32, 64 bits, for the lookup by width; a
// swapped pair would run at the wrong element size.
const VPageFunc kDeriv[4] = {DerivPage<int8_t>, DerivPage<int16_t>, DerivPage<int32_t>,
                             DerivPage<int64_t>};
const VPageFunc kIntegral[4] = {IntegralPage<int8_t>, IntegralPage<int16_t>, IntegralPage<int32_t>,
                                IntegralPage<int64_t>};
const VArrayFunc kDelta[4] = {DeltaArray<int8_t>, DeltaArray<int16_t>, DeltaArray<int32_t>,
                              DeltaArray<int64_t>};
const VArrayFunc kUndelta[4] = {UndeltaArray<int8_t>, UndeltaArray<int16_t>, UndeltaArray<int32_t>,
                                UndeltaArray<int64_t>};

// A signed result, and a first argument of one 8-, 16-, 32- or 64-bit value.
RC RunningWidth(const VFactoryInfo *info, const VFunctionParams *dp, uint32_t *bits) {
    *bits = 0;
    if (info->desc.domain != vtdInt) return kTypeIncorrect;
    if (dp == nullptr || dp->argc == 0 || dp->argv == nullptr) return kTypeIncorrect;
    const VTypeDescriptor &a = dp->argv[0].desc;
    // A vector is refused even if its total width is supported: two I32 values make 64 bits but
    // have dimension 2. RowIdMake below accepts that same type.
    if (a.intrinsic_dim != 1 || XformWidthIndex(a.intrinsic_bits) < 0) return kTypeIncorrect;
    // The result is written at the argument's width.
    if (uint64_t(info->desc.intrinsic_bits) * info->desc.intrinsic_dim != a.intrinsic_bits)
        return kTypeIncorrect;
    *bits = a.intrinsic_bits;
    return 0;
}

// The table is a template argument, so wex_deriv and wex_integral get separate factories without
// needing self. On refusal rslt is left untouched.
template <const VPageFunc (&kTable)[4]>
RC PageMake(const void *, const VFactoryInfo *info, VFunctionDescriptor *rslt,
            const VFactoryParams *, const VFunctionParams *dp) {
    uint32_t bits = 0;
    RC rc = RunningWidth(info, dp, &bits);
    if (rc != 0) return rc;
    rslt->function.page = XformPickByWidth(kTable, bits);
    // Set together with function.page: variant tells the caller which kind of call to make.
    rslt->variant = vftPage;
    return 0;
}

template <const VArrayFunc (&kTable)[4]>
RC ArrayMake(const void *, const VFactoryInfo *info, VFunctionDescriptor *rslt,
             const VFactoryParams *, const VFunctionParams *dp) {
    uint32_t bits = 0;
    RC rc = RunningWidth(info, dp, &bits);
    if (rc != 0) return rc;
    rslt->function.array = XformPickByWidth(kTable, bits);
    rslt->variant = vftArray;
    return 0;
}

// ---- row id ----

// Computed at the argument's own element width, the row id taken modulo
// 2^width: a 32-bit spot id column gets its stored value plus the row id.
template <class T, bool kSubtract>
RC RowIdRow(void *, const VFunctionInfo *, int64_t row_id, VRowResult *rslt, uint32_t argc,
            const VRowArg argv[]) {
    if (argc < 1) return XformExecRC(rcParam, rcInvalid);
    const uint64_t n = argv[0].row_len;
    // Checked before anything is resized or written, since the kernel stores sizeof(T) bytes per
    // element from the buffer's base.
    if (!ResultHolds(rslt, sizeof(T) * 8)) return XformExecRC(rcBuffer, rcInvalid);
    // The buffer may arrive with no elements, so it is sized before base is read. A failed resize
    // returns with count unset.
    RC rc = BitBufferResize(rslt->data, n);
    if (rc != 0) return rc;
    rslt->count = n;
    RowIdElements<T>(rslt->data->base, RowStart(argv[0]), n, row_id, kSubtract);
    return 0;
}

// Takes any domain, because adding modulo 2^width gives the same bits for signed and unsigned
// values. The result type is not examined here; RowIdRow checks the actual buffer on each call.
template <bool kSubtract>
RC RowIdMake(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt, const VFactoryParams *,
             const VFunctionParams *dp) {
    static const VRowFunc kTable[4] = {RowIdRow<uint8_t, kSubtract>, RowIdRow<uint16_t, kSubtract>,
                                       RowIdRow<uint32_t, kSubtract>,
                                       RowIdRow<uint64_t, kSubtract>};
    if (dp == nullptr || dp->argc == 0 || dp->argv == nullptr) return kTypeIncorrect;
    const VTypeDescriptor &a = dp->argv[0].desc;
    const uint64_t bits = uint64_t(a.intrinsic_bits) * a.intrinsic_dim;
    // The limit of 64 is tested before the cast to 32 bits: a total of 2^32 + 32 would otherwise
    // narrow to 32 and pass.
    if (bits > 64 || XformWidthIndex(uint32_t(bits)) < 0) return kTypeIncorrect;
    rslt->function.row = XformPickByWidth(kTable, uint32_t(bits));
    rslt->variant = vftRow;
    return 0;
}

}  // namespace

// Schema text links to these exported names, wex:add_row_id to wex_add_row_id, so renaming one
// breaks the declarations that use it.
XFORM_DESCRIBE(wex_deriv, PageMake<kDeriv>, kXformInterfaceV1)
XFORM_DESCRIBE(wex_integral, PageMake<kIntegral>, kXformInterfaceV1)
XFORM_DESCRIBE(wex_delta, ArrayMake<kDelta>, kXformInterfaceV1)
XFORM_DESCRIBE(wex_undelta, ArrayMake<kUndelta>, kXformInterfaceV1)
XFORM_DESCRIBE(wex_add_row_id, RowIdMake<false>, kXformInterfaceV1)
XFORM_DESCRIBE(wex_subtract_row_id, RowIdMake<true>, kXformInterfaceV1)
