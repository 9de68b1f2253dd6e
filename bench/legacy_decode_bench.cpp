// The legacy column decoders against zlib's inflate producing as many output
// bytes in the same run (454 quality, 454 signal, Illumina signal type 1 and
// 454 positions, about 1 MiB of output each), and the one-time build of the
// code tables against a memset of the storage it fills.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "domain/legacy_codes.h"
#include "domain/legacy_decode.h"
#include "testing/legacy_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kOutput = size_t(1) << 20;
// Roughly the code tables and lookups the build fills.
constexpr size_t kTableStorage = 5 * 65536 * 2 + 7 * 512 * 8 + 256 + 64;

struct Workload {
    std::vector<Bytes> records;
    Bytes output;  // everything the records decode to
    Bytes deflated;
};

// Mostly the formats' frequent values, some spread, a few escapes.
int Pick(std::mt19937 &rng, const std::vector<int> &common, int lo, int hi, int escape_hi) {
    const int r = int(rng() % 100);
    if (r < 70) return common[rng() % common.size()];
    if (r < 98) return lo + int(rng() % uint32_t(hi - lo + 1));
    return hi + 1 + int(rng() % uint32_t(escape_hi - hi));
}

void Finish(Workload *w) {
    uLongf size = compressBound(uLong(w->output.size()));
    w->deflated.resize(size);
    compress(w->deflated.data(), &size, w->output.data(), uLong(w->output.size()));
    w->deflated.resize(size);
}

void Append(Bytes *out, const Bytes &more) {
    out->insert(out->end(), more.begin(), more.end());
}

Bytes LE16(const std::vector<uint16_t> &v) {
    Bytes out;
    for (uint16_t x : v) out.push_back(uint8_t(x)), out.push_back(uint8_t(x >> 8));
    return out;
}

// Reads of 400 bases (454) or 100 cycles of four channels (Illumina).
const Workload &Make(uint32_t decoder) {
    static Workload w[ldcCount];
    Workload &k = w[decoder];
    if (!k.records.empty()) return k;
    std::mt19937 rng(8107 + decoder);
    while (k.output.size() < kOutput) {
        switch (decoder) {
        case ldc454Quality: {
            std::vector<uint8_t> q(400);
            for (auto &v : q) v = uint8_t(Pick(rng, {25, 26, 27, 28, 33, 34}, 10, 40, 255));
            k.records.push_back(LegacyEncode454Quality(q));
            Append(&k.output, q);
            break;
        }
        case ldc454Signal: {
            std::vector<uint16_t> s(400);
            for (auto &v : s) v = uint16_t(Pick(rng, {8, 9, 10, 11, 12, 100, 200}, 0, 510, 3000));
            k.records.push_back(LegacyEncode454Signal(s));
            Append(&k.output, LE16(s));
            break;
        }
        case ldc454Position: {
            std::vector<uint16_t> p(400);
            uint16_t at = 0;
            for (auto &v : p) v = at = uint16_t(at + Pick(rng, {0, 1, 2, 3, 4, 5}, 0, 62, 255));
            k.records.push_back(LegacyEncode454Position(p));
            Append(&k.output, LE16(p));
            break;
        }
        default: {
            std::vector<int16_t> x(400);
            for (auto &v : x) v = int16_t(Pick(rng, {-2, -1, 0, 1, 2, 3}, -255, 255, 2000));
            const Bytes record = LegacyEncodeIlluminaCoded(lctIlluminaSignal, 2, 1.0f, 2.0f, x);
            BitBuffer dst{}, scratch{};
            BitBufferMake(&dst, 8, 0);
            BitBufferMake(&scratch, 8, 0);
            LegacyDecode(ldcIlluminaSignal, &dst, &scratch, record.data(), record.size());
            k.output.insert(k.output.end(), dst.base, dst.base + dst.elem_count);
            BitBufferWhack(&dst);
            BitBufferWhack(&scratch);
            k.records.push_back(record);
            break;
        }
        }
    }
    Finish(&k);
    return k;
}

void BM_Decode(benchmark::State &state) {
    const uint32_t decoder = uint32_t(state.range(0));
    const Workload &w = Make(decoder);
    // One result and one scratch buffer for the whole run: no allocation per
    // symbol or per record once they have grown.
    BitBuffer dst{}, scratch{};
    BitBufferMake(&dst, 8, 0);
    BitBufferMake(&scratch, 8, 0);
    for (auto _ : state) {
        for (const Bytes &r : w.records) {
            if (LegacyDecode(decoder, &dst, &scratch, r.data(), r.size()) != 0) {
                state.SkipWithError("decode failed");
                break;
            }
            benchmark::DoNotOptimize(dst.base);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(w.output.size()));
    BitBufferWhack(&dst);
    BitBufferWhack(&scratch);
}

// inflate producing the same output bytes as the decoder's records.
void BM_Inflate(benchmark::State &state) {
    const Workload &w = Make(uint32_t(state.range(0)));
    Bytes out(w.output.size());
    for (auto _ : state) {
        uLongf size = uLongf(out.size());
        if (uncompress(out.data(), &size, w.deflated.data(), uLong(w.deflated.size())) != Z_OK) {
            state.SkipWithError("inflate failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(w.output.size()));
}

void BM_MemsetTableStorage(benchmark::State &state) {
    std::vector<uint8_t> storage(kTableStorage);
    for (auto _ : state) {
        std::memset(storage.data(), int(state.iterations() & 0xFF), storage.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTableStorage));
}

#define LEGACY_PAIR(decoder)                                         \
    BENCHMARK(BM_Decode)->Arg(decoder)->Name("BM_Decode/" #decoder); \
    BENCHMARK(BM_Inflate)->Arg(decoder)->Name("BM_Inflate/" #decoder);

LEGACY_PAIR(ldc454Quality)
LEGACY_PAIR(ldc454Signal)
LEGACY_PAIR(ldcIlluminaSignal)
LEGACY_PAIR(ldc454Position)
BENCHMARK(BM_MemsetTableStorage);

}  // namespace

// Storage as untouched as the tables' before their build.
uint8_t g_cold[kTableStorage];

double Micros(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

// The table build happens once per process, so it is timed once, here, before
// anything else can trigger it, against one memset of as much storage never
// touched before (both pay the first touch of every page).
int main(int argc, char **argv) {
    auto t0 = std::chrono::steady_clock::now();
    std::memset(g_cold, argc, sizeof g_cold);
    benchmark::ClobberMemory();
    auto t1 = std::chrono::steady_clock::now();
    const bool built = LegacyCodesBuild();
    auto t2 = std::chrono::steady_clock::now();
    std::printf("first memset of %zu untouched bytes: %.1f us\n", sizeof g_cold, Micros(t0, t1));
    std::printf("legacy code table build (once per process): %.1f us%s\n", Micros(t1, t2),
                built ? "" : " (FAILED)");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
