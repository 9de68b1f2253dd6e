// The built-ins that read metadata, text indices and cursor parameters,
// read through cursor columns of small stored tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor.h"
#include "engine/engine_test_util.h"
#include "testing/blob_writer.h"
#include "testing/index_writer.h"

using namespace enginetest;
using namespace zav_testing;

namespace {

// Drives the built-ins from the outside: each test writes a small table with its own schema text,
// opens a cursor on it and compares the bytes of single cells. The fixture's Make joins these
// declarations with the test's table text, stores both as the table's schema and can add a text
// index. Add then brings a column into the cursor, which is where factory errors show up, and
// Bytes reads a cell, where errors of the row or blob functions appear. Parameters that a factory
// looks up have to be set before Add.
const char kDecls[] =
    "version 1;"
    "extern function any meta:read #1 < ascii node * bool det > ();"
    "extern function any meta:value #1 < ascii node * bool det > ();"
    "extern function any meta:attr:read #1 < ascii node, ascii attr * bool det > ();"
    "extern function any parameter:read #1 < ascii name * bool det > ();"
    "extern function I64 [ 2 ] idx:text:lookup #1 < ascii iname, ascii key > ();"
    "extern function ascii idx:text:project #1 < ascii iname > ( * ascii in );"
    "extern function U8 [ 2 ] wex:range_validate #1 < U8 lo, U8 hi > ( U8 [ 2 ] in );";

std::string Envelope(uint32_t elem_bits, const std::vector<BlobRecord> &records) {
    BlobSpec spec;
    spec.elem_bits = elem_bits;
    spec.records = records;
    auto bytes = BlobEnvelopeBytes(spec);
    // Built from a range, because the envelope is binary and may contain zero bytes.
    return std::string(bytes.begin(), bytes.end());
}

class TableBuiltins : public EngineTest {
protected:
    // The cursor was made from the fixture's table, so it goes first. It is still NULL when Make
    // stopped early.
    void TearDown() override {
        VCursorRelease(curs_);
        EngineTest::TearDown();
    }
    // Leaves curs_ created but not opened, so that a test can still add columns. The index
    // argument counts only when with_index is set, and without it the default index below is
    // written. A failed ASSERT here ends Make, not the test that called it.
    void Make(const std::string &table, std::vector<TestColumn> cols = {}, bool with_index = false,
              const TextIndexSpec *index = nullptr) {
        std::string dir = tmp_ / "t";
        std::vector<MetaNode> meta = {
            SchemaNode(std::string(kDecls) + table, "t"),
            {"vals", "abc", {}, {}},
            {"num", TestU32(0x1234), {{"txt", "abc"}, {"big", "300"}, {"neg", "-2"}}, {}},
        };
        WriteTable(dir, meta, cols);
        if (with_index) {
            TextIndexSpec spec;
            spec.version = 3;
            spec.first = 1;
            spec.last = 4;  // dense: fewer than twice the keys' rows
            spec.id_bits = 8;
            spec.span_bits = 8;
            spec.form = IndexForm::kDense;
            // "alpha" covers rows 1 and 2 and the long key row 3. Row 4 lies within the index's
            // bounds but has no key.
            spec.keys = {{"alpha", 1, 2}, {std::string(1500, 'k'), 3, 1}};
            TestMakeTree(dir, {"idx/"});
            TestWriteFile(dir + "/idx/names",
                          TextIndexBytes(index != nullptr ? *index : spec).bytes);
        }
        ASSERT_RC(0, Open(dir));
        ASSERT_RC(0, VTableCreateCursorRead(tbl_, &curs_));
    }
    // Adds the column and checks the result code. When a failure is expected, the returned index
    // means nothing.
    uint32_t Add(const char *name, RC expect = 0) {
        uint32_t idx = 0;
        EXPECT_RC(expect, VCursorAddColumn(curs_, &idx, "%s", name)) << name;
        return idx;
    }
    std::string Bytes(uint32_t idx, int64_t row, RC expect = 0) {
        uint32_t bits = 0, boff = 0, len = 0;
        const void *base = nullptr;
        EXPECT_RC(expect, VCursorCellDataDirect(curs_, row, idx, &bits, &base, &boff, &len));
        if (base == nullptr) return "";
        // The length is in elements, so it is scaled by their width: one 16-bit element gives 2
        // bytes. A cell without data gives an empty string.
        return std::string(static_cast<const char *>(base), size_t(len) * bits / 8);
    }

    const VCursor *curs_ = nullptr;
};

TEST_F(TableBuiltins, MetadataReaders) {
    Make(
        "table t#1 {"
        " column U8 mr = meta:read < 'vals' > ();"
        " column U16 mr16 = meta:read < 'vals' > ();"
        " column U8 mv = meta:value < 'num' > ();"
        " column ascii txt = meta:attr:read < 'num', 'txt' > ();"
        " column U8 big = meta:attr:read < 'num', 'big' > ();"
        " column I32 neg = meta:attr:read < 'num', 'neg', true > ();"
        " column U8 none = meta:attr:read < 'num', 'nothing' > ();"
        " column U8 nonode = meta:value < 'nothing' > ();"
        " column ascii bad = meta:value < 'num' > ();"
        "}");
    uint32_t mr = Add("mr"), mr16 = Add("mr16"), mv = Add("mv"), txt = Add("txt"), big = Add("big"),
             neg = Add("neg"), none = Add("none");
    ASSERT_RC(0, VCursorOpen(curs_));
    EXPECT_EQ("abc", Bytes(mr, 1));
    EXPECT_EQ("ab", Bytes(mr16, 1));  // the partial last element is dropped
    // The node belongs to the table and not to a row, so row 7 reads like any other. The 32-bit
    // 0x1234 is cut to its low byte.
    EXPECT_EQ("\x34", Bytes(mv, 7));
    EXPECT_EQ("abc", Bytes(txt, 1));
    EXPECT_EQ(std::string(1, char(44)), Bytes(big, 1));  // low byte of 300
    int32_t n = 0;
    std::string s = Bytes(neg, 1);
    ASSERT_EQ(4u, s.size());
    std::memcpy(&n, s.data(), 4);
    EXPECT_EQ(-2, n);
    // The factory opens just the node, so a missing attribute goes unnoticed until a cell is read.
    EXPECT_EQ("", Bytes(none, 1, RC(rcDB, rcMetadata, rcReading, rcAttr, rcNotFound)));
    // Factory failures give no production: the column is undefined.
    Add("nonode", RC(rcWEX, rcCursor, rcOpening, rcColumn, rcUndefined));
    // Here the node exists, but meta:value produces only numbers and refuses ascii.
    Add("bad", RC(rcWEX, rcCursor, rcOpening, rcColumn, rcUndefined));
}

TEST_F(TableBuiltins, ParameterRead) {
    Make("table t#1 { column ascii p = parameter:read < 'p' > (); }");
    // Set before Add, since the factory of parameter:read looks the value up once and fails
    // without it.
    ASSERT_RC(0, VCursorSetParam(curs_, "p", "%s", "hello"));
    uint32_t p = Add("p");
    ASSERT_RC(0, VCursorOpen(curs_));
    EXPECT_EQ("hello", Bytes(p, 1));
}

TEST_F(TableBuiltins, ParameterMustExistAndNamesAreBounded) {
    // One byte too long: the factory's name buffer has 4096 bytes and needs one for the
    // terminator, so 4095 is the longest name it takes.
    std::string long_name(4096, 'n');
    Make(
        "table t#1 { column ascii p = parameter:read < 'p' > ();"
        " column ascii q = parameter:read < '" +
        long_name + "' > (); }");
    ASSERT_RC(0, VCursorOpen(curs_));
    Add("p", RC(rcWEX, rcCursor, rcOpening, rcColumn, rcUndefined));
    Add("q", RC(rcWEX, rcCursor, rcOpening, rcColumn, rcUndefined));
}

TEST_F(TableBuiltins, TextIndexProjectAndLookup) {
    Make(
        "table t#1 { column ascii name = idx:text:project < 'names' > ();"
        " column I64 [ 2 ] range = idx:text:lookup < 'names', 'key' > (); }",
        {}, true);
    uint32_t name = Add("name"), range = Add("range");
    ASSERT_RC(0, VCursorOpen(curs_));
    // Row 2 is the second row of the key's run 1 to 2, so the projection must find a key by a row
    // that is not its first.
    EXPECT_EQ("alpha", Bytes(name, 2));
    EXPECT_EQ(std::string(1500, 'k'), Bytes(name, 3));  // longer than the first buffer
    // Row 4 has no key, and the column gives no input blob to fall back on.
    EXPECT_EQ("", Bytes(name, 4, RC(rcWEX, rcFunction, rcExecuting, rcRow, rcNotFound)));
    // Without the parameter: an empty row.
    EXPECT_EQ("", Bytes(range, 1));
    // Set with the cursor already open and row 1 already read as empty: the same cell must now
    // give a new answer, which holds only because the lookup is not cached.
    ASSERT_RC(0, VCursorSetParam(curs_, "key", "%s", "alpha"));
    std::string r = Bytes(range, 1);
    ASSERT_EQ(16u, r.size());
    int64_t v[2];
    std::memcpy(v, r.data(), 16);
    EXPECT_EQ(1, v[0]);
    EXPECT_EQ(2, v[1]);
    // A long key is looked up whole.
    ASSERT_RC(0, VCursorSetParam(curs_, "key", "%s", std::string(1500, 'k').c_str()));
    // At 1500 bytes the key exceeds the 1024-byte stack buffer and takes the heap path. Its run is
    // a single row, so first and last are both 3.
    r = Bytes(range, 1);
    ASSERT_EQ(16u, r.size());
    std::memcpy(v, r.data(), 16);
    EXPECT_EQ(3, v[0]);
    EXPECT_EQ(3, v[1]);
}

TEST_F(TableBuiltins, RangeValidateChecksEveryScalarOfAVector) {
    Make(
        "table t#1 { column U8 [ 2 ] rv = wex:range_validate < 1, 3 > (.pair); physical U8 [ 2 ] "
        ".pair = rv; }",
        {{"pair",
          OneBlob(1, 2, Envelope(16, {{{0x0102}, 1}, {{0x0309}, 1}})),
          {MetaNode{"schema", "", {{"type", "U8[2]"}}, {}}}}});
    // Row 1 holds the scalars 1 and 2, both within 1 to 3. Row 2 holds 3 and 9, and the 9 is out
    // of range. Reading row 1 fails as well, because the blob of both rows is validated as a
    // whole.
    uint32_t rv = Add("rv");
    ASSERT_RC(0, VCursorOpen(curs_));
    EXPECT_EQ("", Bytes(rv, 1, RC(rcWEX, rcFunction, rcExecuting, rcConstraint, rcViolated)));
}

// Index ranges that end at the last id: their ends are computed without
// leaving 64-bit signed arithmetic.
TEST_F(TableBuiltins, TextIndexRangesAtTheEndOfTheIdSpace) {
    const std::string table =
        "table t#1 { column ascii name = idx:text:project < 'names' > ();"
        " column I64 [ 2 ] range = idx:text:lookup < 'names', 'key' > (); }";
    TextIndexSpec spec;
    spec.version = 3;
    spec.first = -10;
    spec.last = INT64_MAX;
    spec.id_bits = 32;
    spec.span_bits = 32;
    spec.form = IndexForm::kSparse;
    // the last key's rows run to the last id: more than INT64_MAX of them
    spec.keys = {{"alpha", -10, 2}, {"omega", -8, 1}};
    Make(table, {}, true, &spec);
    uint32_t name = Add("name"), range = Add("range");
    ASSERT_RC(0, VCursorOpen(curs_));
    // Reads both ends of omega's run. It has 2^63 + 8 rows, a count that fits in 64 unsigned bits
    // but not in signed ones, and -8 + (2^63 + 7) is exactly INT64_MAX.
    EXPECT_EQ("omega", Bytes(name, INT64_MAX));
    EXPECT_EQ("omega", Bytes(name, -8));
    ASSERT_RC(0, VCursorSetParam(curs_, "key", "%s", "omega"));
    std::string r = Bytes(range, 1);
    ASSERT_EQ(16u, r.size());
    int64_t v[2];
    std::memcpy(v, r.data(), 16);
    EXPECT_EQ(-8, v[0]);
    EXPECT_EQ(INT64_MAX, v[1]);
}

}  // namespace
