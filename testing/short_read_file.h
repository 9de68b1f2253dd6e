// A KFile wrapper that hands out at most a few bytes per read, and none past
// a chosen position, for tests of readers that must loop or fail cleanly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fs/file.h"

struct TestShortReadFile {
    KFile dad;
    const KFile *inner;  // one reference, released with the wrapper
    size_t most;         // bytes per read
    uint64_t end;        // reads at or past this position give 0 bytes
};

// Puts the wrapper in place of *slot, taking over its reference.
TestShortReadFile *TestShortReads(const KFile **slot, size_t most, uint64_t end = UINT64_MAX);
