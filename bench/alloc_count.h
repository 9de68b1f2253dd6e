// Interposes the C allocator for one benchmark program, so a benchmark can
// count what its loop allocates and how much stays held. Include it in the
// program's one source; the counters are plain, for single-threaded loops.
#pragma once

#include <malloc.h>

#include <cstddef>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace alloc_count {

inline size_t allocations = 0;     // every malloc, calloc and realloc
inline long long live_blocks = 0;  // blocks handed out and not yet freed
inline long long live_bytes = 0;   // their usable bytes
inline long long live_peak = 0;    // the most live_bytes has been since set

inline void Held(long long delta) {
    live_bytes += delta;
    if (live_bytes > live_peak) live_peak = live_bytes;
}

}  // namespace alloc_count

extern "C" void *malloc(size_t n) {
    ++alloc_count::allocations;
    void *p = __libc_malloc(n);
    if (p != nullptr) {
        ++alloc_count::live_blocks;
        alloc_count::Held((long long)malloc_usable_size(p));
    }
    return p;
}
extern "C" void *calloc(size_t n, size_t m) {
    ++alloc_count::allocations;
    void *p = __libc_calloc(n, m);
    if (p != nullptr) {
        ++alloc_count::live_blocks;
        alloc_count::Held((long long)malloc_usable_size(p));
    }
    return p;
}
extern "C" void *realloc(void *p, size_t n) {
    ++alloc_count::allocations;
    const long long old = p != nullptr ? (long long)malloc_usable_size(p) : 0;
    void *q = __libc_realloc(p, n);
    if (q != nullptr) {
        if (p == nullptr) ++alloc_count::live_blocks;
        alloc_count::live_bytes -= old;
        alloc_count::Held((long long)malloc_usable_size(q));
    } else if (p != nullptr && n == 0) {
        // realloc(p, 0) freed the block.
        --alloc_count::live_blocks;
        alloc_count::live_bytes -= old;
    }
    return q;
}
extern "C" void free(void *p) {
    if (p != nullptr) {
        --alloc_count::live_blocks;
        alloc_count::live_bytes -= (long long)malloc_usable_size(p);
    }
    __libc_free(p);
}
