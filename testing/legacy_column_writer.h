// Writes a 454 table of the oldest layout for tests: the metadata its
// recogniser looks for ("PLATFORM" = "454", "MSC454_FLOW_CHARS",
// "MSC454_KEY_SEQUENCE", optionally "MSC454_LINKER_SEQUENCE"), the spot count
// in ".seq" (8 bytes, this machine's order), no "schema" node, and the
// columns READ, QUALITY, SIGNAL, CLIP_ADAPTER_LEFT, CLIP_ADAPTER_RIGHT,
// CLIP_QUALITY_LEFT, CLIP_QUALITY_RIGHT and POSITION, each blob one spot's
// record in the legacy formats of testing/legacy_encoder.h, without blob
// headers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Legacy454Spot {
    std::vector<uint8_t> bases;      // 0..3 each (A, C, G, T)
    std::vector<uint8_t> quality;    // phred, one per base
    std::vector<uint16_t> signal;    // one per flow
    std::vector<uint16_t> position;  // one per base, increments up to 255
    uint16_t clip_adapter_left = 0, clip_adapter_right = 0;
    uint16_t clip_quality_left = 0, clip_quality_right = 0;
};

struct Legacy454Table {
    std::string flow_chars = "TACG";
    std::string key_sequence = "TCAG";
    std::string linker_sequence;  // empty: no node
    bool zlib = false;            // wrap the coded records as type 2
    uint32_t column_version = 1;
    std::vector<Legacy454Spot> spots;  // rows 1, 2, ...
};

// Writes the table's directory at dir (created, with parents).
void LegacyWrite454Table(const std::string &dir, const Legacy454Table &table);
