// Sequential read of a fixed-length U32 column of 10^7 rows through a cursor,
// cell by cell, beside reading the same stored payloads directly and summing
// their values. The column is stored without a transform (no deflate
// function exists yet): its blobs are version 1 envelopes of one element per
// row. The C allocator is interposed to count allocations and live blocks.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/alloc_count.h"
#include "db/column.h"
#include "engine/cursor.h"
#include "engine/manager.h"
#include "engine/table.h"
#include "testing/metadata_writer.h"
#include "testing/table_writer.h"
#include "testsupport/temp_dir.h"

namespace {

// Writes a one-column table to a temporary directory once, opens it for reading and sums the
// column in two ways. One benchmark asks a cursor for each cell; the other reads whole blobs
// through the column handle and walks their bytes. Both report ns_per_row over the same rows, so
// the difference is what the cursor layers cost. The cursor benchmark also tracks allocations and
// the blocks held while it reads.
constexpr int64_t kRows = 10000000;
constexpr uint32_t kPerBlob = 65536;

struct Fixture {
    // Declared first so that it is destroyed last, after the handles on files inside it are
    // released.
    TestTempDir tmp;
    std::string dir;
    const WEXManager *mgr = nullptr;
    const VTable *tbl = nullptr;
    const KColumn *kcol = nullptr;
    Fixture() {
        dir = tmp / "t";
        TestMakeTable(dir);
        TestMakeTree(dir, {"md/"});
        const char text[] = "version 1; table t#1 { column U32 v = .v; physical U32 .v = v; }";
        TestWriteFile(dir + "/md/cur",
                      zav_testing::MetadataFile(2, {{"schema", text, {{"name", "t"}}, {}}}));
        TestColumnSpec spec;
        spec.page_size = 4096;
        // Row ids start at 1. 10,000,000 rows make 153 blobs: 152 full ones and a last one that
        // starts at row 9,961,473 and holds 38,528 rows.
        for (int64_t first = 1, b = 0; first <= kRows; first += kPerBlob, ++b) {
            uint32_t n = uint32_t(std::min<int64_t>(kPerBlob, kRows - first + 1));
            // Version 1 envelope: little-endian, one element per row.
            std::string payload(1 + size_t(n) * 4, '\0');
            payload[0] = char(0x62);
            for (uint32_t i = 0; i < n; ++i) {
                // Each cell holds its own row number, so blobs differ and one pass sums to
                // 50,000,005,000,000.
                uint32_t v = uint32_t(first + i);
                std::memcpy(&payload[1 + size_t(i) * 4], &v, 4);
            }
            spec.blobs.push_back({first, n, payload});
            spec.idx0.push_back(size_t(b));
        }
        TestMakeTree(dir, {"col/v/md/"});
        TestWriteColumn(dir + "/col/v", spec);
        TestWriteFile(dir + "/col/v/md/cur",
                      zav_testing::MetadataFile(2, {{"schema", "", {{"type", "U32"}}, {}}}));
        WEXManagerMakeRead(&mgr, nullptr);
        WEXManagerOpenTableRead(mgr, &tbl, nullptr, "%s", dir.c_str());
        KTableOpenColumnRead(tbl->ktbl, &kcol, "v");
    }
    ~Fixture() {
        // Handles are released in the reverse of the order they were opened.
        KColumnRelease(kcol);
        VTableRelease(tbl);
        WEXManagerRelease(mgr);
    }
};

Fixture &Get() {
    static Fixture f;
    return f;
}

void BM_CursorReadsEveryCell(benchmark::State &state) {
    auto &f = Get();
    const VCursor *curs = nullptr;
    uint32_t idx = 0;
    // The column is added before the cursor is opened, and idx, set by that call, names it in the
    // reads. After SkipWithError the timed loop does not run.
    if (VTableCreateCursorRead(f.tbl, &curs) != 0 || VCursorAddColumn(curs, &idx, "v") != 0 ||
        VCursorOpen(curs) != 0)
        state.SkipWithError("cursor");
    uint64_t sum = 0;
    size_t allocs = 0;
    // Taken once the cursor is open, so the peak counts only blocks held beyond that. This
    // live_peak is in blocks, unlike the one in alloc_count, which is in bytes.
    long long live_before = alloc_count::live_blocks, live_peak = 0;
    for (auto _ : state) {
        size_t a0 = alloc_count::allocations;
        for (int64_t row = 1; row <= kRows; ++row) {
            uint32_t bits = 0, boff = 0, len = 0;
            const void *base = nullptr;
            if (VCursorCellDataDirect(curs, row, idx, &bits, &base, &boff, &len) != 0) {
                state.SkipWithError("read");
                break;
            }
            uint32_t v;
            // base points at the cell where the cursor layer keeps it; the value is copied out,
            // with no alignment assumed, before the next read.
            std::memcpy(&v, base, 4);
            sum += v;
            if (alloc_count::live_blocks - live_before > live_peak)
                live_peak = alloc_count::live_blocks - live_before;
        }
        allocs += alloc_count::allocations - a0;
    }
    benchmark::DoNotOptimize(sum);
    // A rate turned upside down gives time per row: 10,000,000 rows in 0.5 s are 20,000,000 a
    // second, shown as 50n.
    state.counters["ns_per_row"] =
        benchmark::Counter(double(kRows) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_blob"] =
        double(allocs) / double(state.iterations()) / double((kRows + kPerBlob - 1) / kPerBlob);
    state.counters["live_peak"] = double(live_peak);
    VCursorRelease(curs);
}
BENCHMARK(BM_CursorReadsEveryCell)->Unit(benchmark::kMillisecond);

void BM_PayloadsReadDirectly(benchmark::State &state) {
    auto &f = Get();
    std::vector<uint8_t> buf;
    uint64_t sum = 0;
    for (auto _ : state) {
        for (int64_t first = 1; first <= kRows; first += kPerBlob) {
            const KColumnBlob *kb = nullptr;
            uint32_t none = 0, size = 0, got = 0;
            if (KColumnOpenBlobRead(f.kcol, &kb, first) != 0) state.SkipWithError("blob");
            // With no buffer, this call only asks for the size, which comes back as the bytes
            // remaining. The second call then reads the whole blob.
            KColumnBlobRead(kb, 0, nullptr, 0, &none, &size);
            buf.resize(size);
            KColumnBlobRead(kb, 0, buf.data(), size, &got, nullptr);
            // Starts at 1 to pass the envelope's header byte. A full blob has 262,145 bytes, so
            // the last value is read at 262,141.
            for (uint32_t i = 1; i + 4 <= got; i += 4) {
                uint32_t v;
                std::memcpy(&v, &buf[i], 4);
                sum += v;
            }
            KColumnBlobRelease(kb);
        }
    }
    benchmark::DoNotOptimize(sum);
    state.counters["ns_per_row"] =
        benchmark::Counter(double(kRows) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PayloadsReadDirectly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
