// A small query language over nucleotide sequences packed 2 bits per base
// (A 0, C 1, G 2, T 3, the first base of a byte in its top bits): terms of
// plain or IUPAC bases joined by and, or, not and groups, with anchors at the
// start or end of a range. Results are errno values, not RCs.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int32_t {
    kNucExprCodeHas = 0,
    kNucExprIupacHas = 1,
    kNucExprCodeFind = 2,
    kNucExprIupacFind = 3,
    kNucExprBinary = 4,
    kNucExprUnary = 5,
};

enum : int32_t {
    kNucExprGroup = 0,
    kNucExprNot = 6,
    kNucExprStart = 7,
    kNucExprEnd = 8,
    kNucExprAnd = 9,
    kNucExprOr = 10,
};

struct NucExpr {
    int32_t kind;
    // Terms: length, and pattern and mask shifted by 0 to 3 base widths.
    int32_t length;
    uint64_t pattern[4];
    uint64_t mask[4];
    // Operators: the operator; a unary one's child is `left`.
    int32_t op;
    NucExpr *left;
    NucExpr *right;
};

void NucExprInitTables();
int NucExprParse(NucExpr **out, bool positional, const char *text, size_t length);
int NucExprEval(const NucExpr *tree, const uint8_t *sequence, uint32_t a, uint32_t n,
                int32_t *term_length);
void NucExprFree(NucExpr *tree);

int NucExprHasCode(const NucExpr *term, const uint8_t *sequence, uint32_t a, uint32_t n);
int NucExprFindCode(const NucExpr *term, const uint8_t *sequence, uint32_t a, uint32_t n);
int NucExprHasIupac(const NucExpr *term, const uint8_t *sequence, uint32_t a, uint32_t n);
int NucExprFindIupac(const NucExpr *term, const uint8_t *sequence, uint32_t a, uint32_t n);
