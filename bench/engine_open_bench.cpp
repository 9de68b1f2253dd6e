// Opening a table whose stored schema is about 60 KB and declares 20
// columns, beside parsing that schema text alone; and reading every blob of
// a 256 MiB column with CRC-32 checksums, beside the same column without.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "engine/manager.h"
#include "engine/physical.h"
#include "engine/table.h"
#include "testing/metadata_writer.h"
#include "testing/table_writer.h"
#include "testsupport/temp_dir.h"

namespace {

// Two function-local static fixtures build tables on disk once, and the benchmarks run against
// them. Open() holds a table with the generated schema, so BM_OpenTable and BM_ParseSchemaAlone
// work on the same text and can be set side by side. Column() holds a table of two columns with
// the same payload that differ in checksum kind, and ReadAll reads either one blob by blob. A
// benchmark asks for its fixture before its timed loop, so building the files is never measured.
std::string BigSchema() {
    std::string s = "version 1;";
    // The text's size ends the loop, not a count, so s passes 40000 by less than one declaration.
    // The index in the name keeps the declarations distinct.
    for (int i = 0; s.size() < 40000; ++i)
        s += " extern function U8 bench_f" + std::to_string(i) + " #1 (U8 a);";
    // Continues from the size reached above. The table text that follows adds a little under 1 KB.
    for (int i = 0; s.size() < 58000; ++i) s += " typedef U8 bench_t" + std::to_string(i) + ";";
    s += " table t#1 {";
    for (int c = 0; c < 20; ++c) {
        std::string n = std::to_string(c);
        // For c = 3 this gives " column U8 c3 = .c3; physical U8 .c3 = c3;". OpenFixture writes
        // the same name as the directory col/c3, so the two loops must agree on names and count.
        s += " column U8 c" + n + " = .c" + n + "; physical U8 .c" + n + " = c" + n + ";";
    }
    return s + " }";
}

struct OpenFixture {
    TestTempDir tmp;
    std::string schema = BigSchema();
    std::string dir;
    const WEXManager *mgr = nullptr;
    OpenFixture() {
        dir = tmp / "t";
        TestMakeTable(dir);
        TestMakeTree(dir, {"md/"});
        // The schema is the value of a node named "schema", and its "name" attribute is t, the
        // table that BigSchema declares.
        TestWriteFile(dir + "/md/cur",
                      zav_testing::MetadataFile(2, {{"schema", schema, {{"name", "t"}}, {}}}));
        for (int c = 0; c < 20; ++c) {
            TestColumnSpec spec;
            // One blob of one row and two bytes per column, so cell data adds next to nothing to
            // the cost of an open.
            spec.blobs.push_back({1, 1, std::string("\x20\x01", 2)});
            spec.idx0 = {0};
            TestWriteColumn(dir + "/col/c" + std::to_string(c), spec);
        }
        WEXManagerMakeRead(&mgr, nullptr);
    }
    ~OpenFixture() { WEXManagerRelease(mgr); }
};

OpenFixture &Open() {
    static OpenFixture f;
    return f;
}

void BM_ParseSchemaAlone(benchmark::State &state) {
    auto &f = Open();
    // Each pass parses into a new schema, as a second parse into the same one would meet its own
    // declarations. Making and releasing the schema is part of the time.
    for (auto _ : state) {
        VSchema *s = nullptr;
        WEXManagerMakeSchema(f.mgr, &s);
        if (VSchemaParseText(s, "bench", f.schema.data(), f.schema.size()) != 0)
            state.SkipWithError("parse");
        VSchemaRelease(s);
    }
    state.SetLabel(std::to_string(f.schema.size()) + " bytes");
}
BENCHMARK(BM_ParseSchemaAlone)->Unit(benchmark::kMillisecond);

void BM_OpenTable(benchmark::State &state) {
    auto &f = Open();
    for (auto _ : state) {
        const VTable *t = nullptr;
        // The path goes in as an argument of "%s", so a percent sign in the directory name is not
        // taken for a conversion.
        if (WEXManagerOpenTableRead(f.mgr, &t, nullptr, "%s", f.dir.c_str()) != 0)
            state.SkipWithError("open");
        VTableRelease(t);
    }
}
BENCHMARK(BM_OpenTable)->Unit(benchmark::kMillisecond);

// 64 blobs of 4 MiB.
struct ColumnFixture {
    TestTempDir tmp;
    std::string dir;
    const WEXManager *mgr = nullptr;
    const VTable *tbl = nullptr;
    ColumnFixture() {
        dir = tmp / "t";
        TestMakeTable(dir);
        TestMakeTree(dir, {"md/"});
        const char text[] =
            "version 1; table t#1 { column U8 plain = .plain; physical U8 .plain = plain;"
            " column U8 crc = .crc; physical U8 .crc = crc; }";
        TestWriteFile(dir + "/md/cur",
                      zav_testing::MetadataFile(2, {{"schema", text, {{"name", "t"}}, {}}}));
        std::string payload(4u << 20, '\0');
        // Keeps bits 24 to 31 of the product, which spreads the byte values and gives the same
        // payload in each run: i = 1 gives 0x9E, and i = 2 gives 0x13C, cut to 0x3C.
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = char(i * 2654435761u >> 24);
        // kind sets the checksum and also picks the directory, col/plain for 0 and col/crc for 1.
        for (uint8_t kind : {0, 1}) {
            TestColumnSpec spec;
            spec.checksum = kind;
            spec.page_size = 4096;
            for (int b = 0; b < 64; ++b) {
                // Blob b covers 1000 rows from b * 1000 + 1: rows 1 to 1000, then 1001 to 2000.
                // ReadAll computes its row ids with the same formula, so a change here must be
                // made there too.
                spec.blobs.push_back({int64_t(b) * 1000 + 1, 1000, payload});
                spec.idx0.push_back(size_t(b));
            }
            TestWriteColumn(dir + (kind ? "/col/crc" : "/col/plain"), spec);
        }
        WEXManagerMakeRead(&mgr, nullptr);
        WEXManagerOpenTableRead(mgr, &tbl, nullptr, "%s", dir.c_str());
    }
    ~ColumnFixture() {
        // The table was opened through the manager, so it is released first.
        VTableRelease(tbl);
        WEXManagerRelease(mgr);
    }
};

ColumnFixture &Column() {
    static ColumnFixture f;
    return f;
}

void ReadAll(benchmark::State &state, const char *member) {
    auto &f = Column();
    VSchema *schema = nullptr;
    // A schema of this function's own on top of the table's, released at the end without touching
    // the shared table.
    VSchemaMake(&schema, f.tbl->schema);
    VSchemaPhysMember *m = nullptr;
    for (uint32_t i = 0; i < f.tbl->stbl->phys.len; ++i) {
        auto *p = static_cast<VSchemaPhysMember *>(
            VectorGet(&f.tbl->stbl->phys, f.tbl->stbl->phys.start + i));
        if (p != nullptr && std::strcmp(p->name->name.addr, member) == 0) m = p;
    }
    VPhysical *phys = nullptr;
    VPhysicalMake(&phys, nullptr, m);
    // Loading comes before the timed loop, so only blob reads are measured.
    if (VPhysicalLoad(phys, schema, f.tbl) != 0) state.SkipWithError("load");
    uint64_t bytes = 0;
    for (auto _ : state) {
        for (int b = 0; b < 64; ++b) {
            VBlob *blob = nullptr;
            if (VPhysicalReadKColumn(phys, &blob, int64_t(b) * 1000 + 1) != 0)
                state.SkipWithError("read");
            // The columns are U8, so the element count is also the byte count. One pass adds 64 *
            // 4 MiB.
            bytes += blob->data.elem_count;
            VBlobRelease(blob);
        }
    }
    state.SetBytesProcessed(int64_t(bytes));
    VPhysicalWhack(phys);
    VSchemaRelease(schema);
}

void BM_ReadColumnWithoutChecksum(benchmark::State &state) {
    // The leading dot selects the physical member; the column itself is named without it.
    ReadAll(state, ".plain");
}
void BM_ReadColumnWithCrc32(benchmark::State &state) {
    ReadAll(state, ".crc");
}
BENCHMARK(BM_ReadColumnWithoutChecksum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadColumnWithCrc32)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
