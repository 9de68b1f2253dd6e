/*
 * Exercises loading a physical member and reading its blobs against small tables written to disk
 * by each test. OpenTable writes and opens a table and derives a schema from it, Load then builds
 * the member from that schema, and the tests read through the stored column or the static value.
 * The fixture holds one schema and one member at a time, so tests that open several tables drop
 * the member, then the schema, before the next one. Failures are checked by their exact result
 * code in nearly all cases.
 */
#include "engine/physical.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/engine_test_util.h"
#include "schema/expression.h"
#include "testing/short_read_file.h"

using namespace enginetest;
using namespace zav_testing;

namespace {

// The members differ in what they need: .a is plain U8, .b goes through the headerless encoding
// nh, .s is U16 so that static values have elements wider than a byte, and .v serves the metadata
// layout cases.
const char kSchema[] =
    "version 1;"
    "function U8 dec #1 ( U8 x );"
    "physical __no_header U8 nh #1 { decode { return dec ( @ ); } }"
    "table t#1 {"
    "  column U8 a = .a; physical U8 .a = a;"
    "  column U8 b = .b; physical nh#1 .b = b;"
    "  column U16 s = .s; physical U16 .s = s;"
    "  column U8 v = .v; physical U8 .v = v;"
    "}";

MetaNode ColSchema(const std::string &type, const std::string &text = "") {
    return MetaNode{"schema", text, {{"type", type}}, {}};
}

class VPhysicalTest : public EngineTest {
protected:
    // The member goes first because it was loaded with the schema and the table, which the later
    // two steps release.
    void TearDown() override {
        VPhysicalWhack(phys_);
        VSchemaRelease(schema_);
        EngineTest::TearDown();
    }
    // Replaces the current table and schema. A member loaded from the earlier table must be
    // released before this call, as the looping tests do.
    void OpenTable(const std::vector<MetaNode> &extra, const std::vector<TestColumn> &cols) {
        std::vector<MetaNode> meta = {SchemaNode(kSchema, "t")};
        meta.insert(meta.end(), extra.begin(), extra.end());
        // A fresh table each time.
        dir_ = tmp_ / ("t" + std::to_string(++made_));
        WriteTable(dir_, meta, cols);
        VSchemaRelease(schema_);
        // Cleared before the assertions below, so that a failed open does not leave a released
        // pointer for TearDown.
        schema_ = nullptr;
        ASSERT_RC(0, Open(dir_));
        ASSERT_RC(0, VSchemaMake(&schema_, tbl_->schema));
    }
    VSchemaPhysMember *Member(const char *name) {
        const Vector &v = tbl_->stbl->phys;
        for (uint32_t i = 0; i < v.len; ++i) {
            // Vector ids begin at v.start, not at zero, so the loop index is an offset from it.
            auto *m = static_cast<VSchemaPhysMember *>(VectorGet(&v, v.start + i));
            if (m != nullptr && std::string(m->name->name.addr, m->name->name.size) == name)
                return m;
        }
        ADD_FAILURE() << name;
        return nullptr;
    }
    // Returns the load result unchecked so that tests can expect failures. The member stays in
    // phys_ even when loading fails, and the next Load or TearDown releases it.
    RC Load(const char *name) {
        VPhysicalWhack(phys_);
        phys_ = nullptr;
        EXPECT_RC(0, VPhysicalMake(&phys_, nullptr, Member(name)));
        return VPhysicalLoad(phys_, schema_, tbl_);
    }
    // Reads the whole blob holding the row, not the single row. The element count is used as the
    // byte length, so this suits byte-sized elements; a read that hands out no blob gives an empty
    // string.
    std::string Raw(int64_t row, RC expect = 0) {
        VBlob *b = nullptr;
        EXPECT_RC(expect, VPhysicalReadKColumn(phys_, &b, row));
        if (b == nullptr) return "";
        std::string s(reinterpret_cast<const char *>(b->data.base), b->data.elem_count);
        VBlobRelease(b);
        return s;
    }

    VSchema *schema_ = nullptr;
    VPhysical *phys_ = nullptr;
    std::string dir_;
    int made_ = 0;
};

// The blob spans rows 1 to 4, so asking for row 2 returns all four bytes, while rows 0 and 5 lie
// just outside the range on either side.
TEST_F(VPhysicalTest, StoredColumnWithSchemaNode) {
    OpenTable({},
              {{"a", OneBlob(1, 4, "wxyz"), {ColSchema("U8"), {"row-len", TestU32(1), {}, {}}}}});
    ASSERT_RC(0, Load(".a"));
    EXPECT_EQ(1, phys_->start_id);
    EXPECT_EQ(4, phys_->stop_id);
    EXPECT_EQ(1u, phys_->fixed_len);
    EXPECT_EQ(0, phys_->no_hdr);
    EXPECT_EQ("wxyz", Raw(2));
    EXPECT_EQ("", Raw(5, RC(rcWEX, rcColumn, rcReading, rcRow, rcNotFound)));
    EXPECT_EQ("", Raw(0, RC(rcWEX, rcColumn, rcReading, rcRow, rcNotFound)));
}

// Each case stores the same one-row blob and varies only the column metadata. The U32 case fails
// because .v is declared U8, and the last case has a row length but no node that gives a type.
TEST_F(VPhysicalTest, ColumnMetadataLayouts) {
    struct Case {
        const char *name;
        std::vector<MetaNode> meta;
        RC rc;
    } cases[] = {
        {"schema_with_expr", {MetaNode{"schema", "", {{"type", "U8"}, {"expr", "nh#1"}}, {}}}, 0},
        {"schema_bad_expr",
         {MetaNode{"schema", "", {{"type", "U8"}, {"expr", "nothing#1"}}, {}}},
         RC(rcWEX, rcSchema, rcParsing, rcToken, rcUnexpected)},
        {"inconsistent_type",
         {ColSchema("U32")},
         RC(rcWEX, rcColumn, rcLoading, rcType, rcInconsistent)},
        {"v1_decoding_and_encoding",
         {MetaNode{"decoding", "typedef U8 my_u8;", {{"type", "U8"}, {"schema", "dec"}}, {}},
          MetaNode{"encoding", "", {{"type", "U8"}, {"schema", "enc"}}, {}}},
         0},
        {"v1_decoding_alone",
         {MetaNode{"decoding", "typedef U8 my_u8;", {{"type", "U8"}, {"schema", "dec"}}, {}}},
         0},
        {"neither",
         {MetaNode{"row-len", TestU32(2), {}, {}}},
         RC(rcWEX, rcColumn, rcLoading, rcSchema, rcNotFound)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VPhysicalWhack(phys_);
        phys_ = nullptr;
        VSchemaRelease(schema_);
        schema_ = nullptr;
        OpenTable({}, {{"v", OneBlob(1, 1, "q"), c.meta}});
        EXPECT_RC(c.rc, Load(".v"));
        // The case name selects this check: those starting with "v1" must end with an encoding
        // expression built from the older nodes.
        if (c.rc == 0 && std::string(c.name).find("v1") == 0) {
            ASSERT_NE(nullptr, phys_->enc);
            EXPECT_EQ(uint32_t(ePhysEncExpr), phys_->enc->kind);
        }
    }
}

TEST_F(VPhysicalTest, NoHeaderMemberGetsAVersion1Envelope) {
    OpenTable({}, {{"b", OneBlob(1, 3, "abc"), {}}});
    ASSERT_RC(0, Load(".b"));
    EXPECT_EQ(1, phys_->no_hdr);
    // The literal is split because a, b and c are hex digits and would otherwise extend the \x00
    // escape. The explicit length of 5 keeps the embedded zero byte.
    EXPECT_EQ(std::string("\x02\x00"
                          "abc",
                          5),
              Raw(1));
}

TEST_F(VPhysicalTest, DamagedBlobFailsItsChecksum) {
    for (uint8_t kind : {1, 2}) {
        SCOPED_TRACE(int(kind));
        VPhysicalWhack(phys_);
        phys_ = nullptr;
        VSchemaRelease(schema_);
        schema_ = nullptr;
        OpenTable({}, {{"a", OneBlob(1, 4, "wxyz", kind), {ColSchema("U8")}}});
        ASSERT_RC(0, Load(".a"));
        EXPECT_EQ("wxyz", Raw(1));
        // The first read succeeded and the same loaded member is used again, so this also shows
        // that the check runs on the later read and not just the first.
        TestPatchFile(dir_ + "/col/a/data", 1, "X");
        EXPECT_EQ("", Raw(1, RC(rcDB, rcBlob, rcValidating, rcBlob, rcCorrupt)));
    }
}

TEST_F(VPhysicalTest, ShortReadsAreCompletedOrRefused) {
    std::string payload(100, 'p');
    // Neighbouring letters differ, so a piece copied to the wrong offset, 7 bytes off for example,
    // changes the text.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = char('a' + i % 26);
    OpenTable({}, {{"a", OneBlob(1, 4, payload, 1), {ColSchema("U8")}}});
    ASSERT_RC(0, Load(".a"));
    auto *col = const_cast<KColumn *>(phys_->kcol);
    ASSERT_NE(nullptr, TestShortReads(&col->df.f, 7));
    EXPECT_EQ(payload, Raw(1));
    // The file ends inside the payload: nothing partly filled is handed out.
    ASSERT_NE(nullptr, TestShortReads(&col->df.f, 7, 40));
    EXPECT_EQ("", Raw(1, RC(rcWEX, rcColumn, rcReading, rcTransfer, rcIncomplete)));
}

// The expected ranges follow from the metadata: start 5 with 3 rows ends at 5 + 3 - 1 = 7, a spot
// of 1000 gives 1 to 1000, and with neither the range is row 1 alone.
TEST_F(VPhysicalTest, StaticColumns) {
    auto node = [](std::vector<MetaNode> kids) {
        return MetaNode{"s", "", {{"type", "U16"}}, std::move(kids)};
    };
    MetaNode row{"row", "abcdef", {}, {}};
    struct Case {
        const char *name;
        std::vector<MetaNode> extra;
        int64_t first, last;
    } cases[] = {
        {"start_and_count",
         {MetaNode{
             "col",
             "",
             {},
             {node({row, {"start_id", TestU64(5), {}, {}}, {"row_count", TestU64(3), {}, {}}})}}},
         5,
         7},
        {"spot",
         {MetaNode{"col", "", {}, {node({row})}},
          MetaNode{".seq", "", {}, {{"spot", TestU64(1000), {}, {}}}}},
         1,
         1000},
        {"neither", {MetaNode{"col", "", {}, {node({row})}}}, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VPhysicalWhack(phys_);
        phys_ = nullptr;
        VSchemaRelease(schema_);
        schema_ = nullptr;
        OpenTable(c.extra, {});
        ASSERT_RC(0, Load(".s"));
        EXPECT_EQ(c.first, phys_->sstart_id);
        EXPECT_EQ(c.last, phys_->sstop_id);
        VBlob *b = nullptr;
        ASSERT_RC(0, VPhysicalReadStatic(&b, 16, phys_));
        EXPECT_EQ(3u, b->data.elem_count);
        EXPECT_EQ(0, std::memcmp("abcdef", b->data.base, 6));
        VBlobRelease(b);
        // The value has 48 bits: three elements of 16, but not a whole number of 32. The pointer
        // still holds the released blob here, so the null check below proves that a failed read
        // clears it.
        EXPECT_RC(RC(rcWEX, rcColumn, rcReading, rcRow, rcCorrupt),
                  VPhysicalReadStatic(&b, 32, phys_));
        EXPECT_EQ(nullptr, b);
    }
}

// The value is 6 bytes, or 48 bits. A declared size of 64 exceeds it and is refused, 16 uses just
// the first element, and 48 uses all three.
TEST_F(VPhysicalTest, StaticSizeAgainstTheValue) {
    struct Case {
        uint64_t size;
        RC rc;
        uint64_t elems;
    } cases[] = {{64, RC(rcWEX, rcColumn, rcReading, rcRow, rcCorrupt), 0}, {16, 0, 1}, {48, 0, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        VPhysicalWhack(phys_);
        phys_ = nullptr;
        VSchemaRelease(schema_);
        schema_ = nullptr;
        MetaNode s{"s",
                   "",
                   {{"type", "U16"}},
                   {{"row", "abcdef", {}, {}}, {"size", TestU64(c.size), {}, {}}}};
        OpenTable({MetaNode{"col", "", {}, {s}}}, {});
        ASSERT_RC(0, Load(".s"));
        VBlob *b = nullptr;
        EXPECT_RC(c.rc, VPhysicalReadStatic(&b, 16, phys_));
        if (b != nullptr) {
            EXPECT_EQ(c.elems, b->data.elem_count);
        }
        VBlobRelease(b);
    }
}

// First there is neither a stored column nor a "col" node, then the node exists but has no child
// for the member. Both must report not found, the state the resolver treats as an absent member.
TEST_F(VPhysicalTest, MemberWithoutStorage) {
    OpenTable({}, {});
    EXPECT_RC(RC(rcWEX, rcTable, rcOpening, rcColumn, rcNotFound), Load(".a"));
    VPhysicalWhack(phys_);
    phys_ = nullptr;
    OpenTable({MetaNode{"col", "", {}, {}}}, {});
    EXPECT_EQ(rcNotFound, GetRCState(Load(".a")));
}

}  // namespace
