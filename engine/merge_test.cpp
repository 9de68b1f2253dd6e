/*
 * Tests merging and splitting by running real productions over blobs built by hand. The first
 * tests merge small sources, check the index frame argument by argument, and split the result
 * again; the others feed the split raw frames or raw bytes, including damaged ones, and expect a
 * specific error for each kind of damage. Errors in blob contents appear when a blob is read, not
 * when the production is made, so the checks are on the read's result code.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/builtins.h"
#include "engine/production_test_util.h"
#include "testsupport/rc_expect.h"

using namespace prodtest;

namespace {

const VTypeDescriptor kU8{8, 1, vtdUint};

int64_t Arg(const VBlob *b, uint32_t k) {
    return b->headers->frame->args[k];
}

// A split production of index i with e-bit elements over `in`.
Made Split(Graph &g, VProduction *in, uint32_t i, uint32_t e = 8) {
    // The parameter points at the local i, which is enough because the split factory copies the
    // index.
    VTypeDescriptor u32{32, 1, vtdUint};
    VFactoryParam p{u32, 1, &i};
    VFactoryParams cp{1, 0, &p};
    return FromFactory(g, WEXSplitDescribe, VTypeDescriptor{e, 1, vtdUint}, {in}, &cp);
}

TEST(Merge, SharedPageMapsStoredOnceAndSplitBack) {
    Source a, b, c;
    a.blobs.push_back(MakeBlob(1, 8, {{1, 2}, {3}}));
    b.blobs.push_back(MakeBlob(1, 8, {{4, 5}, {6}}));
    // B's own map is dropped for A's pointer, with a reference added for B. Merge matches maps by
    // pointer, and the two rows have lengths 2 and 1 in both blobs, so the shared map fits.
    PageMapRelease(b.blobs[0]->pm);
    b.blobs[0]->pm = a.blobs[0]->pm;  // A and B share one map
    PageMapAddRef(b.blobs[0]->pm);
    c.blobs.push_back(MakeBlob(1, 8, {{7}, {8, 9}}));
    // An empty chain still serializes to some bytes, which sets C apart from inputs with no chain
    // at all.
    VBlobHeadersMake(&c.blobs[0]->headers);
    Graph g;
    Made merge =
        FromFactory(g, WEXMergeDescribe, kU8, {g.Physical(&a), g.Physical(&b), g.Physical(&c)});
    ASSERT_RC(0, merge.rc);
    BlobRef m;
    ASSERT_RC(0, VProductionReadBlob(&merge.prod->dad, &m, 1, 1));
    ASSERT_NE(nullptr, m->headers);
    EXPECT_EQ(1, m->headers->frame->version);
    EXPECT_EQ(vboLittleEndian, m->byte_order);
    EXPECT_EQ(nullptr, m->pm);
    ASSERT_EQ(13u, m->headers->frame->arg_count);  // N, M, 3 indexes, 2 maps, 3 headers, 3 data
    EXPECT_EQ(3, Arg(m, 0));
    EXPECT_EQ(2, Arg(m, 1));
    EXPECT_EQ(0, Arg(m, 2));
    EXPECT_EQ(0, Arg(m, 3));
    EXPECT_EQ(1, Arg(m, 4));
    // With N = 3 and M = 2, the indexes are arguments 2 to 4, the map sizes 5 and 6, the header
    // sizes 7 to 9 and the data sizes 10 to 12.
    EXPECT_EQ(0, Arg(m, 7));  // A has no header chain
    EXPECT_NE(0, Arg(m, 9));  // C has one
    // Data sizes are in bits: three 8-bit elements.
    EXPECT_EQ(24, Arg(m, 10));

    const std::vector<std::vector<uint64_t>> want[3] = {
        {{1, 2}, {3}}, {{4, 5}, {6}}, {{7}, {8, 9}}};
    // Kept outside the loop so that the parts stay alive for the pointer comparisons at the end.
    BlobRef parts[3];
    for (uint32_t i = 0; i < 3; ++i) {
        Made s = Split(g, &merge.prod->dad, i);
        ASSERT_RC(0, s.rc);
        ASSERT_RC(0, VProductionReadBlob(&s.prod->dad, &parts[i], 1, 1));
        EXPECT_EQ(want[i][0], Row(parts[i], 1)) << i;
        EXPECT_EQ(want[i][1], Row(parts[i], 2)) << i;
        EXPECT_EQ(vboNative, parts[i]->byte_order);
        EXPECT_EQ(i == 2, parts[i]->headers != nullptr) << i;
    }
    // The maps were read once, by the first split, and shared after.
    ASSERT_NE(nullptr, m->spmc);
    EXPECT_EQ(2u, m->spmc->count);
    EXPECT_EQ(parts[0]->pm, parts[1]->pm);
    EXPECT_EQ(m->spmc->maps[1], parts[2]->pm);
}

TEST(Merge, Refusals) {
    Source a, b;
    a.blobs.push_back(MakeBlob(1, 8, {{1}, {2}}));
    b.blobs.push_back(MakeBlob(1, 8, {{1}}));
    // b covers just row 1 while a covers rows 1 and 2. answer_any lets b answer all the same, so
    // that the mismatch is met by the merge itself.
    b.answer_any = true;
    Graph g;
    Made merge = FromFactory(g, WEXMergeDescribe, kU8, {g.Physical(&a), g.Physical(&b)});
    BlobRef m;
    EXPECT_RC(RC(rcWEX, rcBlob, rcConstructing, rcParam, rcInvalid),
              VProductionReadBlob(&merge.prod->dad, &m, 1, 1));

    // Data of 2^32 bits or more cannot be recorded in 32 bits. The buffer is
    // only described, never read: the size is refused first.
    static uint8_t byte = 0;
    VBlob *huge = nullptr;
    ASSERT_RC(0, VBlobNew(&huge, 1, 1, "huge"));
    // 2^20 times 2^12 is 2^32 bits, one more than UINT32_MAX.
    huge->data = BitBuffer{nullptr, &byte, uint64_t(1) << 20, uint64_t(1) << 12, 0};
    Source h;
    h.blobs.push_back(huge);
    Made big = FromFactory(g, WEXMergeDescribe, kU8, {g.Physical(&h)});
    EXPECT_RC(RC(rcWEX, rcBlob, rcConstructing, rcData, rcExcessive),
              VProductionReadBlob(&big.prod->dad, &m, 1, 1));
    // Takes the false description off the blob before h lets go of it.
    huge->data = BitBuffer{};
}

TEST(Merge, TwelveBitsSplitByElementSize) {
    Source a;
    a.blobs.push_back(MakeBlob(1, 4, {{1, 2, 3}}));
    Graph g;
    Made merge = FromFactory(g, WEXMergeDescribe, kU8, {g.Physical(&a, 4)});
    BlobRef m;
    ASSERT_RC(0, VProductionReadBlob(&merge.prod->dad, &m, 1, 1));
    // With one input, the last argument is its data size: 12 bits, though 2 bytes are stored.
    EXPECT_EQ(12, Arg(m, m->headers->frame->arg_count - 1));
    Made four = Split(g, &merge.prod->dad, 0, 4), eight = Split(g, &merge.prod->dad, 0, 8);
    Made past = Split(g, &merge.prod->dad, 1, 4);
    BlobRef b4, b8, bp;
    ASSERT_RC(0, VProductionReadBlob(&four.prod->dad, &b4, 1, 1));
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 3}), Elements(b4));
    // 12 bits do not divide into 8-bit elements. The refusal comes from the buffer cast, hence a
    // runtime code rather than a blob one.
    EXPECT_RC(RC(rcRuntime, rcBuffer, rcCasting, rcParam, rcInvalid),
              VProductionReadBlob(&eight.prod->dad, &b8, 1, 1));
    // Only index 0 exists in a merge of one input.
    EXPECT_RC(RC(rcWEX, rcBlob, rcConstructing, rcParam, rcInvalid),
              VProductionReadBlob(&past.prod->dad, &bp, 1, 1));
}

// A blob with one index frame of the given version and arguments over data.
VBlob *Indexed(uint8_t version, const std::vector<int64_t> &args,
               const std::vector<uint8_t> &data) {
    VBlob *b = RawBlob(1, 1, 8, data.data(), data.size());
    // EXPECT is used here because ASSERT can only appear in functions that return void.
    EXPECT_EQ(0u, VBlobHeadersMake(&b->headers));
    VBlobHeader *w = VBlobHeaderMakeWriter(b->headers);
    VBlobHeaderSetVersion(w, version);
    for (int64_t a : args) EXPECT_EQ(0u, VBlobHeaderAddArg(w, a));
    VBlobHeaderRelease(w);
    return b;
}

TEST(Split, IndexFrameBoundedByTheData) {
    const RC kShort = RC(rcWEX, rcBlob, rcConstructing, rcData, rcInsufficient);
    const RC kInvalid = RC(rcWEX, rcBlob, rcConstructing, rcData, rcInvalid);
    // Page map 0x00 0x01 (one length 1), no header, 1 data byte.
    struct Case {
        const char *what;
        uint8_t version;
        std::vector<int64_t> args;
        std::vector<uint8_t> data;
        RC rc;
    } cases[] = {
        {"good", 1, {1, 1, 0, 2, 0, 8}, {0x00, 0x01, 0x2A}, 0},
        {"version 2",
         2,
         {1, 1, 0, 2, 0, 8},
         {0x00, 0x01, 0x2A},
         RC(rcWEX, rcBlob, rcConstructing, rcData, rcBadVersion)},
        {"map index past M", 1, {1, 1, 1, 2, 0, 8}, {0x00, 0x01, 0x2A}, kInvalid},
        {"page map past the data", 1, {1, 1, 0, 200, 0, 8}, {0x00, 0x01, 0x2A}, kShort},
        {"header past the data", 1, {1, 1, 0, 2, 99, 8}, {0x00, 0x01, 0x2A}, kShort},
        {"data past the data", 1, {1, 1, 0, 2, 0, 16}, {0x00, 0x01, 0x2A}, kShort},
        {"negative size", 1, {1, 1, 0, -1, 0, 8}, {0x00, 0x01, 0x2A}, kShort},
        {"frame cut short",
         1,
         {1, 1, 0, 2},
         {0x00, 0x01, 0x2A},
         RC(rcWEX, rcHeader, rcReading, rcData, rcExhausted)},
    };
    for (const Case &c : cases) {
        Source src;
        src.blobs.push_back(Indexed(c.version, c.args, c.data));
        Graph g;
        Made s = Split(g, g.Physical(&src), 0);
        BlobRef b;
        EXPECT_RC(c.rc, VProductionReadBlob(&s.prod->dad, &b, 1, 1)) << c.what;
        if (c.rc == 0) {
            EXPECT_EQ((std::vector<uint64_t>{0x2A}), Row(b, 1)) << c.what;
        }
    }
}

// The same three bytes are too long for an 8-bit field, which allows two, and valid for a 16-bit
// one: ((1 << 7) | 1) << 6 is 8256. A 64-bit field takes ten bytes but not eleven. Bytes that run
// out before one with the top bit set are short data.
TEST(Split, LegacyVarints) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t field;
        RC rc;
        int64_t value;
    } cases[] = {
        {{0x85}, 8, 0, 5},
        {{0xC5}, 8, 0, -5},
        {{0x01, 0x80}, 8, 0, 64},
        {{0x01, 0x01, 0x80}, 8, RC(rcWEX, rcBlob, rcConstructing, rcData, rcInvalid), 0},
        {{0x01, 0x01, 0x80}, 16, 0, (((1 << 7) | 1) << 6)},
        {{0x01, 0x01}, 32, RC(rcWEX, rcBlob, rcConstructing, rcData, rcInsufficient), 0},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC1}, 64, 0, -1},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x81},
         64,
         RC(rcWEX, rcBlob, rcConstructing, rcData, rcInvalid),
         0},
    };
    for (const Case &c : cases) {
        const uint8_t *p = c.bytes.data();
        int64_t v = 0;
        EXPECT_RC(c.rc, WEXLegacyVarintDecode(&v, &p, c.bytes.data() + c.bytes.size(), c.field));
        if (c.rc == 0) {
            EXPECT_EQ(c.value, v);
            // On success the cursor must stand just past the last byte used, as the next field
            // starts there.
            EXPECT_EQ(c.bytes.data() + c.bytes.size(), p);
        }
    }
}

// The older layout: two entries, the second of 16-bit elements.
const std::vector<uint8_t> kLegacy = {
    0x82,  // n = 2
    0x82,  // L0 = 2
    0x84,  // L1 = 4
    // entry 0
    0x00,        // no unused bits
    0x02,        // little-endian
    0x82,        // row length 2
    0x8A,        // first row 10
    0x80,        // span 0: row 10 only
    'a', 0x00,   // name "a", within L0 bytes
    0x7F, 0x7E,  // L0 data bytes
    // entry 1 (byte 12)
    0x00,                    // no unused bits
    0x03,                    // big-endian
    0x81,                    // row length 1
    0x94,                    // first row 20
    0x81,                    // span 1: rows 20, 21
    'b', 'c', 0x00,          // name "bc" (bytes 17-19)
    0x01, 0x02, 0x03, 0x04,  // L1 data bytes
};

TEST(Split, LegacyLayout) {
    const RC kShort = RC(rcWEX, rcBlob, rcConstructing, rcData, rcInsufficient);
    const RC kInvalid = RC(rcWEX, rcBlob, rcConstructing, rcData, rcInvalid);
    std::vector<uint8_t> no_nul = kLegacy;
    // The search covers the L1 = 4 bytes from 17 to 20, which are now 'b', 'c', 'x' and 0x01, so
    // no NUL is found.
    no_nul[19] = 'x';  // entry 1's name runs on through its L1 bytes
    std::vector<uint8_t> past = kLegacy;
    // The first bound still passes, as 5 is less than the 7 bytes left at the name. The second
    // fails, since only 4 bytes follow the NUL.
    past[2] = 0x85;  // L1 = 5, one byte more than there is
    std::vector<uint8_t> zero = {0x80};
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        uint32_t index, e;
        RC rc;
    } cases[] = {
        {"entry 0", kLegacy, 0, 8, 0},
        {"entry 1", kLegacy, 1, 16, 0},
        {"no such entry", kLegacy, 2, 8, RC(rcWEX, rcBlob, rcConstructing, rcParam, rcInvalid)},
        {"cut in entry 1", std::vector<uint8_t>(kLegacy.begin(), kLegacy.end() - 2), 1, 16, kShort},
        {"cut in the sizes", std::vector<uint8_t>(kLegacy.begin(), kLegacy.begin() + 2), 0, 8,
         kShort},
        {"NUL missing", no_nul, 1, 16, kInvalid},
        {"data past the end", past, 1, 8, kShort},
        {"bits not a multiple", kLegacy, 0, 3, kInvalid},
        {"n of 0", zero, 0, 8, RC(rcWEX, rcBlob, rcConstructing, rcParam, rcInvalid)},
    };
    for (const Case &c : cases) {
        Source src;
        src.blobs.push_back(RawBlob(1, 1, 8, c.bytes.data(), c.bytes.size()));
        src.answer_any = true;  // the merged blob answers the entries' rows
        Graph g;
        Made s = Split(g, g.Physical(&src), c.index, c.e);
        ASSERT_RC(0, s.rc);
        BlobRef b;
        // The rows come from the entries, not from the raw blob that holds them, so the read must
        // ask for a row the wanted entry covers.
        int64_t row = c.index == 0 ? 10 : 20;
        EXPECT_RC(c.rc, VProductionReadBlob(&s.prod->dad, &b, row, 1)) << c.what;
        if (c.rc != 0 || b.blob == nullptr) continue;
        if (c.index == 0) {
            EXPECT_EQ(10, b->start);
            EXPECT_EQ(10, b->stop);
            EXPECT_EQ((std::vector<uint64_t>{0x7F, 0x7E}), Row(b, 10));
        } else {
            EXPECT_EQ(20, b->start);
            EXPECT_EQ(21, b->stop);
            EXPECT_EQ(vboBigEndian, b->byte_order);
            // The row length is 1 element of 16 bits, so row 20 is the first two data bytes and
            // row 21 the last two, 0x03 0x04, read as big-endian.
            EXPECT_EQ((std::vector<uint64_t>{0x0304}), Row(b, 21));
        }
    }
}

}  // namespace
