// Databases and tables opened from directories made by the test writer:
// kinds, legacy layouts, member lookups, listings and reference lifetimes.
#include "db/table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/db_test_util.h"
#include "db/path_type.h"
#include "runtime/name_list.h"

namespace {

class TableTest : public DbTest {
protected:
    // Copies the names, so the caller may release the list afterwards, and sorts them so that
    // comparisons do not depend on the listing order. EXPECT is used because gtest's fatal
    // assertions cannot stand in a function that returns a value.
    std::vector<std::string> Names(const NameList *list) {
        std::vector<std::string> names;
        uint32_t count = 0;
        EXPECT_RC(0, NameListCount(list, &count));
        for (uint32_t i = 0; i < count; ++i) {
            const char *name = nullptr;
            EXPECT_RC(0, NameListGet(list, i, &name));
            names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // d: tables t1 (with column c and index i) and legacy t2, child database
    // sub with table u, and non-members of each kind.
    void MakeDatabase() {
        TestMakeDatabase(tmp_ / "d", {TestMarker::kNone, TestMarker::kNone, true});
        TestMakeTable(tmp_ / "d/tbl/t1", {TestMarker::kNone, TestMarker::kNone, true});
        TestColumnSpec spec;
        // One blob that gives row 1 the value "v", which MembersOfATable reads back through the
        // column.
        spec.blobs = {{1, 1, "v"}};
        spec.idx0 = {0};
        TestWriteColumn(tmp_ / "d/tbl/t1/col/c", spec);
        // A trailing slash makes a directory, otherwise a plain file. So "col/notacolumn" and
        // "idx/sub" exist under the right parents but are no members of that kind.
        TestMakeTree(tmp_ / "d/tbl/t1", {"col/notacolumn/", "idx/i", "idx/sub/"});
        TestMakeLegacyTable(tmp_ / "d/tbl/t2", false);
        TestMakeDatabase(tmp_ / "d/db/sub");
        TestMakeTable(tmp_ / "d/db/sub/tbl/u");
        // "db/plain" and "tbl/x" are bare directories that must be neither listed nor opened as a
        // database or table, while "idx/di" is an index file of the database.
        TestMakeTree(tmp_ / "d", {"db/plain/", "idx/di", "tbl/x/"});
    }
};

TEST_F(TableTest, OpensByKind) {
    MakeDatabase();
    const KTable *tbl = nullptr;
    ASSERT_RC(0, KDBManagerOpenTableRead(mgr_, &tbl, "%s", (tmp_ / "d/tbl/t1").c_str()));
    EXPECT_EQ(0, tbl->prerelease);
    EXPECT_STREQ((tmp_ / "d/tbl/t1").c_str(), tbl->path);
    KTableRelease(tbl);
    // The same call opens a legacy table: the first try inside the open fails and the second sets
    // prerelease.
    ASSERT_RC(0, KDBManagerOpenTableRead(mgr_, &tbl, "%s", (tmp_ / "d/tbl/t2").c_str()));
    EXPECT_EQ(1, tbl->prerelease);
    KTableRelease(tbl);
    // a database is no table: the result of the legacy try
    EXPECT_RC(RC(rcDB, rcMgr, rcOpening, rcPath, rcIncorrect),
              KDBManagerOpenTableRead(mgr_, &tbl, "%s", (tmp_ / "d").c_str()));
    // Before the failed open tbl still pointed to the released t2, so null here shows that the
    // output is cleared on failure.
    EXPECT_EQ(nullptr, tbl);
    // A missing path gives rcNotFound with the object asked for, here the table and below the
    // database or column. An existing path of the wrong kind gives rcPath with rcIncorrect.
    EXPECT_RC(RC(rcDB, rcMgr, rcOpening, rcTable, rcNotFound),
              KDBManagerOpenTableRead(mgr_, &tbl, "%s", (tmp_ / "no").c_str()));
    const KDatabase *db = nullptr;
    EXPECT_RC(RC(rcDB, rcMgr, rcOpening, rcDatabase, rcNotFound),
              KDBManagerOpenDatabaseRead(mgr_, &db, "%s", (tmp_ / "no").c_str()));
    EXPECT_RC(RC(rcDB, rcMgr, rcOpening, rcPath, rcIncorrect),
              KDBManagerOpenDatabaseRead(mgr_, &db, "%s", (tmp_ / "d/tbl/t1").c_str()));
    // The null checks come before the path is resolved, so it does not matter that "x" does not
    // exist.
    EXPECT_RC(RC(rcDB, rcMgr, rcOpening, rcParam, rcNull),
              KDBManagerOpenTableRead(mgr_, nullptr, "x"));
    EXPECT_RC(RC(rcDB, rcMgr, rcOpening, rcSelf, rcNull),
              KDBManagerOpenTableRead(nullptr, &tbl, "x"));
    const KColumn *col = nullptr;
    EXPECT_RC(RC(rcDB, rcMgr, rcOpening, rcColumn, rcNotFound),
              KDBManagerOpenColumnRead(mgr_, &col, "%s", (tmp_ / "d/tbl/t1/col/none").c_str()));
}

TEST_F(TableTest, MembersOfADatabase) {
    MakeDatabase();
    const KDatabase *db = nullptr;
    ASSERT_RC(0, KDBManagerOpenDatabaseRead(mgr_, &db, "%s", (tmp_ / "d").c_str()));
    const KDatabase *sub = nullptr;
    ASSERT_RC(0, KDatabaseOpenDatabaseRead(db, &sub, "%s", "sub"));
    const KDatabase *par = nullptr;
    EXPECT_RC(0, KDatabaseOpenParentRead(sub, &par));
    // The parent is the very same object, not a second open of its directory, and comes with a
    // reference of its own that must be released.
    EXPECT_EQ(db, par);
    KDatabaseRelease(par);
    EXPECT_RC(0, KDatabaseOpenParentRead(db, &par));
    // A database opened through the manager has no parent. That is success with a null result,
    // which also replaces the old pointer in par.
    EXPECT_EQ(nullptr, par);
    const KTable *u = nullptr;
    // The table was opened through sub, so its parent is sub and not the outer database.
    ASSERT_RC(0, KDatabaseOpenTableRead(sub, &u, "u"));
    const KDatabase *owner = nullptr;
    EXPECT_RC(0, KTableOpenParentRead(u, &owner));
    EXPECT_EQ(sub, owner);
    KDatabaseRelease(owner);
    KTableRelease(u);
    const KTable *t = nullptr;
    // Followed literally from "tbl", this name would reach the real table t1. The error therefore
    // comes from the check of the name and not from a missing path.
    EXPECT_RC(RC(rcDB, rcDirectory, rcResolving, rcPath, rcInvalid),
              KDatabaseOpenTableRead(db, &t, "%s", "../tbl/t1"));
    // The directory tbl/x exists but is no table, hence rcIncorrect and not rcNotFound.
    EXPECT_RC(RC(rcDB, rcMgr, rcOpening, rcPath, rcIncorrect), KDatabaseOpenTableRead(db, &t, "x"));
    EXPECT_RC(RC(rcDB, rcDatabase, rcOpening, rcSelf, rcNull),
              KDatabaseOpenTableRead(nullptr, &t, "x"));
    EXPECT_RC(RC(rcDB, rcDatabase, rcOpening, rcParam, rcNull),
              KDatabaseOpenDatabaseRead(db, nullptr, "x"));

    const NameList *list = nullptr;
    ASSERT_RC(0, KDatabaseListDB(db, &list));
    EXPECT_EQ(std::vector<std::string>{"sub"}, Names(list));
    NameListRelease(list);
    // a plain file in "idx" is an index; a directory there is not
    ASSERT_RC(0, KDatabaseListIdx(db, &list));
    EXPECT_EQ(std::vector<std::string>{"di"}, Names(list));
    NameListRelease(list);
    EXPECT_RC(RC(rcDB, rcDatabase, rcListing, rcSelf, rcNull), KDatabaseListDB(nullptr, &list));
    // list still held the released pointer from the listing before, so the failed call must have
    // cleared it.
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(0xFFFFFFFFu, KDatabaseWritable(db, kdbTable, "t1"));

    const KDBManager *mgr = nullptr;
    EXPECT_RC(0, KDatabaseOpenManagerRead(db, &mgr));
    EXPECT_EQ(mgr_, mgr);
    KDBManagerRelease(mgr);
    KDatabaseRelease(sub);
    KDatabaseRelease(db);
}

TEST_F(TableTest, MembersOfATable) {
    MakeDatabase();
    const KDatabase *db = nullptr;
    ASSERT_RC(0, KDBManagerOpenDatabaseRead(mgr_, &db, "%s", (tmp_ / "d").c_str()));
    const KTable *tbl = nullptr;
    // Member names are printf formats: "t%d" with 1 opens t1.
    ASSERT_RC(0, KDatabaseOpenTableRead(db, &tbl, "t%d", 1));
    EXPECT_TRUE(KTableExists(tbl, kdbColumn, "c"));
    // Existence looks at the path type alone, so a directory that is no column still counts.
    // Listing and opening below are stricter about the same name.
    EXPECT_TRUE(KTableExists(tbl, kdbColumn, "%s", "notacolumn"));
    // The format "%s" is not empty itself, so the early check of the name lets it pass and the
    // empty result must be turned down later.
    EXPECT_FALSE(KTableExists(tbl, kdbColumn, "%s", ""));
    EXPECT_FALSE(KTableExists(tbl, kdbColumn, "nope"));
    EXPECT_TRUE(KTableExists(tbl, kdbIndex, "i"));
    // Tables are not members of a table, so this type is false even though a column "c" exists.
    EXPECT_FALSE(KTableExists(tbl, kdbTable, "c"));
    // The column is real, but a name may not climb out of "col" to reach it.
    EXPECT_FALSE(KTableExists(tbl, kdbColumn, "%s", "../col/c"));
    EXPECT_FALSE(KTableExists(nullptr, kdbColumn, "c"));

    const NameList *list = nullptr;
    ASSERT_RC(0, KTableListColumns(tbl, &list));
    // "notacolumn" is missing here although KTableExists accepts it, because the listing filters
    // by kind.
    EXPECT_EQ(std::vector<std::string>{"c"}, Names(list));
    NameListRelease(list);
    // the plain index file is listed, the directory "idx/sub" is not
    ASSERT_RC(0, KTableListIdx(tbl, &list));
    EXPECT_EQ(std::vector<std::string>{"i"}, Names(list));
    NameListRelease(list);
    EXPECT_RC(RC(rcDB, rcTable, rcListing, rcSelf, rcNull), KTableListColumns(nullptr, &list));

    const KColumn *col = nullptr;
    ASSERT_RC(0, KTableOpenColumnRead(tbl, &col, "c"));
    const KTable *parent = nullptr;
    EXPECT_RC(0, KColumnOpenParentRead(col, &parent));
    // The column returns the table it was opened from, with a reference that the test gives back.
    EXPECT_EQ(tbl, parent);
    KTableRelease(parent);
    const KColumn *other = nullptr;
    EXPECT_RC(RC(rcDB, rcMgr, rcOpening, rcPath, rcIncorrect),
              KTableOpenColumnRead(tbl, &other, "notacolumn"));
    EXPECT_RC(RC(rcDB, rcTable, rcOpening, rcSelf, rcNull),
              KTableOpenColumnRead(nullptr, &other, "c"));
    const KDirectory *dir = nullptr;
    EXPECT_RC(0, KTableOpenDirectoryRead(tbl, &dir));
    // The directory handed out is the table's own, so "col" resolves directly below it.
    EXPECT_EQ(uint32_t(kptDir), KDirectoryPathType(dir, "col"));
    KDirectoryRelease(dir);
    EXPECT_EQ(0xFFFFFFFFu, KTableWritable(tbl, kdbColumn, "c"));

    // the column keeps the table, the table keeps the database
    EXPECT_RC(0, KDatabaseRelease(db));
    EXPECT_RC(0, KTableRelease(tbl));
    std::string got;
    // The test has released its own references to the database and the table by now. The read
    // works only if the column still keeps alive what it needs.
    EXPECT_RC(0, ReadRow(col, 1, &got));
    EXPECT_EQ("v", got);
    EXPECT_RC(0, KColumnRelease(col));
}

// KTableMakeIndexPath takes a va_list only, so this wrapper lets the cases pass plain arguments.
RC IndexPath(const KTable *tbl, char *buf, size_t bsize, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    RC rc = KTableMakeIndexPath(tbl, buf, bsize, fmt, args);
    va_end(args);
    return rc;
}

// A legacy table's indices lie beside its other files; their names must stay
// member names.
TEST_F(TableTest, IndexPaths) {
    MakeDatabase();
    // path is the expected text for successful cases; it is null for refused ones and then not
    // compared.
    struct PathCase {
        const char *table;
        const char *name;
        RC rc;
        const char *path;
    };
    // The refusal made by the table code itself for legacy names. An ordinary table reports the
    // error of the path resolver instead, as the "../x" case shows.
    const RC invalid = RC(rcDB, rcTable, rcOpening, rcPath, rcInvalid);
    // The legacy cases cover the separate reasons for a refusal: "../t1/idx/i" and ".hidden" start
    // with a dot, "sub/i" holds a slash, and the last is empty.
    const std::vector<PathCase> cases = {
        {"d/tbl/t1", "i", 0, "idx/i"},
        {"d/tbl/t1", "../x", RC(rcDB, rcDirectory, rcResolving, rcPath, rcInvalid), nullptr},
        {"d/tbl/t2", "skey", 0, "skey"},
        {"d/tbl/t2", "../t1/idx/i", invalid, nullptr},
        {"d/tbl/t2", "sub/i", invalid, nullptr},
        {"d/tbl/t2", ".hidden", invalid, nullptr},
        {"d/tbl/t2", "", invalid, nullptr},
    };
    for (const PathCase &c : cases) {
        // Names the case in a failure message, since the assertions are shared by the whole loop.
        SCOPED_TRACE(std::string(c.table) + " " + c.name);
        const KTable *tbl = nullptr;
        ASSERT_RC(0, KDBManagerOpenTableRead(mgr_, &tbl, "%s", (tmp_ / c.table).c_str()));
        char buf[256];
        EXPECT_RC(c.rc, IndexPath(tbl, buf, sizeof buf, "%s", c.name));
        if (c.rc == 0) {
            EXPECT_STREQ(c.path, buf);
        }
        KTableRelease(tbl);
    }
}

}  // namespace
