// The colour, signal, quality and position kernels on 1 M elements against
// memcpy of the same bytes, measured in the same run (compare bytes/s):
// colours and positions count the bytes read (as many as are written), the
// signals the elements' bytes, qual4 the groups written (its code is about
// half as long). Each runs on the fastest path the processor has.
// make_position is measured through its export, row after row: each row is a
// window on the ramp, never a refill or a copy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "domain/color.h"
#include "domain/position.h"
#include "domain/qual4.h"
#include "domain/signal.h"
#include "engine/transform_protocol.h"

extern "C" RC ORVA_ZAV_make_position(VFactoryDescriptor *desc);

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint64_t kElems = 1 << 20;

void Memcpy(benchmark::State &state) {
    const size_t n = size_t(state.range(0));
    Bytes src(n, 1), dst(n);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
// Colour codes, F32 x 4, qual4 groups, U16 and U32 positions.
BENCHMARK(Memcpy)->Arg(kElems)->Arg(kElems * 16)->Arg(kElems * 4)->Arg(kElems * 2)->Arg(kElems * 4);

// 1 M bases in reads of `read` bases (0: random lengths of 50 to 400), keys
// T, and the default matrix (p XOR c, N from or to N) or, `permuted`, one
// whose colours are relabelled (which no XOR decodes).
struct ColorInput {
    Bytes codes;
    std::vector<int32_t> starts;
    std::vector<uint32_t> lengths;
    std::string keys;
    Bytes matrix;
    ColorInput(uint32_t read, bool permuted) : codes(kElems), matrix(25, 4) {
        std::mt19937 rng(1);
        for (auto &c : codes) c = uint8_t(rng() % 4);
        for (uint64_t at = 0; at < kElems;) {
            uint64_t len = read != 0 ? read : 50 + rng() % 351;
            if (len > kElems - at) len = kElems - at;
            starts.push_back(int32_t(at));
            lengths.push_back(uint32_t(len));
            keys.push_back('T');
            at += len;
        }
        static const uint8_t relabel[4] = {2, 0, 3, 1};
        for (int p = 0; p < 4; ++p)
            for (int c = 0; c < 4; ++c)
                matrix[p * 5 + c] = permuted ? relabel[p ^ c] : uint8_t(p ^ c);
    }
    ColorSpaceRow Row() const {
        return ColorSpaceRow{codes.data(),   codes.size(),   starts.data(), starts.size(),
                             lengths.data(), lengths.size(), keys.data(),   keys.size(),
                             matrix.data(),  matrix.size()};
    }
};

void ColorFromDnaScalar(const ColorSpaceRow &row, uint8_t *dst) {
    ColorFromDnaRowOn(KernelPath::kScalar, row, dst);
}
void DnaFromColorScalar(const ColorSpaceRow &row, uint8_t *dst) {
    DnaFromColorRowOn(KernelPath::kScalar, row, dst);
}

// Arguments: read length (0: random), permuted matrix.
template <void (*Convert)(const ColorSpaceRow &, uint8_t *)>
void Color(benchmark::State &state) {
    const ColorInput in(uint32_t(state.range(0)), state.range(1) != 0);
    Bytes out(kElems);
    for (auto _ : state) {
        uint64_t n = 0;
        if (ColorSpaceResultLength(in.Row(), &n) != 0) state.SkipWithError("refused");
        Convert(in.Row(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kElems));
}
BENCHMARK(Color<ColorFromDnaRow>)
    ->Name("ColorFromDna")
    ->Args({100, 0})
    ->Args({300, 0})
    ->Args({0, 0})
    ->Args({0, 1});
BENCHMARK(Color<DnaFromColorRow>)
    ->Name("DnaFromColor")
    ->Args({100, 0})
    ->Args({300, 0})
    ->Args({0, 0})
    ->Args({0, 1});
// The portable path, for comparison.
BENCHMARK(Color<ColorFromDnaScalar>)->Name("ColorFromDnaScalar")->Args({0, 0});
BENCHMARK(Color<DnaFromColorScalar>)->Name("DnaFromColorScalar")->Args({0, 0});

template <SignalOp Op>
void SignalF32(benchmark::State &state) {
    std::vector<float> in(kElems * 4), out(kElems * 4);
    Bytes called(kElems);
    std::mt19937 rng(2);
    for (auto &v : in) v = float(rng() % 1000);
    for (auto &c : called) c = uint8_t(rng() % 4);
    const SignalRoutine routine = SignalPickRoutine(Op, vtdFloat, 32);
    for (auto _ : state) {
        routine(out.data(), in.data(), called.data(), kElems);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kElems * 16));
}
BENCHMARK(SignalF32<kSignalRotateDecode>)->Name("RotateF32");
BENCHMARK(SignalF32<kSignalSwap>)->Name("SwapF32");
BENCHMARK(SignalF32<kSignalNormalize>)->Name("NormalizeF32");
BENCHMARK(SignalF32<kSignalDenormalize>)->Name("DenormalizeF32");

// Argument: the portable path instead of the fastest.
void Qual4Decode(benchmark::State &state) {
    const KernelPath path = state.range(0) != 0 ? KernelPath::kScalar : KernelPathBest();
    // A mixture of the forms, as stored qualities have them.
    Bytes code;
    std::mt19937 rng(3);
    for (uint64_t i = 0; i < kElems; ++i) {
        switch (rng() % 4) {
        case 0:
            code.push_back('Q');
            break;
        case 1:
            code.push_back('R');
            break;
        case 2:
            code.insert(code.end(), {uint8_t('S' + rng() % 9), uint8_t(40 + rng() % 40)});
            break;
        default:
            code.insert(code.end(), {uint8_t(rng() % 80), 30, 40, 50});
            break;
        }
    }
    Bytes out(kElems * 4);
    for (auto _ : state) {
        if (Qual4DecodeGroupsOn(path, out.data(), kElems, code.data(), code.size(), -40, 40) !=
            kElems)
            state.SkipWithError("short");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kElems * 4));
}
BENCHMARK(Qual4Decode)->Arg(0)->Arg(1);

// Argument: the portable path instead of the fastest.
void ProcessPosition(benchmark::State &state) {
    const KernelPath path = state.range(0) != 0 ? KernelPath::kScalar : KernelPathBest();
    // Flow positions rising by 0 to 3 a base, stored modulo 256.
    std::vector<uint16_t> in(kElems), out(kElems);
    std::mt19937 rng(4);
    uint64_t at = 0;
    for (auto &v : in) v = uint16_t((at += rng() % 4) & 0xFF);
    for (auto _ : state) {
        Process454PositionsOn(path, out.data(), in.data(), kElems);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kElems * 2));
}
BENCHMARK(ProcessPosition)->Arg(0)->Arg(1);

// 1 M positions in rows of range(1) bases through the export; bytes counted
// are the positions handed out.
void MakePosition(benchmark::State &state) {
    const uint32_t bits = uint32_t(state.range(0)), row = uint32_t(state.range(1));
    VFactoryDescriptor fd{};
    ORVA_ZAV_make_position(&fd);
    const uint32_t start = 1;
    VFactoryParam p{VTypeDescriptor{32, 1, vtdUint}, 1, &start};
    VFactoryParams cp{1, 0, &p};
    VFunctionParams dp{};
    VFactoryInfo info{};
    info.desc = VTypeDescriptor{bits, 1, vtdUint};
    VFunctionDescriptor fn{};
    if (fd.factory(fd.self, &info, &fn, &cp, &dp) != 0) {
        state.SkipWithError("factory");
        return;
    }
    const Bytes bases(row);
    const VRowArg arg{row, 8, 0, bases.data(), 0};
    for (auto _ : state) {
        for (uint64_t done = 0; done < kElems; done += row) {
            VRowResult rslt{0, bits, nullptr, 0};
            fn.function.det_row(fn.self, nullptr, 1, &rslt, 1, &arg);
            benchmark::DoNotOptimize(rslt.data->base);
            BitBufferWhack(rslt.data);
        }
    }
    fn.whack(fn.self);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kElems * bits / 8));
}
BENCHMARK(MakePosition)->Args({16, 400})->Args({32, 400})->Args({32, 4000});

// The ramp itself: 1 M positions filled once, the cost make_position pays
// only when a row outgrows it.
void PositionRampFillBench(benchmark::State &state) {
    std::vector<uint32_t> out(kElems);
    for (auto _ : state) {
        PositionRampFill(out.data(), 32, 1, 0, kElems);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kElems * 4));
}
BENCHMARK(PositionRampFillBench)->Name("PositionRampFill");

}  // namespace

BENCHMARK_MAIN();
