// The buffered file over a file in memory: where its two windows go, what
// it asks of its source (always forward, never skipping), and the bytes it
// hands out at the edges of windows and of the file.
#include "fs/buffered_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/wrapper_test_util.h"
#include "testsupport/rc_expect.h"

namespace {

class BufFileTest : public ::testing::Test {
protected:
    void Open(size_t size, size_t buffer_size = 4096) {
        src_ = MemFile::Make(RandomBytes(size, static_cast<uint32_t>(size)));
        plain_ = *src_->bytes;
        ASSERT_RC(0, KBufFileMake(&f_, &src_->dad, buffer_size));
    }
    void TearDown() override { EXPECT_RC(0, KFileRelease(f_)); }

    const KBufFile *Buf() const { return reinterpret_cast<const KBufFile *>(f_); }
    std::pair<uint64_t, uint64_t> Window(bool next) const {
        const KBufWindow &w = Buf()->window[next ? 1 - Buf()->current : Buf()->current];
        return {w.start, w.end};
    }
    // The source was read from 0 on, each read where the last one ended,
    // until its end was found.
    void ExpectForwardReads() const {
        uint64_t at = 0;
        for (auto [pos, size] : *src_->reads) {
            EXPECT_TRUE(pos == at || at == plain_.size()) << pos << " after " << at;
            at = std::min<uint64_t>(pos + size, plain_.size());
        }
    }
    // Reads n bytes at pos and checks them against the source.
    void ExpectRead(uint64_t pos, size_t n) {
        SCOPED_TRACE(testing::Message() << "read " << n << " at " << pos);
        std::vector<char> buf(n + 1);
        size_t got = 1;
        ASSERT_RC(0, KFileRead(f_, pos, buf.data(), n, &got));
        size_t want = pos >= plain_.size() ? 0 : std::min<uint64_t>(n, plain_.size() - pos);
        ASSERT_EQ(got, want);
        EXPECT_TRUE(std::string(buf.data(), got) ==
                    plain_.substr(std::min<uint64_t>(pos, plain_.size()), got));
    }

    MemFile *src_ = nullptr;
    std::string plain_;
    const KFile *f_ = nullptr;
};

TEST_F(BufFileTest, FarReadWalksTheWindowsForward) {
    Open(30000);
    ExpectRead(20000, 100);
    ExpectForwardReads();
    EXPECT_EQ(Window(false), std::make_pair(uint64_t{12288}, uint64_t{16384}));
    EXPECT_EQ(Window(true), std::make_pair(uint64_t{16384}, uint64_t{20480}));
    // Anywhere in the current window is still readable, before it is not.
    ExpectRead(12288, 5000);
    char c;
    size_t got = 9;
    EXPECT_RC(RC(rcFS, rcFile, rcReading, rcOffset, rcOutofrange),
              KFileRead(f_, 12287, &c, 1, &got));
    ExpectForwardReads();
}

TEST_F(BufFileTest, LongReadGoesStraightToTheCaller) {
    Open(30000);
    ExpectRead(0, 10000);
    ASSERT_EQ(src_->reads->size(), 3u);
    EXPECT_EQ(src_->reads->back(), std::make_pair(uint64_t{8192}, size_t{1808}));
    EXPECT_EQ(Window(false), std::make_pair(uint64_t{4096}, uint64_t{8192}));
    EXPECT_EQ(Window(true), std::make_pair(uint64_t{8192}, uint64_t{12288}));
    // The bytes read past the windows were kept.
    ExpectRead(9000, 1000);
    EXPECT_EQ(src_->reads->size(), 3u);
    // A read beyond both windows and the next B bytes leaves the last B in
    // the current window.
    ExpectRead(10000, 15000);
    EXPECT_EQ(Window(false), std::make_pair(uint64_t{25000 - 4096}, uint64_t{25000}));
    ExpectRead(25000 - 4096, 10);
    ExpectForwardReads();
}

TEST_F(BufFileTest, EdgesOfTheFile) {
    Open(10000);
    ExpectRead(9990, 100);
    ExpectRead(10000, 5);
    ExpectRead(50000, 5);
    ExpectRead(uint64_t{1} << 62, 5);
    ExpectRead(UINT64_MAX - 2, 2);
    ExpectForwardReads();
    uint64_t size = 0;
    EXPECT_RC(0, KFileSize(f_, &size));
    EXPECT_EQ(size, 10000u);
}

TEST_F(BufFileTest, ForwardReadsOfEverySizeMatchTheSource) {
    Open(200000, 5000);
    EXPECT_EQ(Buf()->buffer_size, 8192u);
    std::mt19937 gen(3);
    uint64_t pos = 0;
    while (pos < 210000) {
        size_t n = gen() % 3 == 0 ? gen() % 30000 : gen() % 300;
        ExpectRead(pos, n);
        // Step back inside the current window now and then.
        uint64_t start = Window(false).first;
        pos = gen() % 4 == 0 ? start + gen() % (pos - start + 1) : pos + n;
    }
    ExpectForwardReads();
}

TEST(BufFileMakeTest, BufferSizeIsAPowerOfTwo) {
    const struct {
        size_t asked, size;
    } cases[] = {{0, 4096},    {1, 4096},      {4096, 4096},
                 {4097, 8192}, {65536, 65536}, {100000, 131072}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.asked);
        const KFile *f = nullptr;
        ASSERT_RC(0, KBufFileMake(&f, &MemFile::Make()->dad, c.asked));
        EXPECT_EQ(reinterpret_cast<const KBufFile *>(f)->buffer_size, c.size);
        EXPECT_RC(0, KFileRelease(f));
    }
    const KFile *f = nullptr;
    const KFile *src = &MemFile::Make()->dad;
    EXPECT_RC(RC(rcFS, rcFile, rcConstructing, rcMemory, rcExhausted),
              KBufFileMake(&f, src, SIZE_MAX));
    EXPECT_RC(RC(rcFS, rcFile, rcConstructing, rcParam, rcNull), KBufFileMake(&f, nullptr, 0));
    KFileRelease(src);
}

}  // namespace
