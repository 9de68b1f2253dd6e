// KSubFile: the window [start, start + size) of another file, seen as a file
// of its own that begins at 0. Writes stay inside the window.
#pragma once

#include <cstdint>

#include "fs/file.h"

struct KSubFile {
    KFile dad;
    uint64_t start;
    uint64_t size;
    KFile *source;  // a reference of the window's own
};

// A window whose end would pass 2^64 - 1 is refused.
RC KSubFileMakeRead(const KFile **f, const KFile *source, uint64_t start, uint64_t size);
RC KSubFileMakeUpdate(KFile **f, KFile *source, uint64_t start, uint64_t size);
