/*
 * Drives the running-difference and row-id functions through their factories: Make either refuses
 * a combination of types or yields a function, which Page, Array or Row then calls on plain
 * vectors. Fixed cases pin wrapping, row offsets and empty input. Random cases run a function and
 * then its inverse, comparing the middle values with separately computed arithmetic and the final
 * ones with the input. The generators have fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "testsupport/rc_expect.h"
#include "xform/arith_test_support.h"

namespace {

using namespace xtest;

// Repeats the code the factories return, whose own constant is local to their source file; the two
// must stay equal.
constexpr RC kTypeIncorrect = RC(rcXF, rcFunction, rcConstructing, rcType, rcIncorrect);

TEST(ArithRunning, Cases) {
    const VFunctionParam p = Param(DescOf<int32_t>());
    {  // deriv {5, 7, 4} -> {5, 2, -3}; integral back; rows at their first elements.
        Made d, i;
        ASSERT_RC(0, d.Make("wex_deriv", DescOf<int32_t>(), {}, {p}));
        ASSERT_RC(0, i.Make("wex_integral", DescOf<int32_t>(), {}, {p}));
        // The 99 ahead of the row and the -1 ahead of the result are guards. Ignoring the input
        // offset would give 99 first, and ignoring the result offset would overwrite the -1.
        std::vector<int32_t> in{99, 5, 7, 4}, mid{-1, -1, -1, -1}, out(3);
        ASSERT_RC(0, d.Page(mid.data(), 3, {RowOf(in, 1)}, 1));
        EXPECT_EQ((std::vector<int32_t>{-1, 5, 2, -3}), mid);
        ASSERT_RC(0, i.Page(out.data(), 3, {RowOf(mid, 1)}));
        EXPECT_EQ((std::vector<int32_t>{5, 7, 4}), out);
        // n = 0 writes nothing; n = 1 copies the first element.
        std::vector<int32_t> one{8}, o{-1, -1};
        ASSERT_RC(0, d.Page(o.data(), 0, {RowOf(one)}));
        EXPECT_EQ((std::vector<int32_t>{-1, -1}), o);
        ASSERT_RC(0, d.Page(o.data(), 1, {RowOf(one)}));
        EXPECT_EQ(8, o[0]);
    }
    {  // delta of I8 {100, -100} -> {100, 56}; undelta back.
        const VFunctionParam p8 = Param(DescOf<int8_t>());
        Made d, u;
        ASSERT_RC(0, d.Make("wex_delta", DescOf<int8_t>(), {}, {p8}));
        ASSERT_RC(0, u.Make("wex_undelta", DescOf<int8_t>(), {}, {p8}));
        // -100 - 100 is -200, which wraps to 56 in 8 bits; going back, 100 + 56 is 156, which
        // wraps to -100.
        std::vector<int8_t> in{100, -100}, mid(2), out(2);
        ASSERT_RC(0, d.Array(mid.data(), in.data(), 2));
        EXPECT_EQ((std::vector<int8_t>{100, 56}), mid);
        ASSERT_RC(0, u.Array(out.data(), mid.data(), 2));
        EXPECT_EQ(in, out);
    }
}

// The first four cases fail on the result's domain, which must be vtdInt. The I32 pair fails on
// its dimension, and the last case on 24 bits, a width with no table entry.
TEST(ArithRunning, UnsignedAndVectorTypesRefused) {
    struct Case {
        const char *name;
        VTypeDescriptor result, arg;
    } cases[] = {
        {"wex_deriv", DescOf<uint32_t>(), DescOf<uint32_t>()},
        {"wex_integral", DescOf<uint8_t>(), DescOf<uint8_t>()},
        {"wex_delta", DescOf<double>(), DescOf<double>()},
        {"wex_undelta", DescOf<uint64_t>(), DescOf<uint64_t>()},
        {"wex_deriv", DescOf<int32_t>(2), DescOf<int32_t>(2)},
        {"wex_undelta", DescOf<int32_t>(), VTypeDescriptor{24, 1, vtdInt}},
    };
    for (const Case &c : cases) {
        Made m;
        EXPECT_RC(kTypeIncorrect, m.Make(c.name, c.result, {}, {Param(c.arg)})) << c.name;
    }
}

// The routines write the result at the argument's width.
TEST(ArithRunning, ResultOfAnotherWidthRefused) {
    // Accepting I64 to I8 would store 8 bytes for each 1-byte result element. The last case has
    // matching element widths but a result of 2 x 32 bits against an argument of 32.
    struct Case {
        const char *name;
        VTypeDescriptor result, arg;
    } cases[] = {
        {"wex_deriv", DescOf<int8_t>(), DescOf<int64_t>()},
        {"wex_integral", DescOf<int16_t>(), DescOf<int32_t>()},
        {"wex_delta", DescOf<int8_t>(), DescOf<int16_t>()},
        {"wex_undelta", DescOf<int32_t>(), DescOf<int64_t>()},
        {"wex_undelta", DescOf<int32_t>(2), DescOf<int32_t>()},
    };
    for (const Case &c : cases) {
        Made m;
        EXPECT_RC(kTypeIncorrect, m.Make(c.name, c.result, {}, {Param(c.arg)})) << c.name;
    }
}

// Typed over the signed widths alone, since the factories refuse an unsigned result.
template <class T>
class ArithRunningTyped : public ::testing::Test {};
using SignedTypes = ::testing::Types<int8_t, int16_t, int32_t, int64_t>;
TYPED_TEST_SUITE(ArithRunningTyped, SignedTypes);

// Random values over the whole range wrap and come back exactly.
TYPED_TEST(ArithRunningTyped, InversePairs) {
    using T = TypeParam;
    std::mt19937_64 rng(sizeof(T));
    constexpr size_t n = 1000;
    std::vector<T> in(n), mid(n), out(n);
    // The cast keeps the low bits of a 64-bit draw, so values cover T's full range and many
    // differences overflow.
    for (T &v : in) v = T(rng());
    const VFunctionParam p = Param(DescOf<T>());
    // page selects the call that matches the variant the factory sets: rows for deriv and
    // integral, a flat array for delta and undelta.
    struct Pair {
        const char *fwd, *back;
        bool page;
    } pairs[] = {{"wex_deriv", "wex_integral", true}, {"wex_delta", "wex_undelta", false}};
    for (const Pair &pr : pairs) {
        Made f, b;
        ASSERT_RC(0, f.Make(pr.fwd, DescOf<T>(), {}, {p}));
        ASSERT_RC(0, b.Make(pr.back, DescOf<T>(), {}, {p}));
        if (pr.page) {
            ASSERT_RC(0, f.Page(mid.data(), n, {RowOf(in)}));
            ASSERT_RC(0, b.Page(out.data(), n, {RowOf(mid)}));
        } else {
            ASSERT_RC(0, f.Array(mid.data(), in.data(), n));
            ASSERT_RC(0, b.Array(out.data(), mid.data(), n));
        }
        using U = std::make_unsigned_t<T>;
        // Starts at 1 because element 0 is copied, not differenced. Subtracting in U avoids signed
        // overflow, and the outer U cuts the promoted result back to T's width.
        for (size_t i = 1; i < n; ++i) ASSERT_EQ(T(U(U(in[i]) - U(in[i - 1]))), mid[i]) << i;
        EXPECT_EQ(in, out) << pr.fwd;
    }
}

// ---- row id ----

template <class T>
std::vector<T> RowIdCall(const char *name, const std::vector<T> &in, int64_t row) {
    Made m;
    // EXPECT rather than ASSERT here, as gtest's ASSERT macros need a function returning void.
    EXPECT_RC(0, m.Make(name, DescOf<T>(), {}, {Param(DescOf<T>())}));
    EXPECT_EQ(uint32_t(vftRow), m.fn.variant);
    // Row hands back raw bytes and an element count; the count is checked against the input before
    // As rebuilds the values.
    std::vector<uint8_t> out;
    uint64_t count = 0;
    EXPECT_RC(0, m.Row(row, {RowOf(in)}, &out, &count));
    EXPECT_EQ(in.size(), count);
    return As<T>(out);
}

TEST(ArithRowId, EveryWidth) {
    EXPECT_EQ((std::vector<int64_t>{7, 17}), RowIdCall<int64_t>("wex_add_row_id", {0, 10}, 7));
    EXPECT_EQ((std::vector<uint32_t>{12}), RowIdCall<uint32_t>("wex_add_row_id", {5}, 7));
    // The row id is taken modulo 2^width.
    EXPECT_EQ((std::vector<uint32_t>{3, 0xFFFFFFFFu}),
              RowIdCall<uint32_t>("wex_add_row_id", {0xFFFFFFFEu, 0xFFFFFFFAu}, 0x100000005ll));
    // 0xFFFF + 2 is 0x10001, of which 16 bits keep 1; below, 1 - 2 in 8 bits gives 0xFF.
    EXPECT_EQ((std::vector<uint16_t>{1}), RowIdCall<uint16_t>("wex_add_row_id", {0xFFFF}, 2));
    EXPECT_EQ((std::vector<uint8_t>{0xFF}), RowIdCall<uint8_t>("wex_subtract_row_id", {1}, 2));
    EXPECT_EQ((std::vector<int64_t>{INT64_MAX}),
              RowIdCall<int64_t>("wex_subtract_row_id", {INT64_MIN}, 1));
    // An empty row is a valid input and gives an empty row, not an error.
    EXPECT_TRUE(RowIdCall<uint32_t>("wex_add_row_id", {}, 9).empty());

    for (int width : {8, 16, 32, 64}) {
        std::mt19937_64 rng(width);
        std::vector<uint64_t> in(50);
        for (uint64_t &v : in) v = rng();
        // The row id is any 64-bit pattern, negative ones included, so the reduction modulo
        // 2^width is exercised at the narrow widths.
        const int64_t row = int64_t(rng());
        // Calls the named function at the current width and widens the results to 64 bits without
        // sign extension, so one comparison below serves all four widths.
        auto run = [&](const char *name, const std::vector<uint64_t> &v) {
            std::vector<uint64_t> back(v.size());
            switch (width) {
            case 8: {
                auto r = RowIdCall<uint8_t>(name, {v.begin(), v.end()}, row);
                std::copy(r.begin(), r.end(), back.begin());
                break;
            }
            case 16: {
                auto r = RowIdCall<uint16_t>(name, {v.begin(), v.end()}, row);
                std::copy(r.begin(), r.end(), back.begin());
                break;
            }
            case 32: {
                auto r = RowIdCall<uint32_t>(name, {v.begin(), v.end()}, row);
                std::copy(r.begin(), r.end(), back.begin());
                break;
            }
            default:
                back = RowIdCall<uint64_t>(name, v, row);
                break;
            }
            return back;
        };
        // Width 64 is handled apart because shifting a 64-bit value by 64 is undefined.
        const uint64_t mask = width == 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1;
        std::vector<uint64_t> narrow(in);
        for (uint64_t &v : narrow) v &= mask;
        std::vector<uint64_t> added = run("wex_add_row_id", narrow);
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ((narrow[i] + uint64_t(row)) & mask, added[i]) << width;
        EXPECT_EQ(narrow, run("wex_subtract_row_id", added)) << width;
    }
}

// Here the total width decides: 24 and 1 have no table entry, and 4 x 32 is 128, over the limit of
// 64.
TEST(ArithRowId, OtherWidthsRefused) {
    for (VTypeDescriptor d : {VTypeDescriptor{24, 1, vtdUint}, VTypeDescriptor{32, 4, vtdUint},
                              VTypeDescriptor{1, 1, vtdBool}}) {
        for (const char *name : {"wex_add_row_id", "wex_subtract_row_id"}) {
            Made m;
            EXPECT_RC(kTypeIncorrect, m.Make(name, d, {}, {Param(d)})) << name << d.intrinsic_bits;
        }
    }
    // Two 32-bit values make one 64-bit element.
    Made m;
    EXPECT_RC(0, m.Make("wex_add_row_id", DescOf<uint32_t>(2), {}, {Param(DescOf<uint32_t>(2))}));
}

}  // namespace
