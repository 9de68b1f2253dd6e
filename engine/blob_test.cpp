/*
 * Exercises blob envelopes and row access with hand-written bytes and seeded random blobs.
 * Envelope tests feed bytes to VBlobDeserialize, look at the data, page map and headers that come
 * out, and in several cases start from or return to VBlobSerialize to compare. Row tests cut, join
 * and share blobs and check which elements a row maps to afterwards. Two small owners hold blobs
 * and byte buffers, so an ASSERT that returns early still frees them. Row ids are inclusive at
 * both ends, while the page map is asked by an index counted from the blob's start.
 */
#include "engine/blob.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "testsupport/rc_expect.h"

namespace {

// Holds one reference to a blob and gives it up at scope end. Declaring the move constructor
// removes copying, so two holders cannot release the same reference. An empty holder is fine,
// because VBlobRelease accepts null and returns 0.
struct BlobPtr {
    VBlob *blob = nullptr;
    BlobPtr() = default;
    // The source is cleared because its destructor still runs; otherwise one reference would be
    // released twice.
    BlobPtr(BlobPtr &&other) noexcept : blob(other.blob) { other.blob = nullptr; }
    ~BlobPtr() { VBlobRelease(blob); }
};

// Owns a buffer of 8-bit elements. It serves as envelope input when built from a vector, and as
// the target of VBlobSerialize when default-constructed.
struct Bytes {
    BitBuffer buf{};
    Bytes() = default;
    explicit Bytes(const std::vector<uint8_t> &v) {
        // EXPECT rather than ASSERT, since a fatal gtest assertion returns from the function and
        // cannot be used in a constructor.
        EXPECT_RC(0, BitBufferMake(&buf, 8, v.size()));
        if (!v.empty()) std::copy(v.begin(), v.end(), buf.base);
    }
    ~Bytes() { BitBufferWhack(&buf); }
    // Takes elem_count as a byte count and ignores any bit offset, so it suits only whole buffers
    // of 8-bit elements.
    std::vector<uint8_t> Vec() const { return {buf.base, buf.base + buf.elem_count}; }
};

// Element k of a blob's data as an unsigned value.
uint64_t Element(const VBlob *b, uint64_t k) {
    // Bits are read from the most significant end of each byte, starting at the buffer's own bit
    // offset, so this also works on windows into a larger buffer. With 3-bit elements in 29 C0,
    // element 2 covers bits 6 to 8, which are 0, 1, 1, and gives 3. Elements wider than 64 bits
    // would lose their top bits.
    uint64_t v = 0, eb = b->data.elem_bits, at = b->data.bit_offset + k * eb;
    for (uint64_t i = 0; i < eb; ++i, ++at)
        v = v << 1 | ((b->data.base[at / 8] >> (7 - at % 8)) & 1);
    return v;
}

TEST(BlobEnvelope, Version1WithRowLengthOne) {
    Bytes src({
        0x62,  // byte order 2, 0 unused bits, row-length code 3 (length 1, no bytes)
        0x0A, 0x0B, 0x0C, 0x0D,  // data
    });
    BlobPtr b;
    // Ids 1 to 4 make four rows. With a row length of 1 they need four elements, exactly the bytes
    // after the lead byte.
    ASSERT_RC(0, VBlobDeserialize(&b.blob, 1, 4, &src.buf, 8));
    EXPECT_EQ(vboLittleEndian, b.blob->byte_order);
    EXPECT_EQ(4u, b.blob->data.elem_count);
    EXPECT_EQ(src.buf.base + 1, b.blob->data.base);  // a window, not a copy
    ASSERT_NE(nullptr, b.blob->pm);
    EXPECT_EQ(4u, b.blob->pm->row_count);
    uint32_t first = 0;
    // The page map takes an index, not a row id: index 2 is row id 3, whose single element is the
    // third data byte.
    EXPECT_EQ(1u, PageMapFindRow(b.blob->pm, 2, &first));
    EXPECT_EQ(2u, first);
    EXPECT_EQ(0x0Cu, Element(b.blob, first));
    EXPECT_EQ(1u, VBlobFixedRowLength(b.blob));
}

TEST(BlobEnvelope, Version1WithRowLengthZeroHasNoPageMap) {
    Bytes src({
        0x02,        // byte order 2, row-length code 0 (one byte)
        0x00,        // row length 0
        0x55, 0x66,  // data
    });
    BlobPtr b;
    // Three row ids are asked for, yet the two data bytes are kept whole, because a zero length
    // gives no division into rows.
    ASSERT_RC(0, VBlobDeserialize(&b.blob, 7, 9, &src.buf, 8));
    EXPECT_EQ(vboLittleEndian, b.blob->byte_order);
    EXPECT_EQ(nullptr, b.blob->pm);
    EXPECT_EQ(2u, b.blob->data.elem_count);
}

const std::vector<uint8_t> kVersion2 = {
    0x84,  // version 2: 4 valid bits in the last byte, little-endian, size form 0
    0x07,  // header size 7
    0x02,  // page-map size 2
    0x00,  // header chain version
    0x00, 0x01, 0x00,
    0x08, 0x00, 0x00,  // frame: flags 0, version 1, format 0, source size 8, no ops, no args
    0x04, 0x02,        // page map: variant 0 (deflate flag set), row length 2
    0x29, 0xC0,        // 3-bit elements 1, 2, 3, 4 (001 010 011 100, then 4 pad bits)
};

TEST(BlobEnvelope, Version2WithHeadersAndPageMap) {
    Bytes src(kVersion2);
    BlobPtr b;
    // Two data bytes with 4 valid bits in the last give 12 bits, which is four 3-bit elements.
    // Rows 100 and 101 take two each, as the page map's row length says.
    ASSERT_RC(0, VBlobDeserialize(&b.blob, 100, 101, &src.buf, 3));
    EXPECT_EQ(vboLittleEndian, b.blob->byte_order);
    EXPECT_EQ(4u, b.blob->data.elem_count);
    EXPECT_EQ(3u, b.blob->data.elem_bits);
    for (uint64_t k = 0; k < 4; ++k) EXPECT_EQ(k + 1, Element(b.blob, k));
    ASSERT_NE(nullptr, b.blob->headers);
    // The reader is an object of its own and has to be released separately from the blob's header
    // chain.
    VBlobHeader *r = VBlobHeaderMakeReader(b.blob->headers);
    EXPECT_EQ(1, VBlobHeaderVersion(r));
    EXPECT_EQ(8, VBlobHeaderSourceSize(r));
    VBlobHeaderRelease(r);
    uint32_t first = 0;
    EXPECT_EQ(2u, PageMapFindRow(b.blob->pm, 1, &first));
    EXPECT_EQ(2u, first);

    // Written back, byte for byte.
    Bytes out;
    ASSERT_RC(0, VBlobSerialize(b.blob, &out.buf));
    EXPECT_EQ(kVersion2, out.Vec());

    BlobPtr row;
    // Row 101 has index 1, so its elements are the third and fourth of the blob. They begin at bit
    // 6, in the middle of a byte, which is why Element is used to read them.
    ASSERT_RC(0, VBlobSubblob(b.blob, &row.blob, 101));
    EXPECT_EQ(101, row.blob->start);
    EXPECT_EQ(101, row.blob->stop);
    ASSERT_EQ(2u, row.blob->data.elem_count);
    EXPECT_EQ(3u, Element(row.blob, 0));
    EXPECT_EQ(4u, Element(row.blob, 1));
}

TEST(BlobEnvelope, Version2BigEndianByte) {
    // 0x8B: 3 valid bits (5 unused), big-endian, 3-byte envelope.
    Bytes src({0x8B, 0x00, 0x00, 0xFF, 0xE0});
    BlobPtr b;
    // The two bytes after the envelope hold 16 bits, less 5 unused, so 11 one-bit elements. Both
    // size bytes are zero, hence neither headers nor a page map.
    ASSERT_RC(0, VBlobDeserialize(&b.blob, 0, 0, &src.buf, 1));
    EXPECT_EQ(vboBigEndian, b.blob->byte_order);
    EXPECT_EQ(11u, b.blob->data.elem_count);
    EXPECT_EQ(nullptr, b.blob->pm);
    EXPECT_EQ(nullptr, b.blob->headers);
}

// Builds a blob of equally long rows, ids 1 to rows, filled with random bytes. It returns a value,
// so the checks must be EXPECT; gtest's fatal assertions work only in functions returning void.
BlobPtr FixedBlob(uint32_t rows, uint32_t length, uint32_t elem_bits, std::mt19937 &rng) {
    BlobPtr b;
    EXPECT_RC(0, VBlobNew(&b.blob, 1, rows, "test"));
    EXPECT_RC(0, PageMapNewFixedRowLength(&b.blob->pm, rows, length));
    EXPECT_RC(0, BitBufferMake(&b.blob->data, elem_bits, uint64_t(rows) * length));
    // Rounded up so that a last, partly used byte is filled too; the product is formed in 64 bits
    // to keep it from wrapping.
    uint64_t bytes = (uint64_t(rows) * length * elem_bits + 7) / 8;
    for (uint64_t i = 0; i < bytes; ++i) b.blob->data.base[i] = uint8_t(rng());
    return b;
}

// Checks that the writer picks the shortest row-length field and moves to version 2 once headers
// exist. The length follows the lead byte in little-endian order: 300 is 0x012C and appears as 2C
// 01, while length 1 needs no bytes because code 3 stands for it.
TEST(BlobEnvelope, WriterChoosesTheVersion) {
    std::mt19937 rng(7);
    struct Case {
        uint32_t length;
        std::vector<uint8_t> lead;
    } cases[] = {
        {1, {0x62}},
        {200, {0x02, 200}},
        {300, {0x22, 0x2C, 0x01}},
        {70000, {0x42, 0x70, 0x11, 0x01, 0x00}},
    };
    for (const Case &c : cases) {
        BlobPtr b = FixedBlob(2, c.length, 8, rng);
        Bytes out;
        ASSERT_RC(0, VBlobSerialize(b.blob, &out.buf));
        std::vector<uint8_t> got = out.Vec();
        // Two rows of 8-bit elements follow the lead bytes, so nothing else may be in the output.
        ASSERT_EQ(c.lead.size() + 2 * c.length, got.size());
        EXPECT_EQ(c.lead, std::vector<uint8_t>(got.begin(), got.begin() + c.lead.size()))
            << c.length;
    }
    BlobPtr h = FixedBlob(2, 300, 8, rng);
    // An otherwise equal blob of row length 300 fitted version 1 above; the headers are the only
    // difference. In the page map the length is written in 7-bit groups, high group first: 82 2C
    // is 2 * 128 + 44 = 300.
    ASSERT_RC(0, VBlobHeadersMake(&h.blob->headers));
    Bytes out;
    ASSERT_RC(0, VBlobSerialize(h.blob, &out.buf));
    // Version 2, all 8 bits valid, 3-byte envelope; an empty frame takes 7
    // header bytes and the page map 3 (04 82 2C).
    EXPECT_EQ((std::vector<uint8_t>{0x80, 0x07, 0x03, 0x00, 0, 0, 0, 0, 0, 0, 0x04, 0x82, 0x2C}),
              std::vector<uint8_t>(out.buf.base, out.buf.base + 13));
    EXPECT_EQ(13u + 600, out.buf.elem_count);
}

// Writes random blobs, reads them back and compares bits and row lookups, then reads shortened
// copies of the same bytes. The fixed seed makes a failing round repeatable, and the round number
// is printed with several of the checks.
TEST(BlobEnvelope, RoundTripsOfRandomBlobs) {
    std::mt19937 rng(20261221);
    const uint32_t widths[] = {1, 3, 8, 13, 16, 32, 64};
    for (int round = 0; round < 150; ++round) {
        uint32_t eb = widths[rng() % 7];
        BlobPtr b;
        int64_t start = int64_t(rng() % 1000) - 500;
        // The stop id is only a placeholder here; it is set once the records have been drawn and
        // the number of rows is known.
        ASSERT_RC(0, VBlobNew(&b.blob, start, start, "test"));
        ASSERT_RC(0, PageMapNew(&b.blob->pm, 0));
        uint64_t rows = 0, elems = 0;
        int records = 1 + int(rng() % 30);
        for (int r = 0; r < records; ++r) {
            // Every fourth round has a single row length and every third has no repeats, so rounds
            // divisible by 12 have plain fixed-length rows. The others mix lengths from 0 to 5
            // with repeats of up to four rows.
            uint32_t len = round % 4 == 0 ? 5 : rng() % 6;
            uint32_t count = round % 3 == 0 ? 1 : 1 + rng() % 4;
            ASSERT_RC(0, PageMapAppendRows(b.blob->pm, len, count, false));
            rows += count;
            // The length is added once per record, not once per row, because repeated rows share
            // their elements. Three rows of length 5 add 3 to rows but 5 to elems.
            elems += len;
        }
        b.blob->stop = start + int64_t(rows) - 1;
        ASSERT_RC(0, BitBufferMake(&b.blob->data, eb, elems));
        for (uint64_t i = 0; i < (elems * eb + 7) / 8; ++i) b.blob->data.base[i] = uint8_t(rng());
        if (round % 5 == 1) {
            ASSERT_RC(0, VBlobHeadersMake(&b.blob->headers));
            b.blob->headers->frame->version = uint8_t(round);
        }
        Bytes out;
        ASSERT_RC(0, VBlobSerialize(b.blob, &out.buf));
        std::vector<uint8_t> exact = out.Vec();
        // The input buffer is exactly as long as the written bytes, with no spare room behind
        // them.
        Bytes src(exact);
        BlobPtr back;
        ASSERT_RC(0, VBlobDeserialize(&back.blob, b.blob->start, b.blob->stop, &src.buf, eb))
            << round;
        ASSERT_EQ(elems, back.blob->data.elem_count) << round;
        // Only the bits that belong to elements are compared, since the padding of the last source
        // byte is random. The read blob may start at a bit offset of its own.
        EXPECT_EQ(0, VBlobBitCompare(b.blob->data.base, 0, back.blob->data.base,
                                     back.blob->data.bit_offset, elems * eb));
        // Each row must keep both its length and its first element, so shared records have to come
        // back shared.
        for (uint32_t i = 0; i < rows; ++i) {
            uint32_t f1 = 0, f2 = 0;
            EXPECT_EQ(PageMapFindRow(b.blob->pm, i, &f1), PageMapFindRow(back.blob->pm, i, &f2))
                << round << " " << i;
            EXPECT_EQ(f1, f2);
        }
        EXPECT_EQ(round % 5 == 1, back.blob->headers != nullptr);
        // Every cut of the envelope is refused or reads inside what is left.
        for (size_t cut = 0; cut < exact.size(); cut += 1 + exact.size() / 16) {
            Bytes part(std::vector<uint8_t>(exact.begin(), exact.begin() + cut));
            BlobPtr partial;
            RC rc = VBlobDeserialize(&partial.blob, b.blob->start, b.blob->stop, &part.buf, eb);
            // A shortened envelope may still be readable, so success is allowed. What must hold
            // then is that the claimed elements fit in the bytes that were kept.
            if (rc == 0) {
                EXPECT_LE(partial.blob->data.elem_count * eb, cut * 8);
            }
        }
    }
}

// Changes a few bytes of valid envelopes and checks that whatever still reads maps its rows inside
// its own data. Odd rounds carry headers, so both envelope versions can be hit.
TEST(BlobEnvelope, MutatedEnvelopesStayInsideTheirData) {
    std::mt19937 rng(99);
    for (int round = 0; round < 300; ++round) {
        BlobPtr b;
        ASSERT_RC(0, VBlobNew(&b.blob, 0, 0, "test"));
        ASSERT_RC(0, PageMapNew(&b.blob->pm, 0));
        uint64_t rows = 0, elems = 0;
        for (int r = 0; r < 12; ++r) {
            uint32_t len = rng() % 4, count = 1 + rng() % 3;
            ASSERT_RC(0, PageMapAppendRows(b.blob->pm, len, count, false));
            rows += count;
            elems += len;
        }
        b.blob->stop = int64_t(rows) - 1;
        ASSERT_RC(0, BitBufferMake(&b.blob->data, 8, elems));
        if (round % 2) {
            ASSERT_RC(0, VBlobHeadersMake(&b.blob->headers));
        }
        Bytes out;
        ASSERT_RC(0, VBlobSerialize(b.blob, &out.buf));
        std::vector<uint8_t> bytes = out.Vec();
        // One to three changes are made per round. The XOR value lies between 1 and 255, never 0,
        // so each step really changes the byte it picks.
        for (int flips = 1 + int(rng() % 3); flips > 0; --flips)
            bytes[rng() % bytes.size()] ^= uint8_t(1 + rng() % 255);
        Bytes src(bytes);
        BlobPtr back;
        // The stop id is one too small, right, or one too large, so the row count can disagree
        // with the bytes as well.
        int64_t stop = b.blob->stop + int64_t(rng() % 3) - 1;
        if (VBlobDeserialize(&back.blob, 0, stop, &src.buf, 8) != 0 || back.blob->pm == nullptr)
            continue;
        // Encoded data holds its rows only once decoded; the decoder's
        // result goes through the same check before any row is looked up.
        if (back.blob->headers != nullptr && VBlobCheckRows(back.blob) != 0) continue;
        // The blob starts at id 0, so here an id is also the index that the page map expects.
        for (int64_t id = 0; id <= stop; ++id) {
            uint32_t first = 0;
            uint32_t length = PageMapFindRow(back.blob->pm, uint32_t(id), &first);
            // An index beyond the page map's row count has no defined place, so only rows the map
            // knows are held to the data bound.
            if (uint64_t(id) < back.blob->pm->row_count) {
                EXPECT_LE(uint64_t(first) + length, back.blob->data.elem_count);
            }
            BlobPtr row;
            EXPECT_RC(0, VBlobSubblob(back.blob, &row.blob, id));
        }
    }
}

// Encoded data is smaller than the rows it holds: its page map counts the
// decoded elements. It is taken as it is, and the rows are checked against
// the decoded data instead; without a header chain the same bytes are short.
TEST(BlobEnvelope, EncodedDataNeedNotHoldItsRows) {
    const std::vector<uint8_t> encoded = {
        0x80,              // version 2, form 0, little-endian, all 8 bits used
        0x08, 0x02,        // header chain 8 bytes, page map 2 bytes
        0x00,              // chain version
        0x00, 0x01,        // frame: flags 0, version 1
        0x00, 0x80, 0x64,  // format 0, source size 100
        0x00, 0x00,        // no ops, no args
        0x00, 0x64,        // page map: one row of 100 elements
        0xAA, 0xBB, 0xCC,  // the encoded payload
    };
    Bytes src(encoded);
    BlobPtr blob;
    // The envelope takes 3 bytes, the headers 8 and the page map 2, which leaves 3 payload bytes
    // against a row of 100 elements. Reading succeeds only because a header chain is present; the
    // separate row check still reports the shortage.
    ASSERT_RC(0, VBlobDeserialize(&blob.blob, 1, 1, &src.buf, 8));
    ASSERT_NE(nullptr, blob.blob->headers);
    EXPECT_EQ(3u, blob.blob->data.elem_count);
    EXPECT_RC(RC(rcWEX, rcBlob, rcConstructing, rcData, rcInsufficient), VBlobCheckRows(blob.blob));
    // Once decoded into 100 elements the rows fit.
    BitBufferWhack(&blob.blob->data);
    // Stands in for a decoder's output: the encoded data has been let go and replaced by 100
    // elements, the number the page map's single row needs.
    ASSERT_RC(0, BitBufferMake(&blob.blob->data, 8, 100));
    EXPECT_RC(0, VBlobCheckRows(blob.blob));

    // The same page map and payload with a header size of 0. The data now has to hold its rows
    // itself, and 3 elements are fewer than 100.
    Bytes plain({0x80, 0x00, 0x02, 0x00, 0x64, 0xAA, 0xBB, 0xCC});
    BlobPtr refused;
    EXPECT_RC(RC(rcWEX, rcBlob, rcConstructing, rcData, rcInsufficient),
              VBlobDeserialize(&refused.blob, 1, 1, &plain.buf, 8));
}

// One bad input with the code it must give. The loop reads each with start id 0, so stop 1 means
// two rows and stop -1 an inverted range.
struct CorruptCase {
    const char *what;
    std::vector<uint8_t> bytes;
    int64_t stop;
    uint32_t elem_bits;
    RC rc;
};

TEST(BlobEnvelope, CorruptInputsGiveCodes) {
    const RC kShort = RC(rcWEX, rcBlob, rcConstructing, rcData, rcInsufficient);
    // The shortages can be worked out from the bytes. In "v1 rows past the data", 0x62 means
    // length 1 and stop 3 means four rows, but only two bytes follow. In "v2 records past the
    // data", two rows of length 3 need 6 elements and there are 2.
    const CorruptCase cases[] = {
        {"empty", {}, 1, 8, kShort},
        {"version 3", {0xC5, 0, 0, 0}, 1, 8, RC(rcWEX, rcBlob, rcReading, rcData, rcBadVersion)},
        {"v1 row length cut", {0x42, 0x01, 0x00}, 1, 8, kShort},
        {"v1 unused bits but no data", {0x7C}, 1, 8, kShort},
        {"v1 rows past the data", {0x62, 0x01, 0x02}, 3, 8, kShort},
        {"v1 many rows past the data", {0x62, 0x01}, 0x7FFFFFFE, 8, kShort},
        {"v1 long rows past the data", {0x42, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, 1, 8, kShort},
        {"v2 envelope cut", {0xB0, 0x00, 0x00, 0x00, 0x00, 0x00}, 1, 8, kShort},
        {"v2 sizes past the bytes", {0x90, 0x00, 0xFF, 0xFF, 0x04}, 1, 8, kShort},
        {"v2 form 3 header size 4G",
         {0xB0, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00},
         1,
         8,
         kShort},
        {"v2 bad header version",
         {0x80, 0x02, 0x00, 0x01, 0x00},
         1,
         8,
         RC(rcWEX, rcHeader, rcConstructing, rcData, rcBadVersion)},
        {"v2 bad page map version",
         {0x80, 0x00, 0x02, 0x08, 0x01},
         1,
         8,
         RC(rcWEX, rcPagemap, rcConstructing, rcData, rcBadVersion)},
        {"v2 page map runs past the rows",
         {0x80, 0x00, 0x05, 0x01, 0x01, 0x02, 0x02, 0x02, 0xAA},
         2,
         8,
         RC(rcWEX, rcPagemap, rcConstructing, rcData, rcInconsistent)},
        {"v2 records past the data", {0x80, 0x00, 0x02, 0x00, 0x03, 0xAA, 0xBB}, 1, 8, kShort},
        {"v2 valid bits past the data", {0x81, 0x00, 0x00}, 1, 8, kShort},
        {"element bits 0",
         {0x62, 0x01},
         1,
         0,
         RC(rcWEX, rcBlob, rcConstructing, rcParam, rcInvalid)},
        {"stop before start",
         {0x62, 0x01},
         -1,
         8,
         RC(rcWEX, rcBlob, rcConstructing, rcParam, rcInvalid)},
    };
    for (const CorruptCase &c : cases) {
        Bytes src(c.bytes);
        // A non-null start value that is never dereferenced. It lets the null check below prove
        // that a failed read clears the caller's pointer rather than leaving it alone.
        VBlob *blob = reinterpret_cast<VBlob *>(8);
        EXPECT_RC(c.rc, VBlobDeserialize(&blob, 0, c.stop, &src.buf, c.elem_bits)) << c.what;
        EXPECT_EQ(nullptr, blob) << c.what;
    }
}

// Row 10 has elements 1 and 2; rows 11 to 15 share 3 and 4. Asking for row 13 gives a blob running
// from 13 to the end of the repeat, not a single row, with the shared record as its only data.
TEST(BlobRows, SubblobOfARepeatedRecord) {
    BlobPtr b;
    ASSERT_RC(0, VBlobNew(&b.blob, 10, 15, "test"));
    ASSERT_RC(0, PageMapNew(&b.blob->pm, 0));
    ASSERT_RC(0, PageMapAppendRows(b.blob->pm, 2, 1, false));
    ASSERT_RC(0, PageMapAppendRows(b.blob->pm, 2, 5, false));
    ASSERT_RC(0, BitBufferMake(&b.blob->data, 8, 4));
    const uint8_t values[] = {1, 2, 3, 4};
    std::copy(values, values + 4, b.blob->data.base);
    BlobPtr sub;
    ASSERT_RC(0, VBlobSubblob(b.blob, &sub.blob, 13));
    EXPECT_EQ(13, sub.blob->start);
    EXPECT_EQ(15, sub.blob->stop);
    ASSERT_EQ(2u, sub.blob->data.elem_count);
    EXPECT_EQ(3, sub.blob->data.base[0]);
    EXPECT_TRUE(VBlobIsOneRepeatedRow(sub.blob));
    EXPECT_FALSE(VBlobIsOneRepeatedRow(b.blob));
    BlobPtr none;
    // Id 16 lies just past the inclusive stop of 15.
    EXPECT_RC(RC(rcWEX, rcBlob, rcConverting, rcId, rcOutofrange),
              VBlobSubblob(b.blob, &none.blob, 16));
    EXPECT_EQ(nullptr, none.blob);
}

// Covers row ids where stop + 1 or the number of rows no longer fits in 64 bits.
TEST(BlobRows, SubblobAtTheEndsOfTheRowIds) {
    // The last row of a blob ending at the largest row id.
    BlobPtr b;
    ASSERT_RC(0, VBlobNew(&b.blob, INT64_MAX - 1, INT64_MAX, "test"));
    ASSERT_RC(0, PageMapNew(&b.blob->pm, 0));
    ASSERT_RC(0, PageMapAppendRows(b.blob->pm, 1, 2, true));
    // One element is enough for two rows, because both were appended as a single repeated record.
    ASSERT_RC(0, BitBufferMake(&b.blob->data, 8, 1));
    b.blob->data.base[0] = 9;
    BlobPtr last;
    ASSERT_RC(0, VBlobSubblob(b.blob, &last.blob, INT64_MAX));
    EXPECT_EQ(INT64_MAX, last.blob->start);
    EXPECT_EQ(INT64_MAX, last.blob->stop);

    // A constant over every row id answers any row.
    BitBuffer value{};
    ASSERT_RC(0, BitBufferMake(&value, 8, 1));
    value.base[0] = 5;
    BlobPtr all;
    // From INT64_MIN to INT64_MAX there are 2^64 ids, a count that would wrap to 0 in a uint64_t.
    // The source buffer is given up right afterwards, so the blob needs its own hold on the data
    // for the reads below.
    ASSERT_RC(0, VBlobCreateFromData(&all.blob, INT64_MIN, INT64_MAX, &value, vboNative));
    BitBufferWhack(&value);
    EXPECT_TRUE(VBlobIsOneRepeatedRow(all.blob));
    for (int64_t id : {INT64_MIN, int64_t(0), INT64_MAX}) {
        BlobPtr one;
        ASSERT_RC(0, VBlobSubblob(all.blob, &one.blob, id));
        ASSERT_EQ(1u, one.blob->data.elem_count) << id;
        EXPECT_EQ(5, one.blob->data.base[0]);
        EXPECT_EQ(id, one.blob->start);
        // Only the start is pinned to the asked id; the piece may cover further rows of the
        // repeat.
        EXPECT_LE(one.blob->start, one.blob->stop);
    }
}

TEST(BlobEnvelope, Version2RowCountBoundedByTheDataFirst) {
    // 2^30 rows of length 1 over 2 data bytes: refused before any map of
    // 2^30 rows (4 GB) is built.
    Bytes src({
        0x80,        // version 2, all bits valid, little-endian, form 0
        0x00,        // no header
        0x02,        // page map of 2 bytes
        0x00, 0x01,  // page map variant 0, row length 1
        0xAA, 0xBB,  // data
    });
    BlobPtr b;
    EXPECT_RC(RC(rcWEX, rcBlob, rcConstructing, rcData, rcInsufficient),
              VBlobDeserialize(&b.blob, 1, int64_t(1) << 30, &src.buf, 8));
    // The same bytes with just two rows: two elements are needed and two are there, so the earlier
    // refusal came from the row count alone.
    ASSERT_RC(0, VBlobDeserialize(&b.blob, 1, 2, &src.buf, 8));
    EXPECT_EQ(2u, b.blob->pm->row_count);
}

// Appends b to a when b begins with the record that a ends with. The shared record 4, 5, 6 is
// stored once, so 6 + 6 elements become 9, and b's first two rows point back at element 3. With
// 3-bit elements a ends at bit 18, so the new record must be copied to a position inside a byte.
TEST(BlobRows, AppendJoinsEqualRecordsAndCopiesOthers) {
    std::mt19937 rng(3);
    for (uint32_t eb : {8u, 3u}) {
        BlobPtr a, b;
        ASSERT_RC(0, VBlobNew(&a.blob, 0, 1, "a"));
        ASSERT_RC(0, PageMapNewFixedRowLength(&a.blob->pm, 2, 3));
        ASSERT_RC(0, BitBufferMake(&a.blob->data, eb, 6));
        ASSERT_RC(0, VBlobNew(&b.blob, 2, 5, "b"));
        ASSERT_RC(0, PageMapNew(&b.blob->pm, 0));
        ASSERT_RC(0, PageMapAppendRows(b.blob->pm, 3, 2, false));  // equal to a's last record
        ASSERT_RC(0, PageMapAppendRows(b.blob->pm, 3, 2, false));  // different
        ASSERT_RC(0, BitBufferMake(&b.blob->data, eb, 6));
        std::vector<uint64_t> av = {1, 2, 3, 4, 5, 6}, bv = {4, 5, 6, 7, 0, 1};
        // Packs values most significant bit first, the order Element reads. The buffer is cleared
        // first because bits are only ever OR-ed in. For 3-bit elements, value 2 at k = 1 sets bit
        // 4, so byte 0 gains 0x08.
        auto put = [eb](BitBuffer *buf, const std::vector<uint64_t> &v) {
            std::fill(buf->base, buf->base + (v.size() * eb + 7) / 8, 0);
            for (size_t k = 0; k < v.size(); ++k)
                for (uint32_t i = 0; i < eb; ++i)
                    if (v[k] >> (eb - 1 - i) & 1)
                        buf->base[(k * eb + i) / 8] |= uint8_t(0x80 >> ((k * eb + i) % 8));
        };
        put(&a.blob->data, av);
        put(&b.blob->data, bv);
        // Set on b alone, to see that the joined blob takes the mark over.
        b.blob->no_cache = 1;
        ASSERT_RC(0, VBlobAppend(a.blob, b.blob)) << eb;
        EXPECT_EQ(5, a.blob->stop);
        EXPECT_EQ(1, a.blob->no_cache);
        ASSERT_EQ(9u, a.blob->data.elem_count) << eb;
        const uint64_t want[] = {1, 2, 3, 4, 5, 6, 7, 0, 1};
        for (uint64_t k = 0; k < 9; ++k) EXPECT_EQ(want[k], Element(a.blob, k)) << eb << " " << k;
        // The first element of each joined row: row 0 is a's first record, rows 1 to 3 share the
        // second, and rows 4 and 5 share the newly copied one.
        const uint32_t firsts[] = {0, 3, 3, 3, 6, 6};
        for (uint32_t r = 0; r < 6; ++r) {
            uint32_t first = 0;
            EXPECT_EQ(3u, PageMapFindRow(a.blob->pm, r, &first));
            EXPECT_EQ(firsts[r], first) << eb << " row " << r;
        }
    }
}

// Faults are added one after another without repairing the widths, so the codes also show the
// order of the checks. First id 2 is missing between the blobs; then the ids meet but only b has
// its element width set; then headers on b outrank that, and headers on a outrank those on b.
TEST(BlobRows, AppendRefusals) {
    BlobPtr a, b;
    ASSERT_RC(0, VBlobNew(&a.blob, 0, 1, "a"));
    ASSERT_RC(0, VBlobNew(&b.blob, 3, 4, "b"));
    EXPECT_RC(RC(rcWEX, rcBlob, rcConcatenating, rcId, rcOutofrange), VBlobAppend(a.blob, b.blob));
    b.blob->start = 2;
    b.blob->data.elem_bits = 8;
    EXPECT_RC(RC(rcWEX, rcBlob, rcConcatenating, rcData, rcInvalid), VBlobAppend(a.blob, b.blob));
    ASSERT_RC(0, VBlobHeadersMake(&b.blob->headers));
    EXPECT_RC(RC(rcWEX, rcBlob, rcConcatenating, rcParam, rcInvalid), VBlobAppend(a.blob, b.blob));
    ASSERT_RC(0, VBlobHeadersMake(&a.blob->headers));
    EXPECT_RC(RC(rcWEX, rcBlob, rcConcatenating, rcSelf, rcInconsistent),
              VBlobAppend(a.blob, b.blob));
}

TEST(BlobRows, CreateFromDataSharesOneRecord) {
    Bytes data({9, 8, 7});
    BlobPtr b;
    // Five ids, 5 to 9, share one record of three elements. The requested native order is stored
    // as a definite one, little-endian here.
    ASSERT_RC(0, VBlobCreateFromData(&b.blob, 5, 9, &data.buf, vboNative));
    EXPECT_EQ(vboLittleEndian, b.blob->byte_order);
    EXPECT_TRUE(VBlobIsOneRepeatedRow(b.blob));
    EXPECT_EQ(3u, VBlobFixedRowLength(b.blob));
    // Starts at 1 so that the 0 expected below must have been written by the lookup.
    uint32_t first = 1;
    EXPECT_EQ(3u, PageMapFindRow(b.blob->pm, 4, &first));
    EXPECT_EQ(0u, first);
    EXPECT_EQ(data.buf.base, b.blob->data.base);
}

// Uses a bare pointer because the count is set by hand. With the count at 0 a release must report
// the excess and leave the object alive, since the count is then put back to 1 for the release
// that really ends it.
TEST(BlobRows, ReleasePastZeroIsReported) {
    VBlob *b = nullptr;
    ASSERT_RC(0, VBlobNew(&b, 0, 0, "test"));
    VBlobAddRef(b);
    VBlobDropRef(b);
    EXPECT_EQ(1, b->refcount.load());
    b->refcount.store(0);
    EXPECT_RC(RC(rcWEX, rcBlob, rcDestroying, rcBlob, rcExcessive), VBlobRelease(b));
    b->refcount.store(1);
    EXPECT_RC(0, VBlobRelease(b));
    EXPECT_RC(0, VBlobRelease(nullptr));
}

TEST(BlobBits, CompareAndCopyAtBitOffsets) {
    const uint8_t a[] = {0xAB, 0xCD, 0xEF, 0x12};
    uint8_t b[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Moves 20 bits from bit 3 of a to bit 5 of b. They fill bits 5 to 24: the last three of b[0],
    // all of b[1] and b[2], and the first of b[3]. Every other bit of b must stay set.
    VBlobBitCopy(b, 5, a, 3, 20);
    EXPECT_EQ(0, VBlobBitCompare(a, 3, b, 5, 20));
    EXPECT_EQ(0xF8, b[0] & 0xF8);  // bits before the range kept
    EXPECT_EQ(0x07, b[3] & 0x07);
    // Bit 23 of b, the last of b[2], lies inside the copied range, so the comparison must notice
    // it.
    b[2] ^= 0x01;
    EXPECT_NE(0, VBlobBitCompare(a, 3, b, 5, 20));
    // Bits compare as unsigned and the earlier bit weighs more: 1 is above 0, and 0x0001 is below
    // 0x0002.
    EXPECT_GT(VBlobBitCompare("\x80", 0, "\x00", 0, 1), 0);
    EXPECT_LT(VBlobBitCompare("\x00\x01", 0, "\x00\x02", 0, 16), 0);
}

}  // namespace
