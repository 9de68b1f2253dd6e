// The codecs of the transform library against plain references measured in
// the same run: run-length decoding vs memcpy / memset / a byte-at-a-time
// decoder, unpacking vs BitUnpack itself, float decoding vs a bare inflate
// and an ldexp loop, clipping vs a plain clamp loop.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/transform_protocol.h"
#include "runtime/bit_pack.h"
#include "xform/fzip.h"

extern "C" {
RC wex_rldecode(VFactoryDescriptor *desc);
RC wex_unpack(VFactoryDescriptor *desc);
RC wex_funzip(VFactoryDescriptor *desc);
RC wex_clip(VFactoryDescriptor *desc);
}

namespace {

using Bytes = std::vector<uint8_t>;

// Asks fn to fill in a factory descriptor, then has that factory build the function from the type
// info, the constant parameters (cp) and the data parameters (dp). A non-zero result aborts the
// process, so a benchmark can use the returned function without a check. The unpack and clip
// benchmarks call whack on it once their timing ends.
VFunctionDescriptor Make(VFactoryDescriptorFn fn, const VFactoryInfo &info,
                         const VFactoryParams &cp, const VFunctionParams &dp) {
    VFactoryDescriptor fd{};
    fn(&fd);
    VFunctionDescriptor desc{};
    if (fd.factory(fd.self, &info, &desc, &cp, &dp) != 0) std::abort();
    return desc;
}

// ---- run-length decoding ----

enum Shape { kLiteral, kRun, kShortTokens };

// A stream that decodes to size bytes of the shape.
Bytes RunLengthStream(Shape shape, size_t size) {
    // The fixed seed makes the stream depend only on shape and size, so the decoder and its
    // reference work on identical input.
    std::mt19937 gen(107);
    Bytes s;
    if (shape == kLiteral) {
        s.push_back(0xC0);  // the rest literal
        for (size_t i = 0; i < size; ++i) s.push_back(uint8_t(gen()));
    } else if (shape == kRun) {
        // Byte runs of 0x3FFFFFF at most; one or a few tokens.
        for (size_t left = size; left > 0;) {
            // The length is spread over 5 bits of the token byte and three groups of 7 bits, 26
            // bits in all, which gives the cap of 0x3FFFFFF. For size 65536 the token is A0 84 80
            // 00, followed by the value 41. The last length byte has its top bit clear, which ends
            // the length.
            size_t n = left < 0x3FFFFFF ? left : 0x3FFFFFF;
            s.push_back(uint8_t(0x80 | 0x20 | (n >> 21)));
            s.push_back(uint8_t(0x80 | ((n >> 14) & 0x7F)));
            s.push_back(uint8_t(0x80 | ((n >> 7) & 0x7F)));
            s.push_back(uint8_t(n & 0x7F));
            s.push_back(0x41);
            left -= n;
        }
    } else {
        // Tokens of 4 to 8 bytes: literals of 3-7 bytes and byte runs.
        for (size_t out = 0; out < size;) {
            // Clamping n to what is left makes the stream decode to exactly size bytes. Since left
            // is at least 1 here, n cannot become 0, which in a literal token would mean "the rest
            // of the input".
            size_t left = size - out;
            if (gen() % 2 == 0) {
                size_t n = 3 + gen() % 5;
                if (n > left) n = left;
                s.push_back(uint8_t(0xC0 | n));
                for (size_t k = 0; k < n; ++k) s.push_back(uint8_t(gen()));
                out += n;
            } else {
                // At most 31, the largest length that fits the token's low 5 bits without setting
                // the 0x20 continuation bit.
                size_t n = 2 + gen() % 30;
                if (n > left) n = left;
                s.push_back(uint8_t(0x80 | n));
                s.push_back(uint8_t(gen()));
                out += n;
            }
        }
    }
    return s;
}

// The plain reference decoder: every output byte written on its own.
void ByteAtATimeDecode(const uint8_t *s, size_t n, uint8_t *dst, size_t cap) {
    size_t i = 0, o = 0;
    while (i < n) {
        // The top two bits of a token select its kind, bit 0x20 says that more length bytes
        // follow, and the low 5 bits start the length.
        uint8_t b = s[i++];
        uint32_t kind = b >> 6;
        uint64_t len = b & 0x1F;
        bool more = b & 0x20;
        // Each further byte appends 7 bits, high bits first, and its top bit says whether another
        // follows. For A0 84 80 00 the length goes 0, 4, 512, 65536.
        while (more && i < n) {
            b = s[i++];
            len = (len << 7) | (b & 0x7F);
            more = b & 0x80;
        }
        // A literal of length zero takes all the remaining input, which is how the kLiteral stream
        // states its length in one byte.
        if (kind == 3 && len == 0) len = n - i;
        // Checked before anything is written. Because o stays within cap, the subtraction cannot
        // wrap; a token that would overrun the output ends decoding with the bytes so far.
        if (len > cap - o) return;
        if (kind == 3) {
            for (uint64_t k = 0; k < len && i < n; ++k) dst[o++] = s[i++];
        } else {
            // Kinds 0 and 1 are runs of 0x00 and 0xFF and have no value byte in the stream; a kind
            // 2 token is followed by the byte to repeat.
            uint8_t v = kind == 0 ? 0x00 : kind == 1 ? 0xFF : s[i++];
            for (uint64_t k = 0; k < len; ++k) dst[o++] = v;
        }
    }
}

void BM_RunLengthDecode(benchmark::State &state) {
    const Shape shape = Shape(state.range(0));
    const size_t size = size_t(state.range(1));
    Bytes stream = RunLengthStream(shape, size), out(size);
    VFunctionDescriptor fn = Make(wex_rldecode, {}, {}, {});
    VFunctionInfo info{};
    // Source and destination are described as element bits and element count, so with 8-bit
    // elements the count is a number of bytes.
    VBlobFuncSrc src{8, stream.size(), stream.data(), vboNative};
    for (auto _ : state) {
        VBlobFuncDst dst{8, size, out.data(), nullptr, vboNative};
        if (fn.function.blob(fn.self, &info, &dst, &src, nullptr) != 0) std::abort();
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Throughput counts decoded bytes, not stream bytes, so it compares directly with the
    // reference whatever the compression.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void BM_RunLengthReference(benchmark::State &state) {
    const Shape shape = Shape(state.range(0));
    const size_t size = size_t(state.range(1));
    Bytes stream = RunLengthStream(shape, size), out(size);
    for (auto _ : state) {
        // Each shape gets the cheapest plain way to the same output. The memcpy starts one byte in
        // to skip the 0xC0 token, and the memset repeats the value byte of the kRun stream, which
        // is not read here.
        if (shape == kLiteral)
            std::memcpy(out.data(), stream.data() + 1, size);
        else if (shape == kRun)
            std::memset(out.data(), 0x41, size);
        else
            ByteAtATimeDecode(stream.data(), stream.size(), out.data(), size);
        // Together these two calls make the output count as used. Without them the compiler could
        // drop a memcpy or memset whose result nobody reads.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

// The order of the pair matters: the benchmarks read the shape from range(0) and the decoded size
// from range(1).
void RunLengthArgs(benchmark::internal::Benchmark *b) {
    for (int shape : {kLiteral, kRun, kShortTokens})
        for (int size : {64 << 10, 1 << 20}) b->Args({shape, size});
}

// ---- unpacking ----

// Fields of the width to one byte each; range(1) output bytes.
void BM_Unpack(benchmark::State &state) {
    const uint32_t width = uint32_t(state.range(0));
    const uint64_t n = uint64_t(state.range(1));
    // With widths 2 and 4 and the registered sizes the division is exact; 65536 fields of 2 bits
    // take 16384 bytes.
    Bytes packed(n * width / 8), out(n);
    std::mt19937 gen(108);
    for (auto &b : packed) b = uint8_t(gen());
    VFunctionParam arg{};
    // The input type goes in as a data parameter: one element is a vector of width single bits.
    // The output type, one unsigned 8-bit value per element, goes in through finfo.
    arg.desc = {1, width, 0};
    VFactoryInfo finfo{};
    finfo.desc = {8, 1, vtdUint};
    VFunctionDescriptor fn = Make(wex_unpack, finfo, {}, {1, 0, &arg});
    VFunctionInfo info{};
    info.desc = finfo.desc;
    for (auto _ : state) {
        if (fn.function.array(fn.self, &info, out.data(), packed.data(), n) != 0) std::abort();
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    fn.whack(fn.self);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_UnpackBitUnpack(benchmark::State &state) {
    const uint32_t width = uint32_t(state.range(0));
    const uint64_t n = uint64_t(state.range(1));
    Bytes packed(n * width / 8), out(n);
    // Same seed and sizes as BM_Unpack, so both unpack the same bits.
    std::mt19937 gen(108);
    for (auto &b : packed) b = uint8_t(gen());
    for (auto _ : state) {
        uint64_t written;
        // The input length is given in bits and the output room in elements: for width 2 and 65536
        // elements, 131072 bits.
        if (BitUnpack(width, 8, packed.data(), 0, n * width, nullptr, out.data(), n, &written) != 0)
            std::abort();
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}

void UnpackArgs(benchmark::internal::Benchmark *b) {
    for (int width : {2, 4})
        for (int size : {64 << 10, 1 << 20}) b->Args({width, size});
}

// ---- float decoding ----

struct FloatStream {
    // The source values; encoded is their packed form before deflate, kept so that
    // BM_FloatDecodeValues can start from it without inflating.
    std::vector<float> values;
    Bytes encoded;  // exponent bytes and fields
    Bytes stream;   // deflated
};

// Signal-like values: smooth, with noise, kept at 12 mantissa bits.
FloatStream MakeFloatStream(size_t bytes_out, uint32_t a) {
    FloatStream f;
    std::mt19937 gen(105);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    f.values.resize(bytes_out / 4);
    for (size_t i = 0; i < f.values.size(); ++i)
        f.values[i] = 100.0f * std::sin(float(i) * 0.01f) + noise(gen);
    // The encoder writes into a buffer that must already have its full size, so the size is asked
    // for first with the same mantissa width.
    f.encoded.resize(FloatZipEncodedSize(f.values.size(), a));
    if (FloatZipEncodeValues(f.values.data(), f.values.size(), a, f.encoded.data()) != 0)
        std::abort();
    z_stream zs{};
    // Negative window bits select raw deflate without a zlib header or trailer. The inflating
    // references pass the same -15 and would fail on a stream made otherwise.
    deflateInit2(&zs, 1, Z_DEFLATED, -15, 9, Z_RLE);
    // deflateBound needs the initialised stream, because the bound depends on its settings. With
    // that much room one Z_FINISH call must reach the end, so anything else aborts.
    f.stream.resize(deflateBound(&zs, uLong(f.encoded.size())));
    zs.next_in = f.encoded.data();
    zs.avail_in = uInt(f.encoded.size());
    zs.next_out = f.stream.data();
    zs.avail_out = uInt(f.stream.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
    f.stream.resize(zs.total_out);
    deflateEnd(&zs);
    return f;
}

// Shared by the encoder, the header argument and the reference loop, which must all agree on the
// field width.
constexpr uint32_t kMantissa = 12;

void BM_FloatUnzip(benchmark::State &state) {
    FloatStream f = MakeFloatStream(size_t(state.range(0)), kMantissa);
    std::vector<float> out(f.values.size());
    VFunctionDescriptor fn = Make(wex_funzip, {}, {}, {});
    VFunctionInfo info{};
    VBlobFuncSrc src{8, f.stream.size(), f.stream.data(), vboNative};
    for (auto _ : state) {
        // The header that carries the mantissa width is built and released in each iteration, so
        // its cost is part of the measured time.
        VBlobHeader *hdr = VBlobHeaderMakeStandalone(0, 0, 0, 0);
        VBlobHeaderAddOp(hdr, 0);
        VBlobHeaderAddArg(hdr, kMantissa);
        VBlobFuncDst dst{32, out.size(), out.data(), nullptr, vboNative};
        if (fn.function.blob(fn.self, &info, &dst, &src, hdr) != 0) std::abort();
        VBlobHeaderRelease(hdr);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

void BM_FloatUnzipBareInflate(benchmark::State &state) {
    FloatStream f = MakeFloatStream(size_t(state.range(0)), kMantissa);
    // Four bytes per value is ample: the inflated form has one exponent byte and a 12-bit field,
    // 2.5 bytes per value.
    Bytes out(f.values.size() * 4);
    for (auto _ : state) {
        z_stream zs{};
        inflateInit2(&zs, -15);
        zs.next_in = f.stream.data();
        zs.avail_in = uInt(f.stream.size());
        zs.next_out = out.data();
        zs.avail_out = uInt(out.size());
        if (inflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
        inflateEnd(&zs);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(f.values.size()));
}

// The same inflate, then each value made with ldexp from its byte and field.
void BM_FloatUnzipLdexpLoop(benchmark::State &state) {
    FloatStream f = MakeFloatStream(size_t(state.range(0)), kMantissa);
    const size_t n = f.values.size();
    Bytes scratch(n * 4);
    std::vector<float> out(n);
    for (auto _ : state) {
        z_stream zs{};
        inflateInit2(&zs, -15);
        zs.next_in = f.stream.data();
        zs.avail_in = uInt(f.stream.size());
        zs.next_out = scratch.data();
        zs.avail_out = uInt(scratch.size());
        if (inflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
        inflateEnd(&zs);
        // The inflated data starts with one exponent byte per value; the packed fields follow
        // after those n bytes.
        const uint8_t *fields = scratch.data() + n;
        for (size_t i = 0; i < n; ++i) {
            // Fields are packed with the highest bit first. Value 1 starts at bit 12, the lower
            // half of fields[1].
            uint64_t bit = i * kMantissa, v = 0;
            for (uint32_t k = 0; k < kMantissa; ++k, ++bit)
                v = (v << 1) | ((fields[bit >> 3] >> (7 - (bit & 7))) & 1);
            // Moves the field to the top of a 24-bit word, where bit 23 is the sign and the rest
            // the mantissa, with missing low bits as zero.
            uint32_t w = uint32_t(v << (24 - kMantissa)) & 0xFFFFFF;
            uint32_t e = scratch[i];
            // The leading mantissa bit is implied and added as 0x800000. Exponent 128 with field 0
            // gives 2^23 * 2^-23 = 1.0, field 0x400 gives 1.5 and field 0x800 gives -1.0. Zero
            // needs its own case, since the implied bit would turn it into 2^-128.
            double d = (e == 0 && w == 0)
                           ? 0.0
                           : std::ldexp(double(0x800000 | (w & 0x7FFFFF)), int(e) - 151);
            out[i] = float((w >> 23) ? -d : d);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}

// The value decoding alone, over bytes already inflated.
void BM_FloatDecodeValues(benchmark::State &state) {
    FloatStream f = MakeFloatStream(size_t(state.range(0)), kMantissa);
    std::vector<float> out(f.values.size());
    for (auto _ : state) {
        // Reads the encoder's own output, so this time set against BM_FloatUnzip shows how much of
        // the whole goes to inflating and call overhead.
        FloatZipDecodeValues(f.encoded.data(), out.size(), kMantissa, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

// ---- clipping ----

void BM_ClipI8(benchmark::State &state) {
    const size_t n = size_t(state.range(0));
    std::vector<int8_t> in(n), out(n);
    std::mt19937 gen(101);
    // Values cover the whole int8 range, so all three outcomes are common: of 256 values 108 lie
    // below -20, 87 above 40 and 61 between.
    for (auto &v : in) v = int8_t(gen());
    int8_t lo = -20, hi = 40;
    // The bounds go in as constant parameters, lower first, each described as one 8-bit signed
    // value. The entries hold pointers to lo and hi.
    VFactoryParam consts[2] = {{{8, 1, vtdInt}, 1, &lo}, {{8, 1, vtdInt}, 1, &hi}};
    VFactoryInfo finfo{};
    finfo.fd.td.dim = 1;
    finfo.desc = {8, 1, vtdInt};
    VFunctionDescriptor fn = Make(wex_clip, finfo, {2, 0, consts}, {});
    VFunctionInfo info{};
    for (auto _ : state) {
        if (fn.function.array(fn.self, &info, out.data(), in.data(), n) != 0) std::abort();
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    fn.whack(fn.self);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_ClipI8PlainClamp(benchmark::State &state) {
    const size_t n = size_t(state.range(0));
    std::vector<int8_t> in(n), out(n);
    // Same seed as BM_ClipI8, so both clip the same values.
    std::mt19937 gen(101);
    for (auto &v : in) v = int8_t(gen());
    const int8_t lo = -20, hi = 40;
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i) out[i] = in[i] < lo ? lo : in[i] > hi ? hi : in[i];
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}

}  // namespace

BENCHMARK(BM_RunLengthDecode)->Apply(RunLengthArgs);
BENCHMARK(BM_RunLengthReference)->Apply(RunLengthArgs);
BENCHMARK(BM_Unpack)->Apply(UnpackArgs);
BENCHMARK(BM_UnpackBitUnpack)->Apply(UnpackArgs);
// For the float benchmarks the argument is the decoded size in bytes: 16384 and 262144 floats.
BENCHMARK(BM_FloatUnzip)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_FloatUnzipBareInflate)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_FloatUnzipLdexpLoop)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_FloatDecodeValues)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_ClipI8)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_ClipI8PlainClamp)->Arg(64 << 10)->Arg(1 << 20);

BENCHMARK_MAIN();
