/*
 * Wraps the C heap functions and asks for one byte where zero are requested, since the C library
 * may answer those with NULL.
 */
#include "runtime/memory.h"

#include <cstdlib>

void *MemAlloc(size_t size) {
    return std::malloc(size == 0 ? 1 : size);
}

void *MemAllocZero(size_t count, size_t elem_size) {
    if (count == 0 || elem_size == 0) return std::calloc(1, 1);
    return std::calloc(count, elem_size);
}

void *MemResize(void *block, size_t new_size) {
    return std::realloc(block, new_size == 0 ? 1 : new_size);
}

void MemFree(void *block) {
    std::free(block);
}
