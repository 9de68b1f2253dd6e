/*
 * Keeps an AVL tree by relinking the caller's own nodes, with the parent link and the balance
 * packed into one word. An insert hangs the node as a leaf and rotates at one place at most; a
 * removal relinks and then climbs, and may rotate at several levels. Stepping, searching by
 * predicate and walking follow the parent links through Neighbour. TreeResort and TreeWhack
 * flatten the tree with Dismantle instead, which leaves parent words stale and overwrites child
 * links, so the old root must not be used as a tree afterwards.
 */
#include "runtime/tree.h"

namespace {

constexpr uintptr_t kBalanceBits = 3;
// Balance values; a side's value is also "the insert went that way".
constexpr uintptr_t kEven = 0;
constexpr uintptr_t kLeftTaller = 1;
constexpr uintptr_t kRightTaller = 2;

// Takes a side, not a balance: 1 ^ 3 is 2 and 2 ^ 3 is 1, but kEven would give 3, which is no
// balance value.
uintptr_t Opposite(uintptr_t side) {
    return side ^ (kLeftTaller | kRightTaller);
}

TreeNode *Dad(const TreeNode *node) {
    return reinterpret_cast<TreeNode *>(node->parent & ~kBalanceBits);
}
uintptr_t Balance(const TreeNode *node) {
    return node->parent & kBalanceBits;
}
// Keeps the balance bits already in node, so the parent word must have been set before; Insert
// writes the word of a new node directly.
void SetDad(TreeNode *node, TreeNode *dad) {
    node->parent = reinterpret_cast<uintptr_t>(dad) | Balance(node);
}
void SetBalance(TreeNode *node, uintptr_t balance) {
    node->parent = (node->parent & ~kBalanceBits) | balance;
}

// The side of dad on which child hangs.
uintptr_t SideOf(const TreeNode *dad, const TreeNode *child) {
    return dad->left == child ? kLeftTaller : kRightTaller;
}

// Points whatever held old (dad's link, or the root) at young.
void Replace(Tree *tree, TreeNode *dad, const TreeNode *old, TreeNode *young) {
    if (dad == nullptr)
        tree->root = young;
    else if (dad->left == old)
        dad->left = young;
    else
        dad->right = young;
}

// A single rotation that lifts child over its parent; balances are the
// caller's to set.
void Lift(Tree *tree, TreeNode *child) {
    // Both links are read before any change, since dad's parent word is overwritten below. Lifting
    // 10 over 20 with 15 as its right child makes 15 the left child of 20 and 20 the right child
    // of 10, so the order 10, 15, 20 holds.
    TreeNode *dad = Dad(child);
    TreeNode *grand = Dad(dad);
    if (dad->left == child) {
        dad->left = child->right;
        if (dad->left != nullptr) SetDad(dad->left, dad);
        child->right = dad;
    } else {
        dad->right = child->left;
        if (dad->right != nullptr) SetDad(dad->right, dad);
        child->left = dad;
    }
    SetDad(child, grand);
    SetDad(dad, child);
    // grand still points at dad here, and that is how Replace finds the link to change.
    Replace(tree, grand, dad, child);
}

// top is two levels taller on side tall, where its child leans one way or
// the other: the single or the double rotation of the AVL method.
void Restore(Tree *tree, TreeNode *top, uintptr_t tall) {
    // The child exists because its side is two levels taller. It must not be even: a removal can
    // meet that case, and RebalanceAfterRemoval handles it before coming here.
    TreeNode *child = tall == kLeftTaller ? top->left : top->right;
    if (Balance(child) == tall) {
        Lift(tree, child);
        SetBalance(top, kEven);
        SetBalance(child, kEven);
        return;
    }
    // The inner grandchild goes up twice; the balances follow from its old one.
    TreeNode *grand = tall == kLeftTaller ? child->right : child->left;
    uintptr_t was = Balance(grand);
    Lift(tree, grand);
    Lift(tree, grand);
    // With tall left and a right-leaning grand, its higher right half goes to top, which comes out
    // even, and its lower left half goes to child, which stays left-taller. A left-leaning grand
    // gives the mirror result: child even, top right-taller.
    SetBalance(top, was == tall ? Opposite(tall) : kEven);
    SetBalance(child, was == Opposite(tall) ? tall : kEven);
    SetBalance(grand, kEven);
}

// With exist null equal nodes are let in; otherwise the first equal node ends the descent before
// any link is written.
RC Insert(Tree *tree, TreeNode *node, TreeNode **exist, TreeNodeCompare cmp) {
    TreeNode *dad = nullptr;
    TreeNode *uneven = nullptr;  // the last node on the path whose balance was not even
    uintptr_t side = kLeftTaller;
    for (TreeNode *at = tree->root; at != nullptr;) {
        int diff = cmp(node, at);
        if (exist != nullptr && diff == 0) {
            *exist = at;
            return RC(rcCont, rcTree, rcInserting, rcNode, rcExists);
        }
        // Nodes above the last uneven one need no update: that node either becomes even or is
        // rotated, and both leave its subtree as high as before the insert.
        if (Balance(at) != kEven) uneven = at;
        dad = at;
        side = diff > 0 ? kRightTaller : kLeftTaller;
        at = diff > 0 ? at->right : at->left;
    }
    node->left = node->right = nullptr;
    // The whole word is written, so old bits in the caller's record are dropped and the new leaf
    // starts even.
    node->parent = reinterpret_cast<uintptr_t>(dad);
    if (dad == nullptr) {
        tree->root = node;
        return 0;
    }
    if (side == kRightTaller)
        dad->right = node;
    else
        dad->left = node;

    // Every node below the uneven one was even and is now taller on the
    // side of the insert.
    TreeNode *below = node;
    // With uneven null the climb runs through the root. Otherwise it stops with below as uneven's
    // child on the insert path, which the side test after it relies on.
    for (TreeNode *at = dad; at != uneven; below = at, at = Dad(at))
        SetBalance(at, SideOf(at, below));
    // The whole path was even, so the tree grew by one level and nothing leans too far.
    if (uneven == nullptr) return 0;

    uintptr_t grew = SideOf(uneven, below);
    // The insert filled the shorter side: a left-taller node (1) that grew on the right (2)
    // becomes even at the same height.
    if (Balance(uneven) != grew) {
        SetBalance(uneven, kEven);
        return 0;
    }
    Restore(tree, uneven, grew);
    return 0;
}

// Walks up from node, whose subtree on side became one level lower, and
// rebalances until a subtree keeps its height.
void RebalanceAfterRemoval(Tree *tree, TreeNode *node, uintptr_t side) {
    while (node != nullptr) {
        // The parent and the side are read before a rotation can put another node in this place.
        TreeNode *dad = Dad(node);
        uintptr_t dad_side = dad != nullptr ? SideOf(dad, node) : kLeftTaller;
        uintptr_t other = Opposite(side);
        // The taller side shrank, so this subtree is a level lower too and the climb goes on.
        if (Balance(node) == side) {
            SetBalance(node, kEven);
        } else if (Balance(node) == kEven) {
            // An even node now leans the other way but keeps its height, so no ancestor is
            // affected.
            SetBalance(node, other);
            return;
        } else {
            TreeNode *sibling = other == kLeftTaller ? node->left : node->right;
            // An even sibling gives its inner half to node, which still leans to other, so its
            // balance bits stay as they are. The sibling then leans to side and the height is
            // unchanged, which ends the climb.
            if (Balance(sibling) == kEven) {
                Lift(tree, sibling);
                SetBalance(sibling, side);
                return;
            }
            // Either rotation in Restore leaves the subtree one level lower than before the
            // removal, so the parent must be looked at next.
            Restore(tree, node, other);
        }
        node = dad;
        side = dad_side;
    }
}

// Takes the tree apart by right rotations into a chain and gives every node
// to visit in ascending order, its right link read first; no stack needed.
template <typename Visit>
void Dismantle(TreeNode *at, Visit visit) {
    // For 2 with children 1 and 3, 1 is rotated above 2, giving the chain 1, 2, 3. Parent words
    // are neither read nor kept, so visit cannot step to neighbours, but it may overwrite or free
    // its node.
    while (at != nullptr) {
        if (at->left != nullptr) {
            TreeNode *left = at->left;
            at->left = left->right;
            left->right = at;
            at = left;
        } else {
            TreeNode *next = at->right;
            visit(at);
            at = next;
        }
    }
}

TreeNode *Extreme(TreeNode *at, bool last) {
    if (at == nullptr) return nullptr;
    for (TreeNode *step; (step = last ? at->right : at->left) != nullptr;) at = step;
    return at;
}

// In-order neighbour: forward gives the successor, else the predecessor.
TreeNode *Neighbour(const TreeNode *node, bool forward) {
    if (node == nullptr) return nullptr;
    TreeNode *down = forward ? node->right : node->left;
    if (down != nullptr) return Extreme(down, !forward);
    // With no child on the wanted side, climb while coming from that side; the first ancestor
    // reached from the other side is the neighbour, and null means node was at the end.
    TreeNode *dad;
    while ((dad = Dad(node)) != nullptr && (forward ? dad->right : dad->left) == node) node = dad;
    return dad;
}

TreeNode *FindFrom(const TreeNode *node, bool forward, bool (*fn)(const TreeNode *node)) {
    if (fn == nullptr) return nullptr;
    // The starting node itself is not tested.
    for (TreeNode *at = Neighbour(node, forward); at != nullptr; at = Neighbour(at, forward))
        if (fn(at)) return at;
    return nullptr;
}

template <typename Visit>
bool Walk(const Tree *tree, bool reverse, Visit visit) {
    if (tree == nullptr) return false;
    for (TreeNode *at = Extreme(tree->root, reverse), *step; at != nullptr; at = step) {
        step = Neighbour(at, !reverse);
        if (visit(at)) return true;
    }
    return false;
}

}  // namespace

TreeNode *TreeFind(const Tree *tree, const void *key, TreeKeyCompare cmp) {
    if (tree == nullptr || cmp == nullptr) return nullptr;
    for (TreeNode *at = tree->root; at != nullptr;) {
        int diff = cmp(key, at);
        if (diff == 0) return at;
        at = diff < 0 ? at->left : at->right;
    }
    return nullptr;
}

RC TreeInsert(Tree *tree, TreeNode *node, TreeNodeCompare cmp) {
    if (tree == nullptr || node == nullptr || cmp == nullptr) return 0;
    return Insert(tree, node, nullptr, cmp);
}

RC TreeInsertUnique(Tree *tree, TreeNode *node, TreeNode **exist, TreeNodeCompare cmp) {
    // Passing the address of a local keeps the duplicate test on even when the caller gives no
    // exist.
    TreeNode *found = nullptr;
    if (exist != nullptr) *exist = nullptr;
    if (tree == nullptr || node == nullptr || cmp == nullptr) return 0;
    RC rc = Insert(tree, node, &found, cmp);
    if (exist != nullptr) *exist = found;
    return rc;
}

bool TreeUnlink(Tree *tree, TreeNode *node) {
    if (tree == nullptr || node == nullptr || tree->root == nullptr) return false;
    // Membership is decided by climbing to the top node and comparing it with the root, so no
    // compare callback is needed.
    const TreeNode *top = node;
    while (Dad(top) != nullptr) top = Dad(top);
    if (top != tree->root) return false;

    TreeNode *dad = Dad(node);
    TreeNode *shrunk;  // the lowest node whose subtree on side lost a level
    uintptr_t side;
    if (node->right == nullptr) {
        if (node->left != nullptr) SetDad(node->left, dad);
        // The side must be read before Replace, because SideOf recognises node by dad's link to
        // it.
        side = dad != nullptr ? SideOf(dad, node) : kLeftTaller;
        Replace(tree, dad, node, node->left);
        // Null when the root went, and then there is nothing to rebalance.
        shrunk = dad;
    } else {
        TreeNode *heir = node->right;
        if (heir->left == nullptr) {
            // The right child moves up with its own right subtree, so the level is lost on the
            // right of its new place.
            shrunk = heir;
            side = kRightTaller;
        } else {
            // The successor has no left child, so its right child can take its place before it
            // moves up.
            heir = Extreme(heir, false);
            shrunk = Dad(heir);
            side = kLeftTaller;
            shrunk->left = heir->right;
            if (heir->right != nullptr) SetDad(heir->right, shrunk);
            heir->right = node->right;
            SetDad(heir->right, heir);
        }
        heir->left = node->left;
        if (heir->left != nullptr) SetDad(heir->left, heir);
        // The copied balance still describes the state before the removal, which is what
        // RebalanceAfterRemoval expects to start from.
        heir->parent = node->parent;  // the removed node's place and balance
        Replace(tree, dad, node, heir);
    }
    RebalanceAfterRemoval(tree, shrunk, side);
    return true;
}

void TreeResort(Tree *tree, TreeNodeCompare cmp) {
    if (tree == nullptr || cmp == nullptr) return;
    Tree sorted;
    // Insert may overwrite the node's links because Dismantle has already read the next one. Until
    // the root is stored below, tree must not be used, not even by cmp.
    Dismantle(tree->root, [&](TreeNode *node) { Insert(&sorted, node, nullptr, cmp); });
    tree->root = sorted.root;
}

TreeNode *TreeFirst(const Tree *tree) {
    return tree != nullptr ? Extreme(tree->root, false) : nullptr;
}
TreeNode *TreeLast(const Tree *tree) {
    return tree != nullptr ? Extreme(tree->root, true) : nullptr;
}
TreeNode *TreeNodeNext(const TreeNode *node) {
    return Neighbour(node, true);
}
TreeNode *TreeNodePrev(const TreeNode *node) {
    return Neighbour(node, false);
}
TreeNode *TreeNodeParent(const TreeNode *node) {
    return node != nullptr ? Dad(node) : nullptr;
}

TreeNode *TreeNodeFindNext(const TreeNode *node, bool (*fn)(const TreeNode *node)) {
    return FindFrom(node, true, fn);
}

TreeNode *TreeNodeFindPrev(const TreeNode *node, bool (*fn)(const TreeNode *node)) {
    return FindFrom(node, false, fn);
}

void TreeForEach(const Tree *tree, bool reverse, void (*fn)(TreeNode *node, void *data),
                 void *data) {
    if (fn == nullptr) return;
    // Returning false keeps Walk going to the end.
    Walk(tree, reverse, [&](TreeNode *node) {
        fn(node, data);
        return false;
    });
}

bool TreeDoUntil(const Tree *tree, bool reverse, bool (*fn)(TreeNode *node, void *data),
                 void *data) {
    if (fn == nullptr) return false;
    return Walk(tree, reverse, [&](TreeNode *node) { return fn(node, data); });
}

void TreeWhack(Tree *tree, void (*fn)(TreeNode *node, void *data), void *data) {
    if (tree == nullptr) return;
    TreeNode *root = tree->root;
    // Cleared before the calls, so fn finds an empty tree if it looks at it.
    tree->root = nullptr;
    if (fn == nullptr) return;
    Dismantle(root, [&](TreeNode *node) { fn(node, data); });
}

uint32_t TreeDepth(const Tree *tree, bool exact) {
    if (tree == nullptr || tree->root == nullptr) return 0;
    uint32_t depth = 0;
    if (!exact) {
        // If the left child is a leaf and the right child has a child of its own, this gives 2
        // where the exact depth is 3.
        for (const TreeNode *at = tree->root; at != nullptr;
             at = at->left != nullptr ? at->left : at->right)
            ++depth;
        return depth;
    }
    // An in-order walk over the parent links that keeps the current level.
    uint32_t deepest = 0;
    const TreeNode *at = tree->root;
    for (depth = 1; at->left != nullptr; ++depth) at = at->left;
    for (;;) {
        if (at->left == nullptr && at->right == nullptr && depth > deepest) deepest = depth;
        if (at->right != nullptr) {
            at = at->right;
            for (++depth; at->left != nullptr; ++depth) at = at->left;
            continue;
        }
        const TreeNode *dad;
        // Coming up from a right child means that subtree is finished; coming up from a left one
        // leaves the parent's right subtree still to be walked.
        while ((dad = Dad(at)) != nullptr && dad->right == at) {
            at = dad;
            --depth;
        }
        if (dad == nullptr) return deepest;
        at = dad;
        --depth;
    }
}
