// Approximate search of a linker-sized pattern over a few MB of bases, each
// matcher kind beside a plain edit-distance loop over the same text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "search/approx_search.h"

namespace {

// Times ApproxSearchFindBest on 4 MiB of random bases against a plain edit-distance loop. Text()
// and Pattern() draw from fixed seeds, so for a given pattern length both benchmarks work on
// identical input. The first benchmark argument is the matcher kind and the second is the pattern
// length.
constexpr size_t kTextSize = 4 << 20;
constexpr int32_t kMaximum = 3;

const std::string &Text() {
    static const std::string text = [] {
        std::mt19937 rng(5);
        std::string t(kTextSize, 'A');
        for (auto &c : t) c = "ACGT"[rng() % 4];
        return t;
    }();
    return text;
}

std::string Pattern(int m) {
    std::mt19937 rng(11 + m);
    std::string p(size_t(m), 'A');
    // About one pattern character in five is N, which Matches() accepts against any text
    // character.
    for (auto &c : p) c = "ACGTN"[rng() % 5];
    return p;
}

bool Matches(char p, char t) {
    return p == t || p == 'N';
}

// The reference: one textbook DP column per text character, best end kept.
int32_t ReferenceBest(const std::string &p, const std::string &t) {
    std::vector<int32_t> prev(p.size() + 1), next(p.size() + 1);
    // Before any text is read, the first i pattern characters can match only by being dropped, at
    // a cost of i.
    for (size_t i = 0; i <= p.size(); ++i) prev[i] = int32_t(i);
    int32_t best = int32_t(p.size());
    for (char c : t) {
        // Row 0 costs nothing in every column, so a match may begin anywhere in the text.
        next[0] = 0;
        for (size_t i = 1; i <= p.size(); ++i)
            next[i] = std::min(
                {prev[i - 1] + (Matches(p[i - 1], c) ? 0 : 1), prev[i] + 1, next[i - 1] + 1});
        // The last row is the cost of the whole pattern ending at this character. Pattern AN over
        // text GA gives 1 after G and 1 after A, so best is 1.
        best = std::min(best, next[p.size()]);
        prev.swap(next);
    }
    return best;
}

void BM_ApproxSearchFindBest(benchmark::State &state) {
    uint32_t kind = uint32_t(state.range(0));
    std::string pattern = Pattern(int(state.range(1)));
    ApproxSearch *search = nullptr;
    // The matcher is made once, outside the timed loop, so its setup is not part of the result.
    if (ApproxSearchMake(&search, kind | 0x60C, pattern.c_str()) != 0) {
        state.SkipWithError("make failed");
        return;
    }
    const std::string &text = Text();
    for (auto _ : state) {
        ApproxSearchMatch m;
        benchmark::DoNotOptimize(
            ApproxSearchFindBest(search, kMaximum, text.data(), int32_t(text.size()), &m));
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    ApproxSearchWhack(search);
}

void BM_ReferenceDP(benchmark::State &state) {
    std::string pattern = Pattern(int(state.range(1)));
    const std::string &text = Text();
    for (auto _ : state) benchmark::DoNotOptimize(ReferenceBest(pattern, text));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void Args(benchmark::internal::Benchmark *b) {
    for (int64_t m : {24, 40}) {
        for (int64_t kind : {0x10, 0x20, 0x40, 0x80}) b->Args({kind, m});
    }
    b->Args({0x80, 100});
    b->Args({0x10, 100});
    b->Unit(benchmark::kMillisecond);
}

void RefArgs(benchmark::internal::Benchmark *b) {
    // The 0 only fills the kind position, which keeps the length at range(1) as in Args.
    for (int64_t m : {24, 40, 100}) b->Args({0, m});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ApproxSearchFindBest)->Apply(Args);
BENCHMARK(BM_ReferenceDP)->Apply(RefArgs);

}  // namespace

BENCHMARK_MAIN();
