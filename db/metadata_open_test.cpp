// Metadata and index files opened through their owners in a directory tree.

#include <gtest/gtest.h>

#include <string>

#include "db/column.h"
#include "db/database.h"
#include "db/db_test_util.h"
#include "db/kindex.h"
#include "db/manager.h"
#include "db/metadata.h"
#include "db/table.h"
#include "testing/index_writer.h"
#include "testing/metadata_writer.h"
#include "testing/table_writer.h"
#include "testsupport/temp_dir.h"

using zav_testing::MetadataFile;
using zav_testing::MetaNode;

namespace {

// What MetadataMake returns when the path it resolved does not exist. The tests compare the whole
// code, so a misplaced file with its rcIncorrect cannot pass for a missing one.
constexpr RC kNoMetadata = RC(rcDB, rcMgr, rcOpening, rcMetadata, rcNotFound);

// Gives each test its own manager and temporary directory. A test builds a tree on disk, opens an
// owner through mgr_ and then opens the metadata or index through that owner, so the path choice
// in MetadataMake is tested against real files.
class OwnedFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_RC(0, KDBManagerMakeRead(&mgr_, nullptr)); }
    void TearDown() override { EXPECT_RC(0, KDBManagerRelease(mgr_)); }

    // A version 2 file with the single node "v". The tests put a different text in each file, so
    // the value read back tells which file was opened.
    static std::string File(const char *value) { return MetadataFile(2, {{"v", value, {}, {}}}); }

    // The value of node "v".
    static std::string Value(const KMetadata *meta) {
        const KMDataNode *node = nullptr;
        // Starts empty, so a failed read returns "" and the comparison in the test fails too.
        // Values must be shorter than 64 bytes, because the terminating NUL has to fit.
        char buf[64] = "";
        uint32_t size = 0;
        EXPECT_RC(0, KMetadataOpenNodeRead(meta, &node, "v"));
        EXPECT_RC(0, KMDataNodeReadCString(node, buf, sizeof buf, &size));
        KMDataNodeRelease(node);
        return buf;
    }

    // Returns null after a failed open, having recorded the failure. The caller owns the reference
    // and must release it.
    const KTable *OpenTable(const std::string &path) {
        const KTable *tbl = nullptr;
        EXPECT_RC(0, KDBManagerOpenTableRead(mgr_, &tbl, "%s", path.c_str()));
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
    // Starts like a revision but does not end after its digits, so the maximum below must come
    // from r012.
    TestWriteFile(t + "/md/r2x", File("not a revision"));
    const KTable *tbl = OpenTable(t);
    ASSERT_NE(tbl, nullptr);
    const KMetadata *meta = nullptr;
    ASSERT_RC(0, KTableOpenMetadataRead(tbl, &meta));
    EXPECT_EQ(Value(meta), "current");
    // The 9 is neither expected answer, so the zero below must have been written by the call.
    uint32_t n = 9;
    EXPECT_RC(0, KMetadataRevision(meta, &n));
    EXPECT_EQ(n, 0u);
    EXPECT_RC(0, KMetadataMaxRevision(meta, &n));
    EXPECT_EQ(n, 12u);

    // Revision 1 has to find r001 and revision 12 r012, which checks the zero padding of the file
    // name as well as the number stored in the opened metadata.
    for (uint32_t rev : {1u, 12u}) {
        const KMetadata *old = nullptr;
        ASSERT_RC(0, KMetadataOpenRevision(meta, &old, rev));
        EXPECT_EQ(Value(old), rev == 1 ? "one" : "twelve");
        EXPECT_RC(0, KMetadataRevision(old, &n));
        EXPECT_EQ(n, rev);
        KMetadataRelease(old);
    }
    // Set to a valid pointer first, to show that the failed open for md/r005 resets it to null.
    const KMetadata *none = meta;
    EXPECT_RC(kNoMetadata, KMetadataOpenRevision(meta, &none, 5));
    EXPECT_EQ(none, nullptr);
    EXPECT_RC(RC(rcDB, rcMetadata, rcOpening, rcParam, rcNull),
              KMetadataOpenRevision(meta, nullptr, 5));
    EXPECT_RC(RC(rcDB, rcMetadata, rcOpening, rcSelf, rcNull),
              KMetadataOpenRevision(nullptr, &none, 5));
    EXPECT_RC(RC(rcDB, rcMetadata, rcAccessing, rcParam, rcNull),
              KMetadataMaxRevision(meta, nullptr));

    // The metadata keeps its table: the table's release comes first here.
    EXPECT_RC(0, KTableRelease(tbl));
    EXPECT_EQ(Value(meta), "current");
    EXPECT_RC(0, KMetadataRelease(meta));
}

TEST_F(OwnedFiles, MaxRevisionSaturatesAndTakesPlainR) {
    std::string t = tmp_ / "t";
    TestMakeTable(t);
    TestWriteFile(t + "/md/cur", File("current"));
    // Revision files may be empty here, because KMetadataMaxRevision looks only at names and never
    // opens them.
    TestWriteFile(t + "/md/r", "");
    const KTable *tbl = OpenTable(t);
    const KMetadata *meta = nullptr;
    ASSERT_RC(0, KTableOpenMetadataRead(tbl, &meta));
    uint32_t n = 9;
    EXPECT_RC(0, KMetadataMaxRevision(meta, &n));
    EXPECT_EQ(n, 0u);
    // Eleven nines exceed 4294967295, so the parsed number is held at UINT32_MAX. The file is
    // added while the metadata is open, which also shows that the directory is read again on each
    // call.
    TestWriteFile(t + "/md/r99999999999", "");
    EXPECT_RC(0, KMetadataMaxRevision(meta, &n));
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
    ASSERT_RC(0, KTableOpenMetadataRead(tbl, &meta));
    EXPECT_EQ(Value(meta), "legacy");
    uint32_t version = 0;
    KMetadataVersion(meta, &version);
    EXPECT_EQ(version, 1u);
    // Revision 0 looks for md/cur and revision 1 for md/r001. This table has neither, and the
    // "meta" file that the first open used is not tried as a substitute.
    for (uint32_t rev : {0u, 1u}) {
        const KMetadata *other = nullptr;
        EXPECT_RC(kNoMetadata, KMetadataOpenRevision(meta, &other, rev)) << rev;
    }
    KMetadataRelease(meta);
    KTableRelease(tbl);
}

TEST_F(OwnedFiles, MissingAndMisplacedFiles) {
    std::string t = tmp_ / "t";
    TestMakeTable(t);
    const KTable *tbl = OpenTable(t);
    const KMetadata *meta = nullptr;
    EXPECT_RC(kNoMetadata, KTableOpenMetadataRead(tbl, &meta));
    // The trailing slash makes md/cur a directory: the path now exists but is no file, so the code
    // changes from not found to incorrect.
    TestMakeTree(t, {"md/cur/"});
    EXPECT_RC(RC(rcDB, rcMgr, rcOpening, rcPath, rcIncorrect), KTableOpenMetadataRead(tbl, &meta));
    EXPECT_RC(RC(rcDB, rcTable, rcOpening, rcParam, rcNull), KTableOpenMetadataRead(tbl, nullptr));
    EXPECT_RC(RC(rcDB, rcTable, rcOpening, rcSelf, rcNull), KTableOpenMetadataRead(nullptr, &meta));
    EXPECT_RC(RC(rcDB, rcDatabase, rcOpening, rcSelf, rcNull),
              KDatabaseOpenMetadataRead(nullptr, &meta));
    EXPECT_RC(RC(rcDB, rcColumn, rcOpening, rcSelf, rcNull),
              KColumnOpenMetadataRead(nullptr, &meta));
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
    ASSERT_RC(0, KTableOpenColumnRead(tbl, &col, "c"));
    const KMetadata *meta = nullptr;
    ASSERT_RC(0, KColumnOpenMetadataRead(col, &meta));
    // Column and table are both released before the value is read, so the metadata's own reference
    // to the column has to keep everything it needs alive.
    EXPECT_RC(0, KColumnRelease(col));
    EXPECT_RC(0, KTableRelease(tbl));
    EXPECT_EQ(Value(meta), "column");
    EXPECT_RC(0, KMetadataRelease(meta));
}

TEST_F(OwnedFiles, CorruptFileLeavesNothingOpen) {
    std::string t = tmp_ / "t";
    TestMakeTable(t);
    // An empty file has no header to read. The references to directory, manager and owner are
    // taken only after a successful load, so this failure has nothing but the record to free.
    TestWriteFile(t + "/md/cur", "");
    const KTable *tbl = OpenTable(t);
    const KMetadata *meta = nullptr;
    RC rc = KTableOpenMetadataRead(tbl, &meta);
    EXPECT_NE(rc, 0u);
    // The out pointer is written only at the very end of a successful open.
    EXPECT_EQ(meta, nullptr);
    EXPECT_RC(0, KTableRelease(tbl));
}

TEST_F(OwnedFiles, DatabaseMetadataAndIndex) {
    std::string d = tmp_ / "db";
    TestMakeDatabase(d);
    TestWriteFile(d + "/md/cur", File("database"));
    // The texts cover consecutive ids: "a" has 1 and 2, "b" has 3 and "c" has 4. Looking up "b"
    // must therefore give start 3 and count 1.
    zav_testing::TextIndexSpec spec{
        3, 1, 4, 8, 8, zav_testing::IndexForm::kDense, {{"a", 1, 2}, {"b", 3, 1}, {"c", 4, 1}}};
    TestWriteFile(d + "/idx/names", zav_testing::TextIndexBytes(spec).bytes);
    const KDatabase *db = nullptr;
    ASSERT_RC(0, KDBManagerOpenDatabaseRead(mgr_, &db, "%s", d.c_str()));
    const KMetadata *meta = nullptr;
    ASSERT_RC(0, KDatabaseOpenMetadataRead(db, &meta));
    EXPECT_EQ(Value(meta), "database");
    const KIndex *idx = nullptr;
    ASSERT_RC(0, KDatabaseOpenIndexRead(db, &idx, "%s", "names"));
    EXPECT_RC(0, KDatabaseRelease(db));  // both keep it alive
    int64_t start = 0;
    uint64_t count = 0;
    EXPECT_RC(0, KIndexFindText(idx, "b", &start, &count, nullptr, nullptr));
    EXPECT_EQ(start, 3);
    EXPECT_EQ(count, 1u);
    EXPECT_FALSE(KIndexLocked(idx));
    EXPECT_RC(0, KIndexRelease(idx));
    // The metadata is the last holder of the database here, so its release also gives up the
    // database reference and must still succeed.
    EXPECT_RC(0, KMetadataRelease(meta));
}

TEST_F(OwnedFiles, TableIndices) {
    std::string t = tmp_ / "t";
    TestMakeTable(t, {TestMarker::kNone, TestMarker::kNone, true, false});
    TestWriteFile(t + "/idx/keys", zav_testing::U64IndexBytes({{100, 10, 1, 4}}));
    const KTable *tbl = OpenTable(t);
    const KIndex *idx = nullptr;
    ASSERT_RC(0, KTableOpenIndexRead(tbl, &idx, "keys"));
    uint64_t k, r, q;
    int64_t id;
    // 105 is not the stored key 100 but lies among the 10 keys that begin there, so the lookup
    // returns that record's id, 1.
    EXPECT_RC(0, KIndexFindU64(idx, 105, &k, &r, &id, &q));
    EXPECT_EQ(id, 1);
    KIndexRelease(idx);
    // idx still holds the pointer released above, so the null checked below shows that a failed
    // open clears it.
    EXPECT_RC(RC(rcDB, rcMgr, rcOpening, rcIndex, rcNotFound),
              KTableOpenIndexRead(tbl, &idx, "none"));
    EXPECT_EQ(idx, nullptr);
    EXPECT_RC(RC(rcDB, rcTable, rcOpening, rcParam, rcNull),
              KTableOpenIndexRead(tbl, nullptr, "keys"));
    EXPECT_RC(RC(rcDB, rcTable, rcOpening, rcSelf, rcNull),
              KTableOpenIndexRead(nullptr, &idx, "keys"));
    KTableRelease(tbl);

    // A legacy table keeps its index files beside its other files.
    std::string old = tmp_ / "old";
    TestMakeLegacyTable(old, true);
    TestWriteFile(old + "/meta", MetadataFile(1, {}));
    TestWriteFile(old + "/skey", zav_testing::U64IndexBytes({{5, 1, 9, 1}}));
    tbl = OpenTable(old);
    ASSERT_RC(0, KTableOpenIndexRead(tbl, &idx, "skey"));
    EXPECT_RC(0, KIndexFindU64(idx, 5, &k, &r, &id, &q));
    EXPECT_EQ(id, 9);
    // The table goes first and the index second; both must return 0, whichever of them drops the
    // last reference.
    EXPECT_RC(0, KTableRelease(tbl));
    EXPECT_RC(0, KIndexRelease(idx));
    // A name of 300 characters is refused as too long, with a code different from the one for a
    // missing index.
    std::string name(300, 'n');
    tbl = OpenTable(old);
    EXPECT_RC(RC(rcDB, rcTable, rcOpening, rcPath, rcExcessive),
              KTableOpenIndexRead(tbl, &idx, "%s", name.c_str()));
    KTableRelease(tbl);
}

}  // namespace
