// The Windows file: transfers at and past the end, the tracked position,
// streams, and the create modes of the directory that makes files.
#include "fs/sys_file.h"

#include <gtest/gtest.h>

#include <string>

#include "fs/fs_test_util.h"
#include "fs/sys_dir.h"
#include "platform/windows.h"

namespace {

// Drives disk files and streams through the KFile and KDirectory calls and checks both the
// returned codes and the position that KSysFile keeps. The SysFileTest fixture gives each test its
// own tree and a directory object over it; tests put files straight into the tree and open them
// through that directory. ReadAt and Contents turn a failure into its name, so one string
// comparison covers data and error alike. F and D build the codes expected from file and directory
// calls. The last test needs no tree and wraps handles directly.
constexpr RC F(uint32_t ctx, uint32_t obj, uint32_t state) {
    return RC(rcFS, rcFile, ctx, obj, state);
}
constexpr RC D(uint32_t ctx, uint32_t obj, uint32_t state) {
    return RC(rcFS, rcDirectory, ctx, obj, state);
}

// The cast works because dad is the first member of KSysFile, so both share one address. It holds
// only for files that really are KSysFile objects.
const KSysFile *Sys(const KFile *f) {
    return reinterpret_cast<const KSysFile *>(f);
}

// Reads up to n bytes at pos; the text read, or the RC's name.
std::string ReadAt(const KFile *f, uint64_t pos, size_t n) {
    std::string buf(n, '?');
    // Starts nonzero so that a failed read which does not clear the count shows up as " with
    // bytes" in the result.
    size_t got = 7;
    RC rc = KFileRead(f, pos, buf.data(), n, &got);
    if (rc != 0) return RCNamesText(rc) + (got == 0 ? "" : " with bytes");
    buf.resize(got);
    return buf;
}

class SysFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_RC(0, KSysDirMake(&dir_, tree_.win().c_str(), true, false)); }
    // OpeningFiles releases the directory itself and sets dir_ to null, so this call also runs
    // with null.
    void TearDown() override { KDirectoryRelease(dir_); }

    // Reads 64 bytes at a time, using the length gathered so far as the next position, until a
    // read gives no bytes.
    std::string Contents(const std::string &name) {
        const KFile *f = nullptr;
        if (RC rc = KDirectoryOpenFileRead(dir_, &f, "%s", name.c_str())) return RCNamesText(rc);
        std::string all;
        char buf[64];
        size_t got;
        while (KFileRead(f, all.size(), buf, sizeof buf, &got) == 0 && got != 0)
            all.append(buf, got);
        KFileRelease(f);
        return all;
    }

    TempTree tree_;
    KDirectory *dir_ = nullptr;
};

TEST_F(SysFileTest, DiskReadsAtAndPastTheEnd) {
    tree_.Write("f", "0123456789");
    const KFile *f = nullptr;
    ASSERT_RC(0, KDirectoryOpenFileRead(dir_, &f, "f"));
    // A disk file starts with its position unknown, so the first read has to seek.
    EXPECT_EQ(Sys(f)->position, ~uint64_t{0});
    EXPECT_EQ(KFileType(f), kfdFile);
    EXPECT_RC(0, KFileRandomAccess(f));
    uint64_t size = 0;
    ASSERT_RC(0, KFileSize(f, &size));
    EXPECT_EQ(size, 10u);

    EXPECT_EQ(ReadAt(f, 0, 4), "0123");
    EXPECT_EQ(Sys(f)->position, 4u);
    EXPECT_EQ(ReadAt(f, 4, 4), "4567");  // at the tracked position: no seek
    // Asks for 4 bytes where 2 are left: the position moves by the 2 bytes read, from 8 to 10, not
    // by the 4 requested.
    EXPECT_EQ(ReadAt(f, 8, 4), "89");
    EXPECT_EQ(Sys(f)->position, 10u);
    EXPECT_EQ(ReadAt(f, 2, 3), "234");
    // The file holds 10 bytes: a read at exactly 10 succeeds and gives nothing, while one at 11 is
    // an error.
    EXPECT_EQ(ReadAt(f, 10, 4), "");
    EXPECT_EQ(ReadAt(f, 11, 4), RCNamesText(F(rcPositioning, rcFileDesc, rcInvalid)));
    EXPECT_EQ(ReadAt(f, 9, 4), "9");
    EXPECT_EQ(ReadAt(f, 0, 0), RCNamesText(F(rcReading, rcBuffer, rcInsufficient)));

    // A read-only file refuses writes and size changes.
    size_t put = 3;
    // The cast gets past the const type, so the refusal has to come from the file's own permission
    // flag. put starts at 3 to show that a refused write clears it.
    EXPECT_RC(F(rcWriting, rcFile, rcNoPerm), KFileWrite(const_cast<KFile *>(f), 0, "x", 1, &put));
    EXPECT_EQ(put, 0u);
    EXPECT_RC(F(rcResizing, rcFile, rcNoPerm), KFileSetSize(const_cast<KFile *>(f), 1));
    uint64_t offset = 5;
    EXPECT_EQ(KFileGetSysFile(f, &offset), Sys(f));
    EXPECT_EQ(offset, 0u);
    EXPECT_RC(0, KFileRelease(f));
}

TEST_F(SysFileTest, WritesTrackThePositionAndSizeChangesForgetIt) {
    KFile *f = nullptr;
    ASSERT_RC(0, KDirectoryCreateFile(dir_, &f, true, 0664, kcmInit, "w"));
    size_t put = 0;
    ASSERT_RC(0, KFileWrite(f, 0, "hello", 5, &put));
    EXPECT_EQ(put, 5u);
    ASSERT_RC(0, KFileWrite(f, 5, " world", 6, &put));
    EXPECT_EQ(Sys(f)->position, 11u);
    // Goes back from position 11 and replaces one byte; the other ten must survive.
    ASSERT_RC(0, KFileWrite(f, 0, "J", 1, &put));
    EXPECT_EQ(ReadAt(f, 0, 32), "Jello world");
    // Writing past the end leaves a hole of zeros.
    ASSERT_RC(0, KFileWrite(f, 13, "!", 1, nullptr));
    // The text had 11 bytes, so the write at 13 leaves bytes 11 and 12 as the hole. The explicit
    // length 4 keeps the zeros in the expected string.
    EXPECT_EQ(ReadAt(f, 10, 8), std::string("d\0\0!", 4));

    ASSERT_RC(0, KFileSetSize(f, 4));
    EXPECT_EQ(Sys(f)->position, ~uint64_t{0});
    EXPECT_EQ(ReadAt(f, 0, 32), "Jell");
    // Growing from 4 to 6 must give zeros, not the "o" and blank that stood there before the cut.
    ASSERT_RC(0, KFileSetSize(f, 6));
    EXPECT_EQ(ReadAt(f, 0, 32), std::string("Jell\0\0", 6));
    KFileRelease(f);
}

TEST_F(SysFileTest, StreamsTransferOnlyAtTheTrackedPosition) {
    const KFile *zero = nullptr;
    ASSERT_RC(0, KDirectoryOpenFileRead(dir_, &zero, "/dev/zero"));
    EXPECT_EQ(KFileType(zero), kfdCharDev);
    // Unlike a disk file, a stream starts at a known position, 0.
    EXPECT_EQ(Sys(zero)->position, 0u);
    EXPECT_EQ(ReadAt(zero, 0, 3), std::string(3, '\0'));
    EXPECT_EQ(ReadAt(zero, 3, 2), std::string(2, '\0'));
    // The two reads moved the position to 3 + 2 = 5, so 0 lies behind it and 9 ahead of it; a
    // stream refuses both.
    EXPECT_EQ(ReadAt(zero, 0, 2), RCNamesText(F(rcPositioning, rcFileDesc, rcIncorrect)));
    EXPECT_EQ(ReadAt(zero, 9, 2), RCNamesText(F(rcPositioning, rcFileDesc, rcIncorrect)));
    uint64_t size = 5;
    EXPECT_RC(F(rcAccessing, rcFileDesc, rcIncorrect), KFileSize(zero, &size));
    EXPECT_EQ(size, 0u);
    EXPECT_RC(F(rcAccessing, rcFileDesc, rcIncorrect), KFileRandomAccess(zero));
    KFileRelease(zero);

    KFile *null = nullptr;
    ASSERT_RC(0, KDirectoryOpenFileWrite(dir_, &null, false, "/dev/null"));
    size_t put = 0;
    ASSERT_RC(0, KFileWrite(null, 0, "abc", 3, &put));
    EXPECT_EQ(put, 3u);
    // The first write moved the position to 3, so a second one at 0 is out of place.
    EXPECT_RC(F(rcPositioning, rcFileDesc, rcIncorrect), KFileWrite(null, 0, "abc", 3, &put));
    EXPECT_EQ(put, 0u);
    EXPECT_RC(F(rcUpdating, rcFileDesc, rcIncorrect), KFileSetSize(null, 0));
    KFileRelease(null);
}

TEST_F(SysFileTest, CreateModes) {
    tree_.Write("f", "old");
    KFile *f = nullptr;
    // kcmCreate insists on a new name; the existing file makes it fail and leaves f null.
    EXPECT_RC(D(rcCreating, rcNoObj, rcUnknown),
              KDirectoryCreateFile(dir_, &f, false, 0664, kcmCreate, "f"));
    EXPECT_EQ(f, nullptr);
    // kcmOpen keeps the old contents, whereas kcmInit below empties the file.
    ASSERT_RC(0, KDirectoryCreateFile(dir_, &f, false, 0664, kcmOpen, "f"));
    EXPECT_EQ(f->read_enabled, 0);
    KFileRelease(f);
    EXPECT_EQ(Contents("f"), "old");
    ASSERT_RC(0, KDirectoryCreateFile(dir_, &f, false, 0664, kcmInit, "f"));
    KFileRelease(f);
    EXPECT_EQ(Contents("f"), "");
    ASSERT_RC(0, KDirectoryCreateFile(dir_, &f, true, 0664, kcmCreate, "g"));
    EXPECT_EQ(f->read_enabled, 1);
    KFileRelease(f);

    EXPECT_RC(D(rcCreating, rcNoObj, rcUnknown),
              KDirectoryCreateFile(dir_, &f, false, 0664, kcmInit, "p/q/h"));
    // kcmInit alone does not make the missing p and p/q; adding kcmParents does.
    ASSERT_RC(0, KDirectoryCreateFile(dir_, &f, false, 0664, kcmInit | kcmParents, "p/q/h"));
    KFileWrite(f, 0, "deep", 4, nullptr);
    KFileRelease(f);
    EXPECT_EQ(Contents("p/q/h"), "deep");
    EXPECT_EQ(KDirectoryPathType(dir_, "p/q"), kptDir);
}

TEST_F(SysFileTest, OpeningFiles) {
    tree_.Write("f", "abc");
    const KFile *rf = nullptr;
    KFile *wf = nullptr;
    EXPECT_RC(D(rcCreating, rcPath, rcNotFound), KDirectoryOpenFileRead(dir_, &rf, "missing"));
    EXPECT_RC(D(rcCreating, rcPath, rcNotFound),
              KDirectoryOpenFileWrite(dir_, &wf, true, "missing"));
    // A directory opened as a file is reported as not found.
    EXPECT_RC(D(rcCreating, rcPath, rcNotFound), KDirectoryOpenFileRead(dir_, &rf, "."));
    ASSERT_RC(0, KDirectoryOpenFileWrite(dir_, &wf, false, "f"));
    EXPECT_EQ(ReadAt(wf, 0, 3), RCNamesText(F(rcReading, rcFile, rcNoPerm)));
    KFileRelease(wf);
    ASSERT_RC(0, KDirectoryOpenFileWrite(dir_, &wf, true, "f"));
    EXPECT_EQ(ReadAt(wf, 0, 3), "abc");
    KFileRelease(wf);

    // A file opened here lives on after its directory goes.
    ASSERT_RC(0, KDirectoryOpenFileRead(dir_, &rf, "f"));
    KDirectoryRelease(dir_);
    // Keeps TearDown from releasing the same directory twice.
    dir_ = nullptr;
    EXPECT_EQ(ReadAt(rf, 1, 2), "bc");
    KFileRelease(rf);
}

TEST_F(SysFileTest, FileWithoutWriteBits) {
    if (RunningAsRoot()) GTEST_SKIP() << "root ignores permission bits";
    tree_.Write("ro", "x");
    std::filesystem::permissions(tree_.path() / "ro", std::filesystem::perms::owner_read);
    KFile *wf = nullptr;
    // The file exists, yet opening it for writing reports it as not found. All three attempts must
    // leave its contents alone.
    EXPECT_RC(D(rcCreating, rcPath, rcNotFound), KDirectoryOpenFileWrite(dir_, &wf, false, "ro"));
    EXPECT_RC(D(rcCreating, rcNoObj, rcUnknown),
              KDirectoryCreateFile(dir_, &wf, false, 0664, kcmInit, "ro"));
    EXPECT_RC(D(rcUpdating, rcPath, rcIncorrect), KDirectorySetFileSize(dir_, 0, "ro"));
    EXPECT_EQ(Contents("ro"), "x");
}

TEST_F(SysFileTest, SetFileSizeMakesAMissingFile) {
    ASSERT_RC(0, KDirectorySetFileSize(dir_, 3, "new"));
    EXPECT_EQ(Contents("new"), std::string(3, '\0'));
    tree_.Write("f", "abcdef");
    ASSERT_RC(0, KDirectorySetFileSize(dir_, 2, "f"));
    EXPECT_EQ(Contents("f"), "ab");
}

TEST(SysFileMake, RefusesBadHandlesAndWrapsStandardOnes) {
    // A non-null start value, never dereferenced, shows that a failed call resets the pointer.
    KFile *f = reinterpret_cast<KFile *>(1);
    // Both arguments are bad here, and the null result pointer is the one reported.
    EXPECT_RC(F(rcConstructing, rcSelf, rcNull),
              KSysFileMake(nullptr, INVALID_HANDLE_VALUE, true, false));
    EXPECT_RC(F(rcConstructing, rcFileDesc, rcInvalid),
              KSysFileMake(&f, INVALID_HANDLE_VALUE, true, false));
    EXPECT_EQ(f, nullptr);
    uint64_t not_a_handle[8] = {};  // no handle record: no magic word
    EXPECT_RC(F(rcConstructing, rcFileDesc, rcUnknown),
              KSysFileMake(&f, not_a_handle, true, false));

    const KFile *in = nullptr;
    KFile *out = nullptr, *err = nullptr;
    ASSERT_RC(0, KFileMakeStdIn(&in));
    ASSERT_RC(0, KFileMakeStdOut(&out));
    ASSERT_RC(0, KFileMakeStdErr(&err));
    EXPECT_EQ(in->read_enabled, 1);
    EXPECT_EQ(in->write_enabled, 0);
    EXPECT_EQ(out->write_enabled, 1);
    EXPECT_EQ(err->read_enabled, 0);
    // Releasing them leaves the process's handles open.
    KFileRelease(in);
    KFileRelease(out);
    KFileRelease(err);
    // Wrapping the handle again after the release succeeds only if the release left it open.
    ASSERT_RC(0, KFileMakeStdErr(&err));
    EXPECT_NE(GetFileType(GetStdHandle(STD_ERROR_HANDLE)), FILE_TYPE_UNKNOWN);
    KFileRelease(err);
}

}  // namespace
