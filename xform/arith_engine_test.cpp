// The transforms called by the engine's function productions, as a resolved
// call makes them: the protocol's own checks in front of the page functions,
// and the row functions' results turned into blobs.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/production_test_util.h"
#include "engine/transform_protocol.h"
#include "testsupport/rc_expect.h"

extern "C" RC wex_min(VFactoryDescriptor *);
extern "C" RC wex_paste(VFactoryDescriptor *);
extern "C" RC wex_add_row_id(VFactoryDescriptor *);
extern "C" RC wex_echo(VFactoryDescriptor *);

namespace {

using namespace prodtest;

// A blob of native 32-bit values, one page-map record per row.
VBlob *U32Blob(int64_t start, const std::vector<std::vector<uint32_t>> &rows) {
    std::vector<uint32_t> all;
    for (const auto &r : rows) all.insert(all.end(), r.begin(), r.end());
    VBlob *b = RawBlob(start, start + int64_t(rows.size()) - 1, 32, all.data(), all.size());
    EXPECT_EQ(0u, PageMapNew(&b->pm, uint32_t(rows.size())));
    for (const auto &r : rows) EXPECT_EQ(0u, PageMapAppendRows(b->pm, r.size(), 1, false));
    return b;
}

std::vector<uint32_t> U32Row(const VBlob *b, int64_t row) {
    uint32_t first = 0;
    uint32_t len = PageMapFindRow(b->pm, uint32_t(row - b->start), &first);
    std::vector<uint32_t> v(len);
    if (len != 0) std::memcpy(v.data(), b->data.base + size_t(first) * 4, size_t(len) * 4);
    return v;
}

TEST(ArithEngine, PageInputsMustAgreeRowByRow) {
    const VTypeDescriptor u8{8, 1, vtdUint};
    struct Case {
        std::vector<std::vector<uint64_t>> a, b;
        RC rc;
    } cases[] = {
        // Equal totals, rows of other lengths: refused before min reads past a row.
        {{{1}, {1, 2, 3}},
         {{3, 2, 1}, {1}},
         RC(rcWEX, rcFunction, rcExecuting, rcParam, rcInvalid)},
        {{{1, 2, 3}}, {{3, 2, 1, 0}}, RC(rcWEX, rcFunction, rcExecuting, rcParam, rcInvalid)},
        {{{1, 5}, {7}}, {{3, 2}, {9}}, 0},
    };
    for (const Case &c : cases) {
        Source a, b;
        a.blobs.push_back(MakeBlob(1, 8, c.a));
        b.blobs.push_back(MakeBlob(1, 8, c.b));
        Graph g;
        Made m = FromFactory(g, wex_min, u8, {Typed(g, &a, u8), Typed(g, &b, u8)});
        ASSERT_RC(0, m.rc);
        BlobRef out;
        ASSERT_RC(c.rc, VProductionReadBlob(&m.prod->dad, &out, 1, 1));
        if (c.rc != 0) continue;
        EXPECT_EQ((std::vector<uint64_t>{1, 2}), Row(out, 1));
        EXPECT_EQ((std::vector<uint64_t>{7}), Row(out, 2));
    }
}

TEST(ArithEngine, PasteOfTwoColumns) {
    const VTypeDescriptor u8{8, 1, vtdUint}, u8x2{8, 2, vtdUint};
    Source a, b;
    a.blobs.push_back(MakeBlob(1, 8, {{1}, {2, 3}}));
    b.blobs.push_back(MakeBlob(1, 8, {{10}, {20, 30}}));
    Graph g;
    Made m = FromFactory(g, wex_paste, u8x2, {Typed(g, &a, u8), Typed(g, &b, u8)});
    ASSERT_RC(0, m.rc);
    BlobRef out;
    ASSERT_RC(0, VProductionReadBlob(&m.prod->dad, &out, 1, 1));
    EXPECT_EQ(16u, out->data.elem_bits);
    EXPECT_EQ((std::vector<uint64_t>{0x010A}), Row(out, 1));
    EXPECT_EQ((std::vector<uint64_t>{0x0214, 0x031E}), Row(out, 2));
}

// A 32-bit spot id column: the stored value plus the row id.
TEST(ArithEngine, AddRowIdOverU32) {
    const VTypeDescriptor u32{32, 1, vtdUint};
    Source s;
    s.blobs.push_back(U32Blob(7, {{5}, {0xFFFFFFFFu, 1}}));
    Graph g;
    Made m = FromFactory(g, wex_add_row_id, u32, {Typed(g, &s, u32)});
    ASSERT_RC(0, m.rc);
    for (auto [row, want] : {std::pair<int64_t, std::vector<uint32_t>>{7, {12}}, {8, {7, 9}}}) {
        BlobRef out;
        ASSERT_RC(0, VProductionReadBlob(&m.prod->dad, &out, row, 1));
        EXPECT_EQ(want, U32Row(out, row)) << row;
    }
}

// echo with a length input through the deterministic-row call: the window
// on the function's buffer becomes the blob's rows.
TEST(ArithEngine, EchoToRowLengths) {
    const VTypeDescriptor u8{8, 1, vtdUint};
    Source s;
    s.blobs.push_back(MakeBlob(1, 8, {{0, 0, 0}, {0}, std::vector<uint64_t>(300, 0)}));
    Graph g;
    uint8_t five = 5;
    VFactoryParam c{u8, 1, &five};
    VFactoryParams cp{1, 0, &c};
    Made m = FromFactory(g, wex_echo, u8, {Typed(g, &s, u8)}, &cp);
    ASSERT_RC(0, m.rc);
    BlobRef out;
    ASSERT_RC(0, VProductionReadBlob(&m.prod->dad, &out, 1, 3));
    EXPECT_EQ(std::vector<uint64_t>(3, 5), Row(out, 1));
    EXPECT_EQ(std::vector<uint64_t>(1, 5), Row(out, 2));
    EXPECT_EQ(std::vector<uint64_t>(300, 5), Row(out, 3));
}

}  // namespace
