/*
 * Checks the balanced tree of runtime/tree.h against a plain sorted vector that acts as the model.
 * Random operations are applied to both, and after nearly every one CheckTree compares links,
 * balance bits, order and walks with the model. Since the model holds node pointers, it also pins
 * down the order among equal nodes. The comparators read g_order_mode, so a change of mode has to
 * be followed by a resort before anything else compares nodes. A second set of tests uses a few
 * fixed nodes for exact shapes, refusals and null arguments.
 */
#include "runtime/tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "testsupport/rc_expect.h"

namespace {

// The TreeNode has to stay the first member, because AsNode turns a TreeNode pointer into a Node
// pointer by a plain cast.
struct Node {
    TreeNode n;
    int key;
    int id;
};

const Node *AsNode(const TreeNode *node) {
    return reinterpret_cast<const Node *>(node);
}
// The low two bits of parent carry the balance, so they are masked off before the value is used as
// a pointer.
TreeNode *Dad(const TreeNode *node) {
    return reinterpret_cast<TreeNode *>(node->parent & ~uintptr_t(3));
}

// The tree is ordered either by key or, after a resort, by key modulo 7,
// which makes large runs of equal nodes.
int g_order_mode = 0;
int OrderOf(int key) {
    return g_order_mode == 0 ? key : key % 7;
}

// Plain subtraction cannot overflow here, as the keys in these tests are small and not negative.
int CompareNodes(const TreeNode *item, const TreeNode *node) {
    return OrderOf(AsNode(item)->key) - OrderOf(AsNode(node)->key);
}
// The key of a find is already an order value.
int CompareKey(const void *key, const TreeNode *node) {
    return *static_cast<const int *>(key) - OrderOf(AsNode(node)->key);
}

// Checks links, balance bits against real heights; returns the height or -1.
int CheckSubtree(const TreeNode *node, const TreeNode *dad, std::string *err) {
    if (node == nullptr) return 0;
    // A wrong parent link does not return at once; the test of err below turns it into -1 after
    // both subtrees were visited.
    if (Dad(node) != dad) *err = "parent link of node " + std::to_string(AsNode(node)->id);
    int left = CheckSubtree(node->left, node, err);
    int right = CheckSubtree(node->right, node, err);
    if (left < 0 || right < 0 || !err->empty()) return -1;
    uintptr_t balance = node->parent & 3;
    // Balance 0 means equal heights, 1 a left side higher by one, 2 a right side higher by one.
    // Heights 2 and 1 give 1, while 3 and 1 give the marker 3, which no valid node may have.
    uintptr_t wanted = left == right ? 0 : left == right + 1 ? 1 : right == left + 1 ? 2 : 3;
    if (wanted == 3) {
        *err = "unbalanced at node " + std::to_string(AsNode(node)->id);
        return -1;
    }
    if (balance != wanted) {
        *err = "balance bits " + std::to_string(balance) + " for heights " + std::to_string(left) +
               "/" + std::to_string(right) + " at node " + std::to_string(AsNode(node)->id);
        return -1;
    }
    return 1 + std::max(left, right);
}

void InOrder(const TreeNode *node, std::vector<const Node *> *out) {
    if (node == nullptr) return;
    InOrder(node->left, out);
    out->push_back(AsNode(node));
    InOrder(node->right, out);
}

// Counts nodes rather than links, so the root has depth 1 and a null node 0.
int DepthOf(const TreeNode *node) {
    int depth = 0;
    for (; node != nullptr; node = Dad(node)) ++depth;
    return depth;
}

// Everything the tree must satisfy against the model order, "" when it does.
std::string CheckTree(const Tree &tree, const std::vector<Node *> &model) {
    std::string err;
    // A value below 4 has balance bits and no pointer bits, which is what a root must look like.
    if (tree.root != nullptr && tree.root->parent >= 4) return "root has a parent";
    int height = CheckSubtree(tree.root, nullptr, &err);
    if (!err.empty()) return err;
    std::vector<const Node *> walk;
    InOrder(tree.root, &walk);
    // This compares pointers and not keys, so two equal nodes in the wrong order are a failure
    // too.
    if (walk != std::vector<const Node *>(model.begin(), model.end()))
        return "in-order differs from model";
    std::vector<const Node *> forward, backward;
    for (TreeNode *at = TreeFirst(&tree); at != nullptr; at = TreeNodeNext(at))
        forward.push_back(AsNode(at));
    for (TreeNode *at = TreeLast(&tree); at != nullptr; at = TreeNodePrev(at))
        backward.push_back(AsNode(at));
    std::reverse(backward.begin(), backward.end());
    if (forward != walk || backward != walk) return "next/prev walk differs";
    for (size_t n = 1; n < walk.size(); ++n)
        if (OrderOf(walk[n - 1]->key) > OrderOf(walk[n]->key)) return "not sorted";
    // Both numbers count nodes on the longest path, so an empty tree gives 0 on both sides.
    if (TreeDepth(&tree, true) != static_cast<uint32_t>(height)) return "exact depth";
    return "";
}

// The first model position whose order is not below key: where an insert lands.
size_t LowerBound(const std::vector<Node *> &model, int order) {
    // partition_point needs the model sorted under the current order mode. For orders 1, 3, 3, 5
    // and order 3 it gives position 1, in front of the equal ones, just where the tree puts a new
    // equal node.
    return std::partition_point(model.begin(), model.end(),
                                [&](const Node *n) { return OrderOf(n->key) < order; }) -
           model.begin();
}

class TreeRandom : public ::testing::TestWithParam<unsigned> {};

// Each round draws a number below 1000 that selects the operation, applies it to tree and model
// alike, and then compares the two.
TEST_P(TreeRandom, OperationsKeepTheInvariantsAndTheTieOrder) {
    std::mt19937 rng(GetParam());
    g_order_mode = 0;
    Tree tree;
    Tree other;
    // The stranger sits in another tree, so the main tree has a well-formed node that it must
    // refuse to unlink.
    Node stranger{{}, 5, -1};
    TreeInsert(&other, &stranger.n, CompareNodes);
    std::vector<Node *> model;
    int next_id = 0;
    auto random = [&](int bound) { return static_cast<int>(rng() % static_cast<unsigned>(bound)); };

    for (int op = 0; op < 20000; ++op) {
        int what = random(1000);
        // Above 300 nodes, draws from 0 to 499 become 300 to 799. Inserts of both kinds then take
        // at most 30 percent of the draws and single unlinks 46 percent, so the size drifts back
        // down.
        if (model.size() > 300 && what < 500)
            what += 300;  // keep the tree from growing without end
        if (what < 450) {
            Node *node = new Node{{}, random(80), next_id++};
            EXPECT_RC(0u, TreeInsert(&tree, &node->n, CompareNodes));
            model.insert(model.begin() + LowerBound(model, OrderOf(node->key)), node);
        } else if (what < 550) {
            Node *node = new Node{{}, random(80), next_id++};
            int order = OrderOf(node->key);
            size_t at = LowerBound(model, order);
            // A non-null start value shows that the call writes exist in both outcomes: the equal
            // node on a refusal, null on success.
            TreeNode *exist = reinterpret_cast<TreeNode *>(0x8);
            RC rc = TreeInsertUnique(&tree, &node->n, &exist, CompareNodes);
            if (at < model.size() && OrderOf(model[at]->key) == order) {
                ASSERT_RC(RC(rcCont, rcTree, rcInserting, rcNode, rcExists), rc);
                // The insert and the find go down the same path, so both must stop at the same
                // equal node.
                ASSERT_EQ(exist, TreeFind(&tree, &order, CompareKey));
                // The refused node was not linked, so it still belongs to the test.
                delete node;
            } else {
                ASSERT_RC(0u, rc);
                ASSERT_EQ(exist, nullptr);
                model.insert(model.begin() + at, node);
            }
        } else if (what < 780) {
            // This skips the final check as well, which loses nothing because neither side
            // changed.
            if (model.empty()) continue;
            size_t at = random(static_cast<int>(model.size()));
            ASSERT_TRUE(TreeUnlink(&tree, &model[at]->n));
            delete model[at];
            model.erase(model.begin() + at);
        } else if (what < 790) {
            ASSERT_FALSE(TreeUnlink(&tree, &stranger.n));
            ASSERT_EQ(other.root, &stranger.n);
        } else if (what < 960) {
            // The equal node nearest the root, which is the first met on the path.
            int order = OrderOf(random(90));
            // Keys are below 80 but the search draws below 90, so in plain key order 80 to 89 are
            // certain misses.
            TreeNode *found = TreeFind(&tree, &order, CompareKey);
            size_t at = LowerBound(model, order);
            if (at == model.size() || OrderOf(model[at]->key) != order) {
                ASSERT_EQ(found, nullptr);
                continue;
            }
            ASSERT_NE(found, nullptr);
            ASSERT_EQ(OrderOf(AsNode(found)->key), order);
            for (; at < model.size() && OrderOf(model[at]->key) == order; ++at)
                if (&model[at]->n != found) {
                    // The depth must be strictly greater, since two equal nodes on the same level
                    // would leave the choice open.
                    ASSERT_GT(DepthOf(&model[at]->n), DepthOf(found));
                }
        } else if (what < 975) {
            // Equal runs come out reversed: reverse, then order stably.
            g_order_mode ^= 1;
            // The mode is switched first so that the comparator already gives the new order. Keys
            // 0, 7, 14 all become order 0 and come out as 14, 7, 0.
            TreeResort(&tree, CompareNodes);
            std::reverse(model.begin(), model.end());
            std::stable_sort(model.begin(), model.end(), [](const Node *a, const Node *b) {
                return OrderOf(a->key) < OrderOf(b->key);
            });
        } else if (what < 985) {
            // Unlink and free nodes from inside the walk.
            struct Visit {
                Tree *tree;
                int modulo;
            } visit{&tree, 2 + random(5)};
            // The survivors are picked before the walk, because the callback frees the other nodes
            // and their keys can't be read afterwards.
            std::vector<Node *> kept;
            for (Node *n : model)
                if (n->key % visit.modulo != 0) kept.push_back(n);
            TreeForEach(
                &tree, random(2) == 1,
                [](TreeNode *node, void *data) {
                    // The callback is a plain function pointer and can capture nothing, so tree
                    // and modulo travel through data.
                    auto *v = static_cast<Visit *>(data);
                    if (AsNode(node)->key % v->modulo != 0) return;
                    // Unlinking comes before the delete, because the tree still reads the links of
                    // the node. The walk must therefore have fetched the next node before it calls
                    // back.
                    EXPECT_TRUE(TreeUnlink(v->tree, node));
                    delete AsNode(node);
                },
                &visit);
            model = kept;
        } else if (what >= 997) {
            std::vector<const Node *> seen;
            TreeWhack(
                &tree,
                [](TreeNode *node, void *data) {
                    static_cast<std::vector<const Node *> *>(data)->push_back(AsNode(node));
                    delete AsNode(node);
                },
                &seen);
            // The whack must hand out the nodes in ascending order, once each, though the callback
            // frees them on the way.
            ASSERT_EQ(seen, std::vector<const Node *>(model.begin(), model.end()));
            ASSERT_EQ(tree.root, nullptr);
            model.clear();
        }
        // Draws from 985 to 996 match no branch and just repeat this check.
        std::string err = CheckTree(tree, model);
        ASSERT_EQ(err, "") << "after operation " << op << " (" << what << ")";
    }
    TreeWhack(
        &tree, [](TreeNode *node, void *) { delete AsNode(node); }, nullptr);
    // The mode is global, so it is put back for whichever test runs next in the process.
    g_order_mode = 0;
}

// Fixed seeds make a failing operation number reproducible.
INSTANTIATE_TEST_SUITE_P(Seeds, TreeRandom, ::testing::Values(1u, 20261221u, 777u));

// The nodes live in the fixture and not on the heap, so these tests may leave them linked at the
// end.
class TreeFixed : public ::testing::Test {
protected:
    void SetUp() override {
        g_order_mode = 0;
        // The id equals the array index, so lists of ids in the tests name the nodes directly.
        for (int n = 0; n < 16; ++n) nodes[n] = Node{{}, 0, n};
    }
    // Inserts in the listed order, which matters for equal keys and for the shape. Ids must be
    // below 16 and not already linked.
    void Insert(std::initializer_list<std::pair<int, int>> id_keys) {
        for (auto [id, key] : id_keys) {
            nodes[id].key = key;
            TreeInsert(&tree, &nodes[id].n, CompareNodes);
        }
    }
    std::vector<int> Ids(bool reverse = false) {
        std::vector<int> ids;
        TreeForEach(
            &tree, reverse,
            [](TreeNode *node, void *data) {
                static_cast<std::vector<int> *>(data)->push_back(AsNode(node)->id);
            },
            &ids);
        return ids;
    }
    Node nodes[16];
    Tree tree;
};

TEST_F(TreeFixed, EqualNodesGoBeforeTheirEqualsAndResortReversesThem) {
    Insert({{0, 5}, {1, 5}, {2, 5}});
    // Each new equal node goes in front: 0, then 1 0, then 2 1 0.
    EXPECT_EQ(Ids(), (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(Ids(true), (std::vector<int>{0, 1, 2}));
    int key = 5;
    EXPECT_EQ(TreeFind(&tree, &key, CompareKey), tree.root);  // the middle one, at the root
    TreeResort(&tree, CompareNodes);
    EXPECT_EQ(Ids(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(CheckTree(tree, {&nodes[0], &nodes[1], &nodes[2]}), "");
}

TEST_F(TreeFixed, UnlinkRefusesANodeOfAnotherTree) {
    Insert({{0, 1}, {1, 2}, {2, 3}});
    Tree other;
    nodes[3].key = 9;
    TreeInsert(&other, &nodes[3].n, CompareNodes);
    EXPECT_FALSE(TreeUnlink(&tree, &nodes[3].n));
    // The refusal has to work in the other direction too, with a node of the larger tree offered
    // to the small one.
    EXPECT_FALSE(TreeUnlink(&other, &nodes[1].n));
    EXPECT_FALSE(TreeUnlink(nullptr, &nodes[1].n));
    EXPECT_FALSE(TreeUnlink(&tree, nullptr));
    EXPECT_EQ(Ids(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(other.root, &nodes[3].n);
    EXPECT_TRUE(TreeUnlink(&other, &nodes[3].n));
    EXPECT_EQ(other.root, nullptr);
}

TEST_F(TreeFixed, DepthAndNeighbours) {
    EXPECT_EQ(TreeDepth(&tree, false), 0u);
    EXPECT_EQ(TreeDepth(&tree, true), 0u);
    EXPECT_EQ(TreeFirst(&tree), nullptr);
    EXPECT_EQ(TreeLast(&tree), nullptr);
    // 2 with children 1 and 3, and 4 under 3: the left path is 2 long, the deepest leaf 3.
    Insert({{2, 2}, {1, 1}, {3, 3}, {4, 4}});
    // Without the exact flag the depth is that of the left path, here 2 and 1; the exact one also
    // sees 2, 3, 4.
    EXPECT_EQ(TreeDepth(&tree, false), 2u);
    EXPECT_EQ(TreeDepth(&tree, true), 3u);
    EXPECT_EQ(TreeNodeParent(&nodes[4].n), &nodes[3].n);
    EXPECT_EQ(TreeNodeParent(tree.root), nullptr);
    EXPECT_EQ(TreeNodeNext(&nodes[4].n), nullptr);
    EXPECT_EQ(TreeNodePrev(&nodes[1].n), nullptr);
    auto even = [](const TreeNode *node) { return AsNode(node)->key % 2 == 0; };
    EXPECT_EQ(TreeNodeFindNext(&nodes[2].n, even), &nodes[4].n);
    // The search starts beside the given node, so node 4 is not its own answer although its key is
    // even.
    EXPECT_EQ(TreeNodeFindPrev(&nodes[4].n, even), &nodes[2].n);
    EXPECT_EQ(TreeNodeFindPrev(&nodes[2].n, even), nullptr);

    int calls = 0;
    EXPECT_TRUE(TreeDoUntil(
        &tree, true,
        [](TreeNode *node, void *data) {
            return ++*static_cast<int *>(data), AsNode(node)->key == 3;
        },
        &calls));
    // The reverse walk meets 4 and then 3, where the callback returns true, so 2 and 1 are not
    // visited.
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(TreeDoUntil(
        &tree, false, [](TreeNode *, void *) { return false; }, nullptr));
}

TEST_F(TreeFixed, NullArgumentsInsertNothing) {
    EXPECT_RC(0u, TreeInsert(nullptr, &nodes[0].n, CompareNodes));
    EXPECT_RC(0u, TreeInsert(&tree, nullptr, CompareNodes));
    TreeNode *exist = &nodes[5].n;
    EXPECT_RC(0u, TreeInsertUnique(&tree, nullptr, &exist, CompareNodes));
    // A null node inserts nothing and returns 0, yet exist is still cleared.
    EXPECT_EQ(exist, nullptr);
    EXPECT_EQ(tree.root, nullptr);
    Insert({{0, 1}});
    // With no callback the tree is just emptied; the nodes remain with the fixture.
    TreeWhack(&tree, nullptr, nullptr);
    EXPECT_EQ(tree.root, nullptr);
}

}  // namespace
