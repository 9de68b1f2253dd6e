// Row lookups in page maps, against a plain loop over per-row arrays of the
// same answers (what a precomputed layout costs at best).
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/page_map.h"

namespace {

// MakeMap builds a page map of this many rows in the layout that the benchmark's argument names,
// and each benchmark adds up what it reads so the compiler cannot drop the lookups.
// BM_PageMapFindRow asks for the rows one by one, BM_PageMapIterator walks them from row 0, and
// BM_PlainArrays copies the answers out of a map before its timing starts. Each reports kRows
// items per iteration, so the rates are per row.
constexpr uint32_t kRows = 1 << 16;

// The values travel through Arg as integers and are cast back with Layout(state.range(0)).
enum Layout { kFixed, kShared, kVarying };

PageMap *MakeMap(Layout layout) {
    PageMap *map = nullptr;
    switch (layout) {
    case kFixed:
        PageMapNewFixedRowLength(&map, kRows, 100);
        break;
    case kShared:
        PageMapNewSingle(&map, kRows, 100);
        break;
    case kVarying:
        PageMapNew(&map, 0);
        // Each step appends 1 + 3 rows of one length, and kRows is divisible by 4, so the map ends
        // at exactly kRows. Lengths run 100, 104, 101 for r = 0, 4, 8.
        for (uint32_t r = 0; r < kRows; r += 4) {
            PageMapAppendRows(map, 100 + r % 7, 1, false);
            PageMapAppendRows(map, 100 + r % 7, 3, true);
        }
        break;
    }
    return map;
}

void BM_PageMapFindRow(benchmark::State &state) {
    PageMap *map = MakeMap(Layout(state.range(0)));
    PageMapFindRow(map, kRows - 1, nullptr);  // tables built once, outside the timing
    uint32_t first = 0;
    PageMapFindRow(map, kRows - 1, &first);
    for (auto _ : state) {
        uint64_t sum = 0;
        for (uint32_t r = 0; r < kRows; ++r) sum += PageMapFindRow(map, r, &first) + first;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
    PageMapRelease(map);
}
BENCHMARK(BM_PageMapFindRow)->Arg(kFixed)->Arg(kShared)->Arg(kVarying);

void BM_PageMapIterator(benchmark::State &state) {
    PageMap *map = MakeMap(Layout(state.range(0)));
    for (auto _ : state) {
        PageMapIterator it;
        PageMapIteratorInit(map, &it, 0, 0, true);
        uint64_t sum = 0;
        // The iterator starts on row 0, so that row is read before the first advance; testing
        // first would skip it.
        do sum += PageMapIteratorRowLength(&it) + PageMapIteratorFirstElem(&it);
        while (PageMapIteratorAdvance(&it, 1));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
    PageMapRelease(map);
}
BENCHMARK(BM_PageMapIterator)->Arg(kFixed)->Arg(kShared)->Arg(kVarying);

// Reference: the same answers read from two plain arrays.
void BM_PlainArrays(benchmark::State &state) {
    PageMap *map = MakeMap(kVarying);
    std::vector<uint32_t> firsts(kRows), lengths(kRows);
    for (uint32_t r = 0; r < kRows; ++r) lengths[r] = PageMapFindRow(map, r, &firsts[r]);
    PageMapRelease(map);
    for (auto _ : state) {
        uint64_t sum = 0;
        for (uint32_t r = 0; r < kRows; ++r) {
            // Makes the compiler treat r as unknown, so it cannot merge the rows into one
            // vectorized sum.
            benchmark::DoNotOptimize(r);
            sum += lengths[r] + firsts[r];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}
BENCHMARK(BM_PlainArrays);

}  // namespace

BENCHMARK_MAIN();
