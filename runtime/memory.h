// The four allocation functions all memory of the system goes through.
// Each returns NULL on failure; none returns an RC.
#pragma once

#include <cstddef>

void *MemAlloc(size_t size);
void *MemAllocZero(size_t count, size_t elem_size);
// Resizing to 0 keeps one byte, so NULL always means failure and the old block
// stays valid.
void *MemResize(void *block, size_t new_size);
void MemFree(void *block);
