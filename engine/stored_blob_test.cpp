// Blobs written by the test writer from the format tables, read back by the
// engine.
#include <gtest/gtest.h>

#include <random>

#include "engine/blob.h"
#include "engine/production_test_util.h"
#include "testing/blob_writer.h"
#include "testsupport/rc_expect.h"

using namespace prodtest;
using zav_testing::BlobFrame;
using zav_testing::BlobRecord;
using zav_testing::BlobSpec;

namespace {

// Keeps the result code beside the blob, so that a test can assert it with its own message, such
// as the case label or the round number.
struct Read {
    BlobRef blob;
    RC rc = 0;
};

// The return type is void because a fatal gtest assertion leaves the function with a plain return.
// The row range is inclusive at both ends, hence the "+ rows - 1" in the callers.
void ReadBack(Read *r, const std::vector<uint8_t> &bytes, int64_t start, int64_t stop,
              uint32_t elem_bits) {
    BitBuffer src{};
    ASSERT_RC(0, BitBufferMake(&src, 8, bytes.size()));
    std::copy(bytes.begin(), bytes.end(), src.base);
    r->rc = VBlobDeserialize(&r->blob, start, stop, &src, elem_bits);
    // The callers look at rows after this point, so the blob has to stay readable once this
    // reference to the source buffer is gone.
    BitBufferWhack(&src);
}

TEST(StoredBlob, WriterMatchesAHandBuiltEnvelope) {
    BlobSpec spec;
    spec.elem_bits = 3;
    spec.records = {{{1, 2}}, {{3, 4}}};
    spec.frames = {BlobFrame{0, 1, 0, 8, {}, {}}};
    // Four elements of 3 bits make 12 bits: two payload bytes, the last with 4 valid bits. The
    // header size of 7 counts the chain version byte and the six frame bytes after it; the
    // page-map size of 2 counts the variant and the row length.
    const std::vector<uint8_t> want = {
        0x84,  // version 2, 4 valid bits in the last byte, form 0
        0x07,  // header size 7
        0x02,  // page-map size 2
        0x00,  // header chain version
        0x00, 0x01, 0x00,
        0x08, 0x00, 0x00,  // flags 0, version 1, format 0, source size 8, 0 ops, 0 args
        0x00, 0x02,        // page map variant 0, row length 2
        0x29, 0xC0,        // 001 010 011 100 and 4 pad bits
    };
    EXPECT_EQ(want, zav_testing::BlobEnvelopeBytes(spec));
    // The signed form spends a bit of its first byte on the sign, so 100 (0x64) needs a second
    // byte although it fits in 7 bits. The unsigned 300 is 2 * 128 + 44, giving 0x82 0x2C.
    std::vector<uint8_t> signed_values;
    zav_testing::PutVarInt(&signed_values, -100);
    zav_testing::PutVarInt(&signed_values, 100);
    zav_testing::PutVarUInt(&signed_values, 300);
    EXPECT_EQ((std::vector<uint8_t>{0xC0, 0x64, 0x80, 0x64, 0x82, 0x2C}), signed_values);
}

TEST(StoredBlob, EveryPageMapVariantReadsBack) {
    struct Case {
        const char *what;
        uint32_t elem_bits;
        std::vector<BlobRecord> records;
        bool big_endian;
        unsigned version;
    } cases[] = {
        {"version 1, fixed length", 8, {{{1, 2}}, {{3, 4}}, {{5, 6}}}, false, 0},
        {"version 1, length 1, big-endian", 16, {{{0x102}}, {{0x304}}}, true, 0},
        {"one length, repeats", 8, {{{1, 2}, 3}, {{3, 4}}}, false, 0},
        {"several lengths", 5, {{{1}}, {{2, 3, 4}}, {{5, 6}}}, false, 0},
        {"several lengths, repeats", 2, {{{1, 2, 3}, 4}, {{0}}, {{3, 3}, 2}}, false, 0},
        {"version 2 forced", 8, {{{9}}, {{8}}}, false, 2},
        {"rows without elements", 8, {{{}, 2}, {{7}}}, false, 0},
    };
    for (const Case &c : cases) {
        BlobSpec spec;
        spec.elem_bits = c.elem_bits;
        spec.records = c.records;
        spec.big_endian = c.big_endian;
        spec.version = c.version;
        std::vector<uint8_t> bytes = zav_testing::BlobEnvelopeBytes(spec);
        int64_t rows = 0;
        // A record stands for as many rows as its repeat count. Repeats of 4, 1 and 2 make 7 rows,
        // read back as ids 100 to 106.
        for (const BlobRecord &r : c.records) rows += r.rows;
        Read r;
        ReadBack(&r, bytes, 100, 100 + rows - 1, c.elem_bits);
        ASSERT_RC(0, r.rc) << c.what;
        EXPECT_EQ(c.big_endian ? vboBigEndian : vboLittleEndian, r.blob->byte_order) << c.what;
        int64_t row = 100;
        for (const BlobRecord &rec : c.records)
            for (uint32_t k = 0; k < rec.rows; ++k, ++row)
                EXPECT_EQ(rec.elements, Row(r.blob, row)) << c.what << " row " << row;
    }
}

TEST(StoredBlob, HeaderFramesAndPayloadsReadBack) {
    BlobSpec spec;
    spec.records = {{{0, 0, 0}}, {{0}}};  // rows of 3 and 1 elements over a 4-byte payload
    // The explicit payload takes the place of the zero elements above, which here supply just the
    // row lengths. Row 1 therefore reads DE AD BE and row 2 reads EF.
    spec.data = std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF};
    spec.frames = {BlobFrame{1, 2, 7, 400, {9, 8}, {-1, 1000000}}, BlobFrame{0, 1, 0, 4, {}, {}}};
    Read r;
    ReadBack(&r, zav_testing::BlobEnvelopeBytes(spec), 1, 2, 8);
    ASSERT_RC(0, r.rc);
    ASSERT_NE(nullptr, r.blob->headers);
    VBlobHeader *h = VBlobHeaderMakeReader(r.blob->headers);
    EXPECT_EQ(2, VBlobHeaderVersion(h));
    EXPECT_EQ(7, VBlobHeaderFormat(h));
    EXPECT_EQ(400, VBlobHeaderSourceSize(h));
    uint8_t op = 0;
    int64_t arg = 0;
    EXPECT_RC(0, VBlobHeaderNextOp(h, &op));
    EXPECT_EQ(9, op);
    EXPECT_RC(0, VBlobHeaderNextArg(h, &arg));
    EXPECT_EQ(-1, arg);
    EXPECT_RC(0, VBlobHeaderNextArg(h, &arg));
    EXPECT_EQ(1000000, arg);
    VBlobHeaderRelease(h);
    ASSERT_NE(nullptr, VBlobHeadersNext(r.blob->headers));
    EXPECT_EQ(4, VBlobHeadersNext(r.blob->headers)->frame->source_size);
    EXPECT_EQ((std::vector<uint64_t>{0xDE, 0xAD, 0xBE}), Row(r.blob, 1));
    EXPECT_EQ((std::vector<uint64_t>{0xEF}), Row(r.blob, 2));
}

TEST(StoredBlob, RandomBlobsReadBack) {
    // The fixed seed makes each run draw the same blobs, so the round number in a failure message
    // is enough to reproduce it.
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        BlobSpec spec;
        spec.elem_bits = 1 + rng() % 32;
        int records = 1 + int(rng() % 12);
        int64_t rows = 0;
        for (int k = 0; k < records; ++k) {
            BlobRecord rec;
            // About one record in four draws an extra 0 to 4 repeats, so the count lies between 1
            // and 5.
            rec.rows = 1 + (rng() % 4 == 0 ? rng() % 5 : 0);
            // A third of the records are given length 2 outright, which makes blobs with equal row
            // lengths more frequent than lengths of 0 to 5 alone would.
            size_t len = rng() % 3 == 0 ? 2 : rng() % 6;
            // The mask is built in 64 bits because elem_bits can be 32, where shifting a 32-bit
            // one would be undefined.
            for (size_t e = 0; e < len; ++e)
                rec.elements.push_back(rng() & ((uint64_t(1) << spec.elem_bits) - 1));
            rows += rec.rows;
            spec.records.push_back(rec);
        }
        if (rng() % 3 == 0)
            spec.frames.push_back(BlobFrame{0, 1, int32_t(rng() % 100), int64_t(rng()), {1}, {2}});
        Read r;
        // Starting at -5 covers negative row ids, and with six or more rows the range runs through
        // zero.
        ReadBack(&r, zav_testing::BlobEnvelopeBytes(spec), -5, -5 + rows - 1, spec.elem_bits);
        ASSERT_RC(0, r.rc) << round;
        int64_t row = -5;
        for (const BlobRecord &rec : spec.records)
            for (uint32_t k = 0; k < rec.rows; ++k, ++row)
                ASSERT_EQ(rec.elements, Row(r.blob, row)) << round;
    }
}

}  // namespace
