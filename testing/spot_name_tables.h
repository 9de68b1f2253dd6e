// Tables for the read-layout and spot-name tests: a table directory with
// "md/cur" metadata (given nodes) and an "idx/skey" text index with a
// projection over the given keys.
#pragma once

#include <string>
#include <vector>

#include "testing/index_writer.h"
#include "testing/metadata_writer.h"

namespace zav_testing {

struct SpotTableSpec {
    std::vector<MetaNode> metadata;  // root nodes; none: no "md/cur"
    std::vector<IndexKey> skey;      // none: no index
    unsigned index_version = 3;
    IndexForm form = IndexForm::kDense;  // kNone: a text index without projection
};

// Writes the table under dir (made with its parents).
void WriteSpotTable(const std::string &dir, const SpotTableSpec &spec);

// READ_0, READ_1 ... nodes holding the values given.
std::vector<MetaNode> ReadnNodes(const std::vector<std::string> &values);

}  // namespace zav_testing
