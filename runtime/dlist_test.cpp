/*
 * These tests build short lists from a fixed array of numbered items, apply one operation, and
 * compare the ids found by walking the list both ways with the expected order. Insertion, moving
 * and unlinking run from tables of cases, while the traversal tests record visits through the
 * callback's data pointer. The items are reused from case to case, which works because pushing a
 * node rewrites both of its links.
 */
#include "runtime/dlist.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The node must stay the first member, because Id casts a node pointer straight to its Item.
struct Item {
    DListNode node;
    int id;
};

int Id(const DListNode *node) {
    return reinterpret_cast<const Item *>(node)->id;
}

// The fixture owns the items, so the lists under test only point into its array and nothing has to
// be freed.
class DListTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int n = 0; n < 8; ++n) {
            items[n].id = n;
            // The links start as a non-null junk address, so an insertion that left one unset
            // would not pass for a proper NULL end.
            items[n].node.next = items[n].node.prev = reinterpret_cast<DListNode *>(0x10);
        }
    }
    DListNode *N(int id) { return &items[id].node; }
    // Items are appended in the order given; an id should appear in one list at a time, since an
    // item has a single pair of links.
    void Fill(DList *list, std::vector<int> ids) {
        for (int id : ids) DListPushTail(list, N(id));
    }
    // Forward from the head and backward from the tail must agree.
    static void ExpectList(const DList &list, const std::vector<int> &ids) {
        std::vector<int> forward, backward;
        const DListNode *prev = nullptr;
        // prev trails at by one node, so each back link is checked against the node just left, and
        // the head's against NULL.
        for (const DListNode *at = list.head; at != nullptr; prev = at, at = at->next) {
            EXPECT_EQ(at->prev, prev);
            forward.push_back(Id(at));
        }
        // After the loop prev is the last node reached, or NULL for an empty list, which is what
        // tail must hold.
        EXPECT_EQ(list.tail, prev);
        for (const DListNode *at = list.tail; at != nullptr; at = at->prev)
            backward.insert(backward.begin(), Id(at));
        EXPECT_EQ(forward, ids);
        EXPECT_EQ(backward, ids);
    }
    Item items[8];
    DList list;
};

TEST_F(DListTest, PushAndPop) {
    DListPushTail(&list, N(1));
    DListPushHead(&list, N(0));
    DListPushTail(&list, N(2));
    ExpectList(list, {0, 1, 2});
    EXPECT_EQ(Id(DListPopTail(&list)), 2);
    EXPECT_EQ(Id(DListPopHead(&list)), 0);
    ExpectList(list, {1});
    EXPECT_EQ(Id(DListPopHead(&list)), 1);
    ExpectList(list, {});
    EXPECT_EQ(DListPopHead(&list), nullptr);
    EXPECT_EQ(DListPopTail(&list), nullptr);
    DListPushHead(&list, N(3));
    ExpectList(list, {3});
}

TEST_F(DListTest, InsertNextToANode) {
    // The cases cover both sides of a middle node as well as the two ends, where head or tail has
    // to move to item 7.
    struct Case {
        bool after;
        int where;
        std::vector<int> result;
    } cases[] = {
        {false, 0, {7, 0, 1, 2}},
        {false, 1, {0, 7, 1, 2}},
        {true, 1, {0, 1, 7, 2}},
        {true, 2, {0, 1, 2, 7}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.after << " " << c.where);
        // Only the ends are reset; Fill then relinks items 0 to 2, whatever the previous case left
        // in them.
        list = DList();
        Fill(&list, {0, 1, 2});
        (c.after ? DListInsertAfter : DListInsertBefore)(&list, N(c.where), N(7));
        ExpectList(list, c.result);
    }
    // Without a list only the neighbours change; the caller's ends stay.
    list = DList();
    Fill(&list, {0, 1});
    // Item 0 was first, so item 7 takes over its NULL prev, while list.head still names item 0.
    DListInsertBefore(nullptr, N(0), N(7));
    DListInsertAfter(nullptr, N(1), N(6));
    EXPECT_EQ(list.head, N(0));
    EXPECT_EQ(list.tail, N(1));
    EXPECT_EQ(N(0)->prev, N(7));
    EXPECT_EQ(N(7)->next, N(0));
    EXPECT_EQ(N(7)->prev, nullptr);
    EXPECT_EQ(N(1)->next, N(6));
    EXPECT_EQ(N(6)->prev, N(1));
}

TEST_F(DListTest, MoveAnotherListInOrder) {
    enum Op { kBefore, kAfter, kPrepend, kAppend };
    // where is -1 for prepend and append, which don't read it. The empty lists check that nothing
    // changes when other has no nodes, and that an empty dst takes both ends from other.
    struct Case {
        Op op;
        int where;
        std::vector<int> dst, other, result;
    } cases[] = {
        {kBefore, 0, {0, 1}, {5, 6}, {5, 6, 0, 1}},
        {kBefore, 1, {0, 1}, {5, 6}, {0, 5, 6, 1}},
        {kAfter, 0, {0, 1}, {5, 6}, {0, 5, 6, 1}},
        {kAfter, 1, {0, 1}, {5, 6}, {0, 1, 5, 6}},
        {kAfter, 1, {0, 1}, {}, {0, 1}},
        {kPrepend, -1, {0, 1}, {5, 6, 7}, {5, 6, 7, 0, 1}},
        {kAppend, -1, {0, 1}, {5}, {0, 1, 5}},
        {kAppend, -1, {}, {5, 6}, {5, 6}},
        {kPrepend, -1, {}, {5, 6}, {5, 6}},
        {kPrepend, -1, {0}, {}, {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.op << " " << c.where);
        DList dst, other;
        Fill(&dst, c.dst);
        Fill(&other, c.other);
        switch (c.op) {
        case kBefore:
            DListInsertListBefore(&dst, N(c.where), &other);
            break;
        case kAfter:
            DListInsertListAfter(&dst, N(c.where), &other);
            break;
        case kPrepend:
            DListPrependList(&dst, &other);
            break;
        case kAppend:
            DListAppendList(&dst, &other);
            break;
        }
        ExpectList(dst, c.result);
        // The source must be empty even though its former nodes are now linked into dst.
        ExpectList(other, {});
    }
}

TEST_F(DListTest, UnlinkFixesTheEndsAndLeavesTheNodesLinks) {
    struct Case {
        int unlink;
        std::vector<int> result;
    } cases[] = {{0, {1, 2}}, {1, {0, 2}}, {2, {0, 1}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.unlink);
        list = DList();
        Fill(&list, {0, 1, 2});
        // The links are saved before the unlink for comparison afterwards: item 1 must still point
        // at 2 and 0 although the list now reads 0, 2.
        DListNode *next = N(c.unlink)->next, *prev = N(c.unlink)->prev;
        DListUnlink(&list, N(c.unlink));
        ExpectList(list, c.result);
        EXPECT_EQ(N(c.unlink)->next, next);
        EXPECT_EQ(N(c.unlink)->prev, prev);
    }
    list = DList();
    Fill(&list, {3});
    // Unlinking the only node has to clear head and tail together.
    DListUnlink(&list, N(3));
    ExpectList(list, {});
}

TEST_F(DListTest, WalksInBothDirections) {
    Fill(&list, {0, 1, 2, 3});
    for (bool reverse : {false, true}) {
        std::vector<int> seen;
        DListForEach(
            &list, reverse,
            [](DListNode *node, void *data) {
                static_cast<std::vector<int> *>(data)->push_back(Id(node));
            },
            &seen);
        EXPECT_EQ(seen, reverse ? std::vector<int>({3, 2, 1, 0}) : std::vector<int>({0, 1, 2, 3}));
    }
    // The walk goes on when it unlinks the node it is given.
    std::pair<DList *, std::vector<int>> seen{&list, {}};
    DListForEach(
        &list, false,
        [](DListNode *node, void *data) {
            // The callback is a plain function pointer, so its lambda can't capture; the list and
            // the record of visits arrive together through data.
            auto *s = static_cast<std::pair<DList *, std::vector<int>> *>(data);
            s->second.push_back(Id(node));
            if (Id(node) % 2 == 1) {
                DListUnlink(s->first, node);
                // Clearing the links shows that the walk does not read them after the call: items
                // 1 and 3 are unlinked, yet all four are seen.
                node->next = node->prev = nullptr;
            }
        },
        &seen);
    EXPECT_EQ(seen.second, (std::vector<int>{0, 1, 2, 3}));
    ExpectList(list, {0, 2});

    int calls = 0;
    // The list is now 0, 2, so the reverse walk meets 2 first and stops after one call.
    EXPECT_TRUE(DListDoUntil(
        &list, true,
        [](DListNode *node, void *data) { return ++*static_cast<int *>(data), Id(node) == 2; },
        &calls));
    EXPECT_EQ(calls, 1);
    // A callback that keeps returning false is called for both nodes, which raises the count from
    // 1 to 3, and the result is false.
    EXPECT_FALSE(DListDoUntil(
        &list, false, [](DListNode *, void *data) { return ++*static_cast<int *>(data), false; },
        &calls));
    EXPECT_EQ(calls, 3);

    auto any = [](const DListNode *) { return true; };
    // A predicate that accepts any node returns the first one met, which tells the two directions
    // apart: 0 from the head, 2 from the tail.
    EXPECT_EQ(DListFind(&list, any), N(0));
    EXPECT_EQ(DListFindReverse(&list, any), N(2));
    EXPECT_EQ(DListFind(&list, [](const DListNode *node) { return Id(node) == 5; }), nullptr);
}

TEST_F(DListTest, WhackEmptiesFirstThenVisitsFromTheHead) {
    Fill(&list, {0, 1, 2});
    std::pair<DList *, std::vector<int>> seen{&list, {}};
    DListWhack(
        &list,
        [](DListNode *node, void *data) {
            auto *s = static_cast<std::pair<DList *, std::vector<int>> *>(data);
            // Both ends must already be NULL during every call, not just once the walk is over.
            EXPECT_EQ(s->first->head, nullptr);
            EXPECT_EQ(s->first->tail, nullptr);
            s->second.push_back(Id(node));
            // The links are wiped as a disposing callback might do, and the walk must still reach
            // the next item.
            node->next = node->prev = nullptr;
        },
        &seen);
    EXPECT_EQ(seen.second, (std::vector<int>{0, 1, 2}));
    ExpectList(list, {});
}

}  // namespace
