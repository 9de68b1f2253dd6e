// CRC-32, MD5 and the array sort against references on the same buffers:
// zlib's crc32 (a different, reflected CRC, but the same amount of work),
// a byte-at-a-time CRC table, and qsort. The CRC-32 runs as chosen for this
// CPU and through each of its paths pinned.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/crc32.h"
#include "runtime/md5.h"
#include "runtime/sort.h"

namespace {

// Measures checksum throughput over one shared 64 MiB random buffer, and sorting speed over a
// million random records. RunOverBuffer feeds the buffer to a step function in pieces, and the
// checksum state carries over from piece to piece and from iteration to iteration, so each call
// depends on the one before. The sorts go through RunSort, which gives both the same unsorted
// input each time. Buffers are filled before timing starts.
constexpr size_t kBig = size_t(64) << 20;
constexpr size_t kPiece = 1024;

const std::vector<uint8_t> &Buffer() {
    static const std::vector<uint8_t> buffer = [] {
        std::vector<uint8_t> b(kBig);
        std::mt19937_64 gen(42);
        // Fills eight bytes per draw; kBig is a multiple of 8, so the last copy ends exactly at
        // the buffer's end.
        for (size_t i = 0; i < kBig; i += 8) {
            uint64_t v = gen();
            memcpy(b.data() + i, &v, 8);
        }
        return b;
    }();
    return buffer;
}

// The plain one-table loop, for scale.
uint32_t Crc32ByteAtATime(uint32_t crc, const uint8_t *p, size_t size) {
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t i = 0; i < 256; ++i) {
            // Works out what a byte leaves behind after eight shifts, high bit first. For i = 1,
            // seven shifts bring c to 0x80000000 and the eighth gives 0x04C11DB7. The loop below
            // uses the top byte of crc, XORed with the input byte, as the index.
            uint32_t c = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            t[i] = c;
        }
        return t;
    }();
    while (size-- > 0) crc = (crc << 8) ^ table[(crc >> 24) ^ *p++];
    return crc;
}

// Arg 0: the whole 64 MiB in one call; otherwise pieces of that many bytes.
template <typename F>
void RunOverBuffer(benchmark::State &state, F step) {
    const std::vector<uint8_t> &b = Buffer();
    // A piece size must divide 64 MiB, since the loop always passes a full piece and would
    // otherwise run past the end. Benchmarks that come here need at least one Arg registered.
    const size_t piece = state.range(0) == 0 ? kBig : size_t(state.range(0));
    for (auto _ : state) {
        for (size_t at = 0; at < kBig; at += piece) step(b.data() + at, piece);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBig));
}

void BM_Crc32Update(benchmark::State &state) {
    uint32_t crc = 0;
    RunOverBuffer(state, [&](const uint8_t *p, size_t n) { crc = Crc32Update(crc, p, n); });
    benchmark::DoNotOptimize(crc);
}

void BM_Crc32Path(benchmark::State &state, Crc32Path path) {
    // Must come before any call with this path: the loop would run it whether or not the CPU
    // supports it.
    if (!Crc32PathAvailable(path)) {
        state.SkipWithError("path not available on this CPU");
        return;
    }
    uint32_t crc = 0;
    RunOverBuffer(state,
                  [&](const uint8_t *p, size_t n) { crc = Crc32UpdateWith(path, crc, p, n); });
    benchmark::DoNotOptimize(crc);
}

void BM_Crc32Table(benchmark::State &state) {
    BM_Crc32Path(state, Crc32Path::kTable);
}

void BM_Crc32Fold(benchmark::State &state) {
    BM_Crc32Path(state, Crc32Path::kFold);
}

void BM_Crc32FoldWide(benchmark::State &state) {
    BM_Crc32Path(state, Crc32Path::kFoldWide);
}

// The same 64 MiB of work over the first 256 KiB again and again, so the
// data stays in cache: what the arithmetic alone costs.
void BM_Crc32InCache(benchmark::State &state, Crc32Path path) {
    if (!Crc32PathAvailable(path)) {
        state.SkipWithError("path not available on this CPU");
        return;
    }
    const std::vector<uint8_t> &b = Buffer();
    constexpr size_t kHot = 256 << 10;
    uint32_t crc = 0;
    for (auto _ : state) {
        // The pointer stays at the start of the buffer; at only counts the 256 rounds that make up
        // 64 MiB.
        for (size_t at = 0; at < kBig; at += kHot) crc = Crc32UpdateWith(path, crc, b.data(), kHot);
    }
    benchmark::DoNotOptimize(crc);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBig));
}

void BM_Crc32TableInCache(benchmark::State &state) {
    BM_Crc32InCache(state, Crc32Path::kTable);
}

void BM_Crc32FoldInCache(benchmark::State &state) {
    BM_Crc32InCache(state, Crc32Path::kFold);
}

void BM_Crc32FoldWideInCache(benchmark::State &state) {
    BM_Crc32InCache(state, Crc32Path::kFoldWide);
}

void BM_ZlibCrc32(benchmark::State &state) {
    uLong crc = crc32(0L, Z_NULL, 0);
    RunOverBuffer(state, [&](const uint8_t *p, size_t n) { crc = crc32(crc, p, uInt(n)); });
    benchmark::DoNotOptimize(crc);
}

void BM_Crc32ByteAtATime(benchmark::State &state) {
    uint32_t crc = 0;
    RunOverBuffer(state, [&](const uint8_t *p, size_t n) { crc = Crc32ByteAtATime(crc, p, n); });
    benchmark::DoNotOptimize(crc);
}

void BM_Md5(benchmark::State &state) {
    Md5State md5;
    Md5Init(&md5);
    // One digest runs through all iterations, with Md5Init and Md5Finish outside the loop, so the
    // figure is the cost of appending alone.
    RunOverBuffer(state, [&](const uint8_t *p, size_t n) { Md5Append(&md5, p, n); });
    uint8_t digest[16];
    Md5Finish(&md5, digest);
    benchmark::DoNotOptimize(digest);
}

BENCHMARK(BM_Crc32Update)->Arg(0)->Arg(kPiece);
// The small sizes bring out the cost per call: at 64 bytes an iteration makes 1,048,576 calls for
// the same 64 MiB.
BENCHMARK(BM_Crc32Table)->Arg(0)->Arg(kPiece)->Arg(64)->Arg(128)->Arg(256);
BENCHMARK(BM_Crc32Fold)->Arg(0)->Arg(kPiece)->Arg(64)->Arg(128)->Arg(256);
BENCHMARK(BM_Crc32FoldWide)->Arg(0)->Arg(kPiece)->Arg(64)->Arg(128)->Arg(256);
BENCHMARK(BM_Crc32TableInCache);
BENCHMARK(BM_Crc32FoldInCache);
BENCHMARK(BM_Crc32FoldWideInCache);
BENCHMARK(BM_ZlibCrc32)->Arg(0)->Arg(kPiece);
BENCHMARK(BM_Crc32ByteAtATime)->Arg(0);
BENCHMARK(BM_Md5)->Arg(0)->Arg(kPiece);

// Sorting a million 8-byte records by a u32 key.
constexpr size_t kRecords = 1 << 20;

int CompareRecords(const void *a, const void *b, void *) {
    uint32_t x, y;
    memcpy(&x, a, 4);
    memcpy(&y, b, 4);
    // Compared rather than subtracted, because a 32-bit difference can wrap: 0xFFFFFFFF - 0 would
    // read as -1. The other four bytes are ignored, so records with equal keys count as equal.
    return x < y ? -1 : x > y;
}

// Drops the context argument to fit qsort, so both sorts pay for the same comparison.
int CompareRecordsQsort(const void *a, const void *b) {
    return CompareRecords(a, b, nullptr);
}

std::vector<uint64_t> Records() {
    std::vector<uint64_t> r(kRecords);
    std::mt19937_64 gen(5);
    for (auto &v : r) v = gen();
    return r;
}

template <typename F>
void RunSort(benchmark::State &state, F sort) {
    const std::vector<uint64_t> input = Records();
    std::vector<uint64_t> work;
    for (auto _ : state) {
        state.PauseTiming();
        // Sorting is in place, so without a fresh copy later iterations would be timed on sorted
        // input. The pause keeps the copy out of the figure.
        work = input;
        state.ResumeTiming();
        sort(work.data(), work.size());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kRecords));
}

void BM_ArraySort(benchmark::State &state) {
    RunSort(state,
            [](uint64_t *p, size_t n) { ArraySort(p, n, sizeof *p, CompareRecords, nullptr); });
}

void BM_Qsort(benchmark::State &state) {
    RunSort(state, [](uint64_t *p, size_t n) { qsort(p, n, sizeof *p, CompareRecordsQsort); });
}

BENCHMARK(BM_ArraySort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Qsort)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
