// Exact search for any of a set of patterns: a plain trie tried from every
// text position, a trie of the reversed patterns that skips text by shift
// values, and an Aho-Corasick automaton; beside them, overlap tests in which
// a text N matches any pattern letter.
#pragma once

#include <cstdint>

#include "runtime/rc.h"

enum : uint8_t {
    kExactTrie = 0x08,
    kExactShift = 0x10,
    kExactAho = 0x20,
};

struct ExactSearchMatch {
    int32_t position;  // first matched text character
    int32_t length;
    int32_t index;  // of the pattern in the array given to the make
};

// The scanner presets the verdict to 1; any other value stops the scan.
typedef void (*ExactSearchHitFn)(void *data, const ExactSearchMatch *hit, uint8_t *verdict);

// Every node of a matcher, so whacking needs no recursion over deep tries.
struct ExactNodePool {
    void **nodes;
    size_t count;
    size_t capacity;
};

struct ExactTrieNode {
    ExactTrieNode *children[256];
    const char *pattern;  // the pattern whose last letter this node is
    int32_t index;
    int32_t depth;
};

struct ExactTrieMatcher {
    ExactTrieNode *root;
    ExactNodePool pool;
};

struct ExactShiftNode {
    ExactShiftNode *children[256];
    const char *pattern;
    int32_t index;
    int32_t depth;
    uint8_t on_pattern;  // on the path of a whole reversed pattern
    int32_t shift1;
    int32_t shift2;
};

struct ExactShiftMatcher {
    ExactShiftNode *root;
    int32_t m_min;
    char **reversed;
    int32_t count;
    ExactNodePool pool;
};

struct ExactAhoOutput {
    ExactAhoOutput *next;
    const char *pattern;
    int32_t index;
};

struct ExactAhoNode {
    ExactAhoNode *children[256];
    ExactAhoNode *failure;
    ExactAhoOutput *outputs;
    int32_t depth;
};

struct ExactAhoMatcher {
    ExactAhoNode *root;
    int32_t m_min;
    ExactNodePool pool;
};

struct ExactSearch {
    ExactTrieMatcher *trie;
    ExactShiftMatcher *shift;
    ExactAhoMatcher *aho;
    uint8_t flags;
};

RC ExactSearchMake(ExactSearch **out, uint8_t flags, const char *const *patterns, int32_t count);
bool ExactSearchFindFirst(const ExactSearch *self, const char *text, int32_t length,
                          ExactSearchMatch *match);
void ExactSearchWhack(ExactSearch *self);

RC ExactTrieMake(ExactTrieMatcher **out, const char *const *patterns, int32_t count);
void ExactTrieWhack(ExactTrieMatcher *self);
bool ExactTrieFindFirst(const ExactTrieMatcher *self, const char *text, int32_t length,
                        ExactSearchMatch *match);
void ExactTrieFindAll(const ExactTrieMatcher *self, const char *text, int32_t length,
                      ExactSearchHitFn hit, void *data);

RC ExactShiftMake(ExactShiftMatcher **out, const char *const *patterns, int32_t count);
void ExactShiftWhack(ExactShiftMatcher *self);
bool ExactShiftFindFirst(const ExactShiftMatcher *self, const char *text, int32_t length,
                         ExactSearchMatch *match);
void ExactShiftFindAll(const ExactShiftMatcher *self, const char *text, int32_t length,
                       ExactSearchHitFn hit, void *data);

RC ExactAhoMake(ExactAhoMatcher **out, const char *const *patterns, int32_t count);
void ExactAhoWhack(ExactAhoMatcher *self);
bool ExactAhoFindFirst(const ExactAhoMatcher *self, const char *text, int32_t length,
                       ExactSearchMatch *match);
// Position in the low 32 bits (all ones when nothing is found), pattern index
// in the high 32 bits and in *index.
uint64_t ExactAhoFindFirstPacked(const ExactAhoMatcher *self, const char *text, int32_t length,
                                 int32_t *index);

bool SuffixPrefixOverlap(const char *pattern, const char *text, int32_t n, int32_t *length);
bool PrefixSuffixOverlap(const char *pattern, const char *text, int32_t n, int32_t *offset);
bool TextInPattern(const char *pattern, const char *text, int32_t n, int32_t *offset);
