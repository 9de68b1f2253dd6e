/*
 * Checks header chains in both directions between memory and bytes, the rules for handles, and the
 * codes given for damaged input. A byte table written by hand is the reference: it is decoded into
 * expected frames, and a chain filled through writers must serialize to the same bytes. Small
 * owner structs release links, handles and buffers when a test ends, also after a failed
 * assertion. Fill and ExpectFrame are the writing and reading halves that the round trips share.
 */
#include "engine/blob_header.h"

#include <gtest/gtest.h>

#include <vector>

#include "testsupport/rc_expect.h"

namespace {

// Owns one reference to a link; a null link is accepted by the release.
struct Chain {
    VBlobHeaders *link = nullptr;
    ~Chain() { VBlobHeadersRelease(link); }
};

struct Handle {
    VBlobHeader *h = nullptr;
    ~Handle() { VBlobHeaderRelease(h); }
};

struct Bytes {
    BitBuffer buf{};
    ~Bytes() { BitBufferWhack(&buf); }
};

// Two frames, head first.
const std::vector<uint8_t> kTwoFrames = {
    0x00,  // chain version
    // head frame
    0x01,        // flags: stored raw
    0x02,        // version 2
    0x05,        // format 5
    0x87, 0x68,  // source size 1000
    0x02,        // 2 ops
    0x02,        // 2 args
    0xAA, 0xBB,  // ops
    0x41,        // arg -1
    0x80, 0x64,  // arg 100
    // older frame
    0x00,  // flags
    0x01,  // version 1
    0x42,  // format -2
    0x00,  // source size 0
    0x00,  // no ops
    0x01,  // 1 arg
    0x3F,  // arg 63
};

// Additions append, so w should be on an empty frame if the result is to equal ops and args.
void Fill(VBlobHeader *w, uint8_t flags, uint8_t version, int32_t format, int64_t size,
          const std::vector<uint8_t> &ops, const std::vector<int64_t> &args) {
    VBlobHeaderSetFlags(w, flags);
    VBlobHeaderSetVersion(w, version);
    VBlobHeaderSetFormat(w, format);
    VBlobHeaderSetSourceSize(w, size);
    for (uint8_t op : ops) ASSERT_RC(0, VBlobHeaderAddOp(w, op));
    for (int64_t arg : args) ASSERT_RC(0, VBlobHeaderAddArg(w, arg));
}

// Reads one frame to its end through a new reader, so every call starts again at the first op and
// argument.
void ExpectFrame(VBlobHeaders *link, uint8_t flags, uint8_t version, int32_t format, int64_t size,
                 const std::vector<uint8_t> &ops, const std::vector<int64_t> &args) {
    Handle r{VBlobHeaderMakeReader(link)};
    // A failure here returns from this helper only; the calling test goes on.
    ASSERT_NE(nullptr, r.h);
    EXPECT_EQ(flags, VBlobHeaderFlags(r.h));
    EXPECT_EQ(version, VBlobHeaderVersion(r.h));
    EXPECT_EQ(format, VBlobHeaderFormat(r.h));
    EXPECT_EQ(size, VBlobHeaderSourceSize(r.h));
    uint8_t op = 0;
    for (uint8_t want : ops) {
        ASSERT_RC(0, VBlobHeaderNextOp(r.h, &op));
        EXPECT_EQ(want, op);
    }
    // One read past the end must fail, which shows that the frame holds no more ops than expected.
    EXPECT_RC(RC(rcWEX, rcHeader, rcReading, rcData, rcExhausted), VBlobHeaderNextOp(r.h, &op));
    int64_t arg = 0;
    for (int64_t want : args) {
        ASSERT_RC(0, VBlobHeaderNextArg(r.h, &arg));
        EXPECT_EQ(want, arg);
    }
    EXPECT_RC(RC(rcWEX, rcHeader, rcReading, rcData, rcExhausted), VBlobHeaderNextArg(r.h, &arg));
    // The failed read must not have moved the position.
    EXPECT_EQ(r.h->arg_pos, args.size());
}

// The table shows the varint layout: bit 7 means more bytes follow and bit 6 of the first byte is
// the sign. So 0x87 0x68 is 7 * 128 + 104 = 1000, 0x41 is -1, and 100 needs two bytes because one
// holds at most 63.
TEST(BlobHeaderStored, HandBuiltChainOfTwoFrames) {
    Chain c;
    ASSERT_RC(0, VBlobHeadersDeserialize(&c.link, kTwoFrames.data(), kTwoFrames.size()));
    ExpectFrame(c.link, 0x01, 2, 5, 1000, {0xAA, 0xBB}, {-1, 100});
    ASSERT_NE(nullptr, VBlobHeadersNext(c.link));
    ExpectFrame(VBlobHeadersNext(c.link), 0, 1, -2, 0, {}, {63});
    EXPECT_EQ(nullptr, VBlobHeadersNext(VBlobHeadersNext(c.link)));
    // Frames read from storage are never written again.
    EXPECT_EQ(nullptr, VBlobHeaderMakeWriter(c.link));
}

// Builds the older frame first, since a push always adds at the head, and expects the head frame
// first in the bytes.
TEST(BlobHeaderStored, WrittenChainSerializesToTheSameBytes) {
    Chain older;
    ASSERT_RC(0, VBlobHeadersMake(&older.link));
    {
        Handle w{VBlobHeaderMakeWriter(older.link)};
        ASSERT_NE(nullptr, w.h);
        Fill(w.h, 0, 1, -2, 0, {}, {63});
    }
    Chain head;
    ASSERT_RC(0, VBlobHeadersPush(older.link, &head.link));
    {
        Handle w{VBlobHeaderMakeWriter(head.link)};
        ASSERT_NE(nullptr, w.h);
        // A second writer on the same frame is refused.
        EXPECT_EQ(nullptr, VBlobHeaderMakeWriter(head.link));
        Fill(w.h, 0x01, 2, 5, 1000, {0xAA, 0xBB}, {-1, 100});
    }
    Bytes out;
    uint64_t size = 0;
    // Starts at byte 3 of an empty buffer: size counts the 20 bytes of the chain alone, while the
    // buffer ends at 23 elements. The first three bytes are not compared, as the serializer does
    // not write them.
    ASSERT_RC(0, VBlobHeadersSerialize(head.link, &out.buf, 3, &size));
    ASSERT_EQ(kTwoFrames.size(), size);
    EXPECT_EQ(kTwoFrames, std::vector<uint8_t>(out.buf.base + 3, out.buf.base + 3 + size));
    EXPECT_EQ(3 + size, out.buf.elem_count);
}

// Uses the extreme format, version and flags together with arguments of many widths, so that
// varints of different lengths follow each other.
TEST(BlobHeaderStored, RoundTripOfWideValues) {
    Chain head;
    ASSERT_RC(0, VBlobHeadersMake(&head.link));
    std::vector<uint8_t> ops;
    std::vector<int64_t> args;
    for (int i = 0; i < 40; ++i) {
        ops.push_back(uint8_t(i * 37));
        // Alternates the sign while the magnitude doubles, from 2^20 up to -2^59.
        args.push_back((i % 2 ? -1 : 1) * (int64_t(1) << (i + 20)));
    }
    // These two have the same magnitude, 2^63 - 1, so both signs are tried at the greatest width.
    args.push_back(INT64_MIN + 1);
    args.push_back(INT64_MAX);
    {
        Handle w{VBlobHeaderMakeWriter(head.link)};
        Fill(w.h, 0x7F, 255, INT32_MIN, (int64_t(1) << 40) + 7, ops, args);
        // 40 ops: 16, then 32, then 64 entries.
        EXPECT_EQ(64u, w.h->op_limit);
    }
    Bytes out;
    uint64_t size = 0;
    ASSERT_RC(0, VBlobHeadersSerialize(head.link, &out.buf, 0, &size));
    Chain back;
    ASSERT_RC(0, VBlobHeadersDeserialize(&back.link, out.buf.base, size));
    // Stored values keep their low 32 bits; the source size's high half is dropped.
    ExpectFrame(back.link, 0x7F, 255, INT32_MIN, 7, ops, args);
}

// The first addition allocates 16 entries and the seventeenth doubles them. The limit is the
// capacity, so after 20 additions it is 32 while op_count is 20.
TEST(BlobHeaderHandles, OpArrayGrowsFrom16To32) {
    Handle s{VBlobHeaderMakeStandalone(3, 9, 0xFF, 77)};
    ASSERT_NE(nullptr, s.h);
    EXPECT_EQ(0x7F, VBlobHeaderFlags(s.h));
    for (int i = 0; i < 16; ++i) ASSERT_RC(0, VBlobHeaderAddOp(s.h, uint8_t(i)));
    EXPECT_EQ(16u, s.h->op_limit);
    for (int i = 16; i < 20; ++i) ASSERT_RC(0, VBlobHeaderAddOp(s.h, uint8_t(i)));
    EXPECT_EQ(32u, s.h->op_limit);
    EXPECT_EQ(20u, s.h->link->frame->op_count);
}

TEST(BlobHeaderHandles, SetFlagsKeepsBit7) {
    Chain c;
    ASSERT_RC(0, VBlobHeadersMake(&c.link));
    // Set directly in the frame, because no setter can change bit 7.
    c.link->frame->flags = 0x80;
    Handle w{VBlobHeaderMakeWriter(c.link)};
    VBlobHeaderSetFlags(w.h, 0xFF);
    EXPECT_EQ(0xFF, c.link->frame->flags);
    VBlobHeaderSetFlags(w.h, 0x00);
    EXPECT_EQ(0x80, c.link->frame->flags);
    EXPECT_EQ(0x00, VBlobHeaderFlags(w.h));
}

// Covers the refusals first, then the move, and last the copying of a frame that arrived by a
// move.
TEST(BlobHeaderHandles, ReplaceTakesTheStandaloneFrame) {
    Chain c;
    ASSERT_RC(0, VBlobHeadersMake(&c.link));
    Handle w{VBlobHeaderMakeWriter(c.link)};
    Handle s{VBlobHeaderMakeStandalone(4, 11, 0x02, 500)};
    ASSERT_RC(0, VBlobHeaderAddOp(s.h, 0x33));
    ASSERT_RC(0, VBlobHeaderAddArg(s.h, -9));
    // Made before the replacement and used again after it: a reader finds the frame through its
    // link, so it then sees the new one.
    Handle reader{VBlobHeaderMakeReader(c.link)};
    // A reader is a chain handle too, but it holds no frame to replace.
    EXPECT_RC(RC(rcWEX, rcHeader, rcCopying, rcParam, rcInvalid),
              VBlobHeaderReplace(reader.h, s.h));
    // Here the source is the wrong kind: only a standalone handle can give its arrays away.
    EXPECT_RC(RC(rcWEX, rcHeader, rcCopying, rcParam, rcInvalid),
              VBlobHeaderReplace(w.h, reader.h));
    EXPECT_RC(RC(rcWEX, rcHeader, rcCopying, rcParam, rcNull), VBlobHeaderReplace(w.h, nullptr));
    ASSERT_RC(0, VBlobHeaderReplace(w.h, s.h));
    EXPECT_EQ(0u, s.h->link->frame->op_count);
    // The writer goes on where the standalone stopped, so 0x44 has to land after the moved 0x33.
    ASSERT_RC(0, VBlobHeaderAddOp(w.h, 0x44));
    VBlobHeaderRelease(w.h);
    // Cleared so that the destructor does not release the handle again.
    w.h = nullptr;
    ExpectFrame(c.link, 0x02, 4, 11, 500, {0x33, 0x44}, {-9});

    Handle copy;
    EXPECT_RC(RC(rcWEX, rcHeader, rcCopying, rcSelf, rcNull),
              VBlobHeaderCopyStandalone(nullptr, &copy.h));
    EXPECT_RC(RC(rcWEX, rcHeader, rcCopying, rcParam, rcNull),
              VBlobHeaderCopyStandalone(reader.h, nullptr));
    // The source has flags 0x02, but a copy starts with flags 0.
    ASSERT_RC(0, VBlobHeaderCopyStandalone(reader.h, &copy.h));
    EXPECT_EQ(4, VBlobHeaderVersion(copy.h));
    EXPECT_EQ(11, VBlobHeaderFormat(copy.h));
    EXPECT_EQ(500, VBlobHeaderSourceSize(copy.h));
    EXPECT_EQ(0, VBlobHeaderFlags(copy.h));
}

// Additions report a code, whereas a setter has no way to do so: version 99 is ignored and the
// stored 2 remains.
TEST(BlobHeaderHandles, ReadersNeverWrite) {
    Chain c;
    ASSERT_RC(0, VBlobHeadersDeserialize(&c.link, kTwoFrames.data(), kTwoFrames.size()));
    Handle r{VBlobHeaderMakeReader(c.link)};
    EXPECT_RC(RC(rcWEX, rcHeader, rcWriting, rcSelf, rcReadonly), VBlobHeaderAddOp(r.h, 1));
    EXPECT_RC(RC(rcWEX, rcHeader, rcWriting, rcSelf, rcReadonly), VBlobHeaderAddArg(r.h, 1));
    VBlobHeaderSetVersion(r.h, 99);
    EXPECT_EQ(2, VBlobHeaderVersion(r.h));
    EXPECT_EQ(nullptr, VBlobHeaderMakeReader(nullptr));
}

TEST(BlobHeaderHandles, PopWalksTheChain) {
    Chain c;
    ASSERT_RC(0, VBlobHeadersDeserialize(&c.link, kTwoFrames.data(), kTwoFrames.size()));
    // Pop consumes one reference, so a second one is taken to keep c.link valid for the checks and
    // the destructor.
    VBlobHeadersAddRef(c.link);
    VBlobHeaders *rest = VBlobHeadersPop(c.link);
    ASSERT_EQ(VBlobHeadersNext(c.link), rest);
    // The older frame is the last, so this gives back the reference from the first pop and returns
    // null.
    EXPECT_EQ(nullptr, VBlobHeadersPop(rest));
}

struct CorruptCase {
    const char *what;
    std::vector<uint8_t> bytes;
    RC rc;
};

// The cases fail at different depths. Five ops with one byte left, or a count of 4294967295, are
// stopped before anything is allocated, while one argument with one byte left passes that check
// and fails in the varint decoder. In the last case a complete first frame has to be released
// again.
TEST(BlobHeaderStored, CorruptInputsGiveCodes) {
    const RC kShort = RC(rcWEX, rcHeader, rcConstructing, rcData, rcInsufficient);
    const CorruptCase cases[] = {
        {"empty", {}, kShort},
        {"version 1",
         {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         RC(rcWEX, rcHeader, rcConstructing, rcData, rcBadVersion)},
        {"no frame", {0x00}, kShort},
        {"one byte of a frame", {0x00, 0x01}, kShort},
        {"varints missing", {0x00, 0x01, 0x02, 0x05}, kShort},
        {"varint cut short", {0x00, 0x01, 0x02, 0x85}, kShort},
        {"ten-byte varint",
         {0x00, 0x01, 0x02, 0xBF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00},
         RC(rcWEX, rcHeader, rcConstructing, rcData, rcInvalid)},
        {"ops past the end", {0x00, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0xAA}, kShort},
        {"huge op count",
         {0x00, 0x00, 0x01, 0x00, 0x00, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0xAA},
         kShort},
        {"args past the end", {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x01, 0x02}, kShort},
        {"arg varint cut short", {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x80}, kShort},
        {"second frame truncated", {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x07}, kShort},
    };
    for (const CorruptCase &c : cases) {
        // Starts as a non-null value that must not be used, to show that every failure sets the
        // output to null.
        VBlobHeaders *chain = reinterpret_cast<VBlobHeaders *>(8);
        const uint8_t none = 0;
        // An empty vector may return a null data pointer, which would give the code for a null
        // parameter instead of the one for short data.
        const uint8_t *bytes = c.bytes.empty() ? &none : c.bytes.data();
        EXPECT_RC(c.rc, VBlobHeadersDeserialize(&chain, bytes, c.bytes.size())) << c.what;
        EXPECT_EQ(nullptr, chain) << c.what;
    }
    VBlobHeaders *chain = nullptr;
    EXPECT_RC(RC(rcWEX, rcHeader, rcConstructing, rcParam, rcNull),
              VBlobHeadersDeserialize(&chain, nullptr, 4));
}

// The version byte and the head frame take 13 bytes together. A cut at 13 would leave a valid
// chain of one frame, so the loop stops at 12.
TEST(BlobHeaderStored, TruncationsInsideTheHeadFrameFail) {
    for (size_t cut = 1; cut < 13; ++cut) {
        std::vector<uint8_t> part(kTwoFrames.begin(), kTwoFrames.begin() + cut);
        VBlobHeaders *chain = nullptr;
        EXPECT_NE(0u, VBlobHeadersDeserialize(&chain, part.data(), part.size())) << cut;
        EXPECT_EQ(nullptr, chain);
    }
}

}  // namespace

// With a recursive release or read, a chain this long would need a stack frame for each link.
TEST(BlobHeaderStored, LongChainsNeedNoStackPerFrame) {
    // 400000 empty frames: read, written and released frame by frame.
    constexpr uint64_t kFrames = 400000;
    // Six zero bytes are flags, version and four varints of value 0, so a frame has no ops or
    // arguments and the next one follows at once. The total is 2400001 bytes.
    std::vector<uint8_t> bytes(1 + 6 * kFrames, 0);  // byte 0, then frames of six zero bytes
    VBlobHeaders *chain = nullptr;
    ASSERT_RC(0, VBlobHeadersDeserialize(&chain, bytes.data(), bytes.size()));
    uint64_t n = 0;
    for (const VBlobHeaders *l = chain; l != nullptr; l = VBlobHeadersNext(l)) ++n;
    EXPECT_EQ(kFrames, n);
    BitBuffer out{};
    uint64_t size = 0;
    ASSERT_RC(0, VBlobHeadersSerialize(chain, &out, 0, &size));
    EXPECT_EQ(bytes.size(), size);
    BitBufferWhack(&out);
    VBlobHeadersRelease(chain);
}
