#include "runtime/name_list.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class VectorNameListTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(VectorNameListMake(&list_, 4), 0u); }
    void TearDown() override { EXPECT_EQ(VectorNameListRelease(list_), 0u); }
    const NameList *Cast() {
        const NameList *nl = nullptr;
        EXPECT_EQ(VectorNameListCast(list_, &nl), 0u);
        return nl;
    }
    VectorNameList *list_ = nullptr;
};

TEST_F(VectorNameListTest, AppendCountGet) {
    EXPECT_EQ(list_->names.mask, 3u);
    std::vector<std::string> want;
    for (int i = 0; i < 10; ++i) want.push_back("name" + std::to_string(i));
    want.push_back("\xc3\xa9t\xc3\xa9");
    for (const std::string &n : want) ASSERT_EQ(VectorNameListAppend(list_, n.c_str()), 0u);

    const NameList *nl = Cast();
    uint32_t count = 0;
    ASSERT_EQ(NameListCount(nl, &count), 0u);
    ASSERT_EQ(count, want.size());
    for (uint32_t i = 0; i < count; ++i) {
        const char *name = nullptr;
        ASSERT_EQ(NameListGet(nl, i, &name), 0u);
        EXPECT_EQ(std::string(name), want[i]);
        EXPECT_NE(name, want[i].c_str());  // a copy
    }
    const char *name = "x";
    EXPECT_EQ(NameListGet(nl, count, &name),
              RC(rcCont, rcNamelist, rcAccessing, rcParam, rcExcessive));
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(NameListRelease(nl), 0u);
}

TEST_F(VectorNameListTest, AppendRefusals) {
    ASSERT_EQ(VectorNameListAppend(list_, "a"), 0u);
    EXPECT_EQ(VectorNameListAppend(list_, ""),
              RC(rcCont, rcNamelist, rcInserting, rcString, rcEmpty));
    EXPECT_EQ(VectorNameListAppend(list_, nullptr),
              RC(rcCont, rcNamelist, rcInserting, rcString, rcNull));
    EXPECT_EQ(VectorNameListAppend(nullptr, "a"),
              RC(rcCont, rcNamelist, rcInserting, rcSelf, rcNull));
    const NameList *nl = Cast();
    uint32_t count = 0;
    EXPECT_EQ(NameListCount(nl, &count), 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(NameListRelease(nl), 0u);
}

TEST_F(VectorNameListTest, CastOutlivesTheProducer) {
    ASSERT_EQ(VectorNameListAppend(list_, "kept"), 0u);
    const NameList *nl = Cast();
    EXPECT_EQ(nl->refcount.load(), 2);
    EXPECT_EQ(VectorNameListRelease(list_), 0u);
    list_ = nullptr;  // the caller's reference is the last one now
    const char *name = nullptr;
    ASSERT_EQ(NameListGet(nl, 0, &name), 0u);
    EXPECT_STREQ(name, "kept");
    EXPECT_EQ(NameListRelease(nl), 0u);  // frees names and record (leak check)

    const NameList *out = nl;
    EXPECT_EQ(VectorNameListCast(nullptr, &out), RC(rcCont, rcNamelist, rcCasting, rcSelf, rcNull));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(VectorNameListCast(nullptr, nullptr),
              RC(rcCont, rcNamelist, rcCasting, rcParam, rcNull));
}

TEST(VectorNameListMake, Arguments) {
    EXPECT_EQ(VectorNameListMake(nullptr, 0),
              RC(rcCont, rcNamelist, rcConstructing, rcParam, rcNull));
    VectorNameList *list = nullptr;
    ASSERT_EQ(VectorNameListMake(&list, 0), 0u);
    EXPECT_EQ(list->names.mask, 63u);
    EXPECT_EQ(list->dad.refcount.load(), 1);
    EXPECT_EQ(VectorNameListRelease(list), 0u);
    EXPECT_EQ(VectorNameListRelease(nullptr), 0u);
}

// A list of our own that counts its whacks and can be made to fail.
struct CountingList {
    NameList dad;
    int whacks = 0;
    RC whack_rc = 0;
};

RC CountingWhack(NameList *self) {
    CountingList *list = reinterpret_cast<CountingList *>(self);
    ++list->whacks;
    return list->whack_rc;
}
RC CountingCount(const NameList *, uint32_t *count) {
    *count = 3;
    return 0;
}
RC CountingGet(const NameList *, uint32_t, const char **name) {
    *name = "n";
    return 0;
}

const NameListMethods kV1 = {1, 0, CountingWhack, CountingCount, CountingGet};
const NameListMethods kV1Minor = {1, 7, CountingWhack, CountingCount, CountingGet};
const NameListMethods kV0 = {0, 0, CountingWhack, CountingCount, CountingGet};
const NameListMethods kV2 = {2, 0, CountingWhack, CountingCount, CountingGet};

TEST(NameList, InitChecksTheTable) {
    CountingList list;
    EXPECT_EQ(NameListInit(&list.dad, &kV0),
              RC(rcCont, rcNamelist, rcConstructing, rcInterface, rcInvalid));
    EXPECT_EQ(NameListInit(&list.dad, &kV2),
              RC(rcCont, rcNamelist, rcConstructing, rcInterface, rcBadVersion));
    EXPECT_EQ(NameListInit(nullptr, &kV1), RC(rcCont, rcNamelist, rcConstructing, rcSelf, rcNull));
    EXPECT_EQ(NameListInit(&list.dad, nullptr),
              RC(rcCont, rcNamelist, rcConstructing, rcSelf, rcNull));
    ASSERT_EQ(NameListInit(&list.dad, &kV1Minor), 0u);
    EXPECT_EQ(list.dad.refcount.load(), 1);
}

TEST(NameList, ReleaseWhacksAtZero) {
    CountingList list;
    ASSERT_EQ(NameListInit(&list.dad, &kV1), 0u);
    EXPECT_EQ(NameListAddRef(&list.dad), 0u);
    EXPECT_EQ(NameListAddRef(nullptr), 0u);
    EXPECT_EQ(NameListRelease(&list.dad), 0u);
    EXPECT_EQ(list.whacks, 0);
    EXPECT_EQ(NameListRelease(&list.dad), 0u);
    EXPECT_EQ(list.whacks, 1);
    EXPECT_EQ(NameListRelease(nullptr), 0u);
}

TEST(NameList, FailingWhackRevivesTheList) {
    CountingList list;
    ASSERT_EQ(NameListInit(&list.dad, &kV1), 0u);
    list.whack_rc = RC(rcCont, rcNamelist, rcDestroying, rcMemory, rcCorrupt);
    EXPECT_EQ(NameListRelease(&list.dad), list.whack_rc);
    EXPECT_EQ(list.dad.refcount.load(), 1);
    list.whack_rc = 0;
    EXPECT_EQ(NameListRelease(&list.dad), 0u);
    EXPECT_EQ(list.whacks, 2);
}

TEST(NameList, AnotherMajorVersionIsRefused) {
    CountingList list;
    ASSERT_EQ(NameListInit(&list.dad, &kV1), 0u);
    list.dad.vt = &kV2;  // a record of a newer producer
    uint32_t count = 9;
    EXPECT_EQ(NameListCount(&list.dad, &count),
              RC(rcCont, rcNamelist, rcAccessing, rcInterface, rcBadVersion));
    EXPECT_EQ(count, 0u);
    const char *name = "x";
    EXPECT_EQ(NameListGet(&list.dad, 0, &name),
              RC(rcCont, rcNamelist, rcAccessing, rcInterface, rcBadVersion));
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(NameListRelease(&list.dad),
              RC(rcCont, rcNamelist, rcReleasing, rcInterface, rcBadVersion));
    EXPECT_EQ(list.dad.refcount.load(), 1);
    EXPECT_EQ(list.whacks, 0);
}

TEST(NameList, AccessArguments) {
    CountingList list;
    ASSERT_EQ(NameListInit(&list.dad, &kV1), 0u);
    uint32_t count = 9;
    EXPECT_EQ(NameListCount(&list.dad, nullptr),
              RC(rcCont, rcNamelist, rcAccessing, rcParam, rcNull));
    EXPECT_EQ(NameListCount(nullptr, &count), RC(rcCont, rcNamelist, rcAccessing, rcSelf, rcNull));
    EXPECT_EQ(count, 0u);
    const char *name = "x";
    EXPECT_EQ(NameListGet(&list.dad, 0, nullptr),
              RC(rcCont, rcNamelist, rcAccessing, rcParam, rcNull));
    EXPECT_EQ(NameListGet(nullptr, 0, &name), RC(rcCont, rcNamelist, rcAccessing, rcSelf, rcNull));
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(NameListCount(&list.dad, &count), 0u);
    EXPECT_EQ(count, 3u);
}

}  // namespace
