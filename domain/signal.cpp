// The four-channel signal routines and their exports.
#include "domain/signal.h"

#include <cstring>
#include <type_traits>

#include "domain/signal_export.h"
#include "runtime/bit_buffer.h"
#include "runtime/memory.h"

namespace {

// Integers wrap (done unsigned, where wrapping is defined); floats round to
// their own precision.
template <class T>
T Add(T x, T y) {
    // For integers the sum goes through the unsigned type because signed overflow is undefined:
    // uint8_t 250 + 10 is 260, which is kept as 4.
    if constexpr (std::is_integral_v<T>) {
        using U = std::make_unsigned_t<T>;
        return T(U(U(x) + U(y)));
    } else {
        return x + y;
    }
}
template <class T>
T Sub(T x, T y) {
    if constexpr (std::is_integral_v<T>) {
        using U = std::make_unsigned_t<T>;
        // The outer U cast cuts the promoted result back to the width: uint8_t 3 - 5 gives 254,
        // and Add(254, 5) gives 3 again.
        return T(U(U(x) - U(y)));
    } else {
        return x - y;
    }
}

// The per-element step of each operation; in and out are separate arrays.
template <class T, SignalOp Op>
inline void Step(T out[4], const T in[4], uint8_t c) {
    // Rotation and swapping leave an element of a code other than 1, 2, 3 as it is.
    const unsigned r = c >= 1 && c <= 3 ? c : 0u;
    if constexpr (Op == kSignalRotateEncode || Op == kSignalRotateDecode) {
        // Decoding turns the other way by 4 - r. With c = 1, encoding (a, b, c, d) gives (b, c, d,
        // a), and decoding by 3 brings back (a, b, c, d). When r is 0 the decode shift is 4, which
        // the mask below reduces to no shift.
        const unsigned by = Op == kSignalRotateEncode ? r : 4u - r;
        for (unsigned k = 0; k < 4; ++k) out[k] = in[(k + by) & 3];
    } else if constexpr (Op == kSignalSwap) {
        // Channel k reads k ^ r for k = 0 and k = r, else itself.
        for (unsigned k = 0; k < 4; ++k) out[k] = in[k ^ (unsigned(k == 0 || k == r) * r)];
    } else {
        // Copy everything first, as at most one channel changes below.
        for (unsigned k = 0; k < 4; ++k) out[k] = in[k];
        // Codes other than 1, 2, 3 act as A.
        if (c == 1 || c == 3) return;
        const unsigned lo = c == 2 ? 2 : 0;
        // Channel lo itself is left as it was, so denormalizing can add back the very value that
        // normalizing took off. With code 0, int (10, 3, 0, 0) normalizes to (10, -7, 0, 0) and
        // denormalizes to (10, 3, 0, 0).
        out[lo + 1] = Op == kSignalDenormalize ? Add(in[lo + 1], in[lo]) : Sub(in[lo + 1], in[lo]);
    }
}

template <class T, SignalOp Op>
void Routine(void *dst, const void *src, const uint8_t *called, uint64_t n) {
    const uint8_t *in = static_cast<const uint8_t *>(src);
    uint8_t *out = static_cast<uint8_t *>(dst);
    for (uint64_t i = 0; i < n; ++i) {
        T a[4], b[4];
        // Going through local arrays avoids reading T through a pointer that may not be aligned
        // for it. For float, element i starts at byte 16 * i, while its code is the single byte
        // called[i].
        std::memcpy(a, in + i * sizeof a, sizeof a);
        Step<T, Op>(b, a, called[i]);
        std::memcpy(out + i * sizeof b, b, sizeof b);
    }
}

// Unsigned 8..64, signed 8..64, float 32, 64.
template <SignalOp Op>
constexpr SignalRoutine kByType[10] = {
    Routine<uint8_t, Op>, Routine<uint16_t, Op>, Routine<uint32_t, Op>, Routine<uint64_t, Op>,
    Routine<int8_t, Op>,  Routine<int16_t, Op>,  Routine<int32_t, Op>,  Routine<int64_t, Op>,
    Routine<float, Op>,   Routine<double, Op>,
};

// Gives the index into kByType, so the numbering here and the order of that table must change
// together. Signed 32 bits is 4 + 2 = 6, the int32_t entry; float 64 is 8 + 1 = 9, the double
// entry. Unsupported pairs, such as a 16-bit float, give -1.
int TypeSlot(uint32_t domain, uint32_t bits) {
    int w;
    switch (bits) {
    case 8:
        w = 0;
        break;
    case 16:
        w = 1;
        break;
    case 32:
        w = 2;
        break;
    case 64:
        w = 3;
        break;
    default:
        return -1;
    }
    switch (domain) {
    case vtdUint:
        return w;
    case vtdInt:
        return 4 + w;
    case vtdFloat:
        return w >= 2 ? 8 + (w - 2) : -1;
    default:
        return -1;
    }
}

}  // namespace

bool KernelPathAvailable(KernelPath path) {
    if (path == KernelPath::kScalar) return true;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // The processor is asked once, on the first call, and the answer is kept in the function's
    // static.
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
#else
    return false;
#endif
}

KernelPath KernelPathBest() {
    return KernelPathAvailable(KernelPath::kAvx2) ? KernelPath::kAvx2 : KernelPath::kScalar;
}

// The slot is checked before it indexes a table, so an unsupported type gives NULL whatever the
// operation.
SignalRoutine SignalPickRoutine(SignalOp op, uint32_t domain, uint32_t bits) {
    const int slot = TypeSlot(domain, bits);
    if (slot < 0) return nullptr;
    switch (op) {
    case kSignalRotateEncode:
        return kByType<kSignalRotateEncode>[slot];
    case kSignalRotateDecode:
        return kByType<kSignalRotateDecode>[slot];
    case kSignalSwap:
        return kByType<kSignalSwap>[slot];
    case kSignalDenormalize:
        return kByType<kSignalDenormalize>[slot];
    case kSignalNormalize:
        return kByType<kSignalNormalize>[slot];
    }
    return nullptr;
}

namespace {

// The factory's choice, kept for the function's life.
struct SignalSelf {
    // Never NULL, as SignalMakeFor refuses the type before it builds a self.
    SignalRoutine routine;
    // Width of a whole element in bits, 128 for 32-bit values; the row functions compare the rows'
    // elem_bits with it.
    uint64_t elem_bits;  // four values
};

constexpr RC kBadParam = RC(rcXF, rcFunction, rcExecuting, rcParam, rcInvalid);

// Page functions write each output element from its input element and code.
RC SignalPageFunc(void *self, const VFunctionInfo *, int64_t, const VRowArg *rslt, uint32_t argc,
                  const VRowArg argv[]) {
    const SignalSelf *s = static_cast<const SignalSelf *>(self);
    if (argc < 2) return kBadParam;
    // An empty row succeeds before its widths are looked at.
    if (rslt->row_len == 0) return 0;
    if (rslt->elem_bits != s->elem_bits || argv[0].elem_bits != s->elem_bits ||
        argv[1].elem_bits != 8)
        return kBadParam;
    // The result row arrives as a const VRowArg though it is the output, hence the const_cast. The
    // start is in bytes: first_elem 3 at 128 bits is byte 48.
    uint8_t *out = static_cast<uint8_t *>(const_cast<void *>(rslt->base)) +
                   rslt->first_elem * rslt->elem_bits / 8;
    s->routine(out, SignalRowBytes(argv[0]), SignalRowBytes(argv[1]), rslt->row_len);
    return 0;
}

// Row functions take the first parameter's elements, as many as it has; the
// called bases must cover them.
RC SignalRowFunc(void *self, const VFunctionInfo *, int64_t, VRowResult *rslt, uint32_t argc,
                 const VRowArg argv[]) {
    const SignalSelf *s = static_cast<const SignalSelf *>(self);
    if (argc < 2) return kBadParam;
    const uint64_t n = argv[0].row_len;
    // A longer called row is accepted and its extra codes are not read.
    if (argv[1].row_len < n) return kBadParam;
    if (n == 0) return 0;
    if (argv[0].elem_bits != s->elem_bits || argv[1].elem_bits != 8) return kBadParam;
    BitBuffer *out = rslt->data;
    RC rc = BitBufferResize(out, n);
    if (rc != 0) return rc;
    // The base is read after the resize, so the routine writes to the storage as it then stands;
    // count is set only once the elements are written.
    s->routine(out->base, SignalRowBytes(argv[0]), SignalRowBytes(argv[1]), n);
    rslt->count = n;
    return 0;
}

// Releases the self that SignalMakeFor allocated; SignalSelf holds nothing that needs its own
// cleanup.
void SignalWhack(void *self) {
    MemFree(self);
}

RC SignalMakeFor(SignalOp op, const VFactoryInfo *info, VFunctionDescriptor *rslt) {
    constexpr RC kBadType = RC(rcXF, rcFunction, rcConstructing, rcType, rcInvalid);
    const VTypeDescriptor &d = info->desc;
    // The type checks come before the allocation, so a refusal has nothing to free and leaves the
    // descriptor untouched.
    if (d.intrinsic_dim != 4) return kBadType;
    SignalRoutine routine = SignalPickRoutine(op, d.domain, d.intrinsic_bits);
    if (routine == nullptr) return kBadType;
    SignalSelf *self = static_cast<SignalSelf *>(MemAlloc(sizeof(SignalSelf)));
    if (self == nullptr) return RC(rcXF, rcFunction, rcConstructing, rcMemory, rcExhausted);
    *self = SignalSelf{routine, uint64_t(d.intrinsic_bits) * 4};
    // From here the descriptor carries the self, and whack is the way to free it.
    rslt->self = self;
    rslt->whack = SignalWhack;
    // The variant must name the function member that was filled, since a caller picks the member
    // by it.
    if (op == kSignalDenormalize || op == kSignalNormalize) {
        rslt->function.det_row = SignalRowFunc;
        rslt->variant = vftDetRow;
    } else {
        rslt->function.page = SignalPageFunc;
        rslt->variant = vftPage;
    }
    return 0;
}

// The constant: bool encoding.
RC RotateMake(const void *, const VFactoryInfo *info, VFunctionDescriptor *rslt,
              const VFactoryParams *cp, const VFunctionParams *) {
    // The constant must be present and non-null before its first byte is read; any nonzero byte
    // selects encoding.
    if (cp->argc < 1 || cp->argv[0].count < 1 || cp->argv[0].data == nullptr)
        return RC(rcXF, rcFunction, rcConstructing, rcParam, rcInvalid);
    const bool encoding = *static_cast<const uint8_t *>(cp->argv[0].data) != 0;
    return SignalMakeFor(encoding ? kSignalRotateEncode : kSignalRotateDecode, info, rslt);
}

// Fits SignalMakeFor to the factory signature for operations fixed at compile time; constants and
// parameters are ignored.
template <SignalOp Op>
RC SignalMake(const void *, const VFactoryInfo *info, VFunctionDescriptor *rslt,
              const VFactoryParams *, const VFunctionParams *) {
    return SignalMakeFor(Op, info, rslt);
}

}  // namespace

// Rotation has a factory of its own because its direction is known only from the constant; the
// other exports name their operation here.
SIGNAL_DESCRIBE(ORVA_ZAV_rotate, RotateMake)
SIGNAL_DESCRIBE(ORVA_ZAV_swap, SignalMake<kSignalSwap>)
SIGNAL_DESCRIBE(ORVA_ZAV_denormalize, SignalMake<kSignalDenormalize>)
SIGNAL_DESCRIBE(ORVA_ZAV_normalize, SignalMake<kSignalNormalize>)
