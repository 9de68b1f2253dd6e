// Classification of directory trees made by the test writer, archives made
// by GNU tar and by the archive writer, member paths, opening by kind,
// writability and modification dates.
#include "db/path_type.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "db/db_test_util.h"
#include "db/table.h"
#include "fs/sys_dir.h"
#include "testing/archive_writer.h"
#include "testsupport/open_files.h"

namespace {

namespace fs = std::filesystem;

// Adds dir_, a read view of the temporary directory, to the manager and temporary directory that
// come from DbTest. Tests give dir_ paths relative to that directory, while mgr_ gets absolute
// ones. dir_ is released before DbTest::TearDown runs.
class PathTypeTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        KDirectory *cur = nullptr;
        ASSERT_RC(0, KDirectoryMakeCurrent(&cur));
        ASSERT_RC(0, KDirectoryOpenDirRead(cur, &dir_, false, "%s", tmp_.path().c_str()));
        KDirectoryRelease(cur);
    }
    void TearDown() override {
        KDirectoryRelease(dir_);
        DbTest::TearDown();
    }

    // Runs a shell command in the temporary directory.
    int Sh(const std::string &cmd) {
        // The quotes keep a path with spaces in one piece, and && stops cmd from running elsewhere
        // when cd fails. The result is the raw status of std::system, so callers should compare it
        // with 0 only.
        return std::system(("cd '" + tmp_.path() + "' && " + cmd).c_str());
    }

    const KDirectory *dir_ = nullptr;
};

// One tree to build and the kind expected for a path in it. An entry that ends in '/' is made as a
// directory, another as a file; path is relative to the case's own directory.
struct TreeCase {
    const char *name;
    std::vector<std::string> entries;
    const char *path;
    uint32_t kind;
};

TEST_F(PathTypeTest, ClassifiesTrees) {
    // Several cases differ from a neighbour by one entry, which shows what that entry decides:
    // t/col with t/meta is a legacy table, and adding t/md makes it a current table again. "c/idx"
    // is a file here, so it sets kdbScanOtherFile and leaves "c/data" without an index file.
    const std::vector<TreeCase> cases = {
        {"table", {"t/col/"}, "t", kdbTable},
        {"database", {"d/tbl/"}, "d", kdbDatabase},
        {"database with child databases", {"d/tbl/", "d/db/", "d/md/cur"}, "d", kdbDatabase},
        {"tbl vetoes a table", {"t/col/", "t/tbl/"}, "t", kptDir},
        {"db vetoes a table", {"t/col/", "t/db/"}, "t", kptDir},
        {"meta without md is legacy", {"t/col/", "t/meta"}, "t", kdbLegacyTable},
        {"meta with md is not legacy", {"t/col/", "t/meta", "t/md/"}, "t", kdbTable},
        {"skey without idx is legacy", {"t/col/", "t/skey"}, "t", kdbLegacyTable},
        {"skey with idx is not legacy", {"t/col/", "t/skey", "t/idx/"}, "t", kdbTable},
        {"table with markers", {"t/col/", "t/lock", "t/sealed/", "t/idx/"}, "t", kdbTable},
        {"column", {"c/idx1", "c/data"}, "c", kdbColumn},
        {"column with data and a digit", {"c/idx0", "c/data7"}, "c", kdbColumn},
        {"column with both data files", {"c/idx2", "c/data", "c/data1"}, "c", kdbColumn},
        {"idx directory vetoes a column", {"c/idx1", "c/data", "c/idx/"}, "c", kptDir},
        {"col directory vetoes a column", {"c/idx1", "c/data", "c/col/"}, "c", kptDir},
        {"idx without a digit is no index file", {"c/idx", "c/data"}, "c", kptDir},
        {"index files without data", {"c/idx1"}, "c", kptDir},
        {"metadata cur", {"m/cur"}, "m", kdbMetadata},
        {"metadata revision", {"m/r001"}, "m", kdbMetadata},
        {"two-digit revision", {"m/r01"}, "m", kptDir},
        {"four-digit revision", {"m/r0001"}, "m", kptDir},
        {"tbl vetoes metadata, no database then", {"m/cur", "m/tbl/"}, "m", kptDir},
        {"index file", {"x/idx/i1"}, "x/idx/i1", kdbIndex},
        {"the same file elsewhere", {"x/i1"}, "x/i1", kptFile},
        {"column in sub-directories under col",
         {"t/col/c/a/idx1", "t/col/c/b/data"},
         "t/col/c",
         kdbColumn},
        {"the same not under col", {"q/c/a/idx1", "q/c/b/data"}, "q/c", kptDir},
        {"sub-directories with a veto",
         {"t/col/c/a/idx1", "t/col/c/b/data", "t/col/c/a/tbl/"},
         "t/col/c",
         kptDir},
        {"plain directory", {"p/"}, "p", kptDir},
        {"plain file", {"f"}, "f", kptFile},
        {"missing", {}, "nothing", kptNotFound},
    };
    for (const TreeCase &c : cases) {
        SCOPED_TRACE(c.name);
        TestMakeTree(tmp_ / c.name, c.entries);
        std::string path = std::string(c.name) + "/" + c.path;
        EXPECT_EQ(c.kind, KDBPathType(dir_, path.c_str()));
    }
    EXPECT_EQ(uint32_t(kptBadPath), KDBPathType(dir_, ""));
}

// The manager works over the current directory; a table given by an
// absolute path elsewhere is still classified as a table.
TEST_F(PathTypeTest, ManagerClassifiesAbsolutePathsOutsideItsDirectory) {
    TestMakeTree(tmp_ / "abs", {"t/col/"});
    const std::string path = tmp_.path() + "/abs/t";
    EXPECT_EQ(uint32_t(kdbTable), KDBManagerPathType(mgr_, "%s", path.c_str()));
    EXPECT_EQ(uint32_t(kdbTable), KDBManagerPathType(mgr_, "/c%s", path.c_str()));
}

TEST_F(PathTypeTest, LinksClassifyAsTheirTarget) {
    TestMakeTable(tmp_ / "t");
    fs::create_directory_symlink(tmp_ / "t", tmp_ / "ln");
    // The kind is added to a base type that still carries the alias bit, so the mask is needed
    // before comparing with kdbTable.
    EXPECT_EQ(uint32_t(kdbTable), KDBPathType(dir_, "ln") & kptTypeMask);
    // paths relative to the manager's own directory
    const KDBManager *mgr = nullptr;
    ASSERT_RC(0, KDBManagerMakeRead(&mgr, dir_));
    EXPECT_TRUE(KDBManagerExists(mgr, kdbColumn, "%s", "ln"));
    EXPECT_FALSE(KDBManagerExists(mgr, kdbTable, "%s", "none"));
    EXPECT_EQ(uint32_t(kdbTable), KDBManagerPathType(mgr, "%s", "ln") & kptTypeMask);
    KDBManagerRelease(mgr);
}

TEST_F(PathTypeTest, ScanFlags) {
    struct Entry {
        uint32_t type;
        const char *name;
        uint32_t flag;
    };
    // The expected flags are written as numbers, so a changed value in KDBScanFlag fails here.
    // "idx9x" and "data3z" show that only the character right after the prefix has to be a digit,
    // "Data" that case matters, and the last two rows that types other than directory and file set
    // nothing.
    const Entry entries[] = {
        {kptDir, "db", 0x1},
        {kptDir, "tbl", 0x2},
        {kptDir, "idx", 0x4},
        {kptDir, "col", 0x8},
        {kptDir, "md", 0x80},
        {kptDir, "other", 0x800},
        {kptFile, "idx1", 0x10},
        {kptFile, "idx9x", 0x10},
        {kptFile, "data", 0x20},
        {kptFile, "data3", 0x40},
        {kptFile, "data3z", 0x40},
        {kptFile, "cur", 0x100},
        {kptFile, "r123", 0x200},
        {kptFile, "lock", 0x400},
        {kptFile, "idx", 0x1000},
        {kptFile, "r12", 0x1000},
        {kptFile, "Data", 0x1000},
        {kptFile, "meta", 0x2000},
        {kptFile, "skey", 0x4000},
        {kptFile, "sealed", 0x8000},
        {kptDir | kptAlias, "col", 0x8},
        {kptFile | kptAlias, "data", 0x20},
        {kptCharDev, "data", 0},
        {kptZombieFile, "idx1", 0},
    };
    for (const Entry &e : entries) {
        uint32_t flags = 0;
        EXPECT_RC(0, KDBPathTypeScan(nullptr, e.type, e.name, &flags));
        EXPECT_EQ(e.flag, flags) << e.name;
    }
}

TEST_F(PathTypeTest, OpenPathTypeReadByKind) {
    TestMakeDatabase(tmp_ / "d");
    TestMakeTable(tmp_ / "t");
    // A pointer that is neither NULL nor valid: the failing call has to clear it for the check
    // below to pass. It must not be dereferenced or released.
    const KDirectory *out = reinterpret_cast<const KDirectory *>(1);
    EXPECT_RC(RC(rcDB, rcMgr, rcOpening, rcPath, rcIncorrect),
              KDBOpenPathTypeRead(dir_, "d", &out, kdbTable));
    EXPECT_EQ(nullptr, out);
    // The target of a not-found error follows the wanted kind; table and legacy table share
    // rcTable, while an index has no target of its own and gets rcType.
    EXPECT_RC(RC(rcDB, rcMgr, rcOpening, rcTable, rcNotFound),
              KDBOpenPathTypeRead(dir_, "x", &out, kdbTable));
    EXPECT_RC(RC(rcDB, rcMgr, rcOpening, rcTable, rcNotFound),
              KDBOpenPathTypeRead(dir_, "x", &out, kdbLegacyTable));
    EXPECT_RC(RC(rcDB, rcMgr, rcOpening, rcDatabase, rcNotFound),
              KDBOpenPathTypeRead(dir_, "x", &out, kdbDatabase));
    EXPECT_RC(RC(rcDB, rcMgr, rcOpening, rcColumn, rcNotFound),
              KDBOpenPathTypeRead(dir_, "x", &out, kdbColumn));
    EXPECT_RC(RC(rcDB, rcMgr, rcOpening, rcType, rcNotFound),
              KDBOpenPathTypeRead(dir_, "x", &out, kdbIndex));
    EXPECT_RC(RC(rcDB, rcMgr, rcOpening, rcPath, rcInvalid),
              KDBOpenPathTypeRead(dir_, "", &out, kdbTable));
    EXPECT_RC(0, KDBOpenPathTypeRead(dir_, "t", &out, kdbTable));
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(uint32_t(kptDir), KDirectoryPathType(out, "col"));
    KDirectoryRelease(out);
    EXPECT_RC(0, KDBOpenPathTypeRead(dir_, "d", nullptr, kdbDatabase));
}

// A short plain file starts like a damaged tar archive: the failed tries to
// open it as an archive must give back what they took.
TEST_F(PathTypeTest, ClassifyingShortPlainFilesKeepsNoDescriptors) {
    for (size_t size : {1, 100, 511}) {
        SCOPED_TRACE(size);
        TestWriteFile(tmp_ / "t/idx/skey", std::string(size, 'x'));
        TestWriteFile(tmp_ / "plain", std::string(size, 'x'));
        // Counted after the files are written, so that only the loop can change it. Each round
        // makes three calls, and each call tries two archive formats; a descriptor kept by just
        // one of these tries would add up to 100 by the end.
        const size_t before = TestOpenDescriptorCount();
        for (int i = 0; i < 100; ++i) {
            EXPECT_EQ(uint32_t(kptFile), KDBPathType(dir_, "plain"));
            EXPECT_EQ(uint32_t(kdbIndex), KDBPathType(dir_, "t/idx/skey"));
            const KDirectory *out = nullptr;
            EXPECT_RC(RC(rcDB, rcMgr, rcOpening, rcPath, rcIncorrect),
                      KDBOpenPathTypeRead(dir_, "plain", &out, kdbTable));
            EXPECT_EQ(nullptr, out);
        }
        EXPECT_EQ(before, TestOpenDescriptorCount());
    }
}

RC SubPath(const KDirectory *dir, char *buf, size_t bsize, const char *sub, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    RC rc =
        KDBMakeSubPath(dir, buf, bsize, sub, static_cast<uint32_t>(std::strlen(sub)), fmt, args);
    va_end(args);
    return rc;
}

TEST_F(PathTypeTest, MemberPaths) {
    // With "col/" in front, 28 of the 32 bytes remain for the name and its terminator; the name of
    // 40 characters at the end cannot fit and is reported as an excessive path rather than cut
    // short.
    char buf[32];
    EXPECT_RC(0, SubPath(dir_, buf, sizeof buf, "col", "%s", "name"));
    EXPECT_STREQ("col/name", buf);
    EXPECT_RC(0, SubPath(dir_, buf, sizeof buf, "tbl", "t%d", 7));
    EXPECT_STREQ("tbl/t7", buf);
    const RC invalid = RC(rcDB, rcDirectory, rcResolving, rcPath, rcInvalid);
    EXPECT_RC(invalid, SubPath(dir_, buf, sizeof buf, "col", "%s", "x/y"));
    EXPECT_RC(invalid, SubPath(dir_, buf, sizeof buf, "col", "%s", "../t"));
    EXPECT_RC(invalid, SubPath(dir_, buf, sizeof buf, "col", "%s", ".hidden"));
    EXPECT_RC(RC(rcDB, rcDirectory, rcResolving, rcPath, rcExcessive),
              SubPath(dir_, buf, sizeof buf, "col", "%s", std::string(40, 'n').c_str()));
}

// GNU tar, both with the table's files at the archive root and with the
// table as a directory inside it.
TEST_F(PathTypeTest, TablesInsideTar) {
    TestMakeTable(tmp_ / "t");
    TestColumnSpec spec;
    // Each blob is given as first row, row count and data: rows 1 and 2 hold "first" and row 3
    // holds "second", which is what the reads of rows 2 and 3 check further down.
    spec.blobs = {{1, 2, "first"}, {3, 1, "second"}};
    spec.idx0 = {0};
    spec.groups = {{{1}, 0, 0}};
    TestWriteColumn(tmp_ / "t/col/c", spec);
    // -C t with "." puts col at the root of root.tar, so that root classifies as a table.
    // inside.tar has only the directory t at its root, which sets kdbScanOtherDir and leaves the
    // root a plain directory. Both archives are written to the temporary directory.
    ASSERT_EQ(0, Sh("tar -C t -cf root.tar . && tar -cf inside.tar t"));
    EXPECT_EQ(uint32_t(kdbTable), KDBPathType(dir_, "root.tar"));
    EXPECT_EQ(uint32_t(kptDir), KDBPathType(dir_, "inside.tar"));

    const KTable *tbl = nullptr;
    ASSERT_RC(0, KDBManagerOpenTableRead(mgr_, &tbl, "%s", (tmp_ / "root.tar").c_str()));
    EXPECT_TRUE(KTableExists(tbl, kdbColumn, "c"));
    const KColumn *col = nullptr;
    ASSERT_RC(0, KTableOpenColumnRead(tbl, &col, "c"));
    std::string got;
    EXPECT_RC(0, ReadRow(col, 2, &got));
    EXPECT_EQ("first", got);
    EXPECT_RC(0, ReadRow(col, 3, &got));
    EXPECT_EQ("second", got);
    KColumnRelease(col);
    KTableRelease(tbl);

    // The archive opens, but its root is a plain directory where a table is wanted, so the result
    // is an incorrect path rather than a missing table.
    EXPECT_RC(RC(rcDB, rcMgr, rcOpening, rcPath, rcIncorrect),
              KDBManagerOpenTableRead(mgr_, &tbl, "%s", (tmp_ / "inside.tar").c_str()));
    const KDirectory *arc = nullptr;
    ASSERT_RC(0, KDBOpenPathTypeRead(dir_, "inside.tar", &arc, kptDir));
    EXPECT_EQ(uint32_t(kdbTable), KDBPathType(arc, "t"));
    EXPECT_EQ(uint32_t(kdbColumn), KDBPathType(arc, "t/col/c"));
    KDirectoryRelease(arc);
}

TEST_F(PathTypeTest, TableInsideSingleFileArchive) {
    TestMakeTable(tmp_ / "t");
    TestColumnSpec spec;
    spec.checksum = kdbChecksumMD5;
    spec.blobs = {{1, 2, "packed"}};
    spec.idx0 = {0};
    TestWriteColumn(tmp_ / "t/col/c", spec);
    std::string error;
    ASSERT_TRUE(TestWriteSingleFileArchive(tmp_ / "t", tmp_ / "t.zav", 4, &error)) << error;
    EXPECT_EQ(uint32_t(kdbTable), KDBPathType(dir_, "t.zav"));
    const KTable *tbl = nullptr;
    ASSERT_RC(0, KDBManagerOpenTableRead(mgr_, &tbl, "%s", (tmp_ / "t.zav").c_str()));
    const KColumn *col = nullptr;
    ASSERT_RC(0, KTableOpenColumnRead(tbl, &col, "c"));
    std::string got;
    EXPECT_RC(0, ReadRow(col, 1, &got));
    EXPECT_EQ("packed", got);
    const KColumnBlob *blob = nullptr;
    // Row 2 lies inside the blob that starts at row 1 and covers two rows, so the lookup has to
    // work by range and not by first row alone.
    ASSERT_RC(0, KColumnOpenBlobRead(col, &blob, 2));
    EXPECT_RC(0, KColumnBlobValidate(blob));
    KColumnBlobRelease(blob);
    KColumnRelease(col);
    KTableRelease(tbl);
    // an archive whose root is a plain directory
    TestMakeTree(tmp_ / "plain", {"x/"});
    ASSERT_TRUE(TestWriteSingleFileArchive(tmp_ / "plain", tmp_ / "plain.zav", 1, &error)) << error;
    // kptDir and not kptFile: an archive that opens is reported by its root even when no database
    // object is in it.
    EXPECT_EQ(uint32_t(kptDir), KDBPathType(dir_, "plain.zav"));
}

// layout names the lock marker first and the sealed marker second; rc is what KDBWritable should
// return for the table built from it.
struct LockCase {
    const char *name;
    TestObjectLayout layout;
    RC rc;
};

TEST_F(PathTypeTest, Writability) {
    const RC locked = RC(rcDB, rcPath, rcAccessing, rcLock, rcLocked);
    const std::vector<LockCase> cases = {
        {"plain", {}, 0},
        {"lock file", {TestMarker::kFile, TestMarker::kNone}, locked},
        {"sealed file", {TestMarker::kNone, TestMarker::kFile}, locked},
        {"lock directory",
         {TestMarker::kDir, TestMarker::kNone},
         RC(rcDB, rcPath, rcAccessing, rcPath, rcIncorrect)},
        {"sealed directory", {TestMarker::kNone, TestMarker::kDir}, 0},
        {"lock directory and sealed file",
         {TestMarker::kDir, TestMarker::kFile},
         RC(rcDB, rcPath, rcAccessing, rcPath, rcIncorrect)},
    };
    // Each table is checked by name through dir_ and by absolute path through mgr_, and both must
    // give the same code. The last case has a lock directory and a sealed file: the lock entry is
    // judged first, so the result is rcIncorrect and not rcLocked.
    for (const LockCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = tmp_ / c.name;
        TestMakeTable(path, c.layout);
        EXPECT_RC(c.rc, KDBWritable(dir_, c.name));
        EXPECT_EQ(c.rc != 0, KDBIsLocked(dir_, c.name));
        EXPECT_RC(c.rc, KDBManagerWritable(mgr_, "%s", path.c_str()));
        const KTable *tbl = nullptr;
        ASSERT_RC(0, KDBManagerOpenTableRead(mgr_, &tbl, "%s", path.c_str()));
        // KTableLocked is narrower than KDBIsLocked: a lock directory keeps the path from being
        // writable, so KDBIsLocked is true, but the opened table does not count as locked.
        EXPECT_EQ(c.rc == locked, KTableLocked(tbl));
        KTableRelease(tbl);
    }
    TestMakeTable(tmp_ / "ro");
    // Mode 0540 has none of the bits in 0222, which gives rcReadonly. The owner keeps read and
    // execute, so the lock and sealed entries can still be looked up.
    fs::permissions(tmp_ / "ro",
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read);
    EXPECT_RC(RC(rcDB, rcPath, rcAccessing, rcPath, rcReadonly),
              KDBManagerWritable(mgr_, "%s", (tmp_ / "ro").c_str()));
    // Write permission is restored because entries of a directory without it cannot be removed by
    // an ordinary user.
    fs::permissions(tmp_ / "ro", fs::perms::owner_all);
    // These errors carry rcMgr instead of rcPath: the manager itself turns down a path that is
    // missing or of an unsuitable kind, which covers a plain directory and a legacy table.
    EXPECT_RC(RC(rcDB, rcMgr, rcAccessing, rcPath, rcNotFound),
              KDBManagerWritable(mgr_, "%s", (tmp_ / "no").c_str()));
    TestMakeTree(tmp_ / "dir", {"x/"});
    EXPECT_RC(RC(rcDB, rcMgr, rcAccessing, rcPath, rcIncorrect),
              KDBManagerWritable(mgr_, "%s", (tmp_ / "dir").c_str()));
    TestMakeLegacyTable(tmp_ / "old", true);
    EXPECT_RC(RC(rcDB, rcMgr, rcAccessing, rcPath, rcIncorrect),
              KDBManagerWritable(mgr_, "%s", (tmp_ / "old").c_str()));
    EXPECT_RC(RC(rcDB, rcMgr, rcAccessing, rcSelf, rcNull), KDBManagerWritable(nullptr, "x"));
}

void SetTime(const std::string &path, int64_t seconds) {
    // last_write_time takes file_clock times, whose epoch is left open by the standard, so the
    // Unix seconds are converted from the system clock first.
    fs::last_write_time(path, std::chrono::file_clock::from_sys(
                                  std::chrono::sys_seconds{std::chrono::seconds(seconds)}));
}

// The date of "lock", else of "sealed", else of the directory, each picked by
// its path type.
TEST_F(PathTypeTest, ModificationDates) {
    // lock is given the older date, so the expected 1000000000 shows that lock wins by rank and
    // not by being the newest.
    TestMakeTable(tmp_ / "both", {TestMarker::kFile, TestMarker::kFile});
    SetTime(tmp_ / "both/lock", 1000000000);
    SetTime(tmp_ / "both/sealed", 1100000000);
    TestMakeTable(tmp_ / "sealed", {TestMarker::kNone, TestMarker::kFile});
    SetTime(tmp_ / "sealed/sealed", 1200000000);
    // A directory named lock does not count as a marker, so the sealed file's 1260000000 is
    // expected and not 1250000000.
    TestMakeTable(tmp_ / "lockdir", {TestMarker::kDir, TestMarker::kFile});
    SetTime(tmp_ / "lockdir/lock", 1250000000);
    SetTime(tmp_ / "lockdir/sealed", 1260000000);
    TestMakeTable(tmp_ / "none");
    // Set after the table is made, since creating entries in the directory would move its date
    // again.
    SetTime(tmp_ / "none", 1300000000);
    struct DateCase {
        const char *name;
        uint64_t date;
    };
    for (DateCase c : {DateCase{"both", 1000000000}, DateCase{"sealed", 1200000000},
                       DateCase{"lockdir", 1260000000}, DateCase{"none", 1300000000}}) {
        SCOPED_TRACE(c.name);
        uint64_t date = 0;
        EXPECT_RC(0, KDBManagerModDate(mgr_, &date, "%s", (tmp_ / c.name).c_str()));
        EXPECT_EQ(c.date, date);
        const KTable *tbl = nullptr;
        ASSERT_RC(0, KDBManagerOpenTableRead(mgr_, &tbl, "%s", (tmp_ / c.name).c_str()));
        date = 0;
        EXPECT_RC(0, KTableModDate(tbl, &date));
        EXPECT_EQ(c.date, date);
        KTableRelease(tbl);
    }
    TestWriteFile(tmp_ / "file", "x");
    SetTime(tmp_ / "file", 1400000000);
    uint64_t date = 0;
    EXPECT_RC(0, KDBManagerModDate(mgr_, &date, "%s", (tmp_ / "file").c_str()));
    EXPECT_EQ(1400000000u, date);
    EXPECT_RC(RC(rcDB, rcMgr, rcAccessing, rcParam, rcNull), KDBManagerModDate(mgr_, nullptr, "x"));
    // A non-zero start value shows that the failing call clears the date.
    date = 5;
    EXPECT_RC(RC(rcDB, rcMgr, rcAccessing, rcSelf, rcNull), KDBManagerModDate(nullptr, &date, "x"));
    EXPECT_EQ(0u, date);
}

}  // namespace
