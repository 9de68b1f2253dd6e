/*
 * Tests the diff, sum, bit_or and trim functions by making them from type descriptors and
 * constants, then calling them on plain vectors. In the diff and sum tests, one input goes through
 * Array and two or more through Page; bit_or and trim go through Row and hand back bytes with an
 * element count. Hand-worked cases fix the edge behaviour, and a typed suite compares diff and sum
 * with a plain reference over random data. A last test looks up the exported factories by name.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "testsupport/rc_expect.h"
#include "xform/arith_test_support.h"

namespace {

using namespace xtest;

// Compared as a whole code, so a refusal for some other reason fails the test.
constexpr RC kTypeIncorrect = RC(rcXF, rcFunction, rcConstructing, rcType, rcIncorrect);

// ---- diff and sum: the Part's cases ----

TEST(ArithDiffSum, Cases) {
    {  // diff#1<1> over I32 10 gives 9.
        Made m;
        ASSERT_RC(0, m.Make("wex_diff", DescOf<int32_t>(), {ConstOf<int32_t>({1})},
                            {Param(DescOf<int32_t>())}));
        // INT32_MIN - 1 must wrap to INT32_MAX, as integer arithmetic is done unsigned.
        std::vector<int32_t> in{10, INT32_MIN}, out(2);
        ASSERT_RC(0, m.Array(out.data(), in.data(), 2));
        EXPECT_EQ((std::vector<int32_t>{9, INT32_MAX}), out);
    }
    {  // U8 3 - 5 wraps to 254.
        Made m;
        ASSERT_RC(0, m.Make("wex_diff", DescOf<uint8_t>(), {},
                            {Param(DescOf<uint8_t>()), Param(DescOf<uint8_t>())}));
        std::vector<uint8_t> a{3, 9}, b{5, 1}, out(2);
        ASSERT_RC(0, m.Page(out.data(), 2, {RowOf(a), RowOf(b)}));
        EXPECT_EQ((std::vector<uint8_t>{254, 8}), out);
    }
    {  // diff with k = 0 over one input copies it; so does a k of 0.0.
        // The constant need not have the argument's type: a double serves an I16 function. -0.0
        // has its sign bit set, so the zero check has to compare numbers; testing the bit pattern
        // would miss it.
        for (auto k : {ConstOf<int16_t>({0}), ConstOf<double>({-0.0})}) {
            Made m;
            ASSERT_RC(0, m.Make("wex_diff", DescOf<int16_t>(), {k}, {Param(DescOf<int16_t>())}));
            // A zero k needs no state, so the function is made without self.
            EXPECT_EQ(nullptr, m.fn.self);
            std::vector<int16_t> in{7, -3, 12}, out(3);
            ASSERT_RC(0, m.Array(out.data(), in.data(), 3));
            EXPECT_EQ(in, out);
        }
    }
    {  // diff with two constants counts as no k.
        // 10 - 3 stays 7. Had either constant been used as k, the result would be 3 or 2.
        Made m;
        ASSERT_RC(
            0, m.Make("wex_diff", DescOf<int32_t>(), {ConstOf<int32_t>({4}), ConstOf<int32_t>({5})},
                      {Param(DescOf<int32_t>()), Param(DescOf<int32_t>())}));
        std::vector<int32_t> a{10}, b{3}, out(1);
        ASSERT_RC(0, m.Page(out.data(), 1, {RowOf(a), RowOf(b)}));
        EXPECT_EQ(7, out[0]);
    }
    {  // Three I16 inputs 30000 + 30000 + 10000 wrap to 4464.
        Made m;
        ASSERT_RC(0, m.Make("wex_sum", DescOf<int16_t>(), {},
                            {Param(DescOf<int16_t>()), Param(DescOf<int16_t>()),
                             Param(DescOf<int16_t>())}));
        // The true total is 70000; less 65536 that leaves 4464.
        std::vector<int16_t> a{30000}, b{30000}, c{10000}, out(1);
        ASSERT_RC(0, m.Page(out.data(), 1, {RowOf(a), RowOf(b), RowOf(c)}));
        EXPECT_EQ(4464, out[0]);
    }
    {  // Page rows are read at each input's first element and written at the
       // result's.
        Made m;
        ASSERT_RC(0, m.Make("wex_sum", DescOf<uint32_t>(), {ConstOf<uint32_t>({100})},
                            {Param(DescOf<uint32_t>()), Param(DescOf<uint32_t>())}));
        // From a's offset 2 and b's offset 1 the sums are 1 + 10 + 100 = 111 and 2 + 20 + 100 =
        // 122. The 9s on both sides of the result show that nothing outside the two elements is
        // written.
        std::vector<uint32_t> a{0, 0, 1, 2}, b{0, 10, 20}, out{9, 9, 9, 9};
        ASSERT_RC(0, m.Page(out.data(), 2, {RowOf(a, 2), RowOf(b, 1)}, 1));
        EXPECT_EQ((std::vector<uint32_t>{9, 111, 122, 9}), out);
    }
}

TEST(ArithDiffSum, TypesRefused) {
    struct Case {
        const char *name;
        VTypeDescriptor result, arg;
    } cases[] = {
        {"wex_diff", DescOf<uint8_t>(4), DescOf<uint8_t>(4)},  // a vector argument
        {"wex_sum", DescOf<uint8_t>(4), DescOf<uint8_t>(4)},
        {"wex_diff", VTypeDescriptor{8, 1, vtdAscii}, DescOf<uint8_t>()},  // a text result
        {"wex_sum", VTypeDescriptor{8, 1, vtdAscii}, DescOf<uint8_t>()},
        {"wex_diff", DescOf<uint32_t>(), VTypeDescriptor{24, 1, vtdUint}},  // no such width
        {"wex_sum", DescOf<uint32_t>(), VTypeDescriptor{16, 1, vtdFloat}},  // an empty slot
        {"wex_trim", DescOf<uint8_t>(4), DescOf<uint8_t>(4)},
    };
    for (const Case &c : cases) {
        Made m;
        // All cases get two constants and two parameters, so trim receives the alignment and value
        // it expects and is refused for its types, not for a missing constant.
        EXPECT_RC(kTypeIncorrect,
                  m.Make(c.name, c.result, {ConstOf<uint8_t>({0}), ConstOf<uint8_t>({0})},
                         {Param(c.arg), Param(c.arg)}))
            << c.name;
        // A refused Make must leave no state behind in self.
        EXPECT_EQ(nullptr, m.fn.self);
    }
}

// The routines read every input and write the result at the first
// argument's width: schema text declaring another width for the result or a
// later input would have them run past a buffer.
TEST(ArithDiffSum, WidthsOtherThanTheFirstArgumentsRefused) {
    // In these cases the types are valid one by one, and it is the mismatch with the first
    // argument's width that must be caught. The last sum case puts the mismatch in the third
    // input, so checking just the first two would let it through.
    struct Case {
        const char *name;
        VTypeDescriptor result;
        std::vector<VFunctionParam> params;
    } cases[] = {
        {"wex_diff", DescOf<uint8_t>(), {Param(DescOf<uint32_t>())}},  // writes 4 bytes each
        {"wex_sum", DescOf<uint64_t>(), {Param(DescOf<uint32_t>())}},  // copies 8 bytes each
        {"wex_diff", DescOf<int16_t>(), {Param(DescOf<int8_t>())}},    // copies past the input
        // b read at 32 bits:
        {"wex_sum", DescOf<uint32_t>(), {Param(DescOf<uint32_t>()), Param(DescOf<uint16_t>())}},
        {"wex_diff", DescOf<int32_t>(), {Param(DescOf<int32_t>()), Param(DescOf<int32_t>(2))}},
        {"wex_sum",
         DescOf<float>(),
         {Param(DescOf<float>()), Param(DescOf<float>()), Param(DescOf<uint8_t>())}},
    };
    for (const Case &c : cases) {
        // The refusal has to hold with and without a constant. k is 1 because a k of 0 counts as
        // none and would repeat the other pass.
        for (bool with_k : {false, true}) {
            Made m;
            std::vector<Const> consts;
            if (with_k) consts.push_back(ConstOf<uint8_t>({1}));
            EXPECT_RC(kTypeIncorrect, m.Make(c.name, c.result, consts, c.params))
                << c.name << " " << c.params.size() << " k " << with_k;
            EXPECT_EQ(nullptr, m.fn.self);
        }
    }
}

// ---- diff and sum: every type against a plain reference ----

template <class T>
T Random(std::mt19937_64 &rng) {
    // The bounded range keeps NaN and infinity out, as a NaN would fail ASSERT_EQ even when the
    // function is right. Integers take the low bits of the draw and so cover the whole range.
    if constexpr (std::is_floating_point_v<T>)
        return T(std::uniform_real_distribution<double>(-1e6, 1e6)(rng));
    else
        return T(rng());
}

template <class T>
class ArithTyped : public ::testing::Test {};
using ArithTypes = ::testing::Types<uint8_t, uint16_t, uint32_t, uint64_t, int8_t, int16_t, int32_t,
                                    int64_t, float, double>;
TYPED_TEST_SUITE(ArithTyped, ArithTypes);

// The reference: integers in unsigned arithmetic of T's width; floating
// point in double, stored where the function stores.
template <class T>
T RefAdd(T a, T b) {
    using U = std::make_unsigned_t<std::conditional_t<std::is_integral_v<T>, T, int>>;
    // For I16, 30000 + 30000 is 60000 unsigned and comes back as -5536. U is a placeholder for
    // floating-point types, where make_unsigned would not compile; their branch does not use it.
    if constexpr (std::is_integral_v<T>)
        return T(U(U(a) + U(b)));
    else
        return T(double(a) + double(b));
}

TYPED_TEST(ArithTyped, DiffAndSumMatchReference) {
    using T = TypeParam;
    std::mt19937_64 rng(7);
    constexpr size_t n = 300;
    std::vector<T> a(n), b(n), c(n), out(n);
    for (size_t i = 0; i < n; ++i)
        a[i] = Random<T>(rng), b[i] = Random<T>(rng), c[i] = Random<T>(rng);
    // Setting the low bit makes an integer k odd and so never zero, which would drop the constant.
    // 0.1 has no exact binary form, so the floating-point runs involve real rounding.
    const T k = std::is_floating_point_v<T> ? T(0.1) : T(rng() | 1);
    const VFunctionParam p = Param(DescOf<T>());

    {  // a - b - k
        Made m;
        ASSERT_RC(0, m.Make("wex_diff", DescOf<T>(), {ConstOf<T>({k})}, {p, p}));
        ASSERT_RC(0, m.Page(out.data(), n, {RowOf(a), RowOf(b)}));
        for (size_t i = 0; i < n; ++i) {
            // For floating point the whole of a - b - k is worked in double and rounded to T once;
            // rounding after a - b as well could change the last bit.
            T want;
            if constexpr (std::is_integral_v<T>)
                want = RefAdd<T>(RefAdd<T>(a[i], T(-b[i])), T(-k));
            else
                want = T((double(a[i]) - double(b[i])) - double(k));
            ASSERT_EQ(want, out[i]) << i;
        }
    }
    {  // a - k
        Made m;
        ASSERT_RC(0, m.Make("wex_diff", DescOf<T>(), {ConstOf<T>({k})}, {p}));
        ASSERT_RC(0, m.Array(out.data(), a.data(), n));
        for (size_t i = 0; i < n; ++i) {
            T want = std::is_integral_v<T> ? RefAdd<T>(a[i], T(-k)) : T(double(a[i]) - double(k));
            ASSERT_EQ(want, out[i]) << i;
        }
    }
    {  // (a + b) + k stored, then + c stored
        Made m;
        ASSERT_RC(0, m.Make("wex_sum", DescOf<T>(), {ConstOf<T>({k})}, {p, p, p}));
        ASSERT_RC(0, m.Page(out.data(), n, {RowOf(a), RowOf(b), RowOf(c)}));
        for (size_t i = 0; i < n; ++i) {
            // Kept as a T on purpose: the sum of the first two inputs and k is stored before c is
            // added, so for float there are two roundings, and the reference must round at the
            // same places.
            T first;
            if constexpr (std::is_integral_v<T>)
                first = RefAdd<T>(RefAdd<T>(a[i], b[i]), k);
            else
                first = T((double(a[i]) + double(b[i])) + double(k));
            ASSERT_EQ(RefAdd<T>(first, c[i]), out[i]) << i;
        }
    }
    {  // a + b, and a + k
        Made two, one;
        ASSERT_RC(0, two.Make("wex_sum", DescOf<T>(), {}, {p, p}));
        ASSERT_RC(0, two.Page(out.data(), n, {RowOf(a), RowOf(b)}));
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(RefAdd<T>(a[i], b[i]), out[i]) << i;
        // One input with k is also a single addition, so the same reference applies with k in b's
        // place.
        ASSERT_RC(0, one.Make("wex_sum", DescOf<T>(), {ConstOf<T>({k})}, {p}));
        ASSERT_RC(0, one.Array(out.data(), a.data(), n));
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(RefAdd<T>(a[i], k), out[i]) << i;
    }
}

// Single-precision sums keep their store points: (a + b) + k is rounded
// once, not after a + b.
TEST(ArithDiffSum, FloatStorePoints) {
    // In float, 1 + 2^-24 is a tie that rounds to even, back to 1, and adding k does the same
    // again, giving 1. In double the sum is 1 + 2^-23, which float holds exactly. The two results
    // differ, so the test can tell where the rounding happens.
    const float a = 1.0f, b = std::ldexp(1.0f, -24), k = b;  // half an ulp of 1.0f each
    Made m;
    const VFunctionParam p = Param(DescOf<float>());
    ASSERT_RC(0, m.Make("wex_sum", DescOf<float>(), {ConstOf<float>({k})}, {p, p}));
    std::vector<float> va{a}, vb{b}, out(1);
    ASSERT_RC(0, m.Page(out.data(), 1, {RowOf(va), RowOf(vb)}));
    EXPECT_EQ(float((double(a) + double(b)) + double(k)), out[0]);
    EXPECT_NE(float(a + b) + k, out[0]) << "rounded after a + b";
}

// ---- bit_or ----

TEST(ArithBitOr, Rows) {
    // The longer row sets the length whichever argument it is. Right-aligned, {1, 2} lies over the
    // last two of {4, 8, 16}: 4, 8|1 = 9, 16|2 = 18. Left-aligned it lies over the first two: 4|1
    // = 5, 8|2 = 10, 16. An empty row leaves the other unchanged.
    struct Case {
        uint8_t align;
        std::vector<uint8_t> a, b, want;
    } cases[] = {
        {1, {1, 2}, {4, 8, 16}, {4, 9, 18}},
        {0, {1, 2}, {4, 8, 16}, {5, 10, 16}},
        {1, {4, 8, 16}, {1, 2}, {4, 9, 18}},
        {0, {}, {4, 8}, {4, 8}},
        {1, {7}, {}, {7}},
        {2, {1, 2}, {4, 8, 16}, {5, 10, 16}},  // any align but 1 aligns left
        {0, {}, {}, {}},
    };
    for (const Case &c : cases) {
        Made m;
        ASSERT_RC(0, m.Make("wex_bit_or", DescOf<uint8_t>(), {ConstOf<uint8_t>({c.align})},
                            {Param(DescOf<uint8_t>()), Param(DescOf<uint8_t>())}));
        // A vftDetRow function, unlike the vftRow of the row-id functions; the Row helper serves
        // both.
        ASSERT_EQ(uint32_t(vftDetRow), m.fn.variant);
        std::vector<uint8_t> out;
        uint64_t count = 0;
        ASSERT_RC(0, m.Row(3, {RowOf(c.a), RowOf(c.b)}, &out, &count));
        EXPECT_EQ(c.want.size(), count);
        // Elements are single bytes here, so the raw output compares directly; the I32 trim cases
        // below need As first.
        EXPECT_EQ(c.want, out) << int(c.align);
    }
}

// ---- trim ----

TEST(ArithTrim, Rows) {
    // Alignment 0 trims the start and 1 trims the end. In {0, 0, 5, 0} the zeros at the other end
    // stay, so the results are {5, 0} and {0, 0, 5}. A row made up entirely of the value becomes
    // empty.
    struct Case {
        uint8_t align;
        std::vector<int32_t> in, want;
    } cases[] = {
        {0, {0, 0, 5, 0}, {5, 0}},
        {1, {0, 0, 5, 0}, {0, 0, 5}},
        {0, {0, 0}, {}},
        {1, {0, 0}, {}},
        {0, {}, {}},
        {0, {3, 0}, {3, 0}},
    };
    for (const Case &c : cases) {
        Made m;
        // The constants go by position: the alignment first, then the value to trim, in the
        // argument's own type.
        ASSERT_RC(0, m.Make("wex_trim", DescOf<int32_t>(),
                            {ConstOf<uint8_t>({c.align}), ConstOf<int32_t>({0})},
                            {Param(DescOf<int32_t>())}));
        std::vector<uint8_t> out;
        uint64_t count = 0;
        ASSERT_RC(0, m.Row(1, {RowOf(c.in)}, &out, &count));
        EXPECT_EQ(c.want.size(), count);
        EXPECT_EQ(c.want, As<int32_t>(out));
    }
}

// Comparing bytes would get the first two cases wrong: -0.0 and 0.0 differ in the sign bit, so all
// 3 elements would stay, while the two NaNs have equal bits and would be trimmed, leaving 1.
TEST(ArithTrim, FloatValuesCompareAsNumbers) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float val;
        std::vector<float> in;
        size_t left;
    } cases[] = {
        {0.0f, {-0.0f, 0.0f, 1.5f}, 1},  // -0.0 equals 0.0
        {nan, {nan, nan, 1.5f}, 3},      // a NaN never matches
        {2.5f, {2.5f, 2.5f, 2.5f}, 0},
    };
    for (const Case &c : cases) {
        Made m;
        ASSERT_RC(
            0, m.Make("wex_trim", DescOf<float>(), {ConstOf<uint8_t>({0}), ConstOf<float>({c.val})},
                      {Param(DescOf<float>())}));
        std::vector<uint8_t> out;
        uint64_t count = 0;
        ASSERT_RC(0, m.Row(1, {RowOf(c.in)}, &out, &count));
        EXPECT_EQ(c.left, count);
    }
}

// The text constant has the same 8-bit width as the argument, so a width check alone would accept
// it; the domain must match too.
TEST(ArithTrim, ValueOfAnotherTypeRefused) {
    Made m;
    EXPECT_RC(kTypeIncorrect,
              m.Make("wex_trim", DescOf<uint8_t>(),
                     {ConstOf<uint8_t>({0}), Const{VTypeDescriptor{8, 1, vtdAscii}, {'a'}, 1}},
                     {Param(DescOf<uint8_t>())}));
}

}  // namespace

namespace {

// Every export of these functions is found by name in this executable and
// describes a factory of interface 1.0, with no self of its own.
TEST(ArithExports, FoundByName) {
    // Looking names up as strings turns a renamed or dropped export into a null factory reported
    // here by name. A new function has to be added to the list to be covered.
    const char *names[] = {
        "wex_diff",
        "wex_sum",
        "wex_bit_or",
        "wex_trim",
        "wex_deriv",
        "wex_integral",
        "wex_delta",
        "wex_undelta",
        "wex_add_row_id",
        "wex_subtract_row_id",
        "wex_cut",
        "wex_paste",
        "wex_echo",
        "wex_exists",
        "wex_map",
        "wex_vec_sum",
        "wex_min",
        "wex_max",
        "PLOVA_SEQ_rand_4na_2na",
    };
    for (const char *name : names) {
        VFactoryDescriptor d = xtest::Describe(name);
        EXPECT_NE(nullptr, d.factory) << name;
        EXPECT_EQ(0x01000000u, d.interface_version) << name;
        // With no self there is nothing for the descriptor to release, so whack is null as well.
        EXPECT_EQ(nullptr, d.self) << name;
        EXPECT_EQ(nullptr, d.whack) << name;
    }
    // Only a write-side expression names the subtracting function this way.
    EXPECT_EQ(nullptr, xtest::Describe("wex_sub_row_id").factory);
}

}  // namespace
