// The stored columns of the 454 table of the oldest layout read through
// ZAVTable, and dumped by the program: bases, qualities, signals, clips and
// positions of random spots must come back as they were encoded, with the
// legacy records plain and wrapped in zlib; the second layout's stored
// positions repaired.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "domain/manager.h"
#include "domain/zav_table.h"
#include "runtime/log.h"
#include "testing/legacy_454v1_run.h"
#include "testing/legacy_column_writer.h"
#include "testsupport/capture_writer.h"
#include "testsupport/rc_expect.h"
#include "testsupport/temp_dir.h"

namespace {

using V = std::vector<int64_t>;

// Spots of the given lengths: random bases, qualities (some above the
// escape), signals (some escaped, all within I16), clips and positions
// rising by up to 255.
Legacy454Table RandomTable(uint32_t seed, const std::vector<size_t> &lengths) {
    std::mt19937 gen(seed);
    auto below = [&gen](uint32_t n) { return uint32_t(gen() % n); };
    Legacy454Table table;
    for (size_t len : lengths) {
        Legacy454Spot s;
        uint16_t pos = 0;
        for (size_t i = 0; i < len; ++i) {
            s.bases.push_back(uint8_t(below(4)));
            s.quality.push_back(uint8_t(below(8) == 0 ? 99 + below(157) : below(99)));
            pos = uint16_t(pos + (below(4) == 0 ? below(256) : below(8)));
            s.position.push_back(pos);
        }
        const size_t flows = 1 + below(600);
        for (size_t i = 0; i < flows; ++i)
            s.signal.push_back(uint16_t(below(6) == 0 ? below(32768) : below(511)));
        s.clip_adapter_left = uint16_t(below(10));
        s.clip_adapter_right = uint16_t(below(2) == 0 ? 0 : below(uint32_t(len) + 1));
        s.clip_quality_left = uint16_t(1 + below(20));
        s.clip_quality_right = uint16_t(below(uint32_t(len) + 1));
        table.spots.push_back(s);
    }
    return table;
}

// The bases as text: a quality of 0 marks a base unknown.
std::string BaseText(const Legacy454Spot &s) {
    std::string text;
    for (size_t i = 0; i < s.bases.size(); ++i)
        text += s.quality[i] == 0 ? 'N' : "ACGT"[s.bases[i]];
    return text;
}

template <typename T>
V Widen(const std::vector<T> &values) {
    return V(values.begin(), values.end());
}

class Legacy454Columns : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_RC(0, ZAVMgrMakeRead(&mgr_)); }
    void TearDown() override {
        ZAVTableRelease(tbl_);
        ZAVMgrRelease(mgr_);
    }
    void Open(const std::string &dir) {
        ZAVTableRelease(tbl_);
        tbl_ = nullptr;
        Capture log;  // the open's complaints, for the failure message
        LogLibWriterSet(CaptureWrite, &log);
        RC rc = ZAVMgrOpenTableRead(mgr_, &tbl_, "%s", dir.c_str());
        LogLibWriterSet(nullptr, nullptr);
        ASSERT_RC(0, rc) << log.text;
    }
    // The cell as elements of elem_bits each (8, 16 or 32), in this
    // machine's order, of the column's type given (nullptr: the default).
    V Cell(const char *name, uint32_t row, const char *type, unsigned elem_bits, bool is_signed) {
        const ZAVColumn *col = nullptr;
        RC rc = ZAVTableOpenColumnRead(tbl_, &col, name, type);
        EXPECT_RC(0, rc) << name << " " << (type ? type : "(default)");
        V out;
        if (rc != 0) return out;
        const void *base = nullptr;
        uint64_t boff = 0, bits = 0;
        rc = ZAVColumnRead(col, row, &base, &boff, &bits);
        ZAVColumnRelease(col);
        EXPECT_RC(0, rc) << name << " " << row;
        if (rc != 0 || bits == 0) return out;
        EXPECT_EQ(0u, boff % 8) << name;
        EXPECT_EQ(0u, bits % elem_bits) << name;
        const uint8_t *p = static_cast<const uint8_t *>(base) + boff / 8;
        for (uint64_t i = 0; i < bits / elem_bits; ++i) {
            uint64_t v = 0;
            std::memcpy(&v, p + i * elem_bits / 8, elem_bits / 8);
            if (is_signed && (v >> (elem_bits - 1)) != 0) v |= ~0ull << elem_bits;
            out.push_back(int64_t(v));
        }
        return out;
    }
    std::string Text(const char *name, uint32_t row) {
        std::string s;
        for (int64_t c : Cell(name, row, nullptr, 8, false)) s += char(c);
        return s;
    }

    TestTempDir tmp_;
    const ZAVMgr *mgr_ = nullptr;
    const ZAVTable *tbl_ = nullptr;
};

TEST_F(Legacy454Columns, StoredColumnsReadAsEncoded) {
    for (bool zlib : {false, true}) {
        SCOPED_TRACE(zlib ? "zlib" : "plain");
        Legacy454Table table = RandomTable(zlib ? 454 : 4540, {1, 7, 0, 100, 333, 1200, 64});
        table.zlib = zlib;
        const std::string dir = tmp_ / (zlib ? "zlib" : "plain");
        LegacyWrite454Table(dir, table);
        ASSERT_NO_FATAL_FAILURE(Open(dir));

        for (uint32_t row = 1; row <= table.spots.size(); ++row) {
            SCOPED_TRACE(row);
            const Legacy454Spot &s = table.spots[row - 1];
            EXPECT_EQ(BaseText(s), Text("READ", row));
            EXPECT_EQ(Widen(s.bases), Cell("READ", row, "PLOVA:2na:bin", 8, false));
            EXPECT_EQ(Widen(s.quality), Cell("QUALITY", row, nullptr, 8, false));
            EXPECT_EQ(Widen(s.signal), Cell("SIGNAL", row, nullptr, 16, true));
            // Positions and clips: 1-based 32-bit by default, and as stored.
            EXPECT_EQ(Widen(s.position), Cell("POSITION", row, nullptr, 32, true));
            EXPECT_EQ(Widen(s.position), Cell("POSITION", row, "U16", 16, false));
            struct Clip {
                const char *name;
                uint16_t value;
            } clips[] = {
                {"CLIP_ADAPTER_LEFT", s.clip_adapter_left},
                {"CLIP_ADAPTER_RIGHT", s.clip_adapter_right},
                {"CLIP_QUALITY_LEFT", s.clip_quality_left},
                {"CLIP_QUALITY_RIGHT", s.clip_quality_right},
            };
            for (const Clip &c : clips) {
                EXPECT_EQ(V{c.value}, Cell(c.name, row, nullptr, 32, true)) << c.name;
                EXPECT_EQ(V{c.value}, Cell(c.name, row, "U16", 16, false)) << c.name;
            }
        }
    }
}

// The second layout stored positions modulo 256 (and some with a stray high
// byte): each row's are raised by 256s to be non-decreasing, a value above
// 32,767 first cut to its low byte. Each row starts afresh.
TEST_F(Legacy454Columns, SecondLayoutPositionsRepaired) {
    struct Case {
        std::vector<uint16_t> stored;
        V repaired;
    } cases[] = {
        {{10, 250, 4, 7, 300}, {10, 250, 260, 263, 300}},
        {{40000, 65, 10}, {64, 65, 266}},  // not raised by the row before
        {{300, 40000, 1}, {300, 320, 513}},
        {{32767, 32768}, {32767, 32768}},  // 32,767 kept; 32,768 cut to 0, then raised
        {{5, 5, 4}, {5, 5, 260}},
        {{}, {}},
    };
    Legacy454V1Table table;
    for (const Case &c : cases) {
        Legacy454V1Spot s;
        s.bases.assign(c.stored.size(), 0);
        s.quality.assign(c.stored.size(), 30);
        s.signal = {1};
        s.position = c.stored;
        s.read_type = {0, 1};
        s.read_seg = {{0, 0}, {0, uint16_t(c.stored.size())}};
        table.spots.push_back(s);
    }
    const std::string dir = tmp_ / "v1";
    LegacyWrite454V1Table(dir, table);
    ASSERT_NO_FATAL_FAILURE(Open(dir));
    for (uint32_t row = 1; row <= std::size(cases); ++row) {
        SCOPED_TRACE(row);
        const V &want = cases[row - 1].repaired;
        EXPECT_EQ(want, Cell("POSITION", row, nullptr, 32, true));
        EXPECT_EQ(want, Cell("POSITION", row, "U16", 16, false));
        V zero;
        for (int64_t p : want) zero.push_back(p - 1);
        EXPECT_EQ(zero, Cell("POSITION", row, "PLOVA:coord:zero", 32, true));
    }
}

// The program's rows for the same kind of table, worked out from the inputs.
std::string Quote(const std::string &arg) {
    std::string quoted = "'";
    for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

template <typename T>
std::string Joined(const std::vector<T> &values) {
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) text += (i ? "," : "") + std::to_string(values[i]);
    return text;
}

TEST_F(Legacy454Columns, DumpedByTheProgram) {
    Legacy454Table table = RandomTable(21, {9, 5});
    table.spots[1].quality[2] = 0;  // an unknown base
    const std::string dir = tmp_ / "run";
    LegacyWrite454Table(dir, table);

    const std::string out = tmp_ / "stdout";
    const std::string command = Quote(ZAV_DUMP_PATH) + " " + Quote(dir) +
                                " READ QUALITY SIGNAL POSITION CLIP_QUALITY_LEFT >" + Quote(out) +
                                " 2>/dev/null </dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    std::ifstream in(out, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();

    std::string expected;
    for (size_t i = 0; i < table.spots.size(); ++i) {
        const Legacy454Spot &s = table.spots[i];
        const std::string row = std::to_string(i + 1) + ". ";
        expected += row + "READ: " + BaseText(s) + "\n";
        expected += row + "QUALITY: " + Joined(s.quality) + "\n";
        expected += row + "SIGNAL: " + Joined(s.signal) + "\n";
        expected += row + "POSITION: " + Joined(s.position) + "\n";
        expected += row + "CLIP_QUALITY_LEFT: " + std::to_string(s.clip_quality_left) + "\n";
    }
    EXPECT_EQ(expected, got.str());
}

}  // namespace
