// KCountingFile: passes every call to the file it wraps and keeps the
// highest position reached in it, its high-water mark, in the caller's u64.
// Over a file whose size is not known (a stream), the mark is how many bytes
// have passed; releasing the file reads the rest so the mark ends at the end.
#pragma once

#include <cstdint>

#include "fs/file.h"

struct KCountingFile {
    KFile dad;
    uint64_t mark;
    KFile *source;
    uint64_t *mark_out;  // the caller's copy, written after every change
    uint8_t size_known;
};

// Takes over the caller's reference to source; the file reads and writes as
// the source does.
RC KCountingFileMake(KFile **f, const KFile *source, uint64_t *mark);
