// Seeded random damage to a whole stored table read through a cursor: the
// table's metadata (schema text, static values), the columns' metadata, index
// files and blob bytes. The open, each column added and every cell of every
// row give an RC or bytes inside the cell's buffer, never a crash, a hang or a
// read outside a buffer (the sanitizer build checks that).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor.h"
#include "engine/engine_test_util.h"
#include "runtime/byte_order.h"
#include "testing/blob_writer.h"

using namespace enginetest;
using namespace zav_testing;

namespace {

// ZAV_TABLE_DAMAGE_ROUNDS and ZAV_TABLE_DAMAGE_SEED run more rounds or others.
constexpr int kRounds = 300;

const char kSchema[] =
    "version 1;"
    "typedef U1 U2 [ 2 ];"
    "extern function I64 wex:row_id #1 ();"
    "extern function U32 wex:row_len #1 ( any in );"
    "extern function any meta:read #1 < ascii node * bool det > ();"
    "table t#1 {"
    "  column U8 c = .c; physical U8 .c = c;"
    "  column U32 v = .v; physical U32 .v = v;"
    "  column U2 b = .b; physical U2 .b = b;"
    "  column U16 s = .s; physical U16 .s = s;"
    "  column U32 n = wex:row_len ( .c );"
    "  column I64 id = wex:row_id ();"
    "  column ascii m = meta:read < 'vals' > ();"
    "}";

const char *const kColumns[] = {"c", "v", "b", "s", "n", "id", "m"};

// Rows of random lengths in runs, as blobs of a few records each.
TestColumnSpec RandomColumn(std::mt19937 &rng, uint32_t elem_bits, int64_t first, uint32_t rows) {
    TestColumnSpec spec;
    spec.version = 1 + rng() % 3;
    spec.checksum = static_cast<uint8_t>(rng() % 3);
    int64_t id = first;
    uint32_t left = rows;
    while (left > 0) {
        uint32_t count = std::min<uint32_t>(left, 1 + rng() % 6);
        BlobSpec b;
        b.elem_bits = elem_bits;
        b.big_endian = elem_bits > 8;
        for (uint32_t r = 0; r < count;) {
            BlobRecord rec;
            rec.rows = std::min<uint32_t>(count - r, 1 + rng() % 3);
            for (uint32_t k = rng() % 5; k > 0; --k)
                rec.elements.push_back(rng() & ((uint64_t{1} << elem_bits) - 1));
            r += rec.rows;
            b.records.push_back(rec);
        }
        auto bytes = BlobEnvelopeBytes(b);
        spec.blobs.push_back(TestBlob{id, count, std::string(bytes.begin(), bytes.end())});
        id += count;
        left -= count;
    }
    spec.idx0.clear();
    for (size_t i = 0; i < spec.blobs.size(); ++i) spec.idx0.push_back(i);
    if (rng() % 2 == 0 && spec.blobs.size() > 1) {
        // the later blobs in one idx1/idx2 group instead
        spec.idx0 = {0};
        TestIdx2Group g;
        for (size_t i = 1; i < spec.blobs.size(); ++i) g.blobs.push_back(i);
        spec.groups.push_back(g);
    }
    return spec;
}

void DamageFile(std::mt19937 &rng, const std::string &path) {
    if (!std::filesystem::exists(path)) return;
    std::string bytes = TestReadFile(path);
    switch (rng() % 6) {
    case 0:
        if (!bytes.empty()) bytes.resize(rng() % bytes.size());
        break;
    case 1: {
        size_t n = 1 + rng() % 48;
        for (size_t i = 0; i < n; ++i) bytes += static_cast<char>(rng() % 3 == 0 ? rng() : 0);
        break;
    }
    case 2: {
        // a random stored integer of 1 to 8 bytes anywhere
        if (bytes.size() < 8) break;
        size_t at = rng() % (bytes.size() - 7);
        const uint64_t pick[] = {
            0,          1,          0x7fffffff, 0xffffffff,
            0x80000000, UINT64_MAX, INT64_MAX,  static_cast<uint64_t>(INT64_MIN),
            rng(),      rng() % 64};
        StoreLEN(&bytes[at], pick[rng() % 10], 1 + rng() % 8);
        break;
    }
    default:
        if (bytes.empty()) break;
        for (int n = 1 + rng() % 4; n > 0; --n)
            bytes[rng() % bytes.size()] = static_cast<char>(rng());
        break;
    }
    TestWriteFile(path, bytes);
}

// Damages one to three files of the table, or only blob bytes when data_only.
void Damage(std::mt19937 &rng, const std::string &dir, bool data_only) {
    const char *cols[] = {"c", "v", "b"};
    const char *files[] = {"data", "idx1", "idx", "idx0", "idx2", "md/cur"};
    for (int k = 1 + rng() % 3; k > 0; --k) {
        if (!data_only && rng() % 4 == 0) {
            DamageFile(rng, dir + "/md/cur");
            continue;
        }
        std::string col = dir + "/col/" + cols[rng() % 3] + "/";
        DamageFile(rng, col + (data_only ? "data" : files[rng() % 6]));
    }
}

// The schema text with a few bytes changed, cut, or a piece repeated.
std::string DamageText(std::mt19937 &rng, std::string text) {
    const char alphabet[] = "(){}<>;,.=|@#*'\"0123456789abcdefUIF:[] \x80\x01";
    for (int n = 1 + rng() % 3; n > 0; --n) {
        size_t at = rng() % text.size();
        switch (rng() % 3) {
        case 0:
            text[at] = alphabet[rng() % (sizeof alphabet - 1)];
            break;
        case 1:
            text.resize(at + 1);
            break;
        default: {
            size_t len = 1 + rng() % 40;
            std::string piece = text.substr(at, len);
            for (int k = rng() % 200; k > 0; --k) text.insert(at, piece);
            break;
        }
        }
    }
    return text;
}

// Reads every cell of a row range through each entry point; the cells that
// are there must lie inside their buffers.
void ReadEveryCell(const VCursor *curs, const std::vector<uint32_t> &idx, int64_t first,
                   int64_t stop) {
    std::vector<uint8_t> out(64);
    for (uint32_t i : idx) {
        for (int64_t row = first; row <= stop; ++row) {
            uint32_t bits = 0, boff = 0, len = 0;
            const void *base = nullptr;
            if (VCursorCellDataDirect(curs, row, i, &bits, &base, &boff, &len) == 0 && len > 0) {
                ASSERT_NE(nullptr, base);
                ASSERT_NE(0u, bits);
                // touch the first and last byte of the cell
                uint64_t end = uint64_t(boff) + uint64_t(len) * bits;
                const uint8_t *p = static_cast<const uint8_t *>(base);
                volatile uint8_t sink = p[0] ^ p[(end - 1) / 8];
                (void)sink;
            }
            uint32_t got = 0;
            (void)VCursorReadDirect(curs, row, i, 8, out.data(), static_cast<uint32_t>(out.size()),
                                    &got);
            uint32_t num = 0, rem = 0;
            (void)VCursorReadBitsDirect(curs, row, i, 1, out.data(), 3,
                                        static_cast<uint32_t>(out.size() * 8 - 3), &num, &rem);
            EXPECT_LE(num, out.size() * 8 - 3);
        }
    }
}

class TableDamage : public EngineTest {};

TEST_F(TableDamage, RandomDamageGivesAnRCOrCellsInsideTheirBuffers) {
    const char *env = std::getenv("ZAV_TABLE_DAMAGE_ROUNDS");
    int rounds = env != nullptr ? std::atoi(env) : kRounds;
    uint32_t seed = 20261227;
    if (const char *s = std::getenv("ZAV_TABLE_DAMAGE_SEED"))
        seed = static_cast<uint32_t>(std::atoi(s));
    std::mt19937 rng(seed);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        std::string dir = tmp_ / ("t" + std::to_string(round));
        int64_t first = 1 + static_cast<int64_t>(rng() % 3);
        uint32_t rows = 1 + rng() % 20;
        MetaNode s{"s",
                   "",
                   {{"type", "U16"}},
                   {{"row", "abcdef", {}, {}},
                    {"start_id", TestU64(static_cast<uint64_t>(first)), {}, {}},
                    {"row_count", TestU64(rows), {}, {}}}};
        // now and then the schema text itself damaged
        int mode = rng() % 8;
        std::string text = mode == 7 ? DamageText(rng, kSchema) : std::string(kSchema);
        std::vector<MetaNode> meta = {
            SchemaNode(text, "t"), {"vals", "abc", {}, {}}, MetaNode{"col", "", {}, {s}}};
        std::vector<TestColumn> cols = {
            {"c", RandomColumn(rng, 8, first, rows), {{"schema", "", {{"type", "U8"}}, {}}}},
            {"v", RandomColumn(rng, 32, first, rows), {{"schema", "", {{"type", "U32"}}, {}}}},
            {"b", RandomColumn(rng, 2, first, rows), {{"schema", "", {{"type", "U2"}}, {}}}},
        };
        WriteTable(dir, meta, cols);
        // some tables intact, some with only blob bytes damaged
        if (mode >= 1 && mode < 7) Damage(rng, dir, mode == 1);
        RC rc = Open(dir);
        if (rc != 0) {
            EXPECT_NE(0, mode);
            EXPECT_EQ(nullptr, tbl_);
            std::filesystem::remove_all(dir);
            continue;
        }
        const VCursor *curs = nullptr;
        // the cursor reads the table's metadata too
        if (VTableCreateCursorRead(tbl_, &curs) != 0) {
            EXPECT_NE(0, mode);
            EXPECT_EQ(nullptr, curs);
            VTableRelease(tbl_);
            tbl_ = nullptr;
            std::filesystem::remove_all(dir);
            continue;
        }
        std::vector<uint32_t> idx;
        for (const char *name : kColumns) {
            uint32_t i = 0;
            RC add = VCursorAddColumn(curs, &i, "%s", name);
            if (mode == 0) {
                EXPECT_RC(0, add) << name;
            }
            if (add == 0) idx.push_back(i);
        }
        rc = VCursorOpen(curs);
        if (mode == 0) {
            EXPECT_RC(0, rc);
        }
        if (rc == 0) {
            ReadEveryCell(curs, idx, first - 1, first + rows);
            // rows far away, at the ends of the id space
            for (uint32_t i : idx) {
                for (int64_t row :
                     {INT64_MIN, INT64_MIN + 1, int64_t{-1}, INT64_MAX - 1, INT64_MAX}) {
                    uint32_t bits = 0, boff = 0, len = 0;
                    const void *base = nullptr;
                    (void)VCursorCellDataDirect(curs, row, i, &bits, &base, &boff, &len);
                }
            }
        }
        if (mode == 0 && rc == 0) {
            // intact: every row of every stored column reads
            for (uint32_t i : idx) {
                for (int64_t row = first; row < first + rows; ++row) {
                    uint32_t bits = 0, boff = 0, len = 0;
                    const void *base = nullptr;
                    EXPECT_RC(0, VCursorCellDataDirect(curs, row, i, &bits, &base, &boff, &len))
                        << i << " " << row;
                }
            }
        }
        EXPECT_RC(0, VCursorRelease(curs));
        VTableRelease(tbl_);
        tbl_ = nullptr;
        std::filesystem::remove_all(dir);
    }
}

}  // namespace
