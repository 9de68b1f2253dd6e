#include "testing/legacy_layout_writer.h"

#include <functional>

#include "testing/legacy_encoder.h"
#include "testing/legacy_table_writer.h"
#include "testing/table_writer.h"

namespace {

using zav_testing::MetaNode;

// One blob per spot, each the record `encode` makes of it.
void WriteSpotColumn(const std::string &dir, const std::vector<LegacyLayoutSpot> &spots,
                     const std::function<LegacyBytes(const LegacyLayoutSpot &)> &encode) {
    TestColumnSpec spec;
    for (size_t i = 0; i < spots.size(); ++i) {
        const LegacyBytes r = encode(spots[i]);
        spec.blobs.push_back({int64_t(i + 1), 1, std::string(r.begin(), r.end())});
        spec.idx0.push_back(i);
    }
    TestWriteColumn(dir, spec);
}

void WriteIllumina(const std::string &dir, const LegacyLayoutTable &table,
                   std::vector<MetaNode> roots) {
    TestMakeTable(dir);
    const std::string col = dir + "/col/";
    WriteSpotColumn(col + "READ", table.spots,
                    [](const LegacyLayoutSpot &s) { return LegacyEncodeBases(2, s.bases); });
    WriteSpotColumn(col + "QUALITY", table.spots, [&](const LegacyLayoutSpot &s) {
        return LegacyEncodeIlluminaQuality(table.quality_type, table.background, 0, s.quality);
    });
    WriteSpotColumn(col + "SIGNAL", table.spots, [&](const LegacyLayoutSpot &s) {
        return LegacyEncodeIlluminaPlain(0, table.offset, s.signal);
    });
    WriteSpotColumn(col + "INTENSITY", table.spots, [&](const LegacyLayoutSpot &s) {
        return LegacyEncodeIlluminaPlain(0, table.offset, s.intensity);
    });
    WriteSpotColumn(col + "NOISE", table.spots, [&](const LegacyLayoutSpot &s) {
        return LegacyEncodeIlluminaPlain(0, table.offset, s.noise);
    });
    roots.push_back({".seq", TestU64(table.spots.size()), {}, {}});
    roots.insert(roots.end(), table.metadata.begin(), table.metadata.end());
    TestMakeTree(dir, {"md/"});
    TestWriteFile(dir + "/md/cur", zav_testing::MetadataFile(1, roots));
}

}  // namespace

void LegacyWriteIlluminaV0aTable(const std::string &dir, const LegacyLayoutTable &table) {
    WriteIllumina(dir, table,
                  {{"PLATFORM", "SOLEXA", {}, {}},
                   {"NUMBER_PRB_CHANNELS", zav_testing::NodeNumber(4, 1), {}, {}}});
}
