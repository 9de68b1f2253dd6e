/*
 * Checks the reductions through their factories: each test makes a function by name from result
 * and parameter types, runs it over vectors and compares the output. Fixed cases cover signedness,
 * NaN, ties, wrapping sums and rounding, while a typed suite compares random data of ten element
 * types with plain loops. The last tests expect the factory itself to refuse, and then look for a
 * null self.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "testsupport/rc_expect.h"
#include "xform/arith_test_support.h"

namespace {

using namespace xtest;

// Makes a new function for one pair of values. The checks are EXPECT because the ASSERT forms need
// a function returning void; after a failed call the zero that out starts with may come back.
template <class T>
T PairCall(const char *name, T a, T b) {
    Made m;
    EXPECT_RC(0, m.Make(name, DescOf<T>(), {}, {Param(DescOf<T>()), Param(DescOf<T>())}));
    std::vector<T> va{a}, vb{b}, out(1);
    EXPECT_RC(0, m.Page(out.data(), 1, {RowOf(va), RowOf(vb)}));
    return out[0];
}

TEST(Reduce, MinMaxCases) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(-1, PairCall<int32_t>("wex_min", -1, 1));
    // Read as signed, 0xFFFFFFFF would be -1 and win the minimum, so this pair shows that the
    // unsigned routine was picked.
    EXPECT_EQ(1u, PairCall<uint32_t>("wex_min", 0xFFFFFFFFu, 1));
    EXPECT_EQ(0xFFFFFFFFu, PairCall<uint32_t>("wex_max", 0xFFFFFFFFu, 1));
    EXPECT_EQ(INT64_MIN, PairCall<int64_t>("wex_min", 5, INT64_MIN));
    // The larger value has a low half of 0, so a comparison of the low 32 bits alone would pick
    // the wrong one.
    EXPECT_EQ(0x100000000ull, PairCall<uint64_t>("wex_max", 0xFFFFFFFFull, 0x100000000ull));
    // A NaN on either side gives b.
    EXPECT_EQ(2.0f, PairCall<float>("wex_max", nan, 2.0f));
    EXPECT_TRUE(std::isnan(PairCall<float>("wex_max", 2.0f, nan)));
    EXPECT_EQ(2.0, PairCall<double>("wex_min", double(nan), 2.0));
    EXPECT_TRUE(std::isnan(PairCall<double>("wex_min", 2.0, double(nan))));
    // Ties give b: -0.0 and 0.0 compare equal.
    EXPECT_TRUE(std::signbit(PairCall<double>("wex_min", 0.0, -0.0)));
    // EXPECT_EQ cannot tell the two zeros apart, hence the look at the sign bit.
    EXPECT_FALSE(std::signbit(PairCall<double>("wex_max", -0.0, 0.0)));
}

template <class T>
class ReduceTyped : public ::testing::Test {};
using ReduceTypes = ::testing::Types<uint8_t, uint16_t, uint32_t, uint64_t, int8_t, int16_t,
                                     int32_t, int64_t, float, double>;
TYPED_TEST_SUITE(ReduceTyped, ReduceTypes);

TYPED_TEST(ReduceTyped, AgainstReference) {
    using T = TypeParam;
    // The seed is fixed by the type, 3 for uint8_t and 4 for int8_t, so a failure can be repeated.
    std::mt19937_64 rng(sizeof(T) * 3 + std::is_signed_v<T>);
    // 257 is one more than a power of two, which leaves a remainder for any loop that works in
    // blocks of 2 to 256 elements.
    constexpr size_t n = 257, L = 5;
    std::vector<T> a(n), b(n), v(n * L), out(n);
    auto draw = [&]() {
        if constexpr (std::is_floating_point_v<T>)
            return T(std::uniform_real_distribution<double>(-1e3, 1e3)(rng));
        else
            return T(rng());
    };
    // Every seventh pair is equal, from index 0 to 252, so ties occur in each type. The floating
    // draws contain no NaN, which lets std::min and std::max serve as the reference.
    for (size_t i = 0; i < n; ++i) a[i] = draw(), b[i] = i % 7 == 0 ? a[i] : draw();
    for (T &x : v) x = draw();
    for (bool is_max : {false, true}) {
        Made m;
        ASSERT_RC(0, m.Make(is_max ? "wex_max" : "wex_min", DescOf<T>(), {},
                            {Param(DescOf<T>()), Param(DescOf<T>())}));
        ASSERT_RC(0, m.Page(out.data(), n, {RowOf(a), RowOf(b)}));
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(is_max ? std::max(a[i], b[i]) : std::min(a[i], b[i]), out[i]) << i;
    }
    Made m;
    ASSERT_RC(0, m.Make("wex_vec_sum", DescOf<T>(), {}, {Param(DescOf<T>(L), VTypedecl{1, L})}));
    ASSERT_RC(0, m.Array(out.data(), v.data(), n));
    for (size_t i = 0; i < n; ++i) {
        T want = 0;
        if constexpr (std::is_integral_v<T>) {
            using U = std::make_unsigned_t<T>;
            // Summing in the unsigned type makes overflow wrap instead of being undefined for the
            // wider signed types. For int8_t, 100 + 100 is 200 here and becomes -56 when cast
            // back.
            U s = 0;
            for (size_t j = 0; j < L; ++j) s = U(s + U(v[i * L + j]));
            want = T(s);
        } else {
            for (size_t j = 0; j < L; ++j) want = T(want + v[i * L + j]);  // rounded per addition
        }
        ASSERT_EQ(want, out[i]) << i;
    }
}

// Each element adds up to 301, which wraps to 45 in eight bits. The extra byte in out keeps 0xEE
// unless more than n sums are written.
TEST(Reduce, VecSumOneSumPerElement) {
    Made m;
    ASSERT_RC(0, m.Make("wex_vec_sum", DescOf<uint8_t>(), {},
                        {Param(DescOf<uint8_t>(4), VTypedecl{1, 4})}));
    for (size_t n : {size_t(1), size_t(3), size_t(1000)}) {
        std::vector<uint8_t> in, out(n + 1, 0xEE);
        for (size_t i = 0; i < n; ++i) in.insert(in.end(), {200, 100, 0, 1});
        ASSERT_RC(0, m.Array(out.data(), in.data(), n));
        EXPECT_EQ(std::vector<uint8_t>(n, 45), std::vector<uint8_t>(out.begin(), out.begin() + n));
        EXPECT_EQ(0xEE, out[n]) << "written past the sums";
    }
}

// The declaration says dimension 1 while the descriptor says 3. Taking the length from the
// declaration would give {1, 2} instead of the two sums.
TEST(Reduce, VecSumOfANamedVectorType) {
    Made m;
    ASSERT_RC(0, m.Make("wex_vec_sum", DescOf<int16_t>(), {},
                        {Param(DescOf<int16_t>(3), VTypedecl{40, 1})}));
    std::vector<int16_t> in{1, 2, 3, -4, -5, -6}, out(2);
    ASSERT_RC(0, m.Array(out.data(), in.data(), 2));
    EXPECT_EQ((std::vector<int16_t>{6, -15}), out);
}

TEST(Reduce, VecSumF32RoundsPerAddition) {
    Made m;
    ASSERT_RC(
        0, m.Make("wex_vec_sum", DescOf<float>(), {}, {Param(DescOf<float>(3), VTypedecl{1, 3})}));
    // 1 + h lies halfway between two floats and rounds to the even one, 1.0f, both times. Adding h
    // + h first, or summing in double, would end at 1 + 2^-23.
    const float h = std::ldexp(1.0f, -24);  // half an ulp of 1.0f
    std::vector<float> in{1.0f, h, h}, out(1);
    ASSERT_RC(0, m.Array(out.data(), in.data(), 1));
    EXPECT_EQ(1.0f, out[0]);
}

// The routines read the inputs' values at the result's width.
TEST(Reduce, InputsOfAnotherWidthRefused) {
    constexpr RC kInvalid = RC(rcWEX, rcFunction, rcConstructing, rcParam, rcInvalid);
    // In the first case only the second input differs, so a check of the first alone would miss
    // it. In the third the bits agree and the dimension does not: 16 bits against 8.
    struct Case {
        const char *name;
        VTypeDescriptor result;
        std::vector<VFunctionParam> params;
    } cases[] = {
        {"wex_min", DescOf<uint16_t>(), {Param(DescOf<uint16_t>()), Param(DescOf<uint8_t>())}},
        {"wex_max", DescOf<uint32_t>(), {Param(DescOf<uint8_t>()), Param(DescOf<uint8_t>())}},
        {"wex_max", DescOf<uint8_t>(2), {Param(DescOf<uint8_t>()), Param(DescOf<uint8_t>())}},
        {"wex_vec_sum", DescOf<uint64_t>(), {Param(DescOf<uint8_t>(4), VTypedecl{1, 4})}},
    };
    for (const Case &c : cases) {
        Made m;
        EXPECT_RC(kInvalid, m.Make(c.name, c.result, {}, c.params)) << c.name;
        EXPECT_EQ(nullptr, m.fn.self) << c.name;
    }
}

TEST(Reduce, TextAndOtherTypesRefused) {
    constexpr RC kInvalid = RC(rcWEX, rcFunction, rcConstructing, rcParam, rcInvalid);
    // The parameters have the result's own type, so the width checks pass and the refusal has to
    // come from the choice of routine.
    for (const char *name : {"wex_vec_sum", "wex_min", "wex_max"})
        for (VTypeDescriptor d :
             {VTypeDescriptor{8, 1, vtdAscii}, VTypeDescriptor{16, 1, vtdFloat},
              VTypeDescriptor{24, 1, vtdUint}, VTypeDescriptor{1, 1, vtdBool}}) {
            Made m;
            EXPECT_RC(kInvalid, m.Make(name, d, {}, {Param(d), Param(d)})) << name;
            EXPECT_EQ(nullptr, m.fn.self);
        }
}

}  // namespace
