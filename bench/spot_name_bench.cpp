// Spot names formatted from "$X_$Y" beside snprintf("%d_%d") of the same
// values, and the 454 read layout of 400-base spots holding a 44-base linker
// searched at edit distance 0.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "domain/read_desc.h"
#include "domain/spot_name.h"

namespace {

// Coordinates as instruments give them: up to four digits each.
const std::vector<int32_t> &Coords() {
    // Made on the first call and then shared, so both name benchmarks format the same coordinate
    // pairs in the same order.
    static const std::vector<int32_t> v = [] {
        std::mt19937 rng(3);
        std::vector<int32_t> c(4096);
        for (auto &x : c) x = int32_t(rng() % 4096);
        return c;
    }();
    return v;
}

void BM_FormatSpotName(benchmark::State &state) {
    const std::vector<int32_t> &c = Coords();
    const char fmt[] = "$X_$Y";
    char name[kZAVSpotNameMax];
    size_t i = 0, n = 0;
    for (auto _ : state) {
        // The 5 is the length of the format text without its terminating null.
        ZAVFormatSpotName(fmt, 5, c[i], c[i + 1], name, &n);
        benchmark::DoNotOptimize(name);
        benchmark::DoNotOptimize(n);
        // The mask wraps at the 4096 entries of the list. Because i stays even, i + 1 is at most
        // 4095 and the pair stays inside the vector.
        i = (i + 2) & 4095;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_FormatSpotName);

void BM_SnprintfReference(benchmark::State &state) {
    const std::vector<int32_t> &c = Coords();
    char name[kZAVSpotNameMax];
    size_t i = 0;
    for (auto _ : state) {
        int n = std::snprintf(name, sizeof name, "%d_%d", c[i], c[i + 1]);
        benchmark::DoNotOptimize(name);
        benchmark::DoNotOptimize(n);
        i = (i + 2) & 4095;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_SnprintfReference);

void BM_DynamicReadDesc(benchmark::State &state) {
    const std::string linker = "TCGTATAACTTCGTATAATGTATGCTATACGAAGTTATTACGAC";
    std::mt19937 rng(7);
    // 64 spots: key, random bases, the linker at a varying place, bases.
    std::vector<std::vector<uint8_t>> spots(64);
    for (size_t s = 0; s < spots.size(); ++s) {
        std::vector<uint8_t> &spot = spots[s];
        spot.resize(400);
        for (auto &b : spot) b = uint8_t(rng() % 4);
        // The linker starts between 4 and 303, so its 44 bases end at 347 at the latest and fit in
        // the 400-base spot.
        const size_t at = 4 + (rng() % 300);
        // Each linker letter becomes its position in ACGT, the same 0 to 3 codes as the random
        // bases: A is 0 and T is 3.
        for (size_t k = 0; k < linker.size(); ++k)
            spot[at + k] = uint8_t(std::string("ACGT").find(linker[k]));
    }
    ZAV454LinkerSearch search;
    // Set up once and reused for every spot, so the loop times the searches without this setup. It
    // is released after the loop.
    ZAV454LinkerSearchInit(&search, 0);
    ZAVDynRead reads[4];
    size_t i = 0;
    for (auto _ : state) {
        // Cycles through the 64 spots, which works as a mask because 64 is a power of two.
        const std::vector<uint8_t> &spot = spots[i++ & 63];
        ZAV454LinkerReads(&search, spot.data(), spot.size(), 4, linker.data(), linker.size(),
                          reads);
        benchmark::DoNotOptimize(reads);
    }
    ZAV454LinkerSearchFini(&search);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_DynamicReadDesc);

}  // namespace

BENCHMARK_MAIN();
