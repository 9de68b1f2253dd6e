// Windows of a file in memory: reads cut at the window, writes kept inside.
#include "fs/sub_file.h"

#include <gtest/gtest.h>

#include <string>

#include "fs/wrapper_test_util.h"
#include "testsupport/rc_expect.h"

namespace {

TEST(SubFileTest, ReadsAndWritesStayInTheWindow) {
    MemFile *src = MemFile::Make(RandomBytes(1000, 1));
    const std::string plain = *src->bytes;
    KFile *f = nullptr;
    ASSERT_RC(0, KSubFileMakeUpdate(&f, &src->dad, 100, 10));
    // Each row gives the position, the bytes asked for and the bytes expected. {9, 5, 1} gets the
    // last byte alone, and a start at or past 10 succeeds with 0 bytes.
    const struct {
        uint64_t pos;
        size_t n;
        size_t got;
    } reads[] = {{0, 100, 10}, {0, 10, 10}, {9, 5, 1}, {10, 5, 0}, {11, 1, 0}, {UINT64_MAX, 1, 0}};
    for (const auto &r : reads) {
        SCOPED_TRACE(r.pos);
        char buf[100];
        size_t got = 99;
        ASSERT_RC(0, KFileRead(f, r.pos, buf, r.n, &got));
        ASSERT_EQ(got, r.got);
        // For UINT64_MAX the sum wraps to 99, still inside plain, so substr yields an empty string
        // instead of throwing.
        EXPECT_EQ(std::string(buf, got), plain.substr(100 + r.pos, got));
    }
    size_t writ = 9;
    // 9 + 2 = 11 passes the end at 10, so the write is refused whole, and writ is set to 0 rather
    // than left at 9.
    EXPECT_RC(RC(rcFS, rcFile, rcWriting, rcOffset, rcTooBig), KFileWrite(f, 9, "ab", 2, &writ));
    EXPECT_EQ(writ, 0u);
    // A write that starts beyond the end succeeds with 0 bytes.
    EXPECT_RC(0, KFileWrite(f, 11, "ab", 2, &writ));
    EXPECT_EQ(writ, 0u);
    // 8 + 2 = 10 just fits and lands at 100 + 8 = 108 in the source.
    EXPECT_RC(0, KFileWrite(f, 8, "ab", 2, &writ));
    EXPECT_EQ(writ, 2u);
    EXPECT_EQ(src->bytes->substr(108, 2), "ab");
    EXPECT_EQ(src->bytes->size(), 1000u);
    uint64_t size = 0;
    EXPECT_RC(0, KFileSize(f, &size));
    EXPECT_EQ(size, 10u);
    EXPECT_RC(RC(rcFS, rcFile, rcUpdating, rcSelf, rcUnsupported), KFileSetSize(f, 5));
    // The window holds a reference of its own.
    EXPECT_RC(0, KFileRelease(f));
    EXPECT_EQ(src->dad.refcount.load(), 1u);
    KFileRelease(&src->dad);
}

TEST(SubFileTest, EmptyAndOutlyingWindows) {
    MemFile *src = MemFile::Make(RandomBytes(100, 2));
    const KFile *f = nullptr;
    char buf[8];
    size_t got = 1;
    // The last window ends at UINT64_MAX exactly; one byte more, tried below, would end at 2^64.
    for (auto [start, size] :
         {std::pair<uint64_t, uint64_t>{50, 0}, {200, 10}, {UINT64_MAX - 5, 5}}) {
        SCOPED_TRACE(start);
        ASSERT_RC(0, KSubFileMakeRead(&f, &src->dad, start, size));
        EXPECT_RC(0, KFileRead(f, 0, buf, sizeof buf, &got));
        EXPECT_EQ(got, 0u);
        size_t writ = 0;
        EXPECT_RC(RC(rcFS, rcFile, rcWriting, rcFile, rcNoPerm),
                  KFileWrite(const_cast<KFile *>(f), 0, "x", 1, &writ));
        EXPECT_RC(0, KFileRelease(f));
    }
    EXPECT_RC(RC(rcFS, rcFile, rcConstructing, rcParam, rcInvalid),
              KSubFileMakeRead(&f, &src->dad, UINT64_MAX - 5, 6));
    // f still held the released window of the last round, so the failed call must have cleared it.
    EXPECT_EQ(f, nullptr);
    KFileRelease(&src->dad);
}

}  // namespace
