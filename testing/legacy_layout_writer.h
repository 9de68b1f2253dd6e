// Writes Illumina tables of the older layouts for tests, their columns in the
// legacy formats of testing/legacy_encoder.h, without blob headers:
//   v0a: "PLATFORM" = "SOLEXA", four quality channels ("NUMBER_PRB_CHANNELS"
//        = 4), no "SOFTWARE" node; QUALITY holds the channel-rotated qualities.
//   v1a: "PLATFORM" = "ILLUMINA", loader "pexarin" version "1"; each
//        column's own metadata names its stored type and decoding function
//        ("decoding" node), each blob a 2-byte envelope before the record;
//        QUALITY holds the channel-swapped qualities in the four-quality
//        code behind its 32-bit byte count, channel values are swapped.
//   v0b: as v0a with one quality channel ("NUMBER_PRB_CHANNELS" = 1): QUALITY
//        holds one phred value per base.
//   v1b: as v1a, but QUALITY holds one phred value per base in the Illumina
//        quality record, its decoding type "PLOVA:quality:phred".
// All: the spot count in ".seq" (8 bytes, this machine's order) and the
// columns READ, QUALITY, SIGNAL, INTENSITY and NOISE, one blob per spot.
// v1a and v1b also store the read layout when the spots give one: NREADS,
// READ_TYPE, READ_START and READ_LEN, each with a "schema" node of its type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/metadata_writer.h"

struct LegacyLayoutSpot {
    std::vector<uint8_t> bases;  // 0..3 each (A, C, G, T)
    // Four values per base, in the order stored.
    std::vector<int8_t> quality;
    std::vector<uint16_t> signal, intensity, noise;  // plain channel values
    // The read layout (v1 only; stored when any spot has reads): one
    // element per read, NREADS their count.
    std::vector<uint8_t> read_type;
    std::vector<int32_t> read_start;
    std::vector<uint32_t> read_len;
};

struct LegacyLayoutTable {
    uint8_t quality_type = 0;                     // v0a: 0 plain, 1 groups
    int8_t background = -5;                       // the quality record's l
    uint32_t offset = 0;                          // the channel records' o (value read: v - o)
    std::vector<zav_testing::MetaNode> metadata;  // further root nodes
    std::vector<LegacyLayoutSpot> spots;          // rows 1, 2, ...
};

// Writes the table's directory at dir (created, with parents).
void LegacyWriteIlluminaV0aTable(const std::string &dir, const LegacyLayoutTable &table);
void LegacyWriteIlluminaV1aTable(const std::string &dir, const LegacyLayoutTable &table);
void LegacyWriteIlluminaV0bTable(const std::string &dir, const LegacyLayoutTable &table);
void LegacyWriteIlluminaV1bTable(const std::string &dir, const LegacyLayoutTable &table);

// ABI of the older layout: "PLATFORM" = "ABSOLID", no "SOFTWARE" node, the
// colour matrix (25 bytes) in "COLOR_MATRIX" when given, the spot count in
// ".seq"; the columns CSREAD (2-bit colours), CS_KEY, QUALITY (phred),
// READ_START and READ_LEN, each with a "schema" node of its stored type and
// one blob per spot in the plain envelope; NREADS and READ_TYPE when the
// spots give read types; SIGNAL when they give signals: four channel values
// per colour in the Illumina channel record (the value read is v - 0), the
// channels 0 and the colour's swapped, its column's "decoding" node naming
// the record's decoder.
struct LegacyAbiSpot {
    std::vector<uint8_t> colors;   // 0..3 each
    std::string cs_key;            // one base per read
    std::vector<uint8_t> quality;  // one per colour
    std::vector<int32_t> read_start;
    std::vector<uint32_t> read_len;
    std::vector<uint8_t> read_type;  // empty in every spot: no NREADS, READ_TYPE
    std::vector<uint16_t> signal;    // empty in every spot: no SIGNAL
};

struct LegacyAbiTable {
    std::vector<uint8_t> color_matrix;  // empty: no node
    std::vector<LegacyAbiSpot> spots;   // rows 1, 2, ...
};

void LegacyWriteAbiV1Table(const std::string &dir, const LegacyAbiTable &table);
