// Writes tables as the older loaders left them, for the tests of the table
// recognisers: a table directory whose metadata holds no "schema" node, and
// columns that may carry metadata of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/metadata_writer.h"

namespace zav_testing {

struct LegacyColumn {
    std::string name;
    bool has_meta = false;       // a "md/cur" of its own
    std::vector<MetaNode> meta;  // its nodes when it has one
};

// The table at dir (created): its metadata file from the nodes given and a
// one-blob column directory for each column.
void WriteLegacyTable(const std::string &dir, const std::vector<MetaNode> &meta,
                      const std::vector<LegacyColumn> &columns);

// The low width bytes of v in this machine's order, as a number node stores it.
std::string NodeNumber(uint64_t v, unsigned width);

}  // namespace zav_testing
