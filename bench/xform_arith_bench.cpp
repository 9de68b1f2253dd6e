// The hot transforms beside plain loops over the same data, in the same run:
// map of 8-bit keys against a lookup loop, undelta and integral of I32
// against a prefix sum, paste and cut of four-channel F32 against typed
// loops and memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/transform_protocol.h"

// Times five engine transforms against hand-written loops and memcpy. Each export fills in a
// factory descriptor; Fn runs that factory once and keeps the resulting function, whose array or
// page entry the benchmarks then call directly with no production around it. The array entry takes
// bare pointers and an element count, while the page entry takes row arguments that describe each
// buffer. Sizes are given in bytes, and each benchmark turns them into its own element count.
// Buffers and constant tables are declared before the Fn that uses them, so they outlive it.
extern "C" RC wex_map(VFactoryDescriptor *);
extern "C" RC wex_undelta(VFactoryDescriptor *);
extern "C" RC wex_integral(VFactoryDescriptor *);
extern "C" RC wex_paste(VFactoryDescriptor *);
extern "C" RC wex_cut(VFactoryDescriptor *);

namespace {

VTypeDescriptor Desc(uint32_t bits, uint32_t dim, uint32_t domain) {
    return VTypeDescriptor{bits, dim, domain};
}

// One function made by its export's factory.
struct Fn {
    VFunctionDescriptor fn{};
    VFunctionInfo info{};
    Fn(VFactoryDescriptorFn describe, VTypeDescriptor result, std::vector<VFactoryParam> consts,
       std::vector<VFunctionParam> params) {
        VFactoryDescriptor d{};
        // The descriptor must be filled in first, since the factory and its self pointer come from
        // it.
        describe(&d);
        VFactoryInfo fi{};
        fi.desc = result;
        // The result type is set twice: fi goes to the factory, while info is kept and passed with
        // every later call.
        info.desc = result;
        VFactoryParams cp{uint32_t(consts.size()), 0, consts.data()};
        VFunctionParams dp{uint32_t(params.size()), 0, params.data()};
        // A failed factory leaves nothing to time, so the whole run stops.
        if (d.factory(d.self, &fi, &fn, &cp, &dp) != 0) std::abort();
    }
    ~Fn() {
        // fn starts zeroed, so a factory that sets no whack leaves it null and there is nothing to
        // release.
        if (fn.whack != nullptr) fn.whack(fn.self);
    }
};

std::vector<uint8_t> RandomBytes(size_t n) {
    // The seed is fixed, so calls with the same n return the same bytes and the map benchmarks
    // read equal input.
    std::mt19937_64 rng(42);
    std::vector<uint8_t> v(n);
    for (auto &b : v) b = uint8_t(rng());
    return v;
}

void Bytes(benchmark::State &state, size_t bytes) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// ---- map ----

void BM_MapLut(benchmark::State &state) {
    const size_t n = size_t(state.range(0));
    std::vector<uint8_t> in = RandomBytes(n), out(n), lut(256);
    // The table reverses the byte range: key 10 gives 245.
    for (int i = 0; i < 256; ++i) lut[i] = uint8_t(255 - i);
    for (auto _ : state) {
        // A store through uint8_t may alias any object, the vector's own pointer included. The
        // local copy lets the compiler keep the table address in a register.
        const uint8_t *l = lut.data();
        for (size_t i = 0; i < n; ++i) out[i] = l[in[i]];
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat memory as read and written here, so the stores to out are not
        // dropped as unused.
        benchmark::ClobberMemory();
    }
    Bytes(state, n);
}

void BM_MapArray(benchmark::State &state) {
    const size_t n = size_t(state.range(0));
    std::vector<uint8_t> in = RandomBytes(n), out(n), from(256), to(256);
    for (int i = 0; i < 256; ++i) from[i] = uint8_t(i), to[i] = uint8_t(255 - i);
    const VTypeDescriptor u8 = Desc(8, 1, vtdUint);
    // The two constants are the key table and the value table, 256 entries each, giving the same
    // mapping as the lookup loop. One input means no fallback source.
    Fn f(wex_map, u8, {{u8, 256, from.data()}, {u8, 256, to.data()}}, {{VFormatdecl{}, u8}});
    for (auto _ : state) {
        if (f.fn.function.array(f.fn.self, &f.info, out.data(), in.data(), n) != 0) std::abort();
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Bytes(state, n);
}

// The fallback form: keys of which half are in the table, the rest taking
// the src input's element.
void BM_MapFallback(benchmark::State &state) {
    const size_t n = size_t(state.range(0));
    std::vector<uint8_t> in = RandomBytes(n), src = RandomBytes(n), out(n), from(128), to(128);
    // Keys are the even bytes and each maps to its half: key 10 gives 5, while key 11 is not in
    // the table and takes the element of src.
    for (int i = 0; i < 128; ++i) from[i] = uint8_t(2 * i), to[i] = uint8_t(i);
    const VTypeDescriptor u8 = Desc(8, 1, vtdUint);
    Fn f(wex_map, u8, {{u8, 128, from.data()}, {u8, 128, to.data()}},
         {{VFormatdecl{}, u8}, {VFormatdecl{}, u8}});
    // Each row argument describes one row of n elements. The second value is the width of a whole
    // element in bits, 8 here and 96 for the three-float input of BM_Paste.
    VRowArg args[2] = {{n, 8, 0, in.data(), 0}, {n, 8, 0, src.data(), 0}};
    VRowArg rslt{n, 8, 0, out.data(), 0};
    for (auto _ : state) {
        if (f.fn.function.page(f.fn.self, &f.info, 1, &rslt, 2, args) != 0) std::abort();
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Bytes(state, n);
}

// ---- prefix sums ----

void BM_PrefixSumLoop(benchmark::State &state) {
    // The argument is a byte count, so 64 KiB gives 16384 values of 4 bytes.
    const size_t n = size_t(state.range(0)) / 4;
    std::vector<int32_t> in(n), out(n);
    std::mt19937 rng(1);
    for (auto &v : in) v = int32_t(rng());
    for (auto _ : state) {
        // Random 32-bit inputs soon overflow the sum. Unsigned addition wraps modulo 2 to the
        // 32nd, where signed overflow would be undefined.
        uint32_t acc = 0;
        for (size_t i = 0; i < n; ++i) out[i] = int32_t(acc += uint32_t(in[i]));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Bytes(state, n * 4);
}

void BM_Undelta(benchmark::State &state) {
    const size_t n = size_t(state.range(0)) / 4;
    std::vector<int32_t> in(n), out(n);
    // The same seed as in the plain loop, so all three prefix-sum benchmarks add up the same
    // numbers.
    std::mt19937 rng(1);
    for (auto &v : in) v = int32_t(rng());
    const VTypeDescriptor i32 = Desc(32, 1, vtdInt);
    Fn f(wex_undelta, i32, {}, {{VFormatdecl{}, i32}});
    for (auto _ : state) {
        if (f.fn.function.array(f.fn.self, &f.info, out.data(), in.data(), n) != 0) std::abort();
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Bytes(state, n * 4);
}

void BM_Integral(benchmark::State &state) {
    const size_t n = size_t(state.range(0)) / 4;
    std::vector<int32_t> in(n), out(n);
    std::mt19937 rng(1);
    for (auto &v : in) v = int32_t(rng());
    const VTypeDescriptor i32 = Desc(32, 1, vtdInt);
    Fn f(wex_integral, i32, {}, {{VFormatdecl{}, i32}});
    // The whole buffer is passed as a single row, so the sum runs across all n values.
    VRowArg arg{n, 32, 0, in.data(), 0}, rslt{n, 32, 0, out.data(), 0};
    for (auto _ : state) {
        if (f.fn.function.page(f.fn.self, &f.info, 1, &rslt, 1, &arg) != 0) std::abort();
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Bytes(state, n * 4);
}

// ---- paste and cut of four channels; bytes counted are the output's ----

void BM_PasteLoop(benchmark::State &state) {
    // One output element is four floats, or 16 bytes, so 64 KiB gives 4096 elements.
    const size_t n = size_t(state.range(0)) / 16;
    std::vector<float> x(n, 1.0f), y(3 * n, 2.0f), out(4 * n);
    for (auto _ : state) {
        for (size_t e = 0; e < n; ++e) {
            // Channel 0 comes from x and the other three from y. Element 1 fills out[4] to out[7]
            // from x[1] and y[3] to y[5].
            out[4 * e] = x[e];
            out[4 * e + 1] = y[3 * e];
            out[4 * e + 2] = y[3 * e + 1];
            out[4 * e + 3] = y[3 * e + 2];
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Bytes(state, n * 16);
}

void BM_Paste(benchmark::State &state) {
    const size_t n = size_t(state.range(0)) / 16;
    std::vector<float> x(n, 1.0f), y(3 * n, 2.0f), out(4 * n);
    // The inputs have 1 and 3 channels, which add up to the 4 of the result.
    Fn f(wex_paste, Desc(32, 4, vtdFloat), {},
         {{VFormatdecl{}, Desc(32, 1, vtdFloat)}, {VFormatdecl{}, Desc(32, 3, vtdFloat)}});
    VRowArg args[2] = {{n, 32, 0, x.data(), 0}, {n, 96, 0, y.data(), 0}};
    VRowArg rslt{n, 128, 0, out.data(), 0};
    for (auto _ : state) {
        if (f.fn.function.page(f.fn.self, &f.info, 1, &rslt, 2, args) != 0) std::abort();
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Bytes(state, n * 16);
}

void BM_CutLoop(benchmark::State &state) {
    const size_t n = size_t(state.range(0)) / 16;
    std::vector<float> in(4 * n, 3.0f), out(n);
    for (auto _ : state) {
        // Takes channel 2 of each element, so element 1 reads in[6].
        for (size_t e = 0; e < n; ++e) out[e] = in[4 * e + 2];
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Bytes(state, n * 4);
}

void BM_Cut(benchmark::State &state) {
    const size_t n = size_t(state.range(0)) / 16;
    std::vector<float> in(4 * n, 3.0f), out(n);
    // The factory receives the address of idx, so it is declared before f. The value picks the
    // same channel as the plain loop.
    uint32_t idx = 2;
    Fn f(wex_cut, Desc(32, 1, vtdFloat), {{Desc(32, 1, vtdUint), 1, &idx}},
         {{VFormatdecl{VTypedecl{1, 4}, 0}, Desc(32, 4, vtdFloat)}});
    for (auto _ : state) {
        if (f.fn.function.array(f.fn.self, &f.info, out.data(), in.data(), n) != 0) std::abort();
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Only the n floats written are counted, a quarter of the input bytes.
    Bytes(state, n * 4);
}

// memcpy of the bytes each of the above writes (range / 16 x 16 or x 4).
void BM_Memcpy(benchmark::State &state) {
    const size_t n = size_t(state.range(0));
    std::vector<uint8_t> in(n, 1), out(n);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), n);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Bytes(state, n);
}

// Supplies the calls that follow BENCHMARK(...), giving each benchmark the sizes 65536 and
// 1048576.
#define SIZES ->Arg(64 << 10)->Arg(1 << 20)
BENCHMARK(BM_MapLut) SIZES;
BENCHMARK(BM_MapArray) SIZES;
BENCHMARK(BM_MapFallback) SIZES;
BENCHMARK(BM_PrefixSumLoop) SIZES;
BENCHMARK(BM_Undelta) SIZES;
BENCHMARK(BM_Integral) SIZES;
BENCHMARK(BM_PasteLoop) SIZES;
BENCHMARK(BM_Paste) SIZES;
BENCHMARK(BM_CutLoop) SIZES;
BENCHMARK(BM_Cut) SIZES;
// The sizes cover the output of both groups. The cuts write a quarter of their argument, 16 KiB
// and 256 KiB, and the others write all of it, 64 KiB and 1 MiB.
BENCHMARK(BM_Memcpy)->Arg(16 << 10)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
