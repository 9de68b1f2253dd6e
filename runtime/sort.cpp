#include "runtime/sort.h"

#include <cstdint>

namespace {

// Ranges of at most this many elements are left for the insertion pass.
constexpr size_t kSmallRange = 4;

inline void SwapBytes(uint8_t *a, uint8_t *b, size_t size) {
    if (a == b) return;
    for (size_t i = 0; i < size; ++i) {
        uint8_t t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

struct Range {
    uint8_t *lo;
    uint8_t *hi;  // last element, inclusive
};

// Elements counted in [lo, hi], both inclusive.
inline size_t RangeCount(const uint8_t *lo, const uint8_t *hi, size_t size) {
    return size_t(hi - lo) / size + 1;
}

void QuickPartitions(uint8_t *first, size_t count, size_t size, ArrayCompare cmp, void *data) {
    // The smaller part is always continued, so the stack never holds more
    // ranges than the count has bits.
    Range stack[sizeof(size_t) * 8];
    size_t depth = 0;
    uint8_t *lo = first;
    uint8_t *hi = first + (count - 1) * size;

    for (;;) {
        // Order first, middle and last; the middle one becomes the pivot.
        uint8_t *mid = lo + size * ((size_t(hi - lo) / size) >> 1);
        if (cmp(mid, lo, data) < 0) SwapBytes(mid, lo, size);
        if (cmp(hi, mid, data) < 0) {
            SwapBytes(mid, hi, size);
            if (cmp(mid, lo, data) < 0) SwapBytes(mid, lo, size);
        }

        uint8_t *left = lo + size;
        uint8_t *right = hi - size;
        // The pivot stays in the array; mid follows it when a swap moves it.
        // The scans stop at the pivot or at the ordered ends; the bounds only
        // matter to a compare that is not a consistent order (NaNs, say),
        // which then gets some order but no access outside the array.
        do {
            while (left < hi && cmp(left, mid, data) < 0) left += size;
            while (right > lo && cmp(mid, right, data) < 0) right -= size;
            if (left < right) {
                SwapBytes(left, right, size);
                if (mid == left)
                    mid = right;
                else if (mid == right)
                    mid = left;
                left += size;
                right -= size;
            } else if (left == right) {
                left += size;
                right -= size;
                break;
            }
        } while (left <= right);

        // Now [lo, right] and [left, hi] remain, either possibly empty.
        bool low_small = right < lo || RangeCount(lo, right, size) <= kSmallRange;
        bool high_small = left > hi || RangeCount(left, hi, size) <= kSmallRange;
        if (low_small && high_small) {
            if (depth == 0) return;
            --depth;
            lo = stack[depth].lo;
            hi = stack[depth].hi;
        } else if (low_small) {
            lo = left;
        } else if (high_small) {
            hi = right;
        } else if (right - lo > hi - left) {
            stack[depth++] = Range{lo, right};
            lo = left;
        } else {
            stack[depth++] = Range{left, hi};
            hi = right;
        }
    }
}

}  // namespace

void ArraySort(void *base, size_t count, size_t elem_size, ArrayCompare cmp, void *data) {
    if (base == nullptr || count < 2 || elem_size == 0 || cmp == nullptr) return;
    uint8_t *first = static_cast<uint8_t *>(base);
    const size_t size = elem_size;

    if (count > kSmallRange) QuickPartitions(first, count, size, cmp, data);

    // The smallest element now lies among the first five; moved to the
    // front, it ends the backward scans of the insertion pass.
    uint8_t *end = first + count * size;
    uint8_t *scan_end = first + (count < kSmallRange + 1 ? count : kSmallRange + 1) * size;
    uint8_t *smallest = first;
    for (uint8_t *run = first + size; run < scan_end; run += size)
        if (cmp(run, smallest, data) < 0) smallest = run;
    SwapBytes(smallest, first, size);

    // Insertion pass: each element moves down behind the last element not
    // greater than it, by rotating the bytes between.
    for (uint8_t *run = first + size; run < end; run += size) {
        uint8_t *dest = run;
        while (dest > first && cmp(run, dest - size, data) < 0) dest -= size;
        if (dest == run) continue;
        for (size_t byte = 0; byte < size; ++byte) {
            uint8_t keep = run[byte];
            for (uint8_t *at = run + byte; at > dest + byte; at -= size) *at = *(at - size);
            dest[byte] = keep;
        }
    }
}

void *ArraySearch(const void *key, const void *base, size_t count, size_t elem_size,
                  ArrayKeyCompare cmp, void *data) {
    if (base == nullptr || cmp == nullptr) return nullptr;
    const uint8_t *first = static_cast<const uint8_t *>(base);
    size_t lo = 0;
    size_t hi = count;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        const uint8_t *element = first + mid * elem_size;
        int diff = cmp(key, element, data);
        if (diff < 0)
            hi = mid;
        else if (diff > 0)
            lo = mid + 1;
        else
            return const_cast<uint8_t *>(element);
    }
    return nullptr;
}
