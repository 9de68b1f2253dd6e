/*
 * Tests the signal operations at two levels. Apply asks SignalPickRoutine for the bare routine and
 * runs it on one element of four channels, so single cases and integer wrap-around can be checked
 * without any protocol records. SignalFunction reaches the same operations through the exported
 * factories, which are found by name, and the tests then call whichever function, page or row, the
 * factory put into the descriptor. TypeOf ties both levels together by turning a C++ type into the
 * domain that the routine picker and the type descriptor need.
 */
#include "domain/signal.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "domain/signal_test_util.h"
#include "testsupport/rc_expect.h"

namespace {

// Declared without a body, so using a type that has no specialization below fails to compile
// instead of testing a wrong domain.
template <class T>
struct TypeOf;
template <>
struct TypeOf<uint8_t> {
    static constexpr uint32_t domain = vtdUint;
};
template <>
struct TypeOf<uint16_t> {
    static constexpr uint32_t domain = vtdUint;
};
template <>
struct TypeOf<uint32_t> {
    static constexpr uint32_t domain = vtdUint;
};
template <>
struct TypeOf<uint64_t> {
    static constexpr uint32_t domain = vtdUint;
};
template <>
struct TypeOf<int8_t> {
    static constexpr uint32_t domain = vtdInt;
};
template <>
struct TypeOf<int16_t> {
    static constexpr uint32_t domain = vtdInt;
};
template <>
struct TypeOf<int32_t> {
    static constexpr uint32_t domain = vtdInt;
};
template <>
struct TypeOf<int64_t> {
    static constexpr uint32_t domain = vtdInt;
};
template <>
struct TypeOf<float> {
    static constexpr uint32_t domain = vtdFloat;
};
template <>
struct TypeOf<double> {
    static constexpr uint32_t domain = vtdFloat;
};

// The result type of one element: for uint16_t this is 16 bits, dimension 4, domain vtdUint.
template <class T>
VTypeDescriptor Four() {
    return VTypeDescriptor{uint32_t(sizeof(T) * 8), 4, TypeOf<T>::domain};
}

template <class T>
using Elem = std::array<T, 4>;

template <class T>
Elem<T> E(int a, int b, int c, int d) {
    return Elem<T>{T(a), T(b), T(c), T(d)};
}

// One element through the kernel.
template <class T>
Elem<T> Apply(SignalOp op, const Elem<T> &in, uint8_t called) {
    // The width is given in bits, so float asks for 32. A null routine is reported and zeros are
    // returned, which lets the remaining cases run.
    SignalRoutine r = SignalPickRoutine(op, TypeOf<T>::domain, sizeof(T) * 8);
    Elem<T> out{};
    if (r == nullptr) {
        ADD_FAILURE() << "no routine";
        return out;
    }
    r(out.data(), in.data(), &called, 1);
    return out;
}

template <class T>
class SignalTyped : public ::testing::Test {};

using SignalTypes = ::testing::Types<uint8_t, uint16_t, uint32_t, uint64_t, int8_t, int16_t,
                                     int32_t, int64_t, float, double>;
// Every type in the list needs a TypeOf specialization, since both typed tests go through it.
TYPED_TEST_SUITE(SignalTyped, SignalTypes);

// Each case is checked forwards and then back through its inverse. Rotating 1 2 3 4 by called base
// 1 brings channel 1 to the front, giving 2 3 4 1. Denormalizing 5 2 7 1 with base 0 adds channel
// 0 to channel 1 (2 + 5 = 7), and with base 2 adds channel 2 to channel 3 (1 + 7 = 8); bases 1 and
// 3 change nothing.
TYPED_TEST(SignalTyped, RotatesSwapsAndDifferencesByTheCalledBase) {
    using T = TypeParam;
    const Elem<T> x = E<T>(1, 2, 3, 4);
    struct Case {
        SignalOp op, inverse;
        uint8_t called;
        Elem<T> in, out;
    } cases[] = {
        {kSignalRotateEncode, kSignalRotateDecode, 1, x, E<T>(2, 3, 4, 1)},
        {kSignalRotateEncode, kSignalRotateDecode, 2, x, E<T>(3, 4, 1, 2)},
        {kSignalRotateEncode, kSignalRotateDecode, 3, x, E<T>(4, 1, 2, 3)},
        {kSignalRotateEncode, kSignalRotateDecode, 0, x, x},
        {kSignalRotateEncode, kSignalRotateDecode, 7, x, x},
        {kSignalSwap, kSignalSwap, 3, x, E<T>(4, 2, 3, 1)},
        {kSignalSwap, kSignalSwap, 1, x, E<T>(2, 1, 3, 4)},
        {kSignalSwap, kSignalSwap, 0, x, x},
        {kSignalSwap, kSignalSwap, 255, x, x},
        {kSignalDenormalize, kSignalNormalize, 0, E<T>(5, 2, 7, 1), E<T>(5, 7, 7, 1)},
        {kSignalDenormalize, kSignalNormalize, 2, E<T>(5, 2, 7, 1), E<T>(5, 2, 7, 8)},
        {kSignalDenormalize, kSignalNormalize, 1, E<T>(5, 2, 7, 1), E<T>(5, 2, 7, 1)},
        {kSignalDenormalize, kSignalNormalize, 3, E<T>(5, 2, 7, 1), E<T>(5, 2, 7, 1)},
        // Codes other than 1, 2, 3 act as A.
        {kSignalDenormalize, kSignalNormalize, 4, E<T>(5, 2, 7, 1), E<T>(5, 7, 7, 1)},
        {kSignalDenormalize, kSignalNormalize, 200, E<T>(5, 2, 7, 1), E<T>(5, 7, 7, 1)},
    };
    for (const Case &c : cases) {
        const Elem<T> got = Apply<T>(c.op, c.in, c.called);
        EXPECT_EQ(c.out, got) << int(c.op) << " by " << int(c.called);
        // The inverse gets the same called base and must restore the input exactly, for the
        // floating types too; small whole numbers make that possible.
        EXPECT_EQ(c.in, Apply<T>(c.inverse, got, c.called)) << int(c.op) << " back";
    }
}

TYPED_TEST(SignalTyped, FactoriesPickTheResultTypesRoutine) {
    using T = TypeParam;
    // Three elements, each with its own called base, through every export.
    const std::vector<T> in{T(1), T(2), T(3), T(4), T(5), T(2), T(7), T(1), T(1), T(2), T(3), T(4)};
    // One base per element: the first element is treated as base 1, the second as 0 and the third
    // as 3. That is why the second stays 5 2 7 1 under rotate and swap, while under normalize its
    // channel 1 becomes 2 - 5 = -3, which T(-3) wraps for unsigned types (253 in uint8_t).
    const std::vector<uint8_t> called{1, 0, 3};
    struct Case {
        const char *name;
        int encoding;  // -1: no constant
        std::vector<T> out;
    } cases[] = {
        {"ORVA_ZAV_rotate", 1, {2, 3, 4, 1, 5, 2, 7, 1, 4, 1, 2, 3}},
        {"ORVA_ZAV_rotate", 0, {4, 1, 2, 3, 5, 2, 7, 1, 2, 3, 4, 1}},
        {"ORVA_ZAV_swap", -1, {2, 1, 3, 4, 5, 2, 7, 1, 4, 2, 3, 1}},
        {"ORVA_ZAV_denormalize", -1, {1, 2, 3, 4, 5, 7, 7, 1, 1, 2, 3, 4}},
        {"ORVA_ZAV_normalize", -1, {1, 2, 3, 4, 5, T(-3), 7, 1, 1, 2, 3, 4}},
    };
    // Four channels of sizeof(T) * 8 bits make one element, so 128 for float.
    const uint64_t bits = sizeof(T) * 32;
    for (const Case &c : cases) {
        // The constant points at this variable, which is therefore declared before fn and outlives
        // it. With encoding -1 no constant is passed and the value goes unused.
        const uint8_t flag = uint8_t(c.encoding);
        std::vector<VFactoryParam> consts;
        if (c.encoding >= 0)
            consts.push_back(VFactoryParam{VTypeDescriptor{8, 1, vtdBool}, 1, &flag});
        SignalFunction fn(c.name, Four<T>(), consts);
        ASSERT_RC(0, fn.rc) << c.name;
        ASSERT_NE(nullptr, fn.desc.self) << c.name;
        ASSERT_NE(nullptr, fn.desc.whack) << c.name;
        std::vector<T> out(in.size());
        const VRowArg channels = RowOf(in, bits), bases = RowOf(called);
        // The factory chooses the calling form. A page function writes into memory the caller
        // supplies, while a row function delivers through a result buffer that CallDetRow sets up
        // and releases.
        if (fn.desc.variant == vftPage) {
            // The result is written from its first element on.
            std::vector<T> page(out.size() + 4, T(9));
            // The result starts at element 1, so the four leading 9s must survive the call; a
            // function that ignored the first-element offset would overwrite them.
            const VRowArg rslt{3, bits, 1, page.data(), 0};
            const VRowArg args[2] = {channels, bases};
            ASSERT_RC(0, fn.desc.function.page(fn.desc.self, nullptr, 1, &rslt, 2, args)) << c.name;
            EXPECT_EQ(std::vector<T>(4, T(9)), std::vector<T>(page.begin(), page.begin() + 4));
            out.assign(page.begin() + 4, page.end());
        } else {
            ASSERT_EQ(uint32_t(vftDetRow), fn.desc.variant) << c.name;
            DetRowOutcome got = CallDetRow(fn.desc, bits, {channels, bases});
            ASSERT_RC(0, got.rc) << c.name;
            EXPECT_EQ(3u, got.count) << c.name;
            out = ValuesOf<T>(got.bytes);
        }
        EXPECT_EQ(c.out, out) << c.name << " " << c.encoding;
    }
}

// Sums and differences stay in the channel's own width: 200 + 100 = 300 becomes 44 in uint8_t, 100
// + 100 becomes -56 in int8_t, INT64_MAX + 1 becomes INT64_MIN, and 0 - 1 becomes UINT32_MAX in
// uint32_t.
TEST(Signal, IntegersWrapInTheirOwnWidth) {
    EXPECT_EQ((Elem<uint8_t>{200, 44, 0, 0}),
              Apply<uint8_t>(kSignalDenormalize, Elem<uint8_t>{200, 100, 0, 0}, 0));
    EXPECT_EQ((Elem<int8_t>{100, -56, 0, 0}),
              Apply<int8_t>(kSignalDenormalize, Elem<int8_t>{100, 100, 0, 0}, 0));
    EXPECT_EQ((Elem<int64_t>{INT64_MAX, INT64_MIN, 0, 0}),
              Apply<int64_t>(kSignalDenormalize, Elem<int64_t>{INT64_MAX, 1, 0, 0}, 0));
    EXPECT_EQ((Elem<uint32_t>{0, 0, 1, UINT32_MAX}),
              Apply<uint32_t>(kSignalNormalize, Elem<uint32_t>{0, 0, 1, 0}, 2));
}

TEST(Signal, FactoriesRefuseOtherTypes) {
    const RC bad = RC(rcXF, rcFunction, rcConstructing, rcType, rcInvalid);
    const uint8_t yes = 1;
    // A well-formed constant goes to every factory, so that the result type is what gets refused.
    const std::vector<VFactoryParam> encoding{
        VFactoryParam{VTypeDescriptor{8, 1, vtdBool}, 1, &yes}};
    // Each entry breaks one requirement: a width the domain lacks (16-bit float, 24-bit, 1-bit and
    // 0-bit integers), a domain that is not numeric, or a dimension other than 4.
    const VTypeDescriptor types[] = {
        {16, 4, vtdFloat}, {8, 4, vtdBool},   {8, 4, vtdAscii},  {8, 4, vtdNone}, {24, 4, vtdUint},
        {1, 4, vtdUint},   {32, 3, vtdFloat}, {32, 1, vtdFloat}, {8, 8, vtdInt},  {0, 4, vtdUint},
    };
    for (const char *name :
         {"ORVA_ZAV_rotate", "ORVA_ZAV_swap", "ORVA_ZAV_denormalize", "ORVA_ZAV_normalize"})
        for (const VTypeDescriptor &t : types) {
            SignalFunction fn(name, t, encoding);
            EXPECT_RC(bad, fn.rc) << name << " " << t.intrinsic_bits << "x" << t.intrinsic_dim
                                  << " domain " << t.domain;
        }
}

TEST(Signal, RowFunctionsRefuseAShortCalledBaseRow) {
    // Eight floats read as 128-bit elements are two elements, so a single called base is one
    // short.
    const std::vector<float> in(8, 1.0f);
    const std::vector<uint8_t> called{0};
    for (const char *name : {"ORVA_ZAV_denormalize", "ORVA_ZAV_normalize"}) {
        SignalFunction fn(name, Four<float>());
        ASSERT_RC(0, fn.rc);
        EXPECT_RC(RC(rcXF, rcFunction, rcExecuting, rcParam, rcInvalid),
                  CallDetRow(fn.desc, 128, {RowOf(in, 128), RowOf(called)}).rc)
            << name;
        // A longer one is fine: the elements decide the count.
        const std::vector<uint8_t> more{0, 0, 0};
        DetRowOutcome got = CallDetRow(fn.desc, 128, {RowOf(in, 128), RowOf(more)});
        EXPECT_RC(0, got.rc);
        EXPECT_EQ(2u, got.count);
    }
}

}  // namespace
