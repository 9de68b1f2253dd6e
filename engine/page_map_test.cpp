/*
 * Checks PageMap in three parts: maps built by appending rows, the stored byte form read back, and
 * the writer's output. Tests state the expected layout as a list of Row values and pass it to
 * ExpectRows, which compares it with both PageMapFindRow and the iterator that Walk drives. Some
 * stored inputs are written by hand or packed by zlib, so the reader is tested without relying on
 * the writer; random round trips then join the two. MapPtr and Bytes release what a test holds,
 * even when an ASSERT leaves it early.
 */
#include "engine/page_map.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "testsupport/rc_expect.h"

namespace {

// Owns one map for a test's scope. Its field is passed as the out pointer of the PageMap
// constructors, so it should receive one map: a second success would overwrite the first without a
// release.
struct MapPtr {
    PageMap *map = nullptr;
    ~MapPtr() { PageMapRelease(map); }
};

struct Bytes {
    BitBuffer buf{};
    ~Bytes() { BitBufferWhack(&buf); }
    std::vector<uint8_t> Vec(uint64_t size) const { return {buf.base, buf.base + size}; }
};

// The expected layout of every row: first element, length, rows left in its record.
struct Row {
    uint32_t first, length, left;
};

// Collects rows as the iterator reports them. It returns a value, so it can use EXPECT but not
// ASSERT, which needs a void function.
std::vector<Row> Walk(const PageMap *map) {
    std::vector<Row> rows;
    PageMapIterator it;
    EXPECT_RC(0, PageMapIteratorInit(map, &it, 0, 0, true));
    // The loop below reads a row before its first advance, so a map without rows has to leave
    // here.
    if (it.end_row == 0) return rows;
    do
        rows.push_back({PageMapIteratorFirstElem(&it), PageMapIteratorRowLength(&it),
                        PageMapIteratorRepeatCount(&it)});
    while (PageMapIteratorAdvance(&it, 1));
    return rows;
}

// An ASSERT here ends this helper but not the calling test, which goes on after a mismatch. The
// sizes are compared first because the loops index by want's size.
void ExpectRows(const PageMap *map, const std::vector<Row> &want) {
    ASSERT_EQ(want.size(), map->row_count);
    for (uint32_t i = 0; i < want.size(); ++i) {
        // Nonzero, so that a lookup which leaves first unwritten for row 0 is noticed.
        uint32_t first = 99;
        EXPECT_EQ(want[i].length, PageMapFindRow(map, i, &first)) << "row " << i;
        EXPECT_EQ(want[i].first, first) << "row " << i;
        EXPECT_EQ(want[i].length, PageMapFindRow(map, i, nullptr)) << "row " << i;
    }
    std::vector<Row> walked = Walk(map);
    ASSERT_EQ(want.size(), walked.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(want[i].first, walked[i].first) << "row " << i;
        EXPECT_EQ(want[i].length, walked[i].length) << "row " << i;
        EXPECT_EQ(want[i].left, walked[i].left) << "row " << i;
    }
}

TEST(PageMapRows, FixedLengthWithoutRepeats) {
    MapPtr m;
    ASSERT_RC(0, PageMapNewFixedRowLength(&m.map, 10, 4));
    uint32_t first = 0;
    EXPECT_EQ(4u, PageMapFindRow(m.map, 3, &first));
    EXPECT_EQ(12u, first);
    EXPECT_EQ(4u, PageMapSimpleRowLength(m.map));
    EXPECT_EQ(0u, PageMapSingleRecordRows(m.map));
    std::vector<Row> want;
    for (uint32_t i = 0; i < 10; ++i) want.push_back({4 * i, 4, 1});
    ExpectRows(m.map, want);
}

TEST(PageMapRows, SeveralLengths) {
    MapPtr m;
    ASSERT_RC(0, PageMapNew(&m.map, 0));
    ASSERT_RC(0, PageMapAppendRows(m.map, 2, 1, false));
    ASSERT_RC(0, PageMapAppendRows(m.map, 2, 1, false));
    ASSERT_RC(0, PageMapAppendRows(m.map, 2, 1, false));
    ASSERT_RC(0, PageMapAppendRows(m.map, 5, 1, false));
    ASSERT_RC(0, PageMapAppendRows(m.map, 5, 1, false));
    // Equal neighbouring lengths merge into one length run, while an append with a false last
    // argument opens its own data run: five rows give 2 and 5.
    EXPECT_EQ(2u, m.map->leng_recs);
    EXPECT_EQ(5u, m.map->data_recs);
    EXPECT_EQ(0u, PageMapSimpleRowLength(m.map));
    EXPECT_EQ(5u, PageMapLastRowLength(m.map));
    ExpectRows(m.map, {{0, 2, 1}, {2, 2, 1}, {4, 2, 1}, {6, 5, 1}, {11, 5, 1}});
}

TEST(PageMapRows, RepeatedRecords) {
    MapPtr m;
    ASSERT_RC(0, PageMapNew(&m.map, 0));
    ASSERT_RC(0, PageMapAppendRows(m.map, 8, 3, false));
    ASSERT_RC(0, PageMapAppendRows(m.map, 8, 2, false));
    ExpectRows(m.map, {{0, 8, 3}, {0, 8, 2}, {0, 8, 1}, {8, 8, 2}, {8, 8, 1}});
    // Same length, same record: the last record covers two more rows.
    ASSERT_RC(0, PageMapAppendRows(m.map, 8, 2, true));
    EXPECT_EQ(2u, m.map->data_recs);
    EXPECT_EQ(4u, m.map->data_run[1]);
    ExpectRows(m.map,
               {{0, 8, 3}, {0, 8, 2}, {0, 8, 1}, {8, 8, 4}, {8, 8, 3}, {8, 8, 2}, {8, 8, 1}});
    // A new length never joins the last record, same or not.
    ASSERT_RC(0, PageMapAppendRows(m.map, 3, 1, true));
    EXPECT_EQ(3u, m.map->data_recs);
    uint32_t first = 0;
    // Rows 0 to 6 use up two records of 8 elements, so row 7 starts at 2 * 8 = 16; repeats add
    // nothing to the offset.
    EXPECT_EQ(3u, PageMapFindRow(m.map, 7, &first));
    EXPECT_EQ(16u, first);
}

TEST(PageMapRows, SingleSharedRecord) {
    MapPtr m;
    ASSERT_RC(0, PageMapNewSingle(&m.map, 6, 7));
    EXPECT_EQ(6u, PageMapSingleRecordRows(m.map));
    EXPECT_TRUE(PageMapHasData(m.map));
    ExpectRows(m.map, {{0, 7, 6}, {0, 7, 5}, {0, 7, 4}, {0, 7, 3}, {0, 7, 2}, {0, 7, 1}});
    PageMapIterator it;
    // The window is rows 2 to 4. The record has 6 - 2 = 4 rows left at row 2, but the repeat count
    // stops at the window's end and gives 3.
    ASSERT_RC(0, PageMapIteratorInit(m.map, &it, 2, 3, false));
    EXPECT_EQ(3u, PageMapIteratorRepeatCount(&it));
    // Three steps would reach row 5, outside the window. The refusal must leave the iterator in
    // place, or the two-step advance to row 4 would fail as well.
    EXPECT_FALSE(PageMapIteratorAdvance(&it, 3));
    EXPECT_TRUE(PageMapIteratorAdvance(&it, 2));
}

TEST(PageMapRows, LimitsAndOutOfRangeRows) {
    MapPtr m;
    EXPECT_RC(RC(rcWEX, rcPagemap, rcConstructing, rcParam, rcTooBig),
              PageMapNewSingle(&m.map, 1ull << 32, 1));
    EXPECT_EQ(nullptr, m.map);
    EXPECT_RC(RC(rcWEX, rcPagemap, rcConstructing, rcParam, rcTooBig),
              PageMapNewFixedRowLength(&m.map, 1, 1ull << 32));
    ASSERT_RC(0, PageMapNew(&m.map, 0));
    EXPECT_RC(RC(rcWEX, rcPagemap, rcConstructing, rcParam, rcTooBig),
              PageMapAppendRows(m.map, 1ull << 32, 1, false));
    EXPECT_RC(RC(rcWEX, rcPagemap, rcConstructing, rcParam, rcTooBig),
              PageMapAppendRows(m.map, 1, 1ull << 32, false));
    // 0xFFFFFFF0 rows fit, but 0x10 more make exactly 2^32: the limit holds for the running total,
    // not just for one append.
    ASSERT_RC(0, PageMapAppendRows(m.map, 2, 0xFFFFFFF0u, false));
    EXPECT_RC(RC(rcWEX, rcPagemap, rcConstructing, rcParam, rcTooBig),
              PageMapAppendRows(m.map, 3, 0x10, false));
    MapPtr small;
    ASSERT_RC(0, PageMapNew(&small.map, 0));
    ASSERT_RC(0, PageMapAppendRows(small.map, 2, 2, false));
    ASSERT_RC(0, PageMapAppendRows(small.map, 4, 1, false));
    uint32_t first = 7;
    // Rows are 0 to 2, so row 3 is the first one outside; the lookup answers 0 and also resets
    // first from 7.
    EXPECT_EQ(0u, PageMapFindRow(small.map, 3, &first));
    EXPECT_EQ(0u, first);
    PageMapIterator it;
    ASSERT_RC(0, PageMapIteratorInit(small.map, &it, 2, 100, false));
    EXPECT_EQ(3u, it.end_row);
}

// Rows whose first elements pass 32 bits can't be looked up; knowing that
// once keeps a read of every row from rebuilding the tables for each.
TEST(PageMapRows, AMapThatCannotExpandFailsOnceNotPerRow) {
    MapPtr m;
    ASSERT_RC(0, PageMapNew(&m.map, 0));
    const uint32_t rows = 6000;
    // Lengths 2^20 and 2^20 + 1 alternate so that neighbouring runs don't merge. Row 4095 still
    // starts below 2^32; row 4096 would start at 2^32 + 2048.
    for (uint32_t r = 0; r < rows; ++r)
        ASSERT_RC(0, PageMapAppendRows(m.map, (1u << 20) + (r & 1), 1, false));
    uint32_t first = 7;
    EXPECT_EQ(0u, PageMapFindRow(m.map, 4097, &first));
    EXPECT_EQ(0u, first);
    EXPECT_TRUE(m.map->expand_failed);
    EXPECT_EQ(nullptr, m.map->estorage.block);
    // Low rows fail too, although their own first elements fit: expand_failed holds for the whole
    // map, and the null block shows that no lookup built the tables again.
    for (uint32_t r = 1; r < rows; ++r) {
        EXPECT_EQ(0u, PageMapFindRow(m.map, r, &first));
        ASSERT_EQ(nullptr, m.map->estorage.block) << "row " << r;
    }
    PageMapIterator it;
    EXPECT_RC(RC(rcWEX, rcPagemap, rcConstructing, rcData, rcInconsistent),
              PageMapIteratorInit(m.map, &it, 0, 0, true));
    // New runs may make it whole again: a map that grows is asked afresh.
    MapPtr grown;
    ASSERT_RC(0, PageMapNew(&grown.map, 0));
    ASSERT_RC(0, PageMapAppendRows(grown.map, 2, 1, false));
    ASSERT_RC(0, PageMapAppendRows(grown.map, 3, 1, false));
    grown.map->row_count = 3;  // runs that don't cover the rows
    EXPECT_EQ(0u, PageMapFindRow(grown.map, 1, &first));
    EXPECT_TRUE(grown.map->expand_failed);
    // The count matches the two runs again before the append, which clears expand_failed; row 2 is
    // then found at 2 + 3 = 5.
    grown.map->row_count = 2;
    ASSERT_RC(0, PageMapAppendRows(grown.map, 4, 1, false));
    EXPECT_FALSE(grown.map->expand_failed);
    EXPECT_EQ(4u, PageMapFindRow(grown.map, 2, &first));
    EXPECT_EQ(5u, first);
}

TEST(PageMapStored, HandBuiltPlainForm) {
    // A stored number takes 7 bits per byte, highest group first, with the top bit set when
    // another byte follows: 0x82 0x2C is 2 * 128 + 44 = 300. The row count isn't in the bytes, so
    // the caller passes it, and both run lists must add up to it: 3 + 2 and 1 + 1 + 1 + 2 are 5.
    const uint8_t bytes[] = {
        0x03,                    // variant 3 (several lengths, repeats), plain arrays
        0x02,                    // m = 2 length runs
        0x04,                    // n = 4 data runs
        0x02, 0x82, 0x2C,        // length[0] = 2, length[1] = 300
        0x03, 0x02,              // length-run: 3 rows, 2 rows
        0x01, 0x01, 0x01, 0x02,  // data-run: 1, 1, 1, 2 (the last two rows share one record)
    };
    MapPtr m;
    ASSERT_RC(0, PageMapDeserialize(&m.map, bytes, sizeof bytes, 5));
    ExpectRows(m.map, {{0, 2, 1}, {2, 2, 1}, {4, 2, 1}, {6, 300, 2}, {6, 300, 1}});

    const uint8_t fixed[] = {
        0x00,        // variant 0, plain
        0x81, 0x00,  // row length 128
    };
    MapPtr f;
    ASSERT_RC(0, PageMapDeserialize(&f.map, fixed, sizeof fixed, 3));
    ExpectRows(f.map, {{0, 128, 1}, {128, 128, 1}, {256, 128, 1}});
}

TEST(PageMapStored, DeflatedFormFromZlib) {
    // Variant 1: one length (5), records repeated; the data runs 2, 1, 3 as
    // varints, raw-deflated by zlib itself.
    uint8_t arrays[] = {0x02, 0x01, 0x03};
    uint8_t packed[64];
    z_stream zs{};
    // Negative window bits ask zlib for a raw deflate stream, without its header and checksum.
    ASSERT_EQ(Z_OK, deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY));
    zs.next_in = arrays;
    zs.avail_in = sizeof arrays;
    zs.next_out = packed;
    zs.avail_out = sizeof packed;
    ASSERT_EQ(Z_STREAM_END, deflate(&zs, Z_FINISH));
    std::vector<uint8_t> bytes = {
        0x05,  // variant 1 | deflated
        0x05,  // row length 5
        0x03,  // n = 3 data runs
    };
    bytes.insert(bytes.end(), packed, packed + zs.total_out);
    deflateEnd(&zs);
    MapPtr m;
    ASSERT_RC(0, PageMapDeserialize(&m.map, bytes.data(), bytes.size(), 6));
    ExpectRows(m.map, {{0, 5, 2}, {0, 5, 1}, {5, 5, 1}, {10, 5, 3}, {10, 5, 2}, {10, 5, 1}});
}

TEST(PageMapStored, WriterForms) {
    MapPtr fixed;
    ASSERT_RC(0, PageMapNewFixedRowLength(&fixed.map, 10, 300));
    Bytes out;
    uint64_t size = 0;
    // Writing starts at byte 2, and size reports the 3 bytes added, not the end position: the
    // header and the two-byte varint for 300.
    ASSERT_RC(0, PageMapSerialize(fixed.map, &out.buf, 2, &size));
    ASSERT_EQ(3u, size);
    EXPECT_EQ((std::vector<uint8_t>{0x04, 0x82, 0x2C}),
              std::vector<uint8_t>(out.buf.base + 2, out.buf.base + 5));

    MapPtr rep;
    ASSERT_RC(0, PageMapNew(&rep.map, 0));
    ASSERT_RC(0, PageMapAppendRows(rep.map, 4, 2, false));
    Bytes out2;
    ASSERT_RC(0, PageMapSerialize(rep.map, &out2.buf, 0, &size));
    EXPECT_EQ(0x05, out2.buf.base[0]);
    EXPECT_EQ(0x04, out2.buf.base[1]);
    EXPECT_EQ(0x01, out2.buf.base[2]);
}

TEST(PageMapStored, RoundTripsOfRandomMaps) {
    std::mt19937 rng(20261221);
    for (int round = 0; round < 200; ++round) {
        MapPtr m;
        ASSERT_RC(0, PageMapNew(&m.map, round % 3));
        int appends = 1 + int(rng() % 40);
        uint32_t lengths = 1 + rng() % 4;
        for (int a = 0; a < appends; ++a) {
            // Lengths are multiples of 3, or of 100000 in every fifth round so that longer varints
            // occur; a factor of 0 gives empty rows. Even rounds append 1 to 6 rows at a time, odd
            // rounds one.
            uint64_t len = rng() % lengths * (round % 5 == 0 ? 100000 : 3);
            uint64_t count = 1 + rng() % (round % 2 ? 1 : 6);
            ASSERT_RC(0, PageMapAppendRows(m.map, len, count, rng() % 3 == 0));
        }
        // The expected rows come from the map itself, so this proves that writer and reader agree,
        // not that appending built the right layout.
        std::vector<Row> want = Walk(m.map);
        Bytes out;
        uint64_t size = 0;
        ASSERT_RC(0, PageMapSerialize(m.map, &out.buf, 0, &size));
        MapPtr back;
        ASSERT_RC(0, PageMapDeserialize(&back.map, out.buf.base, size, m.map->row_count))
            << "round " << round;
        ExpectRows(back.map, want);
    }
}

struct CorruptCase {
    const char *what;
    std::vector<uint8_t> bytes;
    uint64_t rows;
    RC rc;
};

TEST(PageMapStored, CorruptInputsGiveCodes) {
    const RC kShort = RC(rcWEX, rcPagemap, rcConstructing, rcData, rcInsufficient);
    const RC kBadVarint = RC(rcRuntime, rcFunction, rcExecuting, rcData, rcInvalid);
    const RC kTooBig = RC(rcWEX, rcPagemap, rcConstructing, rcParam, rcTooBig);
    const RC kInconsistent = RC(rcWEX, rcPagemap, rcConstructing, rcData, rcInconsistent);
    // In the wrapping case the data runs are 2^32 - 1 and 5. Added in 32 bits they give 4, just
    // the row count passed in, so the total has to be checked without wraparound.
    const CorruptCase cases[] = {
        {"version 8", {0x08, 0x01}, 1, RC(rcWEX, rcPagemap, rcConstructing, rcData, rcBadVersion)},
        {"no row length", {0x00}, 1, kShort},
        {"varint cut short", {0x00, 0x81}, 1, kBadVarint},
        {"eleven-byte varint",
         {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
         1,
         kBadVarint},
        {"row length 2^32", {0x00, 0x90, 0x80, 0x80, 0x80, 0x00}, 1, kTooBig},
        {"n beyond the bytes", {0x01, 0x02, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x01}, 1, kShort},
        {"n of 2^32", {0x01, 0x02, 0x90, 0x80, 0x80, 0x80, 0x00, 0x01}, 1, kTooBig},
        {"arrays cut short", {0x01, 0x02, 0x05, 0x01, 0x01}, 2, kShort},
        {"data runs past the rows", {0x01, 0x02, 0x02, 0x03, 0x04}, 5, kInconsistent},
        {"data runs short of the rows", {0x01, 0x02, 0x02, 0x01, 0x01}, 3, kInconsistent},
        {"length runs past the rows", {0x02, 0x02, 0x01, 0x02, 0x02, 0x05}, 3, kInconsistent},
        {"data runs wrapping 2^32",
         {0x03, 0x01, 0x02, 0x01, 0x04, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x05},
         4,
         kInconsistent},
        {"m beyond the bytes", {0x02, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 1, kShort},
        {"huge m, few bytes", {0x02, 0x87, 0xFF, 0xFF, 0xFF, 0x7F, 0x01}, 1, kShort},
        {"deflated garbage",
         {0x05, 0x01, 0x02, 0xFF, 0xFF, 0xFF},
         2,
         RC(rcWEX, rcPagemap, rcConstructing, rcData, rcInvalid)},
        {"deflated, nothing behind the counts",
         {0x07, 0x02, 0x87, 0xFF, 0xFF, 0xFF, 0x7F},
         2,
         RC(rcWEX, rcPagemap, rcConstructing, rcData, rcInvalid)},
        // n claims 2^32 - 1 runs; the one-byte stream (raw deflate of 0x01)
        // sizes the buffer, not the claim.
        {"deflated, huge n",
         {0x05, 0x01, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x63, 0x04, 0x00},
         1,
         kShort},
        {"row count 2^32", {0x00, 0x01}, 1ull << 32, kTooBig},
        // A run of no rows: row 0 would be answered with the first run's length.
        {"length run of zero rows", {0x02, 0x02, 0x64, 0x02, 0x00, 0x01}, 1, kInconsistent},
        {"data run of zero rows", {0x01, 0x02, 0x02, 0x00, 0x02}, 2, kInconsistent},
        // One record over rows of lengths 1 and 100: its rows are not one record.
        {"record over two lengths",
         {0x03, 0x02, 0x01, 0x01, 0x64, 0x01, 0x01, 0x02},
         2,
         kInconsistent},
        // Every row its own record: runs of 3 + 1 rows cannot cover a blob of
        // 2^31 + 1 rows, known before a record per row is made.
        {"few length runs, rows without records",
         {0x02, 0x02, 0x01, 0x03, 0x01, 0x01},
         0x80000001u,
         kInconsistent},
    };
    for (const CorruptCase &c : cases) {
        // A non-null value that is no real map, so the check below sees whether a failed call
        // clears the pointer.
        PageMap *map = reinterpret_cast<PageMap *>(8);
        EXPECT_RC(c.rc, PageMapDeserialize(&map, c.bytes.data(), c.bytes.size(), c.rows)) << c.what;
        EXPECT_EQ(nullptr, map) << c.what;
    }
    PageMap *none = nullptr;
    EXPECT_RC(0, PageMapDeserialize(&none, nullptr, 0, 5));
    EXPECT_EQ(nullptr, none);
}

TEST(PageMapStored, TruncationsOfAStoredMapNeverReadPastTheBytes) {
    MapPtr m;
    ASSERT_RC(0, PageMapNew(&m.map, 0));
    // Neighbouring lengths differ because i % 7 changes at each step, so no append joins the
    // record before it: 50 data runs cover 99 rows.
    for (uint32_t i = 0; i < 50; ++i)
        ASSERT_RC(0, PageMapAppendRows(m.map, i % 7, 1 + i % 3, i % 2 == 0));
    Bytes out;
    uint64_t size = 0;
    ASSERT_RC(0, PageMapSerialize(m.map, &out.buf, 0, &size));
    // Starts at 1 because zero bytes are accepted and give no map. The exact code is left open
    // below, as it depends on where the cut falls.
    for (uint64_t cut = 1; cut < size; ++cut) {
        std::vector<uint8_t> part =
            out.Vec(cut);  // exact-size copy, so the sanitizer sees any overread
        PageMap *map = nullptr;
        EXPECT_NE(0u, PageMapDeserialize(&map, part.data(), part.size(), m.map->row_count)) << cut;
        EXPECT_EQ(nullptr, map);
    }
}

}  // namespace
