// Current-layout runs whose physical columns are stored in their real
// encodings, read through the linker, the transforms and the domain
// functions: the stored forms checked against the decoders one by one, then
// the platform tables dumped by the zav-dump program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "domain/manager.h"
#include "domain/zav_table.h"
#include "runtime/log.h"
#include "testing/float_column_writer.h"
#include "testing/layout_runs.h"
#include "testing/table_writer.h"
#include "testsupport/capture_writer.h"
#include "testsupport/rc_expect.h"
#include "testsupport/temp_dir.h"

namespace {

using zav_testing::ColumnEncoding;
using zav_testing::EncodedColumn;
using zav_testing::EncodedRows;

class EncodedRun : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_RC(0, ZAVMgrMakeRead(&mgr_)); }
    void TearDown() override {
        ZAVTableRelease(tbl_);
        ZAVMgrRelease(mgr_);
    }
    void Open(const std::string &schema, const std::string &decl,
              const std::vector<EncodedColumn> &columns,
              const std::vector<zav_testing::MetaNode> &extra = {},
              const std::function<void(const std::string &)> &amend = {}) {
        const std::string dir = std::filesystem::path(tmp_.path()) / "run";
        zav_testing::WriteEncodedRun(dir, schema, decl, columns, extra);
        if (amend) amend(dir);
        Capture log;
        LogLibWriterSet(CaptureWrite, &log);
        RC rc = ZAVMgrOpenTableRead(mgr_, &tbl_, "%s", dir.c_str());
        LogLibWriterSet(nullptr, nullptr);
        ASSERT_RC(0, rc) << log.text;
    }
    // The cell's elements of elem_bits each, in this machine's order.
    std::vector<uint64_t> Cell(const char *name, uint32_t row, unsigned elem_bits) {
        const ZAVColumn *col = nullptr;
        Capture log;
        LogLibWriterSet(CaptureWrite, &log);
        RC rc = ZAVTableOpenColumnRead(tbl_, &col, name, nullptr);
        std::vector<uint64_t> out;
        const void *base = nullptr;
        uint64_t boff = 0, bits = 0;
        if (rc == 0) rc = ZAVColumnRead(col, row, &base, &boff, &bits);
        LogLibWriterSet(nullptr, nullptr);
        ZAVColumnRelease(col);
        EXPECT_RC(0, rc) << name << " " << row << "\n" << log.text;
        if (rc != 0) return out;
        EXPECT_EQ(0u, bits % elem_bits) << name;
        const uint8_t *p = static_cast<const uint8_t *>(base);
        for (uint64_t i = 0; i < bits / elem_bits; ++i) {
            uint64_t v = 0;
            if (elem_bits % 8 == 0) {
                std::memcpy(&v, p + (boff + i * elem_bits) / 8, elem_bits / 8);
            } else {
                for (unsigned b = 0; b < elem_bits; ++b) {
                    const uint64_t at = boff + i * elem_bits + b;
                    v = v << 1 | ((p[at / 8] >> (7 - at % 8)) & 1);
                }
            }
            out.push_back(v);
        }
        return out;
    }

    TestTempDir tmp_;
    const ZAVMgr *mgr_ = nullptr;
    const ZAVTable *tbl_ = nullptr;
};

// Each encoding's stored form read back through its decoder, in blobs of
// one and of several rows, with rows of different lengths and empty ones.
TEST_F(EncodedRun, EachEncodingReadsBackWhatWasWritten) {
    struct Case {
        const char *name;
        const char *type;
        const char *expr;
        uint32_t bits;
        ColumnEncoding encoding;
        EncodedRows rows;
    };
    const std::vector<Case> cases = {
        {"ZA", "U8", "< U8 > zip_encoding#1", 8, ColumnEncoding::kZip, {{1, 2, 3}, {}, {255}}},
        {"ZB",
         "U16",
         "< U16 > zip_encoding#1",
         16,
         ColumnEncoding::kZip,
         {{0x1234}, {0xffff, 0}, {7}}},
        // Minimum 0x0102: the low plane alone differs, the high one is zero.
        {"IA",
         "U32",
         "< U32 > izip_encoding#1",
         32,
         ColumnEncoding::kIzip,
         {{0x0102, 0x0105}, {0x0180}, {}}},
        {"IB",
         "U64",
         "< U64 > izip_encoding#1",
         64,
         ColumnEncoding::kIzip,
         {{1ull << 40}, {5}, {0xffffffffffffffffull}}},
        // Negative minimum: sign-extended arg.
        {"IS",
         "I16",
         "< I16 > izip_encoding#1",
         16,
         ColumnEncoding::kIzipSigned,
         {{uint16_t(-300), 2}, {uint16_t(-1)}, {300}}},
        // All rows the same: no plane at all is stored.
        {"IC", "U8", "< U8 > izip_encoding#1", 8, ColumnEncoding::kIzip, {{9, 9}, {9}, {9}}},
        {"BL",
         "bool",
         "bool_encoding#1",
         8,
         ColumnEncoding::kBool,
         {{1, 0, 1}, {0, 1, 1, 0}, {1, 1, 0, 1, 1}, {1, 1, 1}}},
    };
    std::string schema =
        "version 1;\ntable t:enc#1 {\n"
        "  column U64 SPOT_COUNT = .SPOT_COUNT; physical U64 .SPOT_COUNT = SPOT_COUNT;\n";
    std::vector<EncodedColumn> columns;
    // A row long enough that every encoder's output is smaller than its
    // input, so that the blob holds the encoded form rather than the input.
    auto long_row = [](uint64_t base, uint64_t modulus) {
        std::vector<uint64_t> row;
        for (uint64_t i = 0; i < 300; ++i) row.push_back(base + i % modulus);
        return row;
    };
    for (Case c : cases) {
        if (std::string(c.name) != "IC")
            c.rows.push_back(c.encoding == ColumnEncoding::kBool ? long_row(0, 2)
                                                                 : long_row(c.rows[0][0], 7));
        schema += std::string("  column ") + c.type + " " + c.name + " = ." + c.name + ";\n";
        schema +=
            std::string("  physical column ") + c.expr + " ." + c.name + " = " + c.name + ";\n";
        columns.push_back({c.name, c.type, c.expr, c.bits, c.encoding, c.rows, 0});
        // The same rows one per blob.
        EncodedColumn one = columns.back();
        one.name += "_1";
        one.rows_per_blob = 1;
        schema += std::string("  column ") + c.type + " " + one.name + " = ." + one.name + ";\n";
        schema +=
            std::string("  physical column ") + c.expr + " ." + one.name + " = " + one.name + ";\n";
        columns.push_back(one);
    }
    schema += "}\n";
    std::vector<EncodedColumn> stored = columns;
    stored.push_back({"SPOT_COUNT", "U64", "", 64, ColumnEncoding::kRaw, {{3}}, 0});
    ASSERT_NO_FATAL_FAILURE(Open(schema, "t:enc#1", stored));
    for (const EncodedColumn &c : columns) {
        const uint64_t mask = c.elem_bits == 64 ? ~0ull : (1ull << c.elem_bits) - 1;
        for (uint32_t r = 0; r < c.rows.size(); ++r) {
            std::vector<uint64_t> want = c.rows[r];
            for (uint64_t &v : want) v &= mask;
            EXPECT_EQ(want, Cell(c.name.c_str(), r + 1, c.elem_bits)) << c.name << " row " << r + 1;
        }
    }
}

// Blobs built by hand, deflate streams as stored blocks, read through the
// decoders: a writer and a reader by the same hands could agree on one
// mistake.
TEST_F(EncodedRun, HandBuiltBlobsDecode) {
    const std::vector<uint8_t> izip = {
        0x80, 0x0A, 0x02,              // version 2, form 0: header chain 10 bytes, page map 2
        0x00,                          // chain version
        0x00, 0x01,                    // frame: flags 0, version 1
        0x00, 0x04,                    // format 0, source size 4 bytes
        0x01, 0x01,                    // one op, one arg
        0x01,                          // op: the planes stored (the low one)
        0x82, 0x05,                    // arg: minimum 261
        0x00, 0x02,                    // page map: one row of 2 elements
        0x01, 0x02, 0x00, 0xFD, 0xFF,  // last stored block of 2 bytes
        0x00, 0x02,                    // the low plane: 261 + 0, 261 + 2
    };
    const std::vector<uint8_t> zip = {
        0x80, 0x08, 0x02,              // header chain 8 bytes, page map 2
        0x00,                          // chain version
        0x00, 0x02,                    // frame: flags 0, version 2 (a partial last byte)
        0x00, 0x01,                    // format 0, source size 1 byte
        0x00, 0x01,                    // no ops, one arg
        0x03,                          // arg: 3 bits used in the last byte
        0x00, 0x03,                    // page map: one row of 3 elements
        0x01, 0x01, 0x00, 0xFE, 0xFF,  // last stored block of 1 byte
        0xA0,                          // bits 1 0 1
    };
    // The izip blob whose page map claims a third element it never decodes.
    std::vector<uint8_t> too_long = izip;
    too_long[14] = 0x03;
    const std::vector<uint8_t> as_is = {
        0x80, 0x07, 0x02,  // header chain 7 bytes, page map 2
        0x00,              // chain version
        0x01, 0x01,        // frame: flags 1 (stored as it is), version 1
        0x00, 0x02,        // format 0, source size 2
        0x00, 0x00,        // no ops, no args
        0x00, 0x02,        // page map: one row of 2 elements
        0x07, 0x09,        // the elements themselves
    };
    // Written with any rows, then each blob replaced by the hand-built one.
    const std::vector<EncodedColumn> columns = {
        {"IZ", "U16", "< U16 > izip_encoding#1", 16, ColumnEncoding::kRaw, {{0, 0}}, 0},
        {"BL", "bool", "bool_encoding#1", 8, ColumnEncoding::kRaw, {{0, 0, 0}}, 0},
        {"RAW", "U8", "< U8 > zip_encoding#1", 8, ColumnEncoding::kRaw, {{0, 0}}, 0},
        {"LONG", "U16", "< U16 > izip_encoding#1", 16, ColumnEncoding::kRaw, {{0, 0}}, 0},
        {"SPOT_COUNT", "U64", "", 64, ColumnEncoding::kRaw, {{1}}, 0},
    };
    const std::vector<std::pair<const char *, const std::vector<uint8_t> *>> blobs = {
        {"IZ", &izip}, {"BL", &zip}, {"RAW", &as_is}, {"LONG", &too_long}};
    const std::string schema =
        "version 1;\ntable t:hand#1 {\n"
        "  column U64 SPOT_COUNT = .SPOT_COUNT; physical U64 .SPOT_COUNT = SPOT_COUNT;\n"
        "  column U16 IZ = .IZ; physical column < U16 > izip_encoding#1 .IZ = IZ;\n"
        "  column bool BL = .BL; physical column bool_encoding#1 .BL = BL;\n"
        "  column U8 RAW = .RAW; physical column < U8 > zip_encoding#1 .RAW = RAW;\n"
        "  column U16 LONG = .LONG; physical column < U16 > izip_encoding#1 .LONG = LONG;\n"
        "}\n";
    ASSERT_NO_FATAL_FAILURE(Open(schema, "t:hand#1", columns, {}, [&](const std::string &dir) {
        for (const auto &[name, bytes] : blobs) {
            TestColumnSpec col;
            col.blobs = {TestBlob{1, 1, std::string(bytes->begin(), bytes->end())}};
            col.idx0 = {0};
            TestWriteColumn(dir + "/col/" + name, col);
        }
    }));
    EXPECT_EQ((std::vector<uint64_t>{261, 263}), Cell("IZ", 1, 16));
    EXPECT_EQ((std::vector<uint64_t>{1, 0, 1}), Cell("BL", 1, 8));
    EXPECT_EQ((std::vector<uint64_t>{7, 9}), Cell("RAW", 1, 8));

    const ZAVColumn *col = nullptr;
    ASSERT_RC(0, ZAVTableOpenColumnRead(tbl_, &col, "LONG", nullptr));
    const void *base = nullptr;
    uint64_t boff = 0, bits = 0;
    Capture log;
    LogLibWriterSet(CaptureWrite, &log);
    EXPECT_RC(RC(rcWEX, rcFunction, rcExecuting, rcData, rcCorrupt),
              ZAVColumnRead(col, 1, &base, &boff, &bits));
    LogLibWriterSet(nullptr, nullptr);
    ZAVColumnRelease(col);
}

// The float writer's payload against values worked out by hand: exponent
// bytes (biased exponent plus 1), then the sign-and-fraction fields packed
// from the most significant bit.
TEST(FzipWriter, EncodesAsWorkedByHand) {
    struct Case {
        const char *what;
        std::vector<float> values;
        uint32_t mantissa;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        // 0.75 = 0.11b: one bit keeps 0.5 or 1.0, equally near: the tie
        // keeps 0.5 (exponent 0 + 127, field: sign 0).
        {"tie keeps", {0.75f}, 1, {0x7F, 0x00}},
        // 0.8 is nearer 1.0: carried into exponent 1 + 127.
        {"round up carries", {0.8f}, 1, {0x80, 0x00}},
        {"sign only", {-2.0f}, 1, {0x81, 0x80}},
        {"zeros", {0.0f, -0.0f}, 3, {0x00, 0x00, 0x00}},
        // 1, -2, 0, 3 in ten bits: fields 000 0000000, 10 0000 0000,
        // 0000000000, 01 0000 0000.
        {"ten bits",
         {1.0f, -2.0f, 0.0f, 3.0f},
         10,
         {0x80, 0x81, 0x00, 0x81, 0x00, 0x20, 0x00, 0x01, 0x00}},
        // 3 values, 5 bits: 15 field bits in 2 bytes; 1.5 = 0.11b x 2^1,
        // fraction 1000, 1.25: 0100, -1.75: sign and 1100.
        {"three of five bits", {1.5f, 1.25f, -1.75f}, 5, {0x80, 0x80, 0x80, 0x41, 0x38}},
        // 2049, 2050, 2051 in ten bits: 2048, 2048 (tie), 2052.
        {"ties keep, more rounds up",
         {2049, 2050, 2051},
         10,
         {0x8B, 0x8B, 0x8B, 0x00, 0x00, 0x00, 0x04}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.bytes, zav_testing::FzipEncodedBytes(c.values, c.mantissa)) << c.what;
    EXPECT_EQ(2048.0f, zav_testing::FzipRound(2050, 10));
    EXPECT_EQ(2052.0f, zav_testing::FzipRound(2051, 10));
    EXPECT_EQ(0.0999755859375f, zav_testing::FzipRound(0.1f, 10));
}

// A noise blob built by hand, its deflate stream one stored block, read
// through the four-channel noise encoding.
TEST_F(EncodedRun, HandBuiltFzipBlobDecodes) {
    const std::vector<uint8_t> noise = {
        0x80, 0x09, 0x02,              // version 2, form 0: header chain 9 bytes, page map 2
        0x00,                          // chain version
        0x00, 0x00,                    // frame: flags 0, version 0
        0x00, 0x10,                    // format 0, source size 16 bytes (4 values)
        0x01, 0x01,                    // one op, one arg
        0x00,                          // op 0
        0x0A,                          // arg: 10 mantissa bits
        0x00, 0x01,                    // page map: one row of 1 element
        0x01, 0x09, 0x00, 0xF6, 0xFF,  // last stored block of 9 bytes
        0x80, 0x81, 0x00, 0x81,        // exponent bytes of 1, -2, 0, 3
        0x00, 0x20, 0x00, 0x01, 0x00,  // fields: 0, sign, 0, fraction 1 (then padding)
    };
    const std::vector<EncodedColumn> columns = {
        {"NOISE",
         "ORVA:fsamp4",
         "ORVA:ZAV:Illumina:encoding:NOISE#2",
         8,
         ColumnEncoding::kRaw,
         {{0}},
         0},
        {"SPOT_COUNT", "U64", "", 64, ColumnEncoding::kRaw, {{1}}, 0},
    };
    const std::string schema =
        "version 1;\ntable t:noise#1 {\n"
        "  column U64 SPOT_COUNT = .SPOT_COUNT; physical U64 .SPOT_COUNT = SPOT_COUNT;\n"
        "  column ORVA:fsamp4 NOISE = .NOISE;\n"
        "  physical column ORVA:ZAV:Illumina:encoding:NOISE#2 .NOISE = NOISE;\n"
        "}\n";
    ASSERT_NO_FATAL_FAILURE(Open(schema, "t:noise#1", columns, {}, [&](const std::string &dir) {
        zav_testing::WriteStoredColumn(dir, "NOISE", "ORVA:fsamp4",
                                       "ORVA:ZAV:Illumina:encoding:NOISE#2", noise, 1);
    }));
    const std::vector<uint64_t> cell = Cell("NOISE", 1, 32);
    std::vector<float> got;
    for (uint64_t v : cell) {
        float f = 0;
        const uint32_t u = uint32_t(v);
        std::memcpy(&f, &u, sizeof f);
        got.push_back(f);
    }
    EXPECT_EQ((std::vector<float>{1.0f, -2.0f, 0.0f, 3.0f}), got);
}

// The generic float encoding with its mantissa constant, rows of different
// lengths and an empty one: each value reads back as the writer rounded it.
TEST_F(EncodedRun, FzipColumnReadsBackRounded) {
    const zav_testing::FloatRows rows = {
        {1.5f, -0.375f, 1000.3f, 4097.0f, 4099.0f}, {}, {-65536.0f, 0.0f, 3.14159f}};
    const std::vector<EncodedColumn> columns = {
        {"SPOT_COUNT", "U64", "", 64, ColumnEncoding::kRaw, {{3}}, 0},
    };
    const std::string schema =
        "version 1;\ntable t:fzip#1 {\n"
        "  column U64 SPOT_COUNT = .SPOT_COUNT; physical U64 .SPOT_COUNT = SPOT_COUNT;\n"
        "  column F32 F = .F;\n"
        "  physical column < F32 > fzip_encoding#1 < 12 > .F = F;\n"
        "}\n";
    ASSERT_NO_FATAL_FAILURE(Open(schema, "t:fzip#1", columns, {}, [&](const std::string &dir) {
        zav_testing::WriteStoredColumn(dir, "F", "F32", "< F32 > fzip_encoding#1 < 12 >",
                                       zav_testing::FzipEncodedBlob(rows, 1, 12), 3);
    }));
    // Twelve bits: 4097 and 4099 (13 bits) drop a last 1, a tie, kept as
    // 4096 and 4098; 1000.3 keeps two fraction bits, 1000.25; 3.14159 =
    // 11.0010010000|1111... rounds up to 11.0010010001b = 3.1416015625.
    const std::vector<std::vector<float>> want = {
        {1.5f, -0.375f, 1000.25f, 4096.0f, 4098.0f}, {}, {-65536.0f, 0.0f, 3.1416015625f}};
    for (uint32_t r = 0; r < rows.size(); ++r) {
        std::vector<float> got;
        for (uint64_t v : Cell("F", r + 1, 32)) {
            float f = 0;
            const uint32_t u = uint32_t(v);
            std::memcpy(&f, &u, sizeof f);
            got.push_back(f);
        }
        EXPECT_EQ(want[r], got) << "row " << r + 1;
        for (size_t i = 0; i < rows[r].size(); ++i)
            EXPECT_EQ(zav_testing::FzipRound(rows[r][i], 12), want[r][i]) << r << " " << i;
    }
}

// A four-channel blob built by hand: one merged blob of two fzip parts,
// channel 0 of the one base in 14 bits and channels 1 to 3 in 10, each part
// with its own page map and header chain, read through the signal encoding.
TEST_F(EncodedRun, HandBuiltMergedSignalDecodes) {
    const std::vector<uint8_t> signal = {
        0x80, 0x13, 0x00,              // version 2, form 0: header chain 19 bytes, no page map
        0x00,                          // chain version
        0x00, 0x01,                    // frame: flags 0, version 1
        0x00, 0x00,                    // format 0, source size 0
        0x00, 0x0A,                    // no ops, ten args
        0x02, 0x02,                    // two parts, two page maps
        0x00, 0x01,                    // part 0 has map 0, part 1 map 1
        0x02, 0x02,                    // page-map sizes
        0x09, 0x09,                    // header-chain sizes
        0x80, 0x40,                    // part 0: 64 data bits
        0x80, 0x60,                    // part 1: 96 data bits
        0x00, 0x01,                    // page map 0: one row of 1 element
        0x00, 0x01,                    // page map 1: the same
        0x00,                          // part 0 chain version
        0x00, 0x00,                    //   frame: flags 0, version 0
        0x00, 0x04,                    //   format 0, source size 4 bytes (one value)
        0x01, 0x01,                    //   one op, one arg
        0x00, 0x0E,                    //   op 0, arg: 14 mantissa bits
        0x00,                          // part 1 chain version
        0x00, 0x00,                    //   frame: flags 0, version 0
        0x00, 0x0C,                    //   format 0, source size 12 bytes (three values)
        0x01, 0x01,                    //   one op, one arg
        0x00, 0x0A,                    //   op 0, arg: 10 mantissa bits
        0x01, 0x03, 0x00, 0xFC, 0xFF,  // part 0: last stored block of 3 bytes
        0x80, 0x00, 0x00,              //   exponent of 1, its 14-bit field 0
        0x01, 0x07, 0x00, 0xF8, 0xFF,  // part 1: last stored block of 7 bytes
        0x81, 0x00, 0x81,              //   exponents of -2, 0, 3
        0x80, 0x00, 0x04, 0x00,        //   fields: sign, 0, fraction 1 (then padding)
    };
    const std::vector<EncodedColumn> columns = {
        {"S",
         "ORVA:ZAV:swapped_fsamp4",
         "ORVA:ZAV:ABI:encoding:SIGNAL#2",
         8,
         ColumnEncoding::kRaw,
         {{0}},
         0},
        {"SPOT_COUNT", "U64", "", 64, ColumnEncoding::kRaw, {{1}}, 0},
    };
    const std::string schema =
        "version 1;\ntable t:merged#1 {\n"
        "  column U64 SPOT_COUNT = .SPOT_COUNT; physical U64 .SPOT_COUNT = SPOT_COUNT;\n"
        "  column ORVA:ZAV:swapped_fsamp4 S = .S;\n"
        "  physical column ORVA:ZAV:ABI:encoding:SIGNAL#2 .S = S;\n"
        "}\n";
    ASSERT_NO_FATAL_FAILURE(Open(schema, "t:merged#1", columns, {}, [&](const std::string &dir) {
        zav_testing::WriteStoredColumn(dir, "S", "ORVA:ZAV:swapped_fsamp4",
                                       "ORVA:ZAV:ABI:encoding:SIGNAL#2", signal, 1);
    }));
    std::vector<float> got;
    for (uint64_t v : Cell("S", 1, 32)) {
        float f = 0;
        const uint32_t u = uint32_t(v);
        std::memcpy(&f, &u, sizeof f);
        got.push_back(f);
    }
    EXPECT_EQ((std::vector<float>{1.0f, -2.0f, 0.0f, 3.0f}), got);
}

}  // namespace

namespace {

// What zav-dump prints for a run, standard error apart.
struct DumpResult {
    std::string out;
    std::string err;
    int status = -1;
};

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

DumpResult Dump(const std::string &scratch, const std::vector<std::string> &args) {
    std::string command = std::string("'") + ZAV_DUMP_PATH + "'";
    for (const std::string &arg : args) command += " '" + arg + "'";
    command += " >'" + scratch + "/out' 2>'" + scratch + "/err' </dev/null";
    DumpResult result;
    const int status = std::system(command.c_str());
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadAll(scratch + "/out");
    result.err = ReadAll(scratch + "/err");
    return result;
}

class LayoutDump : public ::testing::Test {
protected:
    TestTempDir tmp_;
    const std::string run_ = tmp_ / "run";
};

// The Illumina defaults look for qualities under PHYS_QUALITY and QUALITY2
// (and QUALITY as qual4), none of which a phred run has; LABEL_SEG and
// LABEL need label columns it does not store.
TEST_F(LayoutDump, IlluminaV2) {
    zav_testing::WriteIlluminaV2Run(run_);
    const DumpResult whole = Dump(tmp_.path(), {run_});
    EXPECT_EQ("", whole.err);
    EXPECT_EQ(0, whole.status);
    EXPECT_EQ(
        "1. PLATFORM: ZAV_PLATFORM_ILLUMINA\n"
        "1. NREADS: 2\n"
        "1. READ_TYPE: ZAV_READ_TYPE_TECHNICAL,ZAV_READ_TYPE_BIOLOGICAL\n"
        "1. READ_SEG: {0,4},{4,4}\n"
        "1. READ_FILTER: ZAV_READ_FILTER_PASS,ZAV_READ_FILTER_PASS\n"
        "1. SPOT_GROUP: \n"
        "1. READ: ACGTTGCA\n"
        "2. PLATFORM: ZAV_PLATFORM_ILLUMINA\n"
        "2. NREADS: 1\n"
        "2. READ_TYPE: ZAV_READ_TYPE_BIOLOGICAL\n"
        "2. READ_SEG: {0,6}\n"
        "2. READ_FILTER: ZAV_READ_FILTER_PASS\n"
        "2. SPOT_GROUP: G1\n"
        "2. READ: GGGCCC\n"
        "3. PLATFORM: ZAV_PLATFORM_ILLUMINA\n"
        "3. NREADS: 1\n"
        "3. READ_TYPE: ZAV_READ_TYPE_BIOLOGICAL\n"
        "3. READ_SEG: {0,5}\n"
        "3. READ_FILTER: ZAV_READ_FILTER_REJECT\n"
        "3. SPOT_GROUP: \n"
        "3. READ: ATATA\n",
        whole.out);

    // Qualities, names and the lane and tile parsed from them; X and Y are
    // stored columns of their own, absent here, so they are skipped.
    const DumpResult named = Dump(tmp_.path(), {"--start", "2", run_, "QUALITY", "NAME", "LANE",
                                                "TILE", "X", "Y", "SPOT_LEN", "READ_LEN"});
    EXPECT_EQ("", named.err);
    EXPECT_EQ(0, named.status);
    EXPECT_EQ(
        "2. QUALITY: 30,31,32,33,34,35\n"
        "2. NAME: IL9_1:5:11:7:8\n"
        "2. LANE: 5\n"
        "2. TILE: 11\n"
        "2. SPOT_LEN: 6\n"
        "2. READ_LEN: 6\n"
        "3. QUALITY: 2,2,2,2,2\n"
        "3. NAME: IL9_1:6:1:0:1234\n"
        "3. LANE: 6\n"
        "3. TILE: 1\n"
        "3. SPOT_LEN: 5\n"
        "3. READ_LEN: 5\n",
        named.out);
}

TEST_F(LayoutDump, HelicosV2) {
    zav_testing::WriteHelicosV2Run(run_);
    const DumpResult whole = Dump(tmp_.path(), {run_});
    EXPECT_EQ("", whole.err);
    EXPECT_EQ(0, whole.status);
    EXPECT_EQ(
        "1. PLATFORM: ZAV_PLATFORM_HELICOS\n"
        "1. NREADS: 1\n"
        "1. READ_TYPE: ZAV_READ_TYPE_BIOLOGICAL\n"
        "1. READ_SEG: {0,6}\n"
        "1. READ_FILTER: ZAV_READ_FILTER_PASS\n"
        "1. SPOT_GROUP: \n"
        "1. READ: ACGTAC\n"
        "1. QUALITY: 20,21,22,23,24,25\n"
        "2. PLATFORM: ZAV_PLATFORM_HELICOS\n"
        "2. NREADS: 1\n"
        "2. READ_TYPE: ZAV_READ_TYPE_BIOLOGICAL\n"
        "2. READ_SEG: {0,4}\n"
        "2. READ_FILTER: ZAV_READ_FILTER_PASS\n"
        "2. SPOT_GROUP: \n"
        "2. READ: TTTT\n"
        "2. QUALITY: 5,6,7,8\n"
        "3. PLATFORM: ZAV_PLATFORM_HELICOS\n"
        "3. NREADS: 1\n"
        "3. READ_TYPE: ZAV_READ_TYPE_BIOLOGICAL\n"
        "3. READ_SEG: {0,3}\n"
        "3. READ_FILTER: ZAV_READ_FILTER_PASS\n"
        "3. SPOT_GROUP: S3\n"
        "3. READ: GCA\n"
        "3. QUALITY: 40,40,40\n",
        whole.out);
    // CHANNEL and FIELD from the name's last four numbers but two; CAMERA
    // and POS are the stored X and Y.
    const DumpResult named =
        Dump(tmp_.path(), {run_, "NAME", "CHANNEL", "FIELD", "CAMERA", "POS", "X", "Y"});
    EXPECT_EQ("", named.err);
    EXPECT_EQ(0, named.status);
    EXPECT_EQ(
        "1. NAME: VHE-2424611-1-12-0-1234\n"
        "1. CHANNEL: 1\n"
        "1. FIELD: 12\n"
        "1. CAMERA: 0\n"
        "1. POS: 1234\n"
        "1. X: 0\n"
        "1. Y: 1234\n"
        "2. NAME: VHE-2424611-2-7-1-5\n"
        "2. CHANNEL: 2\n"
        "2. FIELD: 7\n"
        "2. CAMERA: 1\n"
        "2. POS: 5\n"
        "2. X: 1\n"
        "2. Y: 5\n"
        "3. NAME: VHE-2424611-25-3-0-99\n"
        "3. CHANNEL: 25\n"
        "3. FIELD: 3\n"
        "3. CAMERA: 0\n"
        "3. POS: 99\n"
        "3. X: 0\n"
        "3. Y: 99\n",
        named.out);
}

// Positions are the running sums of the stored differences; the names are
// the index's format with X * 4096 + Y in five characters of A..Z0..9.
TEST_F(LayoutDump, Platform454V2) {
    zav_testing::Write454V2Run(run_);
    const DumpResult whole = Dump(tmp_.path(), {run_});
    EXPECT_EQ("", whole.err);
    EXPECT_EQ(0, whole.status);
    EXPECT_EQ(
        "1. PLATFORM: ZAV_PLATFORM_454\n"
        "1. NREADS: 2\n"
        "1. READ_TYPE: ZAV_READ_TYPE_TECHNICAL,ZAV_READ_TYPE_BIOLOGICAL\n"
        "1. READ_SEG: {0,4},{4,4}\n"
        "1. READ_FILTER: ZAV_READ_FILTER_PASS,ZAV_READ_FILTER_PASS\n"
        "1. SPOT_GROUP: \n"
        "1. FLOW_CHARS: TACGTACG\n"
        "1. KEY_SEQUENCE: TCAG\n"
        "1. LINKER_SEQUENCE: GTTGGAACCG\n"
        "1. READ: TCAGACGT\n"
        "1. QUALITY: 30,31,32,33,34,35,36,37\n"
        "1. CLIP_ADAPTER_LEFT: 0\n"
        "1. CLIP_ADAPTER_RIGHT: 0\n"
        "1. CLIP_QUALITY_LEFT: 5\n"
        "1. CLIP_QUALITY_RIGHT: 8\n"
        "1. SIGNAL: 100,0,210,95\n"
        "1. POSITION: 1,2,4,5,7,8,9,12\n"
        "2. PLATFORM: ZAV_PLATFORM_454\n"
        "2. NREADS: 2\n"
        "2. READ_TYPE: ZAV_READ_TYPE_TECHNICAL,ZAV_READ_TYPE_BIOLOGICAL\n"
        "2. READ_SEG: {0,4},{4,2}\n"
        "2. READ_FILTER: ZAV_READ_FILTER_PASS,ZAV_READ_FILTER_PASS\n"
        "2. SPOT_GROUP: \n"
        "2. FLOW_CHARS: TACGTACG\n"
        "2. KEY_SEQUENCE: TCAG\n"
        "2. LINKER_SEQUENCE: GTTGGAACCG\n"
        "2. READ: TCAGGG\n"
        "2. QUALITY: 20,20,20,20,20,20\n"
        "2. CLIP_ADAPTER_LEFT: 0\n"
        "2. CLIP_ADAPTER_RIGHT: 0\n"
        "2. CLIP_QUALITY_LEFT: 5\n"
        "2. CLIP_QUALITY_RIGHT: 6\n"
        "2. SIGNAL: 80,300\n"
        "2. POSITION: 1,3,5,7,9,11\n"
        "3. PLATFORM: ZAV_PLATFORM_454\n"
        "3. NREADS: 2\n"
        "3. READ_TYPE: ZAV_READ_TYPE_TECHNICAL,ZAV_READ_TYPE_BIOLOGICAL\n"
        "3. READ_SEG: {0,4},{4,5}\n"
        "3. READ_FILTER: ZAV_READ_FILTER_PASS,ZAV_READ_FILTER_PASS\n"
        "3. SPOT_GROUP: \n"
        "3. FLOW_CHARS: TACGTACG\n"
        "3. KEY_SEQUENCE: TCAG\n"
        "3. LINKER_SEQUENCE: GTTGGAACCG\n"
        "3. READ: TCAGTTTAC\n"
        "3. QUALITY: 9,8,7,6,5,4,3,2,1\n"
        "3. CLIP_ADAPTER_LEFT: 0\n"
        "3. CLIP_ADAPTER_RIGHT: 0\n"
        "3. CLIP_QUALITY_LEFT: 5\n"
        "3. CLIP_QUALITY_RIGHT: 0\n"
        "3. SIGNAL: 1,2,3\n"
        "3. POSITION: 2,3,4,5,6,7,8,9,10\n",
        whole.out);
    // The region is the name's two digits before the code; the zero-based
    // left clip is the one-based less one.
    const DumpResult named =
        Dump(tmp_.path(), {run_, "NAME", "REGION", "X", "Y", "(U16)CLIP_QUALITY_RIGHT",
                           "(PLOVA:coord:zero)CLIP_QUALITY_LEFT"});
    EXPECT_EQ("", named.err);
    EXPECT_EQ(0, named.status);
    EXPECT_EQ(
        "1. NAME: EV5BUIX01AADF4\n"
        "1. REGION: 1\n"
        "1. X: 1\n"
        "1. Y: 2\n"
        "1. CLIP_QUALITY_RIGHT: 8\n"
        "1. CLIP_QUALITY_LEFT: 4\n"
        "2. NAME: EV5BUIX01AI2HM\n"
        "2. REGION: 1\n"
        "2. X: 100\n"
        "2. Y: 200\n"
        "2. CLIP_QUALITY_RIGHT: 6\n"
        "2. CLIP_QUALITY_LEFT: 4\n"
        "3. NAME: EV5BUIX01J9VN1\n"
        "3. REGION: 1\n"
        "3. X: 4095\n"
        "3. Y: 4095\n"
        "3. CLIP_QUALITY_RIGHT: 0\n"
        "3. CLIP_QUALITY_LEFT: 4\n",
        named.out);
}

// The platform's first default keeps a leading blank before its type; the
// bases are the colours walked from the key through the colour matrix.
TEST_F(LayoutDump, AbiV2) {
    zav_testing::WriteAbiV2Run(run_);
    const DumpResult whole = Dump(tmp_.path(), {run_});
    EXPECT_EQ("", whole.err);
    EXPECT_EQ(0, whole.status);
    EXPECT_EQ(
        "1. PLATFORM: ZAV_PLATFORM_ABSOLID\n"
        "1. NREADS: 1\n"
        "1. READ_TYPE: ZAV_READ_TYPE_BIOLOGICAL\n"
        "1. READ_SEG: {0,4}\n"
        "1. READ_FILTER: ZAV_READ_FILTER_PASS\n"
        "1. SPOT_GROUP: \n"
        "1. CS_KEY: T\n"
        "1. CSREAD: 0123\n"
        "1. QUALITY: 10,11,12,13\n"
        "2. PLATFORM: ZAV_PLATFORM_ABSOLID\n"
        "2. NREADS: 1\n"
        "2. READ_TYPE: ZAV_READ_TYPE_BIOLOGICAL\n"
        "2. READ_SEG: {0,4}\n"
        "2. READ_FILTER: ZAV_READ_FILTER_PASS\n"
        "2. SPOT_GROUP: \n"
        "2. CS_KEY: T\n"
        "2. CSREAD: 3302\n"
        "2. QUALITY: 5,5,5,5\n"
        "3. PLATFORM: ZAV_PLATFORM_ABSOLID\n"
        "3. NREADS: 1\n"
        "3. READ_TYPE: ZAV_READ_TYPE_BIOLOGICAL\n"
        "3. READ_SEG: {0,2}\n"
        "3. READ_FILTER: ZAV_READ_FILTER_PASS\n"
        "3. SPOT_GROUP: \n"
        "3. CS_KEY: G\n"
        "3. CSREAD: 11\n"
        "3. QUALITY: 33,34\n",
        whole.out);
    // The panel is the third number from the name's end.
    const DumpResult named =
        Dump(tmp_.path(), {run_, "NAME", "PANEL", "READ", "(PLOVA:x2cs:bin)CSREAD"});
    EXPECT_EQ("", named.err);
    EXPECT_EQ(0, named.status);
    EXPECT_EQ(
        "1. NAME: VAB_1_5_100_200\n"
        "1. PANEL: 5\n"
        "1. READ: TGAT\n"
        "1. CSREAD: 0,1,2,3\n"
        "2. NAME: VAB_1_6_7_8\n"
        "2. PANEL: 6\n"
        "2. READ: ATTC\n"
        "2. CSREAD: 3,3,0,2\n"
        "3. NAME: VAB_2_9_0_1\n"
        "3. PANEL: 9\n"
        "3. READ: TG\n"
        "3. CSREAD: 1,1\n",
        named.out);
}

// The four-channel signal comes back in channel order, each base's channels
// swapped back by its colour; channel 0 kept 14 bits and channels 1 to 3 ten,
// so a value stored in the other channels rounds: 1001.5 to 1001 (a tie
// keeps), 1001.75 to 1002, 0.1 to 819 / 8192; a stored -0 reads +0.
TEST_F(LayoutDump, AbiV2Signal) {
    zav_testing::WriteAbiV2SignalRun(run_);
    const DumpResult named = Dump(tmp_.path(), {run_, "SIGNAL", "FTC", "FAM", "CY3", "TXR", "CY5"});
    EXPECT_EQ("", named.err);
    EXPECT_EQ(0, named.status);
    EXPECT_EQ(
        "1. SIGNAL: {1000.250000,3.500000,-2.250000,0.000000},"
        "{1001.000000,700.000000,1.000000,2.000000},"
        "{1002.000000,5.000000,8000.500000,6.000000},"
        "{7.000000,8.000000,9.000000,0.125000}\n"
        "1. FTC: 1000.250000,1001.000000,1002.000000,7.000000\n"
        "1. FAM: 1000.250000,1001.000000,1002.000000,7.000000\n"
        "1. CY3: 3.500000,700.000000,5.000000,8.000000\n"
        "1. TXR: -2.250000,1.000000,8000.500000,9.000000\n"
        "1. CY5: 0.000000,2.000000,6.000000,0.125000\n"
        "2. SIGNAL: {-1.500000,10.000000,20.000000,30.000000},"
        "{0.000000,0.000000,0.000000,0.000000},"
        "{12345.000000,1.000000,2.000000,3.000000},"
        "{1023.000000,4.000000,16383.000000,5.000000}\n"
        "2. FTC: -1.500000,0.000000,12345.000000,1023.000000\n"
        "2. FAM: -1.500000,0.000000,12345.000000,1023.000000\n"
        "2. CY3: 10.000000,0.000000,1.000000,4.000000\n"
        "2. TXR: 20.000000,0.000000,2.000000,16383.000000\n"
        "2. CY5: 30.000000,0.000000,3.000000,5.000000\n"
        "3. SIGNAL: {0.099976,50.000000,60.000000,70.000000},"
        "{0.000000,1.000000,2.000000,3.000000}\n"
        "3. FTC: 0.099976,0.000000\n"
        "3. FAM: 0.099976,0.000000\n"
        "3. CY3: 50.000000,1.000000\n"
        "3. TXR: 60.000000,2.000000\n"
        "3. CY5: 70.000000,3.000000\n",
        named.out);
    // The signal is not among the defaults: the dump is the one without it.
    const DumpResult whole = Dump(tmp_.path(), {"--stop", "1", run_});
    EXPECT_EQ(0, whole.status);
    EXPECT_EQ(
        "1. PLATFORM: ZAV_PLATFORM_ABSOLID\n"
        "1. NREADS: 1\n"
        "1. READ_TYPE: ZAV_READ_TYPE_BIOLOGICAL\n"
        "1. READ_SEG: {0,4}\n"
        "1. READ_FILTER: ZAV_READ_FILTER_PASS\n"
        "1. SPOT_GROUP: \n"
        "1. CS_KEY: T\n"
        "1. CSREAD: 0123\n"
        "1. QUALITY: 10,11,12,13\n",
        whole.out);
}

// The common lines of the three spots of the Illumina runs with four and
// with one quality per base, row by row, before the qualities.
const char *const kIlluminaQRows[3] = {
    "1. PLATFORM: ZAV_PLATFORM_ILLUMINA\n"
    "1. NREADS: 1\n"
    "1. READ_TYPE: ZAV_READ_TYPE_BIOLOGICAL\n"
    "1. READ_SEG: {0,4}\n"
    "1. READ_FILTER: ZAV_READ_FILTER_PASS\n"
    "1. SPOT_GROUP: \n"
    "1. READ: ACGT\n",
    "2. PLATFORM: ZAV_PLATFORM_ILLUMINA\n"
    "2. NREADS: 1\n"
    "2. READ_TYPE: ZAV_READ_TYPE_BIOLOGICAL\n"
    "2. READ_SEG: {0,2}\n"
    "2. READ_FILTER: ZAV_READ_FILTER_PASS\n"
    "2. SPOT_GROUP: L2\n"
    "2. READ: GG\n",
    "3. PLATFORM: ZAV_PLATFORM_ILLUMINA\n"
    "3. NREADS: 1\n"
    "3. READ_TYPE: ZAV_READ_TYPE_BIOLOGICAL\n"
    "3. READ_SEG: {0,3}\n"
    "3. READ_FILTER: ZAV_READ_FILTER_PASS\n"
    "3. SPOT_GROUP: \n"
    "3. READ: TCA\n",
};

// Four qualities per base, stored with the called base's first and read back
// in channel order; the log-odds quality is the called base's, its phred
// form mapped from it (-5 to 1, 3 to 5, 0 to 3).
TEST_F(LayoutDump, IlluminaQ4V2) {
    zav_testing::WriteIlluminaQ4V2Run(run_);
    const DumpResult whole = Dump(tmp_.path(), {run_});
    EXPECT_EQ("", whole.err);
    EXPECT_EQ(0, whole.status);
    EXPECT_EQ(std::string(kIlluminaQRows[0]) +
                  "1. QUALITY: {30,-5,-10,-20},{-5,-5,-5,-5},{-5,-5,40,-5},{-5,-20,-5,20}\n" +
                  kIlluminaQRows[1] + "2. QUALITY: {-5,-11,12,-5},{-4,-5,3,-5}\n" +
                  kIlluminaQRows[2] + "3. QUALITY: {3,1,2,0},{-5,-5,-5,-5},{40,-40,0,7}\n",
              whole.out);

    const DumpResult quality =
        Dump(tmp_.path(), {run_, "(ORVA:qual4)QUALITY:Q4", "(PLOVA:quality:log_odds)QUALITY:LO",
                           "(PLOVA:quality:phred)QUALITY:PHRED", "QUALITY"});
    EXPECT_EQ("", quality.err);
    EXPECT_EQ(0, quality.status);
    EXPECT_EQ(
        "1. Q4: {30,-5,-10,-20},{-5,-5,-5,-5},{-5,-5,40,-5},{-5,-20,-5,20}\n"
        "1. LO: 30,-5,40,20\n"
        "1. PHRED: 30,1,40,20\n"
        "1. QUALITY: 30,1,40,20\n"
        "2. Q4: {-5,-11,12,-5},{-4,-5,3,-5}\n"
        "2. LO: 12,3\n"
        "2. PHRED: 12,5\n"
        "2. QUALITY: 12,5\n"
        "3. Q4: {3,1,2,0},{-5,-5,-5,-5},{40,-40,0,7}\n"
        "3. LO: 0,-5,40\n"
        "3. PHRED: 3,1,40\n"
        "3. QUALITY: 3,1,40\n",
        quality.out);

    // Signals swapped back by the base (1001.5 kept in ten bits reads 1001,
    // 9000.5 in fourteen 9000); intensities also denormalised, which gives
    // back 1001.75 exactly; noise in ten bits, unswapped: 2049 and the tie
    // 2050 read 2048, 2051 reads 2052.
    const DumpResult channels = Dump(tmp_.path(), {run_, "SIGNAL", "INTENSITY", "NOISE"});
    EXPECT_EQ("", channels.err);
    EXPECT_EQ(0, channels.status);
    EXPECT_EQ(
        "1. SIGNAL: {1.500000,2.500000,3.500000,4.500000},"
        "{1001.000000,640.000000,-8.000000,0.250000},"
        "{0.000000,0.000000,9000.000000,1.000000},"
        "{2.000000,4.000000,6.000000,8.000000}\n"
        "1. INTENSITY: {1000.000000,1001.500000,2.000000,3.000000},"
        "{10.000000,20.000000,30.000000,40.000000},"
        "{1.000000,2.000000,1000.000000,1001.750000},"
        "{4.000000,3.000000,2.000000,1.000000}\n"
        "1. NOISE: {2048.000000,2048.000000,2052.000000,1.000000},"
        "{0.500000,0.000000,0.000000,0.000000},"
        "{3.000000,3.000000,3.000000,3.000000},"
        "{10.000000,20.000000,30.000000,40.000000}\n"
        "2. SIGNAL: {100.000000,200.000000,300.000000,400.000000},"
        "{-1.000000,-2.000000,-3.000000,-4.000000}\n"
        "2. INTENSITY: {0.000000,0.000000,50.000000,75.000000},"
        "{5.000000,5.000000,5.000000,5.000000}\n"
        "2. NOISE: {7.000000,7.000000,7.000000,7.000000},"
        "{1.500000,-1.500000,2.000000,-2.000000}\n"
        "3. SIGNAL: {0.500000,0.750000,1.250000,1000.000000},"
        "{5.000000,6.000000,7.000000,8.000000},"
        "{1.000000,1.000000,1.000000,1.000000}\n"
        "3. INTENSITY: {1.000000,2.000000,3.000000,4.000000},"
        "{8.000000,8.000000,8.000000,8.000000},"
        "{100.000000,50.000000,0.000000,0.000000}\n"
        "3. NOISE: {1.000000,2.000000,3.000000,4.000000},"
        "{5.000000,6.000000,7.000000,8.000000},"
        "{9.000000,10.000000,11.000000,12.000000}\n",
        channels.out);
}

// One log-odds quality per base: the defaults ask for QUALITY as four
// qualities, which this layout has not, so no quality line is printed; by
// name it reads as phred (-6 to 0) or as stored.
TEST_F(LayoutDump, IlluminaQ1V2) {
    zav_testing::WriteIlluminaQ1V2Run(run_);
    const DumpResult whole = Dump(tmp_.path(), {run_});
    EXPECT_EQ("", whole.err);
    EXPECT_EQ(0, whole.status);
    EXPECT_EQ(std::string(kIlluminaQRows[0]) + kIlluminaQRows[1] + kIlluminaQRows[2], whole.out);

    const DumpResult quality = Dump(tmp_.path(), {run_, "(ORVA:qual4)QUALITY:Q4",
                                                  "(PLOVA:quality:log_odds)QUALITY:LO", "QUALITY"});
    EXPECT_EQ("", quality.err);
    EXPECT_EQ(0, quality.status);
    EXPECT_EQ(
        "1. LO: 30,-5,40,20\n"
        "1. QUALITY: 30,1,40,20\n"
        "2. LO: 12,3\n"
        "2. QUALITY: 12,5\n"
        "3. LO: 0,-6,40\n"
        "3. QUALITY: 3,0,40\n",
        quality.out);
}

}  // namespace
