// KTeeFile: reads (and, in the update kind, writes) a source file and copies
// every byte that passes into a second file at the same position. Reaching
// beyond what has been copied first copies the bytes on the way, so the copy
// grows without holes; releasing the tee completes the copy to the source's
// size.
#pragma once

#include <cstdint>

#include "fs/file.h"

struct KTeeFile {
    KFile dad;
    uint64_t copied;  // the copy holds the source's bytes [0, copied)
    KFile *source;
    KFile *copy;
};

// Both take over the caller's references to source and copy.
RC KTeeFileMakeRead(const KFile **f, const KFile *source, KFile *copy);
RC KTeeFileMakeUpdate(KFile **f, KFile *source, KFile *copy);
