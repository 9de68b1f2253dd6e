#include "xform/rand_4na.h"

#include <gtest/gtest.h>

#include <vector>

#include "testsupport/rc_expect.h"
#include "xform/arith_test_support.h"

namespace {

using namespace xtest;

int64_t ClockZero() {
    return 0;
}
int64_t ClockLate() {
    return 0x7FFFFFFF00000000ll;
}  // low 32 bits 0

class Rand4na : public ::testing::Test {
protected:
    void SetUp() override {
        prev_ = Rand4naClockSet(ClockZero);
        ASSERT_RC(0, m_.Make("PLOVA_SEQ_rand_4na_2na", DescOf<uint8_t>(), {},
                             {Param(DescOf<uint8_t>())}));
        EXPECT_EQ(uint32_t(vftRow), m_.fn.variant);
        EXPECT_EQ(nullptr, m_.fn.self);
        EXPECT_EQ(nullptr, m_.fn.whack);
    }
    void TearDown() override { Rand4naClockSet(prev_); }

    std::vector<uint8_t> Resolve(const std::vector<uint8_t> &codes, int64_t row) {
        std::vector<uint8_t> out;
        uint64_t count = 0;
        EXPECT_RC(0, m_.Row(row, {RowOf(codes)}, &out, &count));
        EXPECT_EQ(codes.size(), count);
        return out;
    }

    Rand4naClock prev_ = nullptr;
    Made m_;
};

TEST_F(Rand4na, Generator) {
    Rand4naSeed(1);
    std::vector<uint32_t> draws;
    for (int i = 0; i < 5; ++i) draws.push_back(Rand4naDraw());
    EXPECT_EQ((std::vector<uint32_t>{41, 18467, 6334, 26500, 19169}), draws);
}

TEST_F(Rand4na, Rows) {
    // Unambiguous codes map straight through and draw nothing.
    Rand4naSeed(12345);
    EXPECT_EQ((std::vector<uint8_t>{0, 1, 2, 3}), Resolve({1, 2, 4, 8}, 77));
    const uint32_t next = Rand4naDraw();
    Rand4naSeed(12345);
    EXPECT_EQ(Rand4naDraw(), next) << "the generator was drawn from";

    EXPECT_TRUE(Resolve({}, 1).empty());
    // Clock 0 and row 1 seed 1: draws 41, 18467, 6334, 26500, 19169, each
    // divided by 32767 / 4 = 8191 for N.
    EXPECT_EQ((std::vector<uint8_t>{0, 2, 0, 3, 2}), Resolve({15, 15, 15, 15, 15}, 1));
    // Only the low 32 bits of the row id and of the clock count.
    EXPECT_EQ((std::vector<uint8_t>{0, 2, 0, 3, 2}), Resolve({15, 15, 15, 15, 15}, 0x100000001ll));
    Rand4naClockSet(ClockLate);
    EXPECT_EQ((std::vector<uint8_t>{0, 2, 0, 3, 2}), Resolve({15, 15, 15, 15, 15}, 1));
    Rand4naClockSet(ClockZero);
    // A N R G N: A makes the seed 1 * 4 + 0 = 4 (draws 51, 17945: N -> 0,
    // R -> its second choice, G); G makes it 4 * 4 + 2 = 18 (draw 97: N -> 0).
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 2, 2, 0}), Resolve({1, 15, 5, 4, 15}, 1));
    // Codes above 15 resolve as N.
    EXPECT_EQ(Resolve({15, 15, 15}, 9), Resolve({16, 200, 255}, 9));
}

TEST_F(Rand4na, LongAmbiguousRowDrawsFromOneSeeding) {
    std::vector<uint8_t> codes(1000, 15);
    codes[0] = 0;  // the dot stands for any base too
    std::vector<uint8_t> got = Resolve(codes, 5);
    Rand4naSeed(5);
    for (size_t i = 0; i < codes.size(); ++i) {
        ASSERT_LE(got[i], 3) << i;
        ASSERT_EQ(Rand4naResolve(15, Rand4naDraw()), got[i]) << i;
    }
}

TEST(Rand4naResolve, TopDrawsTakeTheLastChoice) {
    struct Case {
        uint8_t code;
        uint32_t r;
        uint8_t want;
    } cases[] = {
        {15, 0, 0},     {15, 8190, 0},  {15, 8191, 1},  {15, 32763, 3}, {15, 32764, 3},
        {15, 32767, 3}, {0, 32767, 3},  {5, 16382, 0},  {5, 16383, 2},  {5, 32766, 2},
        {5, 32767, 2},  {7, 32765, 2},  {7, 32766, 2},  {14, 10922, 2}, {1, 32767, 0},
        {8, 0, 3},      {16, 32767, 3}, {255, 8191, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.want, Rand4naResolve(c.code, c.r)) << int(c.code) << " " << c.r;
    // Every code's choices are bases its letter stands for.
    for (int code = 0; code < 16; ++code) {
        const Rand4naEntry &e = kRand4naTable[code];
        ASSERT_GE(e.n, 1);
        ASSERT_LE(e.n, 4);
        for (int k = 0; k < e.n; ++k)
            EXPECT_NE(0, code == 0 || code == 15 ? 1 : code & (1 << e.choice[k])) << code;
    }
}

// One code per byte: a row of narrower elements would be read past its end.
TEST_F(Rand4na, InputOfAnotherWidthRefused) {
    std::vector<uint8_t> packed(2, 0x12);  // four 4-bit elements
    for (uint64_t bits : {4u, 16u}) {
        std::vector<uint8_t> out;
        uint64_t count = 9;
        VRowArg in{4, bits, 0, packed.data(), 0};
        EXPECT_RC(RC(rcXF, rcFunction, rcExecuting, rcParam, rcInvalid),
                  m_.Row(1, {in}, &out, &count))
            << bits;
    }
}

}  // namespace
