// Writes an Illumina table of the oldest layout for tests: "PLATFORM" =
// "SOLEXA", the channel count its recogniser looks for, the spot count in
// ".seq" (8 bytes, this machine's order), any further root nodes, no
// "schema" node, and the READ column, each blob one spot's bases in the
// legacy format of testing/legacy_encoder.h, without blob headers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/metadata_writer.h"

struct LegacyIlluminaTable {
    uint64_t channels = 1;  // NUMBER_PRB_CHANNELS: 1 for one quality per base, 4 for four
    std::vector<zav_testing::MetaNode> metadata;  // further root nodes
    std::vector<std::vector<uint8_t>> spots;      // bases 0..3 (A, C, G, T) of rows 1, 2, ...
};

// Writes the table's directory at dir (created, with parents).
void LegacyWriteIlluminaTable(const std::string &dir, const LegacyIlluminaTable &table);
