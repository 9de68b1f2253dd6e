// KBufFile: reads another file strictly forward through two buffers of B
// bytes (a power of two, at least 4,096), its current and next window; the
// next window always covers the B bytes after the current one. A read may
// start anywhere from the current window's start on; reads far ahead move
// the windows forward, reading (never skipping) the bytes on the way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fs/file.h"

struct KBufWindow {
    uint64_t start;
    uint64_t filled;  // the buffer holds the source's bytes [start, filled)
    uint64_t end;     // start + B
    uint8_t *buffer;
};

struct KBufFile {
    KFile dad;
    const KFile *source;
    size_t buffer_size;
    uint32_t current;  // index of the current window
    KBufWindow window[2];
    // the two buffers follow the record
};

// Takes over the caller's reference to source; read only.
RC KBufFileMake(const KFile **f, const KFile *source, size_t buffer_size);
