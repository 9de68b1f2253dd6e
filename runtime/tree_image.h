// Tree image: a sorted set of variable-length records kept as one contiguous
// byte image, read in place (from a mapped or archived file) without building
// any structure. Nodes are addressed by a 1-based id, found by binary search
// with a caller compare and walked in order.
//
// Layout (integers in the writer's byte order, unaligned):
//   u32 N                 number of nodes; an empty image is these 4 bytes
//   u32 D                 bytes of node data (only when N > 0)
//   N x w                 node offsets into the data, w = 1 when D <= 256,
//                         2 when D <= 65536, else 4
//   D bytes               node data, node k in [offset k, offset k+1), the
//                         last node ending at D
// An image of the other byte order is read through a swapping reader; the
// node data is left alone (its user swaps its own fields).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/rc.h"

struct Tree;
struct TreeNode;
struct TreeImage;

// A handle on one node of an image.
struct TreeImageNode {
    const void *data;
    uint32_t size;
    const TreeImage *tree;
    uint32_t id;
};

typedef int (*TreeImageCompareFn)(const void *key, const TreeImageNode *node, void *data);
typedef void (*TreeImageForEachFn)(const TreeImageNode *node, void *data);
typedef bool (*TreeImageDoUntilFn)(const TreeImageNode *node, void *data);
typedef bool (*TreeImageNodeTestFn)(const TreeImageNode *node);

// One table per offset width and byte order.
struct TreeImageMethods {
    uint32_t major;
    uint32_t minor;
    RC (*whack)(TreeImage *self);
    uint32_t (*count)(const TreeImage *self);
    uint32_t (*depth)(const TreeImage *self);
    size_t (*size)(const TreeImage *self);
    RC (*get_node)(const TreeImage *self, TreeImageNode *node, uint32_t id);
    uint32_t (*find)(const TreeImage *self, TreeImageNode *node, const void *key,
                     TreeImageCompareFn cmp, void *data);
    void (*for_each)(const TreeImage *self, bool reverse, TreeImageForEachFn fn, void *data);
    bool (*do_until)(const TreeImage *self, bool reverse, TreeImageDoUntilFn fn, void *data);
};

// The reader; the image is not owned and must outlive it.
struct TreeImage {
    const TreeImageMethods *vt;
    const uint8_t *image;
};

RC TreeImageMake(const TreeImage **tree, const void *image, size_t size, bool byteswapped);
// The same checks, filling a reader in the caller's storage (no allocation).
// Such a reader is never whacked; it lives as long as the storage and image.
RC TreeImageInit(TreeImage *tree, const void *image, size_t size, bool byteswapped);
RC TreeImageWhack(const TreeImage *tree);

uint32_t TreeImageCount(const TreeImage *tree);
uint32_t TreeImageDepth(const TreeImage *tree);
size_t TreeImageSize(const TreeImage *tree);

RC TreeImageGetData(const TreeImage *tree, const void **data, uint32_t *size, uint32_t id);
RC TreeImageGetNode(const TreeImage *tree, TreeImageNode *node, uint32_t id);

// Binary search over ids 1..N; returns the id found or 0 (handle zeroed).
uint32_t TreeImageFind(const TreeImage *tree, TreeImageNode *node, const void *key,
                       TreeImageCompareFn cmp, void *data);

void TreeImageForEach(const TreeImage *tree, bool reverse, TreeImageForEachFn fn, void *data);
bool TreeImageDoUntil(const TreeImage *tree, bool reverse, TreeImageDoUntilFn fn, void *data);

// Move a handle; 0 at the end (handle unchanged or restored).
uint32_t TreeImageNodeNext(TreeImageNode *node);
uint32_t TreeImageNodePrev(TreeImageNode *node);
uint32_t TreeImageNodeFindNext(TreeImageNode *node, TreeImageNodeTestFn fn);
uint32_t TreeImageNodeFindPrev(TreeImageNode *node, TreeImageNodeTestFn fn);

// The writer. write (write_data, bytes, size, out written); aux (aux_data, node,
// out size, write or NULL, write_data) reports a node's size and, given write,
// writes its bytes. A NULL write only measures: *size = the image size.
typedef RC (*TreeImageWriteFn)(void *data, const void *buffer, size_t bytes, size_t *num_writ);
typedef RC (*TreeImageAuxFn)(void *data, const TreeNode *node, size_t *num_writ,
                             TreeImageWriteFn write, void *write_data);

RC TreeImagePersist(const Tree *tree, size_t *num_writ, TreeImageWriteFn write, void *write_data,
                    TreeImageAuxFn aux, void *aux_data);
