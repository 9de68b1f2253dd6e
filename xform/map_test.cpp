/*
 * Exercises the value mapping through the wex_map factory and, in the last test, through
 * MapSelfMake directly. The factory tests fill a Made from constants and parameters, run its array
 * or page form and compare the output; where a call must fail, filler values show which elements
 * it left alone. The MapSchema fixture adds declared types, whose ancestry decides whether the
 * input can act as the fallback. The refusal tests check the result code and that no self was
 * installed, and the last test compares each combination of widths with a std::map.
 */
#include "xform/map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "runtime/memory.h"
#include "schema/schema.h"
#include "testsupport/rc_expect.h"
#include "xform/arith_test_support.h"

namespace {

using namespace xtest;

// Spelled out again because the constant in map.cpp sits in an unnamed namespace.
constexpr RC kViolatedAtCall = RC(rcWEX, rcFunction, rcExecuting, rcConstraint, rcViolated);

// Makes one 8-bit element per character, with no terminator, so the count is the string's length.
Const Text(const std::string &s) {
    return Const{VTypeDescriptor{8, 1, vtdAscii}, std::vector<uint8_t>(s.begin(), s.end()),
                 uint32_t(s.size())};
}

TEST(Map, LettersToCodes) {
    std::vector<uint8_t> codes(16);
    // Each letter's code is its position in the list: '.' is 0, A is 1, C is 2, G is 4, T is 8 and
    // N is 15.
    for (int i = 0; i < 16; ++i) codes[i] = uint8_t(i);
    Made m;
    ASSERT_RC(0, m.Make("wex_map", DescOf<uint8_t>(), {Text(".ACMGRSVTWYHKDBN"), ConstOf(codes)},
                        {Param(VTypeDescriptor{8, 1, vtdAscii})}));
    // Six elements are fewer than a block of 16, so this runs only the loop that tests each key.
    std::string in = "ACGTN.";
    std::vector<uint8_t> out(in.size());
    ASSERT_RC(0, m.Array(out.data(), in.data(), in.size()));
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 4, 8, 15, 0}), out);
    // A letter outside the list ends the call; the elements before it stay.
    std::string bad = "GAXT";
    // G gives 4 and A gives 1, then X stops the call. T is in the list but is not reached, so its
    // slot keeps 0xEE, which is none of the codes.
    std::vector<uint8_t> part(4, 0xEE);
    EXPECT_RC(kViolatedAtCall, m.Array(part.data(), bad.data(), 4));
    EXPECT_EQ((std::vector<uint8_t>{4, 1, 0xEE, 0xEE}), part);
}

// Declares code_a and code_b, which both derive from U8, and wide_t, which derives from U16. Each
// test gets a schema of its own.
class MapSchema : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0u, VSchemaMakeIntrinsic(&root_));
        ASSERT_EQ(0u, VSchemaMake(&schema_, root_));
        const std::string text = "typedef U8 code_a; typedef U8 code_b; typedef U16 wide_t;";
        ASSERT_EQ(0u, VSchemaParseText(schema_, "map.vschema", text.data(), text.size()));
    }
    // Releases in reverse order of making: the schema built on root_ first, then root_.
    void TearDown() override {
        VSchemaRelease(schema_);
        VSchemaRelease(root_);
    }
    // A name that does not resolve is recorded as a failure, but the test carries on with whatever
    // td holds.
    VTypedecl Td(const char *name) {
        VTypedecl td{};
        EXPECT_EQ(0u, VSchemaResolveTypedecl(schema_, &td, "%s", name));
        return td;
    }
    // TearDown runs even after a fatal failure in SetUp, so these start as null rather than
    // indeterminate.
    VSchema *root_ = nullptr;
    VSchema *schema_ = nullptr;
};

TEST_F(MapSchema, FallbackToTheInputOfARelatedType) {
    Made m;
    ASSERT_RC(0, m.Make("wex_map", DescOf<uint8_t>(),
                        {ConstOf<uint8_t>({0, 1, 2, 3, 4}), ConstOf<uint8_t>({0, 1, 2, 3, 0})},
                        {Param(DescOf<uint8_t>(), Td("code_a"))}, schema_, Td("code_b")));
    // 7 and 255 are not in the list and come back unchanged. 4 is listed with the value 0, which
    // must come out as 0: a zero value is a hit, not an absent key.
    std::vector<uint8_t> in{7, 4, 2, 255}, out(4);
    ASSERT_RC(0, m.Array(out.data(), in.data(), 4));
    EXPECT_EQ((std::vector<uint8_t>{7, 0, 2, 255}), out);
}

// wide_t and code_b share no ancestor, so a single input gives no fallback here, although a schema
// is present.
TEST_F(MapSchema, NoFallbackBetweenUnrelatedTypes) {
    Made m;
    ASSERT_RC(0, m.Make("wex_map", DescOf<uint8_t>(),
                        {ConstOf<uint16_t>({300, 2}), ConstOf<uint8_t>({1, 2})},
                        {Param(DescOf<uint16_t>(), Td("wide_t"))}, schema_, Td("code_b")));
    // 2 and 300 are found by the scan and give 2 and 1; 3 is absent and ends the call, so the last
    // slot keeps its filler.
    std::vector<uint16_t> in{2, 300, 3};
    std::vector<uint8_t> out(3, 0xEE);
    EXPECT_RC(kViolatedAtCall, m.Array(out.data(), in.data(), 3));
    EXPECT_EQ((std::vector<uint8_t>{2, 1, 0xEE}), out);
}

TEST(Map, KeysAsBitPatterns) {
    {  // I8 keys index the table as unsigned bytes: -6 takes the first value.
        std::vector<int8_t> from;
        std::vector<uint8_t> to;
        // Values run from 100 upwards in key order: -6 gives 100, 0 gives 106 and 40 gives 146. As
        // an unsigned byte -6 is 250, so its value lies in that slot.
        for (int k = -6; k <= 40; ++k)
            from.push_back(int8_t(k)), to.push_back(uint8_t(100 + k + 6));
        Made m;
        ASSERT_RC(0, m.Make("wex_map", DescOf<uint8_t>(), {ConstOf(from), ConstOf(to)},
                            {Param(DescOf<int8_t>())}));
        std::vector<int8_t> in{-6, 40, 0};
        std::vector<uint8_t> out(3);
        ASSERT_RC(0, m.Array(out.data(), in.data(), 3));
        EXPECT_EQ((std::vector<uint8_t>{100, 146, 106}), out);
    }
    {  // A repeated key: the last pair wins at 8 bits, the first by scan.
        Made m8, m16;
        ASSERT_RC(0, m8.Make("wex_map", DescOf<uint8_t>(),
                             {ConstOf<uint8_t>({1, 1}), ConstOf<uint8_t>({5, 6})},
                             {Param(DescOf<uint8_t>())}));
        ASSERT_RC(0, m16.Make("wex_map", DescOf<uint8_t>(),
                              {ConstOf<uint16_t>({1, 1}), ConstOf<uint8_t>({5, 6})},
                              {Param(DescOf<uint16_t>())}));
        uint8_t k8 = 1, out = 0;
        uint16_t k16 = 1;
        ASSERT_RC(0, m8.Array(&out, &k8, 1));
        EXPECT_EQ(6, out);
        // out still holds 6 from the call before, so reading 5 proves that this call wrote it.
        ASSERT_RC(0, m16.Array(&out, &k16, 1));
        EXPECT_EQ(5, out);
    }
    {  // Floating-point keys match by their bits: -0.0 is not 0.0.
        Made m;
        ASSERT_RC(0, m.Make("wex_map", DescOf<uint32_t>(),
                            {ConstOf<float>({0.0f, 1.5f}), ConstOf<uint32_t>({10, 20})},
                            {Param(DescOf<float>())}));
        // 0.0f and -0.0f compare equal as floats but differ in the sign bit, so the third key is
        // absent and its slot keeps 7.
        std::vector<float> in{1.5f, 0.0f, -0.0f};
        std::vector<uint32_t> out(3, 7);
        EXPECT_RC(kViolatedAtCall, m.Array(out.data(), in.data(), 3));
        EXPECT_EQ((std::vector<uint32_t>{20, 10, 7}), out);
    }
}

// Two inputs select the page form, where the second input supplies the result for keys that are
// not listed.
TEST(Map, SourceForm) {
    Made m;
    ASSERT_RC(0, m.Make("wex_map", DescOf<uint16_t>(),
                        {ConstOf<uint8_t>({'A', 'C'}), ConstOf<uint16_t>({1000, 2000})},
                        {Param(DescOf<uint8_t>()), Param(DescOf<uint16_t>())}));
    ASSERT_EQ(uint32_t(vftPage), m.fn.variant);
    std::vector<uint8_t> keys{'x', 'C', 'G', 'A'};
    std::vector<uint16_t> src{0, 1, 2, 3, 4}, out{9, 9, 9, 9};
    // The rows start at different offsets, so a mixed-up start would show. Three elements are read
    // from keys[1] and src[2] and written from out[1]: C gives 2000, G is absent and takes src[3]
    // = 3, and A gives 1000. out[0] lies before the row and keeps 9.
    ASSERT_RC(0, m.Page(out.data(), 3, {RowOf(keys, 1), RowOf(src, 2)}, 1));
    EXPECT_EQ((std::vector<uint16_t>{9, 2000, 3, 1000}), out);
}

TEST(Map, Refused) {
    // The last two fields are left at zero so that each case can OR in its own pair.
    constexpr RC kCtor = RC(rcWEX, rcFunction, rcConstructing, 0, 0);
    // MapMake compares the counts of the constants first, then checks the number of inputs, then
    // the types, so a case with several faults reports the earliest.
    struct Case {
        const char *what;
        std::vector<Const> consts;
        std::vector<VFunctionParam> params;
        RC rc;
    } cases[] = {
        {"unequal counts",
         {ConstOf<uint8_t>({1, 2, 3}), ConstOf<uint8_t>({1, 2, 3, 4})},
         {Param(DescOf<uint8_t>())},
         kCtor | RC(0, 0, 0, rcConstraint, rcViolated)},
        {"three inputs",
         {ConstOf<uint8_t>({1}), ConstOf<uint8_t>({1})},
         {Param(DescOf<uint8_t>()), Param(DescOf<uint8_t>()), Param(DescOf<uint8_t>())},
         kCtor | RC(0, 0, 0, rcParam, rcInvalid)},
        {"no input",
         {ConstOf<uint8_t>({1}), ConstOf<uint8_t>({1})},
         {},
         kCtor | RC(0, 0, 0, rcParam, rcInvalid)},
        {"24-bit values",
         {ConstOf<uint8_t>({1}), Const{VTypeDescriptor{24, 1, vtdUint}, {1, 0, 0}, 1}},
         {Param(DescOf<uint8_t>())},
         kCtor | RC(0, 0, 0, rcType, rcInvalid)},
        {"16-bit text keys",
         {Const{VTypeDescriptor{16, 1, vtdAscii}, {1, 0}, 1}, ConstOf<uint8_t>({1})},
         {Param(DescOf<uint8_t>())},
         kCtor | RC(0, 0, 0, rcType, rcInvalid)},
        {"text values with src",
         {ConstOf<uint8_t>({1}), Const{VTypeDescriptor{16, 1, vtdAscii}, {1, 0}, 1}},
         {Param(DescOf<uint8_t>()), Param(DescOf<uint16_t>())},
         kCtor | RC(0, 0, 0, rcType, rcInvalid)},
    };
    for (const Case &c : cases) {
        Made m;
        EXPECT_RC(c.rc, m.Make("wex_map", DescOf<uint8_t>(), c.consts, c.params)) << c.what;
        // MapMake sets self only on success, so a refusal must leave it null.
        EXPECT_EQ(nullptr, m.fn.self) << c.what;
    }
}

// Schema text may declare the constants, the inputs and the result with
// widths of its own; the routines read keys and fallbacks and write values
// at the constants' widths, so any other width would run past a buffer.
TEST(Map, WidthsThatDisagreeWithTheConstantsAreRefused) {
    const RC kTypeInvalid = RC(rcWEX, rcFunction, rcConstructing, rcType, rcInvalid);
    // Each case breaks one of the three width comparisons and satisfies the other two: 32-bit
    // values against an 8-bit result, 32-bit keys against an 8-bit input, and 16-bit values
    // against an 8-bit fallback.
    struct Case {
        const char *what;
        VTypeDescriptor result;
        std::vector<Const> consts;
        std::vector<VFunctionParam> params;
    } cases[] = {
        {"values wider than the result",
         DescOf<uint8_t>(),
         {ConstOf<uint8_t>({1, 2}), ConstOf<uint32_t>({5, 6})},
         {Param(DescOf<uint8_t>())}},
        {"keys wider than the input",
         DescOf<uint32_t>(),
         {ConstOf<uint32_t>({1, 2}), ConstOf<uint32_t>({5, 6})},
         {Param(DescOf<uint8_t>())}},
        {"fallback narrower than the values",
         DescOf<uint16_t>(),
         {ConstOf<uint8_t>({1, 2}), ConstOf<uint16_t>({5, 6})},
         {Param(DescOf<uint8_t>()), Param(DescOf<uint8_t>())}},
    };
    for (const Case &c : cases) {
        Made m;
        EXPECT_RC(kTypeInvalid, m.Make("wex_map", c.result, c.consts, c.params)) << c.what;
        EXPECT_EQ(nullptr, m.fn.self) << c.what;
    }
}

// Every routine (key width x value width x fallback) against a plain lookup.
TEST(Map, EveryRoutineAgainstReference) {
    const uint32_t widths[] = {8, 16, 32, 64};
    // A fixed seed makes a failing combination repeatable.
    std::mt19937_64 rng(11);
    for (uint32_t kb : widths)
        for (uint32_t vb : widths)
            for (bool fallback : {false, true}) {
                // Shifting a 64-bit value by 64 is undefined, so the full mask is a separate case;
                // 16 bits give 0xFFFF.
                const uint64_t kmask = kb == 64 ? ~0ull : (1ull << kb) - 1;
                const uint64_t vmask = vb == 64 ? ~0ull : (1ull << vb) - 1;
                std::vector<uint64_t> from(40), to(40);
                // Drawing 40 keys from only 60 numbers makes repeats likely, which puts the rules
                // for repeated keys to the test.
                for (size_t i = 0; i < from.size(); ++i)
                    from[i] = (rng() % 60) & kmask, to[i] = rng() & vmask;
                // Keeps the first bits / 8 bytes of each number, which are the low ones on a
                // little-endian machine.
                auto pack = [](const std::vector<uint64_t> &v, uint32_t bits) {
                    std::vector<uint8_t> b(v.size() * bits / 8);
                    for (size_t i = 0; i < v.size(); ++i)
                        std::memcpy(&b[i * bits / 8], &v[i], bits / 8);
                    return b;
                };
                std::vector<uint8_t> pf = pack(from, kb), pt = pack(to, vb);
                MapSelf *self = nullptr;
                ASSERT_RC(0, MapSelfMake(&self, kb, vb, fallback, pf.data(), pt.data(), 40));
                std::map<uint64_t, uint64_t> ref;
                for (size_t i = 0; i < from.size(); ++i) {
                    // operator[] overwrites an existing entry and emplace leaves it alone, which
                    // mirrors the byte table and the scan.
                    if (kb == 8)
                        ref[from[i]] = to[i];  // the last pair wins
                    else
                        ref.emplace(from[i], to[i]);  // the first pair wins
                }
                // 200 keys make 12 blocks of 16 and a tail of 8, so the byte-key routines without
                // a fallback go through both of their loops.
                std::vector<uint64_t> keys(200), fb(200);
                for (size_t j = 0; j < keys.size(); ++j) {
                    // With a fallback, keys run up to 69 and those from 60 on are certain to be
                    // absent. Without one, keys come from the list alone, since a single absent
                    // key would end the call.
                    keys[j] = (fallback ? rng() % 70 : from[rng() % from.size()]) & kmask;
                    fb[j] = rng() & vmask;
                }
                std::vector<uint8_t> pk = pack(keys, kb), pfb = pack(fb, vb),
                                     out(keys.size() * vb / 8);
                ASSERT_RC(0, self->routine(self, out.data(), pk.data(), pfb.data(), keys.size()));
                for (size_t j = 0; j < keys.size(); ++j) {
                    // Cleared first because narrow values fill only some of its bytes.
                    uint64_t got = 0;
                    std::memcpy(&got, &out[j * vb / 8], vb / 8);
                    auto it = ref.find(keys[j]);
                    // The fb side can be reached only with a fallback; otherwise each key was
                    // taken from the list and is in ref.
                    ASSERT_EQ(it != ref.end() ? it->second : fb[j], got)
                        << kb << "->" << vb << " fallback " << fallback << " at " << j;
                }
                MapSelfWhack(self);
            }
}

}  // namespace
