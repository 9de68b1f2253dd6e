/*
 * Builds a whole table on disk in one call: the READ column first, one blob per spot, then the
 * metadata tree whose root nodes identify the layout and give the spot count.
 */
#include "testing/legacy_illumina_writer.h"

#include "testing/legacy_encoder.h"
#include "testing/legacy_table_writer.h"
#include "testing/table_writer.h"

void LegacyWriteIlluminaTable(const std::string &dir, const LegacyIlluminaTable &table) {
    TestMakeTable(dir);
    TestColumnSpec spec;
    for (size_t i = 0; i < table.spots.size(); ++i) {
        const LegacyBytes r = LegacyEncodeBases(2, table.spots[i]);
        // Rows count from 1 while idx0 counts from 0, so spots[0] is row 1 with index 0.
        spec.blobs.push_back({int64_t(i + 1), 1, std::string(r.begin(), r.end())});
        spec.idx0.push_back(i);
    }
    TestWriteColumn(dir + "/col/READ", spec);
    std::vector<zav_testing::MetaNode> roots = {
        {"PLATFORM", "SOLEXA", {}, {}},
        {"NUMBER_PRB_CHANNELS", zav_testing::NodeNumber(table.channels, 1), {}, {}},
        {".seq", TestU64(table.spots.size()), {}, {}},
    };
    roots.insert(roots.end(), table.metadata.begin(), table.metadata.end());
    TestMakeTree(dir, {"md/"});
    TestWriteFile(dir + "/md/cur", zav_testing::MetadataFile(1, roots));
}
