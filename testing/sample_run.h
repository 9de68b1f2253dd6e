// The sample run of the demo and the dump benchmark: a current-layout
// Helicos run (its stored schema names the domain's Helicos table) whose
// physical columns are stored raw, one value per element, in blobs of a
// fixed number of rows. Spots are made from a seeded generator, so a run of
// a given size is always the same.
#pragma once

#include <cstdint>
#include <string>

namespace zav_testing {

struct SampleRunOptions {
    uint32_t spots = 300;
    uint32_t rows_per_blob = 4096;
    uint64_t seed = 1;
};

void WriteSampleRun(const std::string &dir, const SampleRunOptions &options = {});

}  // namespace zav_testing
