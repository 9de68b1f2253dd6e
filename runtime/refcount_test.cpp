/*
 * Checks the reference-count operations one step at a time from a table, then split
 * initialisation, a run of competing threads, and the edge cases of the memory functions. A table
 * row holds a starting value, one operation, and the result and value it must leave, so a new case
 * needs only a row. Both kinds of count are the same atomic type underneath, which lets one
 * function pointer type and one loop serve them.
 */
#include "runtime/refcount.h"

#include <gtest/gtest.h>

#include <climits>
#include <thread>
#include <vector>

#include "runtime/memory.h"

namespace {

using Op = RefCountResult (*)(RefCount *, const char *);

struct CountCase {
    const char *what;
    Op op;
    int32_t before;
    RefCountResult result;
    int32_t after;
};

// Underflow does not leave the same trace everywhere. RefCountDrop on 0 stores -1 and
// RefCountAddDep on -3 stores -2, while RefCountAdd on -1 and the split drops without a matching
// owner or dependent leave the value as it was.
const CountCase kCountCases[] = {
    {"add to 0", RefCountAdd, 0, RefCountZero, 1},
    {"add to 1", RefCountAdd, 1, RefCountOk, 2},
    {"add at max", RefCountAdd, INT32_MAX, RefCountLimit, INT32_MAX},
    {"add to -1", RefCountAdd, -1, RefCountUnderflow, -1},
    {"drop 2", RefCountDrop, 2, RefCountOk, 1},
    {"drop 1", RefCountDrop, 1, RefCountDestroy, 0},
    {"drop 0", RefCountDrop, 0, RefCountUnderflow, -1},
    {"dep add to 0", RefCountAddDep, 0, RefCountZero, 1},
    {"dep add to 5", RefCountAddDep, 5, RefCountOk, 6},
    {"dep add at max", RefCountAddDep, INT32_MAX, RefCountLimit, INT32_MAX},
    {"dep add to -3 keeps the increment", RefCountAddDep, -3, RefCountUnderflow, -2},
    {"dep drop 1", RefCountDropDep, 1, RefCountDestroy, 0},
    {"dep drop 0", RefCountDropDep, 0, RefCountUnderflow, -1},
    // Split counts: owners in the high half, dependents in the low half.
    {"split add to 0", SplitRefCountAdd, 0, RefCountZero, 0x10000},
    {"split add", SplitRefCountAdd, 0x10001, RefCountOk, 0x20001},
    {"split add at owner max", SplitRefCountAdd, 0x7fff0000, RefCountLimit, 0x7fff0000},
    {"split add to negative stays", SplitRefCountAdd, static_cast<int32_t>(0x80000000u),
     RefCountUnderflow, static_cast<int32_t>(0x80010000u)},
    {"split drop last owner", SplitRefCountDrop, 0x10000, RefCountDestroy, 0},
    {"split drop owner with dependent", SplitRefCountDrop, 0x10001, RefCountOk, 1},
    {"split drop without owner", SplitRefCountDrop, 0x5, RefCountUnderflow, 0x5},
    {"split dep add to 0", SplitRefCountAddDep, 0, RefCountZero, 1},
    {"split dep add", SplitRefCountAddDep, 0x10000, RefCountOk, 0x10001},
    {"split dep add at max", SplitRefCountAddDep, 0x00017fff, RefCountLimit, 0x00017fff},
    {"split dep add above max", SplitRefCountAddDep, 0x00018000, RefCountUnderflow, 0x00018000},
    {"split dep add to negative", SplitRefCountAddDep, -1, RefCountUnderflow, -1},
    {"split dep drop last", SplitRefCountDropDep, 1, RefCountDestroy, 0},
    {"split dep drop to owners only", SplitRefCountDropDep, 0x10001, RefCountZero, 0x10000},
    {"split dep drop", SplitRefCountDropDep, 0x10002, RefCountOk, 0x10001},
    {"split dep drop at 0", SplitRefCountDropDep, 0, RefCountUnderflow, 0},
};

TEST(RefCountTest, ResultsAndValues) {
    for (const CountCase &c : kCountCases) {
        SCOPED_TRACE(c.what);
        RefCount count;
        // Split cases are preset here too, as raw words: 0x10001 is one owner and one dependent.
        // SplitRefCountInit could not set up the out-of-range rows, since it refuses a half above
        // 0x7fff.
        RefCountInit(&count, c.before, "Test", "init", "case");
        EXPECT_EQ(c.op(&count, "Test"), c.result);
        EXPECT_EQ(count.load(), c.after);
    }
}

TEST(RefCountTest, SplitInit) {
    SplitRefCount count;
    EXPECT_EQ(SplitRefCountInit(&count, 2, 3, "KConfig", "init", "kfg"), RefCountOk);
    EXPECT_EQ(count.load(), 0x20003);
    // 0x8000 is one more than a half may hold. The refused call must not touch the count, so
    // 0x20003 (2 owners, 3 dependents) from the first call is expected again.
    EXPECT_EQ(SplitRefCountInit(&count, 0x8000, 0, "KConfig", "init", "kfg"), RefCountLimit);
    EXPECT_EQ(count.load(), 0x20003);
    EXPECT_EQ(SplitRefCountInit(&count, 1, 0x8000, "KConfig", "init", "kfg"), RefCountLimit);
    EXPECT_EQ(count.load(), 0x20003);
}

TEST(RefCountTest, ConcurrentAddAndDropDestroyOnce) {
    RefCount count;
    // This first reference is held throughout, so no drop in a worker can reach 0 and each add
    // finds a live count.
    RefCountInit(&count, 1, "Test", "make", nullptr);
    constexpr int kThreads = 8, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&count] {
            for (int i = 0; i < kRounds; ++i) {
                RefCountAdd(&count, "Test");
                RefCountDrop(&count, "Test");
            }
        });
    }
    for (auto &t : threads) t.join();
    // After 8 * 20000 balanced pairs only the first reference is left. A lost update would make
    // this last drop report something other than RefCountDestroy.
    EXPECT_EQ(RefCountDrop(&count, "Test"), RefCountDestroy);
}

TEST(MemoryTest, AllocationFunctions) {
    auto *zero = static_cast<unsigned char *>(MemAllocZero(16, 4));
    ASSERT_NE(zero, nullptr);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(zero[i], 0);
    // Resizing to 0 keeps a valid block rather than freeing it.
    void *tiny = MemResize(zero, 0);
    ASSERT_NE(tiny, nullptr);
    // The resize took over the old block, so only its result is freed.
    MemFree(tiny);
    MemFree(nullptr);
    void *p = MemAlloc(0);
    EXPECT_NE(p, nullptr);
    MemFree(p);
    EXPECT_EQ(MemAlloc(SIZE_MAX), nullptr);
    // The product of the two arguments exceeds SIZE_MAX, so the call must fail rather than return
    // a block of the wrapped size.
    EXPECT_EQ(MemAllocZero(SIZE_MAX / 2, 4), nullptr);
}

}  // namespace
