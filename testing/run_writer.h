// Writes small sequencing runs for the domain tests: a table whose "schema"
// node declares a table of its own over raw physical columns (readable
// without any transform), with the counts, a byte column, a 2-bit base
// column of several rows in one blob, a stored SPOT_IDS_FOUND answer and
// X and Y coordinates.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zav_testing {

// The name of the table declaration a run's schema node names.
extern const char kRunTableName[];

struct RunSpec {
    uint64_t spot_count = 4;
    bool spot_count_column = true;  // SPOT_COUNT holds spot_count
    std::optional<uint64_t> seq;    // a ".seq" node

    std::optional<uint64_t> base_count = 16;
    std::optional<uint32_t> min_spot_id = 1;
    std::optional<uint32_t> max_spot_id = 4;
    // Bases (0..3) per row of READ, all in one blob.
    std::vector<std::vector<uint64_t>> reads = {{0, 1, 2}, {3, 2}, {1, 1, 1, 1}, {2}};
    std::vector<uint64_t> flags = {7, 8, 9, 10};  // FLAGS, U8, one per row
    std::array<uint64_t, 4> spot_ids_found = {1, 1, 0, 0};
    std::vector<int64_t> x = {10, 20, 10, 20};
    std::vector<int64_t> y = {5, 5, 6, 6};
    // Declares BROKEN, a column whose physical column is never stored.
    bool broken_column = false;
};

// The schema text that declares the run's table.
std::string RunSchemaText(const RunSpec &spec);

// Writes the run at dir (created with its parents).
void WriteRun(const std::string &dir, const RunSpec &spec = {});

}  // namespace zav_testing
