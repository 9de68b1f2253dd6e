/*
 * Runs both kinds of null file through the general KFile calls and checks the fixed answers.
 */
#include "fs/null_file.h"

#include <gtest/gtest.h>

#include "fs/fs_test_util.h"

namespace {

TEST(NullFileTest, ReadsNothingAndTakesEverything) {
    KFile *f = nullptr;
    ASSERT_RC(0, KNullFileMakeUpdate(&f));
    static const char data[1000] = {};
    size_t writ = 0;
    // The position is far past the size of 0, and the write is still taken whole.
    EXPECT_RC(0, KFileWrite(f, 12345, data, sizeof data, &writ));
    EXPECT_EQ(writ, 1000u);
    char buf[10];
    size_t got = 7;
    EXPECT_RC(0, KFileRead(f, 0, buf, sizeof buf, &got));
    EXPECT_EQ(got, 0u);
    uint64_t size = 7;
    EXPECT_RC(0, KFileSize(f, &size));
    EXPECT_EQ(size, 0u);
    EXPECT_RC(0, KFileRandomAccess(f));
    EXPECT_RC(RC(rcFS, rcFile, rcUpdating, rcSelf, rcUnsupported), KFileSetSize(f, 3));
    EXPECT_EQ(KFileType(f), 0u);
    EXPECT_RC(0, KFileRelease(f));

    const KFile *r = nullptr;
    ASSERT_RC(0, KNullFileMakeRead(&r));
    // The file's own Write method would succeed, so this refusal comes from the write flag.
    EXPECT_RC(RC(rcFS, rcFile, rcWriting, rcFile, rcNoPerm),
              KFileWrite(const_cast<KFile *>(r), 0, data, 1, &writ));
    EXPECT_RC(0, KFileRelease(r));
}

}  // namespace
