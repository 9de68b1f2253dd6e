/*
 * Writes small runs to a temporary directory, opens them through a manager and checks what the
 * tables, columns, type names and path objects give back for good and bad input. The table, column
 * and type cases share a fixture that owns one manager and at most one open table, and releases
 * both at teardown. Output variables are often preset to a junk value, so that a later zero or
 * null proves the call itself cleared them. Several failures are compared by their state part
 * alone, where the rest of the code is left to the layer that raised it. Path lookup runs against
 * a hand-built path object whose reference count the tests read directly.
 */
#include "domain/zav_table.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "domain/datatypes.h"
#include "domain/manager.h"
#include "testing/run_writer.h"
#include "testsupport/rc_expect.h"
#include "testsupport/temp_dir.h"

using zav_testing::RunSpec;
using zav_testing::WriteRun;

namespace {

// An empty format, which the compiler would flag as a literal.
const char kEmptyText[1] = {0};
const char *Empty() {
    return kEmptyText;
}

// Holds one reference to the manager for the whole test and one to the table opened last, if any.
// A test that puts its own table in tbl_ hands that reference over to the teardown; one that
// releases it early must set tbl_ back to null.
class RunTest : public ::testing::Test {
protected:
    // A fatal failure here makes the test framework skip the test body, so the bodies can use mgr_
    // without checking it.
    void SetUp() override { ASSERT_RC(0, ZAVMgrMakeRead(&mgr_)); }
    // Runs with tbl_ still null in tests that open no table or whose last open failed, so it also
    // relies on releasing a null table returning 0.
    void TearDown() override {
        EXPECT_RC(0, ZAVTableRelease(tbl_));
        EXPECT_RC(0, ZAVMgrRelease(mgr_));
    }
    // The counter gives every call a new directory, run1, run2 and so on, so a second run in the
    // same test never overwrites one that is still open.
    std::string Write(const RunSpec &spec = {}) {
        std::string dir = tmp_ / ("run" + std::to_string(++made_));
        WriteRun(dir, spec);
        return dir;
    }
    // Drops the table of an earlier call first, so a test can open run after run in a loop without
    // leaking. tbl_ is set to null before the open, so a failing open cannot leave the released
    // pointer behind for the teardown to release again. The path goes in through "%s" because the
    // path parameter is itself a format.
    RC Open(const RunSpec &spec = {}) {
        ZAVTableRelease(tbl_);
        tbl_ = nullptr;
        return ZAVMgrOpenTableRead(mgr_, &tbl_, "%s", Write(spec).c_str());
    }
    // Returns the cursor index of a column, or 0 when the open fails. The index stays usable after
    // the column object is released, because the column was added to the cursor that belongs to
    // the table. The check is an EXPECT because the fatal ASSERT form cannot be used in a function
    // that returns a value.
    uint32_t Column(const char *name, const char *type = nullptr) {
        const ZAVColumn *col = nullptr;
        EXPECT_RC(0, ZAVTableOpenColumnRead(tbl_, &col, name, type));
        uint32_t idx = col != nullptr ? col->idx : 0;
        ZAVColumnRelease(col);
        return idx;
    }

    TestTempDir tmp_;
    int made_ = 0;
    const ZAVMgr *mgr_ = nullptr;
    const ZAVTable *tbl_ = nullptr;
};

TEST_F(RunTest, ManagerWithoutPathLibrary) {
    uint32_t version = 0;
    EXPECT_RC(0, ZAVMgrVersion(mgr_, &version));
    EXPECT_EQ(0x03000002u, version);
    EXPECT_RC(RC(rcZAV, rcMgr, rcAccessing, rcParam, rcNull), ZAVMgrVersion(mgr_, nullptr));
    EXPECT_RC(RC(rcZAV, rcMgr, rcAccessing, rcSelf, rcNull), ZAVMgrVersion(nullptr, &version));
    // The first call left 0x03000002 here, so the zero shows that a null manager also clears the
    // output.
    EXPECT_EQ(0u, version);

    // The pointer starts out as the address of a local that is never read through it, so the null
    // below must have been stored by the call. Having no path object set counts as success, not as
    // an error.
    const ZAVPath *path = reinterpret_cast<const ZAVPath *>(&version);
    EXPECT_RC(0, ZAVMgrGetZAVPath(mgr_, &path));
    EXPECT_EQ(nullptr, path);
    EXPECT_RC(0, ZAVMgrUseZAVPath(mgr_, nullptr));

    const ZAVMgr *made = reinterpret_cast<const ZAVMgr *>(&version);
    EXPECT_RC(RC(rcZAV, rcMgr, rcConstructing, rcParam, rcNull), ZAVMgrMakeRead(nullptr));
    // A null directory is accepted here, while a null output in the call above is refused.
    EXPECT_RC(0, ZAVMgrMakeReadWithDir(&made, nullptr));
    EXPECT_RC(0, ZAVMgrRelease(made));
}

TEST_F(RunTest, SchemaAccessorsAndReplacement) {
    const VSchema *schema = nullptr;
    EXPECT_RC(RC(rcZAV, rcSchema, rcOpening, rcParam, rcNull), ZAVMgrGetSchemaRead(mgr_, nullptr));
    EXPECT_RC(RC(rcZAV, rcMgr, rcAccessing, rcSelf, rcNull), ZAVMgrGetSchemaRead(nullptr, &schema));
    ASSERT_RC(0, ZAVMgrGetSchemaRead(mgr_, &schema));

    // The same schema changes nothing; another is taken with its own reference.
    EXPECT_RC(0, ZAVMgrUseSchemaRead(mgr_, schema));
    // The manager takes its own reference to the new schema, so the test drops its reference right
    // after the handover. The later comparisons with the pointer hold because the manager keeps
    // the schema alive.
    VSchema *other = nullptr;
    ASSERT_RC(0, ZAVMgrMakeSchema(mgr_, &other));
    EXPECT_NE(static_cast<const VSchema *>(other), schema);
    EXPECT_RC(0, ZAVMgrUseSchemaRead(mgr_, other));
    EXPECT_RC(0, VSchemaRelease(other));
    EXPECT_RC(RC(rcZAV, rcMgr, rcUpdating, rcSchema, rcNull), ZAVMgrUseSchemaRead(mgr_, nullptr));
    EXPECT_RC(RC(rcZAV, rcMgr, rcUpdating, rcSelf, rcNull), ZAVMgrUseSchemaRead(nullptr, other));
    const VDatatypes *dt = nullptr;
    ASSERT_RC(0, ZAVMgrOpenDatatypesRead(mgr_, &dt));
    // The datatypes handle is the manager's current schema under another type, so the two pointers
    // are compared as plain addresses. This also proves that the replacement took effect.
    EXPECT_EQ(static_cast<const void *>(dt), static_cast<const void *>(other));
    EXPECT_RC(0, VDatatypesRelease(dt));
    // The old schema outlives the replacement through the reference handed out.
    VTypedecl td{};
    EXPECT_RC(0, VSchemaResolveTypedecl(schema, &td, "%s", "U8"));
    EXPECT_RC(0, VSchemaRelease(schema));

    const WEXManager *wmgr = nullptr;
    ASSERT_RC(0, ZAVMgrOpenWEXManagerRead(mgr_, &wmgr));
    EXPECT_RC(0, WEXManagerRelease(wmgr));
    const KDBManager *kmgr = nullptr;
    ASSERT_RC(0, ZAVMgrOpenKDBManagerRead(mgr_, &kmgr));
    EXPECT_RC(0, KDBManagerRelease(kmgr));
    // A null manager clears the output, which still held the address of the second schema.
    EXPECT_RC(RC(rcZAV, rcMgr, rcAccessing, rcSelf, rcNull), ZAVMgrMakeSchema(nullptr, &other));
    EXPECT_EQ(nullptr, other);
}

TEST_F(RunTest, OpeningChecksItsArguments) {
    EXPECT_RC(RC(rcZAV, rcTable, rcOpening, rcParam, rcNull),
              ZAVMgrOpenTableRead(mgr_, nullptr, "%s", "x"));
    // Junk address, never read through; the failing open has to replace it with null.
    const ZAVTable *tbl = reinterpret_cast<const ZAVTable *>(this);
    EXPECT_RC(RC(rcZAV, rcMgr, rcAccessing, rcSelf, rcNull),
              ZAVMgrOpenTableRead(nullptr, &tbl, "%s", "x"));
    EXPECT_EQ(nullptr, tbl);
    // The null format is refused before the argument list is touched, which is why a null list can
    // be passed with it.
    EXPECT_RC(RC(rcZAV, rcTable, rcOpening, rcName, rcNull),
              ZAVMgrVOpenTableRead(mgr_, &tbl, nullptr, nullptr));
    EXPECT_RC(RC(rcZAV, rcTable, rcOpening, rcName, rcEmpty),
              ZAVMgrOpenTableRead(mgr_, &tbl, Empty()));
    // A missing table: the engine's answer.
    RC rc = ZAVMgrOpenTableRead(mgr_, &tbl, "%s", (tmp_ / "absent").c_str());
    EXPECT_EQ(rcNotFound, GetRCState(rc)) << RCNamesText(rc);
    EXPECT_EQ(nullptr, tbl);
    // A name that does not fit the path buffer.
    std::string long_name(kZAVTablePathMax, 'a');
    EXPECT_RC(RC(rcZAV, rcTable, rcOpening, rcPath, rcExcessive),
              ZAVMgrOpenTableRead(mgr_, &tbl, "%s", long_name.c_str()));
}

TEST_F(RunTest, CountsOfEveryLayout) {
    struct Case {
        const char *label;
        RunSpec spec;
        uint64_t spots, bases;
        uint32_t min, max;
    };
    // With the base count and both spot id bounds absent, the expected values are the fallbacks: 0
    // bases, first spot 1, last spot equal to the spot count of 6.
    RunSpec bare;
    bare.spot_count = 6;
    bare.base_count.reset();
    bare.min_spot_id.reset();
    bare.max_spot_id.reset();
    // The spot count is 4294967301 and is returned whole through the 64-bit output. The last spot
    // id falls back to that same number, but its output has 32 bits, so the expected value is the
    // low part, 5.
    RunSpec big = bare;
    big.spot_count = (uint64_t(1) << 32) + 5;
    const Case cases[] = {
        {"version 2", {}, 4, 16, 1, 4},
        {"fallbacks", bare, 6, 0, 1, 6},
        {"above 2^32 spots", big, (uint64_t(1) << 32) + 5, 0, 1, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_RC(0, Open(c.spec));
        uint64_t spots = 0, bases = 0;
        uint32_t min = 0, max = 0;
        EXPECT_RC(0, ZAVTableSpotCount(tbl_, &spots));
        EXPECT_RC(0, ZAVTableBaseCount(tbl_, &bases));
        EXPECT_RC(0, ZAVTableMinSpotId(tbl_, &min));
        EXPECT_RC(0, ZAVTableMaxSpotId(tbl_, &max));
        EXPECT_EQ(c.spots, spots);
        EXPECT_EQ(c.bases, bases);
        EXPECT_EQ(c.min, min);
        EXPECT_EQ(c.max, max);
    }
    uint64_t n = 1;
    EXPECT_RC(RC(rcZAV, rcTable, rcAccessing, rcSelf, rcNull), ZAVTableSpotCount(nullptr, &n));
    EXPECT_EQ(0u, n);
    EXPECT_RC(RC(rcZAV, rcTable, rcAccessing, rcParam, rcNull), ZAVTableBaseCount(tbl_, nullptr));

    // Under metadata version 1 the spot count is the ".seq" node; without
    // it the table has no spot count.
    RunSpec v1;
    // The node says 9 while the default spot count is 4, so the result tells which source was
    // read. The last spot id is left out so that it has to follow the spot count, giving 9 as
    // well.
    v1.seq = 9;
    v1.max_spot_id.reset();
    ASSERT_RC(0, Open(v1));
    // The run is opened normally, then the version in the record is changed by hand and the counts
    // are loaded a second time into the same table. The base count stays 16, so the version
    // affects only where the spot count comes from.
    ZAVTable *tbl = const_cast<ZAVTable *>(tbl_);
    tbl->meta_version = 1;
    ASSERT_RC(0, ZAVTableLoadCounts(tbl));
    EXPECT_EQ(9u, tbl->spot_count);
    EXPECT_EQ(9u, tbl->max_spot_id);
    EXPECT_EQ(16u, tbl->base_count);
    // With neither the column nor the node there is no source for the count, and the open itself
    // fails.
    RunSpec neither = v1;
    neither.spot_count_column = false;
    neither.seq.reset();
    EXPECT_EQ(rcNotFound, GetRCState(Open(neither)));
    // A default run opens, so it has a usable spot count, yet loading it again under version 1
    // reports not found. The count that served the open is not used in place of the missing node.
    ASSERT_RC(0, Open());
    tbl = const_cast<ZAVTable *>(tbl_);
    tbl->meta_version = 1;
    EXPECT_EQ(rcNotFound, GetRCState(ZAVTableLoadCounts(tbl)));
}

TEST_F(RunTest, ColumnsShareOneCursorIndex) {
    ASSERT_RC(0, Open());
    const ZAVColumn *a = nullptr, *b = nullptr;
    ASSERT_RC(0, ZAVTableOpenColumnRead(tbl_, &a, "FLAGS", nullptr));
    // An empty type declaration means the same as a null one: both opens yield the same cursor
    // index, though each hands out its own column object. Opening with the explicit type "U8"
    // yields that index too.
    ASSERT_RC(0, ZAVTableOpenColumnRead(tbl_, &b, "FLAGS", ""));
    EXPECT_NE(a, b);
    EXPECT_EQ(a->idx, b->idx);
    // Index 0 stands for no column: the Column helper returns it on failure, and a page range
    // query refuses it.
    EXPECT_NE(0u, a->idx);
    const ZAVColumn *typed = nullptr;
    ASSERT_RC(0, ZAVTableOpenColumnRead(tbl_, &typed, "FLAGS", "U8"));
    EXPECT_EQ(a->idx, typed->idx);
    VTypedecl td{};
    VDatatypeInfo info{};
    ASSERT_RC(0, ZAVColumnDatatype(typed, &td, &info));
    EXPECT_EQ(8u, info.elem_bits);
    EXPECT_EQ(0u, info.is_signed);
    const void *base = nullptr;
    uint64_t boff = 9, bits = 0;
    // Row 3 of this byte-wide column comes back with offset 0, so the base pointer is already on
    // the row's own byte, whose value is 9.
    ASSERT_RC(0, ZAVColumnRead(typed, 3, &base, &boff, &bits));
    EXPECT_EQ(0u, boff);
    EXPECT_EQ(8u, bits);
    EXPECT_EQ(9, *static_cast<const uint8_t *>(base));
    EXPECT_RC(0, ZAVColumnRelease(a));
    EXPECT_RC(0, ZAVColumnRelease(b));
    EXPECT_RC(0, ZAVColumnRelease(typed));

    // Junk address again, so that the refused opens must be seen to null the output.
    const ZAVColumn *col = reinterpret_cast<const ZAVColumn *>(this);
    struct Bad {
        const ZAVTable *tbl;
        const char *name;
        RC rc;
    } bad[] = {
        {nullptr, "FLAGS", RC(rcZAV, rcTable, rcAccessing, rcSelf, rcNull)},
        {tbl_, nullptr, RC(rcZAV, rcColumn, rcOpening, rcName, rcNull)},
        {tbl_, "", RC(rcZAV, rcColumn, rcOpening, rcName, rcEmpty)},
    };
    for (const auto &c : bad) {
        EXPECT_RC(c.rc, ZAVTableOpenColumnRead(c.tbl, &col, c.name, nullptr));
        EXPECT_EQ(nullptr, col);
    }
    EXPECT_RC(RC(rcZAV, rcColumn, rcOpening, rcParam, rcNull),
              ZAVTableOpenColumnRead(tbl_, nullptr, "FLAGS", nullptr));
    RC rc = ZAVTableOpenColumnRead(tbl_, &col, "NO_SUCH", nullptr);
    EXPECT_EQ(rcNotFound, GetRCState(rc)) << RCNamesText(rc);
    EXPECT_EQ(nullptr, col);
}

TEST_F(RunTest, ColumnWithoutProductionIsNotFound) {
    RunSpec spec;
    spec.broken_column = true;
    ASSERT_RC(0, Open(spec));
    const ZAVColumn *col = nullptr;
    // The failed open must not spoil the shared cursor, since later columns are added to the same
    // one. Opening a good column afterwards checks that.
    RC rc = ZAVTableOpenColumnRead(tbl_, &col, "BROKEN", nullptr);
    EXPECT_EQ(rcNotFound, GetRCState(rc)) << RCNamesText(rc);
    EXPECT_EQ(nullptr, col);
    // The cursor stays usable.
    EXPECT_NE(0u, Column("FLAGS"));
}

TEST_F(RunTest, TwoBitCellsPointIntoTheBlob) {
    ASSERT_RC(0, Open());
    uint32_t idx = Column("READ");
    ASSERT_NE(0u, idx);
    const void *first = nullptr, *base = nullptr;
    uint64_t boff = 1, bits = 1;
    // Row 1 has three bases of two bits each, which gives 6 bits starting at offset 0.
    ASSERT_RC(0, ZAVTableReadCell(tbl_, 1, idx, &first, &boff, &bits));
    EXPECT_EQ(0u, boff);
    EXPECT_EQ(6u, bits);
    // Row 2 starts at element 3 of the same blob.
    ASSERT_RC(0, ZAVTableReadCell(tbl_, 2, idx, &base, &boff, &bits));
    EXPECT_EQ(first, base);
    EXPECT_EQ(6u, boff);
    EXPECT_EQ(4u, bits);
    // 00 01 10 11 | 10 ...: the first byte holds rows 1 and 2's first base.
    EXPECT_EQ(0x1B, *static_cast<const uint8_t *>(base));

    // A row outside the column, and missing outputs, clear every output.
    RC rc = ZAVTableReadCell(tbl_, 99, idx, &base, &boff, &bits);
    EXPECT_NE(0u, rc);
    EXPECT_EQ(nullptr, base);
    EXPECT_EQ(0u, boff);
    EXPECT_EQ(0u, bits);
    // The pointer is made non-null again, because the failed read above has already cleared it and
    // the next check would otherwise prove nothing.
    base = first;
    EXPECT_RC(RC(rcZAV, rcColumn, rcReading, rcParam, rcNull),
              ZAVTableReadCell(tbl_, 1, idx, &base, nullptr, &bits));
    EXPECT_EQ(nullptr, base);
    EXPECT_RC(RC(rcZAV, rcTable, rcAccessing, rcSelf, rcNull),
              ZAVTableReadCell(nullptr, 1, idx, &base, &boff, &bits));
    EXPECT_RC(RC(rcZAV, rcColumn, rcAccessing, rcSelf, rcNull),
              ZAVColumnRead(nullptr, 1, &base, &boff, &bits));

    uint32_t lo = 0, hi = 0;
    // Asking about row 2 returns the whole page it lies in, here rows 1 to 4, which are all the
    // rows of the run. Both bounds are inclusive.
    ASSERT_RC(0, ZAVTablePageIdRange(tbl_, idx, 2, &lo, &hi));
    EXPECT_EQ(1u, lo);
    EXPECT_EQ(4u, hi);
    EXPECT_RC(RC(rcZAV, rcColumn, rcAccessing, rcSelf, rcNull),
              ZAVTablePageIdRange(tbl_, 0, 2, &lo, &hi));
    EXPECT_RC(RC(rcZAV, rcColumn, rcAccessing, rcParam, rcNull),
              ZAVTablePageIdRange(tbl_, idx, 2, nullptr, nullptr));
}

TEST_F(RunTest, SpotIdByName) {
    struct Case {
        const char *label;
        // What the lookup in the run answers: the first spot, the number of spots from there on,
        // and the X and Y to pick among them. For example {2, 3, 20, 6} tries spots 2, 3 and 4 and
        // takes spot 4, the one at 20,6. With a count of 1 the coordinates are not compared: {3,
        // 1, 0, 0} gives spot 3 although no spot lies at 0,0.
        std::array<uint64_t, 4> found;
        RC rc;
        uint32_t id;
    };
    const RC none = RC(rcZAV, rcIndex, rcSearching, rcColumn, rcNotFound);
    const Case cases[] = {
        {"none", {0, 0, 0, 0}, none, 0},
        {"one", {3, 1, 0, 0}, 0, 3},
        // X and Y are 10,5 20,5 10,6 20,6.
        {"several, X and Y pick the third", {1, 4, 10, 6}, 0, 3},
        {"several, X and Y pick the fourth", {2, 3, 20, 6}, 0, 4},
        {"several, none matches", {1, 4, 30, 6}, none, 0},
        {"a negative coordinate matches none", {1, 4, uint64_t(-10), 6}, none, 0},
        // A corrupt count stops at the last spot at once.
        {"count of 2^63", {1, uint64_t(1) << 63, 99, 99}, none, 0},
        {"first past the last spot", {9, 5, 10, 5}, none, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        RunSpec spec;
        spec.spot_ids_found = c.found;
        ASSERT_RC(0, Open(spec));
        // Preset to 77 so that the cases without a match, which expect 0, show that the id is
        // cleared on failure.
        uint32_t id = 77;
        EXPECT_RC(c.rc, ZAVTableSpotIdByName(tbl_, &id, "spot.1"));
        EXPECT_EQ(c.id, id);
    }
    // Each name is handed to the lookup.
    uint32_t id = 0;
    // The result is ignored, since only the name bound to the cursor matters here. The table has
    // already looked up "spot.1", which is also six characters long, so the length alone would not
    // show that the new name replaced the old one; the byte comparison does. The terminator is not
    // part of the value.
    ZAVTableSpotIdByName(tbl_, &id, "second");
    const BitBuffer *value = nullptr;
    ASSERT_RC(0, VCursorFindParam(tbl_->curs, "QUERY_BY_NAME", &value));
    EXPECT_EQ(6u, value->elem_count);
    EXPECT_EQ(0, std::memcmp(value->base, "second", 6));
    EXPECT_RC(RC(rcZAV, rcTable, rcListing, rcSelf, rcNull),
              ZAVTableSpotIdByName(tbl_, &id, nullptr));
    EXPECT_RC(RC(rcZAV, rcTable, rcListing, rcSelf, rcNull),
              ZAVTableSpotIdByName(nullptr, &id, "x"));
}

TEST_F(RunTest, ReleasedInEveryOrder) {
    // Manager, table, column: every order of the three releases.
    int order[3] = {0, 1, 2};
    do {
        // Local handles are used, so the fixture's own references cannot keep anything alive and
        // hide a missing one. Each pass builds its own manager, table and column.
        const ZAVMgr *mgr = nullptr;
        ASSERT_RC(0, ZAVMgrMakeRead(&mgr));
        const ZAVTable *tbl = nullptr;
        ASSERT_RC(0, ZAVMgrOpenTableRead(mgr, &tbl, "%s", Write().c_str()));
        const ZAVColumn *col = nullptr;
        ASSERT_RC(0, ZAVTableOpenColumnRead(tbl, &col, "READ", nullptr));
        for (int k : order) {
            if (k == 0) {
                EXPECT_RC(0, ZAVMgrRelease(mgr));
            } else if (k == 1) {
                EXPECT_RC(0, ZAVTableRelease(tbl));
            } else {
                // The column still reads while it lives.
                const void *base = nullptr;
                uint64_t boff = 0, bits = 0;
                // When the column comes last, the caller has already given up the manager and the
                // table. The read then works only because the column holds a reference to its
                // table and the table one to its manager.
                EXPECT_RC(0, ZAVColumnRead(col, 1, &base, &boff, &bits));
                EXPECT_RC(0, ZAVColumnRelease(col));
            }
        }
    } while (std::next_permutation(order, order + 3));
}

TEST_F(RunTest, TableAccessorsAndModDate) {
    std::string dir = Write();
    // Opened directly instead of through the Open helper, because the directory is needed again
    // below for the modification date.
    ASSERT_RC(0, ZAVMgrOpenTableRead(mgr_, &tbl_, "%s", dir.c_str()));
    const VTable *vt = nullptr;
    ASSERT_RC(0, ZAVTableOpenVTableRead(tbl_, &vt));
    char spec[64] = {};
    ASSERT_RC(0, VTableTypespec(vt, spec, sizeof spec));
    EXPECT_STREQ("test:run#1", spec);
    EXPECT_RC(0, VTableRelease(vt));
    EXPECT_FALSE(ZAVTableLocked(tbl_));
    // The result is a plain bool with no room for an error code, so a null table simply counts as
    // not locked.
    EXPECT_FALSE(ZAVTableLocked(nullptr));
    const KMDataNode *node = nullptr;
    ASSERT_RC(0, ZAVTableOpenMDataNodeRead(tbl_, &node, "%s", "schema"));
    EXPECT_RC(0, KMDataNodeRelease(node));
    EXPECT_RC(RC(rcDB, rcMetadata, rcOpening, rcParam, rcNull),
              ZAVTableOpenMDataNodeRead(tbl_, nullptr, "schema"));
    uint32_t rev = 9;
    EXPECT_RC(0, ZAVTableMetaRevision(tbl_, &rev));
    // Asks for the revision that was just reported as current, so the call must succeed without
    // any real change of revision.
    EXPECT_RC(0, ZAVTableUseMetaRevision(tbl_, rev));
    const NameList *names = nullptr;
    ASSERT_RC(0, ZAVTableListReadableColumns(tbl_, &names));
    uint32_t count = 0;
    EXPECT_RC(0, ZAVNamelistCount(names, &count));
    EXPECT_GE(count, 9u);
    // The list now has two references, which is why it is released twice.
    EXPECT_RC(0, ZAVNamelistAddRef(names));
    EXPECT_RC(0, ZAVNamelistRelease(names));
    EXPECT_RC(0, ZAVNamelistRelease(names));

    uint64_t mtime = 0;
    ASSERT_RC(0, ZAVMgrGetTableModDate(mgr_, &mtime, "%s", dir.c_str()));
    EXPECT_GT(mtime, 0u);
    // Preset to a nonzero value, so the zero after the failed call shows that a missing table
    // clears the date.
    mtime = 5;
    RC rc = ZAVMgrGetTableModDate(mgr_, &mtime, "%s", (tmp_ / "absent").c_str());
    EXPECT_NE(0u, rc);
    EXPECT_EQ(0u, mtime);
    EXPECT_RC(RC(rcZAV, rcMgr, rcAccessing, rcParam, rcNull),
              ZAVMgrGetTableModDate(mgr_, nullptr, "%s", dir.c_str()));
    mtime = 5;
    EXPECT_RC(RC(rcZAV, rcMgr, rcAccessing, rcSelf, rcNull),
              ZAVMgrGetTableModDate(nullptr, &mtime, "%s", dir.c_str()));
    EXPECT_EQ(0u, mtime);
}

// Type names through the manager's handle and through a table's.
TEST_F(RunTest, Datatypes) {
    const VDatatypes *dt = nullptr;
    ASSERT_RC(0, ZAVMgrOpenDatatypesRead(mgr_, &dt));
    struct Case {
        const char *name;
        // The width is that of one element and the dimension is the number of elements.
        // "ORVA:ZAV:Segment" is 16 bits by 2, so a whole value takes 32 bits.
        uint32_t bits, dim, is_signed;
        const char *super;  // NULL: an intrinsic type
    } cases[] = {
        {"I8", 8, 1, 1, nullptr},
        {"U16", 16, 1, 0, nullptr},
        {"I32", 32, 1, 1, nullptr},
        {"U64", 64, 1, 0, nullptr},
        {"F32", 32, 1, 1, nullptr},
        {"F64", 64, 1, 1, nullptr},
        {"ascii", 8, 1, 0, nullptr},
        {"ORVA:ZAV:Segment", 16, 2, 0, "U16"},
        {"ORVA:qual4", 8, 4, 1, "PLOVA:quality:log_odds"},
        {"PLOVA:ZAV:platform_id", 8, 1, 0, "U8"},
        {"ORVA:ZAV:platform_id", 8, 1, 0, "U8"},
        {"PLOVA:ZAV:read_type", 8, 1, 0, "PLOVA:ZAV:xread_type"},
        {"ORVA:ZAV:read_type", 8, 1, 0, "PLOVA:ZAV:xread_type"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VDatatypeInfo info{};
        ASSERT_RC(0, VDatatypesResolveTypename(dt, &info, c.name));
        EXPECT_EQ(c.bits, info.elem_bits);
        EXPECT_EQ(c.dim, info.dim);
        EXPECT_EQ(c.is_signed, info.is_signed);
        if (c.super != nullptr) {
            // Type ids are assigned by the schema, so the expected supertype is resolved by name
            // and its id compared, not a fixed number.
            VDatatypeInfo super{};
            ASSERT_RC(0, VDatatypesResolveTypename(dt, &super, c.super));
            EXPECT_EQ(super.type_id, info.super_id);
        }
    }
    // The same ids through a table's schema.
    ASSERT_RC(0, Open());
    for (const auto &c : cases) {
        const char *name = c.name;
        SCOPED_TRACE(name);
        VDatatypeInfo info{}, again{};
        ASSERT_RC(0, VDatatypesResolveTypename(dt, &info, name));
        // The table has its own parse of the domain schema, so equal ids here mean that both
        // parses number these types alike.
        ASSERT_RC(0, VDatatypesResolveTypename(ZAVTableGetSchema(tbl_), &again, name));
        EXPECT_EQ(info.type_id, again.type_id);
    }
    // Every field is preset to 1, so the zero id after the failed lookup must come from the call.
    VDatatypeInfo info{1, 1, 1, 1, 1, 1};
    EXPECT_NE(0u, VDatatypesResolveTypename(dt, &info, "no:such:type"));
    EXPECT_EQ(0u, info.type_id);
    EXPECT_RC(RC(rcZAV, rcSchema, rcResolving, rcParam, rcNull),
              VDatatypesResolveTypename(dt, nullptr, "U8"));

    // Aliases share their type's id.
    VTypedecl a{}, b{};
    ASSERT_RC(0, VDatatypesResolveTypedecl(dt, &a, "%s", "ORVA:ZAV:read_type"));
    ASSERT_RC(0, VDatatypesResolveTypedecl(dt, &b, "%s", "PLOVA:ZAV:read_type"));
    EXPECT_EQ(a.type_id, b.type_id);

    // Down to the intrinsic type, the dimension multiplied on the way.
    struct Walk {
        const char *from, *to;
        uint32_t dim;
    } walks[] = {{"ORVA:ZAV:Segment", "U16", 2}, {"ORVA:qual4", "I8", 4}, {"U8", "U8", 1}};
    for (const auto &w : walks) {
        SCOPED_TRACE(w.from);
        VTypedecl td{}, want{};
        ASSERT_RC(0, VDatatypesResolveTypedecl(dt, &td, "%s", w.from));
        ASSERT_RC(0, VDatatypesResolveTypedecl(dt, &want, "%s", w.to));
        // The declaration is changed in place. For "ORVA:qual4" the walk passes through its
        // log-odds supertype down to "I8", and the four elements stay in the dimension, giving 4.
        // "U8" is already intrinsic and comes back unchanged with dimension 1.
        ASSERT_RC(0, VDatatypesWalkToIntrinsic(dt, &td));
        EXPECT_EQ(want.type_id, td.type_id);
        EXPECT_EQ(w.dim, td.dim);
        char text[64];
        ASSERT_RC(0, VDatatypesTypedeclToText(dt, text, sizeof text, &td));
    }
    EXPECT_RC(RC(rcZAV, rcType, rcCasting, rcSelf, rcNull), VDatatypesWalkToIntrinsic(nullptr, &a));
    EXPECT_RC(RC(rcZAV, rcType, rcCasting, rcParam, rcNull),
              VDatatypesWalkToIntrinsic(dt, nullptr));

    // Castable: a subtype is its supertype, not the other way round.
    VTypedecl seg{}, u16x2{}, u8{};
    ASSERT_RC(0, VDatatypesResolveTypedecl(dt, &seg, "%s", "ORVA:ZAV:Segment"));
    ASSERT_RC(0, VDatatypesResolveTypedecl(dt, &u16x2, "%s", "U16[2]"));
    ASSERT_RC(0, VDatatypesResolveTypedecl(dt, &u8, "%s", "U8"));
    // The target type comes first and the type being cast second.
    EXPECT_TRUE(VDatatypesCastable(dt, &u16x2, &seg));
    EXPECT_FALSE(VDatatypesCastable(dt, &seg, &u16x2));
    EXPECT_FALSE(VDatatypesCastable(dt, &u8, &seg));

    // Sizes: an element, or the whole type.
    uint64_t bits = 0;
    // The last argument chooses between one element, 16 bits, and the whole type, 16 times 2 or 32
    // bits.
    EXPECT_RC(0, VDatatypesSizeofTypeid(dt, &bits, seg.type_id, false));
    EXPECT_EQ(16u, bits);
    EXPECT_RC(0, VDatatypesSizeofTypeid(dt, &bits, seg.type_id, true));
    EXPECT_EQ(32u, bits);
    EXPECT_RC(0, VDatatypesSizeofTypedecl(dt, &bits, &seg));
    EXPECT_EQ(32u, bits);
    EXPECT_RC(RC(rcWEX, rcType, rcAccessing, rcParam, rcNull),
              VDatatypesSizeofTypeid(dt, nullptr, seg.type_id, true));
    EXPECT_RC(RC(rcWEX, rcType, rcAccessing, rcSelf, rcNull),
              VDatatypesSizeofTypeid(nullptr, &bits, seg.type_id, true));
    EXPECT_RC(RC(rcZAV, rcSchema, rcAccessing, rcParam, rcNull),
              VDatatypesSizeofTypedecl(dt, nullptr, &seg));
    // This rewrites seg in place to its supertype, so it has to come after the checks that need
    // the original type.
    EXPECT_TRUE(VDatatypesToSupertype(dt, &seg));
    EXPECT_EQ(u16x2.type_id, seg.type_id);
    EXPECT_RC(0, VDatatypesRelease(dt));
}

}  // namespace

namespace {

// A path object of the test's own: Test is true for names beginning
// "local"; Find answers from a map, failing for names it lacks.
struct FakePath {
    // Must stay the first member: Fake turns a pointer to it back into a pointer to the whole
    // object, which works only at offset 0.
    ZAVPath base;
    // Starts at 1 for the test's own reference. The object is a local, so the release slot only
    // counts and never frees.
    int refs = 1;
    std::map<std::string, std::string> paths;
};

// The reference slots receive a const pointer yet have to change the count. Casting the const away
// is allowed because the tests never define a FakePath as const.
FakePath *Fake(const ZAVPath *p) {
    return reinterpret_cast<FakePath *>(const_cast<ZAVPath *>(p));
}

// The slots are filled by position after the version number, so their order must match the
// declaration of the table type. Where a slot returns two expressions joined by a comma, the first
// does the work and the 0 after it is the result.
const ZAVPath_vt_v1 kFakeVt = {
    1,
    [](ZAVPath *) -> RC { return 0; },
    [](const ZAVPath *p) -> RC { return ++Fake(p)->refs, 0; },
    [](const ZAVPath *p) -> RC { return --Fake(p)->refs, 0; },
    [](const ZAVPath *, uint32_t *v) -> RC { return *v = 7, 0; },
    [](ZAVPath *p) -> RC { return Fake(p)->paths.clear(), 0; },
    [](ZAVPath *, const char *) -> RC { return 0; },
    [](ZAVPath *, const char *) -> RC { return 0; },
    [](const ZAVPath *, const char *, const char *, const char *, char *, uint64_t) -> RC {
        return 0;
    },
    [](const ZAVPath *, const char *acc) -> int32_t { return std::strncmp(acc, "local", 5) == 0; },
    [](const ZAVPath *p, const char *acc, char *path, uint64_t size, uint32_t) -> RC {
        auto it = Fake(p)->paths.find(acc);
        if (it == Fake(p)->paths.end()) return RC(rcZAV, rcMgr, rcSelecting, rcPath, rcNotFound);
        // Uses >= because the terminator needs a byte too: a path of 64 characters does not fit a
        // buffer of 64.
        if (it->second.size() >= size)
            return RC(rcZAV, rcMgr, rcSelecting, rcBuffer, rcInsufficient);
        std::memcpy(path, it->second.c_str(), it->second.size() + 1);
        return 0;
    },
    [](const ZAVPath *, const NameList **, uint32_t) -> RC { return 0; },
};

// Turns ordinary arguments into the argument list that the resolver takes.
RC Resolve(const ZAVMgr *mgr, char *buffer, size_t size, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    RC rc = ZAVMgrResolveTablePath(mgr, buffer, size, fmt, args);
    va_end(args);
    return rc;
}

TEST_F(RunTest, ResolvingTablePaths) {
    FakePath fake;
    fake.base.vt = &kFakeVt;
    fake.paths = {{"ACC1", "dir/run1"}, {"LONG", std::string(100, 'p')}};
    // With the terminator, 4095 characters fill the 4096-byte limit exactly and 4096 characters go
    // past it. The longer name is refused even with a caller's buffer of 8192, so the limit does
    // not grow with that buffer.
    const std::string n4095(4095, 'n'), n4096(4096, 'n');
    const RC excessive = RC(rcZAV, rcTable, rcOpening, rcPath, rcExcessive);
    const RC insufficient = RC(rcZAV, rcTable, rcOpening, rcBuffer, rcInsufficient);
    struct Case {
        const char *label;
        bool with_path;
        std::string name;
        size_t size;
        RC rc;
        std::string result;
    } cases[] = {
        {"no path object", false, "ACC1", 64, 0, "ACC1"},
        {"no path object, too long for the buffer", false, "ACC1", 4, excessive, ""},
        {"a name with '/'", true, "ACC1/x", 64, 0, "ACC1/x"},
        {"Test true", true, "local7", 64, 0, "local7"},
        {"Find failing", true, "ACC9", 64, 0, "ACC9"},
        {"Find succeeding", true, "ACC1", 64, 0, "dir/run1"},
        {"4,095 bytes", true, n4095, 4096, 0, n4095},
        {"4,096 bytes", true, n4096, 8192, excessive, ""},
        {"4,096 bytes without a path object", false, n4096, 8192, excessive, ""},
        {"a name that does not fit the caller's size", true, "ACC9", 4, insufficient, ""},
        // Find fails for a path longer than the buffer: the name is used.
        {"a path that does not fit", true, "LONG", 64, 0, "LONG"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_RC(0, ZAVMgrUseZAVPath(mgr_, c.with_path ? &fake.base : nullptr));
        // Filled with 'x' so that the comparison below succeeds only if the call wrote the
        // terminator itself.
        std::vector<char> buffer(c.size, 'x');
        RC rc = Resolve(mgr_, buffer.data(), buffer.size(), "%s", c.name.c_str());
        EXPECT_RC(c.rc, rc);
        // The buffer is looked at only on success; its content after a failure is not checked.
        if (rc == 0) {
            EXPECT_EQ(c.result, std::string(buffer.data()));
        }
    }
    char small[4];
    EXPECT_RC(RC(rcZAV, rcMgr, rcAccessing, rcSelf, rcNull),
              Resolve(nullptr, small, sizeof small, "%s", "A"));
    // The manager holds one reference, dropped when the slot is cleared.
    EXPECT_EQ(2, fake.refs);
    ASSERT_RC(0, ZAVMgrUseZAVPath(mgr_, nullptr));
    EXPECT_EQ(1, fake.refs);

    // An accession opens the run it maps to.
    std::string dir = Write();
    fake.paths["ACC2"] = dir;
    ASSERT_RC(0, ZAVMgrUseZAVPath(mgr_, &fake.base));
    // Setting the object that is already in place must leave the count at 2, while the getter
    // below adds a reference that the caller has to release.
    EXPECT_RC(0, ZAVMgrUseZAVPath(mgr_, &fake.base));
    EXPECT_EQ(2, fake.refs);
    const ZAVPath *got = nullptr;
    ASSERT_RC(0, ZAVMgrGetZAVPath(mgr_, &got));
    EXPECT_EQ(&fake.base, got);
    EXPECT_EQ(3, fake.refs);
    EXPECT_RC(0, ZAVPathRelease(got));
    ASSERT_RC(0, ZAVMgrOpenTableRead(mgr_, &tbl_, "%s", "ACC2"));
    uint64_t mtime = 0;
    EXPECT_RC(0, ZAVMgrGetTableModDate(mgr_, &mtime, "%s", "ACC2"));
    EXPECT_GT(mtime, 0u);
    EXPECT_RC(0, ZAVTableRelease(tbl_));
    tbl_ = nullptr;
    // The path object is a local of this test, but the manager lives on until the teardown. The
    // slot is therefore cleared here, before the object goes out of scope, so the manager does not
    // release something already destroyed.
    EXPECT_RC(0, ZAVMgrUseZAVPath(mgr_, nullptr));
    EXPECT_EQ(1, fake.refs);
    EXPECT_RC(RC(rcZAV, rcMgr, rcUpdating, rcSelf, rcNull), ZAVMgrUseZAVPath(nullptr, nullptr));
}

// The wrappers check their arguments before any slot is called.
TEST(ZAVPathWrappers, ArgumentChecks) {
    FakePath fake;
    fake.base.vt = &kFakeVt;
    // A copy that differs only in its version number, so a refusal can be due to nothing else.
    ZAVPath_vt_v1 v2 = kFakeVt;
    v2.version = 2;
    FakePath newer;
    newer.base.vt = &v2;
    char buf[8] = "x";
    uint32_t version = 9;
    // Junk address, never read through; the list call on the version 2 object must set it to null.
    const NameList *list = reinterpret_cast<const NameList *>(buf);
    EXPECT_RC(0, ZAVPathVersion(&fake.base, &version));
    EXPECT_EQ(7u, version);
    // The calls run while this array is being filled, in the order written; the loop afterwards
    // only compares the stored results.
    struct Case {
        const char *label;
        RC rc;
        RC actual;
    } cases[] = {
        {"add-ref NULL", 0, ZAVPathAddRef(nullptr)},
        {"release NULL", 0, ZAVPathRelease(nullptr)},
        {"version NULL out", RC(rcZAV, rcMgr, rcAccessing, rcParam, rcNull),
         ZAVPathVersion(&fake.base, nullptr)},
        {"version NULL self", RC(rcZAV, rcMgr, rcAccessing, rcSelf, rcNull),
         ZAVPathVersion(nullptr, &version)},
        {"clear NULL", RC(rcZAV, rcMgr, rcResetting, rcSelf, rcNull), ZAVPathClear(nullptr)},
        {"rep NULL", RC(rcZAV, rcMgr, rcUpdating, rcPath, rcNull),
         ZAVPathAddRepPath(&fake.base, nullptr)},
        {"vol empty", RC(rcZAV, rcMgr, rcUpdating, rcPath, rcEmpty),
         ZAVPathAddVolPath(&fake.base, "")},
        {"full buffer NULL", RC(rcZAV, rcMgr, rcAccessing, rcBuffer, rcNull),
         ZAVPathFull(&fake.base, nullptr, nullptr, "A", nullptr, 8)},
        {"full size 0", RC(rcZAV, rcMgr, rcAccessing, rcBuffer, rcInsufficient),
         ZAVPathFull(&fake.base, nullptr, nullptr, "A", buf, 0)},
        {"full NULL texts pass", 0, ZAVPathFull(&fake.base, nullptr, nullptr, "A", buf, 8)},
        {"find accession empty", RC(rcZAV, rcMgr, rcSelecting, rcString, rcEmpty),
         ZAVPathFind(&fake.base, "", buf, 8)},
        {"find size 0", RC(rcZAV, rcMgr, rcSelecting, rcBuffer, rcInsufficient),
         ZAVPathFind(&fake.base, "A", buf, 0)},
        {"list NULL out", RC(rcZAV, rcMgr, rcListing, rcParam, rcNull),
         ZAVPathList(&fake.base, nullptr, 0)},
        {"list version 2", RC(rcZAV, rcMgr, rcListing, rcInterface, rcBadVersion),
         ZAVPathList(&newer.base, &list, 0)},
        {"add-ref version 2", RC(rcZAV, rcMgr, rcReleasing, rcInterface, rcBadVersion),
         ZAVPathAddRef(&newer.base)},
        {"find version 2", RC(rcZAV, rcMgr, rcSelecting, rcInterface, rcBadVersion),
         ZAVPathFind(&newer.base, "A", buf, 8)},
    };
    for (const auto &c : cases) EXPECT_RC(c.rc, c.actual) << c.label;
    EXPECT_EQ(nullptr, list);
    EXPECT_TRUE(ZAVPathTest(&fake.base, "local1"));
    EXPECT_FALSE(ZAVPathTest(&fake.base, "remote"));
    // The test wrapper can only answer yes or no, so an unsupported version, a null name and a
    // null object all come back as false.
    EXPECT_FALSE(ZAVPathTest(&newer.base, "local1"));
    EXPECT_FALSE(ZAVPathTest(&fake.base, nullptr));
    EXPECT_FALSE(ZAVPathTest(nullptr, "local1"));
    // Nothing bad reached a slot.
    EXPECT_EQ(1, fake.refs);
    EXPECT_EQ(1, newer.refs);
}

}  // namespace

#include "runtime/writer_test.h"

namespace {

class ReleaseUnderflow : public OutputTest {};

// A release that finds no reference left says so on the library channel
// and frees nothing.
TEST_F(ReleaseUnderflow, IsLoggedAndRefused) {
    // The column is a zeroed local with no table and a count set to 0, so there is nothing valid
    // to tear down. The release has to notice the count and return its error before it gets that
    // far; the table below is set up the same way.
    ZAVColumn col{};
    RefCountInit(&col.refcount, 0, "ZAVColumn", "test", "col");
    EXPECT_RC(RC(rcZAV, rcColumn, rcDestroying, rcSelf, rcDestroyed), ZAVColumnRelease(&col));
    ZAVTable tbl{};
    RefCountInit(&tbl.refcount, 0, "ZAVTable", "test", "tbl");
    EXPECT_RC(RC(rcZAV, rcTable, rcDestroying, rcSelf, rcDestroyed), ZAVTableRelease(&tbl));
    const std::string lines = lib_.text;
    // Both messages are looked for in the captured text, since the error code alone would not show
    // that the misuse was logged.
    EXPECT_NE(std::string::npos, lines.find("ZAVColumn released with no more references")) << lines;
    EXPECT_NE(std::string::npos, lines.find("ZAVTable released with no more references")) << lines;
}

}  // namespace
