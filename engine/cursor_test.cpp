/*
 * Checks table cursors against small tables written to a temporary directory. The fixture's Make
 * writes the metadata and columns, opens the table into tbl_ and puts a fresh read cursor into
 * curs_; the tests then add columns by name, open the cursor and compare cells, ranges and return
 * codes with fixed values. Cells are read either by row id through the Direct calls, or through a
 * current row that has to be set and opened first. Adding a column before VCursorOpen and adding
 * it afterwards report errors at different points, and several tests depend on that order.
 */
#include "engine/cursor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/engine_test_util.h"
#include "testing/blob_writer.h"

using namespace enginetest;
using namespace zav_testing;

namespace {

// Multi-byte elements are written most significant byte first.
std::string Envelope(uint32_t elem_bits, const std::vector<BlobRecord> &records) {
    BlobSpec spec;
    spec.elem_bits = elem_bits;
    // Elements of 8 bits or fewer have no byte order, so the flag is set only above that.
    // RequestedTypes stores 0x1234 this way and expects the same number back from memory, so the
    // reader has to convert to host order.
    spec.big_endian = elem_bits > 8;
    spec.records = records;
    auto bytes = BlobEnvelopeBytes(spec);
    return std::string(bytes.begin(), bytes.end());
}

// Metadata of a single column: the type sits in an attribute and the node has no text, unlike
// SchemaNode, which carries a whole schema text for the table.
MetaNode ColSchema(const std::string &type) {
    return MetaNode{"schema", "", {{"type", type}}, {}};
}

// Adds a cursor to the manager and table held by EngineTest. The fixture owns curs_, so tests
// neither release it nor keep it across a second Make.
class VCursorTest : public EngineTest {
protected:
    void TearDown() override {
        // The cursor goes before the base class releases the table and the manager it was made
        // from.
        VCursorRelease(curs_);
        EngineTest::TearDown();
    }
    // Can be called repeatedly in one test, each call replacing table and cursor. The extra nodes
    // become siblings of the schema node at the root of the table's metadata. It returns void
    // because a fatal assertion leaves its function without a value.
    void Make(const std::string &schema, std::vector<TestColumn> cols,
              std::vector<MetaNode> extra = {}) {
        // A new number for each call gives t1, t2 and so on, so a later table never mixes with the
        // files of an earlier one.
        std::string dir = tmp_ / ("t" + std::to_string(++made_));
        // The name "t" has to match the declaration "table t#1" in the schema texts the tests
        // pass.
        std::vector<MetaNode> meta = {SchemaNode(schema, "t")};
        meta.insert(meta.end(), extra.begin(), extra.end());
        WriteTable(dir, meta, cols);
        ASSERT_RC(0, Open(dir));
        VCursorRelease(curs_);
        // Cleared before the create call, so that a failure there does not leave TearDown a
        // pointer that was already released.
        curs_ = nullptr;
        ASSERT_RC(0, VTableCreateCursorRead(tbl_, &curs_));
    }
    // The elements of a cell of 8, 16 or 32 bits.
    std::vector<uint64_t> Cell(uint32_t idx, int64_t row, RC expect = 0) {
        // Starting from zero and null makes a failed read that leaves these untouched come out as
        // an empty vector.
        uint32_t bits = 0, boff = 0, len = 0;
        const void *base = nullptr;
        EXPECT_RC(expect, VCursorCellDataDirect(curs_, row, idx, &bits, &base, &boff, &len));
        std::vector<uint64_t> v;
        for (uint32_t k = 0; k < len && base != nullptr; ++k) {
            uint64_t x = 0;
            // Element k starts at byte k * bits / 8, so with 16 bits element 1 is at byte 2.
            // Copying into a zeroed 64-bit value widens it on a little-endian host and needs no
            // alignment. The bit offset is ignored, so cells of 2-bit elements need their own
            // decoding.
            std::memcpy(&x, static_cast<const uint8_t *>(base) + k * bits / 8, bits / 8);
            v.push_back(x);
        }
        return v;
    }

    const VCursor *curs_ = nullptr;
    // Number of tables made so far in this test, used for the directory names.
    int made_ = 0;
};

// Column c is read from the physical column .c, whose data the tests store under the directory
// name "c", without the dot.
const char kPlain[] = "version 1; table t#1 { column U8 c = .c; physical U8 .c = c; }";

TEST_F(VCursorTest, ReadsAStoredColumnCellByCell) {
    // The first record is row 1 with two elements; the second has a repeat count of 2 and so
    // serves rows 2 and 3. Row 4 is the first one past the blob.
    Make(kPlain, {{"c", OneBlob(1, 3, Envelope(8, {{{7, 8}, 1}, {{9}, 2}})), {ColSchema("U8")}}});
    uint32_t idx = 0;
    ASSERT_RC(0, VCursorAddColumn(curs_, &idx, "c"));
    // Column indexes start at 1. Index 0 stays free to mean the cursor as a whole, as in the
    // VCursorIdRange call below.
    EXPECT_EQ(1u, idx);
    uint32_t again = 0;
    // A repeated add is reported as rcExists yet still hands back the index of the column already
    // there.
    EXPECT_RC(RC(rcWEX, rcCursor, rcUpdating, rcColumn, rcExists),
              VCursorAddColumn(curs_, &again, "c"));
    EXPECT_EQ(idx, again);
    ASSERT_RC(0, VCursorOpen(curs_));
    int64_t first = 0;
    uint64_t count = 0;
    ASSERT_RC(0, VCursorIdRange(curs_, 0, &first, &count));
    EXPECT_EQ(1, first);
    EXPECT_EQ(3u, count);
    EXPECT_EQ((std::vector<uint64_t>{7, 8}), Cell(idx, 1));
    EXPECT_EQ((std::vector<uint64_t>{9}), Cell(idx, 2));
    EXPECT_EQ((std::vector<uint64_t>{9}), Cell(idx, 3));
    EXPECT_TRUE(Cell(idx, 4, RC(rcWEX, rcColumn, rcReading, rcRow, rcNotFound)).empty());

    // Current-row reads.
    ASSERT_RC(0, VCursorSetRowId(curs_, 1));
    // Setting the row id is not enough: VCursorRead works on an open row, and after
    // VCursorCloseRow the same call gives rcNotOpen.
    ASSERT_RC(0, VCursorOpenRow(curs_));
    uint8_t buf[4] = {};
    uint32_t len = 0;
    ASSERT_RC(0, VCursorRead(curs_, idx, 8, buf, sizeof buf, &len));
    EXPECT_EQ(2u, len);
    EXPECT_EQ(7, buf[0]);
    // A capacity of zero is no error, and the length reported is the 0 elements copied, not the 2
    // in the cell.
    EXPECT_RC(0, VCursorRead(curs_, idx, 8, buf, 0, &len));
    EXPECT_EQ(0u, len);
    // The stored elements have 8 bits, and a request for 4-bit elements is refused as a bad
    // parameter rather than split up.
    EXPECT_RC(RC(rcWEX, rcCursor, rcReading, rcParam, rcInvalid),
              VCursorRead(curs_, idx, 4, buf, 1, &len));
    ASSERT_RC(0, VCursorCloseRow(curs_));
    EXPECT_RC(RC(rcWEX, rcCursor, rcReading, rcRow, rcNotOpen),
              VCursorRead(curs_, idx, 8, buf, 4, &len));
    // No row is open here, but a Direct read names its own row, so the error concerns column index
    // 9, which was never added.
    EXPECT_RC(RC(rcWEX, rcCursor, rcReading, rcColumn, rcInvalid),
              VCursorReadDirect(curs_, 1, 9, 8, buf, 4, &len));
}

TEST_F(VCursorTest, ImplicitColumnFromStorage) {
    // The schema declares no columns, so x can only come from the stored column and the type "U8"
    // in its own metadata. The single record repeats over both rows, hence 5 in row 2.
    Make("version 1; table t#1 { }",
         {{"x", OneBlob(1, 2, Envelope(8, {{{5}, 2}})), {ColSchema("U8")}}});
    uint32_t idx = 0;
    ASSERT_RC(0, VCursorAddColumn(curs_, &idx, "x"));
    ASSERT_RC(0, VCursorOpen(curs_));
    EXPECT_EQ((std::vector<uint64_t>{5}), Cell(idx, 2));
    VTypedecl td{};
    ASSERT_RC(0, VCursorDatatype(curs_, idx, &td, nullptr));
    EXPECT_NE(0u, td.type_id);
}

TEST_F(VCursorTest, SelfReferenceIsUndefinedAndLeavesTheOpenFailed) {
    Make("version 1; table t#1 { column U8 a = a; }", {});
    uint32_t idx = 0;
    // Before the cursor is open, the add does not yet follow the column's expression, so the loop
    // of a reading a surfaces only in VCursorOpen.
    ASSERT_RC(0, VCursorAddColumn(curs_, &idx, "a"));
    EXPECT_RC(RC(rcWEX, rcCursor, rcOpening, rcColumn, rcUndefined), VCursorOpen(curs_));
    // The failure sticks: a second open does not try again but reports the cursor itself as
    // invalid.
    EXPECT_RC(RC(rcWEX, rcCursor, rcOpening, rcCursor, rcInvalid), VCursorOpen(curs_));
}

TEST_F(VCursorTest, AFailedPostOpenAddLeavesTheCursorUsable) {
    Make("version 1; table t#1 { column U8 a = a; column U8 c = .c; physical U8 .c = c; }",
         {{"c", OneBlob(1, 1, Envelope(8, {{{3}, 1}})), {ColSchema("U8")}}});
    ASSERT_RC(0, VCursorOpen(curs_));
    uint32_t bad = 0, good = 0;
    // On an open cursor the add resolves the column at once, so the code that VCursorOpen gave for
    // a self reference now comes from the add. The index stays 0, and the columns added later
    // still work.
    EXPECT_RC(RC(rcWEX, rcCursor, rcOpening, rcColumn, rcUndefined),
              VCursorAddColumn(curs_, &bad, "a"));
    EXPECT_EQ(0u, bad);
    // A name the table does not know fails at lookup, with rcUpdating and rcNotFound, unlike a
    // known column that cannot be resolved.
    EXPECT_RC(RC(rcWEX, rcCursor, rcUpdating, rcColumn, rcNotFound),
              VCursorAddColumn(curs_, &bad, "nothing"));
    ASSERT_RC(0, VCursorAddColumn(curs_, &good, "c"));
    EXPECT_EQ((std::vector<uint64_t>{3}), Cell(good, 1));
}

TEST_F(VCursorTest, RequestedTypes) {
    // Two columns share the name v and differ only in type. The stored values differ as well, so a
    // cell shows which of the two was picked.
    Make(
        "version 1; table t#1 { column U16 v = .v16; column U32 v = .v32;"
        " physical U16 .v16 = v; physical U32 .v32 = v; }",
        {{"v16", OneBlob(1, 1, Envelope(16, {{{0x1234}, 1}})), {ColSchema("U16")}},
         {"v32", OneBlob(1, 1, Envelope(32, {{{0x12345678}, 1}})), {ColSchema("U32")}}});
    uint32_t i32 = 0, i16 = 0, bad = 0;
    ASSERT_RC(0, VCursorAddColumn(curs_, &i32, "(U32)v"));
    ASSERT_RC(0, VCursorAddColumn(curs_, &i16, "(U16)v"));
    // There is no ascii version of v, and the request is refused instead of falling back to one of
    // the others.
    EXPECT_RC(RC(rcWEX, rcCursor, rcUpdating, rcColumn, rcNotFound),
              VCursorAddColumn(curs_, &bad, "(ascii)v"));
    EXPECT_EQ(0u, bad);
    uint32_t any = 0;
    // The lookup takes the same typed form as the add and returns the index given out then,
    // without adding anything.
    ASSERT_RC(0, VCursorGetColumnIdx(curs_, &any, "(U16)v"));
    EXPECT_EQ(i16, any);
    ASSERT_RC(0, VCursorOpen(curs_));
    EXPECT_EQ((std::vector<uint64_t>{0x12345678}), Cell(i32, 1));
    EXPECT_EQ((std::vector<uint64_t>{0x1234}), Cell(i16, 1));
}

TEST_F(VCursorTest, ListsTheTypesOfAColumn) {
    Make(
        "version 1; table t#1 { column U16 v = .v16; column U32 v = .v32;"
        " physical U16 .v16 = v; physical U32 .v32 = v; }",
        {{"v16", OneBlob(1, 1, Envelope(16, {{{1}, 1}})), {ColSchema("U16")}},
         {"v32", OneBlob(1, 1, Envelope(32, {{{1}, 1}})), {ColSchema("U32")}}});
    const NameList *types = nullptr;
    uint32_t dflt = 9;
    // The leading blank in the name is accepted, whereas the trailing "-" further down makes the
    // name invalid. "w" is well formed but unknown, which is a different state, rcNotFound.
    ASSERT_RC(0, VTableListReadableDatatypes(tbl_, " v", &dflt, &types));
    uint32_t n = 0;
    NameListCount(types, &n);
    std::vector<std::string> got;
    for (uint32_t i = 0; i < n; ++i) {
        const char *s = nullptr;
        NameListGet(types, i, &s);
        got.push_back(s);
    }
    EXPECT_EQ((std::vector<std::string>{"U16", "U32"}), got);
    // The caller owns the list, and the strings in it were copied into got before this release.
    NameListRelease(types);
    EXPECT_RC(RC(rcWEX, rcColumn, rcListing, rcName, rcInvalid),
              VTableListReadableDatatypes(tbl_, "v-", &dflt, &types));
    EXPECT_RC(RC(rcWEX, rcColumn, rcListing, rcName, rcNotFound),
              VTableListReadableDatatypes(tbl_, "w", &dflt, &types));
    const NameList *writable = nullptr;
    ASSERT_RC(0, VTableListWritableColumnTypes(tbl_, "v", &writable));
    NameListCount(writable, &n);
    EXPECT_EQ(2u, n);
    NameListRelease(writable);
}

TEST_F(VCursorTest, ConditionalTakesTheFirstAlternativeThatResolves) {
    // The first alternative calls a function that is declared but has no implementation here, so
    // it cannot be built and the cell comes from .c. An alternative that fails is no error as long
    // as a later one resolves.
    Make(
        "version 1; function U8 no_such_factory #1 (U8 x);"
        " table t#1 { column U8 c = no_such_factory(.c) | .c; physical U8 .c = c; }",
        {{"c", OneBlob(1, 1, Envelope(8, {{{4}, 1}})), {ColSchema("U8")}}});
    uint32_t idx = 0;
    ASSERT_RC(0, VCursorAddColumn(curs_, &idx, "c"));
    ASSERT_RC(0, VCursorOpen(curs_));
    EXPECT_EQ((std::vector<uint64_t>{4}), Cell(idx, 1));
}

TEST_F(VCursorTest, BuiltinsAndScripts) {
    Make(
        "version 1;"
        " extern function I64 wex:row_id #1 ();"
        " schema function U8 pick #1 ( U8 a ) { return a; }"
        " table t#1 { column I64 id = wex:row_id(); column U8 s = pick(.c);"
        "   column U8 few = pick(); physical U8 .c = c; }",
        {{"c", OneBlob(1, 3, Envelope(8, {{{1}, 1}, {{2}, 2}})), {ColSchema("U8")}}});
    uint32_t id = 0, s = 0, few = 0;
    ASSERT_RC(0, VCursorAddColumn(curs_, &id, "id"));
    ASSERT_RC(0, VCursorAddColumn(curs_, &s, "s"));
    ASSERT_RC(0, VCursorOpen(curs_));
    // wex:row_id computes its cell from the row number, so row 5 reads 5 although the stored
    // column ends at row 3.
    EXPECT_EQ((std::vector<uint64_t>{5}), Cell(id, 5));
    // Row 3 lies in the second record, {2} repeated over rows 2 and 3, and pick returns its
    // argument unchanged.
    EXPECT_EQ((std::vector<uint64_t>{2}), Cell(s, 3));
    // pick needs one argument and few passes none. The column is added only after the open, so its
    // error comes back from this call and does not spoil the open for the other two.
    EXPECT_RC(RC(rcWEX, rcFunction, rcResolving, rcParam, rcInsufficient),
              VCursorAddColumn(curs_, &few, "few"));
}

TEST_F(VCursorTest, TwoBitCellsAtABitOffset) {
    // Row 1: 3 elements, row 2: 2 elements starting at element 3 (bit 6).
    Make("version 1; typedef U1 U2[2]; table t#1 { column U2 c = .c; physical U2 .c = c; }",
         {{"c", OneBlob(1, 2, Envelope(2, {{{1, 2, 3}, 1}, {{3, 1}, 1}})), {ColSchema("U2")}}});
    uint32_t idx = 0;
    ASSERT_RC(0, VCursorAddColumn(curs_, &idx, "c"));
    ASSERT_RC(0, VCursorOpen(curs_));
    uint32_t bits = 0, boff = 0, len = 0;
    const void *base = nullptr;
    ASSERT_RC(0, VCursorCellDataDirect(curs_, 2, idx, &bits, &base, &boff, &len));
    EXPECT_EQ(2u, bits);
    // The base pointer stays at a byte and the offset carries the rest: three elements of 2 bits
    // come before this cell.
    EXPECT_EQ(6u, boff);
    EXPECT_EQ(2u, len);
    uint8_t out[2] = {};
    uint32_t num = 0, rem = 9;
    // The capacity of 8 is in elements: num receives those copied and rem those left over. The
    // buffer starts zeroed, so the unused low bits of out[0] compare as 0.
    ASSERT_RC(0, VCursorReadBitsDirect(curs_, 2, idx, 2, out, 0, 8, &num, &rem));
    EXPECT_EQ(2u, num);
    EXPECT_EQ(0u, rem);
    EXPECT_EQ(0xD0, out[0]);  // 11 01 from the cell's bit offset
    // A byte copy of sub-byte elements starts at the cell's bit offset.
    uint8_t bytes[2] = {0xff, 0xff};
    ASSERT_RC(0, VCursorReadDirect(curs_, 2, idx, 8, bytes, 2, &len));
    // The cell has only 2 * 2 = 4 bits, so just the high half of the byte is defined by it and the
    // rest is masked off.
    EXPECT_EQ(0xD0, bytes[0] & 0xF0);
    // The caller's elements count the capacity: one 2-bit element.
    ASSERT_RC(0, VCursorReadBitsDirect(curs_, 2, idx, 2, out, 0, 1, &num, &rem));
    EXPECT_EQ(1u, num);
    EXPECT_EQ(1u, rem);
}

// Blobs of rows of one length between blobs of rows of different lengths
// and of a shared record, read in order, backwards and by jumps, through
// every cell reader: a cell found without the page map is the cell the map
// gives, and none outlives its blob.
TEST_F(VCursorTest, CellsOfOneLengthRowsAcrossBlobs) {
    // Row id r is entry r - 1, so the empty cell is row 6.
    const std::vector<std::vector<uint64_t>> rows = {
        {1, 2}, {3, 0},    {2, 1},  // one length, a record each
        {3},    {1, 2, 3}, {},      // lengths differ
        {0, 3}, {1, 1},    {2, 0},  // one length again
        {3, 3}, {3, 3},             // one record for both rows
    };
    // Elements of 2 bits: rows past the first start inside a byte.
    auto blob = [&](size_t first, size_t end, bool shared = false) {
        std::vector<BlobRecord> records;
        for (size_t r = first; r < end; ++r) records.push_back({rows[r], 1});
        if (shared) records = {{rows[first], uint32_t(end - first)}};
        return TestBlob{int64_t(first + 1), uint32_t(end - first), Envelope(2, records)};
    };
    TestColumnSpec spec;
    spec.blobs = {blob(0, 3), blob(3, 6), blob(6, 9), blob(9, 11, true)};
    // One entry for each of the four blobs, where OneBlob has {0} for its single one.
    spec.idx0 = {0, 1, 2, 3};
    Make("version 1; typedef U1 U2[2]; table t#1 { column U2 c = .c; physical U2 .c = c; }",
         {{"c", spec, {ColSchema("U2")}}});
    uint32_t idx = 0;
    ASSERT_RC(0, VCursorAddColumn(curs_, &idx, "c"));
    ASSERT_RC(0, VCursorOpen(curs_));
    // The cell's elements read from its bits.
    auto elements = [](const void *base, uint32_t boff, uint32_t len) {
        std::vector<uint64_t> v;
        for (uint32_t k = 0; k < len; ++k) {
            const uint32_t at = boff + 2 * k;
            v.push_back((static_cast<const uint8_t *>(base)[at / 8] >> (6 - at % 8)) & 3);
        }
        return v;
    };
    std::vector<int64_t> order;
    for (int64_t r = 1; r <= 11; ++r) order.push_back(r);
    for (int64_t r = 11; r >= 1; --r) order.push_back(r);
    // Most of these steps change the blob, such as 2, 5, 8, 1, while 1 to 3 and 4 to 6 stay inside
    // one. That covers both a blob that is still current and one that has to be found again.
    for (int64_t r : {2, 5, 8, 1, 3, 7, 10, 9, 4, 6, 11}) order.push_back(r);
    for (int64_t r : order) {
        SCOPED_TRACE(r);
        const std::vector<uint64_t> &want = rows[size_t(r - 1)];
        uint32_t bits = 0, boff = 0, len = 0;
        const void *base = nullptr;
        ASSERT_RC(0, VCursorCellDataDirect(curs_, r, idx, &bits, &base, &boff, &len));
        EXPECT_EQ(2u, bits);
        EXPECT_EQ(want, elements(base, boff, len));
        // The bits copied out from the cell's offset.
        uint8_t out[2] = {};
        // The longest row has 3 elements, well under the capacity of 8, so rem plays no part here.
        uint32_t num = 0, rem = 0;
        ASSERT_RC(0, VCursorReadBitsDirect(curs_, r, idx, 2, out, 0, 8, &num, &rem));
        EXPECT_EQ(want, elements(out, 0, num));
        // The same cell once more through the current row. The row is closed at the end of each
        // pass, so the next one sets its id with none open.
        ASSERT_RC(0, VCursorSetRowId(curs_, r));
        ASSERT_RC(0, VCursorOpenRow(curs_));
        ASSERT_RC(0, VCursorCellData(curs_, idx, &bits, &base, &boff, &len));
        EXPECT_EQ(want, elements(base, boff, len));
        ASSERT_RC(0, VCursorCloseRow(curs_));
    }
    // Past the last blob, after reading inside it.
    EXPECT_TRUE(Cell(idx, 12, RC(rcWEX, rcColumn, rcReading, rcRow, rcNotFound)).empty());
    uint32_t bits = 0, boff = 0, len = 0;
    const void *base = nullptr;
    // This read succeeds and leaves base pointing at data, so the null check below shows that the
    // failing VCursorCellData resets it.
    ASSERT_RC(0, VCursorCellDataDirect(curs_, 8, idx, &bits, &base, &boff, &len));
    EXPECT_RC(RC(rcWEX, rcCursor, rcReading, rcRow, rcNotOpen),
              VCursorCellData(curs_, idx, &bits, &base, &boff, &len));
    EXPECT_EQ(nullptr, base);
    EXPECT_RC(RC(rcWEX, rcCursor, rcReading, rcColumn, rcInvalid),
              VCursorCellDataDirect(curs_, 8, idx + 1, &bits, &base, &boff, &len));
}

TEST_F(VCursorTest, Parameters) {
    Make(kPlain, {});
    const BitBuffer *v = nullptr;
    EXPECT_RC(RC(rcWEX, rcCursor, rcAccessing, rcName, rcNotFound),
              VCursorFindParam(curs_, "k", &v));
    std::string big(5000, 'q');
    ASSERT_RC(0, VCursorSetParam(curs_, "k", "%s", "short"));
    // The second value is far longer than the first, so the parameter has to replace its contents
    // and grow. Its elements are characters, counted without a terminating zero.
    ASSERT_RC(0, VCursorSetParam(curs_, "k", "%s", big.c_str()));
    ASSERT_RC(0, VCursorFindParam(curs_, "k", &v));
    EXPECT_EQ(big.size(), v->elem_count);
    EXPECT_EQ(0, std::memcmp(big.data(), v->base, big.size()));
    ASSERT_RC(0, VCursorClearParam(curs_, "k"));
    // v was obtained before the clear and shows the change, so clearing empties the existing value
    // in place instead of dropping it.
    EXPECT_EQ(0u, v->elem_count);
}

TEST_F(VCursorTest, EmptyCursorOpensAndRangeOfNoColumnsIsEmpty) {
    Make(kPlain, {});
    ASSERT_RC(0, VCursorOpen(curs_));
    int64_t first = 0;
    // Preset to 9 so that the 0 below proves the failing call wrote it. The start comes back as
    // INT64_MAX, what a minimum over no columns would give.
    uint64_t count = 9;
    EXPECT_RC(RC(rcWEX, rcCursor, rcAccessing, rcRange, rcEmpty),
              VCursorIdRange(curs_, 0, &first, &count));
    EXPECT_EQ(INT64_MAX, first);
    EXPECT_EQ(0u, count);
}

TEST_F(VCursorTest, ListsReadableColumns) {
    Make(
        "version 1; table t#1 { column U8 b = .c; column U8 a = .c; column U8 z = z; physical U8 "
        ".c = c; }",
        {{"c", OneBlob(1, 1, Envelope(8, {{{4}, 1}})), {ColSchema("U8")}}});
    const NameList *names = nullptr;
    ASSERT_RC(0, VTableListReadableColumns(tbl_, &names));
    uint32_t n = 0;
    NameListCount(names, &n);
    std::vector<std::string> got;
    for (uint32_t i = 0; i < n; ++i) {
        const char *s = nullptr;
        NameListGet(names, i, &s);
        got.push_back(s);
    }
    // b is declared before a, yet a is expected first, so the list is in name order.
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), got);  // z reads itself
    NameListRelease(names);
}

}  // namespace

namespace {

// Rows at both ends of the id space, where start + count and row - start
// leave signed 64-bit arithmetic.
TEST_F(VCursorTest, RowsAtTheEndsOfTheIdSpace) {
    // Metadata for a column s that has no blobs: one value, 7, for count rows from start. A
    // negative start keeps its bit pattern in the cast to unsigned.
    auto statics = [](int64_t start, uint64_t count) {
        MetaNode s{"s",
                   "",
                   {{"type", "U8"}},
                   {{"row", "\x07", {}, {}},
                    {"start_id", TestU64(uint64_t(start)), {}, {}},
                    {"row_count", TestU64(count), {}, {}}}};
        return std::vector<MetaNode>{MetaNode{"col", "", {}, {s}}};
    };
    const char schema[] =
        "version 1; extern function I64 wex:row_id #1 ();"
        " extern function U32 wex:row_len #1 (any in);"
        " table t#1 { column I64 id = wex:row_id(); column U8 s = .s; physical U8 .s = s;"
        " column U8 c = .c; physical U8 .c = c; column U32 n = wex:row_len(.s); }";
    // One table, one column and one cell to check in it. A count of 0 marks the row id cases,
    // which skip the range check. In the widest case UINT64_MAX rows from INT64_MIN end at
    // INT64_MAX - 1, the very row that is read.
    struct Case {
        const char *name;
        std::vector<TestColumn> cols;
        std::vector<MetaNode> extra;
        const char *col;
        int64_t row;
        uint64_t value;
        int64_t first;  // the column's range, when count > 0
        uint64_t count;
    } cases[] = {
        {"row id of the last row", {}, {}, "id", INT64_MAX, uint64_t(INT64_MAX), 0, 0},
        {"row id of the first row", {}, {}, "id", INT64_MIN, uint64_t(INT64_MIN), 0, 0},
        {"static value on the last row",
         {},
         statics(INT64_MAX, 1),
         "s",
         INT64_MAX,
         7,
         INT64_MAX,
         1},
        {"row length on the last row", {}, statics(INT64_MAX, 1), "n", INT64_MAX, 1, INT64_MAX, 1},
        {"static value over the whole id space",
         {},
         statics(INT64_MIN, UINT64_MAX),
         "s",
         INT64_MAX - 1,
         7,
         INT64_MIN,
         UINT64_MAX},
        // the last row a column can store: its end must be an id too
        {"stored blob on the last row",
         {{"c", OneBlob(INT64_MAX - 1, 1, Envelope(8, {{{5}, 1}})), {ColSchema("U8")}}},
         {},
         "c",
         INT64_MAX - 1,
         5,
         INT64_MAX - 1,
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Make(schema, c.cols, c.extra);
        uint32_t idx = 0;
        // The name parameter is a format string, so the name is passed as an argument to it.
        ASSERT_RC(0, VCursorAddColumn(curs_, &idx, "%s", c.col));
        ASSERT_RC(0, VCursorOpen(curs_));
        EXPECT_EQ((std::vector<uint64_t>{c.value}), Cell(idx, c.row));
        if (c.count > 0) {
            int64_t first = 0;
            uint64_t count = 0;
            EXPECT_RC(0, VCursorIdRange(curs_, idx, &first, &count));
            EXPECT_EQ(c.first, first);
            EXPECT_EQ(c.count, count);
            // With a single column added, the range of the whole cursor has to equal that column's
            // own.
            EXPECT_RC(0, VCursorIdRange(curs_, 0, &first, &count));
            EXPECT_EQ(c.first, first);
            EXPECT_EQ(c.count, count);
        }
    }
}

// A static range that runs past the last id cannot be stored: it is refused.
TEST_F(VCursorTest, StaticRangePastTheIdSpaceIsRefused) {
    // Two rows from INT64_MAX would need the id INT64_MAX + 1, and UINT64_MAX rows from 2 would
    // end at 2^64. A count of zero is refused with the same code.
    for (auto [start, count] :
         {std::pair<int64_t, uint64_t>{INT64_MAX, 2}, {INT64_MIN, 0}, {2, UINT64_MAX}}) {
        SCOPED_TRACE(start);
        MetaNode s{"s",
                   "",
                   {{"type", "U8"}},
                   {{"row", "\x07", {}, {}},
                    {"start_id", TestU64(uint64_t(start)), {}, {}},
                    {"row_count", TestU64(count), {}, {}}}};
        Make("version 1; table t#1 { column U8 s = .s; physical U8 .s = s; }", {},
             {MetaNode{"col", "", {}, {s}}});
        uint32_t idx = 0;
        RC rc = VCursorAddColumn(curs_, &idx, "s");
        // The refusal may come from the add or from the open; the first failure is the one
        // compared.
        if (rc == 0) rc = VCursorOpen(curs_);
        EXPECT_RC(RC(rcWEX, rcColumn, rcLoading, rcRange, rcExcessive), rc);
    }
}

}  // namespace
