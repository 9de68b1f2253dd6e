/*
 * Checks the order and contents of a run's single-file archive. The class, comparison and filter
 * rules are tested first on plain paths, without files. The TableArchive fixture then writes a
 * real run with extra members of every class, builds the archive from the opened table, saves it
 * and opens the saved image again. Member offsets in that image prove the order, and reading a
 * column through it proves that the archive works as a run.
 */
#include "domain/table_archive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "domain/manager.h"
#include "fs/arc_dir.h"
#include "fs/arc_header.h"
#include "fs/sys_dir.h"
#include "fs/toc.h"
#include "testing/run_writer.h"
#include "testsupport/rc_expect.h"
#include "testsupport/temp_dir.h"

namespace {

// The classes are written as numbers on purpose: they are compared as archive order, so
// renumbering the enum has to fail here. A column's bare directory, such as "col/SIGNAL", is class
// 1, because the special names count only with a '/' after them.
TEST(TableArchiveClass, EveryRule) {
    struct Case {
        const char *path;
        uint32_t klass;
    } cases[] = {
        // The four key files exactly; their neighbours are other files.
        {"idx/skey", 2},
        {"idx/skey.md5", 2},
        {"skey", 2},
        {"skey.md5", 2},
        {"idx/skey2", 0},
        {"skey.md", 0},
        {"idx/fuse-x", 0},
        {"md/cur", 0},
        {"sealed", 0},
        {"index", 0},
        {"lock", 0},
        {"", 0},
        // Key columns: the name must be followed by '/'.
        {"col/NAME/data", 2},
        {"col/NAME_FMT/idx", 2},
        {"col/SPOT_NAME/data", 2},
        {"col/X/data", 2},
        {"col/Y/idx1", 2},
        {"col/XY/data", 1},
        {"col/NAMES/data", 1},
        {"col/NAME", 1},
        {"col/X", 1},
        // Bulky columns.
        {"col/INTENSITY/data", 3},
        {"col/NOISE/idx0", 3},
        {"col/POSITION/data", 3},
        {"col/QUALITY2/data", 3},
        {"col/SIGNAL/md/cur", 3},
        {"col/QUALITY/data", 1},
        {"col/SIGNALS/data", 1},
        {"col/INTENSITY", 1},
        // Other columns and other names beginning with 'c'.
        {"col/READ/data", 1},
        {"col/ALTREAD/data", 1},
        {"col/", 1},
        {"cx", 1},
        {"col", 1},
        {"Col/SIGNAL/data", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(c.klass, ZAVTableArchiveClass(c.path)) << c.path;
}

// The rows are built so that a weaker comparison fails: the largest size would be -1 if signed,
// and the byte 0xC3 would sort before 'a' if char were compared as signed.
TEST(TableArchiveCompare, ClassThenSizeThenBytes) {
    using R = ZAVTableArchiveSortRecord;
    struct Case {
        R a, b;
        int want;
    } cases[] = {
        {{"z", 100, 0}, {"a", 1, 1}, -1},                   // class first
        {{"a", 2, 1}, {"b", 1, 1}, 1},                      // then size
        {{"a", 0xffffffffffffffffull, 3}, {"b", 1, 3}, 1},  // unsigned sizes
        {{"col/C/data", 12, 1}, {"col/C/idx", 12, 1}, -1},  // ties by path
        {{"col/\xc3", 1, 1}, {"col/a", 1, 1}, 1},           // unsigned bytes
        {{"same", 4, 2}, {"same", 4, 2}, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.want, ZAVTableArchiveCompare(&c.a, &c.b)) << c.a.path << " " << c.b.path;
        // The swapped call must give the exact negation, since a sort relies on both directions
        // agreeing.
        EXPECT_EQ(-c.want, ZAVTableArchiveCompare(&c.b, &c.a)) << c.a.path << " " << c.b.path;
    }
}

// The filters take a null directory because they judge by the path alone. "col/SIGNAL/data" passes
// the light filter: the column is left out by refusing its directory, not each file under it.
TEST(TableArchiveFilter, FuseIndicesAndBulkyColumns) {
    struct Case {
        const char *path;
        bool full, light;
    } cases[] = {
        {"idx/fuse-x", false, false},    {"idx/fuse-", false, false},
        {"idx/fuse", true, true},        {"idx/skey", true, true},
        {"col/SIGNAL", true, false},     {"col/INTENSITY", true, false},
        {"col/NOISE", true, false},      {"col/POSITION", true, false},
        {"col/QUALITY2", true, false},   {"col/QUALITY", true, true},
        {"col/SIGNAL/data", true, true}, {"col/SIGNALS", true, true},
        {"x/col/SIGNAL", true, true},    {"md/cur", true, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.full, ZAVTableArchiveFilter(nullptr, c.path, nullptr)) << c.path;
        EXPECT_EQ(c.light, ZAVTableArchiveFilterLight(nullptr, c.path, nullptr)) << c.path;
    }
}

// The parent directories come first because ofstream does not create them. The fill letter follows
// from the size, for example 'e' for 30 bytes, as 30 % 26 is 4.
void WriteBytes(const std::string &path, size_t size) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'a' + char(size % 26));
}

// Advances by the count actually read, so short reads are fine, and takes a read of 0 bytes as the
// end. A failed read also ends the loop, which would otherwise repeat at the same position.
std::string ReadWhole(const KFile *f) {
    std::string bytes;
    char buffer[4096];
    for (uint64_t pos = 0;;) {
        size_t n = 0;
        RC rc = KFileRead(f, pos, buffer, sizeof buffer, &n);
        EXPECT_RC(0, rc);
        if (rc != 0 || n == 0) break;
        bytes.append(buffer, n);
        pos += n;
    }
    return bytes;
}

// A run with the members of every class beside its own columns.
class TableArchive : public ::testing::Test {
protected:
    // The extra files are written before the table is opened, so they are already in its directory
    // when an archive is made.
    void SetUp() override {
        run_ = tmp_ / "run";
        zav_testing::WriteRun(run_);
        for (const auto &[path, size] : kExtra) WriteBytes(run_ + "/" + path, size);
        ASSERT_RC(0, ZAVMgrMakeRead(&mgr_));
        ASSERT_RC(0, ZAVMgrOpenTableRead(mgr_, &tbl_, "%s", run_.c_str()));
        ASSERT_RC(0, KDirectoryMakeCurrent(&cwd_));
    }
    // Releases in the reverse of the order in which SetUp acquired them.
    void TearDown() override {
        KDirectoryRelease(cwd_);
        ZAVTableRelease(tbl_);
        ZAVMgrRelease(mgr_);
    }

    // The archive's members among the ones added, in the order they lie.
    std::vector<std::string> ArchiveOrder(bool light, std::string *image_path) {
        // Builds the archive, reads it fully into memory and saves it under a name that depends on
        // the form, so the full and light images can exist side by side. The saved path goes back
        // to the caller, who opens it again as a run.
        const KFile *arc = nullptr;
        EXPECT_RC(0, ZAVTableMakeSingleFileArchive(tbl_, &arc, light));
        std::string image = ReadWhole(arc);
        KFileRelease(arc);
        *image_path = tmp_ / (light ? "light.zav" : "full.zav");
        std::ofstream(*image_path, std::ios::binary) << image;

        const KDirectory *root = nullptr;
        EXPECT_RC(0, KArcDirOpen(cwd_, &root, false, image_path->c_str(), ktocArchiveFile,
                                 KTocParseArcFile, nullptr, nullptr));
        // Keyed by offset, so walking the map later yields the archive order whatever order the
        // directory iterator used. Two members at one offset would overwrite each other; the sizes
        // in kExtra are all above zero.
        std::map<uint64_t, std::string> at;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(run_)) {
            if (!entry.is_regular_file()) continue;
            const std::string rel = std::filesystem::relative(entry.path(), run_).string();
            const bool added = kExtra.count(rel) > 0;
            // An added file may be absent, since the filters drop some and the caller's exact list
            // catches a wrong one. A file that WriteRun made must be present in both forms.
            if (KDirectoryPathType(root, "%s", rel.c_str()) != kptFile) {
                EXPECT_TRUE(added) << rel << " of the run is missing";
                continue;
            }
            uint64_t locator = 0;
            EXPECT_RC(0, KDirectoryFileLocator(root, &locator, "%s", rel.c_str()));
            EXPECT_EQ(0u, locator % 4) << rel;
            if (added) at[locator] = rel;
        }
        KDirectoryRelease(root);
        std::vector<std::string> order;
        for (const auto &[offset, path] : at) order.push_back(path);
        return order;
    }

    // The sizes make each sort rule visible. The two col/ZZ files have 12 bytes each, so their
    // paths decide, and col/SIGNAL/idx0 with 8 bytes must still follow idx/skey.md5 with 33
    // because its class is higher.
    const std::map<std::string, size_t> kExtra = {
        {"idx/skey", 20},          {"idx/skey.md5", 33},   {"skey", 2},
        {"idx/fuse-x", 7},         {"idx/other", 3},       {"col/NAME/data", 30},
        {"col/NAME_FMT/data", 10}, {"col/XY/data", 5},     {"col/QUALITY/data", 40},
        {"col/SIGNAL/data", 100},  {"col/SIGNAL/idx0", 8}, {"col/INTENSITY/data", 50},
        {"col/ZZ/idx", 12},        {"col/ZZ/data", 12},
    };

    TestTempDir tmp_;
    std::string run_;
    const ZAVMgr *mgr_ = nullptr;
    const ZAVTable *tbl_ = nullptr;
    KDirectory *cwd_ = nullptr;
};

TEST_F(TableArchive, FullAndLightOrders) {
    std::string full_path, light_path;
    // One member of class 0, four of class 1, five of class 2 and three of class 3, each group
    // rising in size. The fuse index is the one added file that does not appear.
    EXPECT_EQ((std::vector<std::string>{"idx/other", "col/XY/data", "col/ZZ/data", "col/ZZ/idx",
                                        "col/QUALITY/data", "skey", "col/NAME_FMT/data", "idx/skey",
                                        "col/NAME/data", "idx/skey.md5", "col/SIGNAL/idx0",
                                        "col/INTENSITY/data", "col/SIGNAL/data"}),
              ArchiveOrder(false, &full_path));
    // The same list without its last three entries, the bulky columns.
    EXPECT_EQ((std::vector<std::string>{"idx/other", "col/XY/data", "col/ZZ/data", "col/ZZ/idx",
                                        "col/QUALITY/data", "skey", "col/NAME_FMT/data", "idx/skey",
                                        "col/NAME/data", "idx/skey.md5"}),
              ArchiveOrder(true, &light_path));

    // The image opens as the run itself and reads its cells.
    for (const std::string &path : {full_path, light_path}) {
        SCOPED_TRACE(path);
        const ZAVTable *tbl = nullptr;
        ASSERT_RC(0, ZAVMgrOpenTableRead(mgr_, &tbl, "%s", path.c_str()));
        const ZAVColumn *col = nullptr;
        ASSERT_RC(0, ZAVTableOpenColumnRead(tbl, &col, "FLAGS", nullptr));
        for (uint32_t row = 1; row <= 4; ++row) {
            const void *base = nullptr;
            uint64_t boff = 0, bits = 0;
            ASSERT_RC(0, ZAVColumnRead(col, row, &base, &boff, &bits));
            ASSERT_EQ(8u, bits);
            // The offset is in bits, hence the division by 8. Rows 1 to 4 hold the values 7 to 10.
            EXPECT_EQ(6 + row, static_cast<const uint8_t *>(base)[boff / 8]);
        }
        ZAVColumnRelease(col);
        ZAVTableRelease(tbl);
    }
}

TEST_F(TableArchive, Failures) {
    // Starts as a non-null pointer that is never followed, so the later null check proves that the
    // failing call cleared it.
    const KFile *arc = reinterpret_cast<const KFile *>(this);
    EXPECT_RC(RC(rcZAV, rcFile, rcConstructing, rcParam, rcNull),
              ZAVTableMakeSingleFileArchive(tbl_, nullptr, false));
    EXPECT_RC(RC(rcZAV, rcTable, rcAccessing, rcSelf, rcNull),
              ZAVTableMakeSingleFileArchive(nullptr, &arc, false));
    EXPECT_EQ(nullptr, arc);

    // A member that cannot be sized stops the sort and leaves the order.
    const KDirectory *dir = nullptr;
    ASSERT_RC(0, KDirectoryOpenDirRead(cwd_, &dir, false, "%s", run_.c_str()));
    Vector paths;
    VectorInit(&paths, 0, 0);
    // The run has no file called "missing", so sizing fails at the second entry, after one record
    // has already been built.
    const char *names[] = {"col/SIGNAL/data", "missing", "skey"};
    for (const char *n : names) ASSERT_RC(0, VectorAppend(&paths, nullptr, n));
    EXPECT_NE(0u, ZAVTableArchiveSort(dir, &paths));
    // Compares pointers, not text: each slot must still hold the very pointer appended to it.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(names[i], VectorGet(&paths, i));
    names[1] = "idx/other";
    // The vector holds its own copy of the pointer, so changing names[1] alone would not reach it.
    paths.items[1] = const_cast<char *>(names[1]);
    ASSERT_RC(0, ZAVTableArchiveSort(dir, &paths));
    EXPECT_STREQ("idx/other", static_cast<const char *>(VectorGet(&paths, 0)));
    EXPECT_STREQ("skey", static_cast<const char *>(VectorGet(&paths, 1)));
    EXPECT_STREQ("col/SIGNAL/data", static_cast<const char *>(VectorGet(&paths, 2)));
    // No destructor is passed because the items are string literals.
    VectorWhack(&paths, nullptr, nullptr);
    KDirectoryRelease(dir);
}

}  // namespace
