// Trie image: a text trie persisted as one byte image that is read in place.
// It maps text keys to values (caller data) and gives every value a 32-bit
// value id. Each trie transition becomes a node that lists its children by
// character and holds its values as a tree image; characters are small
// indexes into a character map, the most used first.
//
// Layout (integers in the writer's byte order; offsets from the image start):
//   u32 N      nodes, ids 1..N in breadth-first order (root 1); 0 when empty
//   u32 V      values
//   u32 A      bytes of the node area
//   u16 flags  bit 0 values carry no key suffix, bit 1 nodes carry their
//              parent's id, bits 2..4 the value id split S
//   u16 C      characters in the map
//   C x u32    character map: 1-based index i is code point map[i - 1];
//              code point 0 stands for every character the map lacks
//   N x T      id table: node k's offset in the area / 4, T = 1 (A <= 1024),
//              2 (A <= 0x40000) or 4; zero bytes to a multiple of 4
//   A bytes    node area, every node at a multiple of 4
// A node, with W = 2 when C > 256 else 1 and I = 1 (N <= 256), 2
// (N <= 65536) or 4:
//   W x 4      1-based character index from the parent (0 for the root),
//              depth, transition count (children; or, in a leaf, values
//              whose keys go on), E child entries
//   when E > 0: W x (2 + E) R runs, K children and the entries; then a
//              bitmap of ceil(R / 8) bytes, bit r set when run r has two
//              entries (its first and last index) instead of one
//   zero bytes to a multiple of I; parent id (I, when flags bit 1);
//   K x I      child ids - 1
//   values     off a multiple of 4, a pad to it whose first byte is 1 when
//              a value image follows and 0 when the node has none (it ends
//              there); at a multiple of 4 a tree image of the values, then
//              zero bytes to a multiple of 4. A value is the rest of its key
//              after the node's depth with a NUL (unless flags bit 0), then
//              the caller's data.
// Value ids: S < 7: node id << (8 + 2S) | value index (1-based, in the node's
// value image); S = 7: the node's byte offset in the area + value index.
//
// The node count and node ids above are the image's own; callers see only
// value ids and the value count.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/rc.h"
#include "runtime/text.h"
#include "runtime/tree_image.h"
#include "runtime/trie.h"

struct TrieImage;

// A handle on one value: data and size are the caller's data (after the key
// suffix when suffixes are stored); id is the value id.
struct TrieImageNode {
    const void *data;
    uint32_t size;
    const TrieImage *trie;
    uint32_t id;
};

// The reader keeps the image; it must outlive the reader.
RC TrieImageMake(const TrieImage **trie, const void *image, size_t size, bool byteswapped);
void TrieImageWhack(const TrieImage *trie);

// V, the number of values.
uint32_t TrieImageCount(const TrieImage *trie);
size_t TrieImageSize(const TrieImage *trie);

RC TrieImageGetNode(const TrieImage *trie, TrieImageNode *node, uint32_t value_id);

// Compares the rest of a key (after the node's depth) with a value.
typedef int (*TrieImageCompareFn)(const String *rest, const TrieImageNode *node, void *data);

// The value id of key, or 0 (node zeroed). Without cmp the rest of the key is
// compared with the stored suffixes; without cmp or suffixes nothing is found.
uint32_t TrieImageFind(const TrieImage *trie, const String *key, TrieImageNode *node,
                       TrieImageCompareFn cmp, void *data);

// The value's full key as a heap String (StringWhack); needs suffixes and
// parent ids in the image.
RC TrieImageNodeKey(const TrieImageNode *node, const String **key);
// The same key written NUL-terminated into a caller buffer; size is the key's
// byte size, also when the buffer is too small (rcBuffer,rcInsufficient).
RC TrieImageNodeKeyText(const TrieImageNode *node, char *buffer, size_t bsize, size_t *size);

// Nodes depth first from the root, each node's values before its children.
void TrieImageForEach(const TrieImage *trie, void (*fn)(const TrieImageNode *node, void *data),
                      void *data);
bool TrieImageDoUntil(const TrieImage *trie, bool (*fn)(const TrieImageNode *node, void *data),
                      void *data);

// The writer. aux (aux_data, value, out size, write or NULL, write_data)
// reports the size of a value's data and, given write, writes it. A NULL
// write only measures: *num_writ = the image size.
using TrieImageAuxFn = auto(*)(void *aux_data, const TrieNode *value, size_t *num_writ,
                               TreeImageWriteFn write, void *write_data) -> RC;

RC TrieImagePersist(const Trie *trie, size_t *num_writ, bool no_suffix, TreeImageWriteFn write,
                    void *write_data, TrieImageAuxFn aux, void *aux_data);
