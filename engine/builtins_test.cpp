/*
 * Drives the built-in table and the functions it names through the same production graph that real
 * reads use. A typical test puts rows into an in-memory source, has a descriptor function build a
 * production over it, and then reads a blob by row id. Two return codes matter along that path:
 * the factory's, which reports bad types or parameters, and the read's, which reports bad data.
 * The factory code has to be checked first, because the production is only usable when
 * construction succeeded. Result codes are compared whole, so changing one field of an RC fails a
 * test.
 */
#include "engine/builtins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/production_test_util.h"
#include "schema/linker.h"
#include "testsupport/rc_expect.h"

using namespace prodtest;

namespace {

// Pins both the names and their order, so adding, renaming or moving a row must be matched here.
TEST(BuiltinTable, RowsInLinkerOrder) {
    uint32_t n = 0;
    const VLinkerIntrinsic *rows = WEXBuiltinTable(&n);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < n; ++i) {
        names.push_back(rows[i].name);
        // Starts zeroed, so a describe function that forgot the factory or the version would leave
        // 0 and fail the checks below.
        VFactoryDescriptor fd{};
        EXPECT_RC(0, rows[i].describe(&fd));
        EXPECT_EQ(nullptr, fd.self);
        EXPECT_EQ(nullptr, fd.whack);
        EXPECT_NE(nullptr, fd.factory);
        EXPECT_EQ(0x01000000u, fd.interface_version);
    }
    EXPECT_EQ((std::vector<std::string>{
                  "wex:cast", "wex:redimension", "wex:row_id", "wex:row_len", "wex:fixed_row_len",
                  "wex:select", "wex:compare", "wex:no_compare", "wex:range_validate", "wex:merge",
                  "wex:split", "meta:read", "meta:value", "meta:attr:read", "idx:text:project",
                  "idx:text:lookup", "parameter:read", "wex:hello"}),
              names);
}

// Looks each name up through a linker built from the table and compares the factory with the one
// the row describes directly, so a name that resolves to another row's function is caught.
TEST(BuiltinTable, LinkerFindsEveryRow) {
    VLinker *root = nullptr;
    uint32_t n = 0;
    const VLinkerIntrinsic *rows = WEXBuiltinTable(&n);
    ASSERT_RC(0, VLinkerMakeIntrinsic(&root, rows, n));
    for (uint32_t i = 0; i < n; ++i) {
        VFactoryDescriptor fd{};
        EXPECT_RC(0, VLinkerFindNamedFactory(root, nullptr, &fd, rows[i].name)) << rows[i].name;
        VFactoryDescriptor want{};
        rows[i].describe(&want);
        EXPECT_EQ(want.factory, fd.factory) << rows[i].name;
    }
    VLinkerRelease(root);
}

// The source holds five rows with ids 1 to 5. The row id function takes no input production and
// derives its value from the requested row alone, while both length functions read row 2, which
// has three elements.
TEST(RowBuiltins, RowIdRowLenFixedRowLen) {
    Source src;
    src.blobs.push_back(MakeBlob(1, 8, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {1, 2, 3}, {4, 5, 6}}));
    Graph g;
    VProduction *in = g.Physical(&src);
    Made id = FromFactory(g, WEXRowIdDescribe, {64, 1, vtdInt}, {});
    Made len = FromFactory(g, WEXRowLenDescribe, {32, 1, vtdUint}, {in});
    Made fixed = FromFactory(g, WEXFixedRowLenDescribe, {32, 1, vtdUint}, {in});
    // Stops the test before a production that was never made is dereferenced below.
    for (Made *m : {&id, &len, &fixed}) ASSERT_RC(0, m->rc);
    EXPECT_EQ(vftRow, id.prod->dad.sub_kind);
    BlobRef b;
    ASSERT_RC(0, VProductionReadBlob(&id.prod->dad, &b, 5, 1));
    int64_t v = 0;
    ASSERT_EQ(1u, b->data.elem_count);
    // The result is a single 64-bit element, matching the {64, 1, vtdInt} type asked for; memcpy
    // avoids any assumption about alignment.
    std::memcpy(&v, b->data.base, 8);
    EXPECT_EQ(5, v);
    BlobRef l;
    ASSERT_RC(0, VProductionReadBlob(&len.prod->dad, &l, 2, 1));
    uint32_t u = 0;
    std::memcpy(&u, l->data.base, 4);
    EXPECT_EQ(3u, u);
    BlobRef f;
    ASSERT_RC(0, VProductionReadBlob(&fixed.prod->dad, &f, 2, 1));
    std::memcpy(&u, f->data.base, 4);
    EXPECT_EQ(3u, u);
}

// One row of four 8-bit elements is regrouped. In pairs it becomes 2 elements of 16 bits; in
// threes it cannot be split evenly, since 4 is not a multiple of 3, and the read is expected to
// fail.
TEST(BlobBuiltins, Redimension) {
    Source src;
    src.blobs.push_back(MakeBlob(1, 8, {{1, 2, 3, 4}}));
    Graph g;
    Made two = FromFactory(g, WEXRedimensionDescribe, {8, 2, vtdUint}, {g.Physical(&src)});
    Made three = FromFactory(g, WEXRedimensionDescribe, {8, 3, vtdUint}, {g.Physical(&src)});
    ASSERT_RC(0, two.rc);
    BlobRef b;
    ASSERT_RC(0, VProductionReadBlob(&two.prod->dad, &b, 1, 1));
    EXPECT_EQ(16u, b->data.elem_bits);
    EXPECT_EQ(2u, b->data.elem_count);
    // The page map pointer itself must be the source's: regrouping elements must not build a new
    // one.
    EXPECT_EQ(src.blobs[0]->pm, b->pm);
    BlobRef bad;
    EXPECT_RC(RC(rcRuntime, rcBuffer, rcCasting, rcParam, rcInvalid),
              VProductionReadBlob(&three.prod->dad, &bad, 1, 1));
}

TEST(BlobBuiltins, RangeValidate) {
    struct Case {
        const char *what;
        VTypeDescriptor type;
        // Raw bytes of the given type, low byte first: {10, 0} is the 16-bit value 10. In the
        // signed case 0xFE is -2 and 0xFF is -1, so -1 lies inside -2..2, whereas an unsigned
        // compare would see 255 and refuse it.
        std::vector<uint8_t> lower, upper, data;
        // Expected codes of the two stages. Where factory is not 0, the read is skipped and its 0
        // means nothing.
        RC factory, read;
    } cases[] = {
        {"u8 inside", {8, 1, vtdUint}, {1}, {3}, {1, 2, 3}, 0, 0},
        {"u8 below",
         {8, 1, vtdUint},
         {1},
         {3},
         {1, 0, 3},
         0,
         RC(rcWEX, rcFunction, rcExecuting, rcConstraint, rcViolated)},
        {"i8 signed compare", {8, 1, vtdInt}, {0xFE}, {2}, {0xFF, 0x02}, 0, 0},
        {"i16 above",
         {16, 1, vtdInt},
         {0, 0},
         {10, 0},
         {11, 0},
         0,
         RC(rcWEX, rcFunction, rcExecuting, rcConstraint, rcViolated)},
        {"ascii refused",
         {8, 1, vtdAscii},
         {0},
         {0},
         {},
         RC(rcWEX, rcFunction, rcConstructing, rcType, rcInvalid),
         0},
        {"u24 refused",
         {24, 1, vtdUint},
         {0, 0, 0},
         {0, 0, 0},
         {},
         RC(rcWEX, rcFunction, rcConstructing, rcType, rcInvalid),
         0},
        {"f16 refused",
         {16, 1, vtdFloat},
         {0, 0},
         {0, 0},
         {},
         RC(rcWEX, rcFunction, rcConstructing, rcType, rcInvalid),
         0},
    };
    for (const Case &c : cases) {
        Source src;
        src.blobs.push_back(RawBlob(1, 1, c.type.intrinsic_bits, c.data.data(),
                                    c.data.size() * 8 / c.type.intrinsic_bits));
        Graph g;
        // The lower bound comes first, then the upper, each a single element of the validated
        // type.
        VFactoryParam params[2] = {{c.type, 1, c.lower.data()}, {c.type, 1, c.upper.data()}};
        VFactoryParams cp{2, 0, params};
        Made m = FromFactory(g, WEXRangeValidateDescribe, c.type, {Typed(g, &src, c.type)}, &cp);
        EXPECT_RC(c.factory, m.rc) << c.what;
        if (m.rc != 0) continue;
        BlobRef b;
        EXPECT_RC(c.read, VProductionReadBlob(&m.prod->dad, &b, 1, 1)) << c.what;
        if (c.read == 0) {
            // Validation hands on the very same blob rather than a copy.
            EXPECT_EQ(src.blobs[0], b.blob) << c.what;
        }
    }
}

// NaN is neither below 0 nor above 1, since every ordered comparison with it is false. The
// expected result is that it passes, so rewriting the check as "must lie inside" would change the
// outcome.
TEST(BlobBuiltins, RangeValidateFloatNanPasses) {
    float lo = 0, hi = 1, data[2] = {0.5f, NAN};
    VTypeDescriptor f32{32, 1, vtdFloat};
    Source src;
    src.blobs.push_back(RawBlob(1, 1, 32, data, 2));
    Graph g;
    VFactoryParam params[2] = {{f32, 1, &lo}, {f32, 1, &hi}};
    VFactoryParams cp{2, 0, params};
    Made m = FromFactory(g, WEXRangeValidateDescribe, f32, {Typed(g, &src, f32)}, &cp);
    ASSERT_RC(0, m.rc);
    BlobRef b;
    EXPECT_RC(0, VProductionReadBlob(&m.prod->dad, &b, 1, 1));
}

// Runs a compare built-in over two sources of 32-bit floats.
RC CompareFloats(const std::vector<float> &a, const std::vector<float> &b, const uint32_t *mantissa,
                 VTypeDescriptor arg = {32, 1, vtdFloat}, RC *factory = nullptr) {
    Source sa, sb;
    sa.blobs.push_back(RawBlob(1, 1, arg.intrinsic_bits, a.data(), a.size()));
    sb.blobs.push_back(RawBlob(1, 1, arg.intrinsic_bits, b.data(), b.size()));
    // Declared after the sources, so it is destroyed before them.
    Graph g;
    VTypeDescriptor u32{32, 1, vtdUint};
    VFactoryParam p{u32, 1, mantissa};
    // Without a mantissa the count is 0, so p and its null data pointer are not part of the
    // parameter list.
    VFactoryParams cp{mantissa != nullptr ? 1u : 0u, 0, &p};
    Made m = FromFactory(g, WEXCompareDescribe, arg, {Typed(g, &sa, arg), Typed(g, &sb, arg)}, &cp);
    // Reported separately because the return value may come from either stage.
    if (factory != nullptr) *factory = m.rc;
    if (m.rc != 0) return m.rc;
    BlobRef none;
    return VProductionReadBlob(&m.prod->dad, &none, 1, 1);
}

// Without a parameter, or with 24, the full precision of a 32-bit float, 1.0 and 1.001 differ.
// With 8, 1.001 and 1.01 both match 1.0 but 2.0 does not. Opposite signs are tried in both orders,
// so a difference taken without its absolute value would show, and two zeros guard against
// dividing 0 by 0.
TEST(CompareBuiltins, ExactAndTolerant) {
    const RC kDiffer = RC(rcWEX, rcBlob, rcValidating, rcData, rcCorrupt);
    uint32_t k8 = 8, k24 = 24, k0 = 0;
    struct Case {
        const char *what;
        float a, b;
        const uint32_t *k;
        RC rc;
    } cases[] = {
        {"exact equal", 1.0f, 1.0f, nullptr, 0},
        {"exact differs", 1.0f, 1.001f, nullptr, kDiffer},
        {"k 24 is exact", 1.0f, 1.001f, &k24, kDiffer},
        {"tolerant 1.001", 1.0f, 1.001f, &k8, 0},
        {"tolerant 1.01", 1.0f, 1.01f, &k8, 0},
        {"tolerant 2.0", 1.0f, 2.0f, &k8, kDiffer},
        {"tolerant -1 vs 1", -1.0f, 1.0f, &k8, kDiffer},
        {"tolerant 1 vs -1", 1.0f, -1.0f, &k8, kDiffer},
        {"tolerant zeros", 0.0f, 0.0f, &k8, 0},
    };
    for (const Case &c : cases) EXPECT_RC(c.rc, CompareFloats({c.a}, {c.b}, c.k)) << c.what;
    RC factory = 0;
    // Only the factory code is of interest: a mantissa of 0 is refused at construction.
    CompareFloats({1}, {1}, &k0, {32, 1, vtdFloat}, &factory);
    EXPECT_RC(RC(rcWEX, rcFunction, rcConstructing, rcParam, rcInvalid), factory);
}

// Three 2-bit elements take 6 bits, less than a byte, and only the third differs. A compare that
// counted whole bytes would look at nothing and miss it. The no-compare function gets the same
// inputs and must succeed.
TEST(CompareBuiltins, SubByteRowsAndNoCompare) {
    Source a, b;
    a.blobs.push_back(MakeBlob(1, 2, {{1, 2, 3}}));
    b.blobs.push_back(MakeBlob(1, 2, {{1, 2, 0}}));
    Graph g;
    VTypeDescriptor two{2, 1, vtdUint};
    Made exact = FromFactory(g, WEXCompareDescribe, two, {Typed(g, &a, two), Typed(g, &b, two)});
    Made none = FromFactory(g, WEXNoCompareDescribe, two, {Typed(g, &a, two), Typed(g, &b, two)});
    BlobRef out;
    EXPECT_RC(RC(rcWEX, rcBlob, rcValidating, rcData, rcCorrupt),
              VProductionReadBlob(&exact.prod->dad, &out, 1, 1));
    EXPECT_RC(0, VProductionReadBlob(&none.prod->dad, &out, 1, 1));
}

// The first input's row is empty, so the second input's blob must come back, as the same pointer.
TEST(SelectBuiltin, MakesTheSelectVariant) {
    Source empty, full;
    empty.blobs.push_back(MakeBlob(1, 8, {{}}));
    full.blobs.push_back(MakeBlob(1, 8, {{4}}));
    Graph g;
    Made m =
        FromFactory(g, WEXSelectDescribe, {8, 1, vtdUint}, {g.Physical(&empty), g.Physical(&full)});
    ASSERT_RC(0, m.rc);
    EXPECT_EQ(vftSelect, m.prod->dad.sub_kind);
    BlobRef b;
    ASSERT_RC(0, VProductionReadBlob(&m.prod->dad, &b, 1, 1));
    EXPECT_EQ(full.blobs[0], b.blob);
}

TEST(HelloBuiltin, PrintsFromFactoryAndRows) {
    Graph g;
    VTypeDescriptor text{8, 1, vtdAscii};
    // The lengths leave out the terminating zero. The factory prints the first text and the row
    // function the second.
    VFactoryParam p[2] = {{text, 5, "greet"}, {text, 3, "row"}};
    VFactoryParams cp{2, 0, p};
    // Capturing starts before construction because the factory itself prints.
    testing::internal::CaptureStdout();
    Made m = FromFactory(g, WEXHelloDescribe, {8, 1, vtdUint}, {}, &cp);
    ASSERT_RC(0, m.rc);
    BlobRef b;
    ASSERT_RC(0, VProductionReadBlob(&m.prod->dad, &b, 7, 1));
    EXPECT_EQ("greet - 2 factory params, 0 function params\nrow - row id 7\n",
              testing::internal::GetCapturedStdout());

    // Reading the captured text ended the first capture, so a new one is needed. Without
    // parameters default texts are printed, and row id -3 shows that the id is printed as signed.
    testing::internal::CaptureStdout();
    Made plain = FromFactory(g, WEXHelloDescribe, {8, 1, vtdUint}, {});
    ASSERT_RC(0, plain.rc);
    BlobRef c;
    ASSERT_RC(0, VProductionReadBlob(&plain.prod->dad, &c, -3, 1));
    EXPECT_EQ(
        "wex:hello factory - 0 factory params, 0 function params\nwex:hello function - row id -3\n",
        testing::internal::GetCapturedStdout());
}

}  // namespace
