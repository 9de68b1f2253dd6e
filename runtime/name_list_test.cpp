/*
 * Tests name lists from both sides of the function table. The fixture tests use the real
 * VectorNameList on the heap, where the last release frees everything. The NameList tests use
 * CountingList, a stack record whose whack only counts and returns a chosen RC, so that they can
 * look at the record after its destruction was asked for. Out variables start with a value such as
 * 9 or "x" where a test has to show that a failed call clears them.
 */
#include "runtime/name_list.h"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/rc_expect.h"

namespace {

// Each test starts with an empty list in list_ and the one reference it was made with, which
// TearDown gives back. A test that releases it early must set list_ to null, which release
// accepts.
class VectorNameListTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_RC(0u, VectorNameListMake(&list_, 4)); }
    void TearDown() override { EXPECT_RC(0u, VectorNameListRelease(list_)); }
    // Returns a new reference, which the test has to release itself.
    const NameList *Cast() {
        const NameList *nl = nullptr;
        EXPECT_RC(0u, VectorNameListCast(list_, &nl));
        return nl;
    }
    VectorNameList *list_ = nullptr;
};

TEST_F(VectorNameListTest, AppendCountGet) {
    // The mask is the block size less one, here 4 - 1. The eleven names that follow need more than
    // one block.
    EXPECT_EQ(list_->names.mask, 3u);
    std::vector<std::string> want;
    for (int i = 0; i < 10; ++i) want.push_back("name" + std::to_string(i));
    // Names outside ASCII must come back byte for byte.
    want.push_back("\xc3\xa9t\xc3\xa9");
    for (const std::string &n : want) ASSERT_RC(0u, VectorNameListAppend(list_, n.c_str()));

    const NameList *nl = Cast();
    uint32_t count = 0;
    ASSERT_RC(0u, NameListCount(nl, &count));
    ASSERT_EQ(count, want.size());
    for (uint32_t i = 0; i < count; ++i) {
        const char *name = nullptr;
        ASSERT_RC(0u, NameListGet(nl, i, &name));
        EXPECT_EQ(std::string(name), want[i]);
        EXPECT_NE(name, want[i].c_str());  // a copy
    }
    const char *name = "x";
    // With eleven names the valid indexes are 0 to 10, so count is the first one past the end.
    EXPECT_RC(RC(rcCont, rcNamelist, rcAccessing, rcParam, rcExcessive),
              NameListGet(nl, count, &name));
    EXPECT_EQ(name, nullptr);
    EXPECT_RC(0u, NameListRelease(nl));
}

TEST_F(VectorNameListTest, AppendRefusals) {
    ASSERT_RC(0u, VectorNameListAppend(list_, "a"));
    EXPECT_RC(RC(rcCont, rcNamelist, rcInserting, rcString, rcEmpty),
              VectorNameListAppend(list_, ""));
    EXPECT_RC(RC(rcCont, rcNamelist, rcInserting, rcString, rcNull),
              VectorNameListAppend(list_, nullptr));
    EXPECT_RC(RC(rcCont, rcNamelist, rcInserting, rcSelf, rcNull),
              VectorNameListAppend(nullptr, "a"));
    const NameList *nl = Cast();
    uint32_t count = 0;
    EXPECT_RC(0u, NameListCount(nl, &count));
    // The three refused calls must have added nothing to the one name.
    EXPECT_EQ(count, 1u);
    EXPECT_RC(0u, NameListRelease(nl));
}

TEST_F(VectorNameListTest, CastOutlivesTheProducer) {
    ASSERT_RC(0u, VectorNameListAppend(list_, "kept"));
    const NameList *nl = Cast();
    // One reference belongs to list_, the other to the cast.
    EXPECT_EQ(nl->refcount.load(), 2);
    EXPECT_RC(0u, VectorNameListRelease(list_));
    list_ = nullptr;  // the caller's reference is the last one now
    const char *name = nullptr;
    ASSERT_RC(0u, NameListGet(nl, 0, &name));
    EXPECT_STREQ(name, "kept");
    EXPECT_RC(0u, NameListRelease(nl));  // frees names and record (leak check)

    // Starts non-null, so that the refused cast is seen to clear it.
    const NameList *out = nl;
    EXPECT_RC(RC(rcCont, rcNamelist, rcCasting, rcSelf, rcNull), VectorNameListCast(nullptr, &out));
    EXPECT_EQ(out, nullptr);
    EXPECT_RC(RC(rcCont, rcNamelist, rcCasting, rcParam, rcNull),
              VectorNameListCast(nullptr, nullptr));
}

TEST(VectorNameListMake, Arguments) {
    EXPECT_RC(RC(rcCont, rcNamelist, rcConstructing, rcParam, rcNull),
              VectorNameListMake(nullptr, 0));
    VectorNameList *list = nullptr;
    ASSERT_RC(0u, VectorNameListMake(&list, 0));
    // A block size of 0 takes the default of 64, hence the mask 63.
    EXPECT_EQ(list->names.mask, 63u);
    EXPECT_EQ(list->dad.refcount.load(), 1);
    EXPECT_RC(0u, VectorNameListRelease(list));
    EXPECT_RC(0u, VectorNameListRelease(nullptr));
}

// A list of our own that counts its whacks and can be made to fail.
struct CountingList {
    // Must stay first, as CountingWhack casts the NameList pointer back to the whole record.
    NameList dad;
    int whacks = 0;
    RC whack_rc = 0;
};

// Counts before it returns, so failed attempts are included. It frees nothing, because the records
// live on the stack.
RC CountingWhack(NameList *self) {
    CountingList *list = reinterpret_cast<CountingList *>(self);
    ++list->whacks;
    return list->whack_rc;
}
// This and CountingGet give fixed answers without looking at the list, which is enough to show
// that a call went through the table.
RC CountingCount(const NameList *, uint32_t *count) {
    *count = 3;
    return 0;
}
RC CountingGet(const NameList *, uint32_t, const char **name) {
    *name = "n";
    return 0;
}

// The four tables differ only in their version: 1.0 and 1.7 are accepted, majors 0 and 2 are not.
const NameListMethods kV1 = {1, 0, CountingWhack, CountingCount, CountingGet};
const NameListMethods kV1Minor = {1, 7, CountingWhack, CountingCount, CountingGet};
const NameListMethods kV0 = {0, 0, CountingWhack, CountingCount, CountingGet};
const NameListMethods kV2 = {2, 0, CountingWhack, CountingCount, CountingGet};

TEST(NameList, InitChecksTheTable) {
    CountingList list;
    EXPECT_RC(RC(rcCont, rcNamelist, rcConstructing, rcInterface, rcInvalid),
              NameListInit(&list.dad, &kV0));
    EXPECT_RC(RC(rcCont, rcNamelist, rcConstructing, rcInterface, rcBadVersion),
              NameListInit(&list.dad, &kV2));
    EXPECT_RC(RC(rcCont, rcNamelist, rcConstructing, rcSelf, rcNull), NameListInit(nullptr, &kV1));
    EXPECT_RC(RC(rcCont, rcNamelist, rcConstructing, rcSelf, rcNull),
              NameListInit(&list.dad, nullptr));
    ASSERT_RC(0u, NameListInit(&list.dad, &kV1Minor));
    EXPECT_EQ(list.dad.refcount.load(), 1);
}

// Init and AddRef make two references, so the first release leaves whacks at 0 and just the second
// one destroys.
TEST(NameList, ReleaseWhacksAtZero) {
    CountingList list;
    ASSERT_RC(0u, NameListInit(&list.dad, &kV1));
    EXPECT_RC(0u, NameListAddRef(&list.dad));
    EXPECT_RC(0u, NameListAddRef(nullptr));
    EXPECT_RC(0u, NameListRelease(&list.dad));
    EXPECT_EQ(list.whacks, 0);
    EXPECT_RC(0u, NameListRelease(&list.dad));
    EXPECT_EQ(list.whacks, 1);
    EXPECT_RC(0u, NameListRelease(nullptr));
}

// The first release reaches whack, which fails, and the count returns from 0 to 1. The second
// release therefore gets to whack again, which makes two calls in all.
TEST(NameList, FailingWhackRevivesTheList) {
    CountingList list;
    ASSERT_RC(0u, NameListInit(&list.dad, &kV1));
    list.whack_rc = RC(rcCont, rcNamelist, rcDestroying, rcMemory, rcCorrupt);
    EXPECT_RC(list.whack_rc, NameListRelease(&list.dad));
    EXPECT_EQ(list.dad.refcount.load(), 1);
    list.whack_rc = 0;
    EXPECT_RC(0u, NameListRelease(&list.dad));
    EXPECT_EQ(list.whacks, 2);
}

TEST(NameList, AnotherMajorVersionIsRefused) {
    CountingList list;
    ASSERT_RC(0u, NameListInit(&list.dad, &kV1));
    // Exchanged after the init, since NameListInit itself would refuse this table.
    list.dad.vt = &kV2;  // a record of a newer producer
    uint32_t count = 9;
    EXPECT_RC(RC(rcCont, rcNamelist, rcAccessing, rcInterface, rcBadVersion),
              NameListCount(&list.dad, &count));
    EXPECT_EQ(count, 0u);
    const char *name = "x";
    EXPECT_RC(RC(rcCont, rcNamelist, rcAccessing, rcInterface, rcBadVersion),
              NameListGet(&list.dad, 0, &name));
    EXPECT_EQ(name, nullptr);
    EXPECT_RC(RC(rcCont, rcNamelist, rcReleasing, rcInterface, rcBadVersion),
              NameListRelease(&list.dad));
    // The release put the count back and did not call whack through a table it does not know.
    EXPECT_EQ(list.dad.refcount.load(), 1);
    EXPECT_EQ(list.whacks, 0);
}

TEST(NameList, AccessArguments) {
    CountingList list;
    ASSERT_RC(0u, NameListInit(&list.dad, &kV1));
    uint32_t count = 9;
    EXPECT_RC(RC(rcCont, rcNamelist, rcAccessing, rcParam, rcNull),
              NameListCount(&list.dad, nullptr));
    EXPECT_RC(RC(rcCont, rcNamelist, rcAccessing, rcSelf, rcNull), NameListCount(nullptr, &count));
    EXPECT_EQ(count, 0u);
    const char *name = "x";
    EXPECT_RC(RC(rcCont, rcNamelist, rcAccessing, rcParam, rcNull),
              NameListGet(&list.dad, 0, nullptr));
    EXPECT_RC(RC(rcCont, rcNamelist, rcAccessing, rcSelf, rcNull), NameListGet(nullptr, 0, &name));
    EXPECT_EQ(name, nullptr);
    EXPECT_RC(0u, NameListCount(&list.dad, &count));
    // The 3 comes from CountingCount, so the valid call did reach the table.
    EXPECT_EQ(count, 3u);
}

}  // namespace
