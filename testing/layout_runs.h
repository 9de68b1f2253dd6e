// Writes current-layout runs for the tests: a table whose "md/cur" holds a
// "schema" node naming its table declaration, and whose physical columns are
// stored in their real encodings, each column's "schema" node naming its
// stored type and, when given, the physical encoding expression.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/encoded_column_writer.h"
#include "testing/metadata_writer.h"

namespace zav_testing {

enum class ColumnEncoding { kRaw, kZip, kIzip, kIzipSigned, kBool };

struct EncodedColumn {
    std::string name;  // without the leading '.'
    std::string type;  // the stored type
    std::string expr;  // the encoding expression; empty: none stored
    uint32_t elem_bits = 8;
    ColumnEncoding encoding = ColumnEncoding::kRaw;
    EncodedRows rows;
    uint32_t rows_per_blob = 0;  // 0: one blob of all of them
};

// The blob of rows [first, end) of the column.
std::vector<uint8_t> EncodedColumnBlob(const EncodedColumn &column, size_t first, size_t end);

// A table at dir (made with its parents): "md/cur" of metadata version 2
// holds the "schema" node (the text, its "name" attribute decl) and extra.
void WriteEncodedRun(const std::string &dir, const std::string &schema_text,
                     const std::string &decl, const std::vector<EncodedColumn> &columns,
                     const std::vector<MetaNode> &extra = {});

}  // namespace zav_testing

namespace zav_testing {

// The STATS/TABLE counts a current-layout run keeps in its metadata.
MetaNode LayoutStatsNode(uint64_t spots, uint64_t bases);

// An Illumina run of the current layout ("ORVA:ZAV:Illumina:tbl:phred:v2#1"),
// three spots, every physical column in its declared encoding:
//   spot 1: "ACGTTGCA", technical read [0,4) then biological [4,8),
//           qualities 10..17, name "IL9_1:5:10:300:400"
//   spot 2: "GGGCCC", one biological read, qualities 30 31 32 33 34 35,
//           name "IL9_1:5:11:7:8", group "G1"
//   spot 3: "ATATA", one biological read filtered out, qualities 2 each,
//           name "IL9_1:6:1:0:1234"
void WriteIlluminaV2Run(const std::string &dir);

// A Helicos run of the current layout ("ORVA:ZAV:Helicos:tbl:v2#1"), three
// spots of one biological read each, X and Y stored beside the names:
//   spot 1: "ACGTAC", qualities 20..25, name "VHE-2424611-1-12-0-1234",
//           X 0, Y 1234
//   spot 2: "TTTT", qualities 5 6 7 8, name "VHE-2424611-2-7-1-5", X 1, Y 5
//   spot 3: "GCA", qualities 40 each, name "VHE-2424611-25-3-0-99", X 0,
//           Y 99, group "S3"
void WriteHelicosV2Run(const std::string &dir);

// A 454 run of the current layout ("ORVA:ZAV:_454_:tbl:v2#1"), three spots
// of a technical key read "TCAG" then a biological read, names from the
// format "EV5BUIX01$Q" found through "skey" for all three rows and X, Y:
//   spot 1: "TCAGACGT", X 1 Y 2, clips quality 5..8, signal 100 0 210 95,
//           positions 1 2 4 5 7 8 9 12
//   spot 2: "TCAGGG", X 100 Y 200, clips quality 5..6, signal 80 300,
//           positions 1 3 5 7 9 11
//   spot 3: "TCAGTTTAC", X 4095 Y 4095, clip quality right 0, signal 1 2 3,
//           positions 2 3 4 5 6 7 8 9 10
// qualities 30 + base index (spot 1), 20 each (2), 9 8 7 6 5 4 3 2 1 (3);
// flow chars "TACGTACG", key "TCAG", linker "GTTGGAACCG", adapters 0.
void Write454V2Run(const std::string &dir);

// An ABI run of the current layout ("ORVA:ZAV:ABI:tbl:v2#1") without
// signal, three spots of one biological read in colours:
//   spot 1: key "T", colours "0123", qualities 10 11 12 13
//   spot 2: key "T", colours "3302", qualities 5 each
//   spot 3: key "G", colours "11", qualities 33 34
// names "VAB_1_5_100_200", "VAB_1_6_7_8", "VAB_2_9_0_1".
void WriteAbiV2Run(const std::string &dir);

}  // namespace zav_testing
