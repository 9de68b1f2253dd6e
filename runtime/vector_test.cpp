/*
 * Exercises the vector operations mostly through tables of cases, comparing both the return code
 * and the resulting contents. Most tests start at a non-zero index, so that a mix-up of absolute
 * indexes and array positions shows. Values() turns a vector into plain ints for comparison, while
 * checks on addresses tell equal items apart. In several tables the cases run on one vector and
 * each starts from what the last one left, so their order matters. The items belong to the
 * fixture's pool or to the test, and whacking a vector releases just its array.
 */
#include "runtime/vector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "testsupport/rc_expect.h"

namespace {

// Items are pointers to ints ordered by value; equal values stay apart by address.
int CompareInts(const void *key, const void *item) {
    int a = *static_cast<const int *>(key), b = *static_cast<const int *>(item);
    // Built from comparisons rather than a - b, which could overflow for ints far apart; 3 against
    // 5 gives -1, 5 against 5 gives 0.
    return a < b ? -1 : a > b;
}

// Reads the array by position from 0, so start plays no part. A NULL slot shows as -1, which is
// why the items in these tests have values of 0 or more.
std::vector<int> Values(const Vector &v) {
    std::vector<int> values;
    for (uint32_t n = 0; n < v.len; ++n)
        values.push_back(v.items[n] ? *static_cast<int *>(v.items[n]) : -1);
    return values;
}

// Holds one vector and the storage for its items. Tests that need further vectors make them
// locally and whack them themselves.
class VectorTest : public ::testing::Test {
protected:
    // Runs after the test body, when local ints put into v no longer exist. The null callback
    // matters: the array is freed without looking at the items.
    void TearDown() override { VectorWhack(&v, nullptr, nullptr); }
    // Appends pointers to a fresh int of each value (-1 for a NULL slot).
    void Fill(Vector *dst, std::vector<int> values) {
        for (int value : values) {
            void *item = nullptr;
            if (value >= 0) {
                // Equal values get separate ints, so {2, 2} makes two items with different
                // addresses.
                pool.push_back(value);
                item = &pool.back();
            }
            ASSERT_RC(0u, VectorAppend(dst, nullptr, item));
        }
    }
    // Zeroed, so that TearDown can whack it after a test that never initialises it, such as
    // MergeSortedKeepsDstFirst.
    Vector v{};
    // A deque keeps its elements in place on push_back. In a std::vector a later Fill could move
    // the ints and leave earlier items dangling.
    std::deque<int> pool;
};

TEST(VectorInitTest, BlockBecomesAPowerOfTwo) {
    // The mask is the rounded block less one: 65 goes up to 128 and gives 127, 1 is raised to 2
    // and gives 1, and 0 takes the default of 64 and gives 63.
    struct Case {
        uint32_t block, mask;
    } cases[] = {{0, 63}, {1, 1}, {2, 1}, {3, 3}, {64, 63}, {65, 127}, {100, 127}};
    for (const Case &c : cases) {
        // Needs no whack at the end, as init allocates no array.
        Vector v;
        VectorInit(&v, 7, c.block);
        EXPECT_EQ(v.mask, c.mask) << c.block;
        EXPECT_EQ(v.start, 7u);
        EXPECT_EQ(v.len, 0u);
        EXPECT_EQ(v.items, nullptr);
    }
}

TEST_F(VectorTest, SetAndGetAtAbsoluteIndexes) {
    // A large start makes any use of the absolute index as an array position fail at once.
    const uint32_t start = 0x40000000;
    VectorInit(&v, start, 4);
    int a = 1, b = 2, c = 3;
    // Position 10 in an empty vector gives a length of 11, with ten NULL slots before it and three
    // blocks of 4 behind it.
    EXPECT_RC(0u, VectorSet(&v, start + 10, &a));
    EXPECT_EQ(v.len, 11u);
    for (uint32_t n = 0; n < 10; ++n) EXPECT_EQ(VectorGet(&v, start + n), nullptr);
    EXPECT_EQ(VectorGet(&v, start + 10), &a);
    EXPECT_EQ(VectorLast(&v), &a);
    EXPECT_EQ(VectorFirst(&v), nullptr);

    // The cases build on each other: start + 11 brings the length to 12 and fills the third block,
    // so start + 12 has to open the fourth, which makes 13.
    struct Case {
        uint32_t idx;
        RC rc;
    } cases[] = {
        {start + 10, RC(rcCont, rcVector, rcInserting, rcItem, rcExists)},
        {start - 1, RC(rcCont, rcVector, rcInserting, rcParam, rcInvalid)},
        {0, RC(rcCont, rcVector, rcInserting, rcParam, rcInvalid)},
        {start + 3, 0},   // an empty slot inside
        {start + 11, 0},  // just past the end, inside the last block
        {start + 12, 0},  // starts a new block
    };
    for (const Case &k : cases) EXPECT_RC(k.rc, VectorSet(&v, k.idx, &b)) << k.idx - start;
    EXPECT_EQ(v.len, 13u);
    EXPECT_EQ(VectorGet(&v, start + 3), &b);
    // The refused set on this occupied slot must have left its item alone.
    EXPECT_EQ(VectorGet(&v, start + 10), &a);
    // One past the end and one before the start both read as NULL rather than failing.
    EXPECT_EQ(VectorGet(&v, start + 13), nullptr);
    EXPECT_EQ(VectorGet(&v, start - 1), nullptr);
    EXPECT_RC(RC(rcCont, rcVector, rcInserting, rcSelf, rcNull), VectorSet(nullptr, start, &c));
}

TEST_F(VectorTest, AppendGrowsByBlocks) {
    // The start is odd and has its top bit set, so blocks must be counted from the vector's own
    // first slot and indexes handled as unsigned. The 37 items take 19 blocks of 2.
    VectorInit(&v, 0x80000001, 2);
    // Sized up front, because the vector keeps pointers to these elements and a reallocation would
    // invalidate them.
    std::vector<int> values(37);
    for (uint32_t n = 0; n < values.size(); ++n) {
        values[n] = static_cast<int>(n);
        uint32_t idx = 0;
        ASSERT_RC(0u, VectorAppend(&v, &idx, &values[n]));
        EXPECT_EQ(idx, 0x80000001 + n);
    }
    for (uint32_t n = 0; n < values.size(); ++n)
        EXPECT_EQ(VectorGet(&v, 0x80000001 + n), &values[n]);
    // A non-zero value, to show that a failed append resets the index to 0.
    uint32_t idx = 5;
    EXPECT_RC(RC(rcCont, rcVector, rcInserting, rcSelf, rcNull),
              VectorAppend(nullptr, &idx, &values[0]));
    EXPECT_EQ(idx, 0u);
    // The absolute index space ends at 2^32 - 1.
    Vector top;
    // An empty vector that starts at the last index is already full: not even one append is
    // accepted.
    VectorInit(&top, UINT32_MAX, 0);
    EXPECT_RC(RC(rcCont, rcVector, rcInserting, rcMemory, rcExhausted),
              VectorAppend(&top, nullptr, &values[0]));
    VectorWhack(&top, nullptr, nullptr);
}

TEST_F(VectorTest, SwapTakesAndGivesItems) {
    VectorInit(&v, 10, 0);
    Fill(&v, {1, 2, 3});
    int x = 9;
    // Points at something, so that a prior left unset can't pass for a result.
    void *prior = &x;
    EXPECT_RC(0u, VectorSwap(&v, 11, &x, &prior));
    EXPECT_EQ(*static_cast<int *>(prior), 2);
    EXPECT_EQ(Values(v), (std::vector<int>{1, 9, 3}));
    // NULL into a middle slot leaves a NULL slot; into the last one shortens.
    EXPECT_RC(0u, VectorSwap(&v, 11, nullptr, &prior));
    EXPECT_EQ(prior, &x);
    EXPECT_EQ(Values(v), (std::vector<int>{1, -1, 3}));
    // The vector shortens by exactly one slot: the NULL at index 11 becomes the last slot and
    // stays.
    EXPECT_RC(0u, VectorSwap(&v, 12, nullptr, &prior));
    EXPECT_EQ(*static_cast<int *>(prior), 3);
    EXPECT_EQ(Values(v), (std::vector<int>{1, -1}));
    // Empty and new slots behave as a set.
    EXPECT_RC(0u, VectorSwap(&v, 11, &x, &prior));
    EXPECT_EQ(prior, nullptr);
    // Index 14 is position 4 and the length is 2, so positions 2 and 3 are filled with NULL on the
    // way.
    EXPECT_RC(0u, VectorSwap(&v, 14, &x, &prior));
    EXPECT_EQ(prior, nullptr);
    EXPECT_EQ(Values(v), (std::vector<int>{1, 9, -1, -1, 9}));
    EXPECT_RC(RC(rcCont, rcVector, rcInserting, rcParam, rcInvalid), VectorSwap(&v, 9, &x, &prior));
    EXPECT_RC(RC(rcCont, rcVector, rcInserting, rcParam, rcNull), VectorSwap(&v, 10, &x, nullptr));
    // Set again because a swap on a null vector must clear prior as well as fail.
    prior = &x;
    EXPECT_RC(RC(rcCont, rcVector, rcInserting, rcSelf, rcNull),
              VectorSwap(nullptr, 10, &x, &prior));
    EXPECT_EQ(prior, nullptr);
}

TEST_F(VectorTest, SortedInsertsLandBeforeEqualItems) {
    // idx is counted from the vector's start of 100. For a refused item it is the place of the
    // equal one already there.
    struct Case {
        std::vector<int> before;
        int value;
        bool unique;
        uint32_t idx;
        RC rc;
        std::vector<int> after;
    } cases[] = {
        {{3, 5, 7}, 5, false, 1, 0, {3, 5, 5, 7}},
        {{3, 5, 7}, 5, true, 1, RC(rcCont, rcVector, rcInserting, rcNode, rcExists), {3, 5, 7}},
        {{5, 5, 5, 5}, 5, false, 0, 0, {5, 5, 5, 5, 5}},
        {{}, 4, false, 0, 0, {4}},
        {{1, 2}, 9, true, 2, 0, {1, 2, 9}},
        {{2, 3}, 1, false, 0, 0, {1, 2, 3}},
        {{1, -1, -1, 7}, 5, false, 3, 0, {1, -1, -1, 5, 7}},  // NULL slots are stepped over
        {{-1, -1, -1, 7}, 9, false, 4, 0, {-1, -1, -1, 7, 9}},
        {{1, -1, -1, 7},
         7,
         true,
         3,
         RC(rcCont, rcVector, rcInserting, rcNode, rcExists),
         {1, -1, -1, 7}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.value << " unique " << c.unique << " into " << c.before.size());
        Vector s;
        // With blocks of 2, vectors of two or four items are full and an accepted insert must also
        // grow the array; {3, 5, 7} still has room for a fourth.
        VectorInit(&s, 100, 2);
        Fill(&s, c.before);
        int value = c.value;
        // Outside the expected range of 100 to 104, so an index that was never written fails the
        // check.
        uint32_t idx = 77;
        // Both functions have the same signature, so one call serves both kinds of case.
        RC rc = (c.unique ? VectorInsertSortedUnique : VectorInsertSorted)(&s, &value, &idx,
                                                                           CompareInts);
        EXPECT_RC(c.rc, rc);
        EXPECT_EQ(idx, 100 + c.idx);
        EXPECT_EQ(Values(s), c.after);
        if (rc == 0) {
            // The values alone can't tell where a 5 went among other 5s; the address proves that
            // the new item is at the reported index.
            EXPECT_EQ(VectorGet(&s, idx), &value);
        }
        VectorWhack(&s, nullptr, nullptr);
    }
    int value = 1;
    VectorInit(&v, 0, 0);
    // The compare function is required even for an empty vector, where there is nothing to compare
    // with.
    EXPECT_RC(RC(rcCont, rcVector, rcInserting, rcFunction, rcNull),
              VectorInsertSorted(&v, &value, nullptr, nullptr));
    EXPECT_RC(RC(rcCont, rcVector, rcInserting, rcSelf, rcNull),
              VectorInsertSorted(nullptr, &value, nullptr, CompareInts));
}

TEST_F(VectorTest, FindSortedStepsOverNullSlots) {
    VectorInit(&v, 3, 0);
    // With a start of 3 the values 2, 5 and 8 sit at positions 1, 4 and 6, hence indexes 4, 7 and
    // 9.
    Fill(&v, {-1, 2, -1, -1, 5, -1, 8, -1});
    // A failed search sets idx to 0, whatever the vector's start. The return value, not idx, tells
    // whether the key was found.
    struct Case {
        int key;
        bool found;
        uint32_t idx;
    } cases[] = {{2, true, 4},  {5, true, 7},  {8, true, 9},
                 {1, false, 0}, {3, false, 0}, {9, false, 0}};
    for (const Case &c : cases) {
        uint32_t idx = 77;
        void *item = VectorFindSorted(&v, &c.key, &idx, CompareInts);
        EXPECT_EQ(item != nullptr, c.found) << c.key;
        EXPECT_EQ(idx, c.idx) << c.key;
        if (item != nullptr) {
            EXPECT_EQ(*static_cast<int *>(item), c.key);
        }
    }
    // Nothing but NULL slots left of the probe: the search goes on to its right.
    Vector leading;
    VectorInit(&leading, 0, 0);
    // The middle of the five slots is NULL and so are those before it, so a search that gave up on
    // the left would miss both values. The null idx shows that the index is optional.
    Fill(&leading, {-1, -1, -1, 4, 6});
    int four = 4, six = 6;
    EXPECT_EQ(VectorFindSorted(&leading, &four, nullptr, CompareInts), leading.items[3]);
    EXPECT_EQ(VectorFindSorted(&leading, &six, nullptr, CompareInts), leading.items[4]);
    VectorWhack(&leading, nullptr, nullptr);
    Vector empty;
    VectorInit(&empty, 0, 0);
    int key = 1;
    EXPECT_EQ(VectorFindSorted(&empty, &key, nullptr, CompareInts), nullptr);
}

TEST_F(VectorTest, MergeSortedKeepsDstFirst) {
    struct Case {
        std::vector<int> dst, src;
        bool unique;
        std::vector<int> result;
    } cases[] = {
        {{1, 3}, {3, 4}, false, {1, 3, 3, 4}},
        {{1, 3}, {3, 4}, true, {1, 3, 4}},
        {{}, {2, 2}, false, {2, 2}},
        {{5}, {}, true, {5}},
        {{}, {}, false, {}},
        {{1, 2, 3}, {0, 4, 5, 6}, false, {0, 1, 2, 3, 4, 5, 6}},
    };
    for (const Case &c : cases) {
        Vector dst, src;
        // Small blocks make the merge grow dst: three items plus four need room for eight.
        VectorInit(&dst, 0, 2);
        VectorInit(&src, 50, 0);
        Fill(&dst, c.dst);
        Fill(&src, c.src);
        // Taken before the merge, since afterwards an item's address is the one sign of which
        // vector it came from.
        std::vector<void *> dst_items(dst.items, dst.items + dst.len);
        ASSERT_RC(0u, VectorMergeSorted(&dst, c.unique, &src, CompareInts));
        EXPECT_EQ(Values(dst), c.result);
        EXPECT_EQ(Values(src), c.src);
        // Of two equal items dst's comes first.
        for (uint32_t n = 1; n < dst.len; ++n) {
            bool was_dst = std::count(dst_items.begin(), dst_items.end(), dst.items[n - 1]) != 0;
            bool is_dst = std::count(dst_items.begin(), dst_items.end(), dst.items[n]) != 0;
            if (CompareInts(dst.items[n - 1], dst.items[n]) == 0) {
                // Fails just when a src item stands directly before an equal dst item. Two equal
                // items both from src, as in {2, 2}, pass.
                EXPECT_TRUE(was_dst || !is_dst) << n;
            }
        }
        VectorWhack(&dst, nullptr, nullptr);
        VectorWhack(&src, nullptr, nullptr);
    }
    Vector a;
    VectorInit(&a, 0, 0);
    EXPECT_RC(RC(rcCont, rcVector, rcInserting, rcSelf, rcNull),
              VectorMergeSorted(nullptr, false, &a, CompareInts));
    EXPECT_RC(RC(rcCont, rcVector, rcInserting, rcParam, rcNull),
              VectorMergeSorted(&a, false, nullptr, CompareInts));
    EXPECT_RC(RC(rcCont, rcVector, rcInserting, rcFunction, rcNull),
              VectorMergeSorted(&a, false, &a, nullptr));
}

TEST_F(VectorTest, RemoveMovesLaterItemsDown) {
    VectorInit(&v, 20, 0);
    Fill(&v, {1, 2, 3, 4});
    // Each case works on what the one before left. Removing index 21 moves 4 down to index 22,
    // where the second case takes it; the third then finds 22 past the end.
    struct Case {
        uint32_t idx;
        RC rc;
        int removed;
        std::vector<int> after;
    } cases[] = {
        {21, 0, 2, {1, 3, 4}},
        {22, 0, 4, {1, 3}},
        {22, RC(rcCont, rcVector, rcRemoving, rcParam, rcInvalid), -1, {1, 3}},
        {19, RC(rcCont, rcVector, rcRemoving, rcParam, rcInvalid), -1, {1, 3}},
        {20, 0, 1, {3}},
        {20, 0, 3, {}},
    };
    for (const Case &c : cases) {
        // Its value of 0 is no expected result, so a removed pointer that was never written is
        // noticed. A refused removal must set it to NULL, shown as -1.
        int sentinel = 0;
        void *removed = &sentinel;
        EXPECT_RC(c.rc, VectorRemove(&v, c.idx, &removed));
        EXPECT_EQ(removed ? *static_cast<int *>(removed) : -1, c.removed);
        EXPECT_EQ(Values(v), c.after);
    }
    EXPECT_RC(RC(rcCont, rcVector, rcRemoving, rcParam, rcNull), VectorRemove(&v, 20, nullptr));
    void *removed = &v;
    EXPECT_RC(RC(rcCont, rcVector, rcRemoving, rcSelf, rcNull),
              VectorRemove(nullptr, 20, &removed));
    EXPECT_EQ(removed, nullptr);
}

TEST_F(VectorTest, CopyKeepsStartBlockAndItems) {
    VectorInit(&v, 40, 8);
    Fill(&v, {1, -1, 3});
    // Left uninitialised on purpose: the copy fills in every field, so dst needs no init first. An
    // array dst already owned would have to be whacked by the caller.
    Vector copy;
    ASSERT_RC(0u, VectorCopy(&v, &copy));
    EXPECT_EQ(copy.start, 40u);
    EXPECT_EQ(copy.mask, 7u);
    EXPECT_NE(copy.items, v.items);
    EXPECT_EQ(Values(copy), (std::vector<int>{1, -1, 3}));
    // The copy's array has whole blocks: filling the block needs no growth.
    int x = 5;
    // Three items in a block of 8 leave positions 3 to 7 free.
    for (uint32_t n = 3; n < 8; ++n) EXPECT_RC(0u, VectorAppend(&copy, nullptr, &x));
    VectorWhack(&copy, nullptr, nullptr);
    EXPECT_RC(RC(rcCont, rcVector, rcCopying, rcSelf, rcNull), VectorCopy(&v, nullptr));
    EXPECT_RC(RC(rcCont, rcVector, rcCopying, rcParam, rcNull), VectorCopy(nullptr, &copy));
    EXPECT_EQ(copy.items, nullptr);
    Vector empty, none;
    VectorInit(&empty, 3, 0);
    // An empty source gives a copy without an array, but with the source's start.
    ASSERT_RC(0u, VectorCopy(&empty, &none));
    EXPECT_EQ(none.items, nullptr);
    EXPECT_EQ(none.start, 3u);
}

TEST_F(VectorTest, SortOrdersTheItemsThemselves) {
    VectorInit(&v, 5, 4);
    // Eleven items span three blocks of 4, and the repeated 2 makes the comparison return 0 for a
    // pair of different items.
    Fill(&v, {9, 2, 7, 2, 5, 1, 8, 3, 6, 4, 0});
    int calls = 0;
    // The lambda captures nothing, as it must convert to a plain function pointer; the counter
    // travels through data instead.
    VectorSort(
        &v,
        [](const void *a, const void *b, void *data) {
            ++*static_cast<int *>(data);
            return CompareInts(a, b);
        },
        &calls);
    EXPECT_EQ(Values(v), (std::vector<int>{0, 1, 2, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_GT(calls, 0);
    EXPECT_EQ(v.start, 5u);
}

TEST_F(VectorTest, WalksAndWhackVisitNullSlots) {
    VectorInit(&v, 0, 0);
    Fill(&v, {1, -1, 3});
    for (bool reverse : {false, true}) {
        std::vector<int> seen;
        VectorForEach(
            &v, reverse,
            [](void *item, void *data) {
                static_cast<std::vector<int> *>(data)->push_back(item ? *static_cast<int *>(item)
                                                                      : -1);
            },
            &seen);
        EXPECT_EQ(seen, reverse ? std::vector<int>({3, -1, 1}) : std::vector<int>({1, -1, 3}));
    }
    int calls = 0;
    // The walk ends at the first true: slot 0 gives false and the NULL in slot 1 gives true, hence
    // two calls.
    EXPECT_TRUE(VectorDoUntil(
        &v, false,
        [](void *item, void *data) { return ++*static_cast<int *>(data), item == nullptr; },
        &calls));
    EXPECT_EQ(calls, 2);
    // When no call returns true, the walk itself returns false.
    EXPECT_FALSE(VectorDoUntil(
        &v, true, [](void *, void *) { return false; }, nullptr));
    std::vector<int> seen;
    VectorWhack(
        &v,
        [](void *item, void *data) {
            static_cast<std::vector<int> *>(data)->push_back(item ? *static_cast<int *>(item) : -1);
        },
        &seen);
    EXPECT_EQ(seen, (std::vector<int>{1, -1, 3}));
    EXPECT_EQ(v.len, 0u);
    EXPECT_EQ(v.items, nullptr);
    // The block survives, so the vector can be filled again without a new init. TearDown whacks it
    // a second time, which an empty vector must allow.
    EXPECT_EQ(v.mask, 63u);
}

}  // namespace
