// The sample run of the demo and the dump benchmark: a Helicos run of the
// current layout ("ORVA:ZAV:Helicos:tbl:v2#1") whose physical columns are
// stored in their declared encodings (zip, izip, 2-bit bases as they are),
// in blobs of a fixed number of rows. Spots are made from a seeded
// generator, so a run of a given size is always the same; the run is
// written a blob's rows at a time, so the writer's memory is bounded by the
// blob size and the stored bytes, not the spot count.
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
