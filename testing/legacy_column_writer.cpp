/*
 * Writes the oldest 454 layout: one bare legacy record per spot in each column, then metadata of
 * version 1. LegacyWrite454Table pairs each column name with an encoder, and WriteColumn runs that
 * encoder over the spots and stores the results as rows 1, 2 and so on.
 */
#include "testing/legacy_column_writer.h"

#include "testing/legacy_encoder.h"
#include "testing/metadata_writer.h"
#include "testing/table_writer.h"

namespace {

// The encoder is a plain function pointer, so the lambdas passed in must capture nothing.
// wrappable marks the columns that follow table.zlib; the bases and the clips stay as encoded, and
// the clips are already deflated inside their record.
void WriteColumn(const std::string &dir, const Legacy454Table &table, const char *name,
                 LegacyBytes (*record)(const Legacy454Spot &), bool wrappable) {
    TestColumnSpec spec;
    spec.version = table.column_version;
    for (size_t i = 0; i < table.spots.size(); ++i) {
        LegacyBytes r = record(table.spots[i]);
        // The short header keeps the unwrapped size in 16 bits, so a wrapped record must stay
        // below 65536 bytes.
        if (table.zlib && wrappable) r = LegacyWrapZlib(r, false);
        spec.blobs.push_back({int64_t(i + 1), 1, std::string(r.begin(), r.end())});
        spec.idx0.push_back(i);
    }
    TestWriteColumn(dir + "/col/" + name, spec);
}

}  // namespace

void LegacyWrite454Table(const std::string &dir, const Legacy454Table &table) {
    TestMakeTable(dir);
    WriteColumn(
        dir, table, "READ", [](const Legacy454Spot &s) { return LegacyEncodeBases(1, s.bases); },
        false);
    WriteColumn(
        dir, table, "QUALITY",
        [](const Legacy454Spot &s) { return LegacyEncode454Quality(s.quality); }, true);
    WriteColumn(
        dir, table, "SIGNAL",
        [](const Legacy454Spot &s) { return LegacyEncode454Signal(s.signal); }, true);
    // This encoder throws when a position rises by more than 255 or falls; the clip columns and
    // the metadata are then not written.
    WriteColumn(
        dir, table, "POSITION",
        [](const Legacy454Spot &s) { return LegacyEncode454Position(s.position); }, true);
    WriteColumn(
        dir, table, "CLIP_ADAPTER_LEFT",
        [](const Legacy454Spot &s) { return LegacyEncodeClip({s.clip_adapter_left}); }, false);
    WriteColumn(
        dir, table, "CLIP_ADAPTER_RIGHT",
        [](const Legacy454Spot &s) { return LegacyEncodeClip({s.clip_adapter_right}); }, false);
    WriteColumn(
        dir, table, "CLIP_QUALITY_LEFT",
        [](const Legacy454Spot &s) { return LegacyEncodeClip({s.clip_quality_left}); }, false);
    WriteColumn(
        dir, table, "CLIP_QUALITY_RIGHT",
        [](const Legacy454Spot &s) { return LegacyEncodeClip({s.clip_quality_right}); }, false);

    std::vector<zav_testing::MetaNode> roots = {
        {"PLATFORM", "454", {}, {}},
        {"MSC454_FLOW_CHARS", table.flow_chars, {}, {}},
        {"MSC454_KEY_SEQUENCE", table.key_sequence, {}, {}},
        {".seq", TestU64(table.spots.size()), {}, {}},
    };
    if (!table.linker_sequence.empty())
        roots.push_back({"MSC454_LINKER_SEQUENCE", table.linker_sequence, {}, {}});
    TestMakeTree(dir, {"md/"});
    TestWriteFile(dir + "/md/cur", zav_testing::MetadataFile(1, roots));
}
