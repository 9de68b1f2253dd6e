/*
 * Writes small tables and databases into the test's temporary directory, opens them through the
 * engine and checks the type, schema, metadata, index and parent they report. A table gets its
 * type from its stored schema node or, without one, from recognition functions named by the
 * schemas in reach. The tests share the fixture's mgr_, tmp_ and tbl_: Open fills tbl_, which the
 * checks then read. Failing opens are checked for their exact RC and for a tbl_ that stays null.
 */
#include "engine/table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "db/kindex_records.h"
#include "engine/engine_test_util.h"
#include "platform/export.h"
#include "testing/archive_writer.h"
#include "testing/index_writer.h"

using namespace enginetest;
using namespace zav_testing;

namespace {

// The one table has version 1.2, so a stored name of "t" or "t#1" must still be reported as
// "t#1.2".
const char kSchema[] = "version 1; table t#1.2 { column U8 c = .c; physical U8 .c = c; }";

// Recognition functions the linker finds among the executable's exports.
int g_recognised = 0;

}  // namespace

// Must stay outside the unnamed namespace with C linkage and export: the schema text in the
// recognition test finds et_never and et_always by these plain names.
extern "C" ZAV_EXPORT bool et_never(const KTable *, const KMetadata *) {
    return false;
}
// Counts its calls in g_recognised, so a test can tell how many tables were tried up to the
// accepting one.
extern "C" ZAV_EXPORT bool et_always(const KTable *tbl, const KMetadata *meta) {
    ++g_recognised;
    return tbl != nullptr && meta != nullptr;
}

namespace {

class VTableTest : public EngineTest {};

TEST_F(VTableTest, StoredSchemaNamesTheType) {
    WriteTable(tmp_ / "t", {SchemaNode(kSchema, "t")}, {});
    ASSERT_RC(0, Open(tmp_ / "t"));
    char spec[64];
    ASSERT_RC(0, VTableTypespec(tbl_, spec, sizeof spec));
    EXPECT_STREQ("t#1.2", spec);
    EXPECT_EQ(nullptr, tbl_->col_node);  // no "col" node is no error
    // "t#1.2" needs 6 bytes with its NUL, so 3 are too few; the buffer must come back empty, not
    // holding a cut name.
    EXPECT_RC(RC(rcWEX, rcTable, rcAccessing, rcBuffer, rcInsufficient),
              VTableTypespec(tbl_, spec, 3));
    EXPECT_STREQ("", spec);
    EXPECT_RC(RC(rcWEX, rcTable, rcAccessing, rcBuffer, rcInsufficient),
              VTableTypespec(tbl_, spec, 0));

    const KMetadata *meta = nullptr;
    ASSERT_RC(0, VTableOpenMetadataRead(tbl_, &meta));
    // The very same metadata object is handed out, but with a reference of its own that the test
    // has to release.
    EXPECT_EQ(tbl_->meta, meta);
    KMetadataRelease(meta);
    const VSchema *schema = nullptr;
    ASSERT_RC(0, VTableOpenSchema(tbl_, &schema));
    // The table's schema is a child of the manager's, so what the table declares stays out of the
    // shared parent.
    EXPECT_EQ(mgr_->schema, schema->parent);
    VSchemaRelease(schema);
    EXPECT_EQ(mgr_->linker, tbl_->linker->parent);
}

// Covers a name that is declared but is a column, a name declared nowhere, and one of 65536
// characters that already fails while the metadata is read, hence its different RC.
TEST_F(VTableTest, SchemaNameThatIsNoTableIsCorrupt) {
    struct Case {
        std::string name;
        RC rc;
    } cases[] = {
        {"c", RC(rcWEX, rcTable, rcLoading, rcSchema, rcCorrupt)},
        {"nothing", RC(rcWEX, rcTable, rcLoading, rcSchema, rcCorrupt)},
        {std::string(65536, 'n'), RC(rcDB, rcMetadata, rcReading, rcBuffer, rcInsufficient)},
    };
    for (const auto &c : cases) {
        // Size plus at most three letters gives short, distinct directory names: "t1c", "t7not"
        // and "t65536nnn".
        std::string dir = tmp_ / ("t" + std::to_string(c.name.size()) + c.name.substr(0, 3));
        WriteTable(dir, {SchemaNode(kSchema, c.name)}, {});
        EXPECT_RC(c.rc, Open(dir)) << c.name.substr(0, 10);
        EXPECT_EQ(nullptr, tbl_);
    }
}

TEST_F(VTableTest, UntypedTableRecognisedOuterSchemaFirst) {
    WriteTable(tmp_ / "t", {}, {});
    VSchema *schema = nullptr;
    ASSERT_RC(0, WEXManagerMakeSchema(mgr_, &schema));
    // The order of the tables matters: no#1 refuses, yes#1 is the first to accept, and later#1
    // would accept too if the walk went on.
    const char text[] =
        "version 1; function __untyped et_never (); function __untyped et_always ();"
        "table no#1 { __untyped = et_never(); }"
        "table yes#1 { __untyped = et_always(); }"
        "table later#1 { __untyped = et_always(); }";
    // The size leaves out the literal's closing NUL, which is not schema text.
    ASSERT_RC(0, VSchemaParseText(schema, "test", text, sizeof text - 1));
    g_recognised = 0;
    ASSERT_RC(0, Open(tmp_ / "t", schema));
    char spec[64];
    ASSERT_RC(0, VTableTypespec(tbl_, spec, sizeof spec));
    EXPECT_STREQ("yes#1", spec);
    EXPECT_EQ(1, g_recognised);  // the walk stops at the first that accepts
    VSchemaRelease(schema);
}

TEST_F(VTableTest, NoSchemaAndNoRecognitionIsNotFound) {
    WriteTable(tmp_ / "t", {}, {});
    EXPECT_RC(RC(rcWEX, rcTable, rcOpening, rcSchema, rcNotFound), Open(tmp_ / "t"));
    EXPECT_EQ(nullptr, tbl_);
}

TEST_F(VTableTest, Arguments) {
    // A non-null junk value, never dereferenced, so that the null check below proves the failed
    // call cleared its output.
    const VTable *t = reinterpret_cast<const VTable *>(1);
    EXPECT_RC(RC(rcWEX, rcMgr, rcOpening, rcParam, rcNull),
              WEXManagerOpenTableRead(mgr_, nullptr, nullptr, "x"));
    EXPECT_RC(RC(rcWEX, rcMgr, rcOpening, rcSelf, rcNull),
              WEXManagerOpenTableRead(nullptr, &t, nullptr, "x"));
    EXPECT_EQ(nullptr, t);
    const KMetadata *meta = nullptr;
    EXPECT_RC(RC(rcWEX, rcTable, rcOpening, rcSelf, rcNull),
              VTableOpenMetadataRead(nullptr, &meta));
    const WEXManager *m = nullptr;
    EXPECT_RC(RC(rcWEX, rcTable, rcAccessing, rcSelf, rcNull), VTableOpenManagerRead(nullptr, &m));
    EXPECT_RC(RC(rcWEX, rcTable, rcUpdating, rcSelf, rcNull),
              VTableSetUserData(nullptr, nullptr, nullptr));
}

TEST_F(VTableTest, UserDataWhackedWithTheTable) {
    WriteTable(tmp_ / "t", {SchemaNode(kSchema, "t#1")}, {});
    ASSERT_RC(0, Open(tmp_ / "t"));
    static int whacked = 0;
    // A lambda without captures converts to a plain function pointer; the counter reaches it
    // through the user data pointer.
    ASSERT_RC(0, VTableSetUserData(tbl_, &whacked, [](void *d) { ++*static_cast<int *>(d); }));
    VTableRelease(tbl_);
    tbl_ = nullptr;
    EXPECT_EQ(1, whacked);
}

TEST_F(VTableTest, TextIndexTakesTheSpotCount) {
    // With this node the opened text index must end at 1000; without it the last id of 10 from the
    // index file itself holds.
    MetaNode seq{".seq", "", {}, {{"spot", TestU64(1000), {}, {}}}};
    for (bool with_spot : {true, false}) {
        std::string dir = tmp_ / (with_spot ? "a" : "b");
        std::vector<MetaNode> meta = {SchemaNode(kSchema, "t")};
        if (with_spot) meta.push_back(seq);
        WriteTable(dir, meta, {});
        TextIndexSpec spec;
        spec.version = 2;
        spec.first = 1;
        spec.last = 10;
        spec.keys = {{"k", 1, 2}};
        TestMakeTree(dir, {"idx/"});
        TestWriteFile(dir + "/idx/names", TextIndexBytes(spec).bytes);
        ASSERT_RC(0, Open(dir));
        const KIndex *idx = nullptr;
        ASSERT_RC(0, VTableOpenIndexRead(tbl_, &idx, "names"));
        EXPECT_EQ(with_spot ? 1000 : 10, idx->u.txt.last);
        KIndexRelease(idx);
    }
}

TEST_F(VTableTest, SameTableInsideArchives) {
    WriteTable(tmp_ / "t", {SchemaNode(kSchema, "t")}, {{"c", OneBlob(1, 2, "ab"), {}}});
    ASSERT_TRUE(TestWriteSingleFileArchive(tmp_ / "t", tmp_ / "t.sfa", 4, nullptr));
    ASSERT_RC(0, Open(tmp_ / "t.sfa"));
    char spec[64];
    ASSERT_RC(0, VTableTypespec(tbl_, spec, sizeof spec));
    EXPECT_STREQ("t#1.2", spec);
    // Archiving "." from inside the directory gives members named "./...", so the open also has to
    // cope with a leading "." component.
    std::string cmd = "tar -cf '" + (tmp_ / "t.tar") + "' -C '" + (tmp_ / "t") + "' .";
    ASSERT_EQ(0, std::system(cmd.c_str()));
    ASSERT_RC(0, Open(tmp_ / "t.tar"));
    ASSERT_RC(0, VTableTypespec(tbl_, spec, sizeof spec));
    EXPECT_STREQ("t#1.2", spec);
}

}  // namespace

namespace {

TEST_F(VTableTest, DatabaseTypedByItsStoredSchemaAndItsTables) {
    const char text[] =
        "version 1; table t#1.2 { column U8 c = .c; physical U8 .c = c; } database d#1 { }";
    std::string db = tmp_ / "d";
    TestMakeDatabase(db);
    TestMakeTree(db, {"md/"});
    TestWriteFile(db + "/md/cur", MetadataFile(2, {SchemaNode(text, "d")}));
    WriteTable(db + "/tbl/t", {SchemaNode(kSchema, "t")}, {});
    const VDatabase *d = nullptr;
    ASSERT_RC(0, WEXManagerOpenDBRead(mgr_, &d, nullptr, "%s", db.c_str()));
    ASSERT_NE(nullptr, d->sdb);
    const NameList *names = nullptr;
    ASSERT_RC(0, VDatabaseListTbl(d, &names));
    uint32_t n = 0;
    NameListCount(names, &n);
    EXPECT_EQ(1u, n);
    NameListRelease(names);
    ASSERT_RC(0, VDatabaseOpenTableRead(d, &tbl_, "t"));
    // Opened through a database, the table's schema hangs below the database's schema instead of
    // directly below the manager's.
    EXPECT_EQ(d->schema, tbl_->schema->parent);
    const VDatabase *parent = nullptr;
    ASSERT_RC(0, VTableOpenParentRead(tbl_, &parent));
    EXPECT_EQ(d, parent);
    VDatabaseRelease(parent);
    VDatabaseRelease(d);  // the table keeps it alive

    // Without a stored schema a read-only database does not open.
    std::string bare = tmp_ / "bare";
    TestMakeDatabase(bare);
    TestMakeTree(bare, {"md/"});
    TestWriteFile(bare + "/md/cur", MetadataFile(2, {}));
    d = nullptr;
    EXPECT_EQ(uint32_t(rcNotFound),
              GetRCState(WEXManagerOpenDBRead(mgr_, &d, nullptr, "%s", bare.c_str())));
    EXPECT_EQ(nullptr, d);
}

}  // namespace
