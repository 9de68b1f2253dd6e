/*
 * Checks the one-shot deflate and inflate against zlib itself and against the caller's table of
 * result codes. Text makes compressible input and Deflated packs it through zlib directly, so
 * inflate is tested on streams its own counterpart did not write. One test follows good data there
 * and back, the other forces failures and looks for the matching entry of kCodes.
 */
#include "xform/zlib_oneshot.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "testsupport/rc_expect.h"

namespace {

// Distinct codes per outcome, so each row shows which one was taken.
constexpr ZlibOutcomeRCs kCodes = {
    RC(rcXF, rcFunction, rcExecuting, rcMemory, rcExhausted),
    RC(rcXF, rcFunction, rcExecuting, rcParam, rcInvalid),
    RC(rcXF, rcFunction, rcExecuting, rcSelf, rcUnexpected),
    RC(rcXF, rcFunction, rcExecuting, rcMemory, rcInsufficient),
    RC(rcXF, rcFunction, rcExecuting, rcData, rcInsufficient),
    RC(rcXF, rcFunction, rcExecuting, rcData, rcCorrupt),
    RC(rcXF, rcFunction, rcExecuting, rcMemory, rcExcessive),
    RC(rcXF, rcFunction, rcExecuting, rcNoObj, rcUnexpected),
    RC(rcXF, rcFunction, rcExecuting, rcData, rcInvalid),
};

// Repeats a six-letter pattern whose letters move up by 0, 1 or 2, changing every 97 bytes: index
// 100 picks 'b' (100 % 6 = 4) and adds 1, giving 'c'. The result compresses well without being one
// single run.
std::vector<uint8_t> Text(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>("abcabd"[i % 6] + (i / 97) % 3);
    return v;
}

// The sign of window picks the shape: negative gives a raw stream, positive a wrapped one. The 64
// spare bytes let even tiny input finish in the single Z_FINISH call.
std::vector<uint8_t> Deflated(const std::vector<uint8_t> &src, int window) {
    std::vector<uint8_t> out(src.size() + 64);
    z_stream zs{};
    EXPECT_EQ(Z_OK, deflateInit2(&zs, 9, Z_DEFLATED, window, 9, 0));
    zs.next_in = const_cast<Bytef *>(src.data());
    zs.avail_in = static_cast<uInt>(src.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(Z_STREAM_END, deflate(&zs, Z_FINISH));
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

TEST(ZlibOneShot, RoundTripBothShapes) {
    for (int window : {kZlibRawWindow, kZlibWrappedWindow}) {
        std::vector<uint8_t> src = Text(5000);
        std::vector<uint8_t> packed = Deflated(src, window);
        packed.push_back(0xEE);  // a following stream's first byte
        // Exactly the needed room: avail_out ends at 0, yet this is success, because Z_STREAM_END
        // is judged before the room left is looked at.
        std::vector<uint8_t> out(src.size());
        uint64_t written = 1, consumed = 1;
        ASSERT_RC(0, ZlibInflateOnce(out.data(), out.size(), &written, packed.data(), packed.size(),
                                     &consumed, window, kCodes));
        EXPECT_EQ(src.size(), written);
        // The extra byte was offered as input but must not be counted, since a caller finds the
        // next stream by this number.
        EXPECT_EQ(packed.size() - 1, consumed);
        EXPECT_EQ(src, out);
    }
    std::vector<uint8_t> src = Text(3000), packed(3000), out(3000);
    uint64_t written = 0, consumed = 0, inflated = 0;
    ASSERT_RC(0, ZlibDeflateOnce(packed.data(), packed.size(), &written, src.data(), src.size(), 9,
                                 0, kCodes));
    ASSERT_GT(written, 0u);
    // Only the reported length is passed on, so a length that was too short would come back as
    // cut.
    ASSERT_RC(0, ZlibInflateOnce(out.data(), out.size(), &inflated, packed.data(), written,
                                 &consumed, kZlibRawWindow, kCodes));
    EXPECT_EQ(src, out);
}

TEST(ZlibOneShot, OutcomesFollowTheCallersTable) {
    std::vector<uint8_t> src = Text(4000);
    std::vector<uint8_t> raw = Deflated(src, kZlibRawWindow);
    std::vector<uint8_t> out(8000);
    // Needs no starting values, as both functions zero their counts before anything can fail.
    uint64_t written, consumed;
    // The output room runs out: full, whatever zlib's own code.
    EXPECT_RC(kCodes.full, ZlibInflateOnce(out.data(), src.size() - 1, &written, raw.data(),
                                           raw.size(), &consumed, kZlibRawWindow, kCodes));
    // Progress is reported on failure too: 3999 of the 4000 bytes were produced.
    EXPECT_EQ(src.size() - 1, written);
    // The input runs out first: cut.
    EXPECT_RC(kCodes.cut, ZlibInflateOnce(out.data(), out.size(), &written, raw.data(),
                                          raw.size() - 3, &consumed, kZlibRawWindow, kCodes));
    EXPECT_RC(kCodes.cut, ZlibInflateOnce(out.data(), out.size(), &written, raw.data(), 0,
                                          &consumed, kZlibRawWindow, kCodes));
    // Damaged: a reserved block type.
    const uint8_t bad[] = {0x07, 0x00};
    // The low three bits of 0x07 are all set: final block, type 3.
    EXPECT_RC(kCodes.data, ZlibInflateOnce(out.data(), out.size(), &written, bad, sizeof bad,
                                           &consumed, kZlibRawWindow, kCodes));
    // A wrapped stream with a damaged Adler-32.
    std::vector<uint8_t> wrapped = Deflated(src, kZlibWrappedWindow);
    // The checksum ends the stream, so the error appears only after all the data has been
    // inflated.
    wrapped.back() ^= 1;
    EXPECT_RC(kCodes.data, ZlibInflateOnce(out.data(), out.size(), &written, wrapped.data(),
                                           wrapped.size(), &consumed, kZlibWrappedWindow, kCodes));
    // Bad window bits fail the init.
    EXPECT_RC(kCodes.init_other, ZlibInflateOnce(out.data(), out.size(), &written, raw.data(),
                                                 raw.size(), &consumed, 3, kCodes));
    // Deflate: bad level or strategy, and an output that does not fit.
    EXPECT_RC(kCodes.init_param, ZlibDeflateOnce(out.data(), out.size(), &written, src.data(),
                                                 src.size(), 10, 0, kCodes));
    // Level 9 is valid here, so the strategy alone makes deflateInit2 refuse.
    EXPECT_RC(kCodes.init_param, ZlibDeflateOnce(out.data(), out.size(), &written, src.data(),
                                                 src.size(), 9, 5, kCodes));
    // Random bytes do not shrink, and the block headers come on top, so 4000 bytes of room cannot
    // hold the stream.
    std::vector<uint8_t> noise(4000);
    std::mt19937 gen(7);
    for (uint8_t &b : noise) b = static_cast<uint8_t>(gen());
    written = 99;
    EXPECT_RC(kCodes.full, ZlibDeflateOnce(out.data(), noise.size(), &written, noise.data(),
                                           noise.size(), 9, 0, kCodes));
    EXPECT_EQ(0u, written);
    // A full entry of 0 makes does-not-fit a silent empty result.
    ZlibOutcomeRCs quiet = kCodes;
    // With this entry at 0 the return code no longer tells success from no room; only written
    // does.
    quiet.full = 0;
    EXPECT_RC(0,
              ZlibDeflateOnce(out.data(), 10, &written, noise.data(), noise.size(), 9, 0, quiet));
    EXPECT_EQ(0u, written);
    // No room at all takes the same path as too little.
    EXPECT_RC(0, ZlibDeflateOnce(out.data(), 0, &written, noise.data(), noise.size(), 9, 0, quiet));
}

}  // namespace
