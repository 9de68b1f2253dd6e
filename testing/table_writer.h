// Writers of stored physical databases for tests: object directories and
// columns with a chosen header version, byte order, page size, checksum kind
// and mix of "idx0" locators and "idx1"/"idx2" records.
//
// The layouts written are the readers': the index files and the column
// header as db/column_index.h describes them, "data" as db/column.h does.
// The writer adds only its own choices: the data file is padded to a whole
// page, and that is its data eof.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TestBlob {
    int64_t first;
    uint32_t count;
    std::string payload;
};

// One idx1 record and its idx2 block over some of the column's blobs.
struct TestIdx2Group {
    std::vector<size_t> blobs;   // indices into TestColumnSpec::blobs, ascending rows
    uint32_t id_encoding = 0;    // 0 explicit, 1 shared span, 2 contiguous, 3 uniform
    uint32_t page_encoding = 0;  // 0 explicit, 1 shared size, 2 contiguous, 3 uniform
    // Row count of the record; 0 means the rows from the first blob's first
    // id to the end of the last blob.
    uint32_t record_count = 0;
    bool compressed = false;  // sets bit 31 of the word
};

struct TestColumnSpec {
    uint32_t version = 3;
    bool other_order = false;  // write every multi-byte field byte-swapped
    uint32_t page_size = 1;
    uint8_t checksum = 0;  // 0 none, 1 CRC-32, 2 MD5
    std::vector<TestBlob> blobs;
    std::vector<size_t> idx0;  // blobs listed in "idx0", in this order
    std::vector<TestIdx2Group> groups;
};

// Where the writer put each blob.
struct TestColumnLayout {
    std::vector<uint64_t> pages;
    std::vector<uint32_t> stored_sizes;  // payload and checksum
    uint64_t data_eof = 0;
    uint64_t idx2_eof = 0;
    std::vector<uint64_t> block_pos;   // per group
    std::vector<uint32_t> block_word;  // per group
};

// Writes the column's files into dir (created, with parents).
TestColumnLayout TestWriteColumn(const std::string &dir, const TestColumnSpec &spec);

// Makes the entries under root: a name ending in '/' is a directory, any
// other an empty file; parents are made as needed.
void TestMakeTree(const std::string &root, const std::vector<std::string> &entries);

enum class TestMarker { kNone, kFile, kDir };

struct TestObjectLayout {
    TestMarker lock = TestMarker::kNone;
    TestMarker sealed = TestMarker::kNone;
    bool idx = false;  // an "idx" directory
    bool md = false;   // "md/cur"
};

// A database: "tbl" and "db" directories.
void TestMakeDatabase(const std::string &dir, const TestObjectLayout &layout = {});
// A table: a "col" directory.
void TestMakeTable(const std::string &dir, const TestObjectLayout &layout = {});
// A legacy table: "col" and a "meta" file (meta) or a "skey" file (!meta).
void TestMakeLegacyTable(const std::string &dir, bool meta);

void TestWriteFile(const std::string &path, const std::string &bytes);
std::string TestReadFile(const std::string &path);
// Overwrites bytes at offset of an existing file.
void TestPatchFile(const std::string &path, uint64_t offset, const std::string &bytes);
void TestTruncateFile(const std::string &path, uint64_t size);

// Little helpers for byte images: the value in native or swapped order.
std::string TestU32(uint32_t v, bool swap = false);
std::string TestU64(uint64_t v, bool swap = false);
