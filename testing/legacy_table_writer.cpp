/*
 * Lays down a table directory with version 2 root metadata and, for each column, one blob holding
 * a single row.
 */
#include "testing/legacy_table_writer.h"

#include "runtime/byte_order.h"
#include "testing/table_writer.h"

namespace zav_testing {

void WriteLegacyTable(const std::string &dir, const std::vector<MetaNode> &meta,
                      const std::vector<LegacyColumn> &columns) {
    TestMakeTable(dir);
    TestWriteFile(dir + "/md/cur", MetadataFile(2, meta));
    for (const auto &c : columns) {
        TestColumnSpec spec;
        spec.blobs.push_back({1, 1, "x"});
        spec.idx0.push_back(0);
        std::string cdir = dir + "/col/" + c.name;
        TestWriteColumn(cdir, spec);
        if (c.has_meta) TestWriteFile(cdir + "/md/cur", MetadataFile(2, c.meta));
    }
}

std::string NodeNumber(uint64_t v, unsigned width) {
    std::string bytes(width, '\0');
    // StoreN writes straight into the string, so it must already hold width bytes; on a
    // little-endian machine 258 in two bytes gives 2, 1.
    StoreN(bytes.data(), v, width);
    return bytes;
}

}  // namespace zav_testing
