/*
 * Provides the engine's built-in functions and the table that makes them known to a linker. A
 * table row pairs a name with a describe function, which fills in a factory; the factory then sets
 * up a function descriptor with a variant, a function pointer and, where state is needed, a self
 * block with the routine that frees it. That self block is handed back on later calls. Row
 * functions write one value through a common helper, while blob functions return a new or shared
 * blob. Zero means success throughout, and any other RC is passed up.
 */
#include "engine/builtins.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/production.h"
#include "runtime/memory.h"

namespace {

constexpr uint32_t kVersion = 0x01000000;
// Returned by the factories here when the block for self or for a text cannot be allocated.
constexpr RC kNoMemory = RC(rcWEX, rcFunction, rcConstructing, rcMemory, rcExhausted);

// Overwrites the whole descriptor, so nothing the caller had in it survives. A null descriptor is
// refused before it is touched.
RC Describe(VFactoryDescriptor *desc, VFactoryFn factory) {
    if (desc == nullptr) return RC(rcWEX, rcFunction, rcConstructing, rcParam, rcNull);
    *desc = VFactoryDescriptor{nullptr, nullptr, factory, kVersion};
    return 0;
}

// Fits a self that is one flat block from MemAlloc or MemAllocZero. A self that owned further
// memory would need its own routine.
void FreeSelf(void *self) {
    MemFree(self);
}

// One element written at the start of a row result.
RC WriteOne(VRowResult *rslt, const void *value, size_t bytes) {
    // An empty buffer grows to one element of the width it already has; a filled one is reused and
    // its first element overwritten. The caller must pass a value whose size matches that width,
    // since bytes is not compared with it.
    if (rslt->data->elem_count == 0) {
        RC rc = BitBufferResize(rslt->data, 1);
        if (rc != 0) return rc;
    }
    // A non-zero element count does not prove that there is storage, so the base is tested before
    // the copy.
    if (rslt->data->base == nullptr) return RC(rcWEX, rcFunction, rcExecuting, rcBuffer, rcNull);
    std::memcpy(rslt->data->base, value, bytes);
    rslt->count = 1;
    return 0;
}

// ---- wex:redimension ----

RC RedimensionFn(void *self, const VFunctionInfo *, int64_t, VBlob **out, uint32_t argc,
                 const VBlob *argv[]) {
    *out = nullptr;
    // The output was cleared first, so on this and the later error returns the caller finds null
    // there.
    if (argc < 1 || argv[0] == nullptr) return RC(rcWEX, rcFunction, rcExecuting, rcParam, rcNull);
    const VBlob *in = argv[0];
    VBlob *blob = nullptr;
    RC rc = VBlobNew(&blob, in->start, in->stop, "redimension");
    if (rc != 0) return rc;
    // Views the input's data at the element width that RedimensionFactory stored in self. On
    // failure the half-built blob is released again, as nobody else knows of it.
    rc = BitBufferCast(&in->data, &blob->data, *static_cast<uint32_t *>(self), false);
    if (rc != 0) {
        VBlobRelease(blob);
        return rc;
    }
    blob->byte_order = in->byte_order;
    // The page map is shared, not copied. Both blobs will release it, so the new one needs a
    // reference of its own.
    blob->pm = in->pm;
    PageMapAddRef(in->pm);
    if (in->headers != nullptr) {
        // Headers are optional. When present they are shared in the same way, with the reference
        // taken before the pointer is stored.
        VBlobHeadersAddRef(in->headers);
        blob->headers = in->headers;
    }
    *out = blob;
    return 0;
}

// Works out the element width once, from the function's result type, and keeps it in self for
// every later call.
RC RedimensionFactory(const void *, const VFactoryInfo *info, VFunctionDescriptor *rslt,
                      const VFactoryParams *, const VFunctionParams *) {
    auto *bits = static_cast<uint32_t *>(MemAlloc(sizeof(uint32_t)));
    if (bits == nullptr) return kNoMemory;
    *bits = VTypeDescriptorBits(&info->desc);
    // From here the descriptor owns the block, and whack must be set along with it or it would
    // never be freed.
    rslt->self = bits;
    rslt->whack = FreeSelf;
    // The variant tells which member of function is valid, so vftBlobN and blob_n have to be set
    // as a pair.
    rslt->variant = vftBlobN;
    rslt->function.blob_n = RedimensionFn;
    return 0;
}

// ---- wex:row_id, wex:row_len, wex:fixed_row_len ----

RC RowIdFn(void *, const VFunctionInfo *, int64_t row, VRowResult *rslt, uint32_t,
           const VRowArg *) {
    // Writes the 8-byte row id itself and uses no argument.
    return WriteOne(rslt, &row, sizeof row);
}

// Writes the length of the first argument's row as 32 bits. Without arguments the result is 0
// rather than an error.
RC RowLenFn(void *, const VFunctionInfo *, int64_t, VRowResult *rslt, uint32_t argc,
            const VRowArg argv[]) {
    uint32_t len = argc > 0 ? uint32_t(argv[0].row_len) : 0;
    return WriteOne(rslt, &len, sizeof len);
}

// The length comes from the production behind the function, not from the arguments, and is looked
// up for the current row.
RC FixedRowLenFn(void *, const VFunctionInfo *info, int64_t row, VRowResult *rslt, uint32_t,
                 const VRowArg *) {
    uint32_t len = VProductionFixedRowLength(info->production, row, true);
    return WriteOne(rslt, &len, sizeof len);
}

// Shared by factories whose functions need no state, so self and whack are not touched. The
// pointer is stored under a generic function type and must be called through its real one. Variant
// has to match the signature of Fn, because the cast keeps the compiler from checking it.
template <uint32_t Variant, typename Fn>
RC SimpleFactory(VFunctionDescriptor *rslt, Fn fn) {
    rslt->variant = Variant;
    rslt->function.any = reinterpret_cast<void (*)()>(fn);
    return 0;
}

RC RowIdFactory(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
                const VFactoryParams *, const VFunctionParams *) {
    return SimpleFactory<vftRow>(rslt, RowIdFn);
}
RC RowLenFactory(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
                 const VFactoryParams *, const VFunctionParams *) {
    return SimpleFactory<vftDetRow>(rslt, RowLenFn);
}
RC FixedRowLenFactory(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
                      const VFactoryParams *, const VFunctionParams *) {
    return SimpleFactory<vftDetRow>(rslt, FixedRowLenFn);
}

// ---- wex:select ----

RC SelectFn(void *, const VFunctionInfo *, int64_t, VRowResult *, uint32_t, const VRowArg *) {
    // Reads no argument and writes no result. Besides this pointer, the factory passes on only the
    // vftSelect variant.
    return 0;
}

RC SelectFactory(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
                 const VFactoryParams *, const VFunctionParams *) {
    return SimpleFactory<vftSelect>(rslt, SelectFn);
}

// ---- wex:compare, wex:no_compare ----

constexpr RC kDiffer = RC(rcWEX, rcBlob, rcValidating, rcData, rcCorrupt);

// Compares bit patterns, so 0.0 and -0.0 differ. Width and length come from a alone; the caller
// must pair rows of the same shape.
RC CompareExact(void *, const VRowArg *a, const VRowArg *b) {
    uint64_t bits = a->elem_bits, n = a->row_len;
    // Empty rows are equal, and their base pointers are not looked at.
    if (n == 0) return 0;
    // Elements of whole bytes start on a byte, so memcmp will do: with 16-bit elements, element 3
    // starts at byte 6. Other widths can start inside a byte, as 3-bit element 3 does at bit 9,
    // and need the bitwise comparison.
    if (bits % 8 == 0) {
        const auto *pa = static_cast<const uint8_t *>(a->base) + a->first_elem * bits / 8;
        const auto *pb = static_cast<const uint8_t *>(b->base) + b->first_elem * bits / 8;
        return std::memcmp(pa, pb, n * bits / 8) == 0 ? 0 : kDiffer;
    }
    return VBlobBitCompare(a->base, a->first_elem * bits, b->base, b->first_elem * bits,
                           n * bits) == 0
               ? 0
               : kDiffer;
}

// Treats two floats as equal when their top k mantissa bits differ by at most one step. With k =
// 10, 1.0 gives 512 and 1.003 gives 513, which passes, while 1.005 gives 514 and fails.
// CompareFactory picks this only for 32-bit floats with k from 1 to 23, which keeps the shift
// within 1 to 23.
RC CompareTolerant(void *self, const VRowArg *ra, const VRowArg *rb) {
    const uint32_t k = *static_cast<const uint32_t *>(self);
    const auto *pa = static_cast<const uint8_t *>(ra->base) + ra->first_elem * 4;
    const auto *pb = static_cast<const uint8_t *>(rb->base) + rb->first_elem * 4;
    for (uint64_t i = 0; i < ra->row_len; ++i) {
        float a, b;
        std::memcpy(&a, pa + 4 * i, 4);
        std::memcpy(&b, pb + 4 * i, 4);
        // Negating both lets a negative pair be compared as positives; b still below zero
        // afterwards means the signs differed. A negative b against a positive a is caught later,
        // where its mantissa becomes a huge unsigned number.
        if (a < 0) {
            a = -a;
            b = -b;
            if (b < 0) return kDiffer;
        }
        int ea = 0, eb = 0;
        double ma = std::frexp(double(a), &ea), mb = std::frexp(double(b), &eb);
        // Neighbouring values can lie on both sides of a power of two. 1.0 is 0.5 with exponent 1
        // and 0.99999 is itself with exponent 0, so the smaller one is halved and its exponent
        // raised. For k = 10 that gives 512 and 511, which still match.
        if (ea < eb) {
            ++ea;
            ma *= 0.5;
        } else if (eb < ea) {
            ++eb;
            mb *= 0.5;
        }
        // Only one step is made, so exponents two or more apart count as different.
        if (ea != eb) return kDiffer;
        // frexp gives a mantissa from 0.5 up to 1, or 0 for zero. Scaling by 2^24 turns it into an
        // integer of at most 24 bits, and the shift leaves the top k.
        uint32_t ia = uint32_t(int64_t(ma * 16777216.0)) >> (24 - k);
        uint32_t ib = uint32_t(int64_t(mb * 16777216.0)) >> (24 - k);
        uint32_t diff = ia > ib ? ia - ib : ib - ia;
        if (diff > 1) return kDiffer;
    }
    return 0;
}

// Accepts every pair, whatever the lengths and contents.
RC NoCompare(void *, const VRowArg *, const VRowArg *) {
    return 0;
}

// Sets the exact comparison first, so that every early return with 0 leaves a complete descriptor.
// The tolerant one replaces it only for 32-bit floats with a precision below 24.
RC CompareFactory(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
                  const VFactoryParams *cp, const VFunctionParams *dp) {
    rslt->variant = vftCompare;
    rslt->function.compare = CompareExact;
    if (dp == nullptr || dp->argc == 0 || cp == nullptr || cp->argc == 0) return 0;
    const VTypeDescriptor &arg = dp->argv[0].desc;
    // For types other than float the precision constant is ignored, even when it is 0.
    if (arg.domain != vtdFloat) return 0;
    // Stays 0 when the constant is empty, so a missing value and an explicit 0 are refused alike.
    // The bytes are copied because data is untyped and need not be aligned.
    uint32_t bits = 0;
    if (cp->argv[0].count > 0 && cp->argv[0].data != nullptr)
        std::memcpy(&bits, cp->argv[0].data, sizeof bits);
    if (bits == 0) return RC(rcWEX, rcFunction, rcConstructing, rcParam, rcInvalid);
    // A 32-bit float has 24 significant bits, so asking for 24 or more leaves nothing to tolerate
    // and the exact comparison stays.
    if (arg.intrinsic_bits == 32 && bits < 24) {
        auto *self = static_cast<uint32_t *>(MemAlloc(sizeof(uint32_t)));
        if (self == nullptr) return kNoMemory;
        *self = bits;
        rslt->self = self;
        rslt->whack = FreeSelf;
        rslt->function.compare = CompareTolerant;
    }
    return 0;
}

RC NoCompareFactory(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
                    const VFactoryParams *, const VFunctionParams *) {
    rslt->variant = vftCompare;
    rslt->function.compare = NoCompare;
    return 0;
}

// ---- wex:range_validate ----

struct RangeSelf {
    // Each bound is kept as raw bytes, with room for the widest supported type. RangeFn reads back
    // only the first sizeof(T) of them.
    uint8_t lower[8];
    uint8_t upper[8];
};

// Checks every scalar against an inclusive range and, if all pass, returns the input blob itself
// with one more reference instead of a copy. The first value outside ends the call with an error
// and a null output.
template <typename T>
RC RangeFn(void *self, const VFunctionInfo *, int64_t, VBlob **out, uint32_t argc,
           const VBlob *argv[]) {
    *out = nullptr;
    if (argc < 1 || argv[0] == nullptr) return RC(rcWEX, rcFunction, rcExecuting, rcParam, rcNull);
    const auto *s = static_cast<const RangeSelf *>(self);
    T lo, hi;
    std::memcpy(&lo, s->lower, sizeof lo);
    std::memcpy(&hi, s->upper, sizeof hi);
    // The cast is needed because taking a reference and handing the blob out require a non-const
    // pointer; its data is only read.
    VBlob *in = const_cast<VBlob *>(argv[0]);
    const BitBuffer &d = in->data;
    // Every scalar of the data, also of vector elements.
    uint64_t bits = d.elem_bits * d.elem_count;
    // Counts scalars, not elements: four elements of three 32-bit values are 384 bits, or 12
    // scalars of 4 bytes.
    uint64_t n = bits / (8 * sizeof(T));
    // The loop reads whole bytes from the base, which would give wrong values if the data began at
    // a bit offset. Without any scalar to read, the offset does not matter.
    if (n > 0 && d.bit_offset != 0)
        return RC(rcWEX, rcFunction, rcExecuting, rcData, rcUnsupported);
    for (uint64_t i = 0; i < n; ++i) {
        T v;
        std::memcpy(&v, d.base + i * sizeof(T), sizeof v);
        // A value that is not a number passes both tests.
        if (v < lo || v > hi) return RC(rcWEX, rcFunction, rcExecuting, rcConstraint, rcViolated);
    }
    // The caller receives a reference of its own, so it is taken before the output is set.
    RC rc = VBlobAddRef(in);
    if (rc != 0) return rc;
    *out = in;
    return 0;
}

// Picks the RangeFn instance from the domain and width of the function's result type. Combinations
// without an instance, such as a 16-bit float, leave fn null and are refused before the constants
// are looked at.
RC RangeValidateFactory(const void *, const VFactoryInfo *info, VFunctionDescriptor *rslt,
                        const VFactoryParams *cp, const VFunctionParams *) {
    constexpr RC kBadType = RC(rcWEX, rcFunction, rcConstructing, rcType, rcInvalid);
    const VTypeDescriptor &t = info->desc;
    VBlobNFunc fn = nullptr;
    switch (t.domain) {
    case vtdUint:
        fn = t.intrinsic_bits == 8    ? RangeFn<uint8_t>
             : t.intrinsic_bits == 16 ? RangeFn<uint16_t>
             : t.intrinsic_bits == 32 ? RangeFn<uint32_t>
             : t.intrinsic_bits == 64 ? RangeFn<uint64_t>
                                      : nullptr;
        break;
    case vtdInt:
        fn = t.intrinsic_bits == 8    ? RangeFn<int8_t>
             : t.intrinsic_bits == 16 ? RangeFn<int16_t>
             : t.intrinsic_bits == 32 ? RangeFn<int32_t>
             : t.intrinsic_bits == 64 ? RangeFn<int64_t>
                                      : nullptr;
        break;
    case vtdFloat:
        fn = t.intrinsic_bits == 32   ? RangeFn<float>
             : t.intrinsic_bits == 64 ? RangeFn<double>
                                      : nullptr;
        break;
    default:
        break;
    }
    if (fn == nullptr) return kBadType;
    // Both bounds, one element of the result type each; copied, since the
    // constants die with the factory call.
    if (cp == nullptr || cp->argc < 2 || cp->argv[0].count < 1 || cp->argv[1].count < 1 ||
        cp->argv[0].data == nullptr || cp->argv[1].data == nullptr)
        return RC(rcWEX, rcFunction, rcConstructing, rcParam, rcInsufficient);
    auto *self = static_cast<RangeSelf *>(MemAllocZero(1, sizeof(RangeSelf)));
    if (self == nullptr) return kNoMemory;
    // The first constant is the lower bound, the second the upper. The type check above has
    // limited the width to 8 to 64 bits, so each copy is 1 to 8 bytes, fits its array and matches
    // sizeof(T) in the chosen instance.
    std::memcpy(self->lower, cp->argv[0].data, t.intrinsic_bits / 8);
    std::memcpy(self->upper, cp->argv[1].data, t.intrinsic_bits / 8);
    rslt->self = self;
    rslt->whack = FreeSelf;
    rslt->variant = vftBlobN;
    rslt->function.blob_n = fn;
    return 0;
}

// ---- wex:hello ----

RC HelloFn(void *self, const VFunctionInfo *, int64_t row, VRowResult *, uint32_t,
           const VRowArg *) {
    // self is the text made by CopyText, which ends in a NUL, so %s can print it. Nothing is
    // written to the row result.
    std::printf("%s - row id %lld\n", static_cast<const char *>(self), static_cast<long long>(row));
    return 0;
}

// A NUL-ended heap copy of a text constant.
char *CopyText(const void *data, size_t len) {
    auto *s = static_cast<char *>(MemAlloc(len + 1));
    if (s == nullptr) return nullptr;
    // An empty text may come with a null pointer, which must not reach memcpy; the result is then
    // just the NUL.
    if (len > 0) std::memcpy(s, data, len);
    s[len] = 0;
    return s;
}

// Prints the first constant at once, while the second, if given, becomes the text that HelloFn
// prints for each row.
RC HelloFactory(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
                const VFactoryParams *cp, const VFunctionParams *dp) {
    // A missing parameter list counts as one with no entries, so the tests below never follow a
    // null pointer.
    uint32_t nc = cp != nullptr ? cp->argc : 0, nd = dp != nullptr ? dp->argc : 0;
    if (nc >= 1) {
        // The text need not end in a NUL: printed by its length.
        std::printf("%.*s - %u factory params, %u function params\n", int(cp->argv[0].count),
                    static_cast<const char *>(cp->argv[0].data), nc, nd);
    } else {
        std::printf("%s - %u factory params, %u function params\n", "wex:hello factory", nc, nd);
    }
    // The text is copied even when it is the default, because FreeSelf will free whatever self
    // points to. The default has 18 characters; CopyText adds the NUL.
    char *text = nc >= 2 ? CopyText(cp->argv[1].data, cp->argv[1].count)
                         : CopyText("wex:hello function", 18);
    if (text == nullptr) return kNoMemory;
    rslt->self = text;
    rslt->whack = FreeSelf;
    rslt->variant = vftDetRow;
    rslt->function.det_row = HelloFn;
    return 0;
}

}  // namespace

// Factories of the cast and the merged-blob functions live with them.
RC WEXCastFactory(const void *, const VFactoryInfo *, VFunctionDescriptor *, const VFactoryParams *,
                  const VFunctionParams *);
RC WEXMergeFactory(const void *, const VFactoryInfo *, VFunctionDescriptor *,
                   const VFactoryParams *, const VFunctionParams *);
RC WEXSplitFactory(const void *, const VFactoryInfo *, VFunctionDescriptor *,
                   const VFactoryParams *, const VFunctionParams *);

// The table stores describe functions rather than factories, so each factory defined or declared
// above gets a thin wrapper of this form.
RC WEXCastDescribe(VFactoryDescriptor *desc) {
    return Describe(desc, WEXCastFactory);
}
RC WEXRedimensionDescribe(VFactoryDescriptor *desc) {
    return Describe(desc, RedimensionFactory);
}
RC WEXRowIdDescribe(VFactoryDescriptor *desc) {
    return Describe(desc, RowIdFactory);
}
RC WEXRowLenDescribe(VFactoryDescriptor *desc) {
    return Describe(desc, RowLenFactory);
}
RC WEXFixedRowLenDescribe(VFactoryDescriptor *desc) {
    return Describe(desc, FixedRowLenFactory);
}
RC WEXSelectDescribe(VFactoryDescriptor *desc) {
    return Describe(desc, SelectFactory);
}
RC WEXCompareDescribe(VFactoryDescriptor *desc) {
    return Describe(desc, CompareFactory);
}
RC WEXNoCompareDescribe(VFactoryDescriptor *desc) {
    return Describe(desc, NoCompareFactory);
}
RC WEXRangeValidateDescribe(VFactoryDescriptor *desc) {
    return Describe(desc, RangeValidateFactory);
}
RC WEXMergeDescribe(VFactoryDescriptor *desc) {
    return Describe(desc, WEXMergeFactory);
}
RC WEXSplitDescribe(VFactoryDescriptor *desc) {
    return Describe(desc, WEXSplitFactory);
}
RC WEXHelloDescribe(VFactoryDescriptor *desc) {
    return Describe(desc, HelloFactory);
}

namespace {

// A new built-in needs a row here; the count is derived from the array's size and follows by
// itself.
const VLinkerIntrinsic kBuiltins[] = {
    {WEXCastDescribe, "wex:cast"},
    {WEXRedimensionDescribe, "wex:redimension"},
    {WEXRowIdDescribe, "wex:row_id"},
    {WEXRowLenDescribe, "wex:row_len"},
    {WEXFixedRowLenDescribe, "wex:fixed_row_len"},
    {WEXSelectDescribe, "wex:select"},
    {WEXCompareDescribe, "wex:compare"},
    {WEXNoCompareDescribe, "wex:no_compare"},
    {WEXRangeValidateDescribe, "wex:range_validate"},
    {WEXMergeDescribe, "wex:merge"},
    {WEXSplitDescribe, "wex:split"},
    {WEXMetaReadDescribe, "meta:read"},
    {WEXMetaValueDescribe, "meta:value"},
    {WEXMetaAttrReadDescribe, "meta:attr:read"},
    {WEXIdxTextProjectDescribe, "idx:text:project"},
    {WEXIdxTextLookupDescribe, "idx:text:lookup"},
    {WEXParameterReadDescribe, "parameter:read"},
    {WEXHelloDescribe, "wex:hello"},
};

}  // namespace

// The table is static, so the caller must not free it. A null count is allowed when only the rows
// are wanted.
const VLinkerIntrinsic *WEXBuiltinTable(uint32_t *count) {
    if (count != nullptr) *count = uint32_t(sizeof kBuiltins / sizeof kBuiltins[0]);
    return kBuiltins;
}

RC WEXLinkerAddBuiltins(VLinker *linker) {
    uint32_t n = 0;
    const VLinkerIntrinsic *rows = WEXBuiltinTable(&n);
    return VLinkerAddIntrinsics(linker, rows, n);
}
