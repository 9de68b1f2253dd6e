// wex:cast: numbers between unsigned, signed and float types of 8 to 64 bits
// element by element, text between ascii and the unicode encodings, and a
// plain hand-over between equal types. The path is chosen once, in the
// factory, from three tables (reader, converter, writer) or two (character
// reader, character writer).
#include <cfloat>
#include <cmath>
#include <cstring>

#include "engine/transform_protocol.h"
#include "runtime/memory.h"
#include "runtime/text.h"

namespace {

// Also returned for NaN where the target cannot take it, not only for values that are too large or
// too small.
constexpr RC kRange = RC(rcWEX, rcType, rcCasting, rcRange, rcExcessive);
// Covers both input that cannot be decoded and a code point the target encoding cannot hold.
constexpr RC kBadText = RC(rcWEX, rcType, rcCasting, rcData, rcCorrupt);

// A scalar on its way: integers in i (unsigned ones by their bits), floats in f.
union Value {
    // Which member is live follows from the domain: the reader sets it and the converter moves it
    // to the target's. Integers from 0 to 2^63 - 1 have the same bits in i and u, so changing
    // signedness needs a check but no rewrite.
    int64_t i;
    uint64_t u;
    double f;
};

// Returns the bytes consumed, which NumericFn uses to advance its input.
typedef size_t (*ReadFn)(const uint8_t *src, Value *v);
typedef RC (*ConvertFn)(Value *v);
typedef int (*WriteFn)(Value v, uint8_t *dst);  // bytes written, -1 when it does not fit

template <typename T>
size_t ReadUnsigned(const uint8_t *src, Value *v) {
    T x;
    std::memcpy(&x, src, sizeof x);
    v->u = uint64_t(x);
    return sizeof x;
}
// Widening to 64 bits keeps the sign: the byte 0xFF becomes -1, not 255.
template <typename T>
size_t ReadSigned(const uint8_t *src, Value *v) {
    T x;
    std::memcpy(&x, src, sizeof x);
    v->i = int64_t(x);
    return sizeof x;
}
// Every float is exact as a double, so one set of converters serves both widths.
template <typename T>
size_t ReadFloat(const uint8_t *src, Value *v) {
    T x;
    std::memcpy(&x, src, sizeof x);
    v->f = double(x);
    return sizeof x;
}

// Only the 64-bit limit is checked here; the writer checks narrower targets. For example,
// 4294967295 passes this step on its way to a 32-bit signed integer and is then refused by
// WriteSigned.
RC UnsignedToSigned(Value *v) {
    return v->u >> 63 ? kRange : 0;
}
RC SignedToUnsigned(Value *v) {
    return v->i < 0 ? kRange : 0;
}
// A double has 53 significant bits, so larger integers may be rounded: 2^64 - 1 becomes 2^64. This
// is not an error.
RC UnsignedToFloat(Value *v) {
    v->f = double(v->u);
    return 0;
}
RC SignedToFloat(Value *v) {
    v->f = double(v->i);
    return 0;
}
// Only values the integer can hold are converted: NaN, 2^64 and up, and -1
// and below are refused; what lies between -1 and 0 truncates to 0.
RC FloatToUnsigned(Value *v) {
    double f = v->f;
    // Written as a negated "inside" test so that NaN, for which both comparisons are false, is
    // refused. Testing for "outside" would let it through to the cast.
    if (!(f > -1.0 && f < 18446744073709551616.0)) return kRange;
    v->u = f < 1.0 ? 0 : uint64_t(f);
    return 0;
}
// NaN, below -2^63 and 2^63 and up are refused.
RC FloatToSigned(Value *v) {
    double f = v->f;
    // The bounds are asymmetric because -2^63 fits and is exact as a double, while 2^63 - 1 is
    // not: it would round up to 2^63, the first value that does not fit.
    if (!(f >= -9223372036854775808.0 && f < 9223372036854775808.0)) return kRange;
    v->i = int64_t(f);
    return 0;
}

template <typename T>
int WriteUnsigned(Value v, uint8_t *dst) {
    // The outer cast undoes integer promotion. For uint8_t, ~T(0) is the int -1, and T() brings it
    // back to 255; without it the limit would widen to 2^64 - 1 and nothing would be refused.
    if (sizeof(T) < 8 && v.u > uint64_t(T(~T(0)))) return -1;
    T x = T(v.u);
    std::memcpy(dst, &x, sizeof x);
    return int(sizeof x);
}
template <typename T>
int WriteSigned(Value v, uint8_t *dst) {
    // For int8_t the limits come out as -128 and 127. Eight bytes are handled apart because the
    // shift by 63 would not fit an int64_t.
    constexpr int64_t lo = sizeof(T) == 8 ? INT64_MIN : -(int64_t(1) << (8 * sizeof(T) - 1));
    constexpr int64_t hi = sizeof(T) == 8 ? INT64_MAX : (int64_t(1) << (8 * sizeof(T) - 1)) - 1;
    if (v.i < lo || v.i > hi) return -1;
    T x = T(v.i);
    std::memcpy(dst, &x, sizeof x);
    return int(sizeof x);
}
int WriteFloat32(Value v, uint8_t *dst) {
    // Refuses NaN and the infinities as well as finite values beyond the float range. WriteFloat64
    // has no such check, so those values do pass from float to double.
    if (!(v.f >= -FLT_MAX && v.f <= FLT_MAX)) return -1;
    float x = float(v.f);
    std::memcpy(dst, &x, sizeof x);
    return 4;
}
int WriteFloat64(Value v, uint8_t *dst) {
    std::memcpy(dst, &v.f, 8);
    return 8;
}

// Size class: 8, 16, 32, 64 bits -> 0..3, else -1.
int SizeClass(uint32_t bits) {
    switch (bits) {
    case 8:
        return 0;
    case 16:
        return 1;
    case 32:
        return 2;
    case 64:
        return 3;
    default:
        return -1;
    }
}

// Indexed by [domain - 2][size class]: unsigned, signed, float.
const ReadFn kReaders[3][4] = {
    {ReadUnsigned<uint8_t>, ReadUnsigned<uint16_t>, ReadUnsigned<uint32_t>, ReadUnsigned<uint64_t>},
    {ReadSigned<int8_t>, ReadSigned<int16_t>, ReadSigned<int32_t>, ReadSigned<int64_t>},
    {nullptr, nullptr, ReadFloat<float>, ReadFloat<double>},
};
// Indexed by [source domain - 2][target domain - 2]. Null on the diagonal means the value is
// already in the right form and only the width changes.
const ConvertFn kConverters[3][3] = {
    {nullptr, UnsignedToSigned, UnsignedToFloat},
    {SignedToUnsigned, nullptr, SignedToFloat},
    {FloatToUnsigned, FloatToSigned, nullptr},
};
// Same indexing as the readers, by target type. The null entries, floats of 8 and 16 bits, make
// the factory refuse the pair.
const WriteFn kWriters[3][4] = {
    {WriteUnsigned<uint8_t>, WriteUnsigned<uint16_t>, WriteUnsigned<uint32_t>,
     WriteUnsigned<uint64_t>},
    {WriteSigned<int8_t>, WriteSigned<int16_t>, WriteSigned<int32_t>, WriteSigned<int64_t>},
    {nullptr, nullptr, WriteFloat32, WriteFloat64},
};

// Filled once by the factory and only read while converting; freed through FreeSelf.
struct NumericSelf {
    ReadFn read;
    ConvertFn convert;
    WriteFn write;
    uint32_t dim;
};

RC NumericFn(void *self, const VFunctionInfo *, void *dst, const void *src, uint64_t count) {
    const auto *s = static_cast<const NumericSelf *>(self);
    const auto *in = static_cast<const uint8_t *>(src);
    auto *out = static_cast<uint8_t *>(dst);
    // Elements times scalars per element: 3 elements of dimension 2 are 6 scalars. Source and
    // target advance by their own widths.
    uint64_t n = count * s->dim;
    for (uint64_t k = 0; k < n; ++k) {
        Value v;
        in += s->read(in, &v);
        if (s->convert != nullptr) {
            RC rc = s->convert(&v);
            if (rc != 0) return rc;
        }
        int w = s->write(v, out);
        // A failure ends the whole call, with the scalars before it already written to dst.
        if (w < 0) return kRange;
        out += w;
    }
    return 0;
}

// ---- text ----

// Bytes consumed; 0 at the end or for a character cut by it; -1 invalid.
typedef int (*CharReadFn)(uint32_t *ch, const uint8_t *p, const uint8_t *end);
// Bytes written; 0 without room; -1 when the code point cannot be written.
typedef int (*CharWriteFn)(uint8_t *p, uint8_t *end, uint32_t ch);

int ReadAscii(uint32_t *ch, const uint8_t *p, const uint8_t *end) {
    if (p >= end) return 0;
    if (*p >= 0x80) return -1;
    *ch = *p;
    return 1;
}
// The result is handed on unchanged, so Utf8Decode has to keep to the CharReadFn convention.
int ReadUtf8(uint32_t *ch, const uint8_t *p, const uint8_t *end) {
    return Utf8Decode(ch, reinterpret_cast<const char *>(p), reinterpret_cast<const char *>(end));
}
// One 16-bit unit is one character here, in step with WriteUtf16, which takes nothing above
// 0xFFFF.
int ReadUtf16(uint32_t *ch, const uint8_t *p, const uint8_t *end) {
    if (end - p < 2) return 0;
    uint16_t u;
    std::memcpy(&u, p, 2);
    *ch = u;
    return 2;
}
int ReadUtf32(uint32_t *ch, const uint8_t *p, const uint8_t *end) {
    if (end - p < 4) return 0;
    std::memcpy(ch, p, 4);
    return 4;
}
// Never reports failure: a character outside ascii is replaced by a dot, so this direction loses
// information.
int WriteAscii(uint8_t *p, uint8_t *end, uint32_t ch) {
    if (p >= end) return 0;
    *p = ch >= 0x80 ? uint8_t('.') : uint8_t(ch);
    return 1;
}
int WriteUtf8(uint8_t *p, uint8_t *end, uint32_t ch) {
    return Utf8Encode(reinterpret_cast<char *>(p), reinterpret_cast<const char *>(end), ch);
}
int WriteUtf16(uint8_t *p, uint8_t *end, uint32_t ch) {
    // Tested before the room, so that TextFn does not grow the buffer for a character that can
    // never be written.
    if (ch > 0xFFFF) return -1;
    if (end - p < 2) return 0;
    uint16_t u = uint16_t(ch);
    std::memcpy(p, &u, 2);
    return 2;
}
int WriteUtf32(uint8_t *p, uint8_t *end, uint32_t ch) {
    if (end - p < 4) return 0;
    std::memcpy(p, &ch, 4);
    return 4;
}

// Indexed by [domain - 5][size class 8, 16, 32]: ascii, unicode.
const CharReadFn kCharReaders[2][3] = {{ReadAscii, nullptr, nullptr},
                                       {ReadUtf8, ReadUtf16, ReadUtf32}};
const CharWriteFn kCharWriters[2][3] = {{WriteAscii, nullptr, nullptr},
                                        {WriteUtf8, WriteUtf16, WriteUtf32}};

struct TextSelf {
    CharReadFn read;
    CharWriteFn write;
};

RC TextFn(void *self, const VFunctionInfo *, int64_t, VRowResult *rslt, uint32_t argc,
          const VRowArg argv[]) {
    const auto *s = static_cast<const TextSelf *>(self);
    if (argc < 1) return RC(rcWEX, rcFunction, rcExecuting, rcParam, rcInsufficient);
    const VRowArg &a = argv[0];
    // The offset is given in elements: element 3 of 16 bits starts at byte 6.
    const uint8_t *src = static_cast<const uint8_t *>(a.base) + a.first_elem * a.elem_bits / 8;
    const uint64_t total = a.row_len * a.elem_bits / 8;
    const uint8_t *in = src, *in_end = src + total;
    BitBuffer *out = rslt->data;
    // The output is handled as bytes while recoding, so elem_count is the room in bytes. It starts
    // at the input's size, which suffices for ascii to utf-8 but not for ascii to utf-16.
    RC rc = BitBufferCast(out, out, 8, true);
    if (rc == 0) rc = BitBufferResize(out, total);
    if (rc != 0) return rc;
    uint64_t written = 0;
    while (in < in_end) {
        uint32_t ch = 0;
        int r = s->read(&ch, in, in_end);
        // Input remains at this point, so 0 can only mean a character cut off by the end of the
        // row, which is as bad as an invalid one.
        if (r <= 0) return kBadText;
        in += r;
        // Retries the same character after each growth. The position is kept as an offset and the
        // base is read afresh, so the buffer may move when resized.
        for (;;) {
            int w = s->write(out->base + written, out->base + out->elem_count, ch);
            if (w < 0) return kBadText;
            if (w > 0) {
                written += uint64_t(w);
                break;
            }
            // Grown by the expansion seen so far, so a row is normally
            // recoded with at most one growth.
            uint64_t consumed = uint64_t(in - src);
            // For 3000 characters of 0x800 from utf-16 to utf-8, the 6000 bytes fill after 2000
            // characters, with 4002 input bytes consumed: 6000 * 6000 / 4002 + 32 = 9027, enough
            // for the 9000 needed. consumed is never 0, as the current character is already
            // counted.
            uint64_t grown = uint64_t(double(written) * double(total) / double(consumed)) + 32;
            // Guarantees progress when the estimate does not exceed the present size; otherwise
            // the loop could spin forever.
            if (grown <= out->elem_count) grown = out->elem_count + 32;
            if ((rc = BitBufferResize(out, grown)) != 0) return rc;
        }
    }
    // Bytes become target elements: 6 bytes of utf-16 count as 3. The buffer may be longer than
    // that.
    rslt->count = rslt->elem_bits > 8 ? written / (rslt->elem_bits / 8) : written;
    return 0;
}

RC PassBlob(void *, const VFunctionInfo *, int64_t, VBlob **out, uint32_t argc,
            const VBlob *argv[]) {
    *out = nullptr;
    if (argc < 1 || argv[0] == nullptr) return RC(rcWEX, rcFunction, rcExecuting, rcParam, rcNull);
    // The cast is needed to take a reference. The input blob is shared, not copied, and the caller
    // owns the added reference; if adding it fails, the result stays null.
    VBlob *b = const_cast<VBlob *>(argv[0]);
    RC rc = VBlobAddRef(b);
    if (rc == 0) *out = b;
    return rc;
}

void FreeSelf(void *self) {
    MemFree(self);
}

}  // namespace

// Tries the paths in order: equal types, numbers, text. Numbers and text do not convert into each
// other, and whatever matches no path is unsupported.
RC WEXCastFactory(const void *, const VFactoryInfo *info, VFunctionDescriptor *rslt,
                  const VFactoryParams *, const VFunctionParams *dp) {
    if (dp == nullptr || dp->argc < 1)
        return RC(rcWEX, rcFunction, rcConstructing, rcParam, rcInsufficient);
    const VTypeDescriptor &to = info->desc, &from = dp->argv[0].desc;
    if (to.intrinsic_dim != from.intrinsic_dim)
        return RC(rcWEX, rcFunction, rcConstructing, rcType, rcIncorrect);
    // Comes before the width checks, so equal types of a width the tables lack, such as 24-bit
    // unsigned, still pass through. No self is needed here.
    if (to.domain == from.domain && to.intrinsic_bits == from.intrinsic_bits) {
        rslt->variant = vftBlobN;
        rslt->function.blob_n = PassBlob;
        return 0;
    }
    int sf = SizeClass(from.intrinsic_bits), st = SizeClass(to.intrinsic_bits);
    // Relies on the unsigned, signed and float domains being consecutive, as the table indexes do.
    bool numeric = from.domain >= vtdUint && from.domain <= vtdFloat && to.domain >= vtdUint &&
                   to.domain <= vtdFloat;
    if (numeric && sf >= 0 && st >= 0) {
        auto *self = static_cast<NumericSelf *>(MemAllocZero(1, sizeof(NumericSelf)));
        if (self == nullptr) return RC(rcWEX, rcFunction, rcConstructing, rcMemory, rcExhausted);
        self->read = kReaders[from.domain - vtdUint][sf];
        self->convert = kConverters[from.domain - vtdUint][to.domain - vtdUint];
        self->write = kWriters[to.domain - vtdUint][st];
        self->dim = to.intrinsic_dim;
        // Ownership of self moves to the descriptor only here; otherwise it is freed below.
        if (self->read != nullptr && self->write != nullptr) {
            rslt->self = self;
            rslt->whack = FreeSelf;
            rslt->variant = vftArray;
            rslt->function.array = NumericFn;
            return 0;
        }
        MemFree(self);
    }
    bool text = from.domain >= vtdAscii && from.domain <= vtdUnicode && to.domain >= vtdAscii &&
                to.domain <= vtdUnicode;
    // The character tables have only three columns, so 64 bits must be kept out.
    if (text && sf >= 0 && sf < 3 && st >= 0 && st < 3) {
        auto *self = static_cast<TextSelf *>(MemAllocZero(1, sizeof(TextSelf)));
        if (self == nullptr) return RC(rcWEX, rcFunction, rcConstructing, rcMemory, rcExhausted);
        self->read = kCharReaders[from.domain - vtdAscii][sf];
        self->write = kCharWriters[to.domain - vtdAscii][st];
        if (self->read != nullptr && self->write != nullptr) {
            rslt->self = self;
            rslt->whack = FreeSelf;
            // A row function, because recoding can change a row's length; numbers map one to one
            // and use the array variant.
            rslt->variant = vftDetRow;
            rslt->function.det_row = TextFn;
            return 0;
        }
        MemFree(self);
    }
    return RC(rcWEX, rcFunction, rcConstructing, rcFunction, rcUnsupported);
}
