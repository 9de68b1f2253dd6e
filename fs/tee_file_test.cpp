// Tees over files in memory: the copy receives exactly what passed, without
// holes, and is complete once the tee goes.
#include "fs/tee_file.h"

#include <gtest/gtest.h>

#include <string>

#include "fs/wrapper_test_util.h"
#include "runtime/log.h"
#include "testsupport/capture_writer.h"
#include "testsupport/rc_expect.h"

namespace {

class TeeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        src_ = MemFile::Make(RandomBytes(100000, 4));
        copy_ = MemFile::Make();
        // Keep references of our own to look at both after the tee is gone.
        KFileAddRef(&src_->dad);
        KFileAddRef(&copy_->dad);
        LogLibWriterSet(CaptureWrite, &log_);
    }
    void TearDown() override {
        // The writer is removed first because it points at log_, which goes away with the fixture.
        LogLibWriterSet(nullptr, nullptr);
        KFileRelease(&src_->dad);
        KFileRelease(&copy_->dad);
    }
    const std::string &Source() const { return *src_->bytes; }
    const std::string &Copy() const { return *copy_->bytes; }

    MemFile *src_ = nullptr;
    MemFile *copy_ = nullptr;
    Capture log_;
};

TEST_F(TeeFileTest, ReadingCopiesWithoutHoles) {
    const KFile *f = nullptr;
    ASSERT_RC(0, KTeeFileMakeRead(&f, &src_->dad, &copy_->dad));
    char buf[1000];
    size_t got = 0;
    ASSERT_RC(0, KFileRead(f, 50000, buf, sizeof buf, &got));
    EXPECT_EQ(got, 1000u);
    EXPECT_EQ(std::string(buf, got), Source().substr(50000, 1000));
    // The read at 50000 pulled in the 50000 bytes before it, so the copy ends at 51000 and not at
    // 1000.
    EXPECT_TRUE(Copy() == Source().substr(0, 51000));
    // Reading what was copied again copies nothing more.
    ASSERT_RC(0, KFileRead(f, 10, buf, 100, &got));
    EXPECT_EQ(Copy().size(), 51000u);
    // Only 10 bytes are left at 99990. Catching up from 51000 and then reading them brings the
    // copy to all 100000 bytes.
    ASSERT_RC(0, KFileRead(f, 99990, buf, sizeof buf, &got));
    EXPECT_EQ(got, 10u);
    EXPECT_TRUE(Copy() == Source());
    // The code is rcNoPerm and not the rcUnsupported of the tee's own method, so KFileSetSize
    // refuses before it gets that far.
    EXPECT_RC(RC(rcFS, rcFile, rcResizing, rcFile, rcNoPerm),
              KFileSetSize(const_cast<KFile *>(f), 0));
    EXPECT_RC(0, KFileRelease(f));
    EXPECT_EQ(log_.text, "");
}

TEST_F(TeeFileTest, ReleaseCompletesTheCopy) {
    const KFile *f = nullptr;
    ASSERT_RC(0, KTeeFileMakeRead(&f, &src_->dad, &copy_->dad));
    char buf[100];
    size_t got = 0;
    ASSERT_RC(0, KFileRead(f, 0, buf, sizeof buf, &got));
    EXPECT_EQ(Copy().size(), 100u);
    // Only 100 bytes had passed, so the release itself must fetch the other 99900.
    EXPECT_RC(0, KFileRelease(f));
    EXPECT_TRUE(Copy() == Source());
}

TEST_F(TeeFileTest, WritesGoToBoth) {
    KFile *f = nullptr;
    ASSERT_RC(0, KTeeFileMakeUpdate(&f, &src_->dad, &copy_->dad));
    size_t writ = 0;
    // Writing ahead first copies the bytes before it.
    ASSERT_RC(0, KFileWrite(f, 2000, "hello", 5, &writ));
    EXPECT_EQ(writ, 5u);
    EXPECT_EQ(Source().substr(2000, 5), "hello");
    EXPECT_TRUE(Copy() == Source().substr(0, 2005));
    ASSERT_RC(0, KFileWrite(f, 10, "abc", 3, &writ));
    EXPECT_EQ(Copy().substr(10, 3), "abc");
    // Both files are resized but copied stays at 2005, so the release still rewrites bytes 2005 to
    // 2999 from the source.
    ASSERT_RC(0, KFileSetSize(f, 3000));
    EXPECT_EQ(Source().size(), 3000u);
    EXPECT_RC(0, KFileRelease(f));
    EXPECT_TRUE(Copy() == Source());
}

TEST_F(TeeFileTest, ACopyThatTakesNothingFails) {
    // With a limit of 0 the copy accepts no bytes, which is the case CopyOut reports as
    // incomplete.
    copy_->write_limit = 0;
    KFile *f = nullptr;
    ASSERT_RC(0, KTeeFileMakeUpdate(&f, &src_->dad, &copy_->dad));
    const RC incomplete = RC(rcFS, rcFile, rcReading, rcFile, rcIncomplete);
    char buf[10];
    size_t got = 0;
    EXPECT_RC(incomplete, KFileRead(f, 0, buf, sizeof buf, &got));
    // The read path logs with a code of 0, so the message follows the level directly. The write
    // path passes the real code, which is why the check below compares only the end of the line.
    EXPECT_EQ(log_.text.substr(log_.text.find("err")),
              "err: Failure to write to copy in KTeeFileRead\n");
    log_.text.clear();
    size_t writ = 0;
    // The source is written before the copy, so its first byte is already "x" although the call
    // fails.
    EXPECT_RC(incomplete, KFileWrite(f, 0, "x", 1, &writ));
    EXPECT_NE(log_.text.find("err: "), std::string::npos);
    const std::string tail = " - Failure to write to copy in KTeeFileWrite\n";
    ASSERT_GT(log_.text.size(), tail.size());
    EXPECT_EQ(log_.text.substr(log_.text.size() - tail.size()), tail);
    // Nothing could be copied, so the release fails and keeps the tee.
    EXPECT_RC(incomplete, KFileRelease(f));
    // The failed release left both files attached and copied at 0, so once the copy accepts bytes
    // again a second release can do the whole job.
    copy_->write_limit = SIZE_MAX;
    EXPECT_RC(0, KFileRelease(f));
    EXPECT_TRUE(Copy() == Source().substr(0, 1) || Copy() == Source());
}

}  // namespace
