// Reading run cells through ZAVColumnRead: 1M rows of one byte inside one
// cached blob, against a plain loop over the same bytes in memory; and the
// opening of a small run (two parses of the domain schema). The C allocator
// is interposed to count the allocations of the reading loop.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/alloc_count.h"
#include "domain/manager.h"
#include "domain/zav_table.h"
#include "testing/run_writer.h"
#include "testsupport/temp_dir.h"

namespace {

constexpr uint32_t kRows = 1 << 20;

std::vector<uint64_t> Bytes() {
    std::vector<uint64_t> v(kRows);
    // Since 7 is odd, the pattern goes through all 256 byte values before it repeats.
    for (uint32_t i = 0; i < kRows; ++i) v[i] = (i * 7u) & 0xff;
    return v;
}

struct BigRun {
    TestTempDir tmp;
    std::string dir;
    BigRun() {
        dir = tmp / "run";
        zav_testing::RunSpec spec;
        spec.spot_count = kRows;
        spec.max_spot_id = kRows;
        spec.flags = Bytes();
        zav_testing::WriteRun(dir, spec);
    }
};

BigRun &Run() {
    // Built on the first call and then kept, so the run is written once although the library may
    // call a benchmark function several times.
    static BigRun run;
    return run;
}

void BM_ZAVColumnRead(benchmark::State &state) {
    const ZAVMgr *mgr = nullptr;
    const ZAVTable *tbl = nullptr;
    const ZAVColumn *col = nullptr;
    // Each step runs only if the one before succeeded, as it needs the handle that one made.
    if (ZAVMgrMakeRead(&mgr) != 0 || ZAVMgrOpenTableRead(mgr, &tbl, "%s", Run().dir.c_str()) != 0 ||
        ZAVTableOpenColumnRead(tbl, &col, "FLAGS", nullptr) != 0) {
        state.SkipWithError("cannot open the run");
        return;
    }
    const void *base = nullptr;
    uint64_t boff = 0, bits = 0;
    ZAVColumnRead(col, 1, &base, &boff, &bits);  // the blob is cached from here on
    // Taken after the first read, so loading the blob is not counted and the counter shows what
    // the reads themselves allocate. It is a total over all iterations.
    size_t before = alloc_count::allocations;
    uint64_t sum = 0;
    for (auto _ : state) {
        // Row ids start at 1 and include kRows.
        for (uint32_t row = 1; row <= kRows; ++row) {
            if (ZAVColumnRead(col, row, &base, &boff, &bits) != 0) {
                state.SkipWithError("read failed");
                break;
            }
            sum += *static_cast<const uint8_t *>(base);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["allocations"] = double(alloc_count::allocations - before);
    // An inverted rate is time divided by count, here seconds per cell shown with a unit prefix.
    // One pass of 2 ms over 1048576 cells reads as about 1.9n.
    state.counters["ns_per_cell"] =
        benchmark::Counter(double(state.iterations()) * kRows,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Released in the reverse order of opening.
    ZAVColumnRelease(col);
    ZAVTableRelease(tbl);
    ZAVMgrRelease(mgr);
}
BENCHMARK(BM_ZAVColumnRead)->Unit(benchmark::kMillisecond);

void BM_PlainLoop(benchmark::State &state) {
    std::vector<uint8_t> bytes(kRows);
    auto v = Bytes();
    for (uint32_t i = 0; i < kRows; ++i) bytes[i] = uint8_t(v[i]);
    uint64_t sum = 0;
    for (auto _ : state) {
        for (uint32_t row = 0; row < kRows; ++row) {
            // Inside the inner loop on purpose: it makes the compiler load each byte separately
            // instead of summing many at once, so the loop is comparable to one read per cell.
            benchmark::DoNotOptimize(bytes.data());
            sum += bytes[row];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["ns_per_cell"] =
        benchmark::Counter(double(state.iterations()) * kRows,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond);

void BM_ZAVMgrOpenTableRead(benchmark::State &state) {
    TestTempDir tmp;
    const std::string dir = tmp / "small";
    zav_testing::WriteRun(dir);
    const ZAVMgr *mgr = nullptr;
    if (ZAVMgrMakeRead(&mgr) != 0) {
        state.SkipWithError("no manager");
        return;
    }
    // The manager is made once outside the loop; each iteration times one opening together with
    // its release.
    for (auto _ : state) {
        const ZAVTable *tbl = nullptr;
        if (ZAVMgrOpenTableRead(mgr, &tbl, "%s", dir.c_str()) != 0) {
            state.SkipWithError("cannot open the run");
            break;
        }
        ZAVTableRelease(tbl);
    }
    ZAVMgrRelease(mgr);
}
BENCHMARK(BM_ZAVMgrOpenTableRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
