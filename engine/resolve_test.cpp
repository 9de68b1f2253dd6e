// Resolution of column expressions: calls of test factories found by name,
// varargs, typeset returns, bounded depth, implicit columns, and checks of
// cell reads against the blob's data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor.h"
#include "engine/engine_test_util.h"
#include "engine/production_test_util.h"
#include "platform/export.h"
#include "testing/blob_writer.h"

using namespace enginetest;
using namespace zav_testing;

namespace {

// Holds the count from the latest FirstFn call, so a test has to read a cell before it looks here.
uint32_t g_argc = 0;

// A row function giving the first argument's row; it notes the argument count.
RC FirstFn(void *, const VFunctionInfo *, int64_t, VRowResult *rslt, uint32_t argc,
           const VRowArg argv[]) {
    g_argc = argc;
    uint64_t n = argv[0].row_len, bits = argv[0].elem_bits;
    if (RC rc = BitBufferResize(rslt->data, n)) return rc;
    // The source position is counted in bits from the argument's base: with 16-bit elements and
    // first_elem 3, the copy starts at bit 48. The result is written from bit 0 at the argument's
    // element width, so the declared return type must have that same width.
    if (n > 0) BitCopy(rslt->data->base, 0, argv[0].base, argv[0].first_elem * bits, n * bits);
    rslt->count = n;
    return 0;
}

// Runs when the call is resolved and picks the function that later makes the rows. It ignores the
// parameters, so the argument count is left to the schema's declaration to check.
RC FirstFactory(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
                const VFactoryParams *, const VFunctionParams *) {
    rslt->variant = vftRow;
    rslt->function.row = FirstFn;
    return 0;
}

// A page function: every element of the stretch doubled.
RC DoubleFn(void *, const VFunctionInfo *, int64_t, const VRowArg *rslt, uint32_t,
            const VRowArg argv[]) {
    // A page function writes into a buffer the caller has already sized, which is why nothing is
    // resized here. first_elem is added as a byte count, so this works for 8-bit elements only.
    auto *dst = static_cast<uint8_t *>(const_cast<void *>(rslt->base)) + rslt->first_elem;
    auto *src = static_cast<const uint8_t *>(argv[0].base) + argv[0].first_elem;
    // The product is cut to a byte: 200 doubled is 400 and is stored as 144.
    for (uint64_t i = 0; i < rslt->row_len; ++i) dst[i] = uint8_t(src[i] * 2);
    return 0;
}

RC DoubleFactory(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
                 const VFactoryParams *, const VFunctionParams *) {
    // The variant tells which member of function is in use, so these two assignments have to
    // agree.
    rslt->variant = vftPage;
    rslt->function.page = DoubleFn;
    return 0;
}

}  // namespace

// Stands outside the unnamed namespace, exported and with C linkage, because the schema text names
// it and the lookup needs the plain symbol rt_double.
extern "C" ZAV_EXPORT RC rt_double(VFactoryDescriptor *desc) {
    *desc = VFactoryDescriptor{nullptr, nullptr, DoubleFactory, 0x01000000};
    return 0;
}

extern "C" ZAV_EXPORT RC rt_first(VFactoryDescriptor *desc) {
    *desc = VFactoryDescriptor{nullptr, nullptr, FirstFactory, 0x01000000};
    return 0;
}

namespace {

std::string Envelope(uint32_t elem_bits, const std::vector<BlobRecord> &records,
                     unsigned version = 0) {
    BlobSpec spec;
    spec.elem_bits = elem_bits;
    spec.records = records;
    // Elements wider than a byte are stored high byte first, so tests with U16 data also cover the
    // change to the host's byte order.
    spec.big_endian = elem_bits > 8;
    spec.version = version;
    auto bytes = BlobEnvelopeBytes(spec);
    return std::string(bytes.begin(), bytes.end());
}

MetaNode ColSchema(const std::string &type) {
    return MetaNode{"schema", "", {{"type", type}}, {}};
}

// Fixture for tests that write a table, open it and read through a cursor. A test calls Make
// first, adds its columns, and then opens the cursor, which is where expressions are resolved and
// their errors appear.
class Resolve : public EngineTest {
protected:
    void TearDown() override {
        // The cursor reads from the table, so it goes before the base class tears the table down.
        VCursorRelease(curs_);
        EngineTest::TearDown();
    }
    void Make(const std::string &schema, std::vector<TestColumn> cols,
              std::vector<MetaNode> extra = {}) {
        std::string dir = tmp_ / "t";
        // The schema node comes first, and extra nodes, such as static columns, follow it beside
        // the schema.
        std::vector<MetaNode> meta = {SchemaNode(schema, "t")};
        meta.insert(meta.end(), extra.begin(), extra.end());
        WriteTable(dir, meta, cols);
        ASSERT_RC(0, Open(dir));
        ASSERT_RC(0, VTableCreateCursorRead(tbl_, &curs_));
    }
    // Reads a cell by row id, with no row opened on the cursor. The size is elements times bits
    // over 8, so 1 element of 16 bits gives 2 bytes. The bit offset is not applied, so cells must
    // start on a byte. A read that yields no base gives an empty string.
    std::string Bytes(uint32_t idx, int64_t row, RC expect = 0) {
        uint32_t bits = 0, boff = 0, len = 0;
        const void *base = nullptr;
        EXPECT_RC(expect, VCursorCellDataDirect(curs_, row, idx, &bits, &base, &boff, &len));
        if (base == nullptr) return "";
        return std::string(static_cast<const char *>(base), size_t(len) * bits / 8);
    }
    const VCursor *curs_ = nullptr;
};

TEST_F(Resolve, VarargCallOfAFactoryFoundByName) {
    Make(
        "version 1; extern function U8 rt_first #1 (U8 a, ...);"
        " table t#1 { column U8 f = rt_first(.a, .b, .a); physical U8 .a = f; physical U8 .b = f; "
        "}",
        {{"a", OneBlob(1, 1, Envelope(8, {{{'x', 'y'}, 1}})), {ColSchema("U8")}},
         {"b", OneBlob(1, 1, Envelope(8, {{{'z'}, 1}})), {ColSchema("U8")}}});
    uint32_t f = 0;
    ASSERT_RC(0, VCursorAddColumn(curs_, &f, "f"));
    ASSERT_RC(0, VCursorOpen(curs_));
    EXPECT_EQ("xy", Bytes(f, 1));
    // The repeated .a counts as an argument of its own: one fixed parameter and two from the
    // varargs.
    EXPECT_EQ(3u, g_argc);
}

TEST_F(Resolve, TypesetReturnTakesTheWantedType) {
    // The typeset allows U8 or U16 as the result, and the column's declared U16 settles which one
    // it is.
    Make(
        "version 1; typeset uints { U8, U16 }; extern function uints rt_first #1 (uints a);"
        " table t#1 { column U16 f = rt_first(.a); physical U16 .a = f; }",
        {{"a", OneBlob(1, 1, Envelope(16, {{{0x0102}, 1}})), {ColSchema("U16")}}});
    uint32_t f = 0;
    ASSERT_RC(0, VCursorAddColumn(curs_, &f, "f"));
    ASSERT_RC(0, VCursorOpen(curs_));
    VTypeDescriptor desc{};
    ASSERT_RC(0, VCursorDatatype(curs_, f, nullptr, &desc));
    EXPECT_EQ(16u, desc.intrinsic_bits);
    uint16_t v = 0;
    std::string s = Bytes(f, 1);
    ASSERT_EQ(2u, s.size());
    // Copied out because the string's bytes need not be aligned for a uint16_t. The data was
    // stored high byte first, so getting 0x0102 on the host shows that the order was converted.
    std::memcpy(&v, s.data(), 2);
    EXPECT_EQ(0x0102, v);
}

TEST_F(Resolve, CallOfAMissingMajorGivesNoProduction) {
    Make(
        "version 1; extern function U8 rt_first #1 (U8 a);"
        " table t#1 { column U8 f = rt_first #2 (.b) | .a; physical U8 .a = f; physical U8 .b = f; "
        "}",
        {{"a", OneBlob(1, 1, Envelope(8, {{{6}, 1}})), {ColSchema("U8")}},
         {"b", OneBlob(1, 1, Envelope(8, {{{7}, 1}})), {ColSchema("U8")}}});
    uint32_t f = 0;
    ASSERT_RC(0, VCursorAddColumn(curs_, &f, "f"));
    ASSERT_RC(0, VCursorOpen(curs_));
    // Only major 1 is declared, so the call to #2 counts as no production and the expression falls
    // through to .a. A 7 here would mean that the call had been resolved after all.
    EXPECT_EQ("\x06", Bytes(f, 1));
}

TEST_F(Resolve, TooManyParameters) {
    Make(
        "version 1; extern function U8 rt_first #1 (U8 a);"
        " table t#1 { column U8 f = rt_first(.a, .a); physical U8 .a = f; }",
        {{"a", OneBlob(1, 1, Envelope(8, {{{1}, 1}})), {ColSchema("U8")}}});
    uint32_t f = 0;
    ASSERT_RC(0, VCursorAddColumn(curs_, &f, "f"));
    // The count is checked against the declaration, which has one parameter and no varargs. Adding
    // the column still succeeds, since the expression is not resolved until the cursor opens.
    EXPECT_RC(RC(rcWEX, rcFunction, rcResolving, rcParam, rcExcessive), VCursorOpen(curs_));
}

TEST_F(Resolve, HostileChainIsBounded) {
    std::string text = "version 1; table t#1 { U8 p0 = .a;";
    // Each production names the one before it, so resolving c has to follow p399 down to p0, 400
    // steps deep, before it reaches .a.
    for (int i = 1; i < 400; ++i)
        text += " U8 p" + std::to_string(i) + " = p" + std::to_string(i - 1) + ";";
    text += " column U8 c = p399; physical U8 .a = c; }";
    Make(text, {{"a", OneBlob(1, 1, Envelope(8, {{{1}, 1}})), {ColSchema("U8")}}});
    uint32_t c = 0;
    ASSERT_RC(0, VCursorAddColumn(curs_, &c, "c"));
    // Resolution has to stop with an error at a bounded depth instead of recursing for as long as
    // the schema asks. The column data is valid, so the depth is the one thing wrong.
    EXPECT_RC(RC(rcWEX, rcProduction, rcResolving, rcRange, rcExcessive), VCursorOpen(curs_));
}

TEST_F(Resolve, StaticColumnBecomesAnImplicitColumn) {
    // A column kept wholly in metadata: one row value that stands for all rows from start_id on,
    // row_count of them.
    MetaNode s{"s",
               "",
               {{"type", "U8"}},
               {{"row", "hi", {}, {}},
                {"start_id", TestU64(1), {}, {}},
                {"row_count", TestU64(9), {}, {}}}};
    // The schema declares no column and no column data is written, so the name s can be found in
    // the metadata alone.
    Make("version 1; table t#1 { }", {}, {MetaNode{"col", "", {}, {s}}});
    uint32_t idx = 0;
    ASSERT_RC(0, VCursorAddColumn(curs_, &idx, "s"));
    ASSERT_RC(0, VCursorOpen(curs_));
    // Row 7 has no value of its own. It lies within rows 1 to 9, so it gets the shared one.
    EXPECT_EQ("hi", Bytes(idx, 7));
    int64_t first = 0;
    uint64_t count = 0;
    ASSERT_RC(0, VCursorIdRange(curs_, idx, &first, &count));
    EXPECT_EQ(1, first);
    EXPECT_EQ(9u, count);
}

// A read must check the row's extent from the page map against the blob's element count, as the
// two are set independently. The bound counts elements from the buffer's bit offset: with 2
// elements, a row of 2 passes at offset 4 and a row of 3 does not.
TEST(VColumnRead, PageMapPastTheDataIsCorrupt) {
    struct Case {
        const char *name;
        uint64_t row_len;  // of the one row, against two bytes of data
        uint64_t bit_offset;
        RC rc;
    } cases[] = {
        {"fits", 2, 0, 0},
        {"past_the_data", 4, 0, RC(rcWEX, rcBlob, rcReading, rcBlob, rcCorrupt)},
        {"fits_from_the_buffer_offset", 2, 4, 0},
        {"past_from_the_buffer_offset", 3, 4, RC(rcWEX, rcBlob, rcReading, rcBlob, rcCorrupt)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        prodtest::Source src;
        VBlob *b = prodtest::MakeBlob(1, 8, {{1, 2}});
        // MakeBlob's own map fits the data, so it is replaced by one with the row length of the
        // case. The blob owns its map, hence the release before the pointer is cleared.
        PageMapRelease(b->pm);
        b->pm = nullptr;
        ASSERT_RC(0, PageMapNew(&b->pm, 1));
        ASSERT_RC(0, PageMapAppendRows(b->pm, c.row_len, 1, false));
        // The elements start inside the buffer's first byte.
        b->data.bit_offset = c.bit_offset;
        // The source now owns the blob and releases it. It is declared before the graph, so it
        // outlives the production that reads from it.
        src.blobs.push_back(b);
        prodtest::Graph g;
        VColumn col{};
        col.in = g.Physical(&src);
        col.desc = VTypeDescriptor{8, 1, vtdUint};
        uint32_t bits = 0, boff = 0, len = 0;
        const void *base = nullptr;
        EXPECT_RC(c.rc, VColumnRead(&col, 1, &bits, &base, &boff, &len));
        if (c.rc == 0) {
            // The offset is reported apart from the base, which stays at the start of the buffer.
            EXPECT_EQ(c.bit_offset, boff);
            EXPECT_EQ(b->data.base, base);
        }
        // This column stands alone, with no cursor to clean up after it, so the reference held in
        // its cache is dropped by hand.
        VBlobRelease(col.cache);
    }
}

// The rows of a cached blob that later reads find without its page map: only
// rows of one length with a record each, and only as far as the data goes.
TEST(VColumnRead, RowsFoundWithoutThePageMapStayWithinTheData) {
    struct Case {
        const char *name;
        std::vector<std::vector<uint64_t>> rows;
        uint64_t data_elems;  // the data cut to this many elements
        bool shared;          // all rows one record
        // How many leading rows can be found by arithmetic. With 2 elements a row, 5 elements give
        // 2 whole rows, as the third would need a sixth element. Rows of differing length, or rows
        // sharing a record, give 0 and still need the page map.
        uint64_t fixed_rows;
    } cases[] = {
        {"all", {{1, 2}, {3, 4}, {5, 6}}, 6, false, 3},
        {"last_row_past_the_data", {{1, 2}, {3, 4}, {5, 6}}, 5, false, 2},
        {"empty_rows", {{}, {}, {}}, 0, false, 3},
        {"lengths_differ", {{1, 2}, {3}, {5, 6}}, 5, false, 0},
        {"one_record", {{1, 2}, {1, 2}, {1, 2}}, 2, true, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        prodtest::Source src;
        VBlob *b = prodtest::MakeBlob(1, 8, c.rows, !c.shared);
        // Three rows read one stored record, so row 2 starts at element 0 again, and a position
        // worked out as row times length would be wrong.
        if (c.shared) {
            ASSERT_RC(0, PageMapNew(&b->pm, 1));
            ASSERT_RC(0, PageMapAppendRows(b->pm, c.rows[0].size(), c.rows.size(), false));
        }
        // Only the count is cut. The page map keeps describing the full rows, which is the
        // mismatch under test.
        b->data.elem_count = c.data_elems;
        src.blobs.push_back(b);
        prodtest::Graph g;
        VColumn col{};
        col.in = g.Physical(&src);
        col.desc = VTypeDescriptor{8, 1, vtdUint};
        uint32_t bits = 0, boff = 0, len = 0;
        const void *base = nullptr;
        // Row 1 lies within the data in each case, so the read succeeds, and it is this first read
        // that sets fixed_rows.
        EXPECT_RC(0, VColumnRead(&col, 1, &bits, &base, &boff, &len));
        EXPECT_EQ(c.fixed_rows, col.fixed_rows);
        VBlobRelease(col.cache);
    }
}

TEST_F(Resolve, ReadBitsCountsTheCallersElements) {
    Make("version 1; table t#1 { column U8 c = .c; physical U8 .c = c; }",
         {{"c", OneBlob(1, 1, Envelope(8, {{{1, 2, 3, 4}, 1}})), {ColSchema("U8")}}});
    uint32_t c = 0;
    ASSERT_RC(0, VCursorAddColumn(curs_, &c, "c"));
    ASSERT_RC(0, VCursorOpen(curs_));
    uint8_t out[4] = {};
    uint32_t num = 0, rem = 0;
    // One 16-bit element of room: two of the column's bytes.
    ASSERT_RC(0, VCursorReadBitsDirect(curs_, 1, c, 16, out, 0, 1, &num, &rem));
    // Both results are in the caller's 16-bit elements: the 4 bytes make 2 of them, one copied and
    // one left over. In the column's own elements they would be 2 and 2.
    EXPECT_EQ(1u, num);
    EXPECT_EQ(1u, rem);
    EXPECT_EQ(1, out[0]);
    EXPECT_EQ(2, out[1]);
    EXPECT_EQ(0, out[2]);
}

TEST_F(Resolve, LargeGeneratedTables) {
    // Fixed rows in many blobs, variable rows with repeats, and a row-function column.
    TestColumnSpec fixed, var;
    std::vector<uint8_t> expect_fixed, expect_var_len;
    const int kBlobs = 50, kRows = 200;
    for (int b = 0; b < kBlobs; ++b) {
        std::vector<BlobRecord> fr, vr;
        for (int r = 0; r < kRows; ++r) {
            // Wraps at 256: blob 1, row 0 gives 200 * 7 = 1400, stored as 120. As 7 is odd, 256
            // rows pass before the sequence repeats, so a read that is off by a few rows is
            // noticed.
            uint8_t v = uint8_t((b * kRows + r) * 7);
            fr.push_back({{v}, 1});
            expect_fixed.push_back(v);
        }
        for (int r = 0; r < kRows; r += 4) {
            // Lengths run from 0 to 4, so empty rows are covered too: blob 1 at r = 8 gives 9 % 5
            // = 4.
            uint32_t len = uint32_t((b + r) % 5);
            std::vector<uint64_t> el(len, uint64_t(r % 256));
            vr.push_back({el, 4});  // four rows read one stored record
            for (int k = 0; k < 4; ++k) expect_var_len.push_back(uint8_t(len));
        }
        // Blobs follow each other without gaps: rows 1 to 200, then 201 to 400, up to 9801 to
        // 10000.
        fixed.blobs.push_back({int64_t(b) * kRows + 1, kRows, Envelope(8, fr)});
        var.blobs.push_back({int64_t(b) * kRows + 1, kRows, Envelope(8, vr)});
        fixed.idx0.push_back(size_t(b));
        var.idx0.push_back(size_t(b));
    }
    Make(
        "version 1; extern function I64 wex:row_id #1 (); extern function U8 rt_double #1 (U8 a);"
        " table t#1 { column U8 f = .f; physical U8 .f = f; column U8 v = .v; physical U8 .v = v;"
        " column I64 id = wex:row_id(); column U8 dbl = rt_double(.f); }",
        {{"f", fixed, {ColSchema("U8")}}, {"v", var, {ColSchema("U8")}}});
    uint32_t f = 0, v = 0, id = 0, dbl = 0;
    // Columns are added in another order than the schema lists them, so later reads must use the
    // indexes returned here.
    ASSERT_RC(0, VCursorAddColumn(curs_, &dbl, "dbl"));
    ASSERT_RC(0, VCursorAddColumn(curs_, &f, "f"));
    ASSERT_RC(0, VCursorAddColumn(curs_, &v, "v"));
    ASSERT_RC(0, VCursorAddColumn(curs_, &id, "id"));
    ASSERT_RC(0, VCursorOpen(curs_));
    int64_t first = 0;
    uint64_t count = 0;
    ASSERT_RC(0, VCursorIdRange(curs_, 0, &first, &count));
    // Has to stop the test on a mismatch: the loop below uses count to index the expected values,
    // which hold exactly 10000 entries.
    ASSERT_EQ(uint64_t(kBlobs * kRows), count);
    for (int64_t row = 1; row <= int64_t(count); ++row) {
        ASSERT_RC(0, VCursorSetRowId(curs_, row));
        // VCursorCellData reads from the open row, so each pass sets the id, opens the row, reads
        // its cells and closes it before moving on.
        ASSERT_RC(0, VCursorOpenRow(curs_));
        uint32_t bits = 0, boff = 0, len = 0;
        const void *base = nullptr;
        ASSERT_RC(0, VCursorCellData(curs_, f, &bits, &base, &boff, &len));
        ASSERT_EQ(1u, len);
        ASSERT_EQ(expect_fixed[size_t(row - 1)], *static_cast<const uint8_t *>(base)) << row;
        ASSERT_RC(0, VCursorCellData(curs_, dbl, &bits, &base, &boff, &len));
        ASSERT_EQ(1u, len);
        // The expected value is cut to a byte just as DoubleFn cuts it.
        ASSERT_EQ(uint8_t(expect_fixed[size_t(row - 1)] * 2), *static_cast<const uint8_t *>(base))
            << row;
        ASSERT_RC(0, VCursorCellData(curs_, v, &bits, &base, &boff, &len));
        // Compares the length alone, which still catches a repeat count applied wrongly: four rows
        // in a row must share one record's length.
        ASSERT_EQ(expect_var_len[size_t(row - 1)], len) << row;
        ASSERT_RC(0, VCursorCellData(curs_, id, &bits, &base, &boff, &len));
        int64_t got = 0;
        std::memcpy(&got, base, 8);
        // The id is made by a function without parameters, so it has to follow the requested row
        // and not a position within some blob.
        ASSERT_EQ(row, got);
        ASSERT_RC(0, VCursorCloseRow(curs_));
    }
}

}  // namespace
