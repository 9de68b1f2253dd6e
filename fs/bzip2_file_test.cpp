// bzip2 files made by the outside tool, read through the wrapper; truncated
// and corrupted streams; and what the writer makes, read back by the tool.
#include "fs/bzip2_file.h"

#include <gtest/gtest.h>

#include <string>

#include "fs/directory.h"
#include "fs/sys_dir.h"
#include "fs/wrapper_test_util.h"
#include "testsupport/rc_expect.h"

namespace {

// Each test gets its own temporary tree, which the bzip2 command sees by host path and the wrapper
// through a KDirectory.
class Bzip2FileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_RC(0, KSysDirMake(&dir_, tree_.win().c_str(), true, false)); }
    void TearDown() override { KDirectoryRelease(dir_); }

    std::string Bzip2(const std::string &plain) {
        tree_.Write("plain", plain);
        const std::string p = tree_.str() + "/plain";
        EXPECT_TRUE(RunTool("bzip2 -c " + p + " > " + p + ".bz2"));
        return ReadHostFile(p + ".bz2");
    }
    // The wrapper holds its own reference to the file beneath, so raw can go before the reading
    // starts. Only the result of ReadToEnd is returned; opening and releasing have to succeed even
    // for broken streams.
    RC ReadAll(const std::string &stored, std::string *out, size_t piece = 70000) {
        tree_.Write("in.bz2", stored);
        const KFile *raw = nullptr;
        const KFile *bz = nullptr;
        EXPECT_RC(0, KDirectoryOpenFileRead(dir_, &raw, "in.bz2"));
        EXPECT_RC(0, KBZipFileMakeRead(&bz, raw));
        KFileRelease(raw);
        RC rc = ReadToEnd(bz, out, piece);
        EXPECT_RC(0, KFileRelease(bz));
        return rc;
    }

    TempTree tree_;
    KDirectory *dir_ = nullptr;
};

TEST_F(Bzip2FileTest, ReadsWhatTheToolWrote) {
    // From a stream without any block up to one of two blocks, as the tool packs 900 KB into each.
    const size_t sizes[] = {0, 1, 1000, 65536, 1200000};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        std::string plain = size > 100000 ? RandomBytes(size, 7 + size) : TextBytes(size, 3 + size);
        std::string got;
        EXPECT_RC(0, ReadAll(Bzip2(plain), &got));
        EXPECT_TRUE(got == plain);
        // After the end every read gives nothing.
        got.clear();
        // A piece of 2097152 bytes is larger than any of the inputs, so one request can cover the
        // whole plain text.
        EXPECT_RC(0, ReadAll(Bzip2(plain), &got, 1 << 21));
        EXPECT_TRUE(got == plain);
    }
}

TEST_F(Bzip2FileTest, TruncatedStreamsRunShort) {
    const std::string plain = TextBytes(300000, 5);
    const std::string good = Bzip2(plain);
    // The cuts fall before the stream, inside its 4-byte header, soon after it, halfway, and one
    // byte short of the end. In each case the input runs dry before BZ_STREAM_END, which
    // Decompress reports as rcInsufficient.
    for (size_t keep : {size_t{0}, size_t{3}, size_t{40}, good.size() / 2, good.size() - 1}) {
        SCOPED_TRACE(keep);
        std::string got;
        EXPECT_RC(RC(rcFS, rcFile, rcReading, rcData, rcInsufficient),
                  ReadAll(good.substr(0, keep), &got));
        EXPECT_LE(got.size(), plain.size());
        EXPECT_TRUE(plain.compare(0, got.size(), got) == 0);
    }
}

// Data the library refuses is reported, never passed off as a short file.
TEST_F(Bzip2FileTest, CorruptStreamsAreReported) {
    const RC corrupt = RC(rcFS, rcFile, rcReading, rcData, rcCorrupt);
    const std::string plain = TextBytes(200000, 21);
    const std::string good = Bzip2(plain);
    std::string magic = good;
    // A stream starts with BZh, so the library refuses this one before giving out a byte.
    magic[0] = 'C';
    std::string got;
    EXPECT_RC(corrupt, ReadAll(magic, &got));
    EXPECT_EQ(got.size(), 0u);
    std::mt19937 gen(78);
    for (int i = 0; i < 30; ++i) {
        std::string bad = good;
        // Starting at 4 spares the header, and XOR with 1 to 255 never gives the old byte back, so
        // each round really changes the stream.
        size_t at = 4 + gen() % (bad.size() - 4);
        bad[at] = static_cast<char>(bad[at] ^ (1 + gen() % 255));
        got.clear();
        RC rc = ReadAll(bad, &got);
        SCOPED_TRACE(at);
        // A flip the checks cannot see must leave the data whole.
        if (rc == 0) {
            EXPECT_TRUE(got == plain);
        } else {
            // A flip can also make the decoder ask for more input than there is, which ends in
            // rcInsufficient.
            EXPECT_TRUE(rc == corrupt || rc == RC(rcFS, rcFile, rcReading, rcData, rcInsufficient))
                << RCNamesText(rc);
        }
        // A block's check comes after its bytes, so a bad block may have
        // delivered more than the original before it is refused.
        EXPECT_LE(got.size(), plain.size() + 1000000);
    }
}

TEST_F(Bzip2FileTest, WrittenStreamsDecompress) {
    const std::string plain = RandomBytes(300000, 13) + TextBytes(1000000, 14);
    KFile *raw = nullptr;
    ASSERT_RC(0, KDirectoryCreateFile(dir_, &raw, false, 0644, kcmInit, "out.bz2"));
    KFile *bz = nullptr;
    ASSERT_RC(0, KBZipFileMakeWrite(&bz, raw));
    ASSERT_RC(0, KFileRelease(raw));
    uint64_t pos = 0;
    size_t writ = 0;
    // The last piece is cut to what is left: 1300000 - 100007 = 1199993 bytes. Together the pieces
    // pass one 900 KB block.
    for (size_t piece : {7, 100000, 1300000}) {
        size_t n = std::min<size_t>(piece, plain.size() - pos);
        ASSERT_RC(0, KFileWrite(bz, pos, plain.data() + pos, n, &writ));
        EXPECT_EQ(writ, n);
        pos += writ;
    }
    // Only the position right after the last byte written is accepted; one further on would leave
    // a gap.
    EXPECT_RC(RC(rcFS, rcFile, rcWriting, rcParam, rcInvalid),
              KFileWrite(bz, pos + 1, plain.data(), 1, &writ));
    uint64_t size = 0;
    EXPECT_RC(RC(rcFS, rcFile, rcAccessing, rcFunction, rcUnsupported), KFileSize(bz, &size));
    EXPECT_RC(RC(rcFS, rcFile, rcUpdating, rcFunction, rcUnsupported), KFileSetSize(bz, 0));
    // The stream is whole only after this release, so the tool must not read it earlier.
    EXPECT_RC(0, KFileRelease(bz));
    const std::string p = tree_.str() + "/out.bz2";
    ASSERT_TRUE(RunTool("bzip2 -dc " + p + " > " + p + ".plain"));
    EXPECT_TRUE(ReadHostFile(p + ".plain") == plain);
    std::string got;
    EXPECT_RC(0, ReadAll(ReadHostFile(p), &got));
    EXPECT_TRUE(got == plain);
}

}  // namespace
