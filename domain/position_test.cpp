/*
 * Checks the position ramp and the repair of 454 positions, mostly through their exported
 * factories. PositionCalls plays the engine for make_position: it makes a row call, takes its own
 * reference to the window and then whacks the record it was handed, so the tests can see blocks
 * shared and replaced. The repair is called directly on arrays and once as a page function.
 * Process454Positions picks its kernel by machine, so the path tested depends on where the tests
 * run.
 */
#include "domain/position.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "domain/signal_test_util.h"
#include "testsupport/rc_expect.h"

namespace {

std::vector<uint32_t> Ramp(uint32_t start, uint32_t n) {
    std::vector<uint32_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = start + i;
    return v;
}

template <class T>
std::vector<T> ElementsOf(const BitBuffer &b) {
    // Copies from b.base, which suits windows that begin at element 0, as those here do. T must be
    // as wide as the buffer's elements.
    std::vector<T> v(b.elem_count);
    if (!v.empty()) std::memcpy(v.data(), b.base, v.size() * sizeof(T));
    return v;
}

// make_position as the engine calls it; each call's window is kept by the
// test (its own reference) before the engine would whack the handed record.
struct PositionCalls {
    uint32_t start;  // before fn: the factory reads it
    uint32_t bits;
    SignalFunction fn;
    explicit PositionCalls(uint32_t bits_, uint32_t start_)
        : start(start_),
          bits(bits_),
          fn("ORVA_ZAV_make_position", VTypeDescriptor{bits_, 1, vtdUint},
             {VFactoryParam{VTypeDescriptor{32, 1, vtdUint}, 1, &start}}) {}

    RC Row(uint64_t bases, BitBuffer *held) {
        const std::vector<uint8_t> row(bases, 0);
        BitBuffer buf{};
        BitBufferMake(&buf, bits, 0);
        VRowResult rslt{0, bits, &buf, 0};
        // MakePositionFunc uses only the length of this row; the bases themselves are not read.
        const VRowArg arg{bases, 8, 0, row.data(), 0};
        RC rc = fn.desc.function.det_row(fn.desc.self, nullptr, 1, &rslt, 1, &arg);
        if (rc == 0) {
            EXPECT_EQ(bases, rslt.count);
            EXPECT_EQ(bits, rslt.data->elem_bits);
            // The new reference must be taken before the handed record is whacked below. It keeps
            // the block alive even after the ramp has moved to a larger one.
            rc = BitBufferSub(rslt.data, held, 0, rslt.count);
        }
        // On success rslt.data is the function's own record. On an early failure it is still buf,
        // which must not be whacked twice.
        if (rslt.data != &buf) BitBufferWhack(rslt.data);
        BitBufferWhack(&buf);
        return rc;
    }
};

TEST(MakePosition, GrowsIntoANewBlockWhileEarlierResultsAreHeld) {
    PositionCalls calls(32, 1);
    ASSERT_RC(0, calls.fn.rc);
    EXPECT_EQ(uint32_t(vftDetRow), calls.fn.desc.variant);
    BitBuffer five{}, again{}, long_row{};
    ASSERT_RC(0, calls.Row(5, &five));
    EXPECT_EQ(Ramp(1, 5), ElementsOf<uint32_t>(five));
    // Rows that fit are windows on the same ramp: nothing is copied.
    ASSERT_RC(0, calls.Row(3, &again));
    EXPECT_EQ(five.base, again.base);
    EXPECT_EQ(five.block, again.block);
    // 5000 exceeds the initial 4096, so the ramp doubles to 8192 values in a new block. The old
    // block lives on through five and again.
    ASSERT_RC(0, calls.Row(5000, &long_row));
    EXPECT_EQ(Ramp(1, 5000), ElementsOf<uint32_t>(long_row));
    EXPECT_NE(five.block, long_row.block);
    EXPECT_EQ(Ramp(1, 5), ElementsOf<uint32_t>(five));
    EXPECT_EQ(Ramp(1, 3), ElementsOf<uint32_t>(again));
    BitBuffer empty{};
    ASSERT_RC(0, calls.Row(0, &empty));
    EXPECT_EQ(0u, empty.elem_count);
    for (BitBuffer *b : {&five, &again, &long_row, &empty}) BitBufferWhack(b);
}

TEST(MakePosition, SixteenBitPositionsWrap) {
    PositionCalls calls(16, 65530);
    ASSERT_RC(0, calls.fn.rc);
    BitBuffer row{};
    ASSERT_RC(0, calls.Row(8, &row));
    EXPECT_EQ((std::vector<uint16_t>{65530, 65531, 65532, 65533, 65534, 65535, 0, 1}),
              ElementsOf<uint16_t>(row));
    BitBufferWhack(&row);
    // A row past 65,535 bases: the ramp's index is 64-bit, its values wrap.
    ASSERT_RC(0, calls.Row(70000, &row));
    // Twice 4096 is still short of 70000, so the ramp grows to exactly 70000 values.
    const std::vector<uint16_t> got = ElementsOf<uint16_t>(row);
    ASSERT_EQ(70000u, got.size());
    EXPECT_EQ(65530, got[0]);
    EXPECT_EQ(65530, got[65536]);
    // 65530 + 69999 = 135529, which is 4457 modulo 65,536.
    EXPECT_EQ(uint16_t(65530 + 69999), got[69999]);
    BitBufferWhack(&row);
}

TEST(MakePosition, FactoryTakesSixteenOrThirtyTwoBits) {
    const uint32_t start = 0;
    // The factory multiplies width by dimension, so these are 8, 64, 24 and 64 bits; only products
    // of 16 and 32 pass.
    for (VTypeDescriptor t : {VTypeDescriptor{8, 1, vtdUint}, VTypeDescriptor{64, 1, vtdUint},
                              VTypeDescriptor{8, 3, vtdUint}, VTypeDescriptor{16, 4, vtdUint}}) {
        SignalFunction fn(
            "ORVA_ZAV_make_position", t,
            {VFactoryParam{VTypeDescriptor{t.intrinsic_bits, 1, vtdUint}, 1, &start}});
        EXPECT_RC(RC(rcZAV, rcFunction, rcConstructing, rcType, rcUnsupported), fn.rc)
            << t.intrinsic_bits << "x" << t.intrinsic_dim;
    }
    // 16 x 2 is 32 bits an element.
    SignalFunction fn("ORVA_ZAV_make_position", VTypeDescriptor{16, 2, vtdUint},
                      {VFactoryParam{VTypeDescriptor{32, 1, vtdUint}, 1, &start}});
    EXPECT_RC(0, fn.rc);
}

std::vector<uint16_t> Process(const std::vector<uint16_t> &in) {
    std::vector<uint16_t> out(in.size());
    Process454Positions(out.data(), in.data(), in.size());
    return out;
}

TEST(Process454Position, MakesStoredPositionsNonDecreasing) {
    using V = std::vector<uint16_t>;
    // In the first case 4 is below 250, and (250 - 4 + 255) / 256 = 1 step gives 260; 7 then
    // becomes 263. For 1000, 1 the steps are (999 + 255) / 256 = 4. Every case is shorter than 16
    // values, so the scalar loop handles it on either path.
    struct Case {
        V in, out;
    } cases[] = {
        {{10, 250, 4, 7, 300}, {10, 250, 260, 263, 300}},
        {{40000}, {64}},             // above 32,767: its low byte
        {{100, 40000}, {100, 320}},  // 64 + 256
        {{5, 5, 4}, {5, 5, 260}},    // equal values stay
        {{1000, 1}, {1000, 1025}},   // k = 4, computed at once
        {{32767, 0}, {32767, 32768}},
        {{}, {}},
    };
    for (const Case &c : cases) EXPECT_EQ(c.out, Process(c.in)) << c.in.size();
}

// The previous value is kept untruncated: once it passes 65,535 the written
// values wrap, the comparisons do not.
TEST(Process454Position, KeepsThePreviousValueBeyondSixteenBits) {
    // Each pair raises the running value by 256, so the last 0 stands for 65536 and is written as
    // 0. The 513 values make 32 blocks of 16 and one left over: on the AVX2 path, 1000 also tests
    // the hand-over of the previous value to the scalar loop.
    std::vector<uint16_t> in;
    for (int j = 0; j < 256; ++j) in.insert(in.end(), {255, 0});  // 255, 256, 511, ... 65536
    in.push_back(1000);  // 1000 + 256 x 253 = 65768, not 1000
    const std::vector<uint16_t> out = Process(in);
    EXPECT_EQ(65535, out[510]);
    EXPECT_EQ(0, out[511]);
    EXPECT_EQ(65768 - 65536, out[512]);
}

TEST(Process454Position, ExportIsAPageFunction) {
    SignalFunction fn("ORVA_ZAV__454__process_position", VTypeDescriptor{16, 1, vtdUint});
    ASSERT_RC(0, fn.rc);
    ASSERT_EQ(uint32_t(vftPage), fn.desc.variant);
    EXPECT_EQ(nullptr, fn.desc.self);
    // Both rows start inside their arrays: the input skips 99 and the output begins at element 2,
    // leaving two 9s untouched. If 99 were read as the previous value, 10 would come out as 266.
    const std::vector<uint16_t> stored{99, 10, 250, 4, 7, 300};
    VRowArg arg{5, 16, 1, stored.data(), 0};
    std::vector<uint16_t> page(7, 9);
    const VRowArg rslt{5, 16, 2, page.data(), 0};
    ASSERT_RC(0, fn.desc.function.page(nullptr, nullptr, 1, &rslt, 1, &arg));
    EXPECT_EQ((std::vector<uint16_t>{9, 9, 10, 250, 260, 263, 300}), page);
}

}  // namespace
