// Writes 454 tables of the second older layout for tests, as its loader
// ("toskel") left them: no "schema" node; the loader in "SOFTWARE/loader";
// the values shared by every spot as static columns in the table's metadata
// ("col/NAME" with its type and a "row" node): NREADS, FLOW_CHARS,
// KEY_SEQUENCE, LINKER_SEQUENCE when there is a linker and PLATFORM when
// given; the spot count in ".seq" and ".seq/spot" (8 bytes, this machine's
// order). One blob per spot in each column:
//   READ, QUALITY, SIGNAL and the four clips in the legacy records of
//   testing/legacy_encoder.h behind a 2-byte envelope, each column's own
//   "decoding" node naming the record's decoder;
//   POSITION as stored 16-bit values, READ_TYPE, READ_SEG (pairs of 16-bit
//   start and length) and, when given, LABEL, LABEL_START, LABEL_LEN and
//   RD_FILTER, each with a "schema" node of its type.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct Legacy454V1Spot {
    std::vector<uint8_t> bases;      // 0..3 each (A, C, G, T)
    std::vector<uint8_t> quality;    // phred, one per base
    std::vector<uint16_t> signal;    // one per flow
    std::vector<uint16_t> position;  // as stored
    uint16_t clip_adapter_left = 0, clip_adapter_right = 0;
    uint16_t clip_quality_left = 0, clip_quality_right = 0;
    std::vector<uint8_t> read_type;                       // one per read
    std::vector<std::pair<uint16_t, uint16_t>> read_seg;  // start, length per read
    // Labels: stored when any spot gives a label text.
    std::string label;
    std::vector<int32_t> label_start;
    std::vector<uint32_t> label_len;
    std::vector<uint8_t> rd_filter;  // empty in every spot: no column
};

struct Legacy454V1Table {
    std::string loader_version = "1.0.3";
    std::string flow_chars = "TACG";
    std::string key_sequence = "TCAG";
    std::string linker_sequence;  // empty: no LINKER_SEQUENCE row
    int platform = -1;            // the static PLATFORM's value; negative: none
    uint8_t nreads = 2;
    std::vector<Legacy454V1Spot> spots;  // rows 1, 2, ...
};

// Writes the table's directory at dir (created, with parents).
void LegacyWrite454V1Table(const std::string &dir, const Legacy454V1Table &table);
