// Metadata and index files opened through their owners in a directory tree.

#include <gtest/gtest.h>

#include <string>

#include "db/column.h"
#include "db/db_test_util.h"
#include "db/database.h"
#include "db/kindex.h"
#include "db/manager.h"
#include "db/metadata.h"
#include "db/table.h"
#include "testing/index_writer.h"
#include "testing/metadata_writer.h"
#include "testing/table_writer.h"
#include "testing/temp_dir.h"

using zav_testing::MetadataFile;
using zav_testing::MetaNode;

namespace {


constexpr RC kNoMetadata = RC(rcDB, rcMgr, rcOpening, rcMetadata, rcNotFound);

class OwnedFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_RC(KDBManagerMakeRead(&mgr_, nullptr), 0); }
    void TearDown() override { EXPECT_RC(KDBManagerRelease(mgr_), 0); }

    static std::string File(const char *value) { return MetadataFile(2, {{"v", value, {}, {}}}); }

    // The value of node "v".
    static std::string Value(const KMetadata *meta) {
        const KMDataNode *node = nullptr;
        char buf[64] = "";
        uint32_t size = 0;
        EXPECT_RC(KMetadataOpenNodeRead(meta, &node, "v"), 0);
        EXPECT_RC(KMDataNodeReadCString(node, buf, sizeof buf, &size), 0);
        KMDataNodeRelease(node);
        return buf;
    }

    const KTable *OpenTable(const std::string &path) {
        const KTable *tbl = nullptr;
        EXPECT_RC(KDBManagerOpenTableRead(mgr_, &tbl, "%s", path.c_str()), 0);
        return tbl;
    }

    const KDBManager *mgr_ = nullptr;
    TestTempDir tmp_;
};

TEST_F(OwnedFiles, TableCurrentAndRevisions) {
    std::string t = tmp_ / "t";
    TestMakeTable(t);
    TestWriteFile(t + "/md/cur", File("current"));
    TestWriteFile(t + "/md/r001", File("one"));
    TestWriteFile(t + "/md/r012", File("twelve"));
    TestWriteFile(t + "/md/r2x", File("not a revision"));
    const KTable *tbl = OpenTable(t);
    ASSERT_NE(tbl, nullptr);
    const KMetadata *meta = nullptr;
    ASSERT_RC(KTableOpenMetadataRead(tbl, &meta), 0);
    EXPECT_EQ(Value(meta), "current");
    uint32_t n = 9;
    EXPECT_RC(KMetadataRevision(meta, &n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_RC(KMetadataMaxRevision(meta, &n), 0);
    EXPECT_EQ(n, 12u);

    for (uint32_t rev : {1u, 12u}) {
        const KMetadata *old = nullptr;
        ASSERT_RC(KMetadataOpenRevision(meta, &old, rev), 0);
        EXPECT_EQ(Value(old), rev == 1 ? "one" : "twelve");
        EXPECT_RC(KMetadataRevision(old, &n), 0);
        EXPECT_EQ(n, rev);
        KMetadataRelease(old);
    }
    const KMetadata *none = meta;
    EXPECT_RC(KMetadataOpenRevision(meta, &none, 5), kNoMetadata);
    EXPECT_EQ(none, nullptr);
    EXPECT_RC(KMetadataOpenRevision(meta, nullptr, 5), RC(rcDB, rcMetadata, rcOpening, rcParam, rcNull));
    EXPECT_RC(KMetadataOpenRevision(nullptr, &none, 5), RC(rcDB, rcMetadata, rcOpening, rcSelf, rcNull));
    EXPECT_RC(KMetadataMaxRevision(meta, nullptr), RC(rcDB, rcMetadata, rcAccessing, rcParam, rcNull));

    // The metadata keeps its table: the table's release comes first here.
    EXPECT_RC(KTableRelease(tbl), 0);
    EXPECT_EQ(Value(meta), "current");
    EXPECT_RC(KMetadataRelease(meta), 0);
}

TEST_F(OwnedFiles, MaxRevisionSaturatesAndTakesPlainR) {
    std::string t = tmp_ / "t";
    TestMakeTable(t);
    TestWriteFile(t + "/md/cur", File("current"));
    TestWriteFile(t + "/md/r", "");
    const KTable *tbl = OpenTable(t);
    const KMetadata *meta = nullptr;
    ASSERT_RC(KTableOpenMetadataRead(tbl, &meta), 0);
    uint32_t n = 9;
    EXPECT_RC(KMetadataMaxRevision(meta, &n), 0);
    EXPECT_EQ(n, 0u);
    TestWriteFile(t + "/md/r99999999999", "");
    EXPECT_RC(KMetadataMaxRevision(meta, &n), 0);
    EXPECT_EQ(n, UINT32_MAX);
    KMetadataRelease(meta);
    KTableRelease(tbl);
}

TEST_F(OwnedFiles, LegacyTableReadsMetaButRevisionsNever) {
    std::string t = tmp_ / "old";
    TestMakeLegacyTable(t, true);
    TestWriteFile(t + "/meta", MetadataFile(1, {{"v", "legacy", {}, {}}}));
    const KTable *tbl = OpenTable(t);
    ASSERT_NE(tbl, nullptr);
    const KMetadata *meta = nullptr;
    ASSERT_RC(KTableOpenMetadataRead(tbl, &meta), 0);
    EXPECT_EQ(Value(meta), "legacy");
    uint32_t version = 0;
    KMetadataVersion(meta, &version);
    EXPECT_EQ(version, 1u);
    for (uint32_t rev : {0u, 1u}) {
        const KMetadata *other = nullptr;
        EXPECT_RC(KMetadataOpenRevision(meta, &other, rev), kNoMetadata) << rev;
    }
    KMetadataRelease(meta);
    KTableRelease(tbl);
}

TEST_F(OwnedFiles, MissingAndMisplacedFiles) {
    std::string t = tmp_ / "t";
    TestMakeTable(t);
    const KTable *tbl = OpenTable(t);
    const KMetadata *meta = nullptr;
    EXPECT_RC(KTableOpenMetadataRead(tbl, &meta), kNoMetadata);
    TestMakeTree(t, {"md/cur/"});
    EXPECT_RC(KTableOpenMetadataRead(tbl, &meta), RC(rcDB, rcMgr, rcOpening, rcPath, rcIncorrect));
    EXPECT_RC(KTableOpenMetadataRead(tbl, nullptr), RC(rcDB, rcTable, rcOpening, rcParam, rcNull));
    EXPECT_RC(KTableOpenMetadataRead(nullptr, &meta), RC(rcDB, rcTable, rcOpening, rcSelf, rcNull));
    EXPECT_RC(KDatabaseOpenMetadataRead(nullptr, &meta), RC(rcDB, rcDatabase, rcOpening, rcSelf, rcNull));
    EXPECT_RC(KColumnOpenMetadataRead(nullptr, &meta), RC(rcDB, rcColumn, rcOpening, rcSelf, rcNull));
    KTableRelease(tbl);
}

TEST_F(OwnedFiles, ColumnMetadata) {
    std::string t = tmp_ / "t";
    TestMakeTable(t);
    TestColumnSpec spec;
    spec.blobs.push_back({1, 2, "ab"});
    spec.idx0.push_back(0);
    TestWriteColumn(t + "/col/c", spec);
    TestWriteFile(t + "/col/c/md/cur", File("column"));
    const KTable *tbl = OpenTable(t);
    const KColumn *col = nullptr;
    ASSERT_RC(KTableOpenColumnRead(tbl, &col, "c"), 0);
    const KMetadata *meta = nullptr;
    ASSERT_RC(KColumnOpenMetadataRead(col, &meta), 0);
    EXPECT_RC(KColumnRelease(col), 0);
    EXPECT_RC(KTableRelease(tbl), 0);
    EXPECT_EQ(Value(meta), "column");
    EXPECT_RC(KMetadataRelease(meta), 0);
}

TEST_F(OwnedFiles, CorruptFileLeavesNothingOpen) {
    std::string t = tmp_ / "t";
    TestMakeTable(t);
    TestWriteFile(t + "/md/cur", "");
    const KTable *tbl = OpenTable(t);
    const KMetadata *meta = nullptr;
    RC rc = KTableOpenMetadataRead(tbl, &meta);
    EXPECT_NE(rc, 0u);
    EXPECT_EQ(meta, nullptr);
    EXPECT_RC(KTableRelease(tbl), 0);
}

TEST_F(OwnedFiles, DatabaseMetadataAndIndex) {
    std::string d = tmp_ / "db";
    TestMakeDatabase(d);
    TestWriteFile(d + "/md/cur", File("database"));
    zav_testing::TextIndexSpec spec{3, 1, 4, 8, 8, zav_testing::IndexForm::kDense,
                                    {{"a", 1, 2}, {"b", 3, 1}, {"c", 4, 1}}};
    TestWriteFile(d + "/idx/names", zav_testing::TextIndexBytes(spec).bytes);
    const KDatabase *db = nullptr;
    ASSERT_RC(KDBManagerOpenDatabaseRead(mgr_, &db, "%s", d.c_str()), 0);
    const KMetadata *meta = nullptr;
    ASSERT_RC(KDatabaseOpenMetadataRead(db, &meta), 0);
    EXPECT_EQ(Value(meta), "database");
    const KIndex *idx = nullptr;
    ASSERT_RC(KDatabaseOpenIndexRead(db, &idx, "%s", "names"), 0);
    EXPECT_RC(KDatabaseRelease(db), 0);  // both keep it alive
    int64_t start = 0;
    uint64_t count = 0;
    EXPECT_RC(KIndexFindText(idx, "b", &start, &count, nullptr, nullptr), 0);
    EXPECT_EQ(start, 3);
    EXPECT_EQ(count, 1u);
    EXPECT_FALSE(KIndexLocked(idx));
    EXPECT_RC(KIndexRelease(idx), 0);
    EXPECT_RC(KMetadataRelease(meta), 0);
}

TEST_F(OwnedFiles, TableIndices) {
    std::string t = tmp_ / "t";
    TestMakeTable(t, {TestMarker::kNone, TestMarker::kNone, true, false});
    TestWriteFile(t + "/idx/keys", zav_testing::U64IndexBytes({{100, 10, 1, 4}}));
    const KTable *tbl = OpenTable(t);
    const KIndex *idx = nullptr;
    ASSERT_RC(KTableOpenIndexRead(tbl, &idx, "keys"), 0);
    uint64_t k, r, q;
    int64_t id;
    EXPECT_RC(KIndexFindU64(idx, 105, &k, &r, &id, &q), 0);
    EXPECT_EQ(id, 1);
    KIndexRelease(idx);
    EXPECT_RC(KTableOpenIndexRead(tbl, &idx, "none"), RC(rcDB, rcMgr, rcOpening, rcIndex, rcNotFound));
    EXPECT_EQ(idx, nullptr);
    EXPECT_RC(KTableOpenIndexRead(tbl, nullptr, "keys"), RC(rcDB, rcTable, rcOpening, rcParam, rcNull));
    EXPECT_RC(KTableOpenIndexRead(nullptr, &idx, "keys"), RC(rcDB, rcTable, rcOpening, rcSelf, rcNull));
    KTableRelease(tbl);

    // A legacy table keeps its index files beside its other files.
    std::string old = tmp_ / "old";
    TestMakeLegacyTable(old, true);
    TestWriteFile(old + "/meta", MetadataFile(1, {}));
    TestWriteFile(old + "/skey", zav_testing::U64IndexBytes({{5, 1, 9, 1}}));
    tbl = OpenTable(old);
    ASSERT_RC(KTableOpenIndexRead(tbl, &idx, "skey"), 0);
    EXPECT_RC(KIndexFindU64(idx, 5, &k, &r, &id, &q), 0);
    EXPECT_EQ(id, 9);
    EXPECT_RC(KTableRelease(tbl), 0);
    EXPECT_RC(KIndexRelease(idx), 0);
    std::string name(300, 'n');
    tbl = OpenTable(old);
    EXPECT_RC(KTableOpenIndexRead(tbl, &idx, "%s", name.c_str()), RC(rcDB, rcTable, rcOpening, rcPath, rcExcessive));
    KTableRelease(tbl);
}

}  // namespace
