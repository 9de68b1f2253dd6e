/*
 * Turns an array of integers into a version-0 blob, choosing among the format's four modes by
 * size. Encode first cuts the input into runs that a straight line fits well, then BuildArrays
 * turns those runs into residuals, line parameters and outliers. The arrays are narrowed,
 * compressed stream by stream and serialised as mode 0. The plain modes are then tried over the
 * same destination, each replacing the blob only under a size test. Arrays must have their range
 * tracked before narrowing, and must outlive the header, whose raw streams point into them.
 */
#include "xform/legacy_izip_encode.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "runtime/byte_order.h"
#include "runtime/memory.h"
#include "runtime/sort.h"
#include "xform/xform.h"
#include "xform/zlib_oneshot.h"

namespace {

constexpr RC WexExecRC(uint32_t object, uint32_t state) {
    return RC(rcWEX, rcFunction, rcExecuting, object, state);
}

constexpr RC kExhausted = WexExecRC(rcMemory, rcExhausted);
constexpr RC kNoRoom = XformExecRC(rcBuffer, rcInsufficient);
// A stream longer than its 32-bit length field can say.
constexpr RC kTooLong = XformExecRC(rcData, rcExcessive);

// A deflate that does not fit is reported as success with 0 bytes written, so every caller here
// must look at the size as well as the RC.
constexpr ZlibOutcomeRCs kDeflateRCs = {
    WexExecRC(rcMemory, rcExhausted),  // init_memory
    WexExecRC(rcParam, rcInvalid),     // init_param
    WexExecRC(rcSelf, rcUnexpected),   // init_other
    0,                                 // full: written 0, the data did not fit
    WexExecRC(rcSelf, rcUnexpected),   // cut
    WexExecRC(rcSelf, rcUnexpected),   // data
    WexExecRC(rcSelf, rcUnexpected),   // memory
    WexExecRC(rcSelf, rcUnexpected),   // other
    WexExecRC(rcSelf, rcUnexpected),   // end
};

constexpr int kLevel = 1;
constexpr int kDefaultStrategy = 0;   // Z_DEFAULT_STRATEGY
constexpr int kFilteredStrategy = 1;  // Z_FILTERED, for the residuals
// Segments shorter than this are stored element by element.
constexpr uint32_t kFittedMin = 12;
// 2^63, the first double above the int64_t range; slopes are tested against it before they are
// turned into integers.
constexpr double kTwo63 = 9223372036854775808.0;

enum : uint32_t { codeRaw = 0, codeConstant = 1, codeDeflated = 2, codeAbsent = 3 };

// Copies through memcpy, so src needs no particular alignment; the element is read in the
// machine's own byte order.
template <class T>
inline T Element(const uint8_t *src, uint64_t i) {
    T v;
    std::memcpy(&v, src + i * sizeof(T), sizeof(T));
    return v;
}

// The element's 64 bits: sign-extended for signed types, zero-extended else.
template <class T>
inline int64_t Bits(T v) {
    if constexpr (std::is_signed_v<T>)
        return static_cast<int64_t>(v);
    else
        return static_cast<int64_t>(static_cast<uint64_t>(v));
}

// WideAt, WideSet and Push treat the array as 8-byte slots, which holds only until
// LegacyIzipNarrow has repacked it.
inline int64_t WideAt(const LegacyIzipArray *a, uint64_t i) {
    int64_t v;
    std::memcpy(&v, LegacyIzipArrayData(a) + i * 8, 8);
    return v;
}
inline void WideSet(LegacyIzipArray *a, uint64_t i, int64_t v) {
    std::memcpy(LegacyIzipArrayData(a) + i * 8, &v, 8);
}
// No capacity check: BuildArrays allocates n slots for the arrays filled per element and S slots
// for those filled per segment, and pushes no more than that.
inline void Push(LegacyIzipArray *a, int64_t v) {
    WideSet(a, a->count++, v);
}

// The base and max fields from the values (0 and 0 for an empty array).
void TrackRange(LegacyIzipArray *a) {
    // LegacyIzipNarrow takes its width from these two fields and BuildStream its test for a
    // constant stream, so this has to run after the last Push and before either of them.
    int64_t lo = 0, hi = 0;
    for (uint64_t i = 0; i < a->count; ++i) {
        int64_t v = WideAt(a, i);
        if (i == 0 || v < lo) lo = v;
        if (i == 0 || v > hi) hi = v;
    }
    a->base = lo;
    a->max = hi;
}

// x is the element's index in the whole input, not in its segment. Sums of neighbouring segments
// can therefore be added or subtracted directly, without reading the elements again.
inline void AddValue(LegacyIzipSegment &s, double x, double y) {
    s.sum_y += y;
    s.sum_y2 += y * y;
    s.sum_xy += x * y;
    s.sum_x += x;
    s.sum_x2 += x * x;
    ++s.n;
}

inline void AddSums(LegacyIzipSegment &a, const LegacyIzipSegment &b) {
    a.sum_y += b.sum_y;
    a.sum_y2 += b.sum_y2;
    a.sum_xy += b.sum_xy;
    a.sum_x += b.sum_x;
    a.sum_x2 += b.sum_x2;
    a.n += b.n;
}

// Leaves start alone, as AddSums does. Taking the second half away from a segment thus leaves a
// correct first half, which begins where the whole did.
inline void SubtractSums(LegacyIzipSegment &a, const LegacyIzipSegment &b) {
    a.sum_y -= b.sum_y;
    a.sum_y2 -= b.sum_y2;
    a.sum_xy -= b.sum_xy;
    a.sum_x -= b.sum_x;
    a.sum_x2 -= b.sum_x2;
    a.n -= b.n;
}

template <class T>
LegacyIzipSegment SumsOf(const uint8_t *src, uint32_t start, uint32_t n) {
    LegacyIzipSegment s{};
    s.start = start;
    // The index is 64-bit so that start + n cannot wrap.
    for (uint64_t i = start; i < uint64_t(start) + n; ++i)
        AddValue(s, static_cast<double>(i), static_cast<double>(Element<T>(src, i)));
    return s;
}

// Initial cut into segments of ceil(n / capacity) elements.
template <class T>
uint32_t InitialCut(LegacyIzipSegment *segs, uint32_t capacity, const uint8_t *src, uint32_t n,
                    T *lo, T *hi) {
    // Rounding up keeps the number of segments within capacity. With n = 100 and capacity 7, e is
    // 15: six segments of 15 and a last one of 10.
    const uint64_t e = (uint64_t(n) + capacity - 1) / capacity;
    uint32_t count = 0;
    LegacyIzipSegment cur{};
    for (uint64_t i = 0; i < n; ++i) {
        T v = Element<T>(src, i);
        if (i == 0 || v < *lo) *lo = v;
        if (i == 0 || v > *hi) *hi = v;
        AddValue(cur, static_cast<double>(i), static_cast<double>(v));
        if (cur.n == e) {
            cur.quality = LegacyIzipFitQuality(&cur);
            segs[count++] = cur;
            cur = LegacyIzipSegment{};
            cur.start = static_cast<uint32_t>(i + 1);
        }
    }
    // The remainder when n is not a multiple of e; it is shorter than the others.
    if (cur.n > 0) {
        cur.quality = LegacyIzipFitQuality(&cur);
        segs[count++] = cur;
    }
    return count;
}

// Each segment joins the one before while that keeps its quality.
uint32_t GreedyMerge(LegacyIzipSegment *segs, uint32_t count) {
    // segs[0..t] are the finished segments and t stays below j, so writing at t or t + 1 never
    // destroys a segment still to be read.
    uint32_t t = 0;
    for (uint32_t j = 1; j < count; ++j) {
        LegacyIzipSegment merged = segs[t];
        AddSums(merged, segs[j]);
        double q = LegacyIzipFitQuality(&merged);
        // An equal quality merges too, and so does a NaN, because the comparison is negated. A
        // segment of quality 1 therefore absorbs its neighbour only if the joint fit is not below
        // 1.
        if (!(q < segs[t].quality)) {
            merged.quality = q;
            segs[t] = merged;
        } else {
            segs[++t] = segs[j];
        }
    }
    return t + 1;
}

// One split step over the segments in quality order; whether any split.
template <class T>
bool SplitStep(LegacyIzipSegment *segs, uint32_t capacity, uint32_t *count,
               LegacyIzipSegment **order, const uint8_t *src, uint32_t n) {
    // Fixed before the loop: order has entries only for the segments that existed at the start, so
    // halves made in this step wait for the next one. Lowest quality comes first, which gives the
    // worst fits first claim on the remaining capacity.
    const uint32_t tried = *count;
    bool split = false;
    for (uint32_t p = 0; p < tried && *count < capacity; ++p) {
        LegacyIzipSegment &g = *order[p];
        if (g.n <= 1) continue;
        // The first half takes the odd element: 5 becomes 3 and 2.
        uint32_t second_n = g.n / 2, first_n = g.n - second_n;
        // Only the second half is summed from the source; the first half's sums follow by
        // subtraction.
        LegacyIzipSegment second = SumsOf<T>(src, g.start + first_n, second_n);
        second.quality = LegacyIzipFitQuality(&second);
        LegacyIzipSegment first = g;
        SubtractSums(first, second);
        first.quality = LegacyIzipFitQuality(&first);
        // Segments of 2 or 3 elements are always split, since one half is then a single element.
        // Longer ones need a half that is strictly better: 32 equal small values have quality 1,
        // as do both halves, so they stay whole.
        if (first_n == 1 || second_n == 1 || first.quality > g.quality ||
            second.quality > g.quality) {
            first.rank = second.rank = n;
            // The first half overwrites the segment in place and the second goes to the end of
            // segs. Pointers in order stay valid, but segs is no longer in start order, so Segment
            // sorts it before anything relies on neighbours.
            g = first;
            segs[(*count)++] = second;
            split = true;
        }
    }
    return split;
}

// One merge step, best quality first; whether any merged. Emptied segments
// are removed afterwards, the order kept.
bool MergeStep(LegacyIzipSegment *segs, uint32_t *count, LegacyIzipSegment **order, uint32_t n) {
    bool merged = false;
    // Walks order backwards, from the highest quality down. segs itself must be in start order,
    // because the merge partner is the next record in memory.
    for (uint32_t p = *count; p-- > 0;) {
        LegacyIzipSegment *g = order[p];
        uint32_t at = static_cast<uint32_t>(g - segs);
        // Skips the last segment and any pair with a side already emptied in this step. A segment
        // that has just absorbed its neighbour cannot grow again until the next step, though the
        // segment before it may still absorb it.
        if (at + 1 >= *count || g->n == 0 || segs[at + 1].n == 0) continue;
        LegacyIzipSegment m = *g;
        AddSums(m, segs[at + 1]);
        // Two single elements always have quality 1, so joining them would say nothing about the
        // fit.
        if (m.n <= 2) continue;
        double q = LegacyIzipFitQuality(&m);
        if (q < g->quality) continue;
        m.quality = q;
        *g = m;
        segs[at + 1] = LegacyIzipSegment{};
        segs[at + 1].start = n;
        merged = true;
    }
    // Compaction waits until the loop is over, because order points into segs and moving records
    // earlier would leave those pointers on the wrong segments.
    if (merged) {
        uint32_t kept = 0;
        for (uint32_t i = 0; i < *count; ++i)
            if (segs[i].n != 0) segs[kept++] = segs[i];
        *count = kept;
    }
    return merged;
}

// Cuts the input into segments, left in start order, and reports the smallest and largest element.
// Returns 1 only when the order table cannot be allocated; count then still describes the merged
// initial cut. Empty input or zero capacity gives 0 segments and a range of 0 to 0.
template <class T>
int Segment(LegacyIzipSegment *segs, uint32_t capacity, uint32_t *count, const void *source,
            uint32_t n, int64_t *minimum, int64_t *maximum) {
    *count = 0;
    *minimum = 0;
    *maximum = 0;
    if (n == 0 || capacity == 0) return 0;
    const uint8_t *src = static_cast<const uint8_t *>(source);
    T lo{}, hi{};
    uint32_t S = InitialCut<T>(segs, capacity, src, n, &lo, &hi);
    *minimum = Bits(lo);
    *maximum = Bits(hi);
    if (S > 1) S = GreedyMerge(segs, S);
    if (S > 1) {
        // Sized for capacity rather than S, since splitting may raise S up to capacity.
        auto **order = static_cast<LegacyIzipSegment **>(
            MemAlloc(uint64_t(capacity) * sizeof(LegacyIzipSegment *)));
        if (order == nullptr) {
            *count = S;
            return 1;
        }
        // Halving the budget bounds the work: n = 1000 allows at most 10 passes (1000, 500, 250
        // and so on down to 1). A pass either splits or merges, merging only when nothing was
        // split or there is no room, and the loop ends early once neither changes anything.
        for (uint64_t budget = n; budget != 0; budget /= 2) {
            // Ranks and pointers are rebuilt on every pass, because the sort by start and the
            // compaction both move records.
            for (uint32_t i = 0; i < S; ++i) {
                segs[i].rank = i;
                order[i] = &segs[i];
            }
            ArraySort(order, S, sizeof *order, LegacyIzipByQuality, nullptr);
            if (S < capacity && SplitStep<T>(segs, capacity, &S, order, src, n)) {
                // Restores start order, on which the next merge step and the final result depend.
                ArraySort(segs, S, sizeof *segs, LegacyIzipByStart, nullptr);
                continue;
            }
            if (!MergeStep(segs, &S, order, n)) break;
        }
        MemFree(order);
    }
    *count = S;
    return 0;
}

// Element-size code of the plain modes: the offsets from the minimum must
// fit 2^code bytes.
template <class T>
uint8_t PlainCode(T lo, T hi) {
    // Single-byte elements cannot be stored any narrower.
    if constexpr (sizeof(T) == 1) {
        return 0;
    } else if constexpr (std::is_signed_v<T>) {
        // From the span, not the magnitudes: -200..200 needs 16 bits.
        uint64_t span = static_cast<uint64_t>(Bits(hi)) - static_cast<uint64_t>(Bits(lo));
        return span < (1ull << 8) ? 0 : span < (1ull << 16) ? 1 : span < (1ull << 32) ? 2 : 3;
    } else if constexpr (sizeof(T) == 2) {
        // Unsigned types go by the values themselves, not by their span: 1000..1100 gives code 1
        // although the span is 100. An offset from the minimum never exceeds the value, so it fits
        // as well.
        return lo < 256 && hi < 256 ? 0 : 1;
    } else {
        if (sizeof(T) == 8 && ((uint64_t(lo) >> 32) != 0 || (uint64_t(hi) >> 32) != 0)) return 3;
        if (lo < 256 && hi < 256) return 0;
        if (lo >= 65536 || hi >= 65536) return 2;
        return 1;
    }
}

// Owns the arrays for the length of Encode, so each return path frees them, including one after
// BuildArrays has allocated only some.
struct ModelArrays {
    LegacyIzipArrays a{};
    ~ModelArrays() {
        MemFree(a.residuals);
        MemFree(a.flags);
        MemFree(a.lengths);
        MemFree(a.numerators);
        MemFree(a.denominators);
        MemFree(a.intercepts);
        MemFree(a.outliers);
    }
};

// The mode-0 arrays of the segments, in order; short neighbours make one
// outlier segment.
template <class T>
RC BuildArrays(LegacyIzipArrays &a, const LegacyIzipSegment *segs, uint32_t S, const uint8_t *src,
               uint32_t n) {
    // Selects 64-bit or 32-bit truncation of the fitted values. Encoder and decoder have to use
    // the same choice, or the residuals would not restore the elements.
    constexpr bool kWide = sizeof(T) == 8;
    a.n = n;
    a.residuals = LegacyIzipArrayMakeWide(n);
    a.flags = static_cast<uint8_t *>(MemAlloc(S == 0 ? 1 : S));
    a.lengths = LegacyIzipArrayMakeWide(S);
    a.numerators = LegacyIzipArrayMakeWide(S);
    a.denominators = LegacyIzipArrayMakeWide(S);
    a.intercepts = LegacyIzipArrayMakeWide(S);
    a.outliers = LegacyIzipArrayMakeWide(n);
    if (!a.residuals || !a.flags || !a.lengths || !a.numerators || !a.denominators ||
        !a.intercepts || !a.outliers)
        return kExhausted;
    uint32_t segments = 0;
    for (uint32_t s = 0; s < S; ++s) {
        const LegacyIzipSegment &g = segs[s];
        // Short segments keep their elements as outliers. Each also pushes a zero residual, so the
        // residuals stay at one per input element and keep their positions.
        if (g.n < kFittedMin) {
            for (uint64_t i = g.start; i < uint64_t(g.start) + g.n; ++i) {
                Push(a.outliers, Bits(Element<T>(src, i)));
                Push(a.residuals, 0);
            }
            // Extends the previous outlier segment instead of opening another: neighbours of 5 and
            // 9 elements become one of 14. flags and lengths grow together, so the last length
            // belongs to flags[segments - 1].
            if (segments > 0 && a.flags[segments - 1] == 1) {
                uint32_t last = a.lengths->count - 1;
                WideSet(a.lengths, last, WideAt(a.lengths, last) + g.n);
                continue;
            }
            a.flags[segments++] = 1;
            Push(a.lengths, g.n);
            ++a.outlier_segments;
            continue;
        }
        int64_t num = 0, den = 0, icp = 0;
        LegacyIzipFitLine(&g, &num, &den, &icp);
        double slope = LegacyIzipSlope(num, den);
        for (uint64_t k = 0; k < g.n; ++k) {
            T v = Element<T>(src, g.start + k);
            // k counts from the segment's start, matching the intercept that LegacyIzipFitLine
            // computes. An element of 5 where the line gives 7.9 has a fitted value of 7 and a
            // residual of -2.
            T fitted = static_cast<T>(LegacyIzipFittedAt(k, slope, icp, kWide));
            // 64-bit wrapping difference: the decoder adds it back modulo 2^bits.
            Push(a.residuals, static_cast<int64_t>(static_cast<uint64_t>(Bits(v)) -
                                                   static_cast<uint64_t>(Bits(fitted))));
        }
        a.flags[segments++] = 0;
        Push(a.lengths, g.n);
        Push(a.numerators, num);
        Push(a.denominators, den);
        Push(a.intercepts, icp);
        ++a.regular;
    }
    for (LegacyIzipArray *arr :
         {a.residuals, a.lengths, a.numerators, a.denominators, a.intercepts, a.outliers})
        TrackRange(arr);
    return 0;
}

// Stores n elements as offsets from lo at 2^code bytes each.
template <class T>
void PlainOffsets(uint8_t *out, const uint8_t *src, uint32_t n, int64_t lo, uint8_t code) {
    // The subtraction wraps in 64 bits and only the low w bytes are stored, which is enough
    // because PlainCode chose the width. With lo = -200 the value 200 becomes 400, stored in two
    // bytes.
    unsigned w = 1u << code;
    for (uint64_t i = 0; i < n; ++i)
        StoreLEN(out + i * w,
                 static_cast<uint64_t>(Bits(Element<T>(src, i))) - static_cast<uint64_t>(lo), w);
}

struct Buffer {
    uint8_t *p = nullptr;
    ~Buffer() { MemFree(p); }
};

// Serialises a plain-mode header over the destination.
RC WritePlain(uint8_t flags, uint32_t n, int64_t base, const uint8_t *data, uint64_t size,
              void *dst, uint64_t capacity, uint64_t *written) {
    LegacyIzipHeader h{};
    h.flags = flags;
    h.n = n;
    h.base = base;
    h.data = data;
    h.data_size = size;
    return LegacyIzipSerialize(&h, dst, capacity, written);
}

// Writes the mode-0 blob first, then lets the plain modes overwrite it. With analyse_only set it
// stops after segmenting and building the arrays, writes nothing and leaves written at 0.
template <class T>
RC Encode(void *dst, uint64_t capacity, uint64_t *written, const void *source, uint32_t n,
          bool analyse_only) {
    *written = 0;
    if (n == 0) {
        // Nothing to segment: the plain blob of no element.
        if (analyse_only) return 0;
        // Flag 2 is mode 2 with one-byte elements; the blob is just the 13 bytes of flags, count
        // and base.
        return WritePlain(2, 0, 0, nullptr, 0, dst, capacity, written);
    }
    const uint8_t *src = static_cast<const uint8_t *>(source);
    // One segment record for every 16 elements, rounded up. This is both the limit on segments and
    // what sets the length of the initial cut.
    const uint64_t c = (uint64_t(n) + 15) / 16;
    Buffer segs_block;
    segs_block.p = static_cast<uint8_t *>(MemAlloc(c * sizeof(LegacyIzipSegment)));
    auto *segs = reinterpret_cast<LegacyIzipSegment *>(segs_block.p);
    if (segs == nullptr) return kExhausted;
    uint32_t S = 0;
    int64_t lo = 0, hi = 0;
    if (Segment<T>(segs, static_cast<uint32_t>(c), &S, src, n, &lo, &hi) != 0) return kExhausted;

    ModelArrays model;
    LegacyIzipArrays &a = model.a;
    if (RC rc = BuildArrays<T>(a, segs, S, src, n)) return rc;
    if (analyse_only) return 0;
    // Needs the ranges that BuildArrays has just tracked. From here on the arrays hold packed
    // offsets from their base, no longer 8-byte values.
    for (LegacyIzipArray *arr :
         {a.residuals, a.lengths, a.numerators, a.denominators, a.intercepts, a.outliers})
        LegacyIzipNarrow(arr);
    a.e = PlainCode<T>(static_cast<T>(lo), static_cast<T>(hi));

    LegacyIzipHeader h;
    RC rc = LegacyIzipBuildHeader(&a, &h);
    if (rc == 0) rc = LegacyIzipSerialize(&h, dst, capacity, written);
    // Needed even when LegacyIzipBuildHeader failed and has already freed the buffers; the slots
    // are NULL by then, so the second call does no harm.
    LegacyIzipHeaderFree(&h);
    if (rc != 0) return rc;

    // Plain modes 2 and 3, when mode 0 is larger than their blob could be.
    const uint64_t plain_size = uint64_t(n) << a.e;
    // 13 bytes of header plus the uncompressed offsets is the most modes 2 and 3 can take, so
    // whichever is written is smaller than the mode-0 blob it replaces. For 100 elements at e = 0
    // the limit is 113 bytes.
    if (*written > plain_size + 13) {
        Buffer offsets, deflated;
        offsets.p = static_cast<uint8_t *>(MemAlloc(plain_size));
        deflated.p = static_cast<uint8_t *>(MemAlloc(plain_size));
        if (offsets.p == nullptr || deflated.p == nullptr) return kExhausted;
        PlainOffsets<T>(offsets.p, src, n, lo, a.e);
        uint64_t size = 0;
        RC drc = LegacyIzipDeflate(deflated.p, plain_size, &size, offsets.p, plain_size, kLevel,
                                   kDefaultStrategy);
        uint8_t flags = static_cast<uint8_t>(a.e << 2);
        // A deflate that failed or did not fit is no error here; the offsets are stored raw as
        // mode 2.
        if (drc != 0 || size == 0)
            rc = WritePlain(flags | 2, n, lo, offsets.p, plain_size, dst, capacity, written);
        else
            rc = WritePlain(flags | 3, n, lo, deflated.p, size, dst, capacity, written);
        if (rc != 0) return rc;
    }

    // Mode 1: the elements as they stand, in little-endian order.
    const uint64_t raw_size = uint64_t(n) * sizeof(T);
    Buffer le, deflated;
    const uint8_t *raw = src;
    if constexpr (std::endian::native != std::endian::little && sizeof(T) > 1) {
        le.p = static_cast<uint8_t *>(MemAlloc(raw_size));
        if (le.p == nullptr) return kExhausted;
        for (uint64_t i = 0; i < n; ++i)
            StoreLEN(le.p + i * sizeof(T), static_cast<uint64_t>(Element<T>(src, i)), sizeof(T));
        raw = le.p;
    }
    deflated.p = static_cast<uint8_t *>(MemAlloc(raw_size));
    if (deflated.p == nullptr) return kExhausted;
    uint64_t size = 0;
    RC drc =
        LegacyIzipDeflate(deflated.p, raw_size, &size, raw, raw_size, kLevel, kDefaultStrategy);
    // Compared with whichever blob is in dst now, with a tie going to mode 1. If the deflate fails
    // or does not fit, the earlier blob stands and rc is still 0.
    if (drc == 0 && size != 0 && *written >= size + 5) {
        // The element size goes into the flags as a power of two: 4-byte elements give (2 << 2) |
        // 1 = 9.
        uint8_t flags = static_cast<uint8_t>((std::countr_zero(sizeof(T)) << 2) | 1);
        rc = WritePlain(flags, n, 0, deflated.p, size, dst, capacity, written);
    }
    return rc;
}

// One stream of the header from a narrowed array: constant, deflated or raw.
RC BuildStream(LegacyIzipHeader &h, uint32_t k, const LegacyIzipArray *a, bool constant_allowed,
               int strategy) {
    h.bases[k] = a->base;
    uint32_t code = codeRaw;
    // No bytes are stored: the base is the value and the length field carries the element count,
    // which serialisation must not mistake for a size. An empty array has base and max 0 and so
    // also lands here, with length 0.
    if (constant_allowed && a->base == a->max) {
        h.codes |= codeConstant << (4 * k);
        h.lengths[k] = a->count;
        return 0;
    }
    uint64_t b = LegacyIzipArrayBytes(a);
    // Checked before any allocation, since the length field is 32 bits wide while count times
    // width can exceed that.
    if (b > UINT32_MAX) return kTooLong;
    uint8_t *buf = static_cast<uint8_t *>(MemAlloc(b == 0 ? 1 : b));
    if (buf == nullptr) return kExhausted;
    uint64_t size = 0;
    RC rc = LegacyIzipDeflate(buf, b, &size, LegacyIzipArrayData(a), b, kLevel, strategy);
    if (rc != 0) {
        MemFree(buf);
        return rc;
    }
    // Compressed data is kept only if strictly smaller than the raw bytes; a size of 0 means it
    // did not fit. The buffer then belongs to the header and is released by LegacyIzipHeaderFree.
    if (size > 0 && size < b) {
        code = codeDeflated;
        h.buffers[k] = buf;
        h.streams[k] = buf;
        h.lengths[k] = static_cast<uint32_t>(size);
    } else {
        MemFree(buf);
        // Borrowed from the array, not copied, and therefore not entered in buffers. The array
        // must live until the header has been serialised.
        h.streams[k] = LegacyIzipArrayData(a);
        h.lengths[k] = static_cast<uint32_t>(b);
    }
    h.codes |= code << (4 * k);
    return 0;
}

RC BuildFlags(LegacyIzipHeader &h, const LegacyIzipArrays &a) {
    uint64_t S = uint64_t(a.regular) + a.outlier_segments;
    // One bit per segment, rounded up to whole bytes: 10 segments take 2. Called only when there
    // is an outlier segment, so the size is at least 1.
    uint64_t packed_size = (S + 7) / 8;
    uint8_t *packed = static_cast<uint8_t *>(MemAlloc(packed_size));
    uint8_t *def = static_cast<uint8_t *>(MemAlloc(packed_size));
    if (packed == nullptr || def == nullptr) {
        MemFree(packed);
        MemFree(def);
        return kExhausted;
    }
    LegacyIzipPackFlags(packed, a.flags, S);
    uint64_t size = 0;
    RC rc =
        LegacyIzipDeflate(def, packed_size, &size, packed, packed_size, kLevel, kDefaultStrategy);
    if (rc != 0) {
        MemFree(packed);
        MemFree(def);
        return rc;
    }
    uint32_t code = codeRaw;
    if (size > 0 && size < packed_size) {
        code = codeDeflated;
        MemFree(packed);
        h.buffers[0] = def;
    } else {
        MemFree(def);
        h.buffers[0] = packed;
        size = packed_size;
    }
    // Unlike a raw stream in BuildStream, the packed bits are a temporary made here, so the header
    // owns them whether they were deflated or not.
    h.streams[0] = h.buffers[0];
    h.lengths[0] = static_cast<uint32_t>(size);
    h.codes |= code;
    return 0;
}

}  // namespace

// The squared correlation of value and index: 1 for a perfect line, 0 for no linear trend. For
// values 0, 2, 4 at indexes 0, 1, 2, cov is 4, var_x 2 and var_y 8, giving 4/8 * 4/2 = 1. Up to
// two points, or equal values, always fit and count as 1; the latter test comes first because it
// would otherwise divide by zero.
double LegacyIzipFitQuality(const LegacyIzipSegment *s) {
    if (s->n <= 2) return 1;
    double n = s->n;
    double cov = s->sum_xy - s->sum_x * s->sum_y / n;
    double var_x = s->sum_x2 - s->sum_x * s->sum_x / n;
    double var_y = s->sum_y2 - s->sum_y * s->sum_y / n;
    if (var_y == 0) return 1;
    if (cov == 0 || var_x == 0) return 0;
    return (cov / var_y) * (cov / var_x);
}

// Least-squares line through the segment, with the slope as a fraction and the intercept taken at
// the segment's first element. A slope of 0.5 becomes 65535 / 131070, a slope of 3 becomes 196605
// / 65535, and one too steep to scale by 65535 is cut to a whole number over 1.
void LegacyIzipFitLine(const LegacyIzipSegment *s, int64_t *numerator, int64_t *denominator,
                       int64_t *intercept) {
    *numerator = 0;
    *denominator = 65535;
    *intercept = 0;
    if (s->n == 0) return;
    double n = s->n;
    // The sum of squared distances from the mean for n consecutive indexes, wherever they start;
    // 12 elements give 143. Taken from n alone, it avoids the rounding of the large index sums,
    // and it is 0 for a single element, which gets slope 0.
    double var = n * (n - 1) * (n + 1) / 12;
    double m = var > 0 ? (s->sum_xy - s->sum_x * s->sum_y / n) / var : 0;
    double sign = m < 0 ? -1 : 1;
    double a = std::fabs(m);
    // Every conversion goes through the decoder's truncation, so values out
    // of the 64-bit range are defined and both sides compute the same bits.
    if (a > 0 && a < 1) {
        // Below 1 the numerator stays at 65535 and the denominator carries the precision, so flat
        // slopes are not rounded away.
        double den = 65535 / a;
        if (den < kTwo63) {
            *numerator = LegacyIzipTruncate(sign * 65535, true);
            *denominator = LegacyIzipTruncate(den, true);
        }  // else a slope too flat for a 64-bit denominator: 0 / 65535
    } else if (a * 65535 < kTwo63) {
        *numerator = LegacyIzipTruncate(sign * a * 65535, true);
    } else {
        *numerator = LegacyIzipTruncate(sign * a, true);
        *denominator = 1;
    }
    *intercept = LegacyIzipTruncate(
        s->sum_y / n - LegacyIzipSlope(*numerator, *denominator) * (n - 1) * 0.5, true);
}

void LegacyIzipNarrow(LegacyIzipArray *array) {
    // The unsigned difference is right even when the values span more than int64_t can hold.
    // Values 100 to 355 have a range of 255 and fit one byte each; 356 would need two.
    uint64_t range = static_cast<uint64_t>(array->max) - static_cast<uint64_t>(array->base);
    uint32_t width = range < (1ull << 8)    ? 4
                     : range < (1ull << 16) ? 3
                     : range < (1ull << 32) ? 2
                                            : 1;
    unsigned w = LegacyIzipWidthBytes(width);
    uint8_t *d = LegacyIzipArrayData(array);
    const uint64_t base = static_cast<uint64_t>(array->base);
    // Front to back: element i is read at 8i before anything lands past w(i + 1) <= 8(i + 1).
    for (uint64_t i = 0; i < array->count; ++i) {
        uint64_t v = static_cast<uint64_t>(WideAt(array, i)) - base;
        StoreLEN(d + i * w, v, w);
    }
    // Set last, since the width code tells LegacyIzipArrayBytes how many bytes the elements now
    // take.
    array->width = width;
}

RC LegacyIzipDeflate(void *dst, uint64_t capacity, uint64_t *written, const void *src,
                     uint64_t size, int level, int strategy) {
    return ZlibDeflateOnce(dst, capacity, written, src, size, level, strategy, kDeflateRCs);
}

// The first flag goes into the lowest bit: 1, 0, 0, 1 packs to 9. Clearing dst first matters
// because bits are only ever set, and it leaves the spare bits of the last byte at 0.
void LegacyIzipPackFlags(uint8_t *dst, const uint8_t *flags, uint64_t count) {
    std::memset(dst, 0, (count + 7) / 8);
    for (uint64_t i = 0; i < count; ++i)
        if (flags[i]) dst[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
}

// Builds the mode-0 header and its streams from narrowed arrays. On success the caller must call
// LegacyIzipHeaderFree; on failure whatever was allocated has already been freed.
RC LegacyIzipBuildHeader(const LegacyIzipArrays *arrays, LegacyIzipHeader *header) {
    *header = LegacyIzipHeader{};
    LegacyIzipHeader &h = *header;
    const LegacyIzipArrays &a = *arrays;
    h.flags = static_cast<uint8_t>(a.e << 2);
    h.n = a.n;
    uint64_t S = uint64_t(a.regular) + a.outlier_segments;
    if (S > UINT32_MAX) return kTooLong;
    h.segments = static_cast<uint32_t>(S);
    RC rc = 0;
    if (a.outlier_segments != 0) {
        h.outliers = a.outliers->count;
        rc = BuildFlags(h, a);
    } else {
        // Without outliers, streams 0 and 6 are both marked absent; bit 24 is where stream 6's
        // code begins.
        h.codes = codeAbsent | codeAbsent << 24;
    }
    const struct {
        uint32_t k;
        const LegacyIzipArray *array;
        int strategy;
    } streams[] = {
        {1, a.residuals, kFilteredStrategy}, {2, a.lengths, kDefaultStrategy},
        {3, a.numerators, kDefaultStrategy}, {4, a.denominators, kDefaultStrategy},
        {5, a.intercepts, kDefaultStrategy},
    };
    for (const auto &s : streams)
        if (rc == 0) rc = BuildStream(h, s.k, s.array, true, s.strategy);
    // The outliers are the one stream for which the constant form is not allowed, so equal
    // outliers are still stored as data.
    if (rc == 0 && a.outlier_segments != 0)
        rc = BuildStream(h, 6, a.outliers, false, kDefaultStrategy);
    if (rc != 0) LegacyIzipHeaderFree(header);
    return rc;
}

void LegacyIzipHeaderFree(LegacyIzipHeader *header) {
    for (uint8_t *&b : header->buffers) {
        MemFree(b);
        // Clearing the slot makes a repeated call harmless.
        b = nullptr;
    }
}

RC LegacyIzipSerialize(const LegacyIzipHeader *header, void *dst, uint64_t capacity,
                       uint64_t *written) {
    *written = 0;
    const LegacyIzipHeader &h = *header;
    uint8_t *out = static_cast<uint8_t *>(dst);
    const uint32_t mode = h.flags & 3;
    uint64_t size = 0;
    if (mode == 0) {
        size = kLegacyIzipHeaderBytes;
        // Counts only streams that occupy bytes. For a constant stream the length is an element
        // count and would inflate the size.
        for (uint32_t k = 0; k < kLegacyIzipStreams; ++k) {
            uint32_t code = (h.codes >> (4 * k)) & 0xF;
            if (code != codeConstant && code != codeAbsent) size += h.lengths[k];
        }
    } else {
        size = (mode == 1 ? 5 : 13) + h.data_size;
    }
    // The full size is known before the first byte is written, so a destination that is too small
    // is left untouched.
    if (size > capacity) return kNoRoom;
    out[0] = h.flags;
    StoreLE32(out + 1, h.n);
    if (mode != 0) {
        uint64_t at = 5;
        if (mode != 1) {
            StoreLE64(out + 5, static_cast<uint64_t>(h.base));
            at = 13;
        }
        if (h.data_size != 0) std::memcpy(out + at, h.data, h.data_size);
        *written = size;
        return 0;
    }
    StoreLE32(out + 5, h.codes);
    StoreLE32(out + 9, h.segments);
    StoreLE32(out + 13, h.outliers);
    for (uint32_t k = 0; k < kLegacyIzipStreams; ++k) StoreLE32(out + 17 + 4 * k, h.lengths[k]);
    // Stream 0 has no base, so stream 1 starts at offset 45 and stream 6 at 85, ending exactly
    // where the 93-byte header does.
    for (uint32_t k = 1; k < kLegacyIzipStreams; ++k)
        StoreLE64(out + 45 + 8 * (k - 1), static_cast<uint64_t>(h.bases[k]));
    uint64_t at = kLegacyIzipHeaderBytes;
    for (uint32_t k = 0; k < kLegacyIzipStreams; ++k) {
        uint32_t code = (h.codes >> (4 * k)) & 0xF;
        // Has to skip the same codes as the size calculation above, or the bytes copied would not
        // match the capacity check.
        if (code == codeConstant || code == codeAbsent || h.lengths[k] == 0) continue;
        std::memcpy(out + at, h.streams[k], h.lengths[k]);
        at += h.lengths[k];
    }
    *written = size;
    return 0;
}

// Sorts pointers to segments, so each argument is dereferenced twice; LegacyIzipByStart receives
// the records themselves. Equal qualities are ordered by rank, the position in start order, which
// makes the result independent of how the sort treats ties.
int LegacyIzipByQuality(const void *a, const void *b, void *) {
    const LegacyIzipSegment *x = *static_cast<const LegacyIzipSegment *const *>(a);
    const LegacyIzipSegment *y = *static_cast<const LegacyIzipSegment *const *>(b);
    if (x->quality < y->quality) return -1;
    if (y->quality < x->quality) return 1;
    // A NaN quality sorts lowest, so the order stays total.
    bool xn = std::isnan(x->quality), yn = std::isnan(y->quality);
    if (xn != yn) return xn ? -1 : 1;
    return x->rank < y->rank ? -1 : x->rank > y->rank ? 1 : 0;
}

int LegacyIzipByStart(const void *a, const void *b, void *) {
    const auto *x = static_cast<const LegacyIzipSegment *>(a);
    const auto *y = static_cast<const LegacyIzipSegment *>(b);
    return x->start < y->start ? -1 : x->start > y->start ? 1 : 0;
}

#define LEGACY_IZIP_TYPE(Name, T)                                                                  \
    RC LegacyIzipEncode##Name(void *dst, uint64_t capacity, uint64_t *written, const void *src,    \
                              uint32_t count, bool analyse_only) {                                 \
        return Encode<T>(dst, capacity, written, src, count, analyse_only);                        \
    }                                                                                              \
    int LegacyIzipSegment##Name(LegacyIzipSegment *segments, uint32_t capacity, uint32_t *count,   \
                                const void *src, uint32_t n, int64_t *minimum, int64_t *maximum) { \
        return Segment<T>(segments, capacity, count, src, n, minimum, maximum);                    \
    }
// Signedness matters even though both types of one width have the same bits: it changes the
// minimum and maximum, the fitted lines and the choice of plain width.
LEGACY_IZIP_TYPE(U8, uint8_t)
LEGACY_IZIP_TYPE(I8, int8_t)
LEGACY_IZIP_TYPE(U16, uint16_t)
LEGACY_IZIP_TYPE(I16, int16_t)
LEGACY_IZIP_TYPE(U32, uint32_t)
LEGACY_IZIP_TYPE(I32, int32_t)
LEGACY_IZIP_TYPE(U64, uint64_t)
LEGACY_IZIP_TYPE(I64, int64_t)
#undef LEGACY_IZIP_TYPE

RC LegacyIzipWriteU8(void *dst, uint64_t capacity, const void *src, uint32_t count,
                     uint64_t *written) {
    // The argument order differs: written is last here but third in the encoder. The same holds
    // for the three writers below.
    return LegacyIzipEncodeU8(dst, capacity, written, src, count, false);
}
RC LegacyIzipWriteU16(void *dst, uint64_t capacity, const void *src, uint32_t count,
                      uint64_t *written) {
    return LegacyIzipEncodeU16(dst, capacity, written, src, count, false);
}
RC LegacyIzipWriteU32(void *dst, uint64_t capacity, const void *src, uint32_t count,
                      uint64_t *written) {
    return LegacyIzipEncodeU32(dst, capacity, written, src, count, false);
}
RC LegacyIzipWriteU64(void *dst, uint64_t capacity, const void *src, uint32_t count,
                      uint64_t *written) {
    return LegacyIzipEncodeU64(dst, capacity, written, src, count, false);
}
