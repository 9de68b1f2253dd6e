// In-place sort and binary search of arrays of fixed-size elements, with a
// caller's data pointer passed to every comparison.
//
// ArraySort is not stable, and the order in which it leaves equal elements is
// part of its behaviour: callers keep records whose keys compare equal, so the
// method below is fixed rather than left to a library sort.
#pragma once

#include <cstddef>

typedef int (*ArrayCompare)(const void *a, const void *b, void *data);
typedef int (*ArrayKeyCompare)(const void *key, const void *element, void *data);

// Median-of-three quicksort over an explicit stack of ranges (the larger part
// pushed, the smaller continued); ranges of at most 4 elements are left for a
// final insertion pass, which starts after the smallest of the first five
// elements has been swapped to the front. Elements move by bytewise swaps, so
// any elem_size works.
void ArraySort(void *base, size_t count, size_t elem_size, ArrayCompare cmp, void *data);

// Binary search of an array sorted in the order of cmp; returns an element
// comparing equal to key (with several, the first one the halving meets) or
// NULL.
void *ArraySearch(const void *key, const void *base, size_t count, size_t elem_size,
                  ArrayKeyCompare cmp, void *data);
