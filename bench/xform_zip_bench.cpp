// The deflate and integer decoders against bare zlib on the same bytes:
// wex_unzip against one inflateInit2/inflate/inflateEnd, wex_iunzip against
// inflating its planes and reassembling them by hand, the legacy decoder's
// mode 0 against the plain line-plus-residual loop over widened arrays, and
// its modes 1 and 3 against inflating their data.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/blob_header.h"
#include "engine/transform_protocol.h"
#include "runtime/byte_order.h"
#include "xform/izip.h"
#include "xform/legacy_izip.h"
#include "xform/zip.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum Shape { kRandom, kSmooth, kConstant };
// Indexed by the Shape value in SetLabel, so the order must follow the enum.
const char *const kShapeNames[] = {"random", "smooth", "constant"};

Bytes Data(Shape shape, size_t n) {
    Bytes b(n);
    // Seeding from size and shape gives a decoder and its bare counterpart the same bytes for the
    // same arguments.
    std::mt19937 gen(uint32_t(n) + shape);
    for (size_t i = 0; i < n; ++i) {
        switch (shape) {
        case kRandom:
            b[i] = uint8_t(gen());
            break;
        case kSmooth:
            // Stays between 28 and 231, so the conversion to a byte does not wrap and the curve
            // has no jumps.
            b[i] = uint8_t(128 + 100 * std::sin(double(i) / 200) + gen() % 4);
            break;
        case kConstant:
            b[i] = 0x5A;
            break;
        }
    }
    return b;
}

Bytes Deflate(const uint8_t *src, size_t n) {
    Bytes out(compressBound(uLong(n)) + 64);
    z_stream zs{};
    // Raw deflate at the highest level. The -15 must match BareInflate, which expects no zlib
    // header.
    deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, 0);
    zs.next_in = const_cast<Bytef *>(src);
    zs.avail_in = uInt(n);
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    // Cuts the buffer to the bytes produced; callers pass its size on as the length of the
    // compressed input.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Inflates one raw deflate stream and returns the number of input bytes it took. Inflating stops
// at the end of the stream even if more input follows, so with several streams back to back the
// result is the step to the next one. A caller that passes reuse must have initialised it and must
// end it itself; otherwise each call pays for its own setup and teardown.
uint64_t BareInflate(uint8_t *dst, size_t cap, const uint8_t *src, size_t n,
                     z_stream *reuse = nullptr) {
    z_stream local{};
    z_stream &zs = reuse != nullptr ? *reuse : local;
    if (reuse != nullptr)
        inflateReset2(&zs, -15);
    else
        inflateInit2(&zs, -15);
    zs.next_in = const_cast<Bytef *>(src);
    zs.avail_in = uInt(n);
    zs.next_out = dst;
    zs.avail_out = uInt(cap);
    inflate(&zs, Z_FINISH);
    uint64_t used = zs.total_in;
    if (reuse == nullptr) inflateEnd(&zs);
    return used;
}

// bits and domain describe one output element, here always of dimension 1. No constant or data
// parameters are passed, so the decoders get their per-blob settings from the header chain.
VFunctionDescriptor MakeFunction(VFactoryDescriptorFn describe, uint32_t bits, uint32_t domain) {
    VFactoryDescriptor desc{};
    describe(&desc);
    VFactoryInfo info{};
    info.desc = VTypeDescriptor{bits, 1, domain};
    VFunctionDescriptor fd{};
    VFactoryParams cp{0, 0, nullptr};
    VFunctionParams dp{0, 0, nullptr};
    desc.factory(desc.self, &info, &fd, &cp, &dp);
    return fd;
}

// A header chain holding one frame.
VBlobHeaders *Chain(uint8_t version, std::vector<uint8_t> ops, std::vector<int64_t> args) {
    VBlobHeaders *chain = nullptr;
    VBlobHeadersMake(&chain);
    // The writer puts its frame into the chain. Releasing it leaves the chain with the caller, who
    // frees it with VBlobHeadersRelease.
    VBlobHeader *w = VBlobHeaderMakeWriter(chain);
    VBlobHeaderSetVersion(w, version);
    for (uint8_t op : ops) VBlobHeaderAddOp(w, op);
    for (int64_t a : args) VBlobHeaderAddArg(w, a);
    VBlobHeaderRelease(w);
    return chain;
}

// Relies on range(0) being the size in bytes and range(1) the shape. It is called after the timing
// loop, when the iteration count is final.
void SetLabel(benchmark::State &state) {
    state.SetLabel(kShapeNames[state.range(1)]);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// ---- wex_unzip v1 ----

void BM_WexUnzip(benchmark::State &state) {
    size_t n = size_t(state.range(0));
    Bytes src = Data(Shape(state.range(1)), n);
    Bytes packed = Deflate(src.data(), n);
    Bytes dst(n);
    VFunctionDescriptor fd = MakeFunction(wex_unzip, 8, vtdUint);
    VBlobHeaders *chain = Chain(1, {}, {});
    // One reader serves all iterations here, so making it is not timed; BM_WexIunzip makes its
    // reader inside the loop.
    VBlobHeader *reader = VBlobHeaderMakeReader(chain);
    for (auto _ : state) {
        VBlobFuncSrc s{8, packed.size(), packed.data(), 1};
        VBlobFuncDst d{8, n, dst.data(), nullptr, 1};
        RC rc = fd.function.blob(fd.self, nullptr, &d, &s, reader);
        if (rc != 0) state.SkipWithError("unzip failed");
        benchmark::DoNotOptimize(dst.data());
    }
    VBlobHeaderRelease(reader);
    VBlobHeadersRelease(chain);
    SetLabel(state);
}

void BM_BareInflate(benchmark::State &state) {
    size_t n = size_t(state.range(0));
    Bytes src = Data(Shape(state.range(1)), n);
    Bytes packed = Deflate(src.data(), n);
    Bytes dst(n);
    for (auto _ : state) {
        // Without a stream to reuse, every iteration includes inflateInit2 and inflateEnd.
        BareInflate(dst.data(), n, packed.data(), packed.size());
        benchmark::DoNotOptimize(dst.data());
    }
    SetLabel(state);
}

// ---- wex_iunzip, 32-bit elements ----

struct Planes {
    // The deflated byte planes back to back, lowest byte first. Bit k of mask is set if plane k is
    // present; minimum is what was subtracted from every value.
    Bytes data;
    uint8_t mask = 0;
    uint32_t minimum = 0;
};

Planes MakePlanes(const std::vector<uint32_t> &v) {
    Planes p;
    // Needs at least one value, as the search starts from the first.
    p.minimum = v[0];
    for (uint32_t x : v) p.minimum = x < p.minimum ? x : p.minimum;
    Bytes plane(v.size());
    for (unsigned k = 0; k < 4; ++k) {
        uint8_t any = 0;
        // Stores byte k of each difference and gathers the bits of the plane in any. For 1000 and
        // 1300 the minimum is 1000 and the differences are 0 and 0x12C: plane 0 is 00 2C, plane 1
        // is 00 01, the others are zero and left out, and mask is 3.
        for (size_t i = 0; i < v.size(); ++i)
            any |= plane[i] = uint8_t((v[i] - p.minimum) >> (8 * k));
        if (!any) continue;
        p.mask |= uint8_t(1u << k);
        Bytes z = Deflate(plane.data(), plane.size());
        p.data.insert(p.data.end(), z.begin(), z.end());
    }
    return p;
}

std::vector<uint32_t> Words(Shape shape, size_t bytes) {
    Bytes b = Data(shape, bytes);
    std::vector<uint32_t> v(bytes / 4);
    // Random words use all four bytes. The other shapes take one byte per word, scaled onto a
    // large base with a slow climb, so subtracting the minimum leaves the upper planes empty and
    // constant data still varies a little.
    for (size_t i = 0; i < v.size(); ++i)
        v[i] =
            shape == kRandom ? LoadLE32(&b[4 * i]) : uint32_t(1000000 + 37 * b[4 * i] + (i >> 4));
    return v;
}

void BM_WexIunzip(benchmark::State &state) {
    std::vector<uint32_t> v = Words(Shape(state.range(1)), size_t(state.range(0)));
    Planes p = MakePlanes(v);
    std::vector<uint32_t> dst(v.size());
    VFunctionDescriptor fd = MakeFunction(wex_iunzip, 32, vtdUint);
    // The plane mask travels as the frame's only op and the minimum as its only argument.
    VBlobHeaders *chain = Chain(1, {p.mask}, {int64_t(p.minimum)});
    for (auto _ : state) {
        VBlobHeader *reader = VBlobHeaderMakeReader(chain);
        VBlobFuncSrc s{8, p.data.size(), p.data.data(), 1};
        VBlobFuncDst d{32, v.size(), dst.data(), nullptr, 1};
        RC rc = fd.function.blob(fd.self, nullptr, &d, &s, reader);
        VBlobHeaderRelease(reader);
        if (rc != 0) state.SkipWithError("iunzip failed");
        benchmark::DoNotOptimize(dst.data());
    }
    // Compares the last output with the source once, outside the timing, which also confirms that
    // MakePlanes builds what the decoder reads.
    if (dst != v) state.SkipWithError("iunzip wrong");
    VBlobHeadersRelease(chain);
    SetLabel(state);
}

void BM_BarePlanes(benchmark::State &state) {
    std::vector<uint32_t> v = Words(Shape(state.range(1)), size_t(state.range(0)));
    Planes p = MakePlanes(v);
    size_t n = v.size();
    std::vector<uint32_t> dst(n);
    Bytes scratch(n);
    // One inflate state is reset for each plane, so the reference does not pay for an allocation
    // per plane.
    z_stream zs{};
    inflateInit2(&zs, -15);
    for (auto _ : state) {
        // Planes are ORed into the words, so results of the previous iteration must be cleared
        // first.
        std::memset(dst.data(), 0, n * 4);
        size_t pos = 0;
        for (unsigned k = 0; k < 4; ++k) {
            if (!(p.mask & (1u << k))) continue;
            // The planes have no stored lengths; the bytes used by one give the start of the next.
            pos += BareInflate(scratch.data(), n, p.data.data() + pos, p.data.size() - pos, &zs);
            for (size_t i = 0; i < n; ++i) dst[i] |= uint32_t(scratch[i]) << (8 * k);
        }
        // Added only after all planes are in: the sum carries across bytes, and a later OR would
        // then give wrong words.
        for (size_t i = 0; i < n; ++i) dst[i] += p.minimum;
        benchmark::DoNotOptimize(dst.data());
    }
    inflateEnd(&zs);
    SetLabel(state);
}

// ---- legacy mode 0: segments of 256 elements, 8-bit raw residuals ----

struct Mode0 {
    // The encoded form for the decoder; the vectors below hold the same numbers widened to 64 bits
    // for the plain loop. Residuals are per element, the other four per segment.
    Bytes blob;
    uint32_t n = 0, segments = 0;
    std::vector<uint64_t> residuals, lengths, numerators, denominators, intercepts;
};

Mode0 MakeMode0(size_t bytes) {
    Mode0 m;
    m.n = uint32_t(bytes / 4);
    constexpr uint32_t kSeg = 256;
    // Rounds up so that a shorter last segment still counts; 1024 elements make 4 segments.
    m.segments = (m.n + kSeg - 1) / kSeg;
    std::mt19937 gen(3);
    Bytes res(m.n), len, num(m.segments), den(m.segments), icp;
    // One assignment fills both the byte stream and the widened array, so the two cannot differ.
    for (uint32_t i = 0; i < m.n; ++i) m.residuals.push_back(res[i] = uint8_t(gen() % 16));
    for (uint32_t s = 0; s < m.segments; ++s) {
        uint32_t l = s + 1 < m.segments ? kSeg : m.n - s * kSeg;
        m.lengths.push_back(l);
        len.resize(len.size() + 4);
        StoreLE32(&len[len.size() - 4], l);
        // Numerators run from 1 to 200 and denominators from 1 to 7, so no slope divides by zero.
        // The largest value is 255 * 200 + 100999 + 15 = 152014, well inside 32 bits.
        m.numerators.push_back(num[s] = uint8_t(1 + gen() % 200));
        m.denominators.push_back(den[s] = uint8_t(1 + gen() % 7));
        uint32_t c = 100000 + gen() % 1000;
        m.intercepts.push_back(c);
        icp.resize(icp.size() + 4);
        StoreLE32(&icp[icp.size() - 4], c);
    }
    // A fixed header of 93 bytes; fields not set below stay zero, and the streams follow directly
    // after it.
    Bytes h(93, 0);
    h[0] = 0;
    StoreLE32(&h[1], m.n);
    StoreLE32(&h[5], 0x30000003);  // streams 0 and 6 absent, the rest raw
    StoreLE32(&h[9], m.segments);
    StoreLE32(&h[13], 0);
    const Bytes *streams[] = {&res, &len, &num, &den, &icp};
    // Sizes go to offsets 21, 25, 29, 33 and 37 in the order in which the streams are appended
    // below. Both loops use the same list, which keeps size and data in step.
    for (int k = 0; k < 5; ++k) StoreLE32(&h[21 + 4 * k], uint32_t(streams[k]->size()));
    m.blob = h;
    for (const Bytes *s : streams) m.blob.insert(m.blob.end(), s->begin(), s->end());
    return m;
}

void BM_LegacyMode0(benchmark::State &state) {
    Mode0 m = MakeMode0(size_t(state.range(0)));
    std::vector<int32_t> dst(m.n);
    for (auto _ : state) {
        RC rc = LegacyIzipDecodeI32(dst.data(), m.n, m.blob.data(), m.blob.size(), false);
        if (rc != 0) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_PlainMode0Loop(benchmark::State &state) {
    Mode0 m = MakeMode0(size_t(state.range(0)));
    std::vector<int32_t> dst(m.n);
    for (auto _ : state) {
        // Runs on through all segments, while k restarts at 0 in each, because every line is
        // relative to its segment's start.
        uint64_t i = 0;
        for (uint32_t s = 0; s < m.segments; ++s) {
            double slope = double(int64_t(m.numerators[s])) / double(int64_t(m.denominators[s]));
            double c = double(int64_t(m.intercepts[s]));
            // The line is cut to an integer before the residual is added. With slope 5/2,
            // intercept 100000, k = 3 and residual 4, 100007.5 becomes 100007 and the result
            // 100011. Adding as uint32_t makes any wrap well defined.
            for (uint64_t k = 0; k < m.lengths[s]; ++k, ++i)
                dst[i] =
                    int32_t(uint32_t(int32_t(double(k) * slope + c)) + uint32_t(m.residuals[i]));
        }
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// ---- legacy modes 1 (32-bit elements) and 3 (8-bit offsets) ----

Bytes Plain(int mode, const Bytes &data, uint32_t n) {
    Bytes z = Deflate(data.data(), data.size());
    // Mode 1 has a 5-byte header, the mode byte and the count; mode 3 adds an 8-byte value at
    // offset 5.
    Bytes blob(mode == 1 ? 5 : 13, 0);
    // The mode sits in the low two bits. Mode 1 also stores a 2 above them, giving 9; mode 3 gives
    // 3.
    blob[0] = uint8_t(mode | (mode == 1 ? 2 << 2 : 0));
    StoreLE32(&blob[1], n);
    if (mode == 3) StoreLE64(&blob[5], uint64_t(-1000));
    blob.insert(blob.end(), z.begin(), z.end());
    return blob;
}

void BM_LegacyPlain(benchmark::State &state) {
    int mode = int(state.range(2));
    size_t bytes = size_t(state.range(0));
    Bytes data = Data(Shape(state.range(1)), bytes);
    // Mode 1 uses four data bytes per element and mode 3 one, so 4096 bytes give 1024 or 4096
    // elements. Throughput is counted in these data bytes for both modes.
    uint32_t n = uint32_t(mode == 1 ? bytes / 4 : bytes);
    Bytes blob = Plain(mode, data, n);
    std::vector<uint32_t> dst(n);
    for (auto _ : state) {
        RC rc = LegacyIzipDecodeU32(dst.data(), n, blob.data(), blob.size(), false);
        if (rc != 0) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(dst.data());
    }
    SetLabel(state);
}

void BM_LegacyPlainBareInflate(benchmark::State &state) {
    // The mode does not change the work here. It is taken so that the rows line up with those of
    // BM_LegacyPlain.
    int mode = int(state.range(2));
    size_t bytes = size_t(state.range(0));
    Bytes data = Data(Shape(state.range(1)), bytes);
    Bytes z = Deflate(data.data(), data.size());
    Bytes dst(bytes);
    for (auto _ : state) {
        BareInflate(dst.data(), bytes, z.data(), z.size());
        benchmark::DoNotOptimize(dst.data());
    }
    (void)mode;
    SetLabel(state);
}

void Sizes(benchmark::internal::Benchmark *b) {
    for (int64_t size : {int64_t(4) << 10, int64_t(64) << 10, int64_t(1) << 20})
        for (int64_t shape : {kRandom, kSmooth, kConstant}) b->Args({size, shape});
}

// The mode comes last so that size and shape keep the positions SetLabel reads.
void PlainSizes(benchmark::internal::Benchmark *b) {
    for (int64_t mode : {1, 3})
        for (int64_t size : {int64_t(4) << 10, int64_t(64) << 10, int64_t(1) << 20})
            for (int64_t shape : {kRandom, kSmooth, kConstant}) b->Args({size, shape, mode});
}

}  // namespace

BENCHMARK(BM_WexUnzip)->Apply(Sizes);
BENCHMARK(BM_BareInflate)->Apply(Sizes);
BENCHMARK(BM_WexIunzip)->Apply(Sizes);
BENCHMARK(BM_BarePlanes)->Apply(Sizes);
BENCHMARK(BM_LegacyMode0)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_PlainMode0Loop)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_LegacyPlain)->Apply(PlainSizes);
BENCHMARK(BM_LegacyPlainBareInflate)->Apply(PlainSizes);

BENCHMARK_MAIN();
