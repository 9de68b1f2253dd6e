// Columns written by the test writer in every header version, byte order,
// page size, checksum kind and index mix, read back through KColumn.
#include "db/column.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/db_test_util.h"
#include "testing/counting_file.h"

namespace {

// Rows 10..21 in four blobs of three rows each, five bytes per payload, so
// that every id and page encoding can describe them.
std::vector<TestBlob> EvenBlobs() {
    return {{10, 3, "alpha"}, {13, 3, "bravo"}, {16, 3, "delta"}, {19, 3, "gamma"}};
}

// Blobs of different spans and sizes for the explicit and contiguous encodings.
std::vector<TestBlob> VariedBlobs() {
    // The blobs cover rows 1 to 14 without a gap (1, 2-5, 6-7, 8-14), which contiguous ids depend
    // on. The third has no payload, so a lookup has to find a blob of no bytes instead of
    // reporting a missing row.
    return {{1, 1, "a"}, {2, 4, "bbbbbbbbbbbb"}, {6, 2, ""}, {8, 7, std::string(300, 'd')}};
}

// Scans in list order and gives the first blob holding the row, so the answer is well defined only
// for lists whose ranges do not overlap.
std::string PayloadOfRow(const std::vector<TestBlob> &blobs, int64_t id) {
    for (const TestBlob &b : blobs)
        if (id >= b.first && id < b.first + b.count) return b.payload;
    // Must differ from "", which is the true payload of an empty blob such as the third of
    // VariedBlobs.
    return "<none>";
}

class ColumnTest : public DbTest {
protected:
    // The caller owns the returned reference and has to release it. The open is checked with
    // EXPECT_RC, because a fatal assertion cannot be used in a function that returns a value. A
    // failed open can therefore return null, and callers assert on the pointer before using it.
    const KColumn *WriteAndOpen(const TestColumnSpec &spec) {
        TestWriteColumn(tmp_ / "c", spec);
        const KColumn *col = nullptr;
        EXPECT_RC(0, OpenColumn(tmp_ / "c", &col));
        return col;
    }

    // Opens the column and checks every row against its blob, and the rows
    // just outside the column.
    void ExpectRows(const std::string &dir, const std::vector<TestBlob> &blobs) {
        // The column opened here is separate from any the caller holds. A failed open leaves this
        // helper but not the calling test.
        const KColumn *col = nullptr;
        ASSERT_RC(0, OpenColumn(dir, &col));
        // The range comes from the first and last list entries alone, so blobs must be non-empty,
        // ascending and without gaps. VariedBlobs gives first 1 and end 8 + 7 = 15, so rows 1 to
        // 14 must be found and rows 0 and 15 must not.
        int64_t first = blobs.front().first;
        int64_t end = blobs.back().first + blobs.back().count;
        for (int64_t id = first; id < end; ++id) {
            std::string got;
            EXPECT_RC(0, ReadRow(col, id, &got)) << "row " << id;
            EXPECT_EQ(PayloadOfRow(blobs, id), got) << "row " << id;
        }
        std::string got;
        EXPECT_RC(RC(rcDB, rcColumn, rcSelecting, rcBlob, rcNotFound),
                  ReadRow(col, first - 1, &got));
        EXPECT_RC(RC(rcDB, rcColumn, rcSelecting, rcBlob, rcNotFound), ReadRow(col, end, &got));
        EXPECT_RC(0, KColumnRelease(col));
    }
};

// One combination of header fields; AllFormats builds the cross product.
struct FormatCase {
    uint32_t version;
    bool other_order;
    uint32_t page_size;
    uint8_t checksum;
};

class ColumnFormatTest : public ColumnTest, public ::testing::WithParamInterface<FormatCase> {};

// Each header version in both byte orders, with page sizes 1 and larger and
// every checksum kind; blobs through idx0 and through an idx2 block.
TEST_P(ColumnFormatTest, ReadsEveryRowAndValidates) {
    const FormatCase &c = GetParam();
    TestColumnSpec spec;
    spec.version = c.version;
    spec.other_order = c.other_order;
    spec.page_size = c.page_size;
    spec.checksum = c.checksum;
    spec.blobs = VariedBlobs();
    // The numbers are positions in spec.blobs. Blobs 0 and 3 (rows 1 and 8-14) are located through
    // idx0, blobs 1 and 2 (rows 2-7) through one explicit idx2 block, so the lookups at the edges
    // of the id range and those in its middle take different paths.
    spec.idx0 = {0, 3};
    spec.groups = {{{1, 2}, kdbIdsExplicit, kdbPagesExplicit}};
    std::string dir = tmp_ / "c";
    TestWriteColumn(dir, spec);
    ExpectRows(dir, spec.blobs);

    // ExpectRows has released its own column, so the header accessors and the validation need a
    // fresh one.
    const KColumn *col = nullptr;
    ASSERT_RC(0, OpenColumn(dir, &col));
    uint32_t version = 0;
    bool reversed = true;
    EXPECT_RC(0, KColumnVersion(col, &version));
    EXPECT_EQ(c.version, version);
    EXPECT_RC(0, KColumnByteOrder(col, &reversed));
    EXPECT_EQ(c.other_order, reversed);
    int64_t first = 0;
    uint64_t count = 0;
    EXPECT_RC(0, KColumnIdRange(col, &first, &count));
    EXPECT_EQ(1, first);
    // The count is the sum of the spans, 1 + 4 + 2 + 7, and thus joins the ranges of idx0 and
    // idx1.
    EXPECT_EQ(14u, count);
    // These are the first rows of the four blobs, so each blob is validated once, two by way of
    // idx0 and two by way of idx2. Row 6 opens the blob without payload.
    for (int64_t id : {1, 2, 6, 8}) {
        const KColumnBlob *blob = nullptr;
        ASSERT_RC(0, KColumnOpenBlobRead(col, &blob, id));
        EXPECT_RC(0, KColumnBlobValidate(blob)) << "row " << id;
        KColumnBlobRelease(blob);
    }
    EXPECT_RC(0, KColumnRelease(col));
}

// Gives 3 versions x 2 byte orders x 2 page sizes x 3 checksum kinds = 36 cases.
std::vector<FormatCase> AllFormats() {
    std::vector<FormatCase> cases;
    for (uint32_t v : {1u, 2u, 3u})
        for (bool swap : {false, true})
            for (uint32_t page : {1u, 64u})
                for (uint8_t cs : {0, 1, 2}) cases.push_back({v, swap, page, cs});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, ColumnFormatTest, ::testing::ValuesIn(AllFormats()),
                         [](const ::testing::TestParamInfo<FormatCase> &i) {
                             // Test names have to be unique and made of letters, digits and
                             // underscores, so every field goes into the name, as in
                             // "v2_swapped_page64_cs1". std::to_string promotes the 8-bit checksum
                             // to int and prints it as a digit, not as a character.
                             return "v" + std::to_string(i.param.version) +
                                    (i.param.other_order ? "_swapped" : "_native") + "_page" +
                                    std::to_string(i.param.page_size) + "_cs" +
                                    std::to_string(i.param.checksum);
                         });

// Holds the raw numbers of KColumnIdEncoding and KColumnPageEncoding, so that plain loops can
// generate the pairs.
struct EncodingCase {
    uint32_t ids;
    uint32_t pages;
};

class ColumnEncodingTest : public ColumnTest, public ::testing::WithParamInterface<EncodingCase> {};

// All sixteen id and page encoding pairs, in both byte orders.
TEST_P(ColumnEncodingTest, EveryRowFindsItsBlob) {
    for (bool swap : {false, true}) {
        TestColumnSpec spec;
        spec.other_order = swap;
        // The shared and uniform encodings store no value per entry, so they can describe only
        // blobs of equal span and size. With uniform ids the span follows from the record: 12 rows
        // over 4 entries are 3 rows each.
        spec.blobs = EvenBlobs();
        spec.groups = {{{0, 1, 2, 3}, GetParam().ids, GetParam().pages}};
        // Each byte order gets its own directory, so neither column is written over the other.
        std::string dir = tmp_ / (swap ? "s" : "n");
        TestWriteColumn(dir, spec);
        ExpectRows(dir, spec.blobs);
    }
}

// Spans and sizes that differ from entry to entry, for the encodings that
// allow it.
TEST_F(ColumnTest, VariedSpansAndSizes) {
    // Encodings 1 and 3 are left out because they need equal entries. Contiguous ids store the
    // first id and the spans, and the other first ids are running sums: 1, 1 + 1 = 2, 2 + 4 = 6, 6
    // + 2 = 8.
    for (uint32_t ids : {kdbIdsExplicit, kdbIdsContiguous})
        for (uint32_t pages : {kdbPagesExplicit, kdbPagesContiguous}) {
            SCOPED_TRACE(testing::Message() << "ids " << ids << " pages " << pages);
            TestColumnSpec spec;
            spec.blobs = VariedBlobs();
            spec.groups = {{{0, 1, 2, 3}, ids, pages}};
            std::string dir = tmp_ / ("c" + std::to_string(ids) + std::to_string(pages));
            TestWriteColumn(dir, spec);
            ExpectRows(dir, spec.blobs);
        }
}

std::vector<EncodingCase> AllEncodings() {
    std::vector<EncodingCase> cases;
    // Both encodings occupy two bits of the record word, so 0 to 3 is their full range.
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t p = 0; p < 4; ++p) cases.push_back({i, p});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Pairs, ColumnEncodingTest, ::testing::ValuesIn(AllEncodings()),
                         [](const ::testing::TestParamInfo<EncodingCase> &i) {
                             return "ids" + std::to_string(i.param.ids) + "_pages" +
                                    std::to_string(i.param.pages);
                         });

TEST_F(ColumnTest, IndexMixes) {
    struct Mix {
        const char *name;
        uint32_t version;
        std::vector<size_t> idx0;
        std::vector<TestIdx2Group> groups;
    };
    // Each mix places the four VariedBlobs exactly once, in idx0 or in a group. Groups of one blob
    // may use the shared or uniform encodings although spans and sizes vary, since a single entry
    // is always equal to itself. In "mixed" the two indexes alternate: rows 1 and 6-7 come from
    // idx2, rows 2-5 and 8-14 from idx0. The last mix stores first ids 8, 2, 1, 6, which sends
    // loading through the tree.
    const std::vector<Mix> mixes = {
        {"idx0 only", 3, {0, 1, 2, 3}, {}},
        {"idx0 only, v2", 2, {0, 1, 2, 3}, {}},
        {"idx1 and idx2 only, v1", 1, {}, {{{0, 1}, 0, 0}, {{2, 3}, 2, 2}}},
        {"idx1 and idx2 only, v2", 2, {}, {{{0}, 1, 1}, {{1, 2, 3}, 0, 2}}},
        {"mixed", 3, {1, 3}, {{{0}, 0, 0}, {{2}, 3, 3}}},
        {"idx0 out of order", 3, {3, 1, 0, 2}, {}},
    };
    for (const Mix &m : mixes) {
        SCOPED_TRACE(m.name);
        TestColumnSpec spec;
        spec.version = m.version;
        spec.blobs = VariedBlobs();
        spec.idx0 = m.idx0;
        spec.groups = m.groups;
        std::string dir = tmp_ / m.name;
        TestWriteColumn(dir, spec);
        ExpectRows(dir, spec.blobs);
    }
}

// idx0 is optional for versions 1 and 2; its absence is an empty one.
TEST_F(ColumnTest, MissingIdx0IsEmpty) {
    for (uint32_t version : {1u, 2u}) {
        TestColumnSpec spec;
        spec.version = version;
        spec.blobs = EvenBlobs();
        spec.groups = {{{0, 1, 2, 3}, 0, 0}};
        std::string dir = tmp_ / ("v" + std::to_string(version));
        TestWriteColumn(dir, spec);
        // Guards the premise: the writer creates no idx0 when no blob is assigned to it. If it
        // did, the rows below would say nothing about a missing file.
        ASSERT_FALSE(std::filesystem::exists(dir + "/idx0"));
        ExpectRows(dir, spec.blobs);
    }
}

// A column whose idx2 went missing opens; rows that need it are not found,
// rows of idx0 still are.
TEST_F(ColumnTest, MissingIdx2) {
    TestColumnSpec spec;
    spec.blobs = EvenBlobs();
    spec.idx0 = {0};
    spec.groups = {{{1, 2, 3}, 0, 0}};
    std::string dir = tmp_ / "c";
    TestWriteColumn(dir, spec);
    // The file is removed after writing, so the header still gives a non-zero idx2 eof and the
    // idx1 record still covers rows 13 to 21.
    std::filesystem::remove(dir + "/idx2");
    const KColumn *col = nullptr;
    ASSERT_RC(0, OpenColumn(dir, &col));
    std::string got;
    EXPECT_RC(0, ReadRow(col, 10, &got));
    EXPECT_EQ("alpha", got);
    // Row 13 lies inside the idx1 record, yet the result is the same as for a row outside the
    // column.
    EXPECT_RC(RC(rcDB, rcColumn, rcSelecting, rcBlob, rcNotFound), ReadRow(col, 13, &got));
    KColumnRelease(col);
}

TEST_F(ColumnTest, MissingIdx1FailsWithTheDirectoryResult) {
    TestColumnSpec spec;
    spec.blobs = EvenBlobs();
    spec.idx0 = {0};
    std::string dir = tmp_ / "c";
    TestWriteColumn(dir, spec);
    std::filesystem::rename(dir + "/idx1", dir + "/idx9");  // keeps it a column
    const KColumn *col = nullptr;
    RC rc = OpenColumn(dir, &col);
    // The module is rcFS and not rcDB: the failure of the directory layer reaches the caller
    // without being replaced. Only module and state are compared, which leaves the other parts of
    // the result free.
    EXPECT_EQ(rcFS, GetRCModule(rc));
    EXPECT_EQ(rcNotFound, GetRCState(rc));
    EXPECT_EQ(nullptr, col);
}

// Header counts more records than the file holds: the records held load.
TEST_F(ColumnTest, ShortIdx1LoadsWhatItHolds) {
    TestColumnSpec spec;
    // In version 2 the record count sits in "idx", so cutting "idx1" leaves the header whole and
    // still counting two records.
    spec.version = 2;
    spec.blobs = EvenBlobs();
    spec.groups = {{{0, 1}, 0, 0}, {{2, 3}, 0, 0}};
    std::string dir = tmp_ / "c";
    TestWriteColumn(dir, spec);
    // Keeps the 8-byte KDBHeader and one 24-byte record, the one for rows 10 to 15.
    TestTruncateFile(dir + "/idx1", 8 + 24);
    const KColumn *col = nullptr;
    ASSERT_RC(0, OpenColumn(dir, &col));
    int64_t first = 0;
    uint64_t count = 0;
    EXPECT_RC(0, KColumnIdRange(col, &first, &count));
    EXPECT_EQ(10, first);
    // The id range follows the records loaded, not the header's count: two blobs of 3 rows. Row 15
    // below is the last one held, row 16 the first one lost.
    EXPECT_EQ(6u, count);
    std::string got;
    EXPECT_RC(0, ReadRow(col, 15, &got));
    EXPECT_EQ("bravo", got);
    EXPECT_RC(RC(rcDB, rcColumn, rcSelecting, rcBlob, rcNotFound), ReadRow(col, 16, &got));
    KColumnRelease(col);
}

// Ten rows over three uniform entries: span 3, and the tail row past 3 x 3
// is in no blob.
TEST_F(ColumnTest, UniformIdsLeaveTheTailUnfound) {
    TestColumnSpec spec;
    spec.blobs = {{1, 3, "one"}, {4, 3, "two"}, {7, 3, "six"}};
    // The final 10 is the record's row-id count, set above the blobs' sum of 9. The span is 10 / 3
    // = 3 in whole numbers. Row 9 falls in entry (9 - 1) / 3 = 2, the last; row 10 would need
    // entry 3, which does not exist, even though the record covers it.
    spec.groups = {{{0, 1, 2}, kdbIdsUniform, kdbPagesUniform, 10}};
    const KColumn *col = WriteAndOpen(spec);
    ASSERT_NE(nullptr, col);
    std::string got;
    EXPECT_RC(0, ReadRow(col, 9, &got));
    EXPECT_EQ("six", got);
    EXPECT_RC(RC(rcDB, rcColumn, rcSelecting, rcBlob, rcNotFound), ReadRow(col, 10, &got));
    KColumnRelease(col);
}

// Both encodings uniform: the word holds N, the block is the 12-byte head.
TEST_F(ColumnTest, UniformPairReadsTwelveBytes) {
    TestColumnSpec spec;
    for (int i = 0; i < 5; ++i)
        spec.blobs.push_back({100 + 2 * i, 2, std::string(4, static_cast<char>('a' + i))});
    spec.groups = {{{0, 1, 2, 3, 4}, kdbIdsUniform, kdbPagesUniform}};
    std::string dir = tmp_ / "c";
    TestColumnLayout layout = TestWriteColumn(dir, spec);
    // The page head is a u64 first page and a u32 size, 8 + 4 bytes, and does not grow with the
    // five entries.
    EXPECT_EQ(12u, layout.idx2_eof);
    // N = 5 goes in bits 0-26, id encoding 3 in bits 27-28 and page encoding 3 in bits 29-30,
    // giving 0x78000005. Bit 31 stays clear because a compressed block is refused.
    EXPECT_EQ(5u | (3u << 27) | (3u << 29), layout.block_word[0]);
    const KColumn *col = nullptr;
    ASSERT_RC(0, OpenColumn(dir, &col));
    KColumnBlobLocator loc{};
    // Row 106 is in entry (106 - 100) / 2 = 3. With 4 bytes to a blob its place is 3 x 4 = 12, and
    // its first row is 100 + 3 x 2 = 106.
    EXPECT_RC(0, KColumnIdxLocateBlob(&col->idx, &loc, 106, 107));
    EXPECT_EQ(106, loc.start_id);
    EXPECT_EQ(2u, loc.id_range);
    EXPECT_EQ(12u, loc.pg);
    EXPECT_EQ(4u, loc.size);
    KColumnRelease(col);
}

// The last decoded block stays cached: rows of one idx1 record read "idx2"
// once, and a row of another record reads its own block.
TEST_F(ColumnTest, BlockCacheReadsEachBlockOnce) {
    TestColumnSpec spec;
    spec.blobs = EvenBlobs();
    spec.groups = {{{0, 1}, kdbIdsContiguous, kdbPagesExplicit},
                   {{2, 3}, kdbIdsExplicit, kdbPagesSharedSize}};
    const KColumn *col = WriteAndOpen(spec);
    ASSERT_NE(nullptr, col);
    // Replaces the open "idx2" file inside the column by one that counts reads. This comes after
    // the open and before the first lookup, so the count covers lookups alone. The cast is needed
    // because columns are handed out const.
    TestCountingFile *counter = TestCountReads(&const_cast<KColumn *>(col)->idx.idx2.f);
    ASSERT_NE(nullptr, counter);
    KColumnBlobLocator loc{};
    // Rows 10 to 15 cover both blobs of the first record. The first lookup reads and decodes the
    // block, and the other five are answered from the cache.
    for (int64_t id = 10; id < 16; ++id)
        EXPECT_RC(0, KColumnIdxLocateBlob(&col->idx, &loc, id, id + 1));
    EXPECT_EQ(1u, counter->reads);
    for (int64_t id = 16; id < 22; ++id)
        EXPECT_RC(0, KColumnIdxLocateBlob(&col->idx, &loc, id, id + 1));
    EXPECT_EQ(2u, counter->reads);
    // Going back to the first record costs a third read, because the cache has room for one block
    // and the second record's block took its place.
    EXPECT_RC(0, KColumnIdxLocateBlob(&col->idx, &loc, 12, 13));
    EXPECT_EQ(3u, counter->reads);
    EXPECT_EQ(10, loc.start_id);
    KColumnRelease(col);
}

TEST_F(ColumnTest, RangesSpanningTwoBlobsAreRefused) {
    TestColumnSpec spec;
    spec.blobs = EvenBlobs();
    spec.idx0 = {0};
    spec.groups = {{{1, 2, 3}, 0, 0}};
    const KColumn *col = WriteAndOpen(spec);
    ASSERT_NE(nullptr, col);
    KColumnBlobLocator loc{};
    // The range end is exclusive, so a request is valid when first is below end and rows first to
    // end - 1 lie in one blob.
    const RC range = RC(rcDB, rcColumn, rcSelecting, rcRange, rcInvalid);
    EXPECT_RC(range, KColumnIdxLocateBlob(&col->idx, &loc, 11, 14));  // idx0 blob into idx1
    // Rows 14 to 16 start in the blob of 13-15 and end in that of 16-18. Sharing an index record
    // does not make them one blob.
    EXPECT_RC(range, KColumnIdxLocateBlob(&col->idx, &loc, 14, 17));  // inside one idx2 block
    // An empty range is refused with the same result, although row 14 itself exists.
    EXPECT_RC(range, KColumnIdxLocateBlob(&col->idx, &loc, 14, 14));
    // The end 23 is past the column's exclusive upper bound of 22, which is reported as not found
    // and not as an invalid range, although row 20 is in a blob.
    EXPECT_RC(RC(rcDB, rcColumn, rcSelecting, rcBlob, rcNotFound),
              KColumnIdxLocateBlob(&col->idx, &loc, 20, 23));
    // A range equal to a whole blob is accepted: end 19 is the first row of the next blob and is
    // not itself asked for.
    EXPECT_RC(0, KColumnIdxLocateBlob(&col->idx, &loc, 16, 19));
    EXPECT_EQ(16, loc.start_id);
    KColumnRelease(col);
}

// A later idx0 locator over the same rows gives its page and size to the
// earlier one.
TEST_F(ColumnTest, OverlappingIdx0LocatorTakesTheNewerPlace) {
    TestColumnSpec spec;
    spec.blobs = {{5, 2, "older"}, {5, 2, "newer!"}, {7, 1, "next"}};
    // The order decides the outcome: "older" is held first, "next" follows, and "newer!" arrives
    // last and overlaps rows 5-6. ExpectRows does not fit here, since PayloadOfRow would answer
    // with the first match, "older".
    spec.idx0 = {0, 2, 1};
    const KColumn *col = WriteAndOpen(spec);
    ASSERT_NE(nullptr, col);
    std::string got;
    EXPECT_RC(0, ReadRow(col, 6, &got));
    // The new payload is one byte longer than the old one, so taking over the page without the
    // size would yield "newer".
    EXPECT_EQ("newer!", got);
    EXPECT_RC(0, ReadRow(col, 7, &got));
    EXPECT_EQ("next", got);
    KColumnRelease(col);
}

TEST_F(ColumnTest, EmptyColumnRange) {
    TestColumnSpec spec;
    const KColumn *col = WriteAndOpen(spec);
    ASSERT_NE(nullptr, col);
    int64_t first = 0;
    // Starts non-zero so that the 0 expected below must have been stored by the call. An empty
    // column opens normally; asking for its range fails but still sets first to 1 and count to 0.
    uint64_t count = 7;
    EXPECT_RC(RC(rcDB, rcColumn, rcAccessing, rcRange, rcInvalid),
              KColumnIdRange(col, &first, &count));
    EXPECT_EQ(1, first);
    EXPECT_EQ(0u, count);
    int64_t last = 0;
    EXPECT_RC(RC(rcDB, rcColumn, rcAccessing, rcRange, rcInvalid),
              KColumnIdxIdRange(&col->idx, &first, &last));
    EXPECT_RC(RC(rcDB, rcColumn, rcAccessing, rcParam, rcNull),
              KColumnIdRange(col, nullptr, nullptr));
    KColumnRelease(col);
    EXPECT_RC(RC(rcDB, rcColumn, rcAccessing, rcSelf, rcNull),
              KColumnIdRange(nullptr, &first, &count));
    EXPECT_EQ(0u, count);
}

TEST_F(ColumnTest, BlobReadWindows) {
    TestColumnSpec spec;
    spec.checksum = kdbChecksumCRC32;
    spec.blobs = {{1, 4, "0123456789"}};
    spec.idx0 = {0};
    const KColumn *col = WriteAndOpen(spec);
    ASSERT_NE(nullptr, col);
    const KColumnBlob *blob = nullptr;
    // Row 3 is in the middle of the blob, yet the blob opened is the whole one, and its range
    // starts at row 1.
    ASSERT_RC(0, KColumnOpenBlobRead(col, &blob, 3));
    int64_t first = 0;
    uint32_t rows = 0;
    EXPECT_RC(0, KColumnBlobIdRange(blob, &first, &rows));
    EXPECT_EQ(1, first);
    EXPECT_EQ(4u, rows);
    char buf[16] = {};
    uint32_t num = 9, remaining = 9;
    // Offsets count payload bytes from the start of the blob, whichever row opened it. Of 10
    // bytes, 3 are skipped and 4 read, which leaves 3.
    EXPECT_RC(0, KColumnBlobRead(blob, 3, buf, 4, &num, &remaining));
    EXPECT_EQ("3456", std::string(buf, num));
    EXPECT_EQ(3u, remaining);
    EXPECT_RC(0, KColumnBlobRead(blob, 8, buf, sizeof buf, &num,
                                 &remaining));  // the checksum is not payload
    EXPECT_EQ("89", std::string(buf, num));
    EXPECT_EQ(0u, remaining);
    // An offset past the end is a successful read of nothing, so a reading loop can stop on num 0.
    EXPECT_RC(0, KColumnBlobRead(blob, 50, buf, sizeof buf, &num, &remaining));
    EXPECT_EQ(0u, num);
    EXPECT_EQ(0u, remaining);
    // A size of 0 permits a null buffer and makes the call a query for what is left: 10 - 4 = 6.
    // With a non-zero size the null buffer is an error, but remaining is still filled in.
    EXPECT_RC(0, KColumnBlobRead(blob, 4, nullptr, 0, &num, &remaining));
    EXPECT_EQ(6u, remaining);
    EXPECT_RC(RC(rcDB, rcBlob, rcReading, rcBuffer, rcNull),
              KColumnBlobRead(blob, 4, nullptr, 2, &num, &remaining));
    EXPECT_EQ(6u, remaining);
    EXPECT_RC(RC(rcDB, rcBlob, rcReading, rcParam, rcNull),
              KColumnBlobRead(blob, 0, buf, 2, nullptr, &remaining));
    EXPECT_EQ(0u, remaining);
    EXPECT_RC(RC(rcDB, rcBlob, rcReading, rcSelf, rcNull),
              KColumnBlobRead(nullptr, 0, buf, 2, &num, &remaining));
    KColumnBlobRelease(blob);
    // The largest id has no exclusive end, since id + 1 would overflow, so it has to come back as
    // not found. The pointer still holds the blob released above, so the null check shows that a
    // failed open clears it.
    EXPECT_RC(RC(rcDB, rcColumn, rcSelecting, rcBlob, rcNotFound),
              KColumnOpenBlobRead(col, &blob, INT64_MAX));
    EXPECT_EQ(nullptr, blob);
    KColumnRelease(col);
}

// The blob keeps its column alive after the owner lets go.
TEST_F(ColumnTest, BlobHoldsItsColumn) {
    TestColumnSpec spec;
    spec.blobs = {{1, 1, "kept"}};
    spec.idx0 = {0};
    const KColumn *col = WriteAndOpen(spec);
    ASSERT_NE(nullptr, col);
    const KColumnBlob *blob = nullptr;
    ASSERT_RC(0, KColumnOpenBlobRead(col, &blob, 1));
    EXPECT_RC(0, KColumnRelease(col));
    char buf[8];
    uint32_t num = 0;
    // The remaining count is optional, while a null num_read is an error.
    EXPECT_RC(0, KColumnBlobRead(blob, 0, buf, sizeof buf, &num, nullptr));
    EXPECT_EQ("kept", std::string(buf, num));
    EXPECT_RC(0, KColumnBlobRelease(blob));
}

struct ValidateCase {
    const char *name;
    uint8_t checksum;
    int damage;  // 0 none, 1 payload byte, 2 trailer byte, 3 trailer cut after open
    RC expected;
};

class ColumnValidateTest : public ColumnTest, public ::testing::WithParamInterface<ValidateCase> {};

TEST_P(ColumnValidateTest, ChecksTheTrailer) {
    const ValidateCase &c = GetParam();
    for (bool swap : {false, true}) {
        TestColumnSpec spec;
        spec.other_order = swap;
        spec.checksum = c.checksum;
        // The payload is 3000 + 4 = 3004 bytes and is the first blob, so its offsets are also
        // offsets in "data", and the trailer begins at 3004.
        spec.blobs = {{1, 2, std::string(3000, 'x') + "tail"}};
        spec.idx0 = {0};
        std::string dir = tmp_ / (swap ? "s" : "n");
        TestColumnLayout layout = TestWriteColumn(dir, spec);
        // Offset 2500 is inside the run of 'x', so this changes one payload byte and leaves length
        // and trailer alone.
        if (c.damage == 1) TestPatchFile(dir + "/data", 2500, "y");
        if (c.damage == 2) TestPatchFile(dir + "/data", layout.stored_sizes[0] - 1, "\x7f");
        const KColumn *col = nullptr;
        ASSERT_RC(0, OpenColumn(dir, &col));
        const KColumnBlob *blob = nullptr;
        ASSERT_RC(0, KColumnOpenBlobRead(col, &blob, 2));
        // Two bytes of the trailer remain, fewer than a CRC32 (4) or an MD5 (16) needs. The
        // locator was loaded earlier and still gives the full size, so the shortage appears while
        // validating.
        if (c.damage == 3) TestTruncateFile(dir + "/data", 3004 + 2);
        EXPECT_RC(c.expected, KColumnBlobValidate(blob));
        KColumnBlobRelease(blob);
        KColumnRelease(col);
    }
}

// A mismatch is reported alike whether payload or trailer changed, since the comparison cannot
// tell which. A trailer that cannot be read in full is an incomplete transfer instead.
const RC kBlobCorrupt = RC(rcDB, rcBlob, rcValidating, rcBlob, rcCorrupt);
const RC kTrailerCut = RC(rcDB, rcBlob, rcValidating, rcTransfer, rcIncomplete);

// "none_damaged" expects success: with checksum kind 0 there is no trailer to compare the payload
// with.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ColumnValidateTest,
    ::testing::Values(ValidateCase{"none_good", 0, 0, 0}, ValidateCase{"none_damaged", 0, 1, 0},
                      ValidateCase{"crc_good", 1, 0, 0},
                      ValidateCase{"crc_payload", 1, 1, kBlobCorrupt},
                      ValidateCase{"crc_trailer", 1, 2, kBlobCorrupt},
                      ValidateCase{"crc_cut", 1, 3, kTrailerCut}, ValidateCase{"md5_good", 2, 0, 0},
                      ValidateCase{"md5_payload", 2, 1, kBlobCorrupt},
                      ValidateCase{"md5_trailer", 2, 2, kBlobCorrupt},
                      ValidateCase{"md5_cut", 2, 3, kTrailerCut}),
    [](const ::testing::TestParamInfo<ValidateCase> &i) { return std::string(i.param.name); });

TEST_F(ColumnTest, ChecksumOnlyBlobIsEmpty) {
    TestColumnSpec spec;
    spec.checksum = kdbChecksumCRC32;
    // The first blob's stored bytes are the checksum alone, so the payload length after taking off
    // the trailer is exactly 0. Validation still compares the checksum of no bytes.
    spec.blobs = {{1, 1, ""}, {2, 1, "z"}};
    spec.idx0 = {0, 1};
    const KColumn *col = WriteAndOpen(spec);
    ASSERT_NE(nullptr, col);
    const KColumnBlob *blob = nullptr;
    ASSERT_RC(0, KColumnOpenBlobRead(col, &blob, 1));
    uint32_t num = 0, remaining = 9;
    EXPECT_RC(0, KColumnBlobRead(blob, 0, nullptr, 0, &num, &remaining));
    EXPECT_EQ(0u, remaining);
    EXPECT_RC(0, KColumnBlobValidate(blob));
    KColumnBlobRelease(blob);
    KColumnRelease(col);
}

TEST_F(ColumnTest, ReferenceAccessors) {
    TestColumnSpec spec;
    spec.blobs = {{1, 1, "x"}};
    spec.idx0 = {0};
    std::string dir = tmp_ / "c";
    TestWriteColumn(dir, spec);
    const KColumn *col = nullptr;
    ASSERT_RC(0, OpenColumn(dir, &col));
    const KDBManager *mgr = nullptr;
    EXPECT_RC(0, KColumnOpenManagerRead(col, &mgr));
    EXPECT_EQ(mgr_, mgr);
    KDBManagerRelease(mgr);
    // A non-null marker that is never dereferenced. It shows that the call stores null for a
    // column opened without a table, and that having no parent counts as success.
    const KTable *tbl = reinterpret_cast<const KTable *>(1);
    EXPECT_RC(0, KColumnOpenParentRead(col, &tbl));
    EXPECT_EQ(nullptr, tbl);
    const KDirectory *d = nullptr;
    EXPECT_RC(0, KColumnOpenDirectoryRead(col, &d));
    EXPECT_NE(nullptr, d);
    KDirectoryRelease(d);
    EXPECT_FALSE(KColumnLocked(col));
    EXPECT_RC(RC(rcDB, rcColumn, rcAccessing, rcSelf, rcNull),
              KColumnOpenDirectoryRead(nullptr, &d));
    EXPECT_RC(RC(rcDB, rcColumn, rcOpening, rcParam, rcNull), KColumnOpenBlobRead(col, nullptr, 1));
    KColumnRelease(col);
    // The presence of an entry named "lock" in the column's directory marks it locked, even when
    // the file is empty. A locked column can still be opened for reading.
    TestWriteFile(dir + "/lock", "");
    ASSERT_RC(0, OpenColumn(dir, &col));
    EXPECT_TRUE(KColumnLocked(col));
    KColumnRelease(col);
}

}  // namespace
