// Bit unpacking, varint decoding and buffer windows, each beside a plain
// reference loop in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench/alloc_count.h"
#include "runtime/bit_buffer.h"
#include "runtime/bit_pack.h"
#include "runtime/varint.h"

// Counts heap allocations so the window benchmark can show it makes none.

namespace {

// Times bit unpacking, varint decoding and buffer windows over data prepared before the timed
// loops. The decoding benchmarks count one item per field or value, so a run and its reference
// compare directly. DoNotOptimize keeps results that nothing else reads from being dropped. The
// window benchmark reports its allocations as a counter and checks at the end that no reference to
// the source is left.
constexpr uint64_t kFields = 1 << 16;

std::vector<uint8_t> RandomBytes(size_t n) {
    std::mt19937_64 rng(42);
    std::vector<uint8_t> v(n);
    for (auto &b : v) b = uint8_t(rng());
    return v;
}

void BM_BitUnpack(benchmark::State &state) {
    uint32_t p = uint32_t(state.range(0)), u = uint32_t(state.range(1));
    // The field count is a multiple of 8, so the fields end on a byte boundary: p = 3 needs 24,576
    // bytes. The output takes u / 8 bytes for each field.
    std::vector<uint8_t> src = RandomBytes((kFields * p + 7) / 8);
    std::vector<uint8_t> dst(kFields * (u / 8));
    for (auto _ : state) {
        uint64_t written = 0;
        BitUnpack(p, u, src.data(), 0, kFields * p, nullptr, dst.data(), dst.size(), &written);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kFields));
}
// Widths that divide 8 stay within a byte; the others straddle bytes. A field of 57 bits starting
// at bit 7 still ends within 8 bytes, while one of 63 bits reaches into a ninth.
BENCHMARK(BM_BitUnpack)
    ->ArgNames({"p", "u"})
    ->Args({1, 8})
    ->Args({2, 8})
    ->Args({4, 8})
    ->Args({3, 8})
    ->Args({5, 8})
    ->Args({7, 8})
    ->Args({1, 16})
    ->Args({12, 16})
    ->Args({20, 32})
    ->Args({31, 32})
    ->Args({40, 64})
    ->Args({57, 64})
    ->Args({63, 64});

// The plain loop: one field at a time from its byte (1, 2 and 4 bits never
// straddle a byte).
void BM_UnpackReferenceLoop(benchmark::State &state) {
    uint32_t p = uint32_t(state.range(0));
    std::vector<uint8_t> src = RandomBytes((kFields * p + 7) / 8);
    std::vector<uint8_t> dst(kFields);
    const uint8_t mask = uint8_t((1u << p) - 1);
    for (auto _ : state) {
        const uint8_t *s = src.data();
        uint8_t *d = dst.data();
        for (uint64_t k = 0; k < kFields; ++k) {
            uint64_t bit = k * p;
            // Fields are packed from the high bit down. With p = 2 and k = 1, bit is 2 and the
            // shift is 8 - 2 - 2 = 4, which brings bits 5 and 4 to the bottom for the mask of 3.
            d[k] = uint8_t(s[bit >> 3] >> (8 - p - (bit & 7))) & mask;
        }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kFields));
}
BENCHMARK(BM_UnpackReferenceLoop)->ArgName("p")->Arg(1)->Arg(2)->Arg(4);

void BM_VarUIntDecodeOneByte(benchmark::State &state) {
    std::vector<uint8_t> src = RandomBytes(kFields);
    for (auto &b : src) b &= 0x7F;
    for (auto _ : state) {
        uint64_t sum = 0;
        const uint8_t *s = src.data();
        uint64_t left = src.size();
        while (left != 0) {
            uint64_t v = 0, used = 0;
            VarUIntDecode(&v, s, left, &used);
            sum += v;
            s += used;
            left -= used;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kFields));
}
BENCHMARK(BM_VarUIntDecodeOneByte);

// Reference: the same one-byte values summed inline, no call, no checks.
void BM_VarUIntReferenceLoop(benchmark::State &state) {
    std::vector<uint8_t> src = RandomBytes(kFields);
    for (auto &b : src) b &= 0x7F;
    for (auto _ : state) {
        uint64_t sum = 0;
        for (uint8_t b : src) {
            // Makes the compiler produce each byte separately, so the sum is not turned into a
            // vector loop.
            benchmark::DoNotOptimize(b);
            sum += b;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kFields));
}
BENCHMARK(BM_VarUIntReferenceLoop);

void BM_VarIntDecodeArray(benchmark::State &state) {
    std::mt19937_64 rng(5);
    std::vector<int64_t> values(kFields);
    // The random shift varies the magnitude from full width down to a single bit, so the encoded
    // lengths are mixed.
    for (auto &v : values) v = int64_t(rng() >> (rng() % 64)) * ((rng() & 1) ? 1 : -1);
    // At seven payload bits to a byte, nine bytes hold 63 bits, so a value gets room for ten.
    // total then receives the bytes really written, and only those are decoded.
    std::vector<uint8_t> enc(kFields * 10);
    uint64_t total = 0;
    VarIntEncodeArray(enc.data(), enc.size(), &total, values.data(), values.size());
    std::vector<int64_t> out(kFields);
    for (auto _ : state) {
        uint64_t used = 0;
        VarIntDecodeArray(out.data(), kFields, enc.data(), total, &used);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kFields));
}
BENCHMARK(BM_VarIntDecodeArray);

void BM_BitBufferSubWhack(benchmark::State &state) {
    BitBuffer src{};
    uint64_t before = alloc_count::allocations;
    BitBufferMake(&src, 3, 1000);
    // BitBufferMake has to show up in the counter, or a zero from the loop would prove nothing.
    // The starting count is then taken again, to leave this allocation out.
    if (alloc_count::allocations == before)
        state.SkipWithError("allocation counter sees no allocation");
    before = alloc_count::allocations;
    uint64_t start = 0;
    for (auto _ : state) {
        BitBuffer dst{};
        BitBufferSub(&src, &dst, start, 10);
        benchmark::DoNotOptimize(dst);
        BitBufferWhack(&dst);
        // 7 shares no factor with 512, so start visits each value from 0 to 511. The furthest
        // window ends at 521, well inside the 1,000 asked for.
        start = (start + 7) & 511;
    }
    state.counters["mallocs"] = double(alloc_count::allocations - before);
    if (!BitBufferIsExclusive(&src)) state.SkipWithError("reference left behind");
    BitBufferWhack(&src);
}
BENCHMARK(BM_BitBufferSubWhack);

// Reference: copying the record and one interlocked add and subtract.
void BM_RecordCopyReference(benchmark::State &state) {
    BitBuffer src{};
    BitBufferMake(&src, 3, 1000);
    for (auto _ : state) {
        src.block->refcount.fetch_add(1, std::memory_order_relaxed);
        BitBuffer dst = src;
        benchmark::DoNotOptimize(dst);
        // src keeps its own count throughout, so this never reaches zero and the block lives until
        // the whack below.
        dst.block->refcount.fetch_sub(1, std::memory_order_acq_rel);
    }
    BitBufferWhack(&src);
}
BENCHMARK(BM_RecordCopyReference);

}  // namespace

BENCHMARK_MAIN();
