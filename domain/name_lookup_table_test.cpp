// The name lookup and the READ_n layout reached through the engine's own
// table and cursor: a run whose stored schema calls them, read through
// ZAVTable.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "domain/manager.h"
#include "domain/zav_table.h"
#include "runtime/log.h"
#include "testing/lookup_run_writer.h"
#include "testing/spot_name_tables.h"
#include "testsupport/capture_writer.h"
#include "testsupport/rc_expect.h"
#include "testsupport/temp_dir.h"

using zav_testing::IndexKey;
using zav_testing::LookupRunSpec;

namespace {

// Open puts each run's table in tbl_, and TearDown releases it before the manager it was opened
// from.
class LookupRun : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_RC(0, ZAVMgrMakeRead(&mgr_)); }
    void TearDown() override {
        ZAVTableRelease(tbl_);
        ZAVMgrRelease(mgr_);
    }
    void Open(const LookupRunSpec &spec) {
        // A test may call Open in a loop, so the previous table goes first. Nulling tbl_ keeps a
        // failed open from leaving the old table to be released again in TearDown.
        ZAVTableRelease(tbl_);
        tbl_ = nullptr;
        // The counter gives run1, run2 and so on, so a later run in the same test gets its own
        // directory.
        const std::string dir = tmp_ / ("run" + std::to_string(++made_));
        zav_testing::WriteLookupRun(dir, spec);
        Capture log;  // the schema parse's complaints, for the failure message
        LogLibWriterSet(CaptureWrite, &log);
        RC rc = ZAVMgrOpenTableRead(mgr_, &tbl_, "%s", dir.c_str());
        // Reset before the assertion: ASSERT_RC returns from Open on failure, and the writer must
        // not keep a pointer to the local log.
        LogLibWriterSet(nullptr, nullptr);
        ASSERT_RC(0, rc) << log.text;
    }
    // Each read of a READ_SEG row: type, start, length, label start, label length.
    std::vector<std::vector<uint32_t>> Segments(uint32_t row) {
        const ZAVColumn *col = nullptr;
        EXPECT_RC(0, ZAVTableOpenColumnRead(tbl_, &col, "READ_SEG", nullptr));
        const void *base = nullptr;
        uint64_t boff = 0, bits = 0;
        EXPECT_RC(0, ZAVColumnRead(col, row, &base, &boff, &bits));
        ZAVColumnRelease(col);
        std::vector<std::vector<uint32_t>> reads;
        if (base == nullptr || boff % 8 != 0) return reads;
        const uint8_t *p = static_cast<const uint8_t *>(base) + boff / 8;
        // One read is five 32-bit values, 160 bits or 20 bytes. A cell of 320 bits gives reads at
        // bits 0 and 160; a remainder shorter than 160 is left out.
        for (uint64_t i = 0; i + 160 <= bits; i += 160) {
            std::vector<uint32_t> r(5);
            std::memcpy(r.data(), p + i / 8, 20);
            reads.push_back(r);
        }
        return reads;
    }

    TestTempDir tmp_;
    int made_ = 0;
    const ZAVMgr *mgr_ = nullptr;
    const ZAVTable *tbl_ = nullptr;
};

// With version 2 the index gives only the range of rows 1 to 4, and X and Y then pick one of them:
// 20_6 picks row 4, 10_6 row 3. E4G_30_5 matches the format but none of the rows, so it fails
// after the index search has succeeded.
TEST_F(LookupRun, SpotIdByName) {
    struct Case {
        unsigned version;
        std::vector<IndexKey> keys;
        const char *name;
        RC rc;  // 0 or only a failure expected
        uint32_t id;
    } cases[] = {
        {0, {{"E4G_A", 1, 1}, {"E4G_B", 2, 2}, {"E4G_C", 4, 1}}, "E4G_C", 0, 4},
        {0, {{"E4G_A", 1, 1}, {"E4G_B", 2, 2}, {"E4G_C", 4, 1}}, "E4G_A", 0, 1},
        {0, {{"E4G_A", 1, 1}}, "E4G_Z", 1, 0},
        // Packed Illumina keys: the query's lane, tile, X and Y packed.
        {1, {{"60493AD7B5", 3, 1}}, "6:73:941:1973", 0, 3},
        {1, {{"60493AD7B5", 3, 1}}, "6:73:941", 1, 0},
        // Name formats: X and Y choose among the rows the format covers.
        {2, {{"E4G_$X_$Y", 1, 4}}, "E4G_20_6", 0, 4},
        {2, {{"E4G_$X_$Y", 1, 4}}, "E4G_10_6", 0, 3},
        {2, {{"E4G_$X_$Y", 1, 4}}, "E4G_20_5", 0, 2},
        {2,
         {{"E4G_$X_$Y", 1, 4}},
         "E4G_30_5",
         RC(rcZAV, rcIndex, rcSearching, rcColumn, rcNotFound),
         0},
        {2, {{"A_$X_$Y", 1, 1}, {"B_$X_$Y", 2, 3}}, "B_10_6", 0, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LookupRunSpec spec;
        spec.lookup_version = c.version;
        spec.skey = c.keys;
        ASSERT_NO_FATAL_FAILURE(Open(spec));
        // No case expects 99, so the cases expecting 0 also show that a failed lookup sets the id
        // to 0.
        uint32_t id = 99;
        RC rc = ZAVTableSpotIdByName(tbl_, &id, c.name);
        if (c.rc == 1)
            EXPECT_NE(0u, rc);
        else
            EXPECT_RC(c.rc, rc);
        EXPECT_EQ(c.id, id);
    }
}

TEST_F(LookupRun, MissingIndexLogsOnce) {
    ASSERT_NO_FATAL_FAILURE(Open(LookupRunSpec{}));
    Capture log;
    LogLibWriterSet(CaptureWrite, &log);
    const LogLevel level = LogGetLevel();
    // LookupMake logs only when a writer is set and the level is at least error, so the test
    // arranges both.
    LogSetLevel(LogLevelErr);
    uint32_t id = 99;
    EXPECT_NE(0u, ZAVTableSpotIdByName(tbl_, &id, "E4G_A"));
    LogSetLevel(level);
    LogLibWriterSet(nullptr, nullptr);
    EXPECT_EQ(0u, id);
    EXPECT_NE(std::string::npos, log.text.find("Failed to open index 'skey'")) << log.text;
    EXPECT_EQ(1, log.calls) << log.text;
}

TEST_F(LookupRun, ReadSegmentsFromMetadata) {
    LookupRunSpec spec;
    // 25 + 36 = 61 bases fill spot 1. Spot 2 has 50, which leaves 50 - 25 = 25 for its second
    // read. Spots count from 1, so Segments(1) goes with the first entries of nreads and spot_len.
    spec.metadata = zav_testing::ReadnNodes({"T|25|x", "B|36|x"});
    spec.nreads = {2, 2, 1, 0};
    spec.spot_len = {61, 50, 61, 61};
    ASSERT_NO_FATAL_FAILURE(Open(spec));
    using Reads = std::vector<std::vector<uint32_t>>;
    EXPECT_EQ((Reads{{0, 0, 25, 0, 0}, {1, 25, 36, 0, 0}}), Segments(1));
    EXPECT_EQ((Reads{{0, 0, 25, 0, 0}, {1, 25, 25, 0, 0}}), Segments(2));  // clipped to the spot

    // No READ_n nodes: the spot split equally.
    LookupRunSpec equal;
    // 100 / 3 gives 33 bases a read, starting at 0, 33 and 66; the last base belongs to no read.
    equal.nreads = {3, 1, 1, 1};
    equal.spot_len = {100, 7, 7, 7};
    ASSERT_NO_FATAL_FAILURE(Open(equal));
    EXPECT_EQ((Reads{{1, 0, 33, 0, 0}, {1, 33, 33, 0, 0}, {1, 66, 33, 0, 0}}), Segments(1));
    EXPECT_EQ((Reads{{1, 0, 7, 0, 0}}), Segments(2));
}

}  // namespace
