#include "fs/null_file.h"

#include <gtest/gtest.h>

#include "fs/fs_test_util.h"

namespace {

TEST(NullFileTest, ReadsNothingAndTakesEverything) {
    KFile *f = nullptr;
    ASSERT_RC(KNullFileMakeUpdate(&f), 0);
    static const char data[1000] = {};
    size_t writ = 0;
    EXPECT_RC(KFileWrite(f, 12345, data, sizeof data, &writ), 0);
    EXPECT_EQ(writ, 1000u);
    char buf[10];
    size_t got = 7;
    EXPECT_RC(KFileRead(f, 0, buf, sizeof buf, &got), 0);
    EXPECT_EQ(got, 0u);
    uint64_t size = 7;
    EXPECT_RC(KFileSize(f, &size), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_RC(KFileRandomAccess(f), 0);
    EXPECT_RC(KFileSetSize(f, 3), RC(rcFS, rcFile, rcUpdating, rcSelf, rcUnsupported));
    EXPECT_EQ(KFileType(f), 0u);
    EXPECT_RC(KFileRelease(f), 0);

    const KFile *r = nullptr;
    ASSERT_RC(KNullFileMakeRead(&r), 0);
    EXPECT_RC(KFileWrite(const_cast<KFile *>(r), 0, data, 1, &writ),
              RC(rcFS, rcFile, rcWriting, rcFile, rcNoPerm));
    EXPECT_RC(KFileRelease(r), 0);
}

}  // namespace
