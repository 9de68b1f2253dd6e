/*
 * Checks the rounding functions through their factories, for float and double input against the
 * integer and floating-point outputs, then at the 64-bit extremes and for types the factory turns
 * down. Make resolves the input type in the fixture's schema and calls the factory; Run then feeds
 * values to the array function that came back. Check compares the results with a table of expected
 * values. Results travel as doubles whatever the output type, so expected values are converted to
 * double as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/transform_protocol.h"
#include "schema/schema.h"
#include "testsupport/rc_expect.h"
#include "xform/codec_test_util.h"

namespace {

// Inputs, and the integral value each function gives for the finite ones.
const double kInputs[] = {2.5, -2.5, 0.49, -0.5, -2.7, 3.2, 200.0, 70000.0};
struct Function {
    const char *name;
    // Entry i is the result for kInputs[i], so the two arrays must keep the same order and length.
    double y[8];
};
// Equality treats -0.0 and 0 as the same, so the sign of a zero result is not checked.
const Function kFunctions[] = {
    {"wex_ceil", {3, -2, 1, -0.0, -2, 4, 200, 70000}},
    {"wex_floor", {2, -3, 0, -1, -3, 3, 200, 70000}},
    {"wex_round", {3, -3, 0, -1, -3, 3, 200, 70000}},
    {"wex_trunc", {2, -2, 0, -0.0, -2, 3, 200, 70000}},
};
// NaN, the infinities and magnitudes beyond every integer type.
const double kSpecial[] = {NAN, INFINITY, -INFINITY, 1e30, -1e30};

class Rounding : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_RC(0, VSchemaMakeIntrinsic(&schema_)); }
    void TearDown() override { VSchemaRelease(schema_); }

    // The factory of name over an input of type in_name with result desc.
    RC Make(const char *name, const char *in_name, VTypeDescriptor result, TransformFunction **fn) {
        VFunctionParam arg{};
        EXPECT_RC(0, VSchemaResolveTypedecl(schema_, &arg.fd.td, "%s", in_name));
        VFunctionParams dp{1, 0, &arg};
        VFactoryInfo info{};
        // The factory describes the argument through this schema, so it must be the one that
        // resolved in_name.
        info.schema = schema_;
        info.desc = result;
        *fn = new TransformFunction(name, &info, nullptr, &dp);
        // The object exists even when the factory refuses; the caller reads the code and deletes
        // it either way.
        return (*fn)->rc;
    }

    // Runs fn over values (as In) and gives the outputs (as Out) as doubles.
    template <class In, class Out>
    std::vector<double> Run(TransformFunction *fn, const std::vector<double> &values) {
        std::vector<In> in(values.begin(), values.end());
        // The extra last element is a guard. No expected value is 99, so an output left unwritten
        // shows up too.
        std::vector<Out> out(values.size() + 1, Out(99));
        VFunctionInfo info{};
        EXPECT_RC(0,
                  fn->desc.function.array(fn->desc.self, &info, out.data(), in.data(), in.size()));
        EXPECT_EQ(Out(99), out.back()) << "past the buffer";
        return std::vector<double>(out.begin(), out.end() - 1);
    }

    template <class In, class Out>
    void Check(const char *in_name, VTypeDescriptor result) {
        using Limits = std::numeric_limits<Out>;
        std::vector<double> values(std::begin(kInputs), std::end(kInputs));
        values.insert(values.end(), std::begin(kSpecial), std::end(kSpecial));
        for (const Function &f : kFunctions) {
            SCOPED_TRACE(f.name);
            TransformFunction *fn;
            ASSERT_RC(0, Make(f.name, in_name, result, &fn));
            EXPECT_EQ(vftArray, fn->desc.variant);
            // The self is a plain routine pointer, so there is nothing to release.
            EXPECT_EQ(nullptr, fn->desc.whack);
            std::vector<double> got = Run<In, Out>(fn, values);
            delete fn;
            for (size_t i = 0; i < values.size(); ++i) {
                SCOPED_TRACE(values[i]);
                // The first eight values have table entries. Rounding leaves the special ones
                // unchanged, so the input itself is expected, taken through In because 1e30 as a
                // float is a slightly different number.
                const double y = i < 8 ? f.y[i] : double(In(values[i]));
                if constexpr (std::is_floating_point_v<Out>) {
                    // Float outputs keep NaN and the infinities; 1e30 is integral.
                    if (std::isnan(y)) {
                        EXPECT_TRUE(std::isnan(got[i]));
                    } else {
                        EXPECT_EQ(double(Out(y)), got[i]);
                    }
                } else {
                    // Integers: NaN is 0, the rest saturates at the type's ends.
                    double want = std::isnan(y) ? 0.0 : y;
                    // For uint8_t, -3 becomes 0 and 70000 becomes 255; for int8_t, 200 becomes
                    // 127.
                    if (want < double(Limits::min())) want = double(Limits::min());
                    if (want > double(Limits::max())) want = double(Limits::max());
                    EXPECT_EQ(want, got[i]);
                }
            }
        }
    }

    // In must match in_name: the factory picks its routine by the named type's width, while Run
    // lays out the buffer by In.
    template <class In>
    void CheckEveryOutput(const char *in_name) {
        SCOPED_TRACE(in_name);
        Check<In, uint8_t>(in_name, {8, 1, vtdUint});
        Check<In, uint16_t>(in_name, {16, 1, vtdUint});
        Check<In, uint32_t>(in_name, {32, 1, vtdUint});
        Check<In, uint64_t>(in_name, {64, 1, vtdUint});
        Check<In, int8_t>(in_name, {8, 1, vtdInt});
        Check<In, int16_t>(in_name, {16, 1, vtdInt});
        Check<In, int32_t>(in_name, {32, 1, vtdInt});
        Check<In, int64_t>(in_name, {64, 1, vtdInt});
        Check<In, float>(in_name, {32, 1, vtdFloat});
        Check<In, double>(in_name, {64, 1, vtdFloat});
    }

    VSchema *schema_ = nullptr;
};

TEST_F(Rounding, EveryInputAndOutputPair) {
    CheckEveryOutput<float>("F32");
    CheckEveryOutput<double>("F64");
}

TEST_F(Rounding, ExtremesOfTheWideIntegers) {
    TransformFunction *fn;
    ASSERT_RC(0, Make("wex_round", "F64", {64, 1, vtdInt}, &fn));
    // Doubles of this size are at least 1024 apart, so the half that wex_round adds or subtracts
    // is lost and Store sees exactly 2^63 and -2^63.
    std::vector<double> got = Run<double, int64_t>(fn, {std::ldexp(1.0, 63), -std::ldexp(1.0, 63)});
    delete fn;
    EXPECT_EQ(double(INT64_MAX), got[0]);  // 2^63 saturates
    EXPECT_EQ(double(INT64_MIN), got[1]);  // -2^63 is the minimum itself
    ASSERT_RC(0, Make("wex_trunc", "F64", {64, 1, vtdUint}, &fn));
    const double below = std::ldexp(1.0, 64) - 2048;  // the largest double under 2^64
    got = Run<double, uint64_t>(fn, {std::ldexp(1.0, 64), below, -0.9});
    delete fn;
    EXPECT_EQ(double(UINT64_MAX), got[0]);
    // Saturating here would give 2^64, so this shows that the upper limit does not clamp too
    // early.
    EXPECT_EQ(below, got[1]);
    // Truncation gives -0.0, which is not below the minimum of 0 and converts to 0.
    EXPECT_EQ(0.0, got[2]);
}

TEST_F(Rounding, RefusedTypes) {
    const RC kInvalid = RC(rcWEX, rcFunction, rcConstructing, rcParam, rcInvalid);
    struct Case {
        const char *in;
        VTypeDescriptor result;
        RC rc;
    };
    // The first four have a usable input and fail on the result type; U16 and U8 fail on the
    // input's width, although their result types are supported.
    const Case cases[] = {
        {"F32", {8, 1, vtdBool}, kInvalid},
        {"F32", {16, 1, vtdFloat}, kInvalid},
        {"F32", {8, 1, vtdAscii}, kInvalid},
        {"F32", {24, 1, vtdUint}, kInvalid},
        {"U16", {32, 1, vtdInt}, kInvalid},
        {"U8", {8, 1, vtdUint}, kInvalid},
        // The input's domain is not looked at: 32 bits are read as F32.
        {"I32", {32, 1, vtdInt}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        TransformFunction *fn;
        EXPECT_RC(c.rc, Make("wex_floor", c.in, c.result, &fn));
        delete fn;
    }
    // An input type the schema does not know: its own failure comes back.
    VFunctionParam arg{};
    arg.fd.td.type_id = 0xFFFF;
    VFunctionParams dp{1, 0, &arg};
    VFactoryInfo info{};
    info.schema = schema_;
    // A supported result type, so the error can only come from the input.
    info.desc = {32, 1, vtdInt};
    VFunctionDescriptor desc;
    EXPECT_RC(RC(rcWEX, rcSchema, rcAccessing, rcType, rcNotFound),
              CallTransformFactory("wex_ceil", &info, nullptr, &dp, &desc));
}

}  // namespace
