// Three-spot runs of each of the eight older layouts, as their loaders left
// them (no stored schema name: each is known by its recogniser), for the
// tests that dump them whole. Bases are given as text; qualities in stored
// order.
#pragma once

#include <string>

// 454, oldest layout (testing/legacy_column_writer.h): flow chars "TACG",
// key "TCAG", no linker:
//   spot 1: "TCAGACGT", qualities 30..37, signal 100 0 210 95,
//           positions 1 2 4 5 7 8 9 12, clips adapter 0 0, quality 5 8
//   spot 2: "TCAGGG", qualities 20 20 0 20 20 20, signal 80 600,
//           positions 1 3 5 7 9 11, clips adapter 1 6, quality 5 6
//   spot 3: "TCAGTTTAC", qualities 9..1, signal 1 2 3, positions 2..10,
//           clips adapter 0 0, quality 5 0
void WriteLegacy454V0Run(const std::string &dir);

// 454, second layout with a linker (testing/legacy_454v1_run.h): static
// PLATFORM 1, NREADS 4, flow chars "TACG", key "TCAG", linker "GTTGGAACCG";
// each spot labelled "AdapterMate1LinkerMate2" at 0 7 12 18, lengths
// 7 5 6 5:
//   spot 1: "TCAGACGTTGTT", types 0 1 0 1, segments (0,4) (4,2) (6,4) (10,2),
//           qualities 10..21, signal 100 0 210, positions stored
//           1 2 4 5 7 8 9 12 13 15 16 18, clips 0 0 5 12, filters 0 0 0 0
//   spot 2: "TCAGGGGT", types 0 1 0 1, segments (0,4) (4,2) (6,4) (10,2),
//           qualities 20 20 20 20 20 20 0 20, signal 80 600, positions
//           stored 1 2 250 4 5 260 3 8, clips 1 7 2 0, filters 0 1 2 3
//   spot 3: "TCAGA", types 0 3 0 1, segments (0,4) (4,1) (5,0) (5,0),
//           qualities 40..36, signal 7, positions stored 1 2 3 4 40000,
//           clips 0 0 1 5, filters 0 0 0 0
void WriteLegacy454V1LinkerRun(const std::string &dir);

// 454, second layout without a linker: NREADS 2, flow chars "TACG", key
// "TCAG", no PLATFORM, labels or filters stored; types 0 1 in each spot:
//   spot 1: "TCAGACGT", segments (0,4) (4,4), qualities 30..37, signal
//           100 0 210 95, positions stored 1 2 4 5 7 8 9 12, clips 0 0 5 8
//   spot 2: "TCAGGG", segments (0,4) (4,2), qualities 20 20 0 20 20 20,
//           signal 80 600, positions stored 250 4 7 300 2 9, clips 1 6 5 6
//   spot 3: "TCAGTTTAC", segments (0,4) (4,9), qualities 9..1, signal
//           1 2 3, positions stored 2..10, clips 0 0 5 0
void WriteLegacy454V1Run(const std::string &dir);

// Illumina, oldest layout with four quality channels (testing/
// legacy_layout_writer.h), no NREADS; qualities stored rotated, the called
// base's channel first:
//   spot 1: "ACGT", qualities -5 -5 -5 -5, 20 -3 -4 -5, -5 -5 -5 -5, 40 1 2 3
//   spot 2: "GG", qualities 30 -5 -5 -5, 10 0 -1 -2
//   spot 3: "TAC", qualities 5 6 7 8, 12 -5 -5 -5, -5 -5 -5 -5
void WriteLegacyIlluminaV0aRun(const std::string &dir);

// Illumina, oldest layout with one quality channel, NREADS 2 in the
// metadata:
//   spot 1: "ACGTAC", qualities 30 31 0 33 34 35
//   spot 2: "GGTT", qualities 10 10 10 10
//   spot 3: "AAAAA", qualities 1 2 3 4 5
void WriteLegacyIlluminaV0bRun(const std::string &dir);

// Illumina, second layout with the four-quality code, the spots and
// qualities of WriteLegacyIlluminaV0aRun stored swapped (channels 0 and the
// called base's), and read layouts:
//   spot 1: one biological read (0,4); spot 2: technical (0,1) then
//   biological (1,1); spot 3: one biological read (0,3)
void WriteLegacyIlluminaV1aRun(const std::string &dir);

// Illumina, second layout with one phred quality per base, the spots and
// qualities of WriteLegacyIlluminaV0bRun, and read layouts:
//   spot 1: technical (0,2) then biological (2,4); spot 2: one biological
//   read (0,4); spot 3: one biological read (0,5)
void WriteLegacyIlluminaV1bRun(const std::string &dir);

// ABI, older layout, the built-in colour matrix:
//   spot 1: key "T", colours 3 1 3 1, qualities 30 31 32 33, one
//           biological read (0,4)
//   spot 2: key "T", colours 0 1 2 3, qualities 20 0 20 20, one
//           biological read (0,4)
//   spot 3: key "TG", colours 3 1 0 2, qualities 5 6 7 8, two biological
//           reads (0,2) (2,2)
void WriteLegacyAbiV1Run(const std::string &dir);
