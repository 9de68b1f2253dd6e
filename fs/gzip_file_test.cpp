// gzip files made by the outside tool, read through the wrapper; truncated,
// corrupted and over-long streams; and what the writer makes, read back by
// the tool.
#include "fs/gzip_file.h"

#include <gtest/gtest.h>

#include <string>

#include "fs/directory.h"
#include "fs/sys_dir.h"
#include "fs/wrapper_test_util.h"
#include "testsupport/rc_expect.h"

namespace {

constexpr RC R(uint32_t obj, uint32_t state) {
    return RC(rcFS, rcFile, rcReading, obj, state);
}

class GzipFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_RC(0, KSysDirMake(&dir_, tree_.win().c_str(), true, false)); }
    void TearDown() override { KDirectoryRelease(dir_); }

    // The tool's compression of plain, as stored bytes.
    std::string Gzip(const std::string &plain) {
        tree_.Write("plain", plain);
        const std::string p = tree_.str() + "/plain";
        // -n leaves out name and time, so the same plain bytes do not give a new stream on each
        // run.
        EXPECT_TRUE(RunTool("gzip -c -n " + p + " > " + p + ".gz"));
        return ReadHostFile(p + ".gz");
    }
    // A gzip reader over stored bytes kept in a file of the tree.
    const KFile *Reader(const std::string &stored) {
        // Each call rewrites in.gz, so a reader has to be released before the next one is made.
        tree_.Write("in.gz", stored);
        const KFile *raw = nullptr;
        const KFile *gz = nullptr;
        EXPECT_RC(0, KDirectoryOpenFileRead(dir_, &raw, "in.gz"));
        EXPECT_RC(0, KGZipFileMakeRead(&gz, raw));
        KFileRelease(raw);  // the wrapper holds its own reference
        return gz;
    }
    RC ReadAll(const std::string &stored, std::string *out) {
        const KFile *gz = Reader(stored);
        // out keeps what was delivered before an error, which the test of bad streams compares;
        // the release must succeed even then.
        RC rc = ReadToEnd(gz, out);
        EXPECT_RC(0, KFileRelease(gz));
        return rc;
    }

    TempTree tree_;
    KDirectory *dir_ = nullptr;
};

TEST_F(GzipFileTest, ReadsWhatTheToolWrote) {
    const size_t sizes[] = {0, 1, 1000, 32768, 300000, 1500000};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        // Random bytes hardly shrink, so the two large sizes need several fills of the 131072-byte
        // buffer: 300000 bytes take 3, 1500000 take 12.
        std::string plain = size > 100000 ? RandomBytes(size, 7 + size) : TextBytes(size, 3 + size);
        std::string got;
        EXPECT_RC(0, ReadAll(Gzip(plain), &got));
        EXPECT_TRUE(got == plain);
    }
}

TEST_F(GzipFileTest, GoesForwardOnly) {
    std::string plain = RandomBytes(600000, 11);
    const KFile *gz = Reader(Gzip(plain));
    // Larger than the whole plain text, so the size of the first read is set by the reader and not
    // by the room given; static because 1 MiB is much for a stack.
    static char buf[1 << 20];
    size_t got = 0;
    // One call gives at most what one block of input decompresses to.
    ASSERT_RC(0, KFileRead(gz, 0, buf, sizeof buf, &got));
    EXPECT_GT(got, 0u);
    // One fill is 131072 compressed bytes, which random data turns into about as many plain ones;
    // 150000 leaves some slack.
    EXPECT_LT(got, 150000u);
    EXPECT_EQ(std::string(buf, got), plain.substr(0, got));
    EXPECT_RC(RC(rcFS, rcFile, rcReading, rcParam, rcInvalid), KFileRead(gz, 0, buf, 10, &got));
    // Skipping ahead decompresses the bytes in between.
    ASSERT_RC(0, KFileRead(gz, 450001, buf, 100, &got));
    EXPECT_EQ(std::string(buf, got), plain.substr(450001, got));
    ASSERT_RC(0, KFileRead(gz, 599990, buf, 100, &got));
    EXPECT_EQ(std::string(buf, got), plain.substr(599990));
    // Past the end, and past what a 32-bit position reaches: nothing.
    EXPECT_RC(0, KFileRead(gz, 700000, buf, 100, &got));
    EXPECT_EQ(got, 0u);
    // Cut to 32 bits, 5 << 32 would be 0, a step backwards that gives an error instead of 0 bytes.
    EXPECT_RC(0, KFileRead(gz, uint64_t{5} << 32, buf, 100, &got));
    EXPECT_EQ(got, 0u);
    uint64_t size = 1;
    EXPECT_RC(RC(rcFS, rcFile, rcAccessing, rcFunction, rcUnsupported), KFileSize(gz, &size));
    EXPECT_RC(RC(rcFS, rcFile, rcAccessing, rcFunction, rcUnsupported), KFileRandomAccess(gz));
    EXPECT_EQ(KFileType(gz), uint32_t{kfdFile});
    EXPECT_RC(0, KFileRelease(gz));
}

TEST_F(GzipFileTest, BadStreamsGiveTheirRCs) {
    const std::string plain = RandomBytes(300000, 5);
    const std::string good = Gzip(plain);
    const std::string other = Gzip(TextBytes(500, 9));
    const size_t n = good.size();
    std::string crc = good;
    // The last 8 bytes are the CRC-32 and the length, so this hits the first byte of the checksum.
    crc[n - 8] ^= 0x40;
    std::string magic = good;
    magic[1] ^= 0x01;
    // The header is 10 bytes long, and the cuts at n - 3 and n - 1 fall in the trailer: the
    // compressed data is complete there, yet the stream counts as short. A second gzip member is
    // refused like other trailing data.
    struct Case {
        const char *name;
        std::string stored;
        RC rc;
    } cases[] = {
        {"empty", "", R(rcData, rcInsufficient)},
        {"header only", good.substr(0, 10), R(rcData, rcInsufficient)},
        {"cut in the data", good.substr(0, n / 2), R(rcData, rcInsufficient)},
        {"cut in the trailer", good.substr(0, n - 3), R(rcData, rcInsufficient)},
        {"one byte short", good.substr(0, n - 1), R(rcData, rcInsufficient)},
        {"bad checksum", crc, R(rcData, rcCorrupt)},
        {"bad magic", magic, R(rcData, rcCorrupt)},
        {"trailing byte", good + "x", R(rcData, rcExcessive)},
        {"trailing block", good + std::string(200000, '\0'), R(rcData, rcExcessive)},
        {"second member", good + other, R(rcData, rcExcessive)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string got;
        EXPECT_RC(c.rc, ReadAll(c.stored, &got));
        // What was delivered before the error has to be a true beginning of the plain bytes; an
        // empty result passes.
        EXPECT_TRUE(plain.compare(0, got.size(), got) == 0);
    }
}

TEST_F(GzipFileTest, FlippedBytesNeverPassUnnoticed) {
    const std::string plain = TextBytes(100000, 21);
    const std::string good = Gzip(plain);
    std::mt19937 gen(77);
    for (int i = 0; i < 40; ++i) {
        std::string bad = good;
        // Starts behind the 10-byte header, where a changed time, for one, would do no harm to the
        // data.
        size_t at = 10 + gen() % (bad.size() - 10);
        // The mask is 1 to 255, never 0, so the byte does change.
        bad[at] = static_cast<char>(bad[at] ^ (1 + gen() % 255));
        std::string got;
        RC rc = ReadAll(bad, &got);
        SCOPED_TRACE(at);
        EXPECT_TRUE(rc == R(rcData, rcCorrupt) || rc == R(rcData, rcInsufficient) ||
                    rc == R(rcData, rcExcessive))
            << RCNamesText(rc);
    }
}

TEST_F(GzipFileTest, WrittenStreamsDecompress) {
    const std::string plain = RandomBytes(400000, 13) + TextBytes(300000, 14);
    KFile *raw = nullptr;
    ASSERT_RC(0, KDirectoryCreateFile(dir_, &raw, false, 0644, kcmInit, "out.gz"));
    KFile *gz = nullptr;
    ASSERT_RC(0, KGZipFileMakeWrite(&gz, raw));
    ASSERT_RC(0, KFileRelease(raw));
    size_t writ = 0;
    // A writer takes bytes only at the position it has reached: 5 would leave a gap at the start,
    // and 0 further down would go back.
    EXPECT_RC(RC(rcFS, rcFile, rcWriting, rcParam, rcInvalid),
              KFileWrite(gz, 5, plain.data(), 10, &writ));
    uint64_t pos = 0;
    // The pieces add up to 701000 for 700000 bytes, so the last one is cut to 499000.
    for (size_t piece : {1, 999, 200000, 500000}) {
        size_t n = std::min<size_t>(piece, plain.size() - pos);
        ASSERT_RC(0, KFileWrite(gz, pos, plain.data() + pos, n, &writ));
        EXPECT_EQ(writ, n);
        pos += writ;
    }
    ASSERT_EQ(pos, plain.size());
    EXPECT_RC(RC(rcFS, rcFile, rcWriting, rcParam, rcInvalid),
              KFileWrite(gz, 0, plain.data(), 10, &writ));
    EXPECT_RC(0, KFileRelease(gz));
    const std::string p = tree_.str() + "/out.gz";
    ASSERT_TRUE(RunTool("gzip -dc " + p + " > " + p + ".plain"));
    EXPECT_TRUE(ReadHostFile(p + ".plain") == plain);
    std::string got;
    EXPECT_RC(0, ReadAll(ReadHostFile(p), &got));
    EXPECT_TRUE(got == plain);
}

TEST_F(GzipFileTest, HandBuiltStoredBlock) {
    // The length is given because the bytes contain NULs: 10 of header, 5 of block header, 5 of
    // data and 8 of trailer make 28.
    const std::string stored(
        "\x1f\x8b\x08\x00"      // magic, deflate, no flags
        "\x00\x00\x00\x00"      // no time
        "\x00\x03"              // no extra flags, Unix
        "\x01\x05\x00\xfa\xff"  // final stored block of 5 bytes, and its complement
        "hello"
        "\x86\xa6\x10\x36"   // CRC-32 of the bytes, little-endian
        "\x05\x00\x00\x00",  // their count
        28);
    std::string got;
    EXPECT_RC(0, ReadAll(stored, &got));
    EXPECT_EQ(got, "hello");
    std::string bad_size = stored;
    // Offset 24 = 10 + 5 + 5 + 4 is the low byte of the count, which now says 6 for 5 bytes.
    bad_size[24] = 6;
    got.clear();
    EXPECT_RC(R(rcData, rcCorrupt), ReadAll(bad_size, &got));
}

// A wrapped file that takes nothing fails the finishing release, which
// keeps the writer; once it takes bytes again, the release completes it.
TEST_F(GzipFileTest, FailedFinishIsTriedAgain) {
    MemFile *out = MemFile::Make();
    // The test's own reference keeps out->bytes readable after the writer is gone, until the
    // release on the last line.
    KFileAddRef(&out->dad);
    KFile *gz = nullptr;
    ASSERT_RC(0, KGZipFileMakeWrite(&gz, &out->dad));
    KFileRelease(&out->dad);
    const std::string plain = TextBytes(50000, 2);
    size_t writ = 0;
    ASSERT_RC(0, KFileWrite(gz, 0, plain.data(), plain.size(), &writ));
    out->write_limit = 0;
    // KFileRelease puts the count back to 1 when whack fails, so gz is still valid for the second
    // try.
    EXPECT_RC(RC(rcFS, rcFile, rcWriting, rcTransfer, rcIncomplete), KFileRelease(gz));
    out->write_limit = 1000;  // short writes are repeated
    EXPECT_RC(0, KFileRelease(gz));
    std::string got;
    EXPECT_RC(0, ReadAll(*out->bytes, &got));
    EXPECT_TRUE(got == plain);
    KFileRelease(&out->dad);
}

TEST_F(GzipFileTest, MakersCheckTheirArguments) {
    // The address is never meant to be read, since the call has to fail on the missing output.
    const KFile *f = reinterpret_cast<const KFile *>(8);
    const RC null = RC(rcFS, rcFile, rcConstructing, rcParam, rcNull);
    EXPECT_RC(null, KGZipFileMakeRead(nullptr, f));
    EXPECT_RC(null, KGZipFileMakeRead(&f, nullptr));
    EXPECT_EQ(f, nullptr);
    KFile *w = nullptr;
    EXPECT_RC(null, KGZipFileMakeWrite(&w, nullptr));
}

}  // namespace
