// The four-quality code: each group of four signed log-odds qualities
// (q0, q1, q2, q3; the called base's first) is coded as one of these forms,
// a and b being the code parameters (defaults -40 and 40):
//
//   first byte   following bytes   group
//   0 .. 80      x1 x2 x3          (first - 40, x1 - 40, x2 - 40, x3 - 40)
//   81 'Q'       none              (-5, -5, -5, -5)
//   82 'R'       none              (b, a, a, a)
//   83 'S'       x, d = x - 40     (d, -d, a, a)
//   84 'T'       x                 (d, a, -d, a)
//   85 'U'       x                 (d, a, a, -d)
//   86 'V'       x                 (d, 1 - d, a, a)
//   87 'W'       x                 (d, a, 1 - d, a)
//   88 'X'       x                 (d, a, a, 1 - d)
//   89 'Y'       x                 (d, -1 - d, a, a)
//   90 'Z'       x                 (d, a, -1 - d, a)
//   91 '['       x                 (d, a, a, -1 - d)
//   92 .. 255    -                 invalid: nothing decodes
//
// Values are 8-bit, modulo 256. The legacy stored form is a u32
// little-endian byte count N (a multiple of 4, N / 4 groups), then the code.
//
// Exports: ORVA_ZAV_qual4_decode (blob function; a and b from the header's
// next op bytes - 40) and ORVA_ZAV_qual4_decompress_v1 (legacy blob).
#pragma once

#include <cstdint>

#include "domain/signal.h"
#include "runtime/rc.h"

constexpr int8_t kQual4DefaultA = -40;
constexpr int8_t kQual4DefaultB = 40;

// Decodes at most `groups` groups of the code into dst (four bytes each) and
// returns how many are complete: a group whose bytes the code lacks is not,
// and an invalid code byte makes the result 0. Bytes after the last group
// wanted never change the result (the vector path may look at some of them,
// never past code_bytes).
uint64_t Qual4DecodeGroups(uint8_t *dst, uint64_t groups, const uint8_t *code, uint64_t code_bytes,
                           int8_t a, int8_t b);
// The same on a chosen path (one KernelPathAvailable reports).
uint64_t Qual4DecodeGroupsOn(KernelPath path, uint8_t *dst, uint64_t groups, const uint8_t *code,
                             uint64_t code_bytes, int8_t a, int8_t b);
