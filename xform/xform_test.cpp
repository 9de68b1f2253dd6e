/*
 * Checks the bit table over its whole range, the slots for chosen pairs of domain and width, and a
 * function pointer's trip through a data pointer and back.
 */
#include "xform/xform.h"

#include <gtest/gtest.h>

namespace {

TEST(XformShape, LowestSetBitTable) {
    EXPECT_EQ(-1, kXformLowestSetBit[0]);
    for (int v = 1; v < 256; ++v) {
        int bit = kXformLowestSetBit[v];
        ASSERT_GE(bit, 0) << v;
        // Together these two lines prove the answer without recomputing it: the bit is set and no
        // lower one is. For 12 the bit is 2, as 12 & 4 is nonzero and 12 & 3 is zero.
        EXPECT_NE(0, v & (1 << bit)) << v;
        EXPECT_EQ(0, v & ((1 << bit) - 1)) << v;
    }
    EXPECT_EQ(-1, XformLowestSetBit(0));
    EXPECT_EQ(9, XformLowestSetBit(0x0200));
    EXPECT_EQ(31, XformLowestSetBit(0x80000000u));
    EXPECT_EQ(16, XformLowestSetBit(0x00FF0000u));
}

TEST(XformShape, WidthAndTypeSlots) {
    struct Case {
        uint32_t domain, bits;
        int width, slot;
    } cases[] = {
        {vtdUint, 8, 0, 0},   {vtdUint, 16, 1, 1},   {vtdUint, 32, 2, 2},   {vtdUint, 64, 3, 3},
        {vtdInt, 8, 0, 4},    {vtdInt, 64, 3, 7},    {vtdFloat, 32, 2, 10}, {vtdFloat, 64, 3, 11},
        {vtdUint, 0, -1, -1}, {vtdUint, 24, -1, -1}, {vtdUint, 1, -1, -1},  {vtdInt, 128, -1, -1},
        {vtdBool, 8, 0, -1},  {vtdAscii, 8, 0, -1},
    };
    for (const Case &c : cases) {
        // The two slots can differ in kind: 8-bit vtdBool has width slot 0, yet its domain has no
        // block of slots, so its type slot is -1.
        EXPECT_EQ(c.width, XformWidthIndex(c.bits)) << c.bits;
        EXPECT_EQ(c.slot, XformTypeSlot(c.domain, c.bits)) << c.domain << " " << c.bits;
    }
    // The two empty floating-point slots pick nothing.
    const char *table[12] = {"u8",  "u16", "u32",   "u64",   "i8",  "i16",
                             "i32", "i64", nullptr, nullptr, "f32", "f64"};
    EXPECT_EQ(nullptr, XformPickByType(table, VTypeDescriptor{8, 1, vtdFloat}));
    EXPECT_STREQ("f64", XformPickByType(table, VTypeDescriptor{64, 1, vtdFloat}));
    EXPECT_STREQ("i16", XformPickByType(table, VTypeDescriptor{16, 1, vtdInt}));
    // Null by the other route: 12 bits gives -1, so the table is not indexed.
    EXPECT_EQ(nullptr, XformPickByType(table, VTypeDescriptor{12, 1, vtdInt}));
}

int Twice(int v) {
    return 2 * v;
}

TEST(XformShape, RoutineAsSelf) {
    void *self = XformSelfFromRoutine(&Twice);
    EXPECT_EQ(14, XformRoutineFromSelf<int (*)(int)>(self)(7));
}

}  // namespace
