/*
 * Exercises the functions that turn the domain schema text into a VSchema. The fixture opens one
 * read manager per test. From it the tests make schemas, run altered copies of the text through
 * the parser, and open small legacy tables, written to a temporary directory, to see which table
 * declaration claims them. Node, Loader and ColNodes build the metadata those tables carry.
 * Schemas and tables made from the manager are released before TearDown releases the manager
 * itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/zav_schema.h"
#include "domain/zav_schema_text.h"
#include "engine/manager.h"
#include "engine/table.h"
#include "runtime/writer_test.h"
#include "testing/legacy_table_writer.h"
#include "testsupport/rc_expect.h"
#include "testsupport/temp_dir.h"

using zav_testing::LegacyColumn;
using zav_testing::MetaNode;
using zav_testing::NodeNumber;

namespace {

class ZAVSchemaMakeTest : public OutputTest {
protected:
    void SetUp() override {
        OutputTest::SetUp();
        // With the level at info, the empty-log check in the first test covers informational
        // messages as well as errors.
        ASSERT_RC(0, LogSetLevel(LogLevelInfo));
        ASSERT_RC(0, WEXManagerMakeRead(&mgr_, nullptr));
    }
    void TearDown() override {
        EXPECT_RC(0, WEXManagerRelease(mgr_));
        OutputTest::TearDown();
    }
    const WEXManager *mgr_ = nullptr;
    TestTempDir tmp_;
};

TEST_F(ZAVSchemaMakeTest, ParsesSilentlyIntoAChildOfTheRootSchema) {
    VSchema *schema = nullptr;
    ASSERT_RC(0, ZAVSchemaMake(&schema, mgr_));
    ASSERT_NE(nullptr, schema);
    VTypedecl td{};
    EXPECT_RC(0, VSchemaResolveTypedecl(schema, &td, "%s", "ORVA:ZAV:Segment"));
    // Root types are shared: the intrinsic ids are the root's.
    VTypedecl root{};
    EXPECT_RC(0, VSchemaResolveTypedecl(mgr_->schema, &root, "%s", "U16"));
    EXPECT_RC(0, VSchemaResolveTypedecl(schema, &td, "%s", "U16"));
    EXPECT_EQ(root.type_id, td.type_id);
    EXPECT_RC(0, VSchemaRelease(schema));
    // Captured output is checked before the deliberate failures below, so only the successful
    // parse and lookups are judged for silence.
    EXPECT_EQ("", lib_.text);
    EXPECT_EQ("", log_.text);

    EXPECT_RC(RC(rcWEX, rcMgr, rcCreating, rcParam, rcNull), ZAVSchemaMake(nullptr, mgr_));
    // A junk non-null value goes in, so the null seen afterwards must have been written by the
    // failing call. The test never dereferences it.
    schema = reinterpret_cast<VSchema *>(&td);
    EXPECT_RC(RC(rcWEX, rcMgr, rcCreating, rcSelf, rcNull), ZAVSchemaMake(&schema, nullptr));
    EXPECT_EQ(nullptr, schema);
}

// Each text is parsed twice: directly, to learn the error code, and through ZAVSchemaMakeFromText,
// which must return the same code and null the output. No particular code is written down, so a
// parser that reports a different error does not break the test.
TEST_F(ZAVSchemaMakeTest, ADamagedCopyGivesTheParsersAnswer) {
    const std::string text(ZAVSchemaText, ZAVSchemaTextSize);
    struct Case {
        const char *label;
        std::string text;
    } cases[] = {
        {"cut in the middle of a declaration", text.substr(0, text.size() / 2)},
        {"a brace turned into a bracket",
         [&] {
             std::string t = text;
             t[t.find('{')] = '[';
             return t;
         }()},
        {"a base type unknown",
         [&] {
             std::string t = text;
             // Ten is the length of "typedef U8", so the copy keeps its size and only the type
             // name changes. The declaration must exist in the text: with no match, replace throws
             // std::out_of_range.
             t.replace(t.find("typedef U8"), 10, "typedef Q8");
             return t;
         }()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        VSchema *probe = nullptr;
        // A fresh schema per case keeps declarations from an earlier, partly parsed text out of
        // the next result.
        ASSERT_RC(0, WEXManagerMakeSchema(mgr_, &probe));
        const RC parser = VSchemaParseText(probe, "zav-schema", c.text.data(), c.text.size());
        VSchemaRelease(probe);
        // A damaged text that still parsed would make the comparison below prove nothing.
        ASSERT_NE(0u, parser);
        VSchema *schema = reinterpret_cast<VSchema *>(&probe);
        EXPECT_RC(parser, ZAVSchemaMakeFromText(&schema, mgr_, c.text.data(), c.text.size()));
        EXPECT_EQ(nullptr, schema);
    }
}

MetaNode Node(const std::string &name, const std::string &value = "") {
    return {name, value, {}, {}};
}

MetaNode Loader(const std::string &name, const std::string &vers) {
    return {"SOFTWARE", "", {}, {{"loader", "", {{"name", name}, {"vers", vers}}, {}}}};
}

// Only a null row leaves LINKER_SEQUENCE out; any other string, even an empty one, still writes
// the node with its row child.
MetaNode ColNodes(const char *row) {
    MetaNode col{"col", "", {}, {Node("NREADS", NodeNumber(2, 1))}};
    if (row != nullptr) col.children.push_back({"LINKER_SEQUENCE", "", {}, {Node("row", row)}});
    return col;
}

// A legacy table opened with the domain schema is typed by the first
// recogniser that takes it, in the order the text declares them.
TEST_F(ZAVSchemaMakeTest, LegacyTablesGetTheirDeclarations) {
    const MetaNode flow = Node("MSC454_FLOW_CHARS", "TACG");
    const MetaNode key = Node("MSC454_KEY_SEQUENCE", "TCAG");
    const MetaNode solexa = Node("PLATFORM", "SOLEXA");
    const MetaNode illumina = Node("PLATFORM", "ILLUMINA");
    const LegacyColumn read_seg{"READ_SEG", false, {}};
    const LegacyColumn swapped{
        "QUALITY", true, {{"decoding", "", {{"type", "ORVA:ZAV:swapped_qual4#1"}}, {}}}};
    struct Case {
        const char *label;
        std::vector<MetaNode> meta;
        std::vector<LegacyColumn> columns;
        const char *typespec;  // NULL: nobody takes it
    } cases[] = {
        {"454 v0", {Node("PLATFORM", "454"), flow, key}, {}, "ORVA:ZAV:_454_:tbl:v0#1"},
        {"454 v1 linker",
         {Loader("toskel", "1"), ColNodes("GTTGGA")},
         {read_seg},
         "ORVA:ZAV:_454_:tbl:v1_2a#1"},
        {"454 v1 no linker",
         {Loader("toskel", "1"), ColNodes("")},
         {read_seg},
         "ORVA:ZAV:_454_:tbl:v1_2b#1"},
        {"Illumina v0 4 channels",
         {solexa, Node("NUMBER_PRB_CHANNELS", NodeNumber(4, 1))},
         {},
         "ORVA:ZAV:Illumina:tbl:v0a#1"},
        {"Illumina v0 1 channel",
         {solexa, Node("NUMBER_PRB_CHANNELS", NodeNumber(1, 1))},
         {},
         "ORVA:ZAV:Illumina:tbl:v0b#1"},
        {"taken by v0a and v0b",
         {solexa, Node("NUMBER_PRB_CHANNELS", NodeNumber(4, 4)),
          Node("NUMBER_PRB_CHANNELS_2", NodeNumber(1, 4))},
         {},
         "ORVA:ZAV:Illumina:tbl:v0a#1"},
        {"Illumina v1 swapped",
         {illumina, Loader("pexarin", "1")},
         {swapped},
         "ORVA:ZAV:Illumina:tbl:v1a#1"},
        {"Illumina v1", {illumina, Loader("pexarin", "1")}, {}, "ORVA:ZAV:Illumina:tbl:v1b#1"},
        {"ABI", {Node("PLATFORM", "ABSOLID")}, {}, "ORVA:ZAV:ABI:tbl:v1#1"},
        {"nobody's", {Node("PLATFORM", "OTHER")}, {}, nullptr},
    };
    VSchema *schema = nullptr;
    ASSERT_RC(0, ZAVSchemaMake(&schema, mgr_));
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // A directory per case, t0 to t9, keeps one table's columns and metadata from mixing with
        // the next.
        std::string dir = tmp_ / ("t" + std::to_string(n++));
        zav_testing::WriteLegacyTable(dir, c.meta, c.columns);
        const VTable *tbl = nullptr;
        RC rc = WEXManagerOpenTableRead(mgr_, &tbl, schema, "%s", dir.c_str());
        if (c.typespec == nullptr) {
            // Only the object and state parts of the code are compared, so the test does not
            // depend on which module or context reports that no declaration matched.
            EXPECT_EQ(uint32_t(rcSchema), GetRCObject(rc)) << RCNamesText(rc);
            EXPECT_EQ(uint32_t(rcNotFound), GetRCState(rc)) << RCNamesText(rc);
            EXPECT_EQ(nullptr, tbl);
            continue;
        }
        ASSERT_RC(0, rc);
        char spec[128] = {};
        EXPECT_RC(0, VTableTypespec(tbl, spec, sizeof spec));
        EXPECT_STREQ(c.typespec, spec);
        EXPECT_RC(0, VTableRelease(tbl));
    }
    EXPECT_RC(0, VSchemaRelease(schema));
}

}  // namespace
