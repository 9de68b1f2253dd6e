// Element arithmetic: `wex_diff` (a - b - k), `wex_sum` (a + b + ... + k),
// `wex_bit_or` (byte-wise OR of two rows, aligned left or right) and
// `wex_trim` (a row without its leading or trailing run of one value).
#include <cstring>

#include "engine/transform_protocol.h"
#include "runtime/memory.h"
#include "xform/arith_kernels.h"
#include "xform/arith_support.h"
#include "xform/xform.h"

namespace {

using namespace xarith;

// Builds and runs four transforms on rows of numbers or bytes. When a transform is constructed,
// its factory function, such as DiffMake, checks the declared types, picks a routine for the
// element type from a table of twelve slots and stores its constants in a self block. The
// descriptor receives that block together with MemFree as its release function. The routines run
// later on the data and rely on those checks, so a type that the factory lets through must have a
// routine that reads it at the right width.
constexpr RC kTypeIncorrect = RC(rcXF, rcFunction, rcConstructing, rcType, rcIncorrect);
constexpr RC kXfMemory = RC(rcXF, rcFunction, rcConstructing, rcMemory, rcExhausted);

// Self of diff and sum with a constant: k as a 64-bit pattern.
struct ArithSelf {
    // Holds the bits of the constant, not a converted number; SelfK narrows them to the element
    // type on each call.
    uint64_t k;
};

// A NULL self is valid and means k = 0: a difference or a sum of two inputs without a constant
// carries no self.
template <class T>
T SelfK(const void *self) {
    return self == nullptr ? T(0) : NarrowBits<T>(static_cast<const ArithSelf *>(self)->k);
}

// ---- copies ----

RC CopyArray(void *, const VFunctionInfo *info, void *dst, const void *src, uint64_t n) {
    // The dimension counts because SameWidths compares total widths. Ten elements of 32 bits make
    // 320 / 8 = 40 bytes.
    const uint64_t bits = uint64_t(info->desc.intrinsic_bits) * info->desc.intrinsic_dim;
    std::memcpy(dst, src, n * bits / 8);
    return 0;
}

// ---- diff ----

template <class T>
RC DiffArrayK(void *self, const VFunctionInfo *, void *dst, const void *src, uint64_t n) {
    // There is no second input here, so the result is a - k.
    DiffElements<T>(dst, src, nullptr, n, SelfK<T>(self));
    return 0;
}

template <class T>
RC DiffPage(void *self, const VFunctionInfo *, int64_t, const VRowArg *rslt, uint32_t argc,
            const VRowArg argv[]) {
    // Protects the read of argv[1]. Arguments after the second are not used.
    if (argc < 2) return XformExecRC(rcParam, rcInvalid);
    // The length of the result row decides how many elements are read, so both inputs must hold at
    // least that many.
    DiffElements<T>(RowStartMut(*rslt), RowStart(argv[0]), RowStart(argv[1]), rslt->row_len,
                    SelfK<T>(self));
    return 0;
}

// ---- sum ----

template <class T>
RC SumArrayK(void *self, const VFunctionInfo *, void *dst, const void *src, uint64_t n) {
    const void *in[1] = {src};
    // The kernel takes a list of inputs, so the single one is wrapped in an array. The final true
    // asks for k to be added; this routine is chosen only when there is a constant.
    SumElements<T>(dst, in, 1, n, SelfK<T>(self), true);
    return 0;
}

// Two inputs without k (self NULL) or with it; three or more always add the
// self's k, which may be 0.
template <class T>
RC SumPage(void *self, const VFunctionInfo *, int64_t, const VRowArg *rslt, uint32_t argc,
           const VRowArg argv[]) {
    if (argc < 2) return XformExecRC(rcParam, rcInvalid);
    constexpr uint32_t kOnStack = 16;
    const void *stack[kOnStack];
    const void **in = stack;
    // Up to 16 inputs need no allocation. From 17 on, the pointer list comes from the heap.
    if (argc > kOnStack) {
        in = static_cast<const void **>(MemAlloc(sizeof(void *) * size_t(argc)));
        if (in == nullptr) return XformExecRC(rcMemory, rcExhausted);
    }
    for (uint32_t i = 0; i < argc; ++i) in[i] = RowStart(argv[i]);
    SumElements<T>(RowStartMut(*rslt), in, argc, rslt->row_len, SelfK<T>(self), self != nullptr);
    // Only a list from the heap may be freed. There is no return between its allocation and this
    // line, so it cannot leak.
    if (in != stack) MemFree(in);
    return 0;
}

// ---- routine tables: unsigned 8..64, signed 8..64, float -, -, 32, 64 ----

#define XARITH_TABLE(fn)                                                                \
    {                                                                                   \
        fn<uint8_t>, fn<uint16_t>, fn<uint32_t>, fn<uint64_t>, fn<int8_t>, fn<int16_t>, \
            fn<int32_t>, fn<int64_t>, nullptr, nullptr, fn<float>, fn<double>           \
    }

// The order must match the numbers that XformTypeSlot gives: 0 to 3 unsigned, 4 to 7 signed, 10
// float, 11 double. A signed 32-bit element, for example, uses slot 6. ArithTypeSlot refuses the
// empty slots 8 and 9, so no null routine is handed out.
const VArrayFunc kDiffArrayK[12] = XARITH_TABLE(DiffArrayK);
const VPageFunc kDiffPage[12] = XARITH_TABLE(DiffPage);
const VArrayFunc kSumArrayK[12] = XARITH_TABLE(SumArrayK);
const VPageFunc kSumPage[12] = XARITH_TABLE(SumPage);

// The checks diff, sum and trim share: a numeric result, and a first
// argument of one 8-, 16-, 32- or 64-bit value. Gives the routine slot.
RC ArithTypeSlot(const VFactoryInfo *info, const VFunctionParams *dp, int *slot) {
    *slot = -1;
    const uint32_t rd = info->desc.domain;
    if (rd != vtdUint && rd != vtdInt && rd != vtdFloat) return kTypeIncorrect;
    if (dp == nullptr || dp->argc == 0 || dp->argv == nullptr) return kTypeIncorrect;
    // The routine follows the first argument's type; of the result, only the domain is checked
    // here.
    const VTypeDescriptor &a = dp->argv[0].desc;
    if (a.intrinsic_dim != 1) return kTypeIncorrect;
    if (XformWidthIndex(a.intrinsic_bits) < 0) return kTypeIncorrect;
    *slot = XformTypeSlot(a.domain, a.intrinsic_bits);
    // Slots 8 and 9 (floating point narrower than 32 bits) hold no routine.
    return *slot < 0 || *slot == 8 || *slot == 9 ? kTypeIncorrect : 0;
}

// The routines write the result and read every input at the first
// argument's width; schema text may declare others.
RC SameWidths(const VFactoryInfo *info, const VFunctionParams *dp) {
    // Total bits of one element, multiplied in 64 bits so that large declared values do not wrap.
    // Two values of 16 bits equal one of 32.
    auto width = [](const VTypeDescriptor &d) {
        return uint64_t(d.intrinsic_bits) * d.intrinsic_dim;
    };
    // Reads argv[0] without a check, so ArithTypeSlot must have succeeded first.
    const uint64_t first = width(dp->argv[0].desc);
    if (width(info->desc) != first) return kTypeIncorrect;
    for (uint32_t i = 1; i < dp->argc; ++i)
        if (width(dp->argv[i].desc) != first) return kTypeIncorrect;
    return 0;
}

// k: a numeric constant whose first element is not zero.
bool ConstK(const VFactoryParam &p, uint64_t *k) {
    *k = 0;
    // On every false return *k stays 0, and the factories then treat the constant as absent.
    if (!IsNumericDesc(p.desc)) return false;
    uint64_t bits = 0;
    if (!ConstFirstBits(p, &bits)) return false;
    if (p.desc.domain == vtdFloat) {
        // Floating-point zero is tested by value, because -0.0 has its sign bit set and would not
        // look like zero as a bit pattern.
        const double v = p.desc.intrinsic_bits == 32 ? double(NarrowBits<float>(bits))
                                                     : NarrowBits<double>(bits);
        if (v == 0.0) return false;
    } else if (bits == 0) {
        return false;
    }
    *k = bits;
    return true;
}

// Hands the block to the descriptor, whose whack function frees it. When memory runs out, self and
// whack are left untouched.
RC ArithSelfMake(uint64_t k, VFunctionDescriptor *rslt) {
    auto *self = static_cast<ArithSelf *>(MemAlloc(sizeof(ArithSelf)));
    if (self == nullptr) return kXfMemory;
    self->k = k;
    rslt->self = self;
    rslt->whack = MemFree;
    return 0;
}

RC DiffMake(const void *, const VFactoryInfo *info, VFunctionDescriptor *rslt,
            const VFactoryParams *cp, const VFunctionParams *dp) {
    int slot = -1;
    RC rc = ArithTypeSlot(info, dp, &slot);
    if (rc == 0) rc = SameWidths(info, dp);
    if (rc != 0) return rc;
    uint64_t k = 0;
    // Diff accepts exactly one constant, whereas sum uses the first of one or more.
    const bool has_k = cp != nullptr && cp->argc == 1 && ConstK(cp->argv[0], &k);
    if (dp->argc == 1) {
        rslt->variant = vftArray;
        // With nothing to subtract, a single input is simply copied, and no self is needed.
        if (!has_k) {
            rslt->function.array = CopyArray;
            return 0;
        }
        rslt->function.array = kDiffArrayK[slot];
    } else {
        rslt->variant = vftPage;
        rslt->function.page = kDiffPage[slot];
        if (!has_k) return 0;
    }
    return ArithSelfMake(k, rslt);
}

RC SumMake(const void *, const VFactoryInfo *info, VFunctionDescriptor *rslt,
           const VFactoryParams *cp, const VFunctionParams *dp) {
    int slot = -1;
    RC rc = ArithTypeSlot(info, dp, &slot);
    if (rc == 0) rc = SameWidths(info, dp);
    if (rc != 0) return rc;
    uint64_t k = 0;
    const bool has_k = cp != nullptr && cp->argc >= 1 && ConstK(cp->argv[0], &k);
    if (dp->argc == 1) {
        rslt->variant = vftArray;
        if (!has_k) {
            rslt->function.array = CopyArray;
            return 0;
        }
        rslt->function.array = kSumArrayK[slot];
        return ArithSelfMake(k, rslt);
    }
    rslt->variant = vftPage;
    rslt->function.page = kSumPage[slot];
    // Two inputs without a constant go without a self. Three or more get one even when k is 0,
    // which makes SumPage pass true for adding k.
    if (dp->argc == 2 && !has_k) return 0;
    return ArithSelfMake(k, rslt);
}

// ---- bit_or ----

struct BitOrSelf {
    // The value 1 selects one alignment and any other value the other. In trim, by contrast, every
    // nonzero value means trailing.
    uint8_t align;
};

RC BitOrRow(void *self, const VFunctionInfo *, int64_t, VRowResult *rslt, uint32_t argc,
            const VRowArg argv[]) {
    if (argc < 2) return XformExecRC(rcParam, rcInvalid);
    const VRowArg &a = argv[0], &b = argv[1];
    uint64_t la = 0, lb = 0;
    // Row lengths in bytes: three elements of 16 bits give 6. An overflowing product is refused,
    // since a wrapped length would make the buffer too small.
    if (__builtin_mul_overflow(a.elem_bits / 8, a.row_len, &la) ||
        __builtin_mul_overflow(b.elem_bits / 8, b.row_len, &lb))
        return RC(rcRuntime, rcBuffer, rcConstructing, rcParam, rcTooBig);
    const uint64_t longer = la >= lb ? la : lb;
    rslt->elem_bits = a.elem_bits;
    // The count comes from the longer row, or from the first when both are equally long; the
    // element width is the first row's in either case.
    rslt->count = la >= lb ? a.row_len : b.row_len;
    BitBuffer *out = rslt->data;
    if (!ResultHolds(rslt, 8) || out->elem_bits % 8 != 0) return XformExecRC(rcBuffer, rcInvalid);
    // The result buffer counts its own elements: enough of them for the bytes.
    const uint64_t eb = out->elem_bits / 8;
    // Rounds up: 5 bytes in a buffer with 2-byte elements need (5 + 1) / 2 = 3 elements. The
    // resize comes before out->base is used, as the base may change with it.
    RC rc = BitBufferResize(out, (longer + eb - 1) / eb);
    if (rc != 0) return rc;
    BitOrBytes(out->base, RowStart(a), la, RowStart(b), lb,
               static_cast<const BitOrSelf *>(self)->align == 1);
    return 0;
}

RC BitOrMake(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
             const VFactoryParams *cp, const VFunctionParams *) {
    auto *self = static_cast<BitOrSelf *>(MemAlloc(sizeof(BitOrSelf)));
    if (self == nullptr) return RC(rcWEX, rcFunction, rcConstructing, rcMemory, rcExhausted);
    // Without a constant the alignment is 0. The self is made in either case, because BitOrRow
    // reads it without a null test.
    self->align = cp != nullptr && cp->argc >= 1 ? ConstFirstByte(cp->argv[0]) : 0;
    rslt->self = self;
    rslt->whack = MemFree;
    rslt->function.det_row = BitOrRow;
    rslt->variant = vftDetRow;
    return 0;
}

// ---- trim ----

struct TrimSelf {
    uint64_t val;
    uint32_t align;
    uint32_t reserved;
};

template <class T>
RC TrimRow(void *self, const VFunctionInfo *, int64_t, VRowResult *rslt, uint32_t argc,
           const VRowArg argv[]) {
    if (argc < 1) return XformExecRC(rcParam, rcInvalid);
    const auto *s = static_cast<const TrimSelf *>(self);
    const uint64_t n = argv[0].row_len;
    const uint8_t *src = RowStart(argv[0]);
    const bool trailing = s->align != 0;
    const uint64_t c = TrimCount<T>(src, n, NarrowBits<T>(s->val), trailing);
    rslt->count = n - c;
    // When the whole row is trimmed, the count is already 0 and the buffer is left alone. An empty
    // row ends here too.
    if (n == c) return 0;
    if (!ResultHolds(rslt, sizeof(T) * 8)) return XformExecRC(rcBuffer, rcInvalid);
    RC rc = BitBufferResize(rslt->data, n - c);
    if (rc != 0) return rc;
    // Trimming the end keeps the front, so the copy starts at src; trimming the front skips c
    // elements. For 0 0 5 7 with value 0 and leading trim, c is 2 and the copy takes 5 7.
    std::memcpy(rslt->data->base, trailing ? src : src + c * sizeof(T), (n - c) * sizeof(T));
    return 0;
}

const VDetRowFunc kTrimRow[12] = XARITH_TABLE(TrimRow);

RC TrimMake(const void *, const VFactoryInfo *info, VFunctionDescriptor *rslt,
            const VFactoryParams *cp, const VFunctionParams *dp) {
    int slot = -1;
    RC rc = ArithTypeSlot(info, dp, &slot);
    if (rc != 0) return rc;
    // Both constants are required: the alignment first, then the value to trim.
    if (cp == nullptr || cp->argc < 2) return kTypeIncorrect;
    uint64_t val = 0;
    const uint8_t align = ConstFirstByte(cp->argv[0]);
    if (!IsNumericDesc(cp->argv[1].desc)) return kTypeIncorrect;
    ConstFirstBits(cp->argv[1], &val);
    auto *self = static_cast<TrimSelf *>(MemAlloc(sizeof(TrimSelf)));
    if (self == nullptr) return kXfMemory;
    *self = TrimSelf{val, align, 0};
    rslt->self = self;
    rslt->whack = MemFree;
    rslt->function.det_row = kTrimRow[slot];
    rslt->variant = vftDetRow;
    return 0;
}

#undef XARITH_TABLE

}  // namespace

// Ties each transform name to its factory. The factories and routines themselves stay private to
// this source file in the unnamed namespace.
XFORM_DESCRIBE(wex_diff, DiffMake, kXformInterfaceV1)
XFORM_DESCRIBE(wex_sum, SumMake, kXformInterfaceV1)
XFORM_DESCRIBE(wex_bit_or, BitOrMake, kXformInterfaceV1)
XFORM_DESCRIBE(wex_trim, TrimMake, kXformInterfaceV1)
