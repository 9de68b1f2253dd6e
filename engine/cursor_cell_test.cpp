// The cursor's cell readers over hand-built blobs: whatever a cached blob's
// page map, data and row ids, a cell the cursor gives (found with or without
// the page map) is the cell and RC the column's own read gives, and its bits
// lie within the data.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/cursor.h"
#include "engine/production_test_util.h"
#include "testsupport/rc_expect.h"

namespace {

using prodtest::Element;
using prodtest::SetElement;

// What a cell read gives, and the cell's elements read from its bits.
struct CellRead {
    RC rc = 0;
    uint32_t bits = 0, boff = 0, len = 0;
    std::vector<uint64_t> elems;
};

bool operator==(const CellRead &a, const CellRead &b) {
    return a.rc == b.rc && a.bits == b.bits && a.boff == b.boff && a.len == b.len &&
           a.elems == b.elems;
}

void PrintTo(const CellRead &c, std::ostream *os) {
    *os << "rc " << std::hex << c.rc << std::dec << " bits " << c.bits << " boff " << c.boff
        << " len " << c.len << " elems";
    for (uint64_t v : c.elems) *os << ' ' << v;
}

CellRead Elements(RC rc, uint32_t bits, const void *base, uint32_t boff, uint32_t len) {
    CellRead c{rc, bits, boff, len, {}};
    if (rc != 0 || base == nullptr) return c;
    BitBuffer view{};
    view.base = static_cast<uint8_t *>(const_cast<void *>(base));
    view.elem_bits = bits;
    view.bit_offset = uint8_t(boff);
    for (uint32_t k = 0; k < len; ++k) c.elems.push_back(Element(view, k));
    return c;
}

// A blob over [start, stop] whose data holds the values one after another
// from bit `offset` of its first byte, in a block of exactly that many bits.
// Rows: the page map's (row length, rows, shares the last record) appends.
struct Append {
    uint64_t length, count;
    bool same;
};

VBlob *HandBlob(int64_t start, int64_t stop, uint32_t eb, uint32_t offset,
                const std::vector<uint64_t> &values, const std::vector<Append> &map) {
    VBlob *b = nullptr;
    EXPECT_RC(0, VBlobNew(&b, start, stop, "hand"));
    const uint64_t bits = offset + values.size() * eb;
    b->data.elem_bits = eb;
    BitBuffer whole{};
    if (bits > 0) {
        EXPECT_RC(0, BitBufferMake(&whole, 1, bits));
    }
    for (uint64_t k = 0; k < bits; ++k) SetElement(whole.base, 0, 1, k, k % 3 == 0);
    for (size_t k = 0; k < values.size(); ++k) SetElement(whole.base, offset, eb, k, values[k]);
    BitBuffer sub{};
    if (!values.empty()) {
        EXPECT_RC(0, BitBufferSub(&whole, &sub, offset, values.size() * eb));
        EXPECT_RC(0, BitBufferCast(&sub, &b->data, eb, false));
    }
    BitBufferWhack(&sub);
    BitBufferWhack(&whole);
    if (!map.empty()) {
        EXPECT_RC(0, PageMapNew(&b->pm, 1));
        for (const Append &a : map)
            EXPECT_RC(0, PageMapAppendRows(b->pm, a.length, a.count, a.same));
    }
    return b;
}

// A read cursor over one column, as far as the cell readers look.
struct OneColumnCursor {
    prodtest::Source src;
    prodtest::Graph g;
    VColumn col{};
    VColumn twin{};  // the same production, read without the cursor
    VCursor curs{};
    explicit OneColumnCursor(uint32_t eb) {
        VProduction *in = g.Physical(&src, eb);
        col.in = twin.in = in;
        col.desc = twin.desc = VTypeDescriptor{eb, 1, vtdUint};
        VectorInit(&curs.row, 1, 4);
        EXPECT_RC(0, VectorSet(&curs.row, 1, &col));
        curs.read = 1;
        curs.state = vcReady;
    }
    ~OneColumnCursor() {
        VectorWhack(&curs.row, nullptr, nullptr);
        VBlobRelease(col.cache);
        VBlobRelease(twin.cache);
    }
    CellRead Direct(int64_t row) {
        uint32_t bits = 0, boff = 0, len = 0;
        const void *base = nullptr;
        RC rc = VCursorCellDataDirect(&curs, row, 1, &bits, &base, &boff, &len);
        return Elements(rc, bits, base, boff, len);
    }
    CellRead Current(int64_t row) {
        curs.row_id = row;
        curs.state = vcRowOpen;
        uint32_t bits = 0, boff = 0, len = 0;
        const void *base = nullptr;
        RC rc = VCursorCellData(&curs, 1, &bits, &base, &boff, &len);
        curs.state = vcReady;
        return Elements(rc, bits, base, boff, len);
    }
    CellRead Column(int64_t row) {
        uint32_t bits = 0, boff = 0, len = 0;
        const void *base = nullptr;
        RC rc = VColumnRead(&twin, row, &bits, &base, &boff, &len);
        return Elements(rc, bits, base, boff, len);
    }
};

// A record for each of n rows of one length.
std::vector<Append> Each(uint64_t length, uint64_t n) {
    return std::vector<Append>(n, {length, 1, false});
}

constexpr RC kFail = RC(rcWEX, rcColumn, rcReading, rcData, rcCorrupt);

std::vector<int64_t> Around(int64_t first, uint64_t n) {
    std::vector<int64_t> v;
    for (uint64_t k = 0; k <= n + 1; ++k) v.push_back(int64_t(uint64_t(first) - 1 + k));
    return v;
}

TEST(VCursorCells, CellsFoundWithoutThePageMapAreTheColumnsCells) {
    constexpr int64_t kMax = INT64_MAX, kMin = INT64_MIN;
    struct Case {
        const char *name;
        int64_t start, stop;
        uint32_t eb, offset;
        std::vector<uint64_t> values;
        std::vector<Append> map;
        std::vector<int64_t> reads;
        uint64_t fixed_rows;  // rows found without the map once the blob is cached
    } cases[] = {
        {"bytes", 1, 3, 8, 0, {1, 2, 3, 4, 5, 6}, Each(2, 3), Around(1, 3), 3},
        {"data_ends_inside_the_last_row", 1, 3, 8, 0, {1, 2, 3, 4, 5}, Each(2, 3), Around(1, 3), 2},
        {"data_ends_before_the_first_row", 1, 3, 8, 0, {1}, Each(2, 3), Around(1, 3), 0},
        {"three_bit_rows_from_bit_5",
         1,
         4,
         1,
         5,
         {1, 0, 1, 1, 1, 0, 0, 0, 1, 0, 1, 0},
         Each(3, 4),
         Around(1, 4),
         4},
        {"one_nibble_rows_from_bit_4", 1, 3, 4, 4, {9, 10, 11}, Each(1, 3), Around(1, 3), 3},
        {"two_bit_rows_cut_inside_a_byte",
         1,
         3,
         2,
         2,
         {1, 2, 3, 0, 1},
         Each(2, 3),
         Around(1, 3),
         2},
        {"wide_elements", 5, 6, 32, 0, {0xdeadbeef, 1, 2, 3}, Each(2, 2), Around(5, 2), 2},
        {"empty_rows", 1, 3, 8, 0, {}, Each(0, 3), Around(1, 3), 3},
        {"one_shared_record", 1, 3, 8, 0, {7, 8}, {{2, 3, false}}, Around(1, 3), 0},
        {"a_record_shared_by_two_rows",
         1,
         3,
         8,
         0,
         {7, 8, 9, 10},
         {{2, 1, false}, {2, 1, true}, {2, 1, false}},
         Around(1, 3),
         0},
        {"lengths_differ",
         1,
         3,
         8,
         0,
         {1, 2, 3, 4, 5},
         {{2, 1, false}, {1, 1, false}, {2, 1, false}},
         Around(1, 3),
         0},
        // The map's rows and the blob's row ids disagree.
        {"map_rows_fewer_than_ids",
         1,
         5,
         8,
         0,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         Each(2, 3),
         Around(1, 5),
         3},
        {"map_rows_more_than_ids",
         1,
         2,
         8,
         0,
         {1, 2, 3, 4, 5, 6, 7, 8},
         Each(2, 4),
         Around(1, 4),
         2},
        {"one_row_map_for_many_ids", 1, 5, 8, 0, {7, 8}, Each(2, 1), Around(1, 5), 1},
        {"no_map", 1, 3, 8, 0, {1, 2, 3}, {}, Around(1, 3), 0},
        // Row ids at the ends of the range, and reads across its wrap.
        {"ids_at_the_top",
         kMax - 2,
         kMax,
         8,
         0,
         {1, 2, 3, 4, 5, 6},
         Each(2, 3),
         {kMax - 3, kMax - 2, kMax - 1, kMax, kMin, kMin + 1, 0},
         3},
        {"ids_at_the_bottom",
         kMin,
         kMin + 2,
         8,
         0,
         {1, 2, 3, 4, 5, 6},
         Each(2, 3),
         {kMin, kMin + 1, kMin + 2, kMin + 3, kMax, kMax - 1, -1, 0},
         3},
        {"every_id",
         kMin,
         kMax,
         8,
         0,
         {1, 2, 3, 4, 5, 6},
         Each(2, 3),
         {kMin, kMin + 1, kMin + 2, kMin + 3, kMax, -1, 0, 1},
         3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OneColumnCursor oc(c.eb);
        oc.src.blobs.push_back(HandBlob(c.start, c.stop, c.eb, c.offset, c.values, c.map));
        // In order, then back: each row read once to cache the blob, then
        // again from the cache by both readers.
        std::vector<int64_t> order = c.reads;
        order.insert(order.end(), c.reads.rbegin(), c.reads.rend());
        for (int64_t r : order) {
            SCOPED_TRACE(r);
            const CellRead want = oc.Column(r);
            EXPECT_EQ(want, oc.Direct(r));
            EXPECT_EQ(want, oc.Direct(r));
            EXPECT_EQ(want, oc.Current(r));
        }
        EXPECT_EQ(c.fixed_rows, oc.col.fixed_rows);
    }
}

// The rows found without a page map are always the cached blob's: the cache
// moving to a blob of other lengths, to one without such rows, a read that
// fails or finds a blob without the row leave no cell of an earlier blob.
TEST(VCursorCells, CellsFollowTheCachedBlob) {
    OneColumnCursor oc(8);
    oc.src.blobs = {
        HandBlob(1, 3, 8, 0, {1, 2, 3, 4, 5, 6}, Each(2, 3)),
        HandBlob(4, 6, 8, 0, {7, 8, 9, 10}, {{1, 1, false}, {2, 1, false}, {1, 1, false}}),
        HandBlob(7, 9, 8, 3, {11, 12, 13}, Each(1, 3)),
        HandBlob(10, 12, 8, 0, {14, 15}, {{2, 3, false}}),
    };
    struct Step {
        int64_t row;
        RC fail;          // the source's reads fail with this
        bool answer_any;  // the source answers every row with its first blob
        uint64_t fixed_rows;
    } steps[] = {
        {2, 0, false, 3},     {5, 0, false, 0},     {2, 0, false, 3},     {8, 0, false, 3},
        {3, 0, false, 3},     {11, 0, false, 0},    {12, 0, false, 0},    {9, 0, false, 3},
        {7, 0, false, 3},     {13, 0, false, 3},    {8, 0, false, 3},     {1, 0, false, 3},
        {4, kFail, false, 3}, {2, kFail, false, 3}, {3, kFail, false, 3}, {9, 0, true, 3},
        {2, 0, true, 3},      {8, 0, false, 3},     {6, 0, false, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.row);
        oc.src.fail = s.fail;
        oc.src.answer_any = s.answer_any;
        const CellRead want = oc.Column(s.row);
        EXPECT_EQ(want, oc.Direct(s.row));
        EXPECT_EQ(want, oc.Current(s.row));
        EXPECT_EQ(s.fixed_rows, oc.col.fixed_rows);
    }
}

}  // namespace
