// Writes small runs whose stored schema reaches the domain's table-bound
// functions: SPOT_IDS_FOUND through the name lookup over an "skey" index,
// READ_SEG from the READ_n metadata, over raw columns NREADS, SPOT_LEN, X
// and Y (readable without any transform).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/index_writer.h"
#include "testing/metadata_writer.h"

namespace zav_testing {

struct LookupRunSpec {
    unsigned lookup_version = 0;                        // the lookup's name-format version
    std::vector<IndexKey> skey;                         // none: no index
    std::vector<MetaNode> metadata;                     // more root nodes (READ_n, NREADS ...)
    std::vector<uint64_t> nreads = {1, 1, 1, 1};        // NREADS, U8 per row
    std::vector<uint64_t> spot_len = {10, 20, 30, 40};  // SPOT_LEN, U32 per row
    std::vector<int64_t> x = {10, 20, 10, 20};
    std::vector<int64_t> y = {5, 5, 6, 6};
};

// The schema text of the run's table.
std::string LookupRunSchemaText(const LookupRunSpec &spec);

// Writes the run at dir (created with its parents).
void WriteLookupRun(const std::string &dir, const LookupRunSpec &spec);

}  // namespace zav_testing
