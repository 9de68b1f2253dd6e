// Approximate search of a nucleotide pattern in a nucleotide text: every
// occurrence within a number of edits, reported as start, length and edit
// distance. Four matcher kinds share one front end; the dynamic-programming
// matcher is always built because it refines every kind's end hits into
// starts.
#pragma once

#include <cstdint>

#include "runtime/rc.h"

struct ApproxShiftMatcher;
struct ApproxMyersMatcher;
struct ApproxMyersWideMatcher;

enum : uint32_t {
    kApproxTextCodes = 0x002,  // text bytes 0..3 are A, C, G, T
    kApproxIupac = 0x004,      // pattern letters match every base of their set
    kApproxNoCheck = 0x008,    // pattern letters are not checked when making
    kApproxKindDP = 0x010,
    kApproxKindShift = 0x020,
    kApproxKindMyers = 0x040,
    kApproxKindMyersWide = 0x080,
    kApproxBestLast = 0x100,        // best-match runs; a later equal score wins
    kApproxBestFirst = 0x200,       // best-match runs; the first equal score stays
    kApproxStartWithinEnd = 0x400,  // starts may score no worse than their end
    kApproxPrefix = 0x800,          // the match begins at the first text character
};

struct ApproxSearchMatch {
    int32_t position;  // first text character of the match
    int32_t length;    // text characters; -1 while only the end is known
    int32_t score;     // edit distance
};

struct ApproxDPMatcher {
    char *pattern;
    char *reversed;
    uint32_t flags;
    int32_t m;
};

struct ApproxSearch {
    ApproxShiftMatcher *shift;
    ApproxMyersMatcher *myers;
    ApproxMyersWideMatcher *myers_wide;
    ApproxDPMatcher *dp;
    uint32_t flags;
};

// The scanner presets the verdict to 2; any other value stops the scan.
typedef void (*ApproxSearchHitFn)(void *data, const ApproxSearchMatch *hit, uint8_t *verdict);

struct ApproxSearchScan {
    const ApproxSearch *search;
    const char *text;
    int32_t text_length;
    ApproxSearchHitFn hit;
    void *data;
    int32_t maximum;
};

RC ApproxSearchMake(ApproxSearch **out, uint32_t flags, const char *pattern);
void ApproxSearchWhack(ApproxSearch *self);
bool ApproxSearchFindBest(const ApproxSearch *self, int32_t maximum, const char *text,
                          int32_t text_length, ApproxSearchMatch *match);
void ApproxSearchFindAll(ApproxSearchScan *scan);
bool ApproxSearchFindFirst(const ApproxSearch *self, int32_t maximum, const char *text,
                           int32_t text_length, ApproxSearchMatch *match);
void ApproxSearchKeepBest(void *data, const ApproxSearchMatch *hit, uint8_t *verdict);

RC ApproxDPMake(ApproxDPMatcher **out, uint32_t flags, const char *pattern);
void ApproxDPWhack(ApproxDPMatcher *self);
void ApproxDPInitColumn(int32_t *column, int32_t m);
void ApproxDPColumn(const int32_t *previous, int32_t m, int32_t row0, const char *pattern,
                    uint32_t flags, char text_byte, int32_t *out);
void ApproxDPFindAll(ApproxSearchScan *scan);
void ApproxDPRefineHit(void *data, const ApproxSearchMatch *hit, uint8_t *verdict);
uint8_t ApproxDPRefine(ApproxSearchScan *scan, int32_t end, int32_t end_score);

bool ApproxDPFindEnd(const ApproxDPMatcher *self, int32_t maximum, uint32_t flags, const char *text,
                     int32_t text_length, int32_t *end, int32_t *score);
bool ApproxDPFindStart(const ApproxDPMatcher *self, int32_t maximum, uint32_t flags,
                       const char *text, int32_t end, int32_t *start);
bool ApproxDPFindFirst(const ApproxDPMatcher *self, int32_t maximum, uint32_t flags,
                       const char *text, int32_t text_length, ApproxSearchMatch *match);

// Fits with error allowances proportional to the length fitted.
void ApproxDPPrefixRate(const char *pattern, int32_t allowed, const char *text, int32_t text_length,
                        int32_t *end, int32_t *good_steps, int32_t *error_steps);
bool ApproxDPSuffixAtStart(const char *pattern, int32_t allowed, const char *text, int32_t *length,
                           int32_t *score);
bool ApproxDPPrefixAtEnd(const char *pattern, int32_t allowed, const char *text,
                         int32_t text_length, int32_t *text_offset, int32_t *score);
bool ApproxDPFindRated(const char *pattern, int32_t m, int32_t k, const char *text,
                       int32_t text_length, int32_t *end, int32_t *score);

// Base set of a pattern letter: bit 1 A, 2 C, 4 G, 8 T; a letter outside the
// table " ACMGRSVTWYHKDBN" counts as N.
uint8_t ApproxIupacSet(char letter);
bool ApproxIupacMatch(char pattern_letter, char text_letter);
bool ApproxPatternInvalid(const char *pattern);
char *ApproxReverse(const char *text);
float ApproxRound(float x);
