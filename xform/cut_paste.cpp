/*
 * Picks values out of vector elements (cut), joins several inputs into one element (paste), and
 * returns rows filled from a repeated constant (echo and exists). For each kind a Make function
 * checks the sizes and builds a self block, which the matching Whack releases. The factories at
 * the end turn descriptors into bit counts, call that Make and fill the function descriptor. Cut
 * and paste choose their copy loop once, at make time. PastePage stores the row's pointers in its
 * self and EchoSelfCover grows a buffer there, so calls on one such self must not overlap.
 */
#include "xform/cut_paste.h"

#include <cstring>
#include <new>
#include <numeric>

#include "engine/transform_protocol.h"
#include "runtime/memory.h"
#include "xform/arith_kernels.h"
#include "xform/arith_support.h"
#include "xform/xform.h"

namespace {

using xarith::LoadAt;
using xarith::StoreAt;

constexpr RC kCutInvalid = RC(rcWEX, rcFunction, rcConstructing, rcParam, rcInvalid);

// ---- cut ----

template <class T>
void CutTyped(const CutSelf *self, void *dst, const void *src, uint64_t n) {
    // Local copies spare the loops from reloading these fields after each store, which the
    // compiler could otherwise suspect of changing self.
    const uint32_t m = self->m, d = self->d;
    const uint32_t *idx = self->idx;
    // A single pick needs no inner loop: with d = 4 and index 2 it reads values 2, 6, 10 and so
    // on.
    if (m == 1) {
        const uint32_t at = idx[0];
        for (uint64_t e = 0; e < n; ++e) StoreAt<T>(dst, e, LoadAt<T>(src, e * d + at));
        return;
    }
    // With d = 4 and picks {3, 0}, element 1 fills output values 2 and 3 from input values 7 and
    // 4. Picks may repeat or go backwards.
    for (uint64_t e = 0; e < n; ++e)
        for (uint32_t j = 0; j < m; ++j) StoreAt<T>(dst, e * m + j, LoadAt<T>(src, e * d + idx[j]));
}

// Serves whole-byte widths that have no typed loop, such as 24 or 128 bits; a 24-bit value moves
// as vb = 3 bytes.
void CutBytes(const CutSelf *self, void *dst, const void *src, uint64_t n) {
    const uint64_t vb = self->v / 8;
    auto *out = static_cast<uint8_t *>(dst);
    auto *in = static_cast<const uint8_t *>(src);
    for (uint64_t e = 0; e < n; ++e)
        for (uint32_t j = 0; j < self->m; ++j)
            std::memcpy(out + (e * self->m + j) * vb, in + (e * self->d + self->idx[j]) * vb, vb);
}

// Serves widths that are not whole bytes. Positions are counted in bits from the start of each
// buffer, so a 2-bit value 5 starts at bit 10.
void CutBits(const CutSelf *self, void *dst, const void *src, uint64_t n) {
    const uint64_t v = self->v;
    for (uint64_t e = 0; e < n; ++e)
        for (uint32_t j = 0; j < self->m; ++j)
            BitCopy(dst, (e * self->m + j) * v, src, (e * self->d + self->idx[j]) * v, v);
}

// ---- paste ----

// One input's values into its place in each result element: kU units of T
// per input element (0: units read at run time).
template <class T, uint64_t kU>
void PasteColumn(uint8_t *dst, uint64_t stride, uint64_t off, const uint8_t *src, uint64_t u,
                 uint64_t n) {
    // Makes the inner loop's length a compile-time constant. The caller passes the same number in
    // u, so the result does not depend on which one is used.
    if constexpr (kU != 0) u = kU;
    for (uint64_t e = 0; e < n; ++e)
#pragma GCC unroll 4
        for (uint64_t q = 0; q < u; ++q)
            StoreAt<T>(dst, e * stride + off + q, LoadAt<T>(src, e * u + q));
}

// Two inputs of kA and kB units per element, element by element.
template <class T, uint64_t kA, uint64_t kB>
void PastePair(uint8_t *out, const uint8_t *a, const uint8_t *b, uint64_t n) {
    // The output advances by kA + kB and not by the self's result size, so the two inputs must
    // fill the result element exactly. PasteMake ensures this by comparing dimensions.
    constexpr uint64_t kS = kA + kB;
    constexpr size_t kU = sizeof(T);
    for (uint64_t e = 0; e < n; ++e) {
        // Fixed sizes: each becomes a few plain moves.
        std::memcpy(out + e * kS * kU, a + e * kA * kU, kA * kU);
        // With 4-byte units, kA = 1 and kB = 3, element 1 takes its first part at byte 16 and this
        // one at byte 20, read from byte 12 of b.
        std::memcpy(out + (e * kS + kA) * kU, b + e * kB * kU, kB * kU);
    }
}

typedef void (*PastePairFn)(uint8_t *out, const uint8_t *a, const uint8_t *b, uint64_t n);

// One row of the table for a fixed kA; the column is kB - 1.
template <class T, uint64_t kA>
constexpr PastePairFn kPastePairRow[4] = {PastePair<T, kA, 1>, PastePair<T, kA, 2>,
                                          PastePair<T, kA, 3>, PastePair<T, kA, 4>};

template <class T>
void PasteTyped(const PasteSelf *self, uint8_t *dst, uint64_t dst_bit, uint64_t n) {
    // All offsets below count units of T, so the bit sizes must be multiples of kBits and the
    // starting positions must fall on whole bytes.
    constexpr uint64_t kBits = sizeof(T) * 8;
    uint8_t *out = dst + dst_bit / 8;
    const uint64_t stride = self->result_bits / kBits;
    if (self->count == 2) {
        // The common shapes (a value and a vector, two short vectors) have
        // a loop of their own.
        const uint64_t ua = self->in[0].elem_bits / kBits, ub = self->in[1].elem_bits / kBits;
        // The range test also guards the table index below: sizes 1 and 3 select row 0, column 2,
        // which is PastePair<T, 1, 3>.
        if (ua >= 1 && ua <= 4 && ub >= 1 && ub <= 4) {
            static constexpr const PastePairFn *kRows[4] = {
                kPastePairRow<T, 1>, kPastePairRow<T, 2>, kPastePairRow<T, 3>, kPastePairRow<T, 4>};
            kRows[ua - 1][ub - 1](out, self->in[0].base + self->in[0].bit_pos / 8,
                                  self->in[1].base + self->in[1].bit_pos / 8, n);
            return;
        }
    }
    // Place of the current input within the result element, in units of T. Inputs of 5, 2 and 1
    // units start at 0, 5 and 7.
    uint64_t off = 0;
    for (uint32_t i = 0; i < self->count; ++i) {
        const PasteInput &in = self->in[i];
        const uint8_t *src = in.base + in.bit_pos / 8;
        const uint64_t u = in.elem_bits / kBits;
        // Short inputs get a loop of fixed length; an input of 5 or more units takes its length at
        // run time.
        switch (u) {
        case 1:
            PasteColumn<T, 1>(out, stride, off, src, u, n);
            break;
        case 2:
            PasteColumn<T, 2>(out, stride, off, src, u, n);
            break;
        case 3:
            PasteColumn<T, 3>(out, stride, off, src, u, n);
            break;
        case 4:
            PasteColumn<T, 4>(out, stride, off, src, u, n);
            break;
        default:
            PasteColumn<T, 0>(out, stride, off, src, u, n);
            break;
        }
        off += u;
    }
}

// dst_bit runs on through all inputs and all elements and is never set back to an element
// boundary. The input sizes must therefore add up to the result size, or later elements would
// drift.
void PasteBits(const PasteSelf *self, uint8_t *dst, uint64_t dst_bit, uint64_t n) {
    for (uint64_t e = 0; e < n; ++e) {
        for (uint32_t i = 0; i < self->count; ++i) {
            const PasteInput &in = self->in[i];
            BitCopy(dst, dst_bit, in.base, in.bit_pos + e * in.elem_bits, in.elem_bits);
            dst_bit += in.elem_bits;
        }
    }
}

}  // namespace

// Derives the layout from bit counts alone: a 64-bit result with m = 2 gives values of v = 32
// bits, and a 128-bit input then holds d = 4 of them. On success the caller owns *out and releases
// it with CutSelfWhack; on a later failure *out stays null.
RC CutSelfMake(CutSelf **out, uint64_t result_bits, uint64_t in_bits, const uint32_t *idx,
               uint32_t m) {
    if (out == nullptr) return RC(rcWEX, rcFunction, rcConstructing, rcParam, rcNull);
    *out = nullptr;
    if (m == 0 || idx == nullptr) return kCutInvalid;
    // A value of no bits would divide by zero below, and picks that do not
    // fill the result element exactly would leave bits unwritten.
    const uint64_t v = result_bits / m;
    // For example 64 bits over 3 picks gives v = 21, and 21 * 3 = 63 is refused.
    if (v == 0 || v * m != result_bits || v > UINT32_MAX) return kCutInvalid;
    // An input narrower than one value gives d = 0, and the loop below then refuses the first
    // index.
    const uint64_t d = in_bits / v;
    if (d > UINT32_MAX) return kCutInvalid;
    // The indices lie in the same block, right behind the struct. They are copied there so that
    // the caller may free its own array, as CutMake does.
    auto *self = static_cast<CutSelf *>(MemAlloc(sizeof(CutSelf) + sizeof(uint32_t) * size_t(m)));
    if (self == nullptr) return RC(rcWEX, rcFunction, rcConstructing, rcMemory, rcExhausted);
    auto *store = reinterpret_cast<uint32_t *>(self + 1);
    for (uint32_t j = 0; j < m; ++j) {
        // The typed loops do no range check of their own, so an index past the input element has
        // to be stopped here.
        if (idx[j] >= d) {
            MemFree(self);
            return kCutInvalid;
        }
        store[j] = idx[j];
    }
    self->v = uint32_t(v);
    self->d = uint32_t(d);
    self->m = m;
    self->idx = store;
    switch (v) {
    case 8:
        self->routine = CutTyped<uint8_t>;
        break;
    case 16:
        self->routine = CutTyped<uint16_t>;
        break;
    case 32:
        self->routine = CutTyped<uint32_t>;
        break;
    case 64:
        self->routine = CutTyped<uint64_t>;
        break;
    default:
        self->routine = v % 8 == 0 ? CutBytes : CutBits;
        break;
    }
    *out = self;
    return 0;
}

// One free is enough, since the index array is part of the block.
void CutSelfWhack(void *self) {
    MemFree(self);
}

RC PasteSelfMake(PasteSelf **out, uint64_t result_bits, const uint64_t *in_bits, uint32_t count) {
    if (out == nullptr) return RC(rcXF, rcFunction, rcConstructing, rcParam, rcNull);
    *out = nullptr;
    // With no inputs or an empty result there is nothing to lay out.
    if (count == 0 || in_bits == nullptr || result_bits == 0)
        return RC(rcXF, rcFunction, rcConstructing, rcArgv, rcInsufficient);
    uint64_t unit = result_bits;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t g = std::gcd(result_bits, in_bits[i]);
        if (g < unit) unit = g;
    }
    // The input records follow the struct in one block. Zeroing leaves each base null until
    // PastePage sets it.
    auto *self = static_cast<PasteSelf *>(
        MemAllocZero(1, sizeof(PasteSelf) + sizeof(PasteInput) * size_t(count)));
    if (self == nullptr) return RC(rcXF, rcFunction, rcConstructing, rcMemory, rcExhausted);
    self->in = reinterpret_cast<PasteInput *>(self + 1);
    self->count = count;
    self->result_bits = result_bits;
    // 0 marks a unit too wide for the 32-bit field. The routine is chosen below from the full
    // value, not from this field.
    self->unit_bits = unit > UINT32_MAX ? 0 : uint32_t(unit);
    // Only the sizes are known at make time; base and bit_pos change with each call.
    for (uint32_t i = 0; i < count; ++i) self->in[i].elem_bits = in_bits[i];
    if (unit % 64 == 0)
        self->routine = PasteTyped<uint64_t>;
    else if (unit % 32 == 0)
        self->routine = PasteTyped<uint32_t>;
    else if (unit % 16 == 0)
        self->routine = PasteTyped<uint16_t>;
    else if (unit % 8 == 0)
        self->routine = PasteTyped<uint8_t>;
    else
        self->routine = PasteBits;
    *out = self;
    return 0;
}

void PasteSelfWhack(void *self) {
    MemFree(self);
}

// Builds a buffer with the constant laid end to end repeats times, so that a row of any covered
// length is a window from its start. The constant is copied, and data is not needed afterwards.
RC EchoSelfMake(EchoSelf **out, uint64_t elem_bits, uint64_t count, const void *data,
                uint64_t repeats) {
    if (out == nullptr) return RC(rcXF, rcFunction, rcConstructing, rcParam, rcNull);
    *out = nullptr;
    // A constant of no elements is allowed and may come with null data; its self has copy_bits =
    // 0.
    if (count != 0 && (data == nullptr || elem_bits == 0))
        return RC(rcXF, rcFunction, rcConstructing, rcParam, rcNull);
    uint64_t copy_bits = 0;
    if (__builtin_mul_overflow(elem_bits, count, &copy_bits) || repeats == 0)
        return RC(rcRuntime, rcBuffer, rcConstructing, rcParam, rcTooBig);
    auto *self = static_cast<EchoSelf *>(MemAllocZero(1, sizeof(EchoSelf)));
    if (self == nullptr) return RC(rcXF, rcFunction, rcConstructing, rcMemory, rcExhausted);
    self->copy_bits = copy_bits;
    self->elem_bits = elem_bits;
    self->count = count;
    self->repeats = repeats;
    // The buffer is sized in elements, so this product gets its own overflow check beside the one
    // in bits.
    uint64_t total = 0;
    if (__builtin_mul_overflow(count, repeats, &total)) {
        MemFree(self);
        return RC(rcRuntime, rcBuffer, rcConstructing, rcParam, rcTooBig);
    }
    RC rc = BitBufferMake(&self->buf, elem_bits, total);
    if (rc != 0) {
        MemFree(self);
        return rc;
    }
    // An empty constant may have no data to read. Otherwise, with 3 elements of 8 bits, copy 2
    // starts 48 bits into the buffer.
    if (copy_bits != 0) {
        for (uint64_t r = 0; r < repeats; ++r)
            BitCopy(self->buf.base, self->buf.bit_offset + r * copy_bits, data, 0, copy_bits);
    }
    *out = self;
    return 0;
}

// The buffer record lives inside the block, so it is released before the block is freed. Null is
// accepted.
void EchoSelfWhack(void *self) {
    auto *e = static_cast<EchoSelf *>(self);
    if (e == nullptr) return;
    BitBufferWhack(&e->buf);
    MemFree(e);
}

// Grows the buffer until it holds more than len elements. With 3 elements of 8 bits and 256 copies
// there are 6144 bits; len = 2000 needs 16000, so the copies double to 512 (12288 bits) and then
// 1024 (24576 bits).
RC EchoSelfCover(EchoSelf *self, uint64_t len) {
    if (self->copy_bits == 0) return 0;
    constexpr RC kTooBig = RC(rcRuntime, rcBuffer, rcConstructing, rcParam, rcTooBig);
    uint64_t need = 0;
    if (__builtin_mul_overflow(len, self->elem_bits, &need)) return kTooBig;
    uint64_t r = self->repeats, have = 0;
    if (__builtin_mul_overflow(r, self->copy_bits, &have)) return kTooBig;
    // The comparison is strict: a row of exactly the present length still doubles the buffer.
    if (have > need) return 0;
    // Doubling keeps the number of resizes small when row lengths rise slowly. It also ends only
    // because copy_bits is not 0, which the first line has ruled out.
    while (have <= need) {
        if (__builtin_mul_overflow(r, uint64_t(2), &r)) return kTooBig;
        if (__builtin_mul_overflow(r, self->copy_bits, &have)) return kTooBig;
    }
    uint64_t total = 0;
    if (__builtin_mul_overflow(r, self->count, &total)) return kTooBig;
    RC rc = BitBufferResize(&self->buf, total);
    if (rc != 0) return rc;
    // Only the new copies are written, each taken from the first one, which must still be in the
    // buffer after the resize.
    for (uint64_t k = self->repeats; k < r; ++k)
        BitCopy(self->buf.base, self->buf.bit_offset + k * self->copy_bits, self->buf.base,
                self->buf.bit_offset, self->copy_bits);
    // Set last, so an earlier failure leaves the recorded number of copies as it was.
    self->repeats = r;
    return 0;
}

// ---- the exported functions ----

namespace {

// Has no failure of its own to report, since sizes and indices were checked when the self was
// made.
RC CutArray(void *self, const VFunctionInfo *, void *dst, const void *src, uint64_t n) {
    CutSelfRun(static_cast<const CutSelf *>(self), dst, src, n);
    return 0;
}

RC CutMake(const void *, const VFactoryInfo *info, VFunctionDescriptor *rslt,
           const VFactoryParams *cp, const VFunctionParams *dp) {
    if (cp == nullptr || cp->argc == 0 || dp == nullptr || dp->argc == 0 || dp->argv == nullptr)
        return kCutInvalid;
    // The dimension as described, not the typedecl's own: a named vector
    // type (typedef F32 four[4]) is declared with dimension 1 and its
    // channels 1 to 3 must still be reachable.
    const uint32_t dim = dp->argv[0].desc.intrinsic_dim > dp->argv[0].fd.td.dim
                             ? dp->argv[0].desc.intrinsic_dim
                             : dp->argv[0].fd.td.dim;
    // Up to 16 indices need no allocation; a longer list goes to the heap and is freed below on
    // success and failure alike.
    constexpr uint32_t kOnStack = 16;
    uint32_t stack[kOnStack];
    uint32_t *idx = stack;
    if (cp->argc > kOnStack) {
        idx = static_cast<uint32_t *>(MemAlloc(sizeof(uint32_t) * size_t(cp->argc)));
        if (idx == nullptr) return RC(rcWEX, rcFunction, rcConstructing, rcMemory, rcExhausted);
    }
    RC rc = 0;
    for (uint32_t i = 0; i < cp->argc && rc == 0; ++i) {
        uint64_t v = 0;
        xarith::ConstFirstBits(cp->argv[i], &v);
        idx[i] = uint32_t(v);
        // This tests against the described dimension; CutSelfMake tests again against the number
        // of values that the bit counts really give.
        if (idx[i] >= dim) rc = kCutInvalid;
    }
    CutSelf *self = nullptr;
    if (rc == 0) {
        // Picking {2, 0} from U8[4] into U8[2] passes 16 and 32 bits with m = 2, which gives v = 8
        // and d = 4.
        const VTypeDescriptor &in = dp->argv[0].desc;
        rc = CutSelfMake(&self, uint64_t(info->desc.intrinsic_bits) * info->desc.intrinsic_dim,
                         uint64_t(in.intrinsic_bits) * in.intrinsic_dim, idx, cp->argc);
    }
    if (idx != stack) MemFree(idx);
    if (rc != 0) return rc;
    // rslt is filled only after everything has succeeded, so a refused make leaves no self to
    // whack.
    rslt->self = self;
    rslt->whack = CutSelfWhack;
    rslt->function.array = CutArray;
    rslt->variant = vftArray;
    return 0;
}

RC PastePage(void *self, const VFunctionInfo *, int64_t, const VRowArg *rslt, uint32_t argc,
             const VRowArg argv[]) {
    auto *s = static_cast<PasteSelf *>(self);
    // The self has room for exactly count input records, and the loop below writes one per
    // argument.
    if (argc != s->count) return XformExecRC(rcParam, rcInvalid);
    for (uint32_t i = 0; i < argc; ++i) {
        s->in[i].base = static_cast<const uint8_t *>(argv[i].base);
        // The row may start inside its buffer: first element 2 at 32 bits gives bit 64.
        s->in[i].bit_pos = argv[i].first_elem * argv[i].elem_bits;
    }
    // The result comes in the same record type as the inputs, whose base is const, so the cast is
    // needed to write to it.
    PasteSelfRun(s, static_cast<uint8_t *>(const_cast<void *>(rslt->base)),
                 rslt->first_elem * rslt->elem_bits, rslt->row_len);
    return 0;
}

RC PasteMake(const void *, const VFactoryInfo *info, VFunctionDescriptor *rslt,
             const VFactoryParams *, const VFunctionParams *dp) {
    constexpr RC kIncorrect = RC(rcXF, rcFunction, rcConstructing, rcType, rcIncorrect);
    if (dp == nullptr || dp->argc == 0 || dp->argv == nullptr)
        return RC(rcXF, rcFunction, rcConstructing, rcArgv, rcInsufficient);
    const VTypeDescriptor &r = info->desc;
    uint64_t dims = 0;
    for (uint32_t i = 0; i < dp->argc; ++i) {
        const VTypeDescriptor &d = dp->argv[i].desc;
        // Values are copied as plain bits without conversion, so each input must match the result
        // in both scalar width and domain.
        if (d.intrinsic_bits != r.intrinsic_bits || d.domain != r.domain) return kIncorrect;
        dims += d.intrinsic_dim;
    }
    // The dimensions must fill the result exactly, as the copy loops rely on it: 1 and 3 fit a
    // result of 4, 3 and 3 are excessive, 1 and 2 insufficient.
    if (dims > r.intrinsic_dim) return RC(rcXF, rcFunction, rcConstructing, rcArgv, rcExcessive);
    if (dims < r.intrinsic_dim) return RC(rcXF, rcFunction, rcConstructing, rcArgv, rcInsufficient);
    constexpr uint32_t kOnStack = 16;
    uint64_t stack[kOnStack];
    uint64_t *bits = stack;
    if (dp->argc > kOnStack) {
        bits = static_cast<uint64_t *>(MemAlloc(sizeof(uint64_t) * size_t(dp->argc)));
        if (bits == nullptr) return RC(rcXF, rcFunction, rcConstructing, rcMemory, rcExhausted);
    }
    for (uint32_t i = 0; i < dp->argc; ++i)
        bits[i] = uint64_t(dp->argv[i].desc.intrinsic_bits) * dp->argv[i].desc.intrinsic_dim;
    PasteSelf *self = nullptr;
    RC rc = PasteSelfMake(&self, uint64_t(r.intrinsic_bits) * r.intrinsic_dim, bits, dp->argc);
    // PasteSelfMake has copied the sizes into the self, so the array can go whether or not it
    // succeeded.
    if (bits != stack) MemFree(bits);
    if (rc != 0) return rc;
    rslt->self = self;
    rslt->whack = PasteSelfWhack;
    rslt->function.page = PastePage;
    rslt->variant = vftPage;
    return 0;
}

// ---- echo and exists ----

// The result: a window on the constant's buffer, its previous buffer
// released first.
RC EchoWindow(EchoSelf *self, VRowResult *rslt, uint64_t len) {
    // Set first, so that an empty row or a failed window reports no elements. An empty row also
    // leaves the result's buffer in place.
    rslt->count = 0;
    if (len == 0) return 0;
    BitBufferWhack(rslt->data);
    RC rc = BitBufferSub(&self->buf, rslt->data, 0, len);
    if (rc != 0) return rc;
    rslt->count = len;
    return 0;
}

// len_arg: which input gives the row length; -1 for none.
template <int kLenArg>
RC EchoRow(void *self, const VFunctionInfo *, int64_t, VRowResult *rslt, uint32_t argc,
           const VRowArg argv[]) {
    auto *s = static_cast<EchoSelf *>(self);
    if (rslt == nullptr || rslt->data == nullptr) return XformExecRC(rcParam, rcNull);
    if constexpr (kLenArg < 0) {
        // Without a length input the row is the constant itself, once.
        return EchoWindow(s, rslt, s->count);
    } else {
        if (argc <= uint32_t(kLenArg)) return XformExecRC(rcParam, rcInvalid);
        const uint64_t len = argv[kLenArg].row_len;
        // A constant of no element covers no row: every row is empty.
        if (s->count == 0) {
            rslt->count = 0;
            return 0;
        }
        // The buffer has to cover len before the window is cut from it. The growth stays in the
        // self and serves later rows too.
        RC rc = EchoSelfCover(s, len);
        if (rc != 0) return rc;
        return EchoWindow(s, rslt, len);
    }
}

// Shared by both factories, which differ only in the input that gives the length. With a length
// the constant starts out as 256 copies, so short rows need no growth; without one a single copy
// is enough.
RC EchoMakeWith(const VFactoryParams *cp, VFunctionDescriptor *rslt, bool with_len,
                VDetRowFunc fn) {
    if (cp == nullptr || cp->argc == 0 || cp->argv == nullptr)
        return RC(rcXF, rcFunction, rcConstructing, rcParam, rcInvalid);
    const VFactoryParam &c = cp->argv[0];
    EchoSelf *self = nullptr;
    // An element is the whole vector: a constant of type U8[4] has 32-bit elements, and the
    // repeats keep its values together.
    RC rc = EchoSelfMake(&self, uint64_t(c.desc.intrinsic_bits) * c.desc.intrinsic_dim, c.count,
                         c.data, with_len ? 256 : 1);
    if (rc != 0) return rc;
    rslt->self = self;
    rslt->whack = EchoSelfWhack;
    rslt->function.det_row = fn;
    rslt->variant = vftDetRow;
    return 0;
}

RC EchoMake(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt, const VFactoryParams *cp,
            const VFunctionParams *dp) {
    // Any input at all makes the first one the length, and EchoRow<0> reads its row_len; its
    // values are not used.
    const bool with_len = dp != nullptr && dp->argc >= 1;
    return EchoMakeWith(cp, rslt, with_len, with_len ? EchoRow<0> : EchoRow<-1>);
}

RC ExistsMake(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
              const VFactoryParams *cp, const VFunctionParams *dp) {
    // Here the length comes from the second input. With only one input the row is the constant
    // once, just as with none.
    const bool with_len = dp != nullptr && dp->argc >= 2;
    return EchoMakeWith(cp, rslt, with_len, with_len ? EchoRow<1> : EchoRow<-1>);
}

}  // namespace

XFORM_DESCRIBE(wex_cut, CutMake, kXformInterfaceV1)
XFORM_DESCRIBE(wex_paste, PasteMake, kXformInterfaceV1)
XFORM_DESCRIBE(wex_echo, EchoMake, kXformInterfaceV1)
XFORM_DESCRIBE(wex_exists, ExistsMake, kXformInterfaceV1)
