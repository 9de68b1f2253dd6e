// Directories read as single-file archive images: images read back through
// the single-file archive reader, slices against the whole image, an image
// spelled out byte by byte, the open-member cache and the failures.
#include "fs/arc_image_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fs/arc_test_fixture.h"
#include "fs/fs_test_util.h"
#include "fs/toc_private.h"

using namespace arc_test;

namespace {

// Every byte of a file, in reads of chunk bytes.
std::string ReadFile(const KFile *f, size_t chunk = 65536) {
    std::string bytes;
    std::vector<char> buffer(chunk);
    // A read may stop short of the buffer, at the end of one of the image's areas, so pos moves on
    // by what came back and the loop ends on a read of nothing. With a 7-byte chunk this also
    // makes reads begin and stop in the middle of members.
    for (uint64_t pos = 0;;) {
        size_t n = 0;
        RC rc = KFileRead(f, pos, buffer.data(), buffer.size(), &n);
        EXPECT_RC(0u, rc) << RCNamesText(rc);
        if (rc != 0 || n == 0) break;
        bytes.append(buffer.data(), n);
        pos += n;
    }
    return bytes;
}

// size bytes from pos, in as many reads as it takes.
std::string ReadSlice(const KFile *f, uint64_t pos, size_t size) {
    // The 0x55 filler differs from the zeros of padding, so a read that reports bytes it did not
    // store shows up in the comparison.
    std::string bytes(size, '\x55');
    size_t done = 0;
    while (done < size) {
        size_t n = 0;
        RC rc = KFileRead(f, pos + done, &bytes[done], size - done, &n);
        EXPECT_RC(0u, rc) << RCNamesText(rc);
        if (rc != 0 || n == 0) break;
        done += n;
    }
    // Cuts off the filler that was never read, so a slice reaching past the end comes back shorter
    // than size, and one that starts there comes back empty.
    bytes.resize(done);
    return bytes;
}

// Members laid out in name order, whatever order the visit gives.
RC SortByName(const KDirectory *, Vector *paths) {
    // The comparison gets the vector's elements themselves, not pointers to them, so each void
    // pointer is already the path text.
    VectorSort(
        paths,
        [](const void *a, const void *b, void *) {
            return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
        },
        nullptr);
    return 0;
}

class TocFileTest : public ArcTest {
protected:
    // The image goes before the directory it reads from, and both go while the base class still
    // captures the log and holds cwd_.
    void TearDown() override {
        KFileRelease(file_);
        KDirectoryRelease(src_);
        ArcTest::TearDown();
    }

    // The image of the directory "src" of the test directory.
    void Make(uint32_t alignment, KArcDirPersistSort sort = nullptr) {
        // Tests call this again for each alignment, so the previous image is released first.
        // Clearing file_ at once keeps TearDown from releasing it a second time if an assertion
        // below returns early. src_ stays open across calls. A fatal assertion leaves just this
        // function, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
        KFileRelease(file_);
        file_ = nullptr;
        if (src_ == nullptr) {
            ASSERT_RC(0u, KDirectoryOpenDirRead(cwd_, &src_, false, "%s", Path("src").c_str()));
        }
        RC rc = KTocFileMakeFromDir(src_, &file_, alignment, nullptr, nullptr, sort);
        ASSERT_RC(0u, rc) << RCNamesText(rc) << "\n" << log_.text;
        ASSERT_NE(file_, nullptr);
    }
    // Valid because dad is the first member of KTocFile. The tests use it to look at the layout
    // and the open-member cache.
    const KTocFile *Image() const { return reinterpret_cast<const KTocFile *>(file_); }

    // A tree with every kind of member the image handles.
    void MakeTree() {
        // The sizes 511, 512 and 513 fall just below, on and just above the 512 alignment, 4096
        // fills the largest one exactly, and 70001 takes more than one read of 65536 bytes. The
        // links are relative, so they resolve inside src.
        Sh("mkdir -p src/d/e/f src/empty src/d/also_empty && cd src && : > zero && printf 1 > one "
           "&& "
           "head -c 511 /dev/urandom > d/b511 && head -c 512 /dev/urandom > d/b512 && "
           "head -c 513 /dev/urandom > d/e/b513 && head -c 70001 /dev/urandom > d/e/f/big && "
           "head -c 4096 /dev/urandom > d/page && printf abc > d/e/f/small && "
           "ln -s one link_to_file && ln -s d link_to_dir && "
           "chmod 0750 d && touch -d @1234567890 d/b512");
    }

    // Both are owned by the fixture. A test that fills them itself, without Make, still leaves the
    // release to TearDown.
    const KDirectory *src_ = nullptr;
    const KFile *file_ = nullptr;
};

// For each alignment, the image is read out through the KFile, saved as an ordinary file and
// opened with the archive reader. Names, bytes, offsets, dates and access bits are then held
// against the source directory, and the bytes between members against zeros.
TEST_F(TocFileTest, ImagesReadBackAsArchives) {
    MakeTree();
    // The Windows directory follows symbolic links, so a link is its target's copy.
    const char *files[] = {"zero",
                           "one",
                           "d/b511",
                           "d/b512",
                           "d/e/b513",
                           "d/e/f/big",
                           "d/page",
                           "d/e/f/small",
                           "link_to_file",
                           "link_to_dir/b511",
                           "link_to_dir/b512",
                           "link_to_dir/e/b513",
                           "link_to_dir/e/f/big",
                           "link_to_dir/page",
                           "link_to_dir/e/f/small"};
    // The empty directories own no bytes in the image, so they can come back just from the table
    // of contents.
    const char *dirs[] = {
        "d", "d/e", "d/e/f", "empty", "d/also_empty", "link_to_dir", "link_to_dir/also_empty"};
    for (uint32_t alignment : {1u, 2u, 8u, 512u, 4096u}) {
        SCOPED_TRACE(alignment);
        ASSERT_NO_FATAL_FAILURE(Make(alignment));
        std::string image = ReadFile(file_);
        uint64_t size = 0;
        ASSERT_RC(0u, KFileSize(file_, &size));
        ASSERT_EQ(image.size(), size);
        EXPECT_EQ(ReadFile(file_, 7), image);  // reads that stop mid-member agree
        EXPECT_EQ(Image()->data_offset % alignment, 0u);
        // Rounds up to a multiple of the alignment with integer division: a header size of 65 with
        // alignment 4 gives (65 + 3) / 4 * 4 = 68. Alignment 1 leaves the value as it is, and the
        // padding compared below is then empty.
        EXPECT_EQ(Image()->data_offset,
                  (Image()->header_size + alignment - 1) / alignment * alignment);
        EXPECT_EQ(image.substr(Image()->header_size, Image()->data_offset - Image()->header_size),
                  std::string(Image()->data_offset - Image()->header_size, '\0'));
        WriteHostFile(Path("image.zav"), image);

        const KDirectory *root = nullptr;
        ASSERT_RC(0u, OpenArcFile("image.zav", &root)) << log_.text;
        // Members sit at aligned offsets, the bytes between them are zeros.
        std::vector<std::pair<uint64_t, uint64_t>> ranges;
        for (const char *m : files) {
            SCOPED_TRACE(m);
            // The host read follows links as well, so for a link this is the content of its
            // target.
            std::string want = ReadHostFile(Path("src/") + m);
            EXPECT_EQ(KDirectoryPathType(root, "%s", m), uint32_t(kptFile));
            EXPECT_EQ(ReadAll(root, m), want);
            uint64_t at = 0;
            // An empty member takes up no bytes, so its position is not checked and it adds no
            // range.
            if (!want.empty()) {
                ASSERT_RC(0u, KDirectoryFileLocator(root, &at, "%s", m));
                EXPECT_EQ(at % alignment, 0u);
                // Half-open range, counted from the start of the image: the second value is the
                // first byte after the member.
                ranges.emplace_back(at, at + want.size());
            }
        }
        // The visit order decides the layout here, as no sort is given, so the ranges are put in
        // order before the gaps are walked.
        std::sort(ranges.begin(), ranges.end());
        uint64_t end = Image()->data_offset;
        for (auto [from, to] : ranges) {
            // Members may touch but not overlap, so a linked copy needs bytes of its own. The
            // check must stop the test, because from - end below is unsigned and would wrap.
            ASSERT_GE(from, end);
            EXPECT_EQ(image.substr(end, from - end), std::string(from - end, '\0'));
            end = to;
        }
        // The image ends with the last member's last byte; no padding follows it.
        EXPECT_EQ(end, size);
        for (const char *d : dirs)
            EXPECT_EQ(KDirectoryPathType(root, "%s", d), uint32_t(kptDir)) << d;
        uint64_t mtime = 0;
        EXPECT_RC(0u, KDirectoryDate(root, &mtime, "d/b512"));
        EXPECT_EQ(mtime, 1234567890u);
        uint32_t access = 0, source_access = 0;
        EXPECT_RC(0u, KDirectoryAccess(root, &access, "d"));
        EXPECT_RC(0u, KDirectoryAccess(src_, &source_access, "d"));
        // The archive shows its members as read-only: the mask clears the write bits of owner,
        // group and others, so 0750 becomes 0550.
        EXPECT_EQ(access, source_access & ~0222u);
        KDirectoryRelease(root);
    }
}

// Reads from many positions and in many sizes are compared with the same part of the image read in
// one pass. This covers both the joined result of several reads and the single read, which may be
// short but not wrong.
TEST_F(TocFileTest, SlicesEqualTheWholeImage) {
    MakeTree();
    for (uint32_t alignment : {1u, 512u, 4096u}) {
        SCOPED_TRACE(alignment);
        ASSERT_NO_FATAL_FAILURE(Make(alignment));
        std::string image = ReadFile(file_);
        const uint64_t total = image.size();
        // Every boundary of the layout, and its neighbours.
        std::vector<uint64_t> starts = {0, 1, 23, 24, Image()->header_size, total, total + 1};
        // Offsets in these records count from the data offset, so data_offset is added to turn
        // them into positions in the image. The cast relies on the tree node being at the start of
        // the record.
        for (const TreeNode *n = TreeFirst(&Image()->toc->offsets); n != nullptr;
             n = TreeNodeNext(n)) {
            const KTocOffsetRecord *r = reinterpret_cast<const KTocOffsetRecord *>(n);
            // Takes the start and the end of each member, with the byte before and after. For a
            // member at offset 0, adding -1 wraps in unsigned arithmetic and still lands on
            // data_offset - 1, the last byte of the header area.
            for (uint64_t at : {r->offset, r->offset + r->size})
                for (int64_t d : {-1, 0, 1}) starts.push_back(Image()->data_offset + at + d);
        }
        // A fixed seed per alignment, so a failing position turns up again on the next run.
        std::mt19937_64 random(alignment);
        // The remainder runs from 0 to total + 1, so the end and the position after it can be
        // drawn too.
        for (int i = 0; i < 400; ++i) starts.push_back(random() % (total + 2));
        for (uint64_t pos : starts) {
            for (size_t size : {size_t(1), size_t(2), size_t(511), size_t(513), size_t(4097),
                                size_t(100000), static_cast<size_t>(random() % 9000 + 1)}) {
                SCOPED_TRACE(testing::Message() << pos << "+" << size);
                // substr throws when pos is beyond the string, as with total + 1, hence the
                // separate case. A size that runs past the end is clipped by substr itself.
                std::string want = pos >= total ? "" : image.substr(pos, size);
                ASSERT_EQ(ReadSlice(file_, pos, size), want);
                // One read gives a prefix of the slice, never more.
                std::string one(size, '\x55');
                size_t n = 0;
                ASSERT_RC(0u, KFileRead(file_, pos, one.data(), size, &n));
                ASSERT_LE(n, want.size());
                ASSERT_EQ(one.substr(0, n), want.substr(0, n));
                // Before the end a read must give at least one byte, since looping callers take an
                // empty read for the end of the file.
                if (pos < total) {
                    ASSERT_GT(n, 0u);
                }
            }
        }
        EXPECT_LE(Image()->open_count, kTocFileOpenMax);
    }
}

// The image of one file "a" of 3 bytes, alignment 4, in the writer's (here
// little-endian) order.
const unsigned char kImage[] = {
    'O', 'R', 'V', 'A', '.', 'z', 'a', 'v',  // magic
    0x88, 0x19, 0x03, 0x05,                  // byte order 0x05031988
    0x01, 0x00, 0x00, 0x00,                  // version 1
    0x44, 0, 0, 0, 0, 0, 0, 0,               // data offset 68: 65 rounded up to 4
    // table of contents: a tree image
    0x01, 0x00, 0x00, 0x00,  // 24: 1 node
    0x20, 0x00, 0x00, 0x00,  // 28: 32 bytes of node data
    0x00,                    // 32: offset of node 1 (1-byte offsets)
    // 33: node 1, an entry payload
    0x01, 0x00,                                      // 33: name length 1
    'a',                                             // 35: name
    0x00, 0x10, 0x5e, 0x5f, 0x00, 0x00, 0x00, 0x00,  // 36: mtime 1600000000
    0xff, 0x01, 0x00, 0x00,                          // 44: access 0777, a writable file
    0x02,                                            // 48: type file
    0x00, 0, 0, 0, 0, 0, 0, 0,                       // 49: offset 0 after the data offset
    0x03, 0, 0, 0, 0, 0, 0, 0,                       // 57: size 3
    0x00, 0x00, 0x00,                                // 65: padding to the data offset
    'x', 'y', 'z',                                   // 68: the data
};

TEST_F(TocFileTest, SmallImageByteForByte) {
    // The value's lowest byte is 0x88. Finding it first in memory means a little-endian host, the
    // order in which the expected bytes are spelled out.
    uint32_t order = 0x05031988;
    unsigned char first;
    std::memcpy(&first, &order, 1);
    if (first != 0x88) GTEST_SKIP() << "the spelled-out image is little-endian";
    Sh("mkdir src && printf xyz > src/a && touch -d @1600000000 src/a");
    ASSERT_NO_FATAL_FAILURE(Make(4));
    uint32_t access = 0;
    ASSERT_RC(0u, KDirectoryAccess(src_, &access, "a"));
    // The access bits are part of the image: 0xff 0x01 is 0x01ff, which is 0777. If the directory
    // reported other bits, the comparison below would fail for a reason unrelated to the layout.
    ASSERT_EQ(access, 0777u);
    EXPECT_EQ(ReadFile(file_), std::string(reinterpret_cast<const char *>(kImage), sizeof kImage));
    // 24 bytes of header, 4 for the node count, 4 for the data size, 1 for the node offset and 32
    // of node data.
    EXPECT_EQ(Image()->header_size, 65u);
    // The data begins at 68 and the 3 bytes of "a" end the image, with no rounding up to 72.
    EXPECT_EQ(Image()->total, 71u);
}

// Single reads with a buffer far larger than an area show where each one stops. The name order
// puts "a" first, which makes the expected offsets computable.
TEST_F(TocFileTest, ReadsStopAtTheEndOfEachArea) {
    Sh("mkdir src && head -c 5000 /dev/urandom > src/a && head -c 10 /dev/urandom > src/b");
    for (uint32_t alignment : {1u, 4096u}) {
        SCOPED_TRACE(alignment);
        ASSERT_NO_FATAL_FAILURE(Make(alignment, SortByName));
        const uint64_t data = Image()->data_offset, hsize = Image()->header_size;
        // With alignment 4096 the 5000 bytes of "a" are padded to 8192; with alignment 1 "b"
        // follows at once.
        const uint64_t b_at = alignment == 1 ? data + 5000 : data + 8192;
        EXPECT_EQ(Image()->total, b_at + 10);
        std::vector<char> buffer(65536, '\x55');
        size_t n = 0;
        // 64 KiB from 0: the header area only.
        ASSERT_RC(0u, KFileRead(file_, 0, buffer.data(), buffer.size(), &n));
        EXPECT_EQ(n, data);
        // Inside the padding after the header: zeros up to the first member.
        if (alignment > 1) {
            ASSERT_RC(0u, KFileRead(file_, hsize + 1, buffer.data(), buffer.size(), &n));
            EXPECT_EQ(n, data - hsize - 1);
            EXPECT_EQ(std::string(buffer.data(), n), std::string(n, '\0'));
        }
        // A member, with its padding, then no further.
        ASSERT_RC(0u, KFileRead(file_, data + 4000, buffer.data(), buffer.size(), &n));
        // 1000 bytes of "a" are left from 4000 on. With alignment 4096 the same read goes on
        // through 3192 zeros, 4192 bytes in all; with alignment 1 it gives just the 1000.
        EXPECT_EQ(n, b_at - data - 4000);
        EXPECT_EQ(std::string(buffer.data(), 1000), ReadHostFile(Path("src/a")).substr(4000));
        EXPECT_EQ(std::string(buffer.data() + 1000, n - 1000), std::string(n - 1000, '\0'));
        // The padding alone.
        if (alignment > 1) {
            // 6000 lies between the member's end at 5000 and the next member at 8192, so no byte
            // of "a" is involved.
            ASSERT_RC(0u, KFileRead(file_, data + 6000, buffer.data(), 10, &n));
            EXPECT_EQ(std::string(buffer.data(), n), std::string(10, '\0'));
        }
        // At and past the end: nothing.
        for (uint64_t at : {Image()->total, Image()->total + 5, UINT64_MAX}) {
            ASSERT_RC(0u, KFileRead(file_, at, buffer.data(), buffer.size(), &n));
            EXPECT_EQ(n, 0u);
        }
        ASSERT_RC(0u, KFileRead(file_, Image()->total - 3, buffer.data(), buffer.size(), &n));
        // "b" has 10 bytes and the read starts 3 before the end, so it gives the bytes from index
        // 7 on.
        EXPECT_EQ(std::string(buffer.data(), n), ReadHostFile(Path("src/b")).substr(7));
    }
}

TEST_F(TocFileTest, FilteredPathsStayOut) {
    Sh("mkdir -p src/keep src/skip_dir && printf 1 > src/keep/a && printf 22 > src/skip_file && "
       "printf 333 > src/skip_dir/b");
    // Make passes no filter, so this test opens the directory and builds the image itself.
    ASSERT_RC(0u, KDirectoryOpenDirRead(cwd_, &src_, false, "%s", Path("src").c_str()));
    std::vector<std::string> seen;
    // Returning false keeps a path out. The lambda captures nothing, so that it can serve as a
    // plain function pointer, and reaches the list through data.
    auto filter = [](const KDirectory *, const char *path, void *data) {
        static_cast<std::vector<std::string> *>(data)->push_back(path);
        return std::strstr(path, "skip") == nullptr;
    };
    ASSERT_RC(0u, KTocFileMakeFromDir(src_, &file_, 1, filter, &seen, nullptr)) << log_.text;
    WriteHostFile(Path("image.zav"), ReadFile(file_));
    const KDirectory *root = nullptr;
    ASSERT_RC(0u, OpenArcFile("image.zav", &root)) << log_.text;
    EXPECT_EQ(ReadAll(root, "keep/a"), "1");
    EXPECT_EQ(KDirectoryPathType(root, "skip_file"), uint32_t(kptNotFound));
    EXPECT_EQ(KDirectoryPathType(root, "skip_dir"), uint32_t(kptNotFound));
    KDirectoryRelease(root);
    // Only one member was laid out: the header area, then its byte.
    EXPECT_EQ(Image()->total, Image()->data_offset + 1);
    // The visit order is not fixed, so the paths are sorted before comparing. skip_dir/b is
    // missing from the expected list because a refused directory is not entered, and the filter is
    // not asked about its content.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"keep", "keep/a", "skip_dir", "skip_file"}));
}

// The open members, least recently used first.
std::vector<std::string> OpenMembers(const KTocFile *f) {
    std::vector<std::string> out;
    // The cast holds because link is the first member of KTocFileMember.
    for (const DListNode *n = f->recently_used.head; n != nullptr; n = n->next)
        out.push_back(reinterpret_cast<const KTocFileMember *>(n)->path);
    return out;
}

TEST_F(TocFileTest, AtMostTwoMembersStayOpen) {
    Sh("mkdir src && printf aaaa > src/a && printf bbbb > src/b && printf cccc > src/c");
    ASSERT_NO_FATAL_FAILURE(Make(4, SortByName));
    const uint64_t data = Image()->data_offset;
    // Each step reads one member and lists what should be open afterwards. Reading "c" closes "a",
    // the oldest. Reading "b" again opens nothing but makes it the newest, so the next read of "a"
    // closes "c" instead. The repeated "a" changes nothing.
    struct Step {
        const char *member;
        std::vector<std::string> open;
    } steps[] = {
        {"a", {"a"}},      {"b", {"a", "b"}}, {"c", {"b", "c"}},
        {"b", {"c", "b"}}, {"a", {"b", "a"}}, {"a", {"b", "a"}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.member);
        char buffer[4];
        size_t n = 0;
        // Members of 4 bytes at alignment 4 lie back to back in name order, so "c" begins at data
        // + 8.
        uint64_t at = data + 4 * static_cast<uint64_t>(s.member[0] - 'a');
        ASSERT_RC(0u, KFileRead(file_, at, buffer, sizeof buffer, &n));
        EXPECT_EQ(std::string(buffer, n), std::string(4, s.member[0]));
        EXPECT_EQ(OpenMembers(Image()), s.open);
        EXPECT_EQ(Image()->open_count, s.open.size());
    }
}

// A directory that runs out of file descriptors while the image holds one
// member open: it answers for the real directory otherwise.
struct ScarceDirectory {
    // Must stay first: the directory methods receive a pointer to it and cast that back to the
    // whole struct.
    KDirectory dad;
    const KDirectory *real;
    const KTocFile *image;
    uint32_t refused;
};
ScarceDirectory *Scarce(const KDirectory *d) {
    // The methods get a const directory, but ScarceOpen has to count its refusals, so const is
    // cast away.
    return reinterpret_cast<ScarceDirectory *>(const_cast<KDirectory *>(d));
}

RC ScarceOpen(const KDirectory *d, const KFile **f, const char *path, va_list args) {
    ScarceDirectory *self = Scarce(d);
    // image is null until the test sets it, so nothing is refused before then. Afterwards an open
    // succeeds only with no member held, which forces the image to close one before it tries
    // again.
    if (self->image != nullptr && self->image->open_count >= 1) {
        ++self->refused;
        return RC(rcFS, rcDirectory, rcOpening, rcFileDesc, rcExhausted);
    }
    return KDirectoryVOpenFileRead(self->real, f, path, args);
}
RC ScarceSize(const KDirectory *d, uint64_t *size, const char *path, va_list args) {
    return KDirectoryVFileSize(Scarce(d)->real, size, path, args);
}
RC ScarceWhack(KDirectory *) {
    // The object lives on the test's stack and borrows the real directory, so there is nothing to
    // free.
    return 0;
}

TEST_F(TocFileTest, OutOfFileDescriptorsClosesAMemberAndRetries) {
    Sh("mkdir src && printf aaaa > src/a && printf bbbb > src/b");
    ASSERT_RC(0u, KDirectoryOpenDirRead(cwd_, &src_, false, "%s", Path("src").c_str()));
    const KDirectory *root = nullptr;
    // Does by hand what KTocFileMakeFromDir does in one call, because the file has to be made over
    // the scarce directory, not over the one the table of contents was parsed from.
    ASSERT_RC(0u, KArcDirOpen(src_, &root, false, ".", ktocArchiveDirectory, KTocParseKDir, nullptr,
                              nullptr));
    const KArcDir *arc = nullptr;
    ASSERT_RC(0u, KArcDirCast(root, &arc));
    const void *header = nullptr;
    size_t header_size = 0;
    uint64_t total = 0;
    ASSERT_RC(0u, KArcDirPersist(arc, &header, &header_size, &total, 4, SortByName));
    const KToc *toc = nullptr;
    ASSERT_RC(0u, KArcDirGetToc(arc, &toc));

    // Starts from the real directory's methods and replaces the ones this test needs. The open and
    // size replacements must pass on the real directory, since the object they are called with is
    // a ScarceDirectory.
    KDirectoryMethods methods = *src_->vt;
    methods.whack = ScarceWhack;
    methods.open_file_read = ScarceOpen;
    methods.file_size = ScarceSize;
    ScarceDirectory scarce{};
    ASSERT_RC(0u, KDirectoryInit(&scarce.dad, &methods, "ScarceDirectory", "scarce", false));
    scarce.real = src_;
    ASSERT_RC(0u, KTocFileMake(&file_, toc, &scarce.dad, header, total, header_size));
    // The archive directory is let go before any read. The file keeps its own reference to toc,
    // and the header buffer stays with toc, so both outlast it.
    KDirectoryRelease(&arc->dad);
    KDirectoryRelease(root);
    scarce.image = Image();

    const uint64_t data = Image()->data_offset;
    char buffer[4];
    size_t n = 0;
    ASSERT_RC(0u, KFileRead(file_, data, buffer, sizeof buffer, &n));
    EXPECT_EQ(std::string(buffer, n), "aaaa");
    ASSERT_RC(0u, KFileRead(file_, data + 4, buffer, sizeof buffer, &n));
    EXPECT_EQ(std::string(buffer, n), "bbbb");
    // The second read was refused once while "a" was open; the image closed "a" and the retry
    // opened "b", which is therefore the one member left.
    EXPECT_EQ(scarce.refused, 1u);
    EXPECT_EQ(OpenMembers(Image()), std::vector<std::string>{"b"});
    // The file holds a reference to scarce, which is on this stack, so it must be gone before the
    // test returns; TearDown would be too late. Clearing file_ keeps TearDown from releasing it
    // again.
    KFileRelease(file_);
    file_ = nullptr;
    KDirectoryRelease(&scarce.dad);
}

TEST_F(TocFileTest, FileSlotsOfAReadOnlyImage) {
    Sh("mkdir src && printf x > src/a");
    ASSERT_NO_FATAL_FAILURE(Make(1));
    KFile *f = const_cast<KFile *>(file_);
    // Calls the slot directly. Going through KFileWrite, as below, gives a different RC: the call
    // is turned down for lack of write permission before the slot's own answer is seen.
    EXPECT_RC(RC(rcFS, rcFile, rcUpdating, rcToc, rcUnsupported), f->vt->set_size(f, 0));
    // A value other than 0, to show that the failed write resets the count.
    size_t n = 7;
    EXPECT_RC(RC(rcFS, rcFile, rcWriting, rcToc, rcUnsupported), f->vt->write(f, 0, "x", 1, &n));
    EXPECT_EQ(n, 0u);
    EXPECT_RC(RC(rcFS, rcFile, rcWriting, rcFile, rcNoPerm), KFileWrite(f, 0, "x", 1, &n));
    EXPECT_EQ(KFileType(file_), uint32_t(kfdFile));
    EXPECT_RC(0u, KFileRandomAccess(file_));
    uint64_t offset = 9;
    // The image is put together from several sources, so there is no one system file to hand out;
    // the offset is still set to 0.
    EXPECT_EQ(KFileGetSysFile(file_, &offset), nullptr);
    EXPECT_EQ(offset, 0u);
}

TEST_F(TocFileTest, Failures) {
    // A non-null pointer that is never followed: it shows that a failure sets the caller's pointer
    // to null.
    const KFile *f = reinterpret_cast<const KFile *>(this);
    EXPECT_RC(RC(rcFS, rcDirectory, rcConstructing, rcSelf, rcNull),
              KTocFileMakeFromDir(nullptr, &f, 4, nullptr, nullptr, nullptr));
    EXPECT_EQ(f, nullptr);
    EXPECT_RC(RC(rcFS, rcDirectory, rcConstructing, rcParam, rcNull),
              KTocFileMakeFromDir(cwd_, nullptr, 4, nullptr, nullptr, nullptr));
    EXPECT_NE(log_.text.find("Directory NULL in constructing a TocFile"), std::string::npos)
        << log_.text;
    EXPECT_NE(log_.text.find("file pointer parameter NULL in constructing a TocFile"),
              std::string::npos);

    // A directory that is gone before the image is made.
    Sh("mkdir gone");
    const KDirectory *gone = nullptr;
    ASSERT_RC(0u, KDirectoryOpenDirRead(cwd_, &gone, false, "%s", Path("gone").c_str()));
    Sh("rmdir gone");
    f = reinterpret_cast<const KFile *>(this);
    EXPECT_RC(RC(rcFS, rcArc, rcOpening, rcFile, rcNotFound),
              KTocFileMakeFromDir(gone, &f, 4, nullptr, nullptr, nullptr));
    EXPECT_EQ(f, nullptr);
    EXPECT_NE(log_.text.find("Failure to parse directory to TOC"), std::string::npos) << log_.text;
    KDirectoryRelease(gone);

    // An alignment that is not a power of two.
    Sh("mkdir plain && printf x > plain/a");
    const KDirectory *plain = nullptr;
    ASSERT_RC(0u, KDirectoryOpenDirRead(cwd_, &plain, false, "%s", Path("plain").c_str()));
    EXPECT_RC(RC(rcFS, rcToc, rcConverting, rcParam, rcInvalid),
              KTocFileMakeFromDir(plain, &f, 3, nullptr, nullptr, nullptr));
    EXPECT_EQ(f, nullptr);
    EXPECT_NE(log_.text.find("KArcDirPersist TOC alignment failed"), std::string::npos)
        << log_.text;
    KDirectoryRelease(plain);

    // A link to nothing has no type to present.
    Sh("mkdir dangling && ln -s missing dangling/l");
    const KDirectory *d = nullptr;
    ASSERT_RC(0u, KDirectoryOpenDirRead(cwd_, &d, false, "%s", Path("dangling").c_str()));
    f = reinterpret_cast<const KFile *>(this);
    EXPECT_RC(RC(rcFS, rcToc, rcConstructing, rcToc, rcUnexpected),
              KTocFileMakeFromDir(d, &f, 4, nullptr, nullptr, nullptr));
    EXPECT_EQ(f, nullptr);
    KDirectoryRelease(d);

    // Members that vanish or cannot be opened after making: the directory's
    // own RCs come back unchanged.
    Sh("mkdir src && printf aaaa > src/a && printf bbbb > src/b && printf cccc > src/c");
    ASSERT_NO_FATAL_FAILURE(Make(4));
    uint64_t size = 0;
    // The layout was fixed by Make, so the image still expects three members of 4 bytes: one is
    // now missing, one unreadable and one only 2 bytes long.
    Sh("rm src/a && chmod 0 src/b && printf cc > src/c");
    // The expected RCs are taken from the directory itself, so the test does not depend on which
    // codes it uses.
    RC want_size = KDirectoryFileSize(src_, &size, "a");
    ASSERT_NE(want_size, 0u);
    const KFile *direct = nullptr;
    RC want_open = KDirectoryOpenFileRead(src_, &direct, "b");
    KFileRelease(direct);

    for (const TreeNode *n = TreeFirst(&Image()->toc->offsets); n != nullptr; n = TreeNodeNext(n)) {
        const KTocOffsetRecord *r = reinterpret_cast<const KTocOffsetRecord *>(n);
        SCOPED_TRACE(r->path.addr);
        char buffer[4];
        size_t got = 9;
        RC rc = KFileRead(file_, Image()->data_offset + r->offset, buffer, sizeof buffer, &got);
        if (std::strcmp(r->path.addr, "a") == 0) {
            EXPECT_RC(want_size, rc);
            EXPECT_EQ(got, 0u);
        } else if (std::strcmp(r->path.addr, "c") == 0) {
            // A member that shrank reads as zeros after its new end.
            EXPECT_RC(0u, rc);
            // The explicit length 4 keeps the two zero bytes in the expected string.
            EXPECT_EQ(std::string(buffer, got), std::string("cc\0\0", 4));
        } else if (!RunningAsRoot()) {  // root reads whatever the bits say
            EXPECT_RC(want_open, rc);
            EXPECT_NE(rc, 0u);
            EXPECT_EQ(got, 0u);
        }
    }
    // "a" fails before it is opened and "c" stays open. "b" opens only for root, which makes the
    // second one.
    EXPECT_EQ(Image()->open_count, RunningAsRoot() ? 2u : 1u);
}

}  // namespace
