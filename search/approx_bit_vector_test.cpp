/*
 * Checks the bit vectors by doing each operation twice, once on three-word vectors and once on
 * 128-bit integers cut to 96 bits. Load and Value convert between the two forms one bit at a time
 * through the set and test calls, so every comparison also depends on those. The random generator
 * has a fixed seed, which makes a failing round repeatable.
 */
#include "search/approx_bit_vector.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Three words hold bits 0..95, checked against unsigned 128-bit arithmetic.
using u128 = unsigned __int128;

u128 Value(const ApproxBitVector *v) {
    u128 x = 0;
    for (int32_t k = 0; k < 32 * v->count; ++k)
        if (ApproxBitVectorTestBit(v, k)) x |= u128(1) << k;
    return x;
}

void Load(ApproxBitVector *v, u128 x) {
    ApproxBitVectorClear(v);
    for (int32_t k = 0; k < 32 * v->count; ++k)
        if ((x >> k) & 1) ApproxBitVectorSetBit(v, k);
}

TEST(ApproxBitVector, ArithmeticCarriesAcrossWords) {
    const u128 mask = (u128(1) << 96) - 1;
    ApproxBitVector *a = ApproxBitVectorMake(3), *b = ApproxBitVectorMake(3),
                    *out = ApproxBitVectorMake(3);
    ASSERT_TRUE(a && b && out);
    EXPECT_EQ(Value(out), u128(0));
    // Bit k lies in word count - k / 32 - 1.
    ApproxBitVectorSetBit(out, 33);
    EXPECT_EQ(out->words[1], 2u);
    std::mt19937_64 rng(3);
    for (int round = 0; round < 200; ++round) {
        u128 x = ((u128(rng()) << 64) | rng()) & mask, y = ((u128(rng()) << 64) | rng()) & mask;
        // A run of ones from bit 0 upwards lets one low carry ripple through several words, which
        // random values rarely do.
        if (round % 4 == 0) x = mask >> (rng() % 64);  // long carry chains
        Load(a, x);
        Load(b, y);
        ApproxBitVectorAdd(out, a, b);
        EXPECT_EQ(Value(out), (x + y) & mask);
        ApproxBitVectorShiftLeftInto(out, a);
        EXPECT_EQ(Value(out), (x << 1) & mask);
        int32_t bits = int32_t(rng() % 100);
        ApproxBitVectorShiftLeftBits(out, a, bits);
        // Shifts of 96 to 99 push every bit out, so zero is expected.
        EXPECT_EQ(Value(out), bits >= 96 ? 0 : (x << bits) & mask) << bits;
        ApproxBitVectorXor(out, a, b);
        EXPECT_EQ(Value(out), x ^ y);
        ApproxBitVectorNot(out, a);
        EXPECT_EQ(Value(out), ~x & mask);
        // This overwrites `a`, so it has to follow the checks that still compare against x.
        ApproxBitVectorShiftLeft(a);
        EXPECT_EQ(Value(a), (x << 1) & mask);
    }
    ApproxBitVectorFree(a);
    ApproxBitVectorFree(b);
    ApproxBitVectorFree(out);
    EXPECT_EQ(ApproxBitVectorMake(0), nullptr);
}

}  // namespace
