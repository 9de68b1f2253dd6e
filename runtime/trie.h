// Text trie: maps UTF-8 keys to caller records (TrieNode) over a character
// set given as text ("a-z0-9_"). Every character of the set has a 1-based
// index in code point order; all characters outside it share index 0, so a
// branching transition has one child slot per index (width slots).
//
// Values live in AVL trees at the transitions. A transition stays a leaf,
// holding values whose keys go on past its depth, until it holds more than
// the trie's limit of values; only then it splits into children. Keys that
// share a prefix therefore stay together until there are enough of them.
//
// The set can grow on insert (cs_expand): a new character takes the index
// width, and every branching transition gains an empty slot.
//
// Walks recurse as deep as the longest key.
#pragma once

#include <cstdint>

#include "runtime/rc.h"
#include "runtime/text.h"
#include "runtime/tree.h"

// The first members of a caller's record held by a trie.
struct TrieNode {
    TreeNode n;
    String key;
};

struct TrieTransition {
    TrieTransition **child;  // NULL for a leaf, else width slots
    Tree vals;               // ordered by StringCompare of the keys
    uint32_t depth;          // characters consumed from the root
    // Branching: children and values ending here. Leaf: values whose keys go
    // on past the depth and values ending here. Kept 32 bits wide so that
    // many equal keys cannot wrap the counts.
    uint32_t tcnt;
    uint32_t vcnt;
};

struct Trie {
    TrieTransition *root;
    uint16_t *map;   // index of each code point first..last, 0 outside the set
    uint32_t *rmap;  // code point of each index, rmap[0] = 0
    uint32_t first;
    uint32_t last;
    uint16_t width;  // indexes including 0; at most 65535
    uint16_t limit;  // values a leaf may hold before it splits
    uint8_t cs_expand;
};

// Handed to a transition walk's callback; lives on the walker's stack.
struct TrieTransitionPath {
    const TrieTransitionPath *parent;  // NULL at the root
    TrieTransition *transition;
    uint32_t index;  // the parent's slot for it; 0 at the root
};

RC TrieInit(Trie *trie, const char *accept, uint32_t limit, bool cs_expand);
// Frees transitions and character arrays; fn (may be NULL) gets every value
// and may free it. The record must be set up again before further use.
void TrieWhack(Trie *trie, void (*fn)(TrieNode *node, void *data), void *data);

// A record of size bytes (at least a TrieNode), not cleared.
RC TrieNodeMake(TrieNode **node, size_t size);
void TrieNodeWhack(TrieNode *node);

RC TrieTransitionMake(TrieTransition **tt, uint32_t depth);

uint16_t TrieCharIndex(const Trie *trie, uint32_t ch);

// Equal keys are allowed; a new value goes before its equals.
RC TrieInsert(Trie *trie, TrieNode *node);
// Gives rcExists (and the held value through existing) when an equal key is
// held where the key leads.
RC TrieInsertUnique(Trie *trie, TrieNode *node, TrieNode **existing);
bool TrieUnlink(Trie *trie, TrieNode *node);

TrieNode *TrieFind(const Trie *trie, const String *key);
// Every value with key, ascending; count (may be NULL) gets the full number.
RC TrieFindAll(const Trie *trie, const String *key, TrieNode **values, uint32_t capacity,
               uint32_t *count);

// Values whose whole key is a prefix of text, longest keys first, until fn
// returns true (then true).
bool TriePrefixDoUntil(const Trie *trie, const String *text, bool (*fn)(TrieNode *node, void *data),
                       void *data);

// Transitions depth first (a transition before its children, children in
// index order), each transition's values ascending.
void TrieForEach(const Trie *trie, void (*fn)(TrieNode *node, void *data), void *data);
bool TrieDoUntil(const Trie *trie, bool (*fn)(TrieNode *node, void *data), void *data);

void TrieTransitionWalk(TrieTransition *root, uint32_t width,
                        void (*fn)(const TrieTransitionPath *path, uint32_t width, void *data),
                        void *data);
bool TrieTransitionDoUntil(TrieTransition *root, uint32_t width,
                           bool (*fn)(const TrieTransitionPath *path, uint32_t width, void *data),
                           void *data);
