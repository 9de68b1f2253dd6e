/*
 * Exercises the list through a fixture of four numbered items, comparing the ids reached from the
 * head with an expected sequence after each change. The same check ties the tail to the last id,
 * so a change that mends only one end of the list fails. Callbacks are plain function pointers and
 * cannot capture, so the tests pass their state through the data argument.
 */
#include "runtime/slist.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The node must stay the first member: Id casts a node pointer straight back to its Item.
struct Item {
    SListNode node;
    int id;
};

int Id(const SListNode *node) {
    return reinterpret_cast<const Item *>(node)->id;
}

std::vector<int> Ids(const SList &list) {
    std::vector<int> ids;
    for (const SListNode *at = list.head; at != nullptr; at = at->next) ids.push_back(Id(at));
    return ids;
}

class SListTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int n = 0; n < 4; ++n) {
            items[n].id = n;
            // Pushing has to overwrite this link; if it did not, the walk in Ids would follow a
            // wild pointer.
            items[n].node.next = reinterpret_cast<SListNode *>(0x10);  // garbage to be reset
        }
    }
    void Fill(int count) {
        for (int n = 0; n < count; ++n) SListPushTail(&list, &items[n].node);
    }
    // The tail must be the last node reached from the head.
    void ExpectList(const std::vector<int> &ids) {
        EXPECT_EQ(Ids(list), ids);
        if (ids.empty()) {
            EXPECT_EQ(list.tail, nullptr);
        } else {
            ASSERT_NE(list.tail, nullptr);
            EXPECT_EQ(Id(list.tail), ids.back());
            EXPECT_EQ(list.tail->next, nullptr);
        }
    }
    Item items[4];
    SList list;
};

TEST_F(SListTest, PushAndPopAtBothEnds) {
    Fill(3);
    ExpectList({0, 1, 2});
    EXPECT_EQ(Id(SListPopTail(&list)), 2);
    ExpectList({0, 1});
    EXPECT_EQ(Id(SListPopHead(&list)), 0);
    ExpectList({1});
    EXPECT_EQ(Id(SListPopTail(&list)), 1);
    ExpectList({});
    EXPECT_EQ(SListPopTail(&list), nullptr);
    EXPECT_EQ(SListPopHead(&list), nullptr);
    SListPushTail(&list, &items[3].node);
    ExpectList({3});
    EXPECT_EQ(Id(SListPopHead(&list)), 3);
    ExpectList({});
}

TEST_F(SListTest, UnlinkFixesHeadAndTail) {
    struct Case {
        int count, unlink;
        std::vector<int> left;
    } cases[] = {
        {1, 0, {}},     {3, 0, {1, 2}},
        {3, 1, {0, 2}}, {3, 2, {0, 1}},  // the tail goes: the node before it becomes the tail
        {2, 3, {0, 1}},                  // not in the list: left alone
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.unlink);
        // The cases share one fixture, so the list is emptied and the ids and garbage links are
        // set again before each.
        list = SList();
        SetUp();
        Fill(c.count);
        SListUnlink(&list, &items[c.unlink].node);
        ExpectList(c.left);
        // This also re-adds a node that was just unlinked, or, in the last case, adds item 3 for
        // the first time. A stale tail would lose it from the walk.
        SListPushTail(&list, &items[c.unlink].node);  // the tail still works
        std::vector<int> after = c.left;
        after.push_back(c.unlink);
        ExpectList(after);
    }
}

TEST_F(SListTest, NullArgumentsAreIgnored) {
    SListPushTail(nullptr, &items[0].node);
    SListPushTail(&list, nullptr);
    SListUnlink(nullptr, &items[0].node);
    SListUnlink(&list, nullptr);
    EXPECT_EQ(SListPopHead(nullptr), nullptr);
    EXPECT_EQ(SListPopTail(nullptr), nullptr);
    SListWhack(nullptr, nullptr, nullptr);
    ExpectList({});
}

TEST_F(SListTest, WalksMayUnlinkTheNodeTheyAreGiven) {
    Fill(4);
    // Unlinking odd ids from inside the walk must not stop the walk.
    std::pair<SList *, std::vector<int>> seen{&list, {}};
    SListForEach(
        &list,
        [](SListNode *node, void *data) {
            auto *s = static_cast<std::pair<SList *, std::vector<int>> *>(data);
            s->second.push_back(Id(node));
            if (Id(node) % 2 == 1) {
                SListUnlink(s->first, node);
                node->next = nullptr;  // as a freed node's link would be lost
            }
        },
        &seen);
    EXPECT_EQ(seen.second, (std::vector<int>{0, 1, 2, 3}));
    // Removing 3 during the walk moved the tail back to 2.
    ExpectList({0, 2});

    int calls = 0;
    EXPECT_TRUE(SListDoUntil(
        &list,
        [](SListNode *node, void *data) { return ++*static_cast<int *>(data), Id(node) == 0; },
        &calls));
    // Id 0 is at the head and satisfies the callback, so the walk stops after one call. The next
    // walk never gets true and visits both 0 and 2, which brings the running total to 3.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(SListDoUntil(
        &list, [](SListNode *, void *data) { return ++*static_cast<int *>(data), false; }, &calls));
    EXPECT_EQ(calls, 3);

    EXPECT_EQ(Id(SListFind(&list, [](const SListNode *node) { return Id(node) > 0; })), 2);
    EXPECT_EQ(SListFind(&list, [](const SListNode *node) { return Id(node) > 2; }), nullptr);
}

TEST_F(SListTest, WhackEmptiesFirstThenVisitsFromTheHead) {
    Fill(3);
    std::pair<SList *, std::vector<int>> seen{&list, {}};
    SListWhack(
        &list,
        [](SListNode *node, void *data) {
            auto *s = static_cast<std::pair<SList *, std::vector<int>> *>(data);
            // The list must already be empty when the callback runs, so a callback that looks at
            // it finds no node that is being disposed of.
            EXPECT_EQ(s->first->head, nullptr);
            s->second.push_back(Id(node));
            node->next = nullptr;
        },
        &seen);
    EXPECT_EQ(seen.second, (std::vector<int>{0, 1, 2}));
    ExpectList({});
    // The same items can be pushed again after the whack, as the list kept no claim on them.
    Fill(2);
    SListWhack(&list, nullptr, nullptr);
    ExpectList({});
}

}  // namespace
