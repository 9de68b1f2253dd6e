// Counting files over files in memory and over a decompressed stream: the
// mark follows the highest position reached and is in the caller's hands at
// every step.
#include "fs/counting_file.h"

#include <gtest/gtest.h>

#include <string>

#include "fs/gzip_file.h"
#include "fs/wrapper_test_util.h"
#include "testsupport/rc_expect.h"

namespace {

const RC kUnsupported = RC(rcFS, rcFile, rcAccessing, rcFunction, rcUnsupported);

TEST(CountingFileTest, StreamOfUnknownSize) {
    MemFile *src = MemFile::Make(RandomBytes(300000, 6));
    // The size query now fails as unsupported, which makes the wrapper treat the source as a
    // stream.
    src->size_rc = kUnsupported;
    KFile *f = nullptr;
    // A start value other than zero shows that making the file writes the mark.
    uint64_t mark = 99;
    ASSERT_RC(0, KCountingFileMake(&f, &src->dad, &mark));
    EXPECT_EQ(mark, 0u);
    char buf[100];
    size_t got = 0;
    ASSERT_RC(0, KFileRead(f, 0, buf, 10, &got));
    EXPECT_EQ(mark, 10u);
    // Reading ahead reads the bytes on the way first, in pieces.
    ASSERT_RC(0, KFileRead(f, 150000, buf, sizeof buf, &got));
    // The position plus the 100 bytes read: 150000 + 100.
    EXPECT_EQ(mark, 150100u);
    // Entry 0 is the first 10-byte read, so entry 1 is the first catch-up piece, starting where
    // that read ended.
    EXPECT_EQ((*src->reads)[1], std::make_pair(uint64_t{10}, size_t{65536}));
    // The release reads to the end.
    EXPECT_RC(0, KFileRelease(f));
    // The last explicit read ended at 150100; the rest was read by the release.
    EXPECT_EQ(mark, 300000u);
}

TEST(CountingFileTest, KnownSizeFollowsWritesAndResizes) {
    MemFile *src = MemFile::Make(RandomBytes(1000, 7));
    KFile *f = nullptr;
    uint64_t mark = 0;
    ASSERT_RC(0, KCountingFileMake(&f, &src->dad, &mark));
    EXPECT_EQ(mark, 1000u);
    size_t writ = 0;
    ASSERT_RC(0, KFileWrite(f, 5000, "abcd", 4, &writ));
    // The write starts beyond the 1000 bytes present and ends at 5000 + 4.
    EXPECT_EQ(mark, 5004u);
    EXPECT_EQ(src->reads->size(), 0u);  // the size is known: no catching up
    ASSERT_RC(0, KFileSetSize(f, 200));
    EXPECT_EQ(mark, 200u);
    ASSERT_RC(0, KFileWrite(f, 100, "abcd", 4, &writ));
    // This write ends at 104, below the mark, so the mark stays.
    EXPECT_EQ(mark, 200u);
    EXPECT_RC(0, KFileRelease(f));
    // With a known size the release asks the source for it instead of reading on.
    EXPECT_EQ(mark, 200u);
}

TEST(CountingFileTest, SizeFailuresOtherThanUnsupportedAreReturned) {
    MemFile *src = MemFile::Make("abc");
    const RC failed = RC(rcFS, rcFile, rcAccessing, rcFile, rcCorrupt);
    src->size_rc = failed;
    // A pointer that is not null shows that the failed call clears it.
    KFile *f = reinterpret_cast<KFile *>(8);
    uint64_t mark = 5;
    EXPECT_RC(failed, KCountingFileMake(&f, &src->dad, &mark));
    EXPECT_EQ(f, nullptr);
    // A failed make does not take over the source, so the test still has to release it.
    KFileRelease(&src->dad);
}

TEST(CountingFileTest, CountsWhatAGzipStreamDelivers) {
    TempTree tree;
    const std::string plain = TextBytes(500000, 8);
    tree.Write("plain", plain);
    const std::string p = tree.str() + "/plain";
    ASSERT_TRUE(RunTool("gzip -c -n " + p + " > " + p + ".gz"));
    MemFile *stored = MemFile::Make(ReadHostFile(p + ".gz"));
    const KFile *gz = nullptr;
    ASSERT_RC(0, KGZipFileMakeRead(&gz, &stored->dad));
    // The gzip reader goes on working after this, so it holds a reference of its own.
    KFileRelease(&stored->dad);
    KFile *f = nullptr;
    uint64_t mark = 1;
    ASSERT_RC(0, KCountingFileMake(&f, gz, &mark));
    char buf[1000];
    size_t got = 0;
    ASSERT_RC(0, KFileRead(f, 0, buf, sizeof buf, &got));
    // Compared with got, because a stream may deliver fewer bytes than asked for.
    EXPECT_EQ(mark, got);
    EXPECT_RC(0, KFileRelease(f));
    // The mark counts decompressed bytes, not the stored ones.
    EXPECT_EQ(mark, plain.size());
}

}  // namespace
