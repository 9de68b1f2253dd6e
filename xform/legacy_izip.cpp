/*
 * Decodes the legacy integer format, whose data carries its own header with element count, mode
 * and bases. LegacyIzipParseHeader reads the fields and points into the source, LegacyIzipLoad
 * copies or inflates the streams into arrays owned by a LegacyIzipModel, and DecodeModel writes
 * the elements, after which Decode frees the model. Modes 1 to 3 are stored offsets plus a base.
 * Mode 0 splits the elements into segments, each either a fitted line plus residuals or a run of
 * outliers stored as they are. The source must stay in place until loading is done, and the
 * segment sums are checked before mode 0 writes any element.
 */
#include "xform/legacy_izip.h"

#include <cstring>
#include <type_traits>

#include "engine/transform_protocol.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"
#include "xform/xform.h"
#include "xform/zlib_oneshot.h"

namespace {

// Insufficient means that the source ends before its own fields say, invalid that the fields
// contradict each other or the destination, and excessive that the stored element width does not
// suit the type.
constexpr RC kInsufficient = XformExecRC(rcData, rcInsufficient);
constexpr RC kInvalid = XformExecRC(rcData, rcInvalid);
constexpr RC kExcessive = XformExecRC(rcRange, rcExcessive);
constexpr RC kExhausted = XformExecRC(rcMemory, rcExhausted);

constexpr RC WexExecRC(uint32_t object, uint32_t state) {
    return RC(rcWEX, rcFunction, rcExecuting, object, state);
}

constexpr ZlibOutcomeRCs kInflateRCs = {
    WexExecRC(rcMemory, rcExhausted),       // init_memory
    WexExecRC(rcNoObj, rcUnexpected),       // init_param
    WexExecRC(rcNoObj, rcUnexpected),       // init_other
    XformExecRC(rcMemory, rcInsufficient),  // full
    WexExecRC(rcData, rcCorrupt),           // cut
    WexExecRC(rcData, rcCorrupt),           // data
    XformExecRC(rcMemory, rcExhausted),     // memory
    WexExecRC(rcNoObj, rcUnexpected),       // other
    WexExecRC(rcData, rcCorrupt),           // end
};

// How a mode 0 stream is held. A constant stream has no bytes of its own: each of its values is
// the stream's base.
enum : uint32_t { codeRaw = 0, codeConstant = 1, codeDeflated = 2, codeAbsent = 3 };
// The order is part of the format: it gives a stream's place in the codes, lengths and bases of
// the header and the order of the data.
enum : uint32_t {
    streamFlags = 0,
    streamResiduals,
    streamLengths,
    streamNumerators,
    streamDenominators,
    streamIntercepts,
    streamOutliers,
};

// Codes 1 to 4 stand for 64, 32, 16 and 8 bits. ApplyWidthRule passes no other widths, so the
// default means 64. Code 0 marks an array already held as 8-byte values.
uint32_t WidthCodeOfBits(uint64_t bits) {
    switch (bits) {
    case 8:
        return 4;
    case 16:
        return 3;
    case 32:
        return 2;
    default:
        return 1;
    }
}

// Each stream has four bits, the lowest belonging to stream 0: codes 0x21 gives code 1 for stream
// 0 and 2 for stream 1. Values above 3 count as raw.
uint32_t StreamCode(const LegacyIzipHeader &h, uint32_t k) {
    uint32_t code = (h.codes >> (4 * k)) & 0xF;
    return code > codeAbsent ? codeRaw : code;
}

uint32_t LoadField32(const uint8_t *p, bool swapped) {
    return swapped ? LoadBE32(p) : LoadLE32(p);
}
int64_t LoadField64(const uint8_t *p, bool swapped) {
    return static_cast<int64_t>(swapped ? LoadBE64(p) : LoadLE64(p));
}

// Width rule: b bytes for count elements. A count of 0 holds no byte.
RC ApplyWidthRule(LegacyIzipArray *a, uint64_t b, uint64_t count) {
    // Handled apart because the width below is a division by count.
    if (count == 0) {
        if (b != 0) return kInvalid;
        a->count = 0;
        return 0;
    }
    uint64_t w = b * 8 / count;  // b <= 8 * count here, so no overflow
    // The division rounds down, so the width is multiplied back: 100 bytes for 99 elements give
    // 800 / 99 = 8 bits, but 99 * 8 / 8 is not 100. By contrast, 12 bytes for 3 elements give
    // exactly 32 bits.
    if ((w != 8 && w != 16 && w != 32 && w != 64) || count * w / 8 != b) return kInvalid;
    a->width = WidthCodeOfBits(w);
    a->count = static_cast<uint32_t>(count);
    return 0;
}

// Copies or inflates one stream's bytes into a, then applies the width rule.
// room: bytes the inflated stream may take.
RC FillArray(LegacyIzipArray *a, const uint8_t *bytes, uint64_t size, uint32_t code, uint64_t count,
             uint64_t room) {
    uint64_t b = 0;
    if (code == codeDeflated) {
        RC rc = LegacyIzipInflate(LegacyIzipArrayData(a), room, &b, bytes, size);
        if (rc != 0) return rc;
    } else {
        // The array has room for 8 bytes per element, so this must be checked before the copy.
        if (size > 8 * count) return kInvalid;
        if (size != 0) std::memcpy(LegacyIzipArrayData(a), bytes, size);
        b = size;
    }
    return ApplyWidthRule(a, b, count);
}

// kSwapped means that the data is big-endian. Narrow values are zero-extended, so a stored byte
// 0xFF adds 255 to the base and not -1.
template <unsigned kBytes, bool kSwapped>
inline uint64_t LoadStored(const uint8_t *p) {
    if constexpr (kBytes == 1)
        return *p;
    else if constexpr (kBytes == 2)
        return kSwapped ? LoadBE16(p) : LoadLE16(p);
    else if constexpr (kBytes == 4)
        return kSwapped ? LoadBE32(p) : LoadLE32(p);
    else
        return kSwapped ? LoadBE64(p) : LoadLE64(p);
}

// Works inside the array's own block, which is allocated with 8 bytes per element whatever the
// stored width. The results are in host byte order with the base already added.
template <unsigned kBytes, bool kSwapped>
void WidenAs(uint8_t *d, uint64_t count, uint64_t base) {
    // From the last element back, so no narrow element is overwritten unread.
    for (uint64_t i = count; i-- > 0;) {
        uint64_t v = LoadStored<kBytes, kSwapped>(d + i * kBytes) + base;
        std::memcpy(d + i * 8, &v, 8);
    }
}

template <bool kSwapped>
void Widen(LegacyIzipArray *a) {
    uint8_t *d = LegacyIzipArrayData(a);
    const uint64_t base = static_cast<uint64_t>(a->base);
    switch (LegacyIzipWidthBytes(a->width)) {
    case 1:
        WidenAs<1, kSwapped>(d, a->count, base);
        break;
    case 2:
        WidenAs<2, kSwapped>(d, a->count, base);
        break;
    case 4:
        WidenAs<4, kSwapped>(d, a->count, base);
        break;
    default:
        WidenAs<8, kSwapped>(d, a->count, base);
        break;
    }
    // Width 0 records that the elements are now 8 bytes. The base is kept, so a second call would
    // add it again: widen an array once only.
    a->width = 0;
}

// Valid only after the array has been widened; before that the elements are narrower and lack
// their base.
inline uint64_t Wide(const LegacyIzipArray *a, uint64_t i) {
    uint64_t v;
    std::memcpy(&v, LegacyIzipArrayData(a) + i * 8, 8);
    return v;
}

template <class U>
inline void Put(void *dst, uint64_t i, uint64_t v) {
    U u = static_cast<U>(v);
    std::memcpy(static_cast<uint8_t *>(dst) + i * sizeof(U), &u, sizeof u);
}

// Modes 1-3: stored offsets of the array's width plus the base.
// A plain widening loop: worth the vectorizer's full cost model (an option
// of gcc's that clang does not know).
#if defined(__GNUC__) && !defined(__clang__)
#define ZAV_FULL_VECTOR_COST __attribute__((optimize("vect-cost-model=dynamic")))
#else
#define ZAV_FULL_VECTOR_COST
#endif
// The two pointers are declared not to overlap, so dst must not lie inside the array. The sum is
// cut to the width of U, which makes it wrap as the element type does.
template <class U, unsigned kBytes, bool kSwapped>
ZAV_FULL_VECTOR_COST void EmitPlain(uint8_t *__restrict out, const uint8_t *__restrict d,
                                    uint64_t n, uint64_t base) {
    for (uint64_t i = 0; i < n; ++i) {
        U v = static_cast<U>(LoadStored<kBytes, kSwapped>(d + i * kBytes) + base);
        std::memcpy(out + i * sizeof(U), &v, sizeof v);
    }
}

// Turns the width known at run time into a template argument once, so that the loop over the
// elements has no branch on it.
template <class U, bool kSwapped>
void EmitPlainOf(uint8_t *out, const LegacyIzipArray *a, uint64_t base) {
    const uint8_t *d = LegacyIzipArrayData(a);
    switch (LegacyIzipWidthBytes(a->width)) {
    case 1:
        EmitPlain<U, 1, kSwapped>(out, d, a->count, base);
        break;
    case 2:
        EmitPlain<U, 2, kSwapped>(out, d, a->count, base);
        break;
    case 4:
        EmitPlain<U, 4, kSwapped>(out, d, a->count, base);
        break;
    default:
        EmitPlain<U, 8, kSwapped>(out, d, a->count, base);
        break;
    }
}

// The segments' consistency, checked before any output is written.
RC CheckSegments(const LegacyIzipModel &m) {
    uint64_t total = 0, outlier_total = 0;
    uint64_t outliers = m.outlier_count;
    for (uint64_t s = 0; s < m.segments; ++s) {
        uint64_t len = Wide(m.lengths, s);
        // Bounding each length by n first is what keeps the sum below from wrapping.
        if (len > m.n) return kInvalid;
        total += len;  // at most S * n < 2^64
        if (m.flags[s]) outlier_total += len;
    }
    // EmitSegments has no bounds tests of its own. The first sum keeps its element index within
    // the destination and the residuals, the second keeps its outlier index within the outliers.
    if (total != m.n || outlier_total != outliers) return kInvalid;
    return 0;
}

// Mode 0's segments. The residuals are read at their stored width (offset
// plus base, the value widening gives) in the same pass that adds them to
// the line, instead of being widened first: one pass over n elements less.
template <class U, unsigned kResBytes, bool kSwapped>
void EmitSegments(void *dst, const LegacyIzipModel &m) {
    constexpr bool kWide = sizeof(U) == 8;
    const uint8_t *res = LegacyIzipArrayData(m.residuals);
    const uint64_t res_base = static_cast<uint64_t>(m.residuals->base);
    uint8_t *out = static_cast<uint8_t *>(dst);
    // i counts elements over all segments, k the line segments and t the outliers.
    uint64_t i = 0, k = 0, t = 0;
    for (uint64_t s = 0; s < m.segments; ++s) {
        uint64_t len = Wide(m.lengths, s);
        // Numerators, denominators and intercepts exist for line segments only, so k moves on only
        // in this branch.
        if (m.flags[s] == 0) {
            double slope = LegacyIzipSlope(static_cast<int64_t>(Wide(m.numerators, k)),
                                           static_cast<int64_t>(Wide(m.denominators, k)));
            int64_t icp = static_cast<int64_t>(Wide(m.intercepts, k));
            // Rounding keeps the line monotone in j, so when both ends
            // truncate within range every element does, and the per-element
            // range test can go.
            bool in_range =
                len == 0 || (LegacyIzipInRange(LegacyIzipLine(0, slope, icp), kWide) &&
                             LegacyIzipInRange(LegacyIzipLine(len - 1, slope, icp), kWide));
            if (in_range) {
                using Fit = std::conditional_t<kWide, int64_t, int32_t>;
                for (uint64_t j = 0; j < len; ++j, ++i) {
                    // Residuals are indexed by i and not by a count of fitted elements: the stream
                    // has a slot for outlier elements too, which is passed over unread.
                    uint64_t r = LoadStored<kResBytes, kSwapped>(res + i * kResBytes) + res_base;
                    Fit f = static_cast<Fit>(LegacyIzipLine(j, slope, icp));
                    // The sum is made in unsigned 64-bit arithmetic and then cut to U, so a
                    // negative fit or a wrapping residual still gives the right low bits.
                    U v = static_cast<U>(static_cast<uint64_t>(static_cast<int64_t>(f)) + r);
                    std::memcpy(out + i * sizeof(U), &v, sizeof v);
                }
            } else {
                // The line leaves the range somewhere in this segment, so each element goes
                // through LegacyIzipFittedAt, which is told the width as well.
                for (uint64_t j = 0; j < len; ++j, ++i) {
                    uint64_t r = LoadStored<kResBytes, kSwapped>(res + i * kResBytes) + res_base;
                    U v = static_cast<U>(
                        static_cast<uint64_t>(LegacyIzipFittedAt(j, slope, icp, kWide)) + r);
                    std::memcpy(out + i * sizeof(U), &v, sizeof v);
                }
            }
            ++k;
        } else {
            // Outliers are taken as they are, with no line and no residual.
            for (uint64_t j = 0; j < len; ++j, ++i, ++t) Put<U>(dst, i, Wide(m.outliers, t));
        }
    }
}

template <class U, bool kSwapped>
void EmitSegmentsOf(void *dst, const LegacyIzipModel &m) {
    switch (LegacyIzipWidthBytes(m.residuals->width)) {
    case 1:
        EmitSegments<U, 1, kSwapped>(dst, m);
        break;
    case 2:
        EmitSegments<U, 2, kSwapped>(dst, m);
        break;
    case 4:
        EmitSegments<U, 4, kSwapped>(dst, m);
        break;
    default:
        EmitSegments<U, 8, kSwapped>(dst, m);
        break;
    }
}

template <class U>
RC DecodeModel(void *dst, const LegacyIzipModel &m, bool swapped) {
    if (m.mode != 0) {
        // e is the base-2 logarithm of the stored element's size: e = 3 means 8 bytes, which a
        // 4-byte destination refuses.
        if ((1u << m.e) > sizeof(U)) return kExcessive;
        uint8_t *out = static_cast<uint8_t *>(dst);
        uint64_t base = static_cast<uint64_t>(m.residuals->base);
        if (swapped)
            EmitPlainOf<U, true>(out, m.residuals, base);
        else
            EmitPlainOf<U, false>(out, m.residuals, base);
        return 0;
    }
    // The residuals are left out on purpose: EmitSegments adds their base itself, so widening them
    // here would count it twice.
    LegacyIzipArray *arrays[] = {m.lengths, m.numerators, m.denominators, m.intercepts, m.outliers};
    for (LegacyIzipArray *a : arrays) {
        // The outliers are not loaded when no segment is flagged.
        if (a == nullptr) continue;
        if (swapped)
            LegacyIzipWidenSwapped(a);
        else
            LegacyIzipWiden(a);
    }
    // Has to follow the widening, since the lengths are read as 8-byte values.
    RC rc = CheckSegments(m);
    if (rc != 0) return rc;
    if (swapped)
        EmitSegmentsOf<U, true>(dst, m);
    else
        EmitSegmentsOf<U, false>(dst, m);
    return 0;
}

template <class U>
RC Decode(void *dst, uint64_t dst_count, const void *src, uint64_t src_bytes, bool swapped) {
    // Parses, loads and emits in that order. The model exists only between a successful load and
    // the whack below, which runs whether or not the elements could be written.
    LegacyIzipHeader h;
    RC rc = LegacyIzipParseHeader(swapped, &h, src, src_bytes);
    if (rc != 0) return rc;
    // Before anything is allocated: a few stored bytes must not ask for
    // room the destination could never take.
    if (h.n != dst_count) return kInvalid;
    LegacyIzipModel m;
    rc = LegacyIzipLoad(&h, &m);
    if (rc != 0) return rc;
    if (m.residuals->count != dst_count)
        rc = kInvalid;
    else
        rc = DecodeModel<U>(dst, m, swapped);
    LegacyIzipModelWhack(&m);
    return rc;
}

// Mode 0 arrays after the segment flags.
RC LoadStreams(const LegacyIzipHeader &h, LegacyIzipModel &m) {
    // The capacities of the segment arrays come from m.regular, so LoadFlags must have run. width
    // matters for constant streams, whose array is filled here; for others FillArray derives it
    // from the byte count. Segment lengths may inflate to at most 4 bytes each, the other streams
    // to 8.
    struct Plan {
        uint32_t stream;
        LegacyIzipArray **slot;
        uint32_t capacity;
        uint32_t width;
        uint64_t room_per_elem;
    } plans[] = {
        {streamResiduals, &m.residuals, h.n, 0, 8},
        {streamLengths, &m.lengths, h.segments, 2, 4},
        {streamNumerators, &m.numerators, m.regular, 1, 8},
        {streamDenominators, &m.denominators, m.regular, 1, 8},
        {streamIntercepts, &m.intercepts, m.regular, 1, 8},
        {streamOutliers, &m.outliers, h.outliers, 1, 8},
    };
    for (const Plan &p : plans) {
        // The break is right only because the outliers come last in the table.
        if (p.stream == streamOutliers && m.outlier_segments == 0) break;
        uint32_t code = StreamCode(h, p.stream);
        // Every stream read here must be there (the outliers too, once a
        // segment is flagged).
        if (code == codeAbsent) return kInvalid;
        // The array is put into the model before anything else can fail, so that LegacyIzipLoad
        // frees it along with the rest.
        LegacyIzipArray *a = LegacyIzipArrayMake(p.capacity, p.width);
        if (a == nullptr) return kExhausted;
        *p.slot = a;
        a->base = h.bases[p.stream];
        uint64_t count = p.capacity;
        if (code == codeConstant) {
            // The residuals' count is their length field; it must cover n.
            if (p.stream == streamResiduals && h.lengths[p.stream] != h.n) return kInvalid;
            // Zero offsets plus the base make every element equal to the base, and zero reads the
            // same in either byte order.
            std::memset(LegacyIzipArrayData(a), 0, count * LegacyIzipWidthBytes(a->width));
            a->count = static_cast<uint32_t>(count);
            continue;
        }
        RC rc = FillArray(a, h.streams[p.stream], h.lengths[p.stream], code, count,
                          p.room_per_elem * p.capacity);
        if (rc != 0) return rc;
    }
    return 0;
}

RC LoadFlags(const LegacyIzipHeader &h, LegacyIzipModel &m) {
    uint64_t S = h.segments;
    // One byte per segment, zero for a line. Without outliers the bitmap is not even looked at,
    // and all segments stay lines.
    m.flags = static_cast<uint8_t *>(MemAllocZero(S == 0 ? 1 : S, 1));
    if (m.flags == nullptr) return kExhausted;
    if (h.outliers != 0) {
        uint32_t code = StreamCode(h, streamFlags);
        if (code == codeConstant || code == codeAbsent) return kInvalid;
        // One bit per segment, rounded up: 9 segments need 2 bytes. A longer bitmap is accepted
        // and its rest ignored.
        uint64_t need = (S + 7) / 8;
        if (code == codeDeflated) {
            uint8_t *bitmap = static_cast<uint8_t *>(MemAlloc(S == 0 ? 1 : S));
            if (bitmap == nullptr) return kExhausted;
            uint64_t got = 0;
            RC rc =
                LegacyIzipInflate(bitmap, S, &got, h.streams[streamFlags], h.lengths[streamFlags]);
            if (rc == 0 && got < need) rc = kInvalid;
            if (rc == 0) LegacyIzipUnpackFlags(m.flags, S, bitmap);
            MemFree(bitmap);
            if (rc != 0) return rc;
        } else {
            if (h.lengths[streamFlags] < need) return kInvalid;
            LegacyIzipUnpackFlags(m.flags, S, h.streams[streamFlags]);
        }
        // Flags are 0 or 1, so their sum is the number of outlier segments.
        for (uint64_t s = 0; s < S; ++s) m.outlier_segments += m.flags[s];
    }
    m.regular = h.segments - m.outlier_segments;
    return 0;
}

// Mode 2 holds the offsets as they are, while modes 1 and 3 hold them deflated. Either way the
// byte count alone tells the offset width.
RC LoadPlain(const LegacyIzipHeader &h, LegacyIzipModel &m) {
    LegacyIzipArray *a = m.residuals;
    uint64_t n = h.n;
    uint64_t b = 0;
    if (m.mode == 2) {
        if (h.data_size > 8 * n) return kInvalid;
        if (h.data_size != 0) std::memcpy(LegacyIzipArrayData(a), h.data, h.data_size);
        b = h.data_size;
    } else {
        RC rc = LegacyIzipInflate(LegacyIzipArrayData(a), 8 * n, &b, h.data, h.data_size);
        if (rc != 0) return rc;
    }
    a->base = h.base;
    RC rc = ApplyWidthRule(a, b, n);
    if (rc != 0) return rc;
    // In mode 1 the stored width must be the element size that the flags give, so e = 2 requires 4
    // bytes per element. With n = 0 no width was derived and there is nothing to compare.
    if (m.mode == 1 && n != 0 && LegacyIzipWidthBytes(a->width) != (1u << m.e)) return kExcessive;
    a->count = h.n;
    return 0;
}

}  // namespace

// The elements follow the struct in the same allocation, so freeing the array pointer frees both.
uint8_t *LegacyIzipArrayData(LegacyIzipArray *array) {
    return reinterpret_cast<uint8_t *>(array) + sizeof(LegacyIzipArray);
}
const uint8_t *LegacyIzipArrayData(const LegacyIzipArray *array) {
    return reinterpret_cast<const uint8_t *>(array) + sizeof(LegacyIzipArray);
}

LegacyIzipArray *LegacyIzipArrayMake(uint32_t capacity, uint32_t width) {
    // Keeps the elements on an 8-byte boundary whenever the block starts on one.
    static_assert(sizeof(LegacyIzipArray) % 8 == 0);
    // Always 8 bytes per element, so a narrow array can be widened in place. The product is 64-bit
    // because a large capacity times 8 does not fit 32 bits.
    void *block = MemAlloc(sizeof(LegacyIzipArray) + uint64_t(capacity) * 8);
    if (block == nullptr) return nullptr;
    LegacyIzipArray *a = static_cast<LegacyIzipArray *>(block);
    *a = LegacyIzipArray{};
    a->capacity = capacity;
    a->width = width;
    return a;
}

LegacyIzipArray *LegacyIzipArrayMakeWide(uint32_t capacity) {
    return LegacyIzipArrayMake(capacity, 0);
}

uint64_t LegacyIzipArrayBytes(const LegacyIzipArray *array) {
    return uint64_t(array->count) * LegacyIzipWidthBytes(array->width);
}

void LegacyIzipWiden(LegacyIzipArray *array) {
    Widen<false>(array);
}
void LegacyIzipWidenSwapped(LegacyIzipArray *array) {
    Widen<true>(array);
}

RC LegacyIzipInflate(void *dst, uint64_t capacity, uint64_t *written, const void *src,
                     uint64_t bytes) {
    uint64_t consumed = 0;
    return ZlibInflateOnce(dst, capacity, written, src, bytes, &consumed, kZlibRawWindow,
                           kInflateRCs);
}

// The lowest bit comes first: a bitmap byte 0x05 flags segments 0 and 2.
void LegacyIzipUnpackFlags(uint8_t *dst, uint64_t bits, const uint8_t *bitmap) {
    for (uint64_t i = 0; i < bits; ++i) dst[i] = (bitmap[i / 8] >> (i % 8)) & 1;
}

// Copies no stream data: data and streams point into src, which must outlive the header.
RC LegacyIzipParseHeader(bool swapped, LegacyIzipHeader *header, const void *src, uint64_t bytes) {
    *header = LegacyIzipHeader{};
    LegacyIzipHeader &h = *header;
    h.swapped = swapped;
    const uint8_t *p = static_cast<const uint8_t *>(src);
    // One flag byte and the 4-byte element count are common to all modes.
    if (bytes < 5) return kInsufficient;
    h.flags = p[0];
    h.n = LoadField32(p + 1, swapped);
    // The low two bits are the mode. Mode 1 has no base field, so its data starts at byte 5; modes
    // 2 and 3 have 8 bytes of base before it, hence 13.
    switch (h.flags & 3) {
    case 1:
        h.data = p + 5;
        h.data_size = bytes - 5;
        return 0;
    case 2:
    case 3:
        if (bytes < 13) return kInsufficient;
        h.base = LoadField64(p + 5, swapped);
        h.data = p + 13;
        h.data_size = bytes - 13;
        return 0;
    default:
        break;
    }
    if (bytes < kLegacyIzipHeaderBytes) return kInsufficient;
    h.codes = LoadField32(p + 5, swapped);
    h.segments = LoadField32(p + 9, swapped);
    h.outliers = LoadField32(p + 13, swapped);
    for (uint32_t k = 0; k < kLegacyIzipStreams; ++k)
        h.lengths[k] = LoadField32(p + 17 + 4 * k, swapped);
    // The seven 4-byte lengths end at 17 + 28 = 45, where the bases begin. Stream 0, the flags,
    // has no base, so stream k is found at k - 1.
    for (uint32_t k = 1; k < kLegacyIzipStreams; ++k)
        h.bases[k] = LoadField64(p + 45 + 8 * (k - 1), swapped);
    uint64_t offset = kLegacyIzipHeaderBytes;
    for (uint32_t k = 0; k < kLegacyIzipStreams; ++k) {
        uint32_t code = StreamCode(h, k);
        // Such streams take no room in the data, whatever their length field says, and their
        // pointer is not set.
        if (code == codeConstant || code == codeAbsent) continue;
        // offset never exceeds bytes, so the subtraction cannot wrap, whereas offset plus length
        // compared with bytes would be the weaker form.
        if (h.lengths[k] > bytes - offset) return kInsufficient;
        h.streams[k] = p + offset;
        offset += h.lengths[k];
    }
    return 0;
}

RC LegacyIzipLoad(const LegacyIzipHeader *header, LegacyIzipModel *model) {
    *model = LegacyIzipModel{};
    const LegacyIzipHeader &h = *header;
    LegacyIzipModel &m = *model;
    m.n = h.n;
    // Flags 0x0E, binary 1110, give mode 2 and e = 3.
    m.mode = h.flags & 3;
    m.e = (h.flags >> 2) & 3;
    m.segments = h.segments;
    m.outlier_count = h.outliers;
    RC rc = 0;
    if (m.mode != 0) {
        m.residuals = LegacyIzipArrayMakeWide(h.n);
        rc = m.residuals == nullptr ? kExhausted : LoadPlain(h, m);
    } else if (h.segments > h.n || h.outliers > h.n) {
        // Segments and outliers are elements: more of them than n cannot add up.
        rc = kInvalid;
    } else {
        // The flags come first, since the number of line segments sizes the arrays that
        // LoadStreams makes.
        rc = LoadFlags(h, m);
        if (rc == 0) rc = LoadStreams(h, m);
    }
    // A failed load frees what it had built, so the caller whacks the model only after success.
    if (rc != 0) LegacyIzipModelWhack(model);
    return rc;
}

// The model owns its arrays and flags. It is reset afterwards, so that no freed pointer stays in
// it.
void LegacyIzipModelWhack(LegacyIzipModel *model) {
    MemFree(model->residuals);
    MemFree(model->flags);
    MemFree(model->lengths);
    MemFree(model->numerators);
    MemFree(model->denominators);
    MemFree(model->intercepts);
    MemFree(model->outliers);
    *model = LegacyIzipModel{};
}

// One decoder per width, under each of its two names.
#define LEGACY_IZIP_DECODER(name, T)                                                            \
    RC name(void *dst, uint64_t dst_count, const void *src, uint64_t src_bytes, bool swapped) { \
        return Decode<T>(dst, dst_count, src, src_bytes, swapped);                              \
    }
// The signed names use the unsigned types too: sums cut to the element width have the same bits
// either way.
LEGACY_IZIP_DECODER(LegacyIzipDecodeU8, uint8_t)
LEGACY_IZIP_DECODER(LegacyIzipDecodeI8, uint8_t)
LEGACY_IZIP_DECODER(LegacyIzipDecodeU16, uint16_t)
LEGACY_IZIP_DECODER(LegacyIzipDecodeI16, uint16_t)
LEGACY_IZIP_DECODER(LegacyIzipDecodeU32, uint32_t)
LEGACY_IZIP_DECODER(LegacyIzipDecodeI32, uint32_t)
LEGACY_IZIP_DECODER(LegacyIzipDecodeU64, uint64_t)
LEGACY_IZIP_DECODER(LegacyIzipDecodeI64, uint64_t)
#undef LEGACY_IZIP_DECODER

RC LegacyIzipDecode(uint32_t type, const VFunctionInfo *, VBlobFuncDst *dst,
                    const VBlobFuncSrc *src) {
    // In the order of the type index, unsigned before signed at each width, so the index selects
    // the decoder directly.
    static constexpr LegacyIzipDecoder *kDecoders[] = {
        LegacyIzipDecodeU8,  LegacyIzipDecodeI8,  LegacyIzipDecodeU16, LegacyIzipDecodeI16,
        LegacyIzipDecodeU32, LegacyIzipDecodeI32, LegacyIzipDecodeU64, LegacyIzipDecodeI64,
    };
    if (type >= sizeof kDecoders / sizeof kDecoders[0]) return XformExecRC(rcParam, rcInvalid);
    dst->byte_order = vboNative;
    uint64_t bits = 0;
    // The second test keeps the + 7 below from wrapping when the bits are rounded up to bytes.
    if (__builtin_mul_overflow(src->elem_bits, src->elem_count, &bits) || bits > UINT64_MAX - 7)
        return kInsufficient;
    // A source recorded as big-endian has its header fields and its elements read in that order;
    // any other order is read as little-endian.
    return kDecoders[type](dst->base, dst->elem_count, src->base, (bits + 7) / 8,
                           src->byte_order == vboBigEndian);
}
