// Columns of the platform tables read through ZAVTable, with the domain's
// functions and the transforms they stand on found by name: the 454 table
// of the oldest layout with and without a linker, its names, coordinates,
// read layout and descriptors, and spots found by name; the Illumina table
// of the oldest layout, its names and coordinates from packed keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "domain/manager.h"
#include "domain/zav_table.h"
#include "runtime/log.h"
#include "testing/index_writer.h"
#include "testing/legacy_column_writer.h"
#include "testing/legacy_illumina_writer.h"
#include "testing/legacy_table_writer.h"
#include "testing/table_writer.h"
#include "testsupport/capture_writer.h"
#include "testsupport/rc_expect.h"
#include "testsupport/temp_dir.h"

namespace {

constexpr char kLinker[] = "GTTGGAACCGAAAGGGTTTGAATTCAAACCCTTTCGGTTCCAAC";  // 44 bases

std::vector<uint8_t> Bases(const std::string &text) {
    std::vector<uint8_t> out;
    for (char c : text) out.push_back(uint8_t(std::strchr("ACGT", c) - "ACGT"));
    return out;
}

Legacy454Spot Spot(const std::string &text) {
    Legacy454Spot s;
    s.bases = Bases(text);
    s.quality.assign(text.size(), 30);
    s.signal = {100, 0, 200, 95};
    for (size_t i = 0; i < text.size(); ++i) s.position.push_back(uint16_t(3 * i + 1));
    return s;
}

class Legacy454Run : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_RC(0, ZAVMgrMakeRead(&mgr_)); }
    void TearDown() override {
        ZAVTableRelease(tbl_);
        ZAVMgrRelease(mgr_);
    }
    // The run with an "skey" of the names given (none: no index).
    void Open(const Legacy454Table &table, const std::vector<zav_testing::IndexKey> &names) {
        const std::string dir = tmp_ / ("run" + std::to_string(++made_));
        LegacyWrite454Table(dir, table);
        OpenDir(dir, names);
    }
    void OpenDir(const std::string &dir, const std::vector<zav_testing::IndexKey> &names) {
        if (!names.empty()) {
            zav_testing::TextIndexSpec idx;
            idx.keys = names;
            idx.first = names.front().id;
            idx.last = names.back().id + int64_t(names.back().span) - 1;
            idx.form = zav_testing::IndexForm::kDense;
            TestMakeTree(dir, {"idx/"});
            TestWriteFile(dir + "/idx/skey", zav_testing::TextIndexBytes(idx).bytes);
        }
        ZAVTableRelease(tbl_);
        tbl_ = nullptr;
        Capture log;  // the open's complaints, for the failure message
        LogLibWriterSet(CaptureWrite, &log);
        RC rc = ZAVMgrOpenTableRead(mgr_, &tbl_, "%s", dir.c_str());
        LogLibWriterSet(nullptr, nullptr);
        ASSERT_RC(0, rc) << log.text;
    }
    // The cell's elements of elem_bits each (8, 16 or 32), or its bytes.
    std::vector<int64_t> Cell(const char *name, uint32_t row, const char *type = nullptr,
                              unsigned elem_bits = 8, bool is_signed = false) {
        const ZAVColumn *col = nullptr;
        RC rc = ZAVTableOpenColumnRead(tbl_, &col, name, type);
        EXPECT_RC(0, rc) << name;
        std::vector<int64_t> out;
        if (rc != 0) return out;
        const void *base = nullptr;
        uint64_t boff = 0, bits = 0;
        rc = ZAVColumnRead(col, row, &base, &boff, &bits);
        ZAVColumnRelease(col);
        EXPECT_RC(0, rc) << name << " " << row;
        if (rc != 0 || bits == 0) return out;
        EXPECT_EQ(0u, boff % 8) << name;
        const uint8_t *p = static_cast<const uint8_t *>(base) + boff / 8;
        for (uint64_t i = 0; i < bits / elem_bits; ++i) {
            uint64_t v = 0;
            std::memcpy(&v, p + i * elem_bits / 8, elem_bits / 8);  // this machine's order
            if (is_signed && elem_bits < 64 && (v >> (elem_bits - 1)) != 0) v |= ~0ull << elem_bits;
            out.push_back(int64_t(v));
        }
        return out;
    }
    std::string Text(const char *name, uint32_t row) {
        std::string s;
        for (int64_t c : Cell(name, row)) s += char(c);
        return s;
    }
    // Looks up a name that no index can give; the index failures logged.
    size_t MissingIndexLogs(const char *name) {
        Capture log;
        LogLibWriterSet(CaptureWrite, &log);
        const LogLevel level = LogGetLevel();
        LogSetLevel(LogLevelErr);
        uint32_t id = 99;
        EXPECT_NE(0u, ZAVTableSpotIdByName(tbl_, &id, name));
        LogSetLevel(level);
        LogLibWriterSet(nullptr, nullptr);
        EXPECT_EQ(0u, id);
        size_t count = 0;
        for (size_t at = 0;
             (at = log.text.find("Failed to open index 'skey'", at)) != std::string::npos; ++at)
            ++count;
        return count;
    }
    std::vector<int64_t> I32(const char *name, uint32_t row) {
        return Cell(name, row, nullptr, 32, true);
    }
    std::vector<int64_t> U32(const char *name, uint32_t row) {
        return Cell(name, row, nullptr, 32);
    }

    TestTempDir tmp_;
    int made_ = 0;
    const ZAVMgr *mgr_ = nullptr;
    const ZAVTable *tbl_ = nullptr;
};

using V = std::vector<int64_t>;

TEST_F(Legacy454Run, NamesCoordinatesAndLabels) {
    Legacy454Table table;
    table.spots = {Spot("TCAG" + std::string(96, 'A')), Spot("TCAGCCGT")};
    ASSERT_NO_FATAL_FAILURE(Open(table, {{"E4G6AYK01DPNDM", 1, 1}, {"E4G6AYK02AAAAB", 2, 1}}));

    EXPECT_EQ("E4G6AYK01DPNDM", Text("NAME", 1));
    EXPECT_EQ("E4G6AYK02AAAAB", Text("NAME", 2));
    EXPECT_EQ(V{1405}, I32("X", 1));
    EXPECT_EQ(V{776}, I32("Y", 1));
    EXPECT_EQ(V{1}, I32("REGION", 1));
    EXPECT_EQ(V{2}, I32("REGION", 2));
    // Without a linker: adapter and fragment.
    EXPECT_EQ("AdapterFragment", Text("LABEL", 1));
    EXPECT_EQ((V{0, 7}), I32("LABEL_START", 1));
    EXPECT_EQ((V{7, 8}), U32("LABEL_LEN", 1));
    EXPECT_EQ(V{2}, Cell("NREADS", 1));

    Legacy454Table linked;
    linked.linker_sequence = kLinker;
    linked.spots = {Spot("TCAGA")};
    ASSERT_NO_FATAL_FAILURE(Open(linked, {{"E4G6AYK01DPNDM", 1, 1}}));
    EXPECT_EQ("AdapterMate1LinkerMate2", Text("LABEL", 1));
    EXPECT_EQ((V{0, 7, 12, 18}), I32("LABEL_START", 1));
    EXPECT_EQ((V{7, 5, 6, 5}), U32("LABEL_LEN", 1));
    EXPECT_EQ(V{4}, Cell("NREADS", 1));
}

// The read layouts come from the stored bases, whose legacy encoding the
// engine must resolve first.
TEST_F(Legacy454Run, ReadLayoutWithoutLinker) {
    Legacy454Table table;
    table.spots = {Spot("TCAG" + std::string(96, 'A')), Spot("TCAGCCGT")};
    ASSERT_NO_FATAL_FAILURE(Open(table, {{"E4G6AYK01DPNDM", 1, 1}}));
    EXPECT_EQ((V{0, 1}), Cell("READ_TYPE", 1));
    EXPECT_EQ((V{0, 4}), I32("READ_START", 1));
    EXPECT_EQ((V{4, 96}), U32("READ_LEN", 1));
    EXPECT_EQ((V{4, 4}), U32("READ_LEN", 2));
    EXPECT_EQ((V{0, 4, 4, 96}), Cell("READ_SEG", 1, nullptr, 16));
    EXPECT_EQ((V{0, 7, 7, 8}), Cell("LABEL_SEG", 1, nullptr, 16));
}

TEST_F(Legacy454Run, ReadLayoutWithLinker) {
    Legacy454Table table;
    table.linker_sequence = kLinker;
    table.spots = {Spot("TCAG" + std::string(30, 'A') + kLinker + std::string(22, 'C'))};
    ASSERT_NO_FATAL_FAILURE(Open(table, {{"E4G6AYK01DPNDM", 1, 1}}));
    EXPECT_EQ((V{0, 1, 0, 1}), Cell("READ_TYPE", 1));
    EXPECT_EQ((V{0, 4, 34, 78}), I32("READ_START", 1));
    EXPECT_EQ((V{4, 30, 44, 22}), U32("READ_LEN", 1));
}

// The packed descriptors: one 80-byte record per read, one 16-byte spot record.
TEST_F(Legacy454Run, Descriptors) {
    Legacy454Table table;
    table.spots = {Spot("TCAG" + std::string(96, 'A'))};
    ASSERT_NO_FATAL_FAILURE(Open(table, {{"E4G6AYK01DPNDM", 1, 1}}));
    EXPECT_EQ(80u * 2, Cell("READ_DESC", 1).size());
    EXPECT_EQ(16u, Cell("SPOT_DESC", 1).size());
}

TEST_F(Legacy454Run, SpotsFoundByName) {
    Legacy454Table table;
    table.spots = {Spot("TCAGA"), Spot("TCAGC"), Spot("TCAGG")};
    ASSERT_NO_FATAL_FAILURE(Open(
        table, {{"E4G6AYK01DPNDM", 1, 1}, {"E4G6AYK01DPNDN", 2, 1}, {"E4G6AYK02AAAAA", 3, 1}}));
    struct Case {
        const char *name;
        bool found;
        uint32_t id;
    } cases[] = {
        {"E4G6AYK01DPNDN", true, 2},
        {"E4G6AYK02AAAAA", true, 3},
        {"E4G6AYK01DPNDM", true, 1},
        {"E4G6AYK01DPNDX", false, 0},
    };
    for (const Case &c : cases) {
        uint32_t id = 99;
        RC rc = ZAVTableSpotIdByName(tbl_, &id, c.name);
        EXPECT_EQ(c.found, rc == 0) << c.name;
        EXPECT_EQ(c.id, id) << c.name;
    }
}

TEST_F(Legacy454Run, MissingIndexLogsPerAlternative) {
    Legacy454Table table;
    table.spots = {Spot("TCAGA")};
    ASSERT_NO_FATAL_FAILURE(Open(table, {}));
    // Only the lookup without prefix applies: 454 has none.
    EXPECT_EQ(1u, MissingIndexLogs("E4G6AYK01DPNDM"));
}

// Illumina of the oldest layout, one channel per base: names, coordinates
// and lookups come from the packed keys of "skey" alone.
class LegacyIlluminaRun : public Legacy454Run {
protected:
    void OpenIllumina(const std::string &prefix, const std::vector<zav_testing::IndexKey> &names,
                      uint64_t spots = 2) {
        const std::string dir = tmp_ / ("illumina" + std::to_string(++made_));
        std::vector<zav_testing::MetaNode> meta = {
            {"PLATFORM", "SOLEXA", {}, {}},
            {"NUMBER_PRB_CHANNELS", zav_testing::NodeNumber(1, 1), {}, {}},
            {".seq", TestU64(spots), {}, {}}};
        if (!prefix.empty()) meta.push_back({"SLX_PREFIX", prefix, {}, {}});
        zav_testing::WriteLegacyTable(dir, meta, {});
        OpenDir(dir, names);
    }
    // Names, coordinates and lookups of the packed keys, behind the prefix.
    void CheckPackedKeys(const std::string &prefix) {
        EXPECT_EQ(prefix + ":6:73:61:2465", Text("NAME", 1));
        EXPECT_EQ(prefix + ":6:73:941:1973", Text("NAME", 2));
        EXPECT_EQ(V{61}, I32("X", 1));
        EXPECT_EQ(V{2465}, I32("Y", 1));
        EXPECT_EQ(V{73}, I32("TILE", 1));
        EXPECT_EQ(V{6}, I32("LANE", 1));
        EXPECT_EQ(V{941}, I32("X", 2));
        EXPECT_EQ(V{1973}, I32("Y", 2));

        // The query is packed the same way, behind the table's prefix.
        uint32_t id = 99;
        EXPECT_RC(0, ZAVTableSpotIdByName(tbl_, &id, (prefix + ":6:73:941:1973").c_str()));
        EXPECT_EQ(2u, id);
        EXPECT_RC(0, ZAVTableSpotIdByName(tbl_, &id, (prefix + ":6:73:61:2465").c_str()));
        EXPECT_EQ(1u, id);
        EXPECT_NE(0u, ZAVTableSpotIdByName(tbl_, &id, (prefix + ":6:73:61:2466").c_str()));
        EXPECT_EQ(0u, id);
    }
};

TEST_F(LegacyIlluminaRun, PackedKeysBehindAPrefix) {
    ASSERT_NO_FATAL_FAILURE(OpenIllumina("SLX", {{"604903D9A1", 1, 1}, {"60493AD7B5", 2, 1}}));
    CheckPackedKeys("SLX");
}

TEST_F(LegacyIlluminaRun, MissingIndexLogsPerAlternative) {
    ASSERT_NO_FATAL_FAILURE(OpenIllumina("SLX", {}));
    // The packed lookup behind the prefix, then the plain one.
    EXPECT_EQ(2u, MissingIndexLogs("SLX:6:73:61:2465"));
}

// Without SLX_PREFIX the prefix is an empty constant, which the engine must
// hand to row functions as an empty row.
TEST_F(LegacyIlluminaRun, PackedKeysWithoutPrefix) {
    ASSERT_NO_FATAL_FAILURE(OpenIllumina("", {{"604903D9A1", 1, 1}, {"60493AD7B5", 2, 1}}));
    CheckPackedKeys("");
}

// The read layout from the stored bases' length and the READ_n nodes; the
// stored bases' legacy encoding must be resolved by the engine first, and the
// constant read count handed to the row function as a row.
TEST_F(LegacyIlluminaRun, ReadLayouts) {
    struct Case {
        const char *what;
        std::vector<zav_testing::MetaNode> metadata;
        V types, starts, lens;
    } cases[] = {
        {"no NREADS: one read covering the spot", {}, {1}, {0}, {50}},
        {"READ_n nodes",
         {{"NREADS", std::string(1, '\x02'), {}, {}},
          {"READ_0", "T|25|x", {}, {}},
          {"READ_1", "B|36|x", {}, {}}},
         {0, 1},
         {0, 25},
         {25, 25}},
        {"NREADS without nodes: equal reads",
         {{"NREADS", std::string(1, '\x02'), {}, {}}},
         {1, 1},
         {0, 25},
         {25, 25}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LegacyIlluminaTable table;
        table.metadata = c.metadata;
        table.spots = {std::vector<uint8_t>(50, 1)};
        const std::string dir = tmp_ / ("illumina" + std::to_string(++made_));
        LegacyWriteIlluminaTable(dir, table);
        ASSERT_NO_FATAL_FAILURE(OpenDir(dir, {{"604903D9A1", 1, 1}}));
        EXPECT_EQ(V(50, 1), Cell("READ", 1, "PLOVA:2na:bin"));
        EXPECT_EQ(V{50}, U32("SPOT_LEN", 1));
        EXPECT_EQ(c.types, Cell("READ_TYPE", 1));
        EXPECT_EQ(c.starts, I32("READ_START", 1));
        EXPECT_EQ(c.lens, U32("READ_LEN", 1));
    }
}

}  // namespace
