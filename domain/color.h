// Colour space: ABI instruments report each base as the colour of the step
// from the previous base. Bases (A 0, C 1, G 2, T 3, N 4) and colours (0-3,
// 4 unknown) convert into each other read by read through a 25-entry matrix
// (entry p * 5 + c: the colour of the step from base p to base c, or, read
// the other way, the base after base p with colour c), starting each read from
// its key, the base before its first one.
//
// Exports: ORVA_color_from_dna, ORVA_dna_from_color (deterministic row
// functions of the spot's codes, read starts, read lengths, keys and matrix).
//
// Codes and matrix entries above 4 count as 4 (N, unknown colour).
#pragma once

#include <cstdint>

#include "domain/signal.h"
#include "runtime/rc.h"

constexpr uint64_t kColorMatrixSize = 25;

// One row's arguments as plain buffers; starts are I32 and lengths U32 in
// this machine's order, at any alignment.
struct ColorSpaceRow {
    const uint8_t *codes;  // the spot's bases or colours
    uint64_t code_count;
    const void *starts;
    uint64_t start_count;
    const void *lengths;
    uint64_t length_count;
    const char *keys;  // one per read
    uint64_t key_count;
    const uint8_t *matrix;
    uint64_t matrix_count;
};

// The result length (the sum of the read lengths) after checking that every
// read lies in the spot and has a start and a key, and that the matrix has 25
// entries: RC(rcXF,rcFunction,rcExecuting,rcData,rcInvalid) otherwise.
RC ColorSpaceResultLength(const ColorSpaceRow &row, uint64_t *length);

// Write the checked row's colours (from bases) or bases (from colours), the
// reads one after another, to dst.
void ColorFromDnaRow(const ColorSpaceRow &row, uint8_t *dst);
void DnaFromColorRow(const ColorSpaceRow &row, uint8_t *dst);
// The same on a chosen path (one KernelPathAvailable reports).
void ColorFromDnaRowOn(KernelPath path, const ColorSpaceRow &row, uint8_t *dst);
void DnaFromColorRowOn(KernelPath path, const ColorSpaceRow &row, uint8_t *dst);
