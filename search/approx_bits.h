// The bit-parallel kinds of approximate search: shift-and with one state word
// per error level, and Myers' bit-vector edit distance in one 64-bit word or
// over multi-word vectors. Each keeps masks for the pattern and for the
// reversed pattern, indexed directly by the text byte.
#pragma once

#include <cstdint>

#include "runtime/rc.h"
#include "search/approx_bit_vector.h"
#include "search/approx_search.h"

struct ApproxShiftMatcher {
    char *pattern;
    uint64_t forward[256];   // bit m - 1 - j: letter j matches; bits m..63 set
    uint64_t reversed[256];  // bit j: letter j matches; bits m..63 set
    uint64_t start;          // bits m..63
    int32_t m;
};

struct ApproxMyersMatcher {
    int32_t m;
    uint64_t forward[256];   // bit j: letter j matches
    uint64_t reversed[256];  // bit j: letter m - 1 - j matches
};

struct ApproxMyersWideMatcher {
    int32_t m;
    ApproxBitVector *forward[256];
    ApproxBitVector *reversed[256];
};

RC ApproxShiftMake(ApproxSearch *search, uint32_t flags, const char *pattern);
void ApproxShiftWhack(ApproxShiftMatcher *self);
void ApproxShiftFindAll(ApproxSearchScan *scan);
bool ApproxShiftFindFirst(const ApproxShiftMatcher *self, int32_t maximum, const char *text,
                          int32_t text_length, ApproxSearchMatch *match);

RC ApproxMyersMake(ApproxMyersMatcher **out, uint32_t flags, const char *pattern);
void ApproxMyersWhack(ApproxMyersMatcher *self);
void ApproxMyersFindAll(ApproxSearchScan *scan);
bool ApproxMyersFindFirst(const ApproxMyersMatcher *self, int32_t maximum, const char *text,
                          uint32_t text_length, ApproxSearchMatch *match);
// The lowest score of any end (m when none scores below m), with the start
// and length of the first end that has it.
int32_t ApproxMyersBestEnd(const ApproxMyersMatcher *self, const char *text, uint32_t text_length,
                           int32_t *start, int32_t *length);

RC ApproxMyersWideMake(ApproxMyersWideMatcher **out, uint32_t flags, const char *pattern);
void ApproxMyersWideWhack(ApproxMyersWideMatcher *self);
void ApproxMyersWideFindAll(ApproxSearchScan *scan);
bool ApproxMyersWideFindFirst(const ApproxMyersWideMatcher *self, int32_t maximum, const char *text,
                              uint32_t text_length, ApproxSearchMatch *match);
int32_t ApproxMyersWideBestEnd(const ApproxMyersWideMatcher *self, const char *text,
                               uint32_t text_length, int32_t *start, int32_t *length);
