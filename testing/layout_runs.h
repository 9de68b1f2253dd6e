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

// A physical column of the table at dir stored as given: one blob, its
// envelope bytes, for rows 1 .. rows; "schema" node as WriteEncodedRun's.
void WriteStoredColumn(const std::string &dir, const std::string &name, const std::string &type,
                       const std::string &expr, const std::vector<uint8_t> &blob, uint32_t rows);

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

// WriteAbiV2Run's three spots with the four-channel signal stored as the
// layout keeps it (swapped by the colour of each base, channel 0 in 14
// bits, channels 1 to 3 in 10). The signals, channel 0 first (FTC and FAM),
// then CY3, TXR, CY5, by base:
//   spot 1 (colours 0 1 2 3): (1000.25, 3.5, -2.25, 0), (1001.5, 700, 1, 2),
//           (1001.75, 5, 8000.5, 6), (7, 8, 9, 0.125)
//   spot 2 (colours 3 3 0 2): (-1.5, 10, 20, 30), (0, 0, 0, 0),
//           (12345, 1, 2, 3), (1023, 4, 16383, 5)
//   spot 3 (colours 1 1): (0.1, 50, 60, 70), (-0, 1, 2, 3)
void WriteAbiV2SignalRun(const std::string &dir);

// An Illumina run of the current layout with four-value qualities
// ("ORVA:ZAV:Illumina:tbl:q4:v2#1"), three spots of one biological read:
//   spot 1: "ACGT", name "IL7_2:1:2:3:4"
//   spot 2: "GG", name "IL7_2:1:2:5:6", group "L2"
//   spot 3: "TCA", name "IL7_2:3:4:7:8"
// Per base, channels A C G T (stored swapped by the base, qualities coded
// with a = -5, b = 40, signals and intensities channel 0 in 14 bits and the
// others in 10, intensities normalised first, noise in 10 bits unswapped):
//   qualities: (30, -5, -10, -20), (-5, -5, -5, -5), (-5, -5, 40, -5),
//              (-5, -20, -5, 20) | (-5, -11, 12, -5), (-4, -5, 3, -5) |
//              (3, 1, 2, 0), (-5, -5, -5, -5), (40, -40, 0, 7)
//   signals:   (1.5, 2.5, 3.5, 4.5), (1001.5, 640, -8, 0.25),
//              (0, 0, 9000.5, 1), (2, 4, 6, 8) | (100, 200, 300, 400),
//              (-1, -2, -3, -4) | (0.5, 0.75, 1.25, 1000), (5, 6, 7, 8),
//              (1, 1, 1, 1)
//   intensity: (1000, 1001.5, 2, 3), (10, 20, 30, 40), (1, 2, 1000, 1001.75),
//              (4, 3, 2, 1) | (0, 0, 50, 75), (5, 5, 5, 5) | (1, 2, 3, 4),
//              (8, 8, 8, 8), (100, 50, 0, 0)
//   noise:     (2049, 2050, 2051, 1), (0.5, 0, 0, 0), (3, 3, 3, 3),
//              (10, 20, 30, 40) | (7, 7, 7, 7), (1.5, -1.5, 2, -2) |
//              (1, 2, 3, 4), (5, 6, 7, 8), (9, 10, 11, 12)
void WriteIlluminaQ4V2Run(const std::string &dir);

// The same three spots in the single-quality layout
// ("ORVA:ZAV:Illumina:tbl:q1:v2#1"): log-odds qualities 30 -5 40 20 |
// 12 3 | 0 -6 40, no signals.
void WriteIlluminaQ1V2Run(const std::string &dir);

}  // namespace zav_testing
