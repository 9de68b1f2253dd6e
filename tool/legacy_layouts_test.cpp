// Columns of the older Illumina and ABI layouts read through ZAVTable, their
// legacy-coded records decoded and the channels put back in base order by the
// domain's functions: SIGNAL, INTENSITY, NOISE and the four qualities with
// the log-odds and base calls made of them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "domain/manager.h"
#include "domain/zav_table.h"
#include "runtime/log.h"
#include "testing/legacy_layout_writer.h"
#include "testing/legacy_matrix_run.h"
#include "testsupport/capture_writer.h"
#include "testsupport/rc_expect.h"
#include "testsupport/temp_dir.h"

namespace {

using V = std::vector<int64_t>;
using F = std::vector<float>;

class LegacyLayout : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_RC(0, ZAVMgrMakeRead(&mgr_)); }
    void TearDown() override {
        ZAVTableRelease(tbl_);
        ZAVMgrRelease(mgr_);
    }
    std::string NewDir() { return tmp_ / ("tbl" + std::to_string(++made_)); }
    void OpenDir(const std::string &dir) {
        ZAVTableRelease(tbl_);
        tbl_ = nullptr;
        Capture log;  // the open's complaints, for the failure message
        LogLibWriterSet(CaptureWrite, &log);
        RC rc = ZAVMgrOpenTableRead(mgr_, &tbl_, "%s", dir.c_str());
        LogLibWriterSet(nullptr, nullptr);
        ASSERT_RC(0, rc) << log.text;
    }
    // The cell's bytes.
    std::vector<uint8_t> Bytes(const char *name, uint32_t row, const char *type = nullptr) {
        const ZAVColumn *col = nullptr;
        Capture log;  // the open's complaints, for the failure message
        LogLibWriterSet(CaptureWrite, &log);
        RC rc = ZAVTableOpenColumnRead(tbl_, &col, name, type);
        LogLibWriterSet(nullptr, nullptr);
        EXPECT_RC(0, rc) << name << " " << (type ? type : "") << "\n" << log.text;
        std::vector<uint8_t> out;
        if (rc != 0) return out;
        const void *base = nullptr;
        uint64_t boff = 0, bits = 0;
        rc = ZAVColumnRead(col, row, &base, &boff, &bits);
        ZAVColumnRelease(col);
        EXPECT_RC(0, rc) << name << " " << row;
        if (rc != 0 || bits == 0) return out;
        EXPECT_EQ(0u, boff % 8) << name;
        EXPECT_EQ(0u, bits % 8) << name;
        const uint8_t *p = static_cast<const uint8_t *>(base) + boff / 8;
        out.assign(p, p + bits / 8);
        return out;
    }
    std::string Text(const char *name, uint32_t row, const char *type = nullptr) {
        const std::vector<uint8_t> b = Bytes(name, row, type);
        return std::string(b.begin(), b.end());
    }
    V I8(const char *name, uint32_t row, const char *type) {
        V out;
        for (uint8_t b : Bytes(name, row, type)) out.push_back(int8_t(b));
        return out;
    }
    // The cell as little-endian elements of `width` bytes, sign-extended.
    V Ints(const char *name, uint32_t row, const char *type, unsigned width) {
        const std::vector<uint8_t> b = Bytes(name, row, type);
        EXPECT_EQ(0u, b.size() % width) << name;
        V out;
        for (size_t at = 0; at + width <= b.size(); at += width) {
            uint64_t v = 0;
            std::memcpy(&v, b.data() + at, width);  // this machine's order
            if (width < 8 && (v >> (8 * width - 1)) != 0) v |= ~0ull << (8 * width);
            out.push_back(int64_t(v));
        }
        return out;
    }
    F Floats(const char *name, uint32_t row, const char *type = nullptr) {
        const std::vector<uint8_t> b = Bytes(name, row, type);
        F out(b.size() / 4);
        if (!out.empty())
            std::memcpy(out.data(), b.data(), out.size() * 4);  // this machine's order
        return out;
    }

    TestTempDir tmp_;
    int made_ = 0;
    const ZAVMgr *mgr_ = nullptr;
    const ZAVTable *tbl_ = nullptr;
};

// Channel values stored with the called base's channel first (rotated by the
// base code), qualities likewise; intensities also normalised.
LegacyLayoutTable RotatedSpots() {
    LegacyLayoutTable t;
    LegacyLayoutSpot s;
    s.bases = {0, 1, 2, 3};       // A C G T
    s.quality = {-5, -5, -5, -5,  // A, all -5: no call
                 20, -3, -4, -5,  //
                 -5, -5, -5, -5,  // G, all -5: a call all the same
                 40, 1,  2,  3};
    s.signal = {1, 2, 3, 4, 100, 200, 300, 400, 5, 6, 7, 8, 9, 10, 11, 12};
    s.intensity = {10, 20, 30, 40, 11, 12, 13, 14, 1, 2, 3, 4, 21, 22, 23, 24};
    s.noise = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    LegacyLayoutSpot a;
    a.bases = {0, 0};
    a.quality = {10, -5, -5, -5, -10, 0, 0, 0};  // a call; one below the floor
    a.signal = a.intensity = a.noise = std::vector<uint16_t>(8, 1);
    t.spots = {s, a};
    return t;
}

TEST_F(LegacyLayout, IlluminaV0aChannelsAndQualities) {
    for (uint8_t quality_type : {0, 1}) {
        SCOPED_TRACE(int(quality_type));
        LegacyLayoutTable t = RotatedSpots();
        t.quality_type = quality_type;
        const std::string dir = NewDir();
        LegacyWriteIlluminaV0aTable(dir, t);
        ASSERT_NO_FATAL_FAILURE(OpenDir(dir));

        // Rotated back: base c's channel 0 is channel c.
        EXPECT_EQ((F{1, 2, 3, 4, 400, 100, 200, 300, 7, 8, 5, 6, 10, 11, 12, 9}),
                  Floats("SIGNAL", 1));
        // Rotated back, then A adds channel 0 to 1 and G channel 2 to 3.
        EXPECT_EQ((F{10, 30, 30, 40, 14, 11, 12, 13, 3, 4, 1, 3, 22, 23, 24, 21}),
                  Floats("INTENSITY", 1));
        EXPECT_EQ((F{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), Floats("NOISE", 1));

        EXPECT_EQ((V{-5, -5, -5, -5, -5, 20, -3, -4, -5, -5, -5, -5, 1, 2, 3, 40}),
                  I8("QUALITY", 1, "ORVA:qual4"));
        // An A whose four qualities are all -5 is no call: -6, read as N.
        EXPECT_EQ((V{-6, 20, -5, 40}), I8("QUALITY", 1, "PLOVA:quality:log_odds"));
        EXPECT_EQ("NCGT", Text("READ", 1));
        EXPECT_EQ((V{10, -5}), I8("QUALITY", 2, "PLOVA:quality:log_odds"));
        EXPECT_EQ("AA", Text("READ", 2));
    }
}

// Channel values and qualities stored with channels 0 and the called base's
// swapped.
LegacyLayoutTable SwappedSpots() {
    LegacyLayoutTable t;
    LegacyLayoutSpot s;
    s.bases = {0, 1, 2, 3};
    s.quality = {-5, -5, -5, -5, 20, -3, -4, -5, -5, -5, -5, -5, 30, 1, 2, 3};
    s.signal = {1, 2, 3, 4, 100, 200, 300, 400, 5, 6, 7, 8, 9, 10, 11, 12};
    s.intensity = {10, 20, 30, 40, 11, 12, 13, 14, 1, 2, 3, 4, 21, 22, 23, 24};
    s.noise = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    t.spots = {s};
    return t;
}

TEST_F(LegacyLayout, IlluminaV1aChannelsAndQualities) {
    const std::string dir = NewDir();
    LegacyWriteIlluminaV1aTable(dir, SwappedSpots());
    ASSERT_NO_FATAL_FAILURE(OpenDir(dir));

    EXPECT_EQ("NCGT", Text("READ", 1));
    // Base c swaps channels 0 and c back.
    EXPECT_EQ((F{1, 2, 3, 4, 200, 100, 300, 400, 7, 6, 5, 8, 12, 10, 11, 9}), Floats("SIGNAL", 1));
    // Swapped back, then A adds channel 0 to 1 and G channel 2 to 3.
    EXPECT_EQ((F{10, 30, 30, 40, 12, 11, 13, 14, 3, 2, 1, 5, 24, 22, 23, 21}),
              Floats("INTENSITY", 1));
    EXPECT_EQ((F{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), Floats("NOISE", 1));
    EXPECT_EQ((V{-5, -5, -5, -5, -3, 20, -4, -5, -5, -5, -5, -5, 3, 1, 2, 30}),
              I8("QUALITY", 1, "ORVA:qual4"));
    EXPECT_EQ((V{-6, 20, -5, 30}), I8("QUALITY", 1, "PLOVA:quality:log_odds"));
}

// Key T, colours 3 1 3 1. The table's matrix swaps colours 1 and 2 of the
// usual one (next base = matrix[5 * previous + colour]); without it the usual
// matrix reads ACGT. A colour of quality 0 is unknown: N from there on.
TEST_F(LegacyLayout, AbiV1ColoursThroughTheTablesMatrix) {
    const std::vector<uint8_t> swapped = {0, 2, 1, 3, 4, 1, 3, 0, 2, 4, 2, 0, 3,
                                          1, 4, 3, 1, 2, 0, 4, 4, 4, 4, 4, 4};
    LegacyAbiSpot s{{3, 1, 3, 1}, "T", {30, 30, 30, 30}, {0}, {4}, {}, {}};
    LegacyAbiSpot dot{{3, 1, 3, 1}, "T", {30, 30, 0, 30}, {0}, {4}, {}, {}};
    // Two reads of two colours, each from its own key.
    LegacyAbiSpot two{{3, 1, 0, 2}, "TG", {30, 30, 30, 30}, {0, 2}, {2, 2}, {}, {}};
    struct Case {
        const char *what;
        std::vector<uint8_t> matrix;
        const char *read1, *read2, *read3;
    } cases[] = {
        {"stored matrix", swapped, "AGCT", "AGNN", "AGGT"},
        {"no matrix: the usual one", {}, "ACGT", "ACNN", "ACGA"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LegacyAbiTable t;
        t.color_matrix = c.matrix;
        t.spots = {s, dot, two};
        const std::string dir = NewDir();
        LegacyWriteAbiV1Table(dir, t);
        ASSERT_NO_FATAL_FAILURE(OpenDir(dir));
        EXPECT_EQ("3131", Text("CSREAD", 1));
        EXPECT_EQ("31.1", Text("CSREAD", 2));
        EXPECT_EQ("3102", Text("CSREAD", 3));
        EXPECT_EQ(c.read1, Text("READ", 1));
        EXPECT_EQ(c.read2, Text("READ", 2));
        EXPECT_EQ(c.read3, Text("READ", 3));
        EXPECT_EQ((std::vector<uint8_t>{30, 30, 0, 30}), Bytes("QUALITY", 2));
    }
}

// Layouts that store no positions make them: 1 to the spot length, 16 or
// 32 bits, or zero-based.
TEST_F(LegacyLayout, PositionsMadeWhereNoneAreStored) {
    struct Case {
        const char *layout;
        void (*write)(const std::string &dir);
        std::vector<size_t> lengths;
    } cases[] = {
        {"Illumina v0a", WriteLegacyIlluminaV0aRun, {4, 2, 3}},
        {"Illumina v1b", WriteLegacyIlluminaV1bRun, {6, 4, 5}},
        {"ABI v1 (colour space)", WriteLegacyAbiV1Run, {4, 4, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.layout);
        const std::string dir = NewDir();
        c.write(dir);
        ASSERT_NO_FATAL_FAILURE(OpenDir(dir));
        for (uint32_t row = 1; row <= c.lengths.size(); ++row) {
            SCOPED_TRACE(row);
            V one, zero;
            for (size_t i = 0; i < c.lengths[row - 1]; ++i)
                one.push_back(int64_t(i + 1)), zero.push_back(int64_t(i));
            EXPECT_EQ(one, Ints("POSITION", row, nullptr, 4));
            EXPECT_EQ(one, Ints("POSITION", row, "U16", 2));
            EXPECT_EQ(zero, Ints("POSITION", row, "PLOVA:coord:zero", 4));
        }
    }
}

// ABI signals are stored with channels 0 and the colour's swapped; the
// stored colour code swaps them back, also where the colour reads unknown.
TEST_F(LegacyLayout, AbiV1SignalSwappedBackByColour) {
    LegacyAbiTable t;
    t.spots.resize(2);
    t.spots[0].colors = {3, 1, 0, 2};
    t.spots[0].cs_key = "T";
    t.spots[0].quality = {30, 30, 30, 30};
    t.spots[0].read_start = {0};
    t.spots[0].read_len = {4};
    t.spots[0].signal = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    t.spots[1].colors = {2, 2};
    t.spots[1].cs_key = "G";
    t.spots[1].quality = {30, 0};
    t.spots[1].read_start = {0};
    t.spots[1].read_len = {2};
    t.spots[1].signal = {1, 2, 3, 4, 500, 600, 700, 800};
    const std::string dir = NewDir();
    LegacyWriteAbiV1Table(dir, t);
    ASSERT_NO_FATAL_FAILURE(OpenDir(dir));
    const F first = {4, 2, 3, 1, 6, 5, 7, 8, 9, 10, 11, 12, 15, 14, 13, 16};
    EXPECT_EQ(first, Floats("SIGNAL", 1));
    EXPECT_EQ(first, Floats("SIGNAL", 1, "ORVA:fsamp4"));
    EXPECT_EQ("2.", Text("CSREAD", 2));
    EXPECT_EQ((F{3, 2, 1, 4, 700, 600, 500, 800}), Floats("SIGNAL", 2));
}

}  // namespace
