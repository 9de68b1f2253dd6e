// The formatter against snprintf of the same text, and the allocations of the
// own conversions (counted by interposing the C allocator).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/alloc_count.h"
#include "runtime/format.h"
#include "runtime/rc.h"
#include "runtime/text.h"

namespace {

// Benchmarks for %u and %s come in pairs that write the same text into this one buffer, first with
// snprintf and then with FormatText. The other conversions go through CountAllocations, which
// takes the difference of alloc_count::allocations around the loop and divides it by the
// iterations. ClobberMemory after each call makes the compiler treat the buffer's contents as
// read, so the writes stay.
char buffer[256];

void BM_Snprintf_u(benchmark::State &state) {
    // Both %u benchmarks count up from 0, so they format the same sequence of numbers.
    unsigned v = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::snprintf(buffer, sizeof buffer, "rows %u done", v++));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Snprintf_u);

void BM_FormatText_u(benchmark::State &state) {
    unsigned v = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FormatText(buffer, sizeof buffer, "rows %u done", v++));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FormatText_u);

// The pointer itself is volatile, so each call loads it again and the compiler cannot work out the
// string's length in advance.
const char *volatile kName = "SEQUENCE_READ";

void BM_Snprintf_s(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::snprintf(buffer, sizeof buffer, "column '%s' open", kName));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Snprintf_s);

void BM_FormatText_s(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(FormatText(buffer, sizeof buffer, "column '%s' open", kName));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FormatText_s);

// The own conversions, with the allocations they make per call.
template <typename F>
void CountAllocations(benchmark::State &state, F format) {
    // Read after the caller's setup, so only allocations inside the loop count.
    size_t before = alloc_count::allocations;
    for (auto _ : state) {
        benchmark::DoNotOptimize(format());
        benchmark::ClobberMemory();
    }
    state.counters["allocs_per_call"] = static_cast<double>(alloc_count::allocations - before) /
                                        static_cast<double>(state.iterations());
}

void BM_FormatText_R(benchmark::State &state) {
    RC rc = RC(rcDB, rcColumn, rcOpening, rcFile, rcNotFound);
    CountAllocations(state, [rc] { return FormatText(buffer, sizeof buffer, "%R / %#R", rc, rc); });
}
BENCHMARK(BM_FormatText_R);

void BM_FormatText_V(benchmark::State &state) {
    CountAllocations(state,
                     [] { return FormatText(buffer, sizeof buffer, "version %V", 0x02000002u); });
}
BENCHMARK(BM_FormatText_V);

void BM_FormatText_S(benchmark::State &state) {
    // Static, so the lambda can name it without a capture. The text has 13 characters.
    static const String s = {"SEQUENCE_READ", 13, 13};
    CountAllocations(state,
                     [] { return FormatText(buffer, sizeof buffer, "column '%S' open", &s); });
}
BENCHMARK(BM_FormatText_S);

// Shows that the counter sees allocations: one per call.
void BM_Strdup(benchmark::State &state) {
    CountAllocations(state, [] {
        char *p = strdup("SEQUENCE_READ");
        // Without this the compiler may remove the strdup and free pair, and the counter would
        // show 0.
        benchmark::DoNotOptimize(p);
        std::free(p);
        // CountAllocations passes the result to DoNotOptimize, so the lambda has to return a
        // value.
        return 0;
    });
}
BENCHMARK(BM_Strdup);

}  // namespace

BENCHMARK_MAIN();
