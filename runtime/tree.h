// Intrusive AVL balanced binary search tree. A TreeNode sits at the start of
// the caller's record; the tree allocates and owns nothing. Each node's
// balance lives in the two low bits of its parent word (nodes are at least
// 4-byte aligned): 0 balanced, 1 left subtree one level taller, 2 right
// subtree one level taller. A parent word below 4 marks the root.
//
// Ordering comes from caller compare callbacks (negative, 0, positive), and
// the tie rules are part of the contract: an insert goes before the nodes
// that compare equal to it, a find returns the equal node nearest the root.
// No operation recurses or keeps a stack of its own.
#pragma once

#include <cstdint>

#include "runtime/rc.h"

struct TreeNode {
    uintptr_t parent;
    TreeNode *left;
    TreeNode *right;
};

struct Tree {
    TreeNode *root = nullptr;
};

typedef int (*TreeKeyCompare)(const void *key, const TreeNode *node);
typedef int (*TreeNodeCompare)(const TreeNode *item, const TreeNode *node);

TreeNode *TreeFind(const Tree *tree, const void *key, TreeKeyCompare cmp);
// Duplicates allowed; always 0 (NULL tree or node inserts nothing).
RC TreeInsert(Tree *tree, TreeNode *node, TreeNodeCompare cmp);
// Stops at the first node that compares equal, gives it through exist and
// returns rcExists; nothing is inserted then.
RC TreeInsertUnique(Tree *tree, TreeNode *node, TreeNode **exist, TreeNodeCompare cmp);
// False, with nothing changed, when node is not in this tree. The removed
// node's links are not cleared.
bool TreeUnlink(Tree *tree, TreeNode *node);
// Inserts every node again under cmp, in ascending order of the old one; so
// runs of equal nodes come out reversed.
void TreeResort(Tree *tree, TreeNodeCompare cmp);

TreeNode *TreeFirst(const Tree *tree);
TreeNode *TreeLast(const Tree *tree);
TreeNode *TreeNodeNext(const TreeNode *node);
TreeNode *TreeNodePrev(const TreeNode *node);
TreeNode *TreeNodeParent(const TreeNode *node);
TreeNode *TreeNodeFindNext(const TreeNode *node, bool (*fn)(const TreeNode *node));
TreeNode *TreeNodeFindPrev(const TreeNode *node, bool (*fn)(const TreeNode *node));

// In ascending order, or descending with reverse. The next node is found
// before each call, so fn may unlink or free the node it is given.
void TreeForEach(const Tree *tree, bool reverse, void (*fn)(TreeNode *node, void *data),
                 void *data);
bool TreeDoUntil(const Tree *tree, bool reverse, bool (*fn)(TreeNode *node, void *data),
                 void *data);

// Empties the tree; with fn, every node is given to it in ascending order
// and may be freed there.
void TreeWhack(Tree *tree, void (*fn)(TreeNode *node, void *data), void *data);

// Levels: 0 when empty; without exact the length of the path that goes left
// where it can and right otherwise, with exact the depth of the deepest leaf.
uint32_t TreeDepth(const Tree *tree, bool exact);
