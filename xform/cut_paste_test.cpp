/*
 * Builds `wex_cut`, `wex_paste`, `wex_echo` and `wex_exists` through `Made` and checks return
 * codes and output. `Make` takes the result descriptor, the constants and the parameters, and has
 * to succeed before `Array`, `Page` or `Row` runs the function on data. The broad cut and paste
 * tests build the expected bytes with one BitCopy per piece and compare whole buffers, both
 * prefilled with the same pattern, so a write outside the result shows up as a difference. The
 * echo tests reuse one `Made` for several rows, because the repeats grown for one row stay in its
 * `EchoSelf` for the next.
 */
#include "xform/cut_paste.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "testsupport/rc_expect.h"
#include "xform/arith_test_support.h"

namespace {

using namespace xtest;

constexpr RC kCutInvalid = RC(rcWEX, rcFunction, rcConstructing, rcParam, rcInvalid);

// The fixed seed makes the bytes the same on each run, so a failing case can be repeated. Each
// byte is the low byte of one 64-bit draw.
std::vector<uint8_t> RandomBytes(size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t &b : v) b = uint8_t(rng());
    return v;
}

// Describes an element by bit width alone, which gives widths such as 3, 24 or 40 that `DescOf` of
// a C++ type could not.
VTypeDescriptor Bits(uint32_t bits, uint32_t dim) {
    return VTypeDescriptor{bits, dim, vtdUint};
}

// ---- cut ----

TEST(Cut, EveryCopyRoutineAgainstBitCopy) {
    // Picks need be neither ascending nor distinct. With v = 3, dim = 5 and idx {4, 1, 1}, each
    // 15-bit input element gives the values at its bits 12, 3 and 3, packed into 9 bits.
    struct Case {
        uint32_t v, dim;
        std::vector<uint32_t> idx;
    } cases[] = {
        {8, 4, {3, 0}},    {16, 3, {1}},    {32, 4, {1, 2, 3}}, {64, 2, {1, 0, 1}}, {24, 3, {2, 0}},
        {40, 2, {1}},      {48, 2, {1, 1}}, {56, 3, {0, 2}},    {1, 3, {0, 2}},  // B1[3]
        {3, 5, {4, 1, 1}},                                                       // odd bits
    };
    for (const Case &c : cases) {
        const uint32_t m = uint32_t(c.idx.size());
        constexpr uint64_t n = 37;
        const uint64_t in_bits = uint64_t(c.v) * c.dim, out_bits = uint64_t(c.v) * m;
        std::vector<uint8_t> src = RandomBytes(size_t((in_bits * n + 7) / 8), c.v);
        // Sized to whole bytes plus one guard byte. With 1-bit values and two picks, 37 elements
        // take 74 bits, so 10 bytes leave 6 spare bits before the guard; those bits and the guard
        // must keep the 0xA5 pattern.
        std::vector<uint8_t> want(size_t((out_bits * n + 7) / 8) + 1, 0xA5), got(want);
        // The reference result: value j of output element e lies at value e * m + j, and comes
        // from value e * dim + idx[j] of the source.
        for (uint64_t e = 0; e < n; ++e)
            for (uint32_t j = 0; j < m; ++j)
                BitCopy(want.data(), (e * m + j) * c.v, src.data(), (e * c.dim + c.idx[j]) * c.v,
                        c.v);
        // Each index is passed as a constant of its own, so the number of constants is the number
        // of picks.
        std::vector<Const> consts;
        for (uint32_t i : c.idx) consts.push_back(ConstOf<uint32_t>({i}));
        Made mk;
        ASSERT_RC(0, mk.Make("wex_cut", Bits(c.v, m), consts,
                             {Param(Bits(c.v, c.dim), VTypedecl{1, c.dim})}));
        ASSERT_RC(0, mk.Array(got.data(), src.data(), n));
        EXPECT_EQ(want, got) << c.v << " bits";
    }
}

TEST(Cut, Channels) {
    {  // cut#1<1,2,3> of F32[4] {a, b, c, d} gives {b, c, d}.
        Made m;
        ASSERT_RC(0,
                  m.Make("wex_cut", DescOf<float>(3),
                         {ConstOf<uint32_t>({1}), ConstOf<uint32_t>({2}), ConstOf<uint32_t>({3})},
                         {Param(DescOf<float>(4), VTypedecl{1, 4})}));
        // Two input elements, so the stride is tested as well as the picks: the second output must
        // start from -1's element, four floats on, though only three floats are written per
        // element.
        std::vector<float> in{1.5f, 2.5f, 3.5f, 4.5f, -1, -2, -3, -4}, out(6);
        ASSERT_RC(0, m.Array(out.data(), in.data(), 2));
        EXPECT_EQ((std::vector<float>{2.5f, 3.5f, 4.5f, -2, -3, -4}), out);
    }
    {  // cut#1<3> of I32[4] rows gives their fourth components.
        Made m;
        ASSERT_RC(0, m.Make("wex_cut", DescOf<int32_t>(), {ConstOf<uint32_t>({3})},
                            {Param(DescOf<int32_t>(4), VTypedecl{1, 4})}));
        std::vector<int32_t> in{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, out(3);
        ASSERT_RC(0, m.Array(out.data(), in.data(), 3));
        EXPECT_EQ((std::vector<int32_t>{4, 8, 12}), out);
    }
}

// A named four-channel type is declared with dimension 1; its channels are
// still picked.
TEST(Cut, ChannelOfANamedVectorType) {
    Made m;
    // The index is checked against the bits of the descriptor, not the declared dimension: 128
    // bits of input over 32-bit values give 4 values, so index 3 is valid although the declaration
    // says 1.
    ASSERT_RC(0, m.Make("wex_cut", DescOf<float>(), {ConstOf<uint32_t>({3})},
                        {Param(DescOf<float>(4), VTypedecl{40, 1})}));
    std::vector<float> in{1, 2, 3, 4, 5, 6, 7, 8}, out(2);
    ASSERT_RC(0, m.Array(out.data(), in.data(), 2));
    EXPECT_EQ((std::vector<float>{4, 8}), out);
}

TEST(Cut, Refused) {
    // Value width is the result bits over the number of picks, and the index limit is the input
    // bits over that width. In the second case 64 / 8 = 8 values, so index 8 is refused even
    // though the declared dimension of 9 would admit it. One bit over two picks gives width 0; 25
    // bits over two gives 12, and 2 * 12 leaves one bit unfilled.
    struct Case {
        const char *what;
        VTypeDescriptor result, in;
        uint32_t declared_dim;
        std::vector<uint32_t> idx;
    } cases[] = {
        {"index equal to the dimension", DescOf<int32_t>(), DescOf<int32_t>(4), 4, {4}},
        {"index past the values of an element", DescOf<uint8_t>(), DescOf<uint32_t>(2), 9, {8}},
        // A result narrower than its picks: no bits per value.
        {"no bits per value", Bits(1, 1), DescOf<uint8_t>(4), 4, {0, 1}},
        // Picks that do not fill the result element exactly.
        {"bits left unwritten", Bits(25, 1), DescOf<uint8_t>(4), 4, {0, 1}},
        {"no index", DescOf<uint8_t>(), DescOf<uint8_t>(4), 4, {}},
    };
    for (const Case &c : cases) {
        std::vector<Const> consts;
        for (uint32_t i : c.idx) consts.push_back(ConstOf<uint32_t>({i}));
        Made m;
        EXPECT_RC(kCutInvalid,
                  m.Make("wex_cut", c.result, consts, {Param(c.in, VTypedecl{1, c.declared_dim})}))
            << c.what;
        // A refused plan must leave no self behind, not only return the error.
        EXPECT_EQ(nullptr, m.fn.self) << c.what;
    }
}

// ---- paste ----

TEST(Paste, EveryCopyRoutineAgainstBitCopy) {
    struct Case {
        uint32_t bits;
        std::vector<uint32_t> dims;
    } cases[] = {
        {8, {1, 3}},     {16, {2, 1}}, {32, {1, 3}},
        {64, {1, 1, 1}}, {32, {2, 2}}, {24, {1, 2}},  // 3-byte values
        {1, {1, 2}},                                  // B1 + B1[2] -> B1[3]
        {8, {5, 1}},     {16, {1, 6}},
    };
    for (const Case &c : cases) {
        // Each input starts at a different element, `first` + i, so a routine that used one shared
        // start position would fail. In the 1-bit case input 0 starts at bit 3 and input 1, with
        // 2-bit elements, at bit 4 * 2 = 8.
        constexpr uint64_t n = 29, first = 3;
        uint32_t total = 0;
        std::vector<VFunctionParam> params;
        std::vector<std::vector<uint8_t>> inputs;
        std::vector<VRowArg> rows;
        for (size_t i = 0; i < c.dims.size(); ++i) {
            total += c.dims[i];
            params.push_back(Param(Bits(c.bits, c.dims[i])));
            const uint64_t eb = uint64_t(c.bits) * c.dims[i];
            inputs.push_back(RandomBytes(size_t((eb * (n + first + i) + 7) / 8), 100 + i));
        }
        // The rows point into `inputs`, which must stay alive and unresized until `Page` has run.
        for (size_t i = 0; i < c.dims.size(); ++i)
            rows.push_back(
                VRowArg{n, uint64_t(c.bits) * c.dims[i], first + i, inputs[i].data(), 0});
        const uint64_t rb = uint64_t(c.bits) * total;
        std::vector<uint8_t> want(size_t((rb * (n + 2) + 7) / 8), 0x5A), got(want);
        // Output starts at result element 2, matching the last argument of `Page`, so the first
        // two elements must keep 0x5A. For B1[3] that is bit 6, which makes the writes begin
        // inside a byte.
        uint64_t at = rb * 2;
        for (uint64_t e = 0; e < n; ++e)
            for (const VRowArg &r : rows) {
                BitCopy(want.data(), at, r.base, (r.first_elem + e) * r.elem_bits, r.elem_bits);
                at += r.elem_bits;
            }
        Made m;
        ASSERT_RC(0, m.Make("wex_paste", Bits(c.bits, total), {}, params));
        ASSERT_RC(0, m.Page(got.data(), n, rows, 2));
        EXPECT_EQ(want, got) << c.bits << " bits";
    }
}

TEST(Paste, FourChannels) {
    Made m;
    ASSERT_RC(0, m.Make("wex_paste", DescOf<float>(4), {},
                        {Param(DescOf<float>()), Param(DescOf<float>(3))}));
    std::vector<float> x{1, 2}, y{10, 11, 12, 20, 21, 22}, out(8);
    // `y` holds six floats but only two elements of 3 * 32 = 96 bits, so its row is spelled out
    // with that element size.
    ASSERT_RC(0, m.Page(out.data(), 2, {RowOf(x), VRowArg{2, 96, 0, y.data(), 0}}));
    EXPECT_EQ((std::vector<float>{1, 10, 11, 12, 2, 20, 21, 22}), out);
}

TEST(Paste, Refused) {
    // The first two cases differ only in the result: the inputs bring 1 + 3 = 4 values, too few
    // for 5 and too many for 3. In the last two the count of 2 fits, so the refusal comes from the
    // value types, once at equal width and once at different widths.
    struct Case {
        VTypeDescriptor result;
        std::vector<VTypeDescriptor> in;
        RC rc;
    } cases[] = {
        {DescOf<float>(5),
         {DescOf<float>(), DescOf<float>(3)},
         RC(rcXF, rcFunction, rcConstructing, rcArgv, rcInsufficient)},
        {DescOf<float>(3),
         {DescOf<float>(), DescOf<float>(3)},
         RC(rcXF, rcFunction, rcConstructing, rcArgv, rcExcessive)},
        {DescOf<float>(2),
         {DescOf<float>(), DescOf<int32_t>()},
         RC(rcXF, rcFunction, rcConstructing, rcType, rcIncorrect)},
        {DescOf<uint16_t>(2),
         {DescOf<uint16_t>(), DescOf<uint8_t>()},
         RC(rcXF, rcFunction, rcConstructing, rcType, rcIncorrect)},
    };
    for (const Case &c : cases) {
        std::vector<VFunctionParam> params;
        for (const VTypeDescriptor &d : c.in) params.push_back(Param(d));
        Made m;
        EXPECT_RC(c.rc, m.Make("wex_paste", c.result, {}, params));
    }
}

// ---- echo and exists ----

TEST(Echo, ConstantRows) {
    {  // echo#1<[0,7]>() gives {0, 7} for every row.
        Made m;
        ASSERT_RC(0, m.Make("wex_echo", DescOf<uint32_t>(), {ConstOf<uint32_t>({0, 7})}, {}));
        ASSERT_EQ(uint32_t(vftDetRow), m.fn.variant);
        for (int64_t row : {1, 2, 1000}) {
            std::vector<uint8_t> out;
            uint64_t count = 0;
            ASSERT_RC(0, m.Row(row, {}, &out, &count));
            EXPECT_EQ(2u, count);
            EXPECT_EQ((std::vector<uint32_t>{0, 7}), As<uint32_t>(out));
        }
    }
    {  // exists with only a predicate gives the constant for every row.
        Made m;
        ASSERT_RC(0, m.Make("wex_exists", DescOf<uint16_t>(), {ConstOf<uint16_t>({0, 7, 12, 18})},
                            {Param(DescOf<uint8_t>())}));
        std::vector<uint8_t> pred{1, 2, 3}, out;
        uint64_t count = 0;
        ASSERT_RC(0, m.Row(4, {RowOf(pred)}, &out, &count));
        EXPECT_EQ((std::vector<uint16_t>{0, 7, 12, 18}), As<uint16_t>(out));
    }
}

TEST(Echo, RepeatedToRowLength) {
    {  // 300 copies of 5: the repeats grow from 256 to 512.
        Made m;
        ASSERT_RC(0, m.Make("wex_echo", DescOf<uint8_t>(), {ConstOf<uint8_t>({5})},
                            {Param(DescOf<uint32_t>())}));
        EXPECT_EQ(256u, static_cast<EchoSelf *>(m.fn.self)->repeats);
        // The values in `len` are all zero and do not matter; the row's 300 elements set the
        // output length. Since 256 copies of one element do not exceed 300, the repeats have to
        // grow.
        std::vector<uint32_t> len(300);
        std::vector<uint8_t> out;
        uint64_t count = 0;
        ASSERT_RC(0, m.Row(1, {RowOf(len)}, &out, &count));
        EXPECT_EQ(300u, count);
        EXPECT_EQ(std::vector<uint8_t>(300, 5), out);
        EXPECT_EQ(512u, static_cast<EchoSelf *>(m.fn.self)->repeats);
    }
    // A multi-element constant cycled to odd lengths, by echo (first input)
    // and exists (second input), and a constant of 1-bit elements.
    struct Case {
        const char *name;
        uint32_t bits;
        std::vector<uint8_t> constant;  // one byte per element value
        // The lengths run in order on one function, so short rows are also tried after growth. For
        // {1, 2, 3} the first 256 repeats hold 768 elements: 301 fits, 1000 forces growth, and 769
        // then reads the grown buffer.
        std::vector<uint64_t> lengths;
    } cases[] = {
        {"wex_echo", 8, {1, 2, 3}, {0, 1, 5, 301, 1000, 769}},
        {"wex_exists", 8, {9, 8}, {3, 513, 2}},
        {"wex_echo", 1, {1, 0, 1}, {7, 800, 1}},
    };
    for (const Case &c : cases) {
        const uint64_t k = c.constant.size();
        std::vector<uint8_t> packed((k * c.bits + 7) / 8, 0);
        for (uint64_t i = 0; i < k; ++i) {
            // One-bit elements are packed from the high bit of each byte down: {1, 0, 1} becomes
            // 0xA0. The check below unpacks in the same order.
            if (c.bits == 8)
                packed[i] = c.constant[i];
            else if (c.constant[i])
                packed[i / 8] |= uint8_t(0x80 >> (i % 8));
        }
        const VTypeDescriptor d = Bits(c.bits, 1);
        const bool exists = std::string(c.name) == "wex_exists";
        std::vector<VFunctionParam> params{Param(DescOf<uint8_t>())};
        if (exists) params.push_back(Param(DescOf<uint8_t>()));
        Made m;
        ASSERT_RC(0, m.Make(c.name, d, {Const{d, packed, uint32_t(k)}}, params));
        for (uint64_t len : c.lengths) {
            // For exists the predicate row has one element while the length row has `len`, so
            // taking the length from the wrong input would give a count of 1.
            std::vector<uint8_t> lrow(len), pred{1}, out;
            std::vector<VRowArg> in{RowOf(lrow)};
            if (exists) in = {RowOf(pred), RowOf(lrow)};
            uint64_t count = 0;
            ASSERT_RC(0, m.Row(1, in, &out, &count));
            // Has to stop the test on a mismatch, because the loop below indexes `out` up to
            // `len`.
            ASSERT_EQ(len, count);
            for (uint64_t i = 0; i < len; ++i) {
                const uint8_t v = c.bits == 8 ? out[i] : uint8_t((out[i / 8] >> (7 - i % 8)) & 1);
                ASSERT_EQ(c.constant[i % k], v) << c.name << " length " << len << " at " << i;
            }
        }
    }
}

TEST(Echo, EmptyConstantAndLongRows) {
    {  // No element covers no row: every row is empty.
        Made m;
        ASSERT_RC(0, m.Make("wex_echo", DescOf<uint8_t>(), {Const{DescOf<uint8_t>(), {}, 0}},
                            {Param(DescOf<uint8_t>())}));
        std::vector<uint8_t> len(10), out;
        // Starts nonzero, so the 0 expected below has to be written by the call.
        uint64_t count = 7;
        ASSERT_RC(0, m.Row(1, {RowOf(len)}, &out, &count));
        EXPECT_EQ(0u, count);
    }
    // Rows no buffer holds are refused; the repeat count never wraps.
    for (uint64_t len : {uint64_t(1) << 31, uint64_t(1) << 33, UINT64_MAX}) {
        Made m;
        ASSERT_RC(0, m.Make("wex_echo", DescOf<uint8_t>(), {ConstOf<uint8_t>({5})},
                            {Param(DescOf<uint8_t>())}));
        // The row claims `len` elements over this single byte; nothing that large is allocated,
        // since a length input counts only by its number of elements.
        uint8_t byte = 0;
        std::vector<uint8_t> out;
        uint64_t count = 0;
        EXPECT_RC(RC(rcRuntime, rcBuffer, rcConstructing, rcParam, rcTooBig),
                  m.Row(1, {VRowArg{len, 8, 0, &byte, 0}}, &out, &count))
            << len;
        EXPECT_EQ(0u, count);
    }
}

}  // namespace
