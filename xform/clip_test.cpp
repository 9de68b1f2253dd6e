/*
 * Checks wex_clip through its exported factory: the values it gives for each element type, its
 * blocked loop and tail, and the types and bounds it refuses. Clip builds the protocol records,
 * makes the function, runs it and returns the code; Clipped expects that code to be 0 and hands
 * back the values. Two refusal tests call CallTransformFactory directly, because Clip passes no
 * input descriptor and gives both bounds the same type.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/transform_protocol.h"
#include "runtime/memory.h"
#include "testsupport/rc_expect.h"
#include "xform/codec_test_util.h"

namespace {

// wex_clip made for result type desc (dimension dim) with the bounds given
// as constants of that type, then run over n elements of in.
template <class T>
RC Clip(VTypeDescriptor desc, uint32_t dim, T lower, T upper, const std::vector<T> &in,
        std::vector<T> *out) {
    VFactoryParam consts[2] = {{desc, 1, &lower}, {desc, 1, &upper}};
    VFactoryParams cp{2, 0, consts};
    VFactoryInfo finfo{};
    finfo.fd.td.dim = dim;
    finfo.desc = desc;
    // Only the result takes dim; the constants keep desc as given. For vclip over U8[4] each bound
    // is still a single byte.
    finfo.desc.intrinsic_dim = dim;
    TransformFunction fn("wex_clip", &finfo, &cp);
    // A refused make returns before out is touched.
    if (fn.rc != 0) return fn.rc;
    EXPECT_EQ(vftArray, fn.desc.variant);
    // The self is one flat block that owns nothing else, so MemFree itself serves as the whack.
    // TransformFunction calls it when fn goes out of scope.
    EXPECT_EQ(reinterpret_cast<void (*)(void *)>(MemFree), fn.desc.whack);
    // The bounds are copied: the constants die after the factory.
    lower = upper = T(0);
    // One extra element of 99 stands behind the result and must survive the call.
    out->assign(in.size() + 1, T(99));
    VFunctionInfo info{};
    // The call counts elements, not values: 8 values at dimension 4 give n = 2, and the routine
    // multiplies by the dimension again. The size of in must therefore be a multiple of dim.
    RC rc = fn.desc.function.array(fn.desc.self, &info, out->data(), in.data(), in.size() / dim);
    EXPECT_EQ(T(99), out->back()) << "past the buffer";
    out->pop_back();
    return rc;
}

template <class T>
std::vector<T> Clipped(VTypeDescriptor desc, uint32_t dim, T lower, T upper, std::vector<T> in) {
    std::vector<T> out;
    EXPECT_RC(0, Clip(desc, dim, lower, upper, in, &out));
    return out;
}

TEST(Clip, EveryElementType) {
    using I64 = std::numeric_limits<int64_t>;
    using U64 = std::numeric_limits<uint64_t>;
    // The upper bound is the type's maximum, so only the lower one acts: 0 and -3 become 1, and 5
    // stays.
    EXPECT_EQ((std::vector<int32_t>{1, 5, 1}),
              Clipped<int32_t>({32, 1, vtdInt}, 1, 1, 2147483647, {0, 5, -3}));
    EXPECT_EQ((std::vector<uint8_t>{10, 10, 20, 20}),
              Clipped<uint8_t>({8, 1, vtdUint}, 1, 10, 20, {0, 10, 20, 255}));
    EXPECT_EQ((std::vector<int8_t>{-5, -5, 0, 7}),
              Clipped<int8_t>({8, 1, vtdInt}, 1, -5, 7, {-128, -5, 0, 127}));
    // 40000 is above the int16_t maximum, so a signed comparison would give other values here.
    EXPECT_EQ((std::vector<uint16_t>{300, 40000, 40000}),
              Clipped<uint16_t>({16, 1, vtdUint}, 1, 300, 40000, {0, 40000, 65535}));
    EXPECT_EQ((std::vector<int16_t>{-300, 17, 300}),
              Clipped<int16_t>({16, 1, vtdInt}, 1, -300, 300, {-32768, 17, 32767}));
    EXPECT_EQ((std::vector<uint32_t>{7, 4000000000u}),
              Clipped<uint32_t>({32, 1, vtdUint}, 1, 7, 4000000000u, {0, 4294967295u}));
    // 64-bit bounds beyond 32 bits, both signs of high word.
    EXPECT_EQ((std::vector<int64_t>{-(int64_t(1) << 62), -5, int64_t(1) << 40}),
              Clipped<int64_t>({64, 1, vtdInt}, 1, -(int64_t(1) << 62), int64_t(1) << 40,
                               {I64::min(), -5, int64_t(1) << 50}));
    // The bound has its top bit set. 2^63 lies below it and stays, while the maximum comes down to
    // 2^63 + 5; compared as signed numbers, both would be negative.
    const uint64_t top = (uint64_t(1) << 63) + 5;
    EXPECT_EQ((std::vector<uint64_t>{uint64_t(1) << 32, uint64_t(1) << 63, top}),
              Clipped<uint64_t>({64, 1, vtdUint}, 1, uint64_t(1) << 32, top,
                                {0, uint64_t(1) << 63, U64::max()}));
    EXPECT_EQ((std::vector<double>{-1.5, 0.25, 2.0}),
              Clipped<double>({64, 1, vtdFloat}, 1, -1.5, 2.0, {-INFINITY, 0.25, 1e300}));

    // Floating point: a NaN passes through.
    std::vector<float> f =
        Clipped<float>({32, 1, vtdFloat}, 1, 0.0f, 1.0f, {NAN, -1.0f, 2.0f, 0.5f});
    // NaN compares unequal to itself, so this value is tested apart and the vector comparison
    // starts at the second one.
    EXPECT_TRUE(std::isnan(f[0]));
    EXPECT_EQ((std::vector<float>{0.0f, 1.0f, 0.5f}), std::vector<float>(f.begin() + 1, f.end()));

    // lower > upper: below lower gives lower, everything else upper.
    EXPECT_EQ((std::vector<uint8_t>{10, 10, 5}),
              Clipped<uint8_t>({8, 1, vtdUint}, 1, 10, 5, {3, 7, 12}));
    // Floating point has its own branch in Clamp, so the crossed bounds are tried there too: 7 is
    // below 10 and gives 10, 12 is above 5 and gives 5.
    EXPECT_EQ((std::vector<float>{10.0f, 10.0f, 5.0f}),
              Clipped<float>({32, 1, vtdFloat}, 1, 10.0f, 5.0f, {3.0f, 7.0f, 12.0f}));

    // vclip over U8[4]: every value of each element.
    EXPECT_EQ((std::vector<uint8_t>{2, 2, 3, 9, 9, 4, 2, 9}),
              Clipped<uint8_t>({8, 1, vtdUint}, 4, 2, 9, {0, 2, 3, 200, 9, 4, 1, 10}));
}

// Long enough for the blocked loop and its tail.
TEST(Clip, LongBuffers) {
    // The fixed seed gives the same data on every run.
    std::mt19937 gen(6101);
    // 1000 values are 15 blocks of 64 and a tail of 40; the 333 floats below are 5 blocks and a
    // tail of 13.
    std::vector<int8_t> small(1000);
    for (auto &v : small) v = int8_t(gen());
    std::vector<int8_t> got = Clipped<int8_t>({8, 1, vtdInt}, 1, -20, 40, small);
    std::vector<float> reals(333);
    for (auto &v : reals) v = float(int(gen() % 200) - 100);
    // Index 70 falls in the second block, so the NaN goes through the blocked loop and not the
    // tail.
    reals[70] = NAN;
    std::vector<float> fgot = Clipped<float>({32, 1, vtdFloat}, 1, -50.0f, 50.0f, reals);
    for (size_t i = 0; i < small.size(); ++i) {
        const int8_t v = small[i];
        ASSERT_EQ(v < -20 ? -20 : v > 40 ? 40 : v, got[i]) << i;
    }
    for (size_t i = 0; i < reals.size(); ++i) {
        // fmax drops a NaN in favour of the other operand, so the formula below would expect -50
        // where the routine keeps the NaN.
        if (i == 70) {
            EXPECT_TRUE(std::isnan(fgot[i]));
            continue;
        }
        ASSERT_EQ(std::fmin(std::fmax(reals[i], -50.0f), 50.0f), fgot[i]) << i;
    }
}

// The routine reads the input at the result's type: an input of another
// width would be read past its end.
TEST(Clip, InputOfAnotherWidthRefused) {
    const RC kType = RC(rcWEX, rcFunction, rcConstructing, rcType, rcInvalid);
    // The first two cases differ in width; the third has equal widths but four values per result
    // element against one in the input.
    struct Case {
        VTypeDescriptor result, in;
        uint32_t dim;
    } cases[] = {
        {{32, 1, vtdInt}, {8, 1, vtdInt}, 1},
        {{64, 1, vtdFloat}, {32, 1, vtdFloat}, 1},
        {{16, 4, vtdUint}, {16, 1, vtdUint}, 4},
    };
    for (const Case &c : cases) {
        // Eight bytes cover each bound's descriptor, up to the 4 values of 16 bits in the last
        // case, so only the input type is at fault.
        uint64_t lo = 0, hi = 1;
        VFactoryParam consts[2] = {{c.result, 1, &lo}, {c.result, 1, &hi}};
        VFactoryParams cp{2, 0, consts};
        VFunctionParam in{};
        in.desc = c.in;
        in.fd.td.dim = 1;
        VFunctionParams dp{1, 0, &in};
        VFactoryInfo info{};
        info.fd.td.dim = c.dim;
        info.desc = c.result;
        VFunctionDescriptor desc;
        EXPECT_RC(kType, CallTransformFactory("wex_clip", &info, &cp, &dp, &desc))
            << c.result.intrinsic_bits << " from " << c.in.intrinsic_bits;
    }
}

TEST(Clip, RefusedTypesAndBounds) {
    const RC kType = RC(rcWEX, rcFunction, rcConstructing, rcType, rcInvalid);
    std::vector<uint8_t> out;
    for (VTypeDescriptor desc :
         {VTypeDescriptor{8, 1, vtdBool}, VTypeDescriptor{8, 1, vtdAscii},
          VTypeDescriptor{16, 1, vtdFloat}, VTypeDescriptor{24, 1, vtdUint}}) {
        // The type is looked up before the bounds are read, so the one-byte bounds are never read
        // under the 16-bit and 24-bit descriptors.
        EXPECT_RC(kType, Clip<uint8_t>(desc, 1, 0, 1, {0}, &out));
    }
    // Bounds narrower than the element (schema text may declare them so).
    int32_t lo = 0, hi = 1;
    // Only the descriptor is narrow: the first bound declares 8 bits where the element needs 32,
    // though four bytes lie behind the pointer.
    VFactoryParam consts[2] = {{{8, 1, vtdInt}, 1, &lo}, {{32, 1, vtdInt}, 1, &hi}};
    VFactoryParams cp{2, 0, consts};
    VFactoryInfo info{};
    info.fd.td.dim = 1;
    info.desc = {32, 1, vtdInt};
    VFunctionDescriptor desc;
    EXPECT_RC(RC(rcWEX, rcFunction, rcConstructing, rcParam, rcInvalid),
              CallTransformFactory("wex_clip", &info, &cp, nullptr, &desc));
    cp.argc = 1;
    EXPECT_RC(RC(rcWEX, rcFunction, rcConstructing, rcParam, rcInvalid),
              CallTransformFactory("wex_clip", &info, &cp, nullptr, &desc));
}

}  // namespace
