// Damaged and hostile columns: each gives its RC at open or at the lookup of
// a row, never a crash, a read outside a buffer or a wrong blob.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "db/column.h"
#include "db/db_test_util.h"

namespace {

// Rows 10..21, three rows and five bytes per blob.
std::vector<TestBlob> Blobs() {
    return {{10, 3, "alpha"}, {13, 3, "bravo"}, {16, 3, "delta"}, {19, 3, "gamma"}};
}

// Version 3: blob 0 in idx0, blobs 1-3 in one idx2 block of the given encodings.
TestColumnSpec Base(uint32_t ids = kdbIdsExplicit, uint32_t pages = kdbPagesExplicit) {
    // Rows 10..12 resolve through idx0, while rows 13..21 need the idx2 block, so a case chooses
    // its path by the row it looks up. With both encodings explicit each of the three entries
    // takes 24 bytes (first id 8, page 8, span 4, size 4), which makes a block of 72 bytes.
    TestColumnSpec spec;
    spec.blobs = Blobs();
    spec.idx0 = {0};
    spec.groups = {{{1, 2, 3}, ids, pages}};
    return spec;
}

TestColumnSpec WithVersion(uint32_t version) {
    TestColumnSpec spec = Base();
    spec.version = version;
    return spec;
}

TestColumnSpec TwoRecords() {
    TestColumnSpec spec;
    spec.blobs = Blobs();
    spec.groups = {{{0, 1}, 0, 0}, {{2, 3}, 0, 0}};
    return spec;
}

TestColumnSpec OneBlob(uint32_t page_size, uint8_t checksum) {
    // The single row is located through idx0, so a patched locator reaches KColumnPageMapOpen
    // without a block being loaded. With page size 1 and no checksum, the stored size and the eof
    // are both 5.
    TestColumnSpec spec;
    spec.page_size = page_size;
    spec.checksum = checksum;
    spec.blobs = {{1, 1, "abcde"}};
    spec.idx0 = {0};
    return spec;
}

// Offsets of stored fields (versions 2-3).
constexpr uint64_t kIdx1Record = 8;  // first idx1 record
constexpr uint64_t kHdrEof = 8, kHdrIdx0Count = 24, kHdrIdx1Count = 28, kHdrPageSize = 32;
// An idx1 record is 24 bytes long, so the second one starts at 8 + 24 = 32.
constexpr uint64_t kRecPos = 0, kRecWord = 8, kRecCount = 12, kRecFirst = 16;
// A locator is 24 bytes too, and idx0 has no header, so these offsets address the first locator as
// they stand.
constexpr uint64_t kLocPage = 0, kLocSize = 8, kLocFirst = 16;

using Damage = std::function<void(const std::string &dir, const TestColumnLayout &layout)>;

// The lambda runs after this call has returned. It holds its own copy of bytes, but of file just
// the pointer, so file has to be a string literal or live as long.
Damage Patch(const char *file, uint64_t offset, std::string bytes) {
    return [=](const std::string &dir, const TestColumnLayout &) {
        TestPatchFile(dir + "/" + file, offset, bytes);
    };
}

Damage Cut(const char *file, uint64_t size) {
    return [=](const std::string &dir, const TestColumnLayout &) {
        TestTruncateFile(dir + "/" + file, size);
    };
}

// The first idx1 record's word with its block-size bits replaced.
Damage BlockSize(uint32_t size) {
    // The low 27 bits are replaced and the encoding bits above them stay: 0x10000028 with size 73
    // becomes 0x10000049. For a uniform pair these bits hold the entry count, so 0 means no
    // entries.
    return [=](const std::string &dir, const TestColumnLayout &layout) {
        uint32_t word = (layout.block_word[0] & ~0x07ffffffu) | size;
        TestPatchFile(dir + "/idx1", kIdx1Record + kRecWord, TestU32(word));
    };
}

// The spec is written, damaged and opened; row and row_rc matter only if open_rc is 0, so cases
// that fail at the open leave them out.
struct CorruptCase {
    const char *name;
    std::function<TestColumnSpec()> spec;
    Damage damage;
    RC open_rc;
    int64_t row = 0;  // looked up when the open succeeds
    RC row_rc = 0;
};

const RC kHeaderCorrupt = RC(rcDB, rcHeader, rcValidating, rcData, rcCorrupt);
const RC kBadVersion = RC(rcDB, rcHeader, rcValidating, rcHeader, rcBadVersion);
const RC kOpenCorrupt = RC(rcDB, rcColumn, rcOpening, rcIndex, rcCorrupt);
const RC kLoadCorrupt = RC(rcDB, rcColumn, rcConstructing, rcIndex, rcCorrupt);
const RC kDataCorrupt = RC(rcDB, rcColumn, rcConstructing, rcData, rcCorrupt);
const RC kBlockCorrupt = RC(rcDB, rcIndex, rcReading, rcData, rcCorrupt);
const RC kBlockIncomplete = RC(rcDB, rcIndex, rcReading, rcTransfer, rcIncomplete);
const RC kNotFound = RC(rcDB, rcColumn, rcSelecting, rcBlob, rcNotFound);
const RC kRangeWraps = RC(rcDB, rcColumn, rcConstructing, rcRange, rcExcessive);
// KColumnPageMapOpen gives this for a blob that starts before the eof and runs past it, and
// kStartPastEof for one that starts at or beyond the eof.
const RC kPastEof = RC(rcDB, rcBlob, rcOpening, rcRange, rcExcessive);
const RC kStartPastEof = RC(rcDB, rcBlob, rcOpening, rcPagemap, rcExcessive);
// Comes from the lookup, before KColumnPageMapOpen is given a page. With a uniform first page of
// UINT64_MAX - 2, row 13 in the first blob gets that page and fails as kStartPastEof, while row 16
// in the next blob adds a blob size, wraps and fails with this.
const RC kPageWraps = RC(rcDB, rcColumn, rcSelecting, rcRange, rcExcessive);

// Damage that the open doesn't detect has open_rc 0 and a row whose lookup meets it. Row 14 is in
// blob 1, the first entry of the idx2 block, so its lookup has to load that block. Sizes 71 and 73
// lie on either side of the true 72. With contiguous ids and pages the heads take 8 + 8 = 16
// bytes, so 8 is too short for them and 16 leaves no entries. Tests address this table by index,
// so it is built once and kept.
const std::vector<CorruptCase> &Cases() {
    static const std::vector<CorruptCase> cases = {
        {"bad byte-order word", [] { return Base(); }, Patch("idx1", 0, TestU32(0x12345678)),
         kHeaderCorrupt},
        {"version 0", [] { return Base(); }, Patch("idx1", 4, TestU32(0)), kBadVersion},
        {"version 4", [] { return Base(); }, Patch("idx1", 4, TestU32(4)), kBadVersion},
        {"idx of version 1", [] { return Base(); }, Patch("idx", 4, TestU32(1)), kBadVersion},
        {"idx in the other order", [] { return Base(); },
         Patch("idx", 0, TestU32(0x05031988, true)), kOpenCorrupt},
        {"idx1 in the other order", [] { return Base(); },
         Patch("idx1", 0, TestU32(0x05031988, true) + TestU32(3, true)), kOpenCorrupt},
        {"empty idx1", [] { return Base(); }, Cut("idx1", 0),
         RC(rcDB, rcColumn, rcOpening, rcIndex, rcNotFound)},
        {"idx1 of five bytes", [] { return Base(); }, Cut("idx1", 5), kOpenCorrupt},
        {"version 1 header cut", [] { return WithVersion(1); }, Cut("idx1", 30), kOpenCorrupt},
        {"idx shorter than a header", [] { return Base(); }, Cut("idx", 39), kOpenCorrupt},
        {"data shorter than its eof", [] { return Base(); },
         [](const std::string &dir, const TestColumnLayout &l) {
             TestTruncateFile(dir + "/data", l.data_eof - 1);
         },
         kDataCorrupt},
        {"eof not a multiple of the page size", [] { return OneBlob(4, 0); },
         Patch("idx", kHdrEof, TestU64(7)), kDataCorrupt},
        {"page size 0", [] { return Base(); }, Patch("idx", kHdrPageSize, TestU32(0)),
         kDataCorrupt},
        {"overlapping idx1 ranges", TwoRecords,
         Patch("idx1", kIdx1Record + 24 + kRecFirst, TestU64(15)), kLoadCorrupt},
        {"idx1 records out of order", TwoRecords,
         [](const std::string &dir, const TestColumnLayout &) {
             // Swaps the two 24-byte records behind the 8-byte head. The open must succeed and row
             // 11 must be found, so records need not be stored in row order.
             std::string idx1 = TestReadFile(dir + "/idx1");
             TestWriteFile(dir + "/idx1",
                           idx1.substr(0, 8) + idx1.substr(32, 24) + idx1.substr(8, 24));
         },
         0, 11, 0},
        {"idx1 cut inside a record", TwoRecords, Cut("idx1", kIdx1Record + 24 + 10), kLoadCorrupt},
        {"idx1 record range wraps", TwoRecords,
         Patch("idx1", kIdx1Record + kRecFirst, TestU64(INT64_MAX - 1)), kRangeWraps},
        {"huge idx1 count in the header", [] { return Base(); },
         Patch("idx", kHdrIdx1Count, TestU32(0xffffffff)), 0, 20, 0},
        {"idx0 cut inside a record, v2", [] { return WithVersion(2); }, Cut("idx0", 30),
         kLoadCorrupt},
        {"idx0 count beyond the file, v3", [] { return Base(); },
         Patch("idx", kHdrIdx0Count, TestU32(5)),
         RC(rcDB, rcIndex, rcConstructing, rcData, rcCorrupt)},
        {"huge idx0 count, v3", [] { return Base(); },
         Patch("idx", kHdrIdx0Count, TestU32(0xffffffff)),
         RC(rcDB, rcIndex, rcConstructing, rcData, rcCorrupt)},
        {"idx0 cut inside a record, v3",
         [] {
             // Two locators make 48 bytes; the cut at 30 keeps one and 6 bytes of the second. In
             // version 3 this is a short transfer, where the same cut in version 2 gives
             // kLoadCorrupt.
             TestColumnSpec s = Base();
             s.idx0 = {0, 1};
             return s;
         },
         Cut("idx0", 30), RC(rcDB, rcIndex, rcConstructing, rcTransfer, rcIncomplete)},
        {"locator range wraps", [] { return Base(); },
         Patch("idx0", kLocFirst, TestU64(INT64_MAX - 1)), kRangeWraps},
        {"idx2 shorter than its eof", [] { return Base(); },
         [](const std::string &dir, const TestColumnLayout &l) {
             TestTruncateFile(dir + "/idx2", l.idx2_eof - 1);
         },
         kLoadCorrupt},
        {"block size one too large", [] { return Base(); }, BlockSize(73), 0, 14, kBlockCorrupt},
        {"block size one too small", [] { return Base(); }, BlockSize(71), 0, 14, kBlockCorrupt},
        {"block size below its heads", [] { return Base(2, 2); }, BlockSize(8), 0, 14,
         kBlockCorrupt},
        {"block size 0", [] { return Base(2, 2); }, BlockSize(0), 0, 14, kBlockCorrupt},
        {"block of heads alone", [] { return Base(2, 2); }, BlockSize(16), 0, 14, kBlockCorrupt},
        {"uniform pair of no entries", [] { return Base(3, 3); }, BlockSize(0), 0, 14,
         kBlockCorrupt},
        {"uniform ids of no entries", [] { return Base(3, 0); }, BlockSize(0), 0, 14,
         kBlockCorrupt},
        {"compressed block", [] { return Base(); },
         [](const std::string &dir, const TestColumnLayout &l) {
             // Sets the top bit of the word and keeps the size and encodings, so the compressed
             // mark alone causes the refusal, at the lookup and not at the open.
             TestPatchFile(dir + "/idx1", kIdx1Record + kRecWord,
                           TestU32(l.block_word[0] | 0x80000000u));
         },
         0, 14, RC(rcDB, rcColumn, rcSelecting, rcData, rcUnsupported)},
        {"block beyond idx2", [] { return Base(); },
         Patch("idx1", kIdx1Record + kRecPos, TestU64(1000)), 0, 14, kBlockIncomplete},
        {"block position wraps", [] { return Base(); },
         Patch("idx1", kIdx1Record + kRecPos, TestU64(UINT64_MAX - 8)), 0, 14, kBlockIncomplete},
        {"uniform span of 0", [] { return Base(3, 0); },
         Patch("idx1", kIdx1Record + kRecCount, TestU32(2)), 0, 13, kNotFound},
        {"shared span of 0", [] { return Base(1, 0); }, Patch("idx2", 0, TestU32(0)), 0, 14,
         kNotFound},
        {"contiguous ids wrap", [] { return Base(2, 0); }, Patch("idx2", 0, TestU64(INT64_MAX - 1)),
         0, 14, kBlockCorrupt},
        {"contiguous pages wrap", [] { return Base(0, 2); },
         Patch("idx2", 0, TestU64(UINT64_MAX - 1)), 0, 14, kBlockCorrupt},
        {"uniform pages wrap", [] { return Base(3, 3); }, Patch("idx2", 0, TestU64(UINT64_MAX - 2)),
         0, 16, kPageWraps},
        {"uniform first page past eof", [] { return Base(3, 3); },
         Patch("idx2", 0, TestU64(UINT64_MAX - 2)), 0, 13, kStartPastEof},
        {"locator page wraps when multiplied", [] { return OneBlob(16, 0); },
         Patch("idx0", kLocPage, TestU64(1ull << 60)), 0, 1, kStartPastEof},
        {"locator size past eof", [] { return OneBlob(1, 0); },
         Patch("idx0", kLocSize, TestU32(0x7fffffff)), 0, 1, kPastEof},
        {"locator ending one byte past eof", [] { return OneBlob(1, 0); },
         Patch("idx0", kLocSize, TestU32(6)), 0, 1, kPastEof},
        {"locator starting at eof", [] { return OneBlob(1, 0); },
         Patch("idx0", kLocPage, TestU64(5) + TestU32(1)), 0, 1, kStartPastEof},
        {"stored size below the checksum", [] { return OneBlob(1, kdbChecksumCRC32); },
         Patch("idx0", kLocSize, TestU32(3)), 0, 1,
         RC(rcDB, rcColumn, rcOpening, rcBlob, rcCorrupt)},
        {"the last row id", [] { return Base(); }, Patch("idx0", kLocFirst, TestU64(INT64_MAX - 3)),
         0, INT64_MAX, kNotFound},
    };
    // In the last case blob 0 starts at INT64_MAX - 3, so its three rows have the exclusive end
    // INT64_MAX, which still fits. A start of INT64_MAX - 1, as in the case of the wrapping
    // locator, does not. Looking up INT64_MAX itself must give kNotFound without id + 1 being
    // formed.
    return cases;
}

class ColumnCorruptionTest : public DbTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(ColumnCorruptionTest, GivesItsRC) {
    const CorruptCase &c = Cases()[GetParam()];
    std::string dir = tmp_ / "c";
    TestColumnLayout layout = TestWriteColumn(dir, c.spec());
    c.damage(dir, layout);
    const KColumn *col = nullptr;
    ASSERT_RC(c.open_rc, OpenColumn(dir, &col));
    if (c.open_rc != 0) {
        EXPECT_EQ(nullptr, col);
        return;
    }
    std::string got;
    EXPECT_RC(c.row_rc, ReadRow(col, c.row, &got));
    if (c.row_rc == 0) {
        // An RC of 0 is not enough: the payload must belong to the blob that owns the row. The
        // cases that succeed look up rows 11 and 20 of Blobs(); a row outside 10..21 would match
        // no blob here and go unchecked.
        for (const TestBlob &b : Blobs()) {
            if (c.row >= b.first && c.row < b.first + b.count) {
                EXPECT_EQ(b.payload, got);
            }
        }
    }
    EXPECT_RC(0, KColumnRelease(col));
}

INSTANTIATE_TEST_SUITE_P(Table, ColumnCorruptionTest, ::testing::Range<size_t>(0, Cases().size()),
                         [](const ::testing::TestParamInfo<size_t> &i) {
                             // Test names may hold letters, digits and underscores and must be
                             // unique, so two cases that differ just in punctuation would clash.
                             // The cast keeps a negative char away from isalnum.
                             std::string name;
                             for (const char *p = Cases()[i.param].name; *p; ++p)
                                 name += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                             return name;
                         });

}  // namespace

namespace {

// Random damage to the index files of columns of every encoding: whatever the
// bytes, the open and every lookup give an RC and stay inside their buffers
// (the sanitizer build checks the latter).
TEST_F(DbTest, RandomDamageNeverCrashes) {
    // The seed is fixed, so a failing round can be repeated. All rounds share this generator, and
    // adding or removing a draw changes every later round.
    std::mt19937 rng(20261221);
    const char *files[] = {"idx1", "idx", "idx0", "idx2"};
    for (int round = 0; round < 400; ++round) {
        TestColumnSpec spec;
        spec.version = 1 + rng() % 3;
        spec.other_order = rng() % 2 == 1;
        spec.page_size = rng() % 2 == 0 ? 1 : 8;
        spec.checksum = static_cast<uint8_t>(rng() % 3);
        spec.blobs = Blobs();
        spec.idx0 = {0};
        spec.groups = {
            {{1, 2, 3}, static_cast<uint32_t>(rng() % 4), static_cast<uint32_t>(rng() % 4)}};
        // The stored sizes are 5, 9 or 21 bytes depending on the checksum, none a multiple of 8.
        // With 8-byte pages such blobs can't lie back to back, as the contiguous and uniform page
        // encodings need, so explicit pages are used instead.
        if (spec.page_size != 1 && spec.groups[0].page_encoding >= kdbPagesContiguous)
            spec.groups[0].page_encoding = kdbPagesExplicit;
        std::string dir = tmp_ / ("r" + std::to_string(round));
        TestWriteColumn(dir, spec);
        const char *file = files[rng() % 4];
        std::string path = dir + "/" + file;
        // The version drawn may not have the chosen file. The test for an empty one below is
        // needed because rng() % bytes.size() would divide by zero.
        if (!std::filesystem::exists(path)) continue;
        std::string bytes = TestReadFile(path);
        if (bytes.empty()) continue;
        // One round in five, on average, cuts the file to between 0 and size - 1 bytes. The others
        // overwrite 1 to 4 bytes, perhaps with the values already there, so the column may stay
        // readable and no particular RC is expected.
        if (rng() % 5 == 0) {
            TestTruncateFile(path, rng() % bytes.size());
        } else {
            for (int n = 1 + rng() % 4; n > 0; --n)
                bytes[rng() % bytes.size()] = static_cast<char>(rng());
            TestWriteFile(path, bytes);
        }
        const KColumn *col = nullptr;
        if (OpenColumn(dir, &col) != 0) continue;
        // 9 and 22 lie just outside the undamaged rows 10..21, and INT64_MAX is the id for which
        // id + 1 would overflow.
        for (int64_t id : {INT64_MIN, int64_t{0}, int64_t{9}, int64_t{10}, int64_t{14}, int64_t{17},
                           int64_t{21}, int64_t{22}, INT64_MAX}) {
            const KColumnBlob *blob = nullptr;
            if (KColumnOpenBlobRead(col, &blob, id) != 0) continue;
            char buf[64];
            uint32_t num = 0, remaining = 0;
            // Damage can give a blob a size far above 64, and the read must still stop at bsize.
            // The RCs of this call and of the validation are ignored because both may fail here.
            KColumnBlobRead(blob, 0, buf, sizeof buf, &num, &remaining);
            EXPECT_LE(num, sizeof buf);
            KColumnBlobValidate(blob);
            KColumnBlobRelease(blob);
        }
        // Each blob opened above has been released by now, so the column must close with RC 0
        // despite the damage.
        EXPECT_RC(0, KColumnRelease(col));
    }
}

}  // namespace
