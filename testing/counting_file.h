// A KFile wrapper that counts the reads it passes on to the file beneath,
// for tests and benchmarks that check how often stored data is read.
#pragma once

#include <cstdint>

#include "fs/file.h"

struct TestCountingFile {
    KFile dad;
    const KFile *inner;  // one reference, released with the wrapper
    uint64_t reads;
};

// Puts a counting wrapper in place of *slot, taking over its reference;
// returns the wrapper, which lives as long as the slot's holder keeps it.
TestCountingFile *TestCountReads(const KFile **slot);
