// Both checksum file families against coreutils: md5sum for MD5, and cksum
// for CRC-32, which prints the complement of the CRC from 0 over the data
// followed by its length, least significant byte first, up to its last
// non-zero byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fs/arc_test_fixture.h"
#include "fs/checksum_list.h"
#include "fs/checksum_test_fixture.h"
#include "fs/crc32_file.h"
#include "fs/md5_file.h"
#include "runtime/crc32.h"
#include "runtime/md5.h"
#include "testsupport/rc_expect.h"
#include "testsupport/stored_bytes.h"

namespace {

// Fixes the module and target parts of the code, so the expected results below differ only in
// context, object and state.
RC FileRC(uint32_t ctx, uint32_t obj, uint32_t state) {
    return RC(rcFS, rcFile, ctx, obj, state);
}

// Checks the length before it writes anything, so text that is not exactly 2 * n digits leaves out
// untouched. Each pair of digits makes one byte, so "0a1f" with n = 2 gives 0x0a, 0x1f.
bool FromHex(const std::string &hex, uint8_t *out, size_t n) {
    if (hex.size() != 2 * n) return false;
    for (size_t i = 0; i < n; ++i) out[i] = uint8_t(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return true;
}

// Digests are handled as lower-case hex text here, as the tools print them.
struct Md5Kind {
    // The typed tests reach a family through these names alone, so Md5Kind and Crc32Kind must
    // offer the same set with the same signatures.
    typedef KMD5SumList List;
    // 8 bytes of magic, 4 of order word, 8 of count, 16 of state and a 64-byte block.
    static constexpr size_t kTrailer = 100;
    static constexpr const char *kMagic = "MD5CNTXT";
    static constexpr const char *kAppendName = "append-mode MD5 file";
    static std::string ToolCommand(const std::string &name) { return "md5sum -b '" + name + "'"; }
    // md5sum starts its line with the 32 digits, so the file name after them is ignored. The size
    // is taken only to match Crc32Kind, whose tool mixes it in.
    static bool ToolAgrees(const std::string &out, const std::string &hex, size_t) {
        return out.substr(0, 32) == hex;
    }
    static RC MakeRead(const KFile **f, const KFile *file, const std::string &hex) {
        uint8_t d[16] = {};
        FromHex(hex, d, 16);
        return KMD5FileMakeRead(f, file, d);
    }
    static RC MakeReadSum(const KFile **f, const KFile *file, List *l, const char *p) {
        return KMD5FileMakeReadSum(f, file, l, p);
    }
    static RC MakeWrite(KFile **f, KFile *file, List *l, const char *p) {
        return KMD5FileMakeWrite(f, file, l, p);
    }
    static RC MakeAppend(KFile **f, KFile *file, List *l, const char *p) {
        return KMD5FileMakeAppend(f, file, l, p);
    }
    static RC ListUpdate(List **l, KFile *file) { return KMD5SumListMakeUpdate(l, file); }
    static RC ListRead(List **l, const KFile *file) { return KMD5SumListMakeRead(l, file); }
    static RC ListRelease(List *l) { return KMD5SumListRelease(l); }
    static RC ListFind(List *l, const char *path, std::string *hex, bool *binary) {
        uint8_t d[16];
        RC rc = KMD5SumListFind(l, path, d, binary);
        *hex = Hex(d, 16);
        return rc;
    }
};

struct Crc32Kind {
    typedef KCRC32SumList List;
    // 8 bytes of magic, 4 of order word and 4 of running CRC.
    static constexpr size_t kTrailer = 16;
    static constexpr const char *kMagic = "CRC32CTX";
    static constexpr const char *kAppendName = "append-mode CRC32 file";
    static std::string ToolCommand(const std::string &name) { return "cksum '" + name + "'"; }
    // Carries the recorded CRC on over the length bytes and complements it, which turns our digest
    // into the number cksum prints.
    static bool ToolAgrees(const std::string &out, const std::string &hex, size_t size) {
        unsigned long cksum = 0;
        if (sscanf(out.c_str(), "%lu", &cksum) != 1) return false;
        uint32_t crc = uint32_t(std::stoul(hex, nullptr, 16));
        // A size of 300 (0x012c) feeds 0x2c and then 0x01. A size of 0 feeds nothing, so empty
        // data compares as the complement of the CRC alone.
        for (uint64_t n = size; n != 0; n >>= 8) {
            const uint8_t low = uint8_t(n);
            crc = Crc32Update(crc, &low, 1);
        }
        return uint32_t(~crc) == cksum;
    }
    static RC MakeRead(const KFile **f, const KFile *file, const std::string &hex) {
        return KCRC32FileMakeRead(f, file, uint32_t(std::stoul(hex, nullptr, 16)));
    }
    static RC MakeReadSum(const KFile **f, const KFile *file, List *l, const char *p) {
        return KCRC32FileMakeReadSum(f, file, l, p);
    }
    static RC MakeWrite(KFile **f, KFile *file, List *l, const char *p) {
        return KCRC32FileMakeWrite(f, file, l, p);
    }
    static RC MakeAppend(KFile **f, KFile *file, List *l, const char *p) {
        return KCRC32FileMakeAppend(f, file, l, p);
    }
    static RC ListUpdate(List **l, KFile *file) { return KCRC32SumListMakeUpdate(l, file); }
    static RC ListRead(List **l, const KFile *file) { return KCRC32SumListMakeRead(l, file); }
    static RC ListRelease(List *l) { return KCRC32SumListRelease(l); }
    static RC ListFind(List *l, const char *path, std::string *hex, bool *binary) {
        uint32_t crc = 0;
        RC rc = KCRC32SumListFind(l, path, &crc, binary);
        // Eight digits and the terminator. The zero padding keeps the text at a fixed width, so
        // digests can be compared as strings.
        char text[9];
        snprintf(text, sizeof text, "%08x", crc);
        *hex = text;
        return rc;
    }
};

// Runs one set of tests over either family. All checksum files of a test record into one list kept
// on the file "sums", which is made when first asked for and released in TearDown.
template <class K>
class ChecksumFileTest : public ChecksumTest {
protected:
    typedef typename K::List List;

    void TearDown() override {
        // Tests that never call List_() have no list to release. The list goes before the base
        // class tears down its own part.
        if (list_ != nullptr) {
            EXPECT_RC(0, K::ListRelease(list_));
        }
        ChecksumTest::TearDown();
    }
    // The digest the outside tool gives for data, checked against hex.
    bool ToolAgrees(const std::string &data, const std::string &hex) {
        tree_.Write("oracle", data);
        int status = 0;
        const std::string out = Run(K::ToolCommand("oracle"), &status);
        EXPECT_EQ(status, 0) << out;
        return K::ToolAgrees(out, hex, data.size());
    }
    // A digest of data found by recording it through a read-sum file.
    std::string DigestOf(const std::string &data) {
        tree_.Write("digested", data);
        const KFile *f = nullptr;
        // On success the maker takes over the reference to the file beneath, which is why the
        // opened file is not released separately.
        EXPECT_RC(0, K::MakeReadSum(&f, OpenRead("digested"), List_(), "digested"));
        EXPECT_RC(0, KFileRelease(f));
        return Recorded("digested");
    }
    List *List_() {
        if (list_ == nullptr) {
            KFile *f = OpenUpdate("sums");
            EXPECT_RC(0, K::ListUpdate(&list_, f));
            // Unlike the checksum file makers, the list maker leaves the caller's reference with
            // the caller, so it is dropped here while the list goes on working.
            KFileRelease(f);
        }
        return list_;
    }
    std::string Recorded(const char *path) {
        std::string hex;
        bool binary = false;
        EXPECT_RC(0, K::ListFind(List_(), path, &hex, &binary)) << path;
        // The checksum files record their entries as binary, the ones marked with '*' in the sums
        // file.
        EXPECT_TRUE(binary);
        return hex;
    }
    // Reads the whole file in pieces; the RC of the read that ended it.
    RC ReadToEnd(const KFile *f, size_t piece, std::string *got) {
        std::string buffer(piece, 0);
        for (;;) {
            size_t n = 0;
            RC rc = KFileRead(f, got->size(), buffer.data(), piece, &n);
            if (rc != 0 || n == 0) return rc;
            got->append(buffer, 0, n);
        }
    }

    // Null until List_() first runs.
    List *list_ = nullptr;
};

typedef ::testing::Types<Md5Kind, Crc32Kind> Kinds;
// Each TYPED_TEST below runs once per kind. The fixture is a dependent base there, so its members
// have to be reached through this->.
TYPED_TEST_SUITE(ChecksumFileTest, Kinds);

TYPED_TEST(ChecksumFileTest, ReadSumAgreesWithTool) {
    // For cksum these sizes add zero, one, two and three length bytes: 32773 is 0x8005 and 200003
    // is 0x030d43.
    const size_t sizes[] = {0, 1, 32768 + 5, 200003};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string data = this->RandomText(size, uint32_t(size));
        const std::string hex = this->DigestOf(data);
        EXPECT_TRUE(this->ToolAgrees(data, hex)) << hex;
    }
}

TYPED_TEST(ChecksumFileTest, ReadCheckComparesAtTheEnd) {
    const std::string data = this->RandomText(70001, 7);
    const std::string good = this->DigestOf(data);
    std::string bad = good;
    // Changes one digit to another valid one, so the digest still parses but cannot match.
    bad[0] = bad[0] == '0' ? '1' : '0';
    this->tree_.Write("data", data);
    for (const std::string &expected : {good, bad}) {
        const KFile *f = nullptr;
        ASSERT_RC(0, TypeParam::MakeRead(&f, this->OpenRead("data"), expected));
        std::string got;
        // A mismatch is reported only by the read that finds the end, never by one that returns
        // data. With pieces of 4093, 17 full reads and one of 420 bytes succeed, and the 19th,
        // which gives no bytes, brings the verdict. That is why got equals data even for the bad
        // digest.
        const RC end = expected == good ? 0 : FileRC(rcReading, rcFile, rcCorrupt);
        EXPECT_RC(end, this->ReadToEnd(f, 4093, &got));
        EXPECT_EQ(got, data);
        // Every later read at the end says the same; reads before it pass through.
        char c;
        // Starts at 1 so that the check for 0 shows the read set the count, even when it fails.
        size_t n = 1;
        EXPECT_RC(end, KFileRead(f, data.size(), &c, 1, &n));
        EXPECT_EQ(n, 0u);
        // A bad verdict does not spoil the file: data before the end can still be read.
        EXPECT_RC(0, KFileRead(f, 5, &c, 1, &n));
        EXPECT_EQ(c, data[5]);
        EXPECT_RC(0, KFileRelease(f));
    }
}

// Reads ahead of the digest digest the gap first; reads behind it and the
// part of a read before it pass through.
TYPED_TEST(ChecksumFileTest, ReadsOutOfOrder) {
    const std::string data = this->RandomText(100000, 9);
    const std::string good = this->DigestOf(data);
    this->tree_.Write("data", data);
    const KFile *f = nullptr;
    ASSERT_RC(0, TypeParam::MakeRead(&f, this->OpenRead("data"), good));
    // The digest position moves as follows. 70000+10 digests the gap from 0 and reaches 70010;
    // 0+100 lies behind it and changes nothing; 69990+40 adds only its last 20 bytes, to 70030;
    // 1000+20 lies behind again; 99990+100 digests the gap and the last 10 bytes, to 100000; the
    // read at 200000 finds the end and gets the verdict.
    struct Piece {
        uint64_t pos;
        size_t size;
    } pieces[] = {{70000, 10}, {0, 100}, {69990, 40}, {1000, 20}, {99990, 100}, {200000, 5}};
    for (const Piece &p : pieces) {
        std::string buffer(p.size, 0);
        size_t n = 0;
        EXPECT_RC(0, KFileRead(f, p.pos, buffer.data(), p.size, &n)) << p.pos;
        // substr cuts the piece at 99990 down to the 10 bytes that exist, but throws for a start
        // past the end, so that case is handled apart.
        const std::string want = p.pos < data.size() ? data.substr(p.pos, p.size) : "";
        EXPECT_EQ(buffer.substr(0, n), want) << p.pos;
    }
    char c;
    size_t n = 0;
    // Success here means each byte went into the digest exactly once and in order, whatever order
    // the reads came in.
    EXPECT_RC(0, KFileRead(f, data.size(), &c, 1, &n));
    EXPECT_RC(0, KFileRelease(f));

    // Read past the end first: the gap runs out and the read gives nothing.
    std::string bad = good;
    bad[1] = bad[1] == 'f' ? 'e' : 'f';
    ASSERT_RC(0, TypeParam::MakeRead(&f, this->OpenRead("data"), bad));
    // No earlier read has advanced this digest, so this one call must take in all 100000 bytes
    // before it can tell that they do not match.
    EXPECT_RC(FileRC(rcReading, rcFile, rcCorrupt), KFileRead(f, data.size() + 10, &c, 1, &n));
    EXPECT_EQ(n, 0u);
    EXPECT_RC(0, KFileRelease(f));
}

TYPED_TEST(ChecksumFileTest, ReadSumRecordsOnRelease) {
    const std::string data = this->RandomText(150000, 3);
    this->tree_.Write("data", data);
    const KFile *f = nullptr;
    ASSERT_RC(0, TypeParam::MakeReadSum(&f, this->OpenRead("data"), this->List_(), "data"));
    char head[10];
    size_t n = 0;
    // Only 10 bytes are read by the caller; the other 149990 are left for the release to digest.
    ASSERT_RC(0, KFileRead(f, 0, head, sizeof head, &n));
    std::string hex;
    bool binary = false;
    // The path must not appear in the list while the file is open, as the digest so far covers
    // only part of the data.
    EXPECT_RC(FileRC(rcAccessing, rcPath, rcNotFound),
              TypeParam::ListFind(this->List_(), "data", &hex, &binary));
    EXPECT_RC(0, KFileRelease(f));
    EXPECT_TRUE(this->ToolAgrees(data, this->Recorded("data")));
}

TYPED_TEST(ChecksumFileTest, WriteRecordsAndCutsTheFile) {
    // Longer than the data to come, so that stale bytes would be left at the end if the release
    // did not cut the file.
    this->tree_.Write("out", std::string(300000, 'x'));
    const std::string data = this->RandomText(100000, 5);
    KFile *f = nullptr;
    ASSERT_RC(0, TypeParam::MakeWrite(&f, this->OpenUpdate("out"), this->List_(), "out"));
    size_t n = 0;
    // Writes must start exactly where the digest stands, here 0. The refused write leaves that
    // position alone, as the loop below still starts at 0.
    EXPECT_RC(FileRC(rcWriting, rcParam, rcInvalid), KFileWrite(f, 1, data.data(), 10, &n));
    // Twelve writes of 7777 bytes reach 93324, and the last one carries the remaining 6676.
    for (size_t at = 0; at < data.size(); at += 7777) {
        ASSERT_RC(
            0, KFileWrite(f, at, data.data() + at, std::min<size_t>(7777, data.size() - at), &n));
        ASSERT_EQ(n, std::min<size_t>(7777, data.size() - at));
    }
    uint64_t size = 0;
    EXPECT_RC(0, KFileSize(f, &size));
    EXPECT_EQ(size, 300000u);  // the file beneath, until the release cuts it
    EXPECT_RC(0, KFileRelease(f));
    EXPECT_EQ(this->ReadAll("out"), data);
    EXPECT_TRUE(this->ToolAgrees(data, this->Recorded("out")));
}

TYPED_TEST(ChecksumFileTest, WriteSizeAndSlots) {
    KFile *f = nullptr;
    ASSERT_RC(0, TypeParam::MakeWrite(&f, this->OpenUpdate("out"), this->List_(), "out"));
    size_t n = 0;
    ASSERT_RC(0, KFileWrite(f, 0, "discarded", 9, &n));
    // Setting the size the file already has is accepted and changes nothing.
    EXPECT_RC(0, KFileSetSize(f, 9));
    // A digest cannot be wound back to an earlier byte, so cutting to a size between 0 and the
    // current one is refused.
    EXPECT_RC(FileRC(rcUpdating, rcFunction, rcUnsupported), KFileSetSize(f, 4));
    EXPECT_RC(0, KFileSetSize(f, 0));  // empties and starts over
    ASSERT_RC(0, KFileWrite(f, 0, "kept", 4, &n));
    EXPECT_RC(FileRC(rcAccessing, rcFunction, rcUnsupported), KFileRandomAccess(f));
    EXPECT_EQ(KFileType(f), uint32_t(kfdInvalid));
    char back[4];
    EXPECT_RC(0, KFileRead(f, 0, back, 4, &n));  // read through, not digested
    EXPECT_EQ(std::string(back, n), "kept");
    EXPECT_RC(0, KFileRelease(f));
    EXPECT_EQ(this->ReadAll("out"), "kept");
    // The digests would differ if any of "discarded" had stayed in the running state after the
    // size was set to 0.
    EXPECT_EQ(this->Recorded("out"), this->DigestOf("kept"));

    const KFile *r = nullptr;
    ASSERT_RC(0, TypeParam::MakeRead(&r, this->OpenRead("out"), this->Recorded("out")));
    // The cast gives access to the write and set_size slots of a file that was handed out as
    // const, to check that they refuse by themselves.
    KFile *rw = const_cast<KFile *>(r);
    EXPECT_RC(FileRC(rcReading, rcFile, rcReadonly), rw->vt->write(rw, 0, "x", 1, &n));
    EXPECT_RC(FileRC(rcUpdating, rcFunction, rcUnsupported), rw->vt->set_size(rw, 0));
    EXPECT_RC(0, KFileRandomAccess(r));
    EXPECT_EQ(KFileType(r), uint32_t(kfdFile));
    // Starts at 9 to show that the offset is set to 0 even though no system file is returned.
    uint64_t offset = 9;
    EXPECT_EQ(KFileGetSysFile(r, &offset), nullptr);
    EXPECT_EQ(offset, 0u);
    EXPECT_RC(0, KFileRelease(r));
}

// Appending in three sessions records what writing it all at once does, and
// leaves the data followed by the trailer.
TYPED_TEST(ChecksumFileTest, AppendContinuesTheDigest) {
    const std::string data = this->RandomText(90000, 11);
    // Session i appends the bytes from cuts[i] up to cuts[i + 1]: 40000 bytes, then a single byte,
    // then 49999.
    const size_t cuts[] = {0, 40000, 40001, 90000};
    for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
        KFile *f = nullptr;
        ASSERT_RC(0, TypeParam::MakeAppend(&f, this->OpenUpdate("log"), this->List_(), "log"));
        uint64_t size = 1;
        ASSERT_RC(0, KFileSize(f, &size));
        // The reported size leaves out the trailer stored by the session before, so it is also the
        // position where the next write must start. In the first session the file is still empty
        // and needs no trailer.
        ASSERT_EQ(size, cuts[i]);
        size_t n = 0;
        ASSERT_RC(0, KFileWrite(f, cuts[i], data.data() + cuts[i], cuts[i + 1] - cuts[i], &n));
        ASSERT_RC(0, KFileRelease(f));
    }
    const std::string stored = this->ReadAll("log");
    // Only one trailer remains after three sessions; the earlier ones must not be left between the
    // pieces of data.
    ASSERT_EQ(stored.size(), data.size() + TypeParam::kTrailer);
    EXPECT_EQ(stored.substr(0, data.size()), data);
    // The order word as this machine writes it. The trailer tests at the end use "6100", the same
    // four bytes reversed.
    EXPECT_EQ(stored.substr(data.size(), 12), std::string(TypeParam::kMagic) + "0016");
    const std::string appended = this->Recorded("log");
    EXPECT_TRUE(this->ToolAgrees(data, appended));

    KFile *w = nullptr;
    ASSERT_RC(0, TypeParam::MakeWrite(&w, this->OpenUpdate("whole"), this->List_(), "whole"));
    size_t n = 0;
    ASSERT_RC(0, KFileWrite(w, 0, data.data(), data.size(), &n));
    ASSERT_RC(0, KFileRelease(w));
    EXPECT_EQ(this->Recorded("whole"), appended);
}

TYPED_TEST(ChecksumFileTest, AppendTrailerErrors) {
    const size_t t = TypeParam::kTrailer;
    const std::string data = "some data";
    // An empty file is a valid start for appending, but one with data must end in a complete
    // trailer. Too few bytes or a wrong magic mean it is not such a file (incorrect). A right
    // magic with an order word that is neither "0016" nor "6100" means a damaged one (corrupt).
    const struct {
        const char *name;
        std::string bytes;
        RC rc;
        const char *logged;
    } cases[] = {
        {"shorter than a trailer", std::string(t / 2, 'z'),
         FileRC(rcConstructing, rcFile, rcIncorrect), "err: file incorrect"},
        {"bad magic", data + std::string(t, 'z'), FileRC(rcConstructing, rcFile, rcIncorrect),
         "err: file incorrect"},
        {"bad order word", data + TypeParam::kMagic + "0061" + std::string(t - 12, 0),
         FileRC(rcConstructing, rcFile, rcCorrupt), "err: file corrupt"},
    };
    const std::string tail = std::string(" while constructing file within file system module - ") +
                             TypeParam::kAppendName + "\n";
    // The text after the timestamp.
    auto logged = [](const std::string &line) { return line.substr(line.find(' ') + 3); };
    const LogLevel saved = LogGetLevel();
    Capture log;
    // The writer now points at the local log, so it has to be reset before the test returns.
    // Between here and the reset only EXPECT checks are used, since a failing ASSERT would return
    // early and leave the pointer behind.
    LogLibWriterSet(CaptureWrite, &log);
    LogSetLevel(LogLevelInfo);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The comparison is with the whole captured text, so each failure must log exactly one
        // line and nothing may be left from the case before.
        log.text.clear();
        this->tree_.Write("bad", c.bytes);
        KFile *under = this->OpenUpdate("bad");
        KFile *f = nullptr;
        EXPECT_RC(c.rc, TypeParam::MakeAppend(&f, under, this->List_(), "bad"));
        EXPECT_EQ(f, nullptr);
        KFileRelease(under);  // a failed maker leaves the reference with us
        EXPECT_EQ(logged(log.text), c.logged + tail);
    }
    log.text.clear();
    KFile *f = nullptr;
    EXPECT_RC(FileRC(rcConstructing, rcFile, rcNull),
              TypeParam::MakeAppend(&f, nullptr, this->List_(), "x"));
    // A missing file is logged at the "int" level, while a bad trailer is logged as "err".
    EXPECT_EQ(logged(log.text), "int: file NULL" + tail);
    LogLibWriterSet(nullptr, nullptr);
    LogSetLevel(saved);
}

TYPED_TEST(ChecksumFileTest, MakerArgumentErrors) {
    this->tree_.Write("ro", "x");
    const KFile *ro = this->OpenRead("ro");
    KFile *wo = nullptr;
    // Without the update flag the handle can only write, which the makers that need to read must
    // refuse.
    ASSERT_RC(0, KDirectoryOpenFileWrite(this->dir_, &wo, false, "ro"));
    KFile *rw = this->OpenUpdate("rw");
    this->tree_.Write("no sums", "");
    const KFile *no_sums = this->OpenRead("no sums");
    typename TypeParam::List *read_list = nullptr;
    ASSERT_RC(0, TypeParam::ListRead(&read_list, no_sums));
    KFileRelease(no_sums);
    typename TypeParam::List *list = this->List_();
    // The trailer size tells the kinds apart: MD5 needs 32 digits, CRC-32 needs 8. The value is
    // never compared, as every maker given it fails.
    const std::string hex =
        Md5Kind::kTrailer == TypeParam::kTrailer ? std::string(32, '0') : "00000000";
    const KFile *cf = nullptr;
    KFile *f = nullptr;
    // The makers run while this array is being filled, so all the calls are over before the loop
    // checks the first result.
    const struct {
        const char *name;
        RC actual;
        RC expected;
    } cases[] = {
        {"read, out NULL", TypeParam::MakeRead(nullptr, ro, hex),
         FileRC(rcConstructing, rcParam, rcNull)},
        {"read, file NULL", TypeParam::MakeRead(&cf, nullptr, hex),
         FileRC(rcConstructing, rcFile, rcNull)},
        {"read, write-only", TypeParam::MakeRead(&cf, wo, hex),
         FileRC(rcConstructing, rcFile, rcNoPerm)},
        {"sum, write-only", TypeParam::MakeReadSum(&cf, wo, list, "p"),
         FileRC(rcConstructing, rcFile, rcNoPerm)},
        {"sum, read list", TypeParam::MakeReadSum(&cf, ro, read_list, "p"),
         FileRC(rcConstructing, rcFile, rcReadonly)},
        {"sum, path NULL", TypeParam::MakeReadSum(&cf, ro, list, nullptr),
         FileRC(rcConstructing, rcPath, rcNull)},
        {"sum, path empty", TypeParam::MakeReadSum(&cf, ro, list, ""),
         FileRC(rcConstructing, rcPath, rcEmpty)},
        {"write, read-only", TypeParam::MakeWrite(&f, const_cast<KFile *>(ro), list, "p"),
         FileRC(rcConstructing, rcFile, rcReadonly)},
        {"write, file NULL", TypeParam::MakeWrite(&f, nullptr, list, "p"),
         FileRC(rcConstructing, rcFile, rcNull)},
        {"write, read list", TypeParam::MakeWrite(&f, rw, read_list, "p"),
         FileRC(rcConstructing, rcFile, rcReadonly)},
        {"append, out NULL", TypeParam::MakeAppend(nullptr, rw, list, "p"),
         FileRC(rcConstructing, rcParam, rcNull)},
        {"append, path empty", TypeParam::MakeAppend(&f, rw, list, ""),
         FileRC(rcConstructing, rcPath, rcEmpty)},
    };
    for (const auto &c : cases) EXPECT_RC(c.actual, c.expected) << c.name;
    // No failed maker may have set its output. The references to ro, wo and rw are also still
    // ours, so they are released below.
    EXPECT_EQ(cf, nullptr);
    EXPECT_EQ(f, nullptr);
    EXPECT_RC(0, TypeParam::ListRelease(read_list));
    KFileRelease(ro);
    KFileRelease(wo);
    KFileRelease(rw);
}

// A file in memory whose reads and writes fail on demand.
struct FlakyFile {
    // Must stay the first member, because Of() turns a KFile pointer straight into a FlakyFile
    // pointer.
    KFile dad;
    std::string data;
    // Affects Read and Write only; Size and SetSize go on working while it is set.
    bool fail = false;

    static FlakyFile *Of(const KFile *f) {
        return reinterpret_cast<FlakyFile *>(const_cast<KFile *>(f));
    }
    static RC Whack(KFile *f) {
        // The object frees itself when its last reference goes, so it must be created with new.
        delete Of(f);
        return 0;
    }
    static KSysFile *SysFile(const KFile *, uint64_t *) { return nullptr; }
    static RC RandomAccess(const KFile *) { return 0; }
    static RC Size(const KFile *f, uint64_t *size) {
        *size = Of(f)->data.size();
        return 0;
    }
    static RC SetSize(KFile *f, uint64_t size) {
        Of(f)->data.resize(size);
        return 0;
    }
    static RC Read(const KFile *f, uint64_t pos, void *buffer, size_t bsize, size_t *num_read) {
        const FlakyFile *self = Of(f);
        if (self->fail) return FileRC(rcReading, rcTransfer, rcIncomplete);
        *num_read = pos < self->data.size() ? std::min<size_t>(bsize, self->data.size() - pos) : 0;
        if (*num_read != 0) memcpy(buffer, self->data.data() + pos, *num_read);
        return 0;
    }
    static RC Write(KFile *f, uint64_t pos, const void *buffer, size_t size, size_t *num_writ) {
        FlakyFile *self = Of(f);
        if (self->fail) return FileRC(rcWriting, rcTransfer, rcIncomplete);
        // Grows the data but never shrinks it; a write past the end leaves zero bytes in the gap.
        if (self->data.size() < pos + size) self->data.resize(pos + size);
        memcpy(self->data.data() + pos, buffer, size);
        *num_writ = size;
        return 0;
    }
    static uint32_t Type(const KFile *) { return kfdFile; }
};
// The entries are matched by position, so they must keep the order of the members of KFileMethods.
constexpr KFileMethods kFlakyMethods = {1,
                                        1,
                                        FlakyFile::Whack,
                                        FlakyFile::SysFile,
                                        FlakyFile::RandomAccess,
                                        FlakyFile::Size,
                                        FlakyFile::SetSize,
                                        FlakyFile::Read,
                                        FlakyFile::Write,
                                        FlakyFile::Type};

// A release that fails keeps the checksum file alive and able to finish later.
TYPED_TEST(ChecksumFileTest, FailedReleaseKeepsTheFile) {
    const std::string data = this->RandomText(200000, 13);
    // The two kinds of file fail at different steps: the append file cannot write its trailer, and
    // the read-sum file, from which nothing has been read yet, cannot read the data it still has
    // to digest.
    for (bool append : {false, true}) {
        SCOPED_TRACE(append ? "append" : "read-sum");
        FlakyFile *flaky = new FlakyFile;
        ASSERT_RC(0, KFileInit(&flaky->dad, &kFlakyMethods, true, true));
        const char *path = append ? "appended" : "summed";
        KFile *f = nullptr;
        const KFile *cf = nullptr;
        size_t n = 0;
        if (append) {
            ASSERT_RC(0, TypeParam::MakeAppend(&f, &flaky->dad, this->List_(), path));
            ASSERT_RC(0, KFileWrite(f, 0, data.data(), data.size(), &n));
        } else {
            flaky->data = data;
            ASSERT_RC(0, TypeParam::MakeReadSum(&cf, &flaky->dad, this->List_(), path));
            // Lets both cases go through the same release calls below.
            f = const_cast<KFile *>(cf);
        }
        flaky->fail = true;
        EXPECT_NE(KFileRelease(f), 0u);
        std::string hex;
        bool binary = false;
        // A release that failed must not have recorded a digest.
        EXPECT_RC(FileRC(rcAccessing, rcPath, rcNotFound),
                  TypeParam::ListFind(this->List_(), path, &hex, &binary));
        flaky->fail = false;
        if (append) {
            EXPECT_EQ(flaky->data, data);  // the failed trailer left nothing
        }
        // The same pointer is released again, since the failed release did not give it up. After
        // this flaky is deleted too and must not be used.
        EXPECT_RC(0, KFileRelease(f));  // the file beneath goes with it
        EXPECT_TRUE(this->ToolAgrees(data, this->Recorded(path)));
    }
}

// Trailers are read in either byte order. The bytes of a CRC-32 trailer
// written on a machine of the other order, after the data "abc":
TEST(Crc32FileTrailer, ReadsTheOtherByteOrder) {
    TempTree tree;
    KDirectory *dir = nullptr;
    ASSERT_RC(0, KSysDirMake(&dir, tree.win().c_str(), true, false));
    // The running value as the trailer stores it, without the complement that cksum applies.
    uint32_t crc = Crc32Update(0, "abc", 3);
    // The CRC goes in with its most significant byte first: 0x11223344 would be stored as 11 22 33
    // 44, where a little-endian machine writes 44 33 22 11. The order word "6100" tells the reader
    // to swap it.
    const uint8_t trailer[16] = {
        'C',
        'R',
        'C',
        '3',
        '2',
        'C',
        'T',
        'X',  // magic
        '6',
        '1',
        '0',
        '0',  // order word, seen swapped
        uint8_t(crc >> 24),
        uint8_t(crc >> 16),
        uint8_t(crc >> 8),
        uint8_t(crc),  // running CRC
    };
    // The length is given because the CRC bytes may contain a zero, which would end a C string
    // early.
    tree.Write("log", "abc" + std::string(reinterpret_cast<const char *>(trailer), 16));
    tree.Write("sums", "");
    KFile *lf = nullptr, *under = nullptr, *f = nullptr;
    ASSERT_RC(0, KDirectoryOpenFileWrite(dir, &lf, true, "sums"));
    KCRC32SumList *list = nullptr;
    ASSERT_RC(0, KCRC32SumListMakeUpdate(&list, lf));
    KFileRelease(lf);
    ASSERT_RC(0, KDirectoryOpenFileWrite(dir, &under, true, "log"));
    ASSERT_RC(0, KCRC32FileMakeAppend(&f, under, list, "log"));
    size_t n = 0;
    // Position 3 is the length of "abc" alone; the 16 trailer bytes do not count.
    ASSERT_RC(0, KFileWrite(f, 3, "def", 3, &n));
    ASSERT_RC(0, KFileRelease(f));
    uint32_t got = 0;
    ASSERT_RC(0, KCRC32SumListFind(list, "log", &got, nullptr));
    EXPECT_EQ(got, Crc32Update(0, "abcdef", 6));
    // Released before the sums file is read back, so that anything the list still has to write is
    // there.
    EXPECT_RC(0, KCRC32SumListRelease(list));
    char line[32];
    snprintf(line, sizeof line, "%08x *log\n", got);
    std::ifstream in(tree.path() / "sums");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The whole file must be this one line: eight digits, a space, the binary mark and the path.
    EXPECT_EQ(text, line);
    KDirectoryRelease(dir);
}

// The same for MD5: the 88-byte state with its count and state words swapped.
TEST(Md5FileTrailer, ReadsTheOtherByteOrder) {
    TempTree tree;
    KDirectory *dir = nullptr;
    ASSERT_RC(0, KSysDirMake(&dir, tree.win().c_str(), true, false));
    Md5State s;
    Md5Init(&s);
    // 70 bytes fill one 64-byte block and leave 6 waiting, so both the state words and the block
    // buffer matter when the digest is continued.
    const std::string head(70, 'h');
    Md5Append(&s, head.data(), head.size());
    std::string trailer = "MD5CNTXT6100";
    // Appends the four bytes of v in the opposite of this machine's order.
    auto put_swapped = [&](uint32_t v) { trailer += StoredBytes(v, 4, true); };
    put_swapped(s.count[0]);
    put_swapped(s.count[1]);
    for (uint32_t w : s.abcd) put_swapped(w);
    // The block holds plain message bytes, not words, so it is stored as it is in either byte
    // order.
    trailer.append(reinterpret_cast<const char *>(s.block), 64);
    // 12 bytes of magic and order word, 8 of count, 16 of state and 64 of block.
    ASSERT_EQ(trailer.size(), 100u);
    tree.Write("log", head + trailer);
    tree.Write("sums", "");
    KFile *lf = nullptr, *under = nullptr, *f = nullptr;
    ASSERT_RC(0, KDirectoryOpenFileWrite(dir, &lf, true, "sums"));
    KMD5SumList *list = nullptr;
    ASSERT_RC(0, KMD5SumListMakeUpdate(&list, lf));
    KFileRelease(lf);
    ASSERT_RC(0, KDirectoryOpenFileWrite(dir, &under, true, "log"));
    ASSERT_RC(0, KMD5FileMakeAppend(&f, under, list, "log"));
    size_t n = 0;
    ASSERT_RC(0, KFileWrite(f, 70, "tail", 4, &n));
    ASSERT_RC(0, KFileRelease(f));
    uint8_t got[16], want[16];
    ASSERT_RC(0, KMD5SumListFind(list, "log", got, nullptr));
    // The state is started afresh to digest all 74 bytes in one go, as the reference for the
    // continued digest.
    Md5Init(&s);
    Md5Append(&s, (head + "tail").data(), 74);
    Md5Finish(&s, want);
    EXPECT_EQ(Hex(got, 16), Hex(want, 16));
    EXPECT_RC(0, KMD5SumListRelease(list));
    KDirectoryRelease(dir);
}

}  // namespace
