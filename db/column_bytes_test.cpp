// Columns spelled out byte by byte from the stored layouts, so that the
// reader is checked against the format itself and not only against the
// test writer.
#include <gtest/gtest.h>

#include <string>

#include "db/column.h"
#include "db/db_test_util.h"

namespace {

std::string Bytes(std::initializer_list<unsigned> bytes) {
    std::string s;
    for (unsigned b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

class ColumnBytesTest : public DbTest {
protected:
    void ExpectRow(const KColumn *col, int64_t id, const std::string &payload) {
        std::string got;
        EXPECT_RC(0, ReadRow(col, id, &got)) << "row " << id;
        EXPECT_EQ(payload, got) << "row " << id;
        const KColumnBlob *blob = nullptr;
        ASSERT_RC(0, KColumnOpenBlobRead(col, &blob, id));
        EXPECT_RC(0, KColumnBlobValidate(blob));
        KColumnBlobRelease(blob);
    }
};

// Version 1, little-endian, page size 1, CRC-32 checksums; rows 100..104 in
// two blobs described by one idx2 block with contiguous ids and explicit pages.
TEST_F(ColumnBytesTest, VersionOneLittleEndianWithCrc) {
    std::string dir = tmp_ / "c";
    TestWriteFile(dir + "/idx1",
                  Bytes({
                      0x88, 0x19, 0x03, 0x05,                          // byte-order word 0x05031988
                      0x01, 0x00, 0x00, 0x00,                          // version 1
                      0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // data eof 19
                      0x28, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // idx2 eof 40
                      0x01, 0x00, 0x00, 0x00,                          // idx1 record count 1
                      0x01, 0x00, 0x00, 0x00,                          // page size 1
                      0x01,                                            // checksum kind: CRC-32
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,        // reserved, to 40 bytes
                      // idx1 record
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // block at 0 in idx2
                      0x28, 0x00, 0x00, 0x10,  // size 40, ids 2 (contiguous), pages 0 (explicit)
                      0x05, 0x00, 0x00, 0x00,  // 5 row ids
                      0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // first row id 100
                  }));
    TestWriteFile(dir + "/idx2",
                  Bytes({
                      0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // id head: first row id 100
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // page of blob 0: 0
                      0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // page of blob 1: 9
                      0x02, 0x00, 0x00, 0x00,                          // span of blob 0: 2 rows
                      0x03, 0x00, 0x00, 0x00,                          // span of blob 1: 3 rows
                      0x09, 0x00, 0x00, 0x00,  // size of blob 0: 5 + 4 checksum bytes
                      0x0a, 0x00, 0x00, 0x00,  // size of blob 1: 6 + 4
                  }));
    TestWriteFile(
        dir + "/data",
        Bytes({
            'H', 'E', 'L', 'L', 'O', 0x26, 0x76, 0xc7, 0xcb,        // "HELLO", CRC-32 0xcbc77626
            'W', 'O', 'R', 'L', 'D', '!',  0xd8, 0x50, 0xcd, 0xe6,  // "WORLD!", CRC-32 0xe6cd50d8
        }));
    const KColumn *col = nullptr;
    ASSERT_RC(0, OpenColumn(dir, &col));
    bool reversed = true;
    EXPECT_RC(0, KColumnByteOrder(col, &reversed));
    EXPECT_FALSE(reversed);
    ExpectRow(col, 100, "HELLO");
    ExpectRow(col, 101, "HELLO");
    ExpectRow(col, 102, "WORLD!");
    ExpectRow(col, 104, "WORLD!");
    std::string got;
    EXPECT_RC(RC(rcDB, rcColumn, rcSelecting, rcBlob, rcNotFound), ReadRow(col, 105, &got));
    KColumnRelease(col);
}

// Version 3 written big-endian (the other order here), no checksums; rows 1-2
// through an idx0 locator, rows 7..10 through a uniform pair whose word holds
// N = 2 and whose block is the 12-byte page head.
TEST_F(ColumnBytesTest, VersionThreeBigEndianUniform) {
    std::string dir = tmp_ / "c";
    TestWriteFile(dir + "/idx1",
                  Bytes({
                      0x05, 0x03, 0x19, 0x88,  // byte-order word, big-endian
                      0x00, 0x00, 0x00, 0x03,  // version 3
                      // idx1 record
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // block at 0 in idx2
                      0x78, 0x00, 0x00, 0x02,  // N = 2, ids 3, pages 3 (both uniform)
                      0x00, 0x00, 0x00, 0x04,  // 4 row ids
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07,  // first row id 7
                  }));
    TestWriteFile(dir + "/idx", Bytes({
                                    0x05, 0x03, 0x19, 0x88,  // byte-order word
                                    0x00, 0x00, 0x00, 0x03,  // version 3
                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06,  // data eof 6
                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0c,  // idx2 eof 12
                                    0x00, 0x00, 0x00, 0x01,  // idx0 record count 1
                                    0x00, 0x00, 0x00, 0x01,  // idx1 record count 1
                                    0x00, 0x00, 0x00, 0x01,  // page size 1
                                    0x00,                    // checksum kind: none
                                    0x00, 0x00, 0x00,        // to 40 bytes
                                }));
    TestWriteFile(dir + "/idx0",
                  Bytes({
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // page 0
                      0x00, 0x00, 0x00, 0x02,                          // size 2
                      0x00, 0x00, 0x00, 0x02,                          // 2 row ids
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,  // first row id 1
                  }));
    TestWriteFile(dir + "/idx2",
                  Bytes({
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,  // first page 2
                      0x00, 0x00, 0x00, 0x02,                          // size of every blob 2
                  }));
    TestWriteFile(dir + "/data", "xypqrs");
    const KColumn *col = nullptr;
    ASSERT_RC(0, OpenColumn(dir, &col));
    bool reversed = false;
    EXPECT_RC(0, KColumnByteOrder(col, &reversed));
    EXPECT_TRUE(reversed);
    int64_t first = 0;
    uint64_t count = 0;
    EXPECT_RC(0, KColumnIdRange(col, &first, &count));
    EXPECT_EQ(1, first);
    EXPECT_EQ(10u, count);
    ExpectRow(col, 1, "xy");
    ExpectRow(col, 7, "pq");
    ExpectRow(col, 8, "pq");
    ExpectRow(col, 9, "rs");
    ExpectRow(col, 10, "rs");
    std::string got;
    EXPECT_RC(RC(rcDB, rcColumn, rcSelecting, rcBlob, rcNotFound), ReadRow(col, 4, &got));
    KColumnRelease(col);
}

}  // namespace
