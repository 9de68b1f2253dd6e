// Tar archives written by GNU tar, read back through the archive directory
// and compared with tar's own listing and extraction; hand-built headers for
// the checks tar never exercises.
#include "fs/tar_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fs/arc_test_fixture.h"
#include "testsupport/rc_expect.h"

using namespace arc_test;

namespace {

// Nested and empty directories, files of the sizes around a block, 1 MiB, a
// soft link, a hard link inside a subdirectory, blanks and UTF-8 in names.
const char kTree[] =
    "mkdir -p src/top/sub/deep src/empty 'src/with blank' && cd src && "
    ": > top/zero && printf x > top/one && "
    "head -c 511 /dev/urandom > top/f511 && head -c 512 /dev/urandom > top/f512 && "
    "head -c 513 /dev/urandom > top/f513 && head -c 1048576 /dev/urandom > top/sub/deep/big && "
    "ln -s ../one top/sub/soft && ln top/f512 top/sub/hard && "
    "printf 'h\\303\\251llo' > \"with blank/$(printf 'na\\303\\257ve \\303\\251t\\303\\251')\" && "
    "chmod 0751 top/sub && chmod 0600 top/one && "
    "touch -d @1500000000 top/one && touch -d @1234567890 top/sub/deep/big && "
    "touch -h -d @1400000000 top/sub/soft && touch -d @1300000000 top/sub top/sub/deep empty";

// One row of the format matrix: the value for tar's --format option, and whether the tree is
// archived through "." or by naming its top members.
struct FormatCase {
    const char *format;
    bool dot;  // archived as "." (every name starts with "./")
};

// Joins the fixture that compares an archive with tar's own output to googletest's parameters, so
// one test body runs once for each format and naming style.
class TarFormatTest : public TarCompareTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(TarFormatTest, MatchesTarListingAndBytes) {
    const FormatCase &c = GetParam();
    Sh(kTree);
    // The shell sees this text, so the name with a blank carries its own quotes. Without dot the
    // three members come in as "top/...", "empty/" and "with blank/..."; with it the same entries
    // come as "./top/..." and so on, and both must yield the same directory.
    std::string members = c.dot ? "." : "top empty 'with blank'";
    Sh(std::string("tar --format=") + c.format + " -C src -cf x.tar " + members);
    const KDirectory *root = nullptr;
    ASSERT_RC(0u, OpenTar("x.tar", &root)) << log_.text;
    CompareWithTar("x.tar", root);
    KDirectoryRelease(root);
}

// The lambda names each instance, for example "ustar_dot". The suffix is needed because every
// format appears twice and googletest wants unique names made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, TarFormatTest,
                         ::testing::Values(FormatCase{"v7", false}, FormatCase{"v7", true},
                                           FormatCase{"ustar", false}, FormatCase{"ustar", true},
                                           FormatCase{"gnu", false}, FormatCase{"gnu", true},
                                           FormatCase{"oldgnu", false}, FormatCase{"oldgnu", true}),
                         [](const ::testing::TestParamInfo<FormatCase> &i) {
                             return std::string(i.param.format) + (i.param.dot ? "_dot" : "");
                         });

using TarArchiveTest = TarCompareTest;

// In pax format tar puts access and change times, and fractions of a modification time, into an
// extended header of type 'x' (0x78) ahead of the member. The first block of the archive is such a
// header, hence "at 0" in the expected log line. The refusal must also leave root NULL.
TEST_F(TarArchiveTest, PosixExtendedHeadersAreRefused) {
    Sh(kTree);
    Sh("tar --format=posix -C src -cf x.tar top");
    const KDirectory *root = nullptr;
    EXPECT_RC(RC(rcFS, rcArc, rcParsing, rcArc, rcUnexpected), OpenTar("x.tar", &root));
    EXPECT_EQ(root, nullptr);
    EXPECT_NE(log_.text.find("unsupported link type (0x78) xhdr at 0"), std::string::npos)
        << log_.text;
    EXPECT_NE(log_.text.find("Failed to parse"), std::string::npos);
}

// With atime and ctime deleted and every mtime set to a whole second, nothing is left that needs
// an extended header, so tar writes plain ustar headers. Only top is archived, whose names are
// short and ASCII; a long or non-ASCII name would bring the 'x' header back.
TEST_F(TarArchiveTest, PosixWithoutExtendedHeadersParsesLikeUstar) {
    Sh(kTree);
    Sh("tar --format=posix --pax-option=delete=atime,delete=ctime --mtime=@1600000000 -C src -cf "
       "x.tar top");
    const KDirectory *root = nullptr;
    ASSERT_RC(0u, OpenTar("x.tar", &root)) << log_.text;
    CompareWithTar("x.tar", root);
    KDirectoryRelease(root);
}

TEST_F(TarArchiveTest, LongNamesLinksAndPrefixSplit) {
    // The header's name and linkname fields hold 100 bytes each. The lengths are chosen to pass
    // that in both: "d60/d60/short" is 60 + 1 + 60 + 6 = 127 bytes and serves as a link target,
    // the soft link's own name has 110, and the hard link joins two long paths.
    std::string d60(60, 'd'), n120(120, 'n'), l110(110, 'l');
    Sh("mkdir -p src/" + d60 + "/" + d60 + " && cd src && printf long > " + d60 + "/" + d60 +
       "/short && " + "printf long2 > " + d60 + "/" + n120 + " && ln -s " + d60 + "/" + d60 +
       "/short " + l110 + " && ln " + d60 + "/" + n120 + " " + d60 + "/" + d60 + "/hard");
    for (const char *format : {"gnu", "ustar"}) {
        SCOPED_TRACE(format);
        // Taking the status lets tar fail here without failing the test. The prefix split can only
        // happen at a slash, so a single component of 120 bytes fits neither part in ustar; that
        // is why prefixes get an archive of their own below.
        int status = 0;
        Sh(std::string("tar --format=") + format + " -C src -cf x.tar .", &status);
        if (status != 0) continue;  // ustar cannot hold the 120-byte name
        const KDirectory *root = nullptr;
        ASSERT_RC(0u, OpenTar("x.tar", &root)) << log_.text;
        CompareWithTar("x.tar", root);
        KDirectoryRelease(root);
    }
    // A path of 121 bytes that ustar splits into prefix and name.
    Sh("rm -rf src && mkdir -p src/" + d60 + "/" + d60 + " && printf p > src/" + d60 + "/" + d60 +
       "/split");
    Sh("tar --format=ustar -C src -cf u.tar " + d60);
    // Looks at the raw blocks for a POSIX header with a non-empty prefix. The explicit length 6
    // keeps the NUL in the magic, which tells POSIX "ustar\0" from GNU "ustar ". Without this
    // check the comparison could succeed on an archive that never used the prefix field.
    std::string raw = ReadHostFile(Path("u.tar"));
    bool prefixed = false;
    for (size_t at = 0; at + 512 <= raw.size(); at += 512)
        if (raw.compare(at + 257, 6, std::string("ustar\0", 6)) == 0 && raw[at + 345] != '\0')
            prefixed = true;
    EXPECT_TRUE(prefixed) << "tar did not split the long path";
    const KDirectory *root = nullptr;
    ASSERT_RC(0u, OpenTar("u.tar", &root)) << log_.text;
    CompareWithTar("u.tar", root);
    KDirectoryRelease(root);
}

// Sparse members: what the holes hold, the chunk count of the table of
// contents, and that the member after the data is found.
TEST_F(TarArchiveTest, SparseMembers) {
    // 4 KiB stretches of data at chosen blocks of 4 KiB.
    auto writer = [](const std::string &name, uint64_t size,
                     std::initializer_list<uint64_t> blocks) {
        // truncate makes the file one single hole; each dd then fills one stretch. seek counts in
        // units of bs, so block 10 starts at byte 40960, and conv=notrunc keeps dd from cutting
        // the file after its stretch.
        std::string s = "truncate -s " + std::to_string(size) + " " + name;
        for (uint64_t b : blocks)
            s += " && head -c 4096 /dev/urandom | dd of=" + name +
                 " bs=4096 seek=" + std::to_string(b) + " conv=notrunc 2>/dev/null";
        return s;
    };
    std::string many;
    for (int i = 0; i < 60; ++i) many += (i ? "," : "") + std::to_string(1 + 2 * i);
    // Sixty stretches at the odd blocks 1, 3, ... 119, so no two touch and merge. The header holds
    // four map pairs; the other 56 need three extension blocks of 21 pairs each.
    std::string s60 = "truncate -s 1048576 s60";
    for (int i = 0; i < 60; ++i)
        s60 +=
            " && head -c 4096 /dev/urandom | dd of=s60 bs=4096 seek=" + std::to_string(1 + 2 * i) +
            " conv=notrunc 2>/dev/null";
    // The only data of lead ends exactly at the file's end (15 * 4096 + 4096 = 65536), and trail
    // has data only at 0 with a hole up to its end. zafter is archived last: it is found only when
    // the parser steps over the extension blocks and the stored bytes, not over the real size.
    Sh("mkdir src && cd src && " + writer("s3", 100000, {2, 10, 20}) + " && " + s60 + " && " +
       writer("lead", 65536, {15}) + " && " + writer("trail", 65536, {0}) +
       " && printf after > zafter");
    Sh("tar --format=gnu -S -C src -cf s.tar s3 s60 lead trail zafter");
    const KDirectory *root = nullptr;
    ASSERT_RC(0u, OpenTar("s.tar", &root)) << log_.text;
    CompareWithTar("s.tar", root);

    // The cast hands out a reference of its own, given back below in addition to root's. toc and
    // the entries found in it are read only while both are held.
    const KArcDir *arc = nullptr;
    ASSERT_RC(0u, KArcDirCast(root, &arc));
    const KToc *toc = nullptr;
    ASSERT_RC(0u, KArcDirGetToc(arc, &toc));
    struct Want {
        const char *name;
        uint32_t chunks;
    } wants[] = {{"s3", 3}, {"s60", 60}, {"lead", 1}, {"trail", 1}};
    for (const Want &w : wants) {
        SCOPED_TRACE(w.name);
        const KTocEntry *e = nullptr;
        KTocEntryType type = 0;
        const char *rest = nullptr;
        ASSERT_RC(0u, KTocResolvePath(toc, &e, w.name, std::strlen(w.name), &type, &rest));
        EXPECT_EQ(type, ktocentrytype_chunked);
        uint32_t count = 0;
        const KTocChunk *chunks = nullptr;
        EXPECT_RC(0u, KTocEntryGetChunks(e, &count, &chunks));
        // Only stretches with data count as chunks. The hole before the data in lead and the one
        // after it in trail add none, so both files have one chunk.
        EXPECT_EQ(count, w.chunks);
    }
    KDirectoryRelease(&arc->dad);
    KDirectoryRelease(root);
}

// GNU tar stores a time before 1970 as a negative base-256 number. For mtime this does not refuse
// the archive, as it does for a size: the member stays readable and its date becomes 0. date
// starts at 1 so that the 0 must come from the call.
TEST_F(TarArchiveTest, NegativeMtimeIsDatedAtTheEpoch) {
    Sh("printf a > a && printf b > b && touch -d @-1000 b && tar --format=gnu -cf x.tar a b");
    const KDirectory *root = nullptr;
    ASSERT_RC(0u, OpenTar("x.tar", &root)) << log_.text;
    EXPECT_EQ(ReadAll(root, "a"), "a");
    EXPECT_EQ(ReadAll(root, "b"), "b");
    uint64_t date = 1;
    EXPECT_RC(0u, KDirectoryDate(root, &date, "%s", "b"));
    EXPECT_EQ(date, 0u);
    KDirectoryRelease(root);
}

// The append adds a second member named d/f, which takes the place of the first. The hard link has
// to stay bound to the member it met while parsing; looked up by name after the whole archive was
// read, d/h would give "new".
TEST_F(TarArchiveTest, AppendedDuplicateKeepsHardLinkToTheFirst) {
    Sh("mkdir d && printf old > d/f && ln d/f d/h && tar -cf x.tar d && "
       "printf new > f2 && tar -rf x.tar --transform=s,f2,d/f, f2");
    const KDirectory *root = nullptr;
    ASSERT_RC(0u, OpenTar("x.tar", &root)) << log_.text;
    EXPECT_EQ(ReadAll(root, "d/f"), "new");
    EXPECT_EQ(ReadAll(root, "d/h"), "old");
    KDirectoryRelease(root);
}

// A file given twice is stored the second time as a hard link to its own
// name: the link stands for the member it replaces.
TEST_F(TarArchiveTest, MemberArchivedTwiceStays) {
    // The second and third d/f arrive as hard links whose target is their own name. Replacing the
    // file by such a link would leave an entry that leads only to itself, and the bytes of the
    // first member would be out of reach.
    Sh("mkdir d && printf hello > d/f && tar -cf x.tar d/f d/f d/f");
    const KDirectory *root = nullptr;
    ASSERT_RC(0u, OpenTar("x.tar", &root)) << log_.text;
    EXPECT_EQ(KDirectoryPathType(root, "d/f"), uint32_t(kptFile));
    EXPECT_EQ(ReadAll(root, "d/f"), "hello");
    KDirectoryRelease(root);
}

// Members stored with -P keep their ".." components: they, and the links
// to them, stay out of the archive directory; a link to /etc/passwd leads
// nowhere.
TEST_F(TarArchiveTest, MembersThatLeaveTheArchiveAreLeftOut) {
    // Without -P tar would strip the leading "../" itself. "a/../../x" begins inside the archive
    // but climbs out: "a/.." is the top and the next ".." leaves it, so looking at the start of a
    // name is not enough.
    Sh("mkdir -p in/a && printf out > x && printf in > in/a/f && ln -s /etc/passwd in/pw && cd in "
       "&& "
       "tar -P -cf ../x.tar ../x a/f pw a/../../x");
    const KDirectory *root = nullptr;
    ASSERT_RC(0u, OpenTar("x.tar", &root)) << log_.text;
    EXPECT_EQ(ReadAll(root, "a/f"), "in");
    EXPECT_EQ(KDirectoryPathType(root, "../x"), uint32_t(kptBadPath));
    // The member must be dropped whole, not shortened to what follows its ".." components;
    // otherwise the outer file would show up as "x" at the top.
    EXPECT_EQ(KDirectoryPathType(root, "x"), uint32_t(kptNotFound));
    EXPECT_EQ(KDirectoryPathType(root, "pw"), uint32_t(kptBadPath));
    const KFile *f = nullptr;
    EXPECT_RC(RC(rcFS, rcDirectory, rcOpening, rcPath, rcOutOfKDirectory),
              KDirectoryOpenFileRead(root, &f, "pw"));
    EXPECT_EQ(f, nullptr);
    size_t visited = 0;
    EXPECT_RC(0u, KDirectoryVisit(root, true, CheckNameAndRead, &visited, "."));
    // The directory a has no header in this archive; it exists as the parent of a/f. The link pw
    // is listed although it cannot be followed.
    EXPECT_EQ(visited, 3u);  // a, a/f, pw
    KDirectoryRelease(root);
}

// With -g tar writes each directory as a member whose data lists the names in it. The parser notes
// it in the log as "dumpdir" and must step over that data, or it would take the list for the next
// header.
TEST_F(TarArchiveTest, IncrementalArchiveKeepsItsFiles) {
    Sh("mkdir -p src/a/b && printf one > src/a/one && printf two > src/a/b/two && "
       "tar -g snap -C src -cf inc.tar a");
    const KDirectory *root = nullptr;
    ASSERT_RC(0u, OpenTar("inc.tar", &root)) << log_.text;
    EXPECT_EQ(ReadAll(root, "a/one"), "one");
    EXPECT_EQ(ReadAll(root, "a/b/two"), "two");
    EXPECT_NE(log_.text.find("dumpdir"), std::string::npos);
    KDirectoryRelease(root);
}

// Archives cut short: the members before the cut stay readable.
TEST_F(TarArchiveTest, Truncations) {
    // Layout behind the cuts below: a is one header and one data block (0 to 1024); b has its
    // header at 1024 and 5000 bytes padded to 5120 from 1536 to 6656; the header of c follows at
    // 6656.
    Sh("mkdir src && printf first > src/a && head -c 5000 /dev/urandom > src/b && printf last > "
       "src/c && "
       "tar --format=gnu -C src -cf x.tar a b c");
    std::string whole = ReadHostFile(Path("x.tar"));
    // One cut: the bytes kept, the RC expected from opening, and the type b then has. b turns into
    // a zombie file when its data is cut (3536 or 5632 bytes kept) and stays a plain file when the
    // cut lies behind it. The cut at 6656 lacks the closing zero blocks and still counts as
    // success.
    struct Cut {
        const char *what;
        size_t size;
        RC rc;
        uint32_t b_type;
    } cuts[] = {
        {"in data", 1024 + 512 + 2000, RC(rcFS, rcArc, rcParsing, rcToc, rcIncomplete),
         kptZombieFile},
        {"in a header", 1024 + 512 + 5120 + 100, RC(rcFS, rcArc, rcParsing, rcToc, rcIncomplete),
         kptFile},
        {"on a block boundary in data", 1024 + 512 + 4096,
         RC(rcFS, rcArc, rcParsing, rcToc, rcIncomplete), kptZombieFile},
        {"on a member boundary", 1024 + 512 + 5120, 0, kptFile},
    };
    for (const Cut &c : cuts) {
        SCOPED_TRACE(c.what);
        WriteHostFile(Path("cut.tar"), whole.substr(0, c.size));
        const KDirectory *root = nullptr;
        // An incomplete archive gives both an RC and a directory, so root has to be checked and
        // released even though opening did not return 0.
        ASSERT_RC(c.rc, OpenTar("cut.tar", &root)) << log_.text;
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(ReadAll(root, "a"), "first");
        EXPECT_EQ(KDirectoryPathType(root, "b"), c.b_type);
        EXPECT_EQ(KDirectoryPathType(root, "c"), uint32_t(kptNotFound));
        RC rc = 0;
        // A zombie file can be seen in the directory but not opened; the size in its header
        // reaches past the end of the archive.
        if (c.b_type == kptZombieFile) {
            ReadAll(root, "b", &rc);
            EXPECT_RC(RC(rcFS, rcDirectory, rcOpening, rcFile, rcInvalid), rc);
        }
        KDirectoryRelease(root);
    }
}

// The two zero blocks that close 1.tar end the parse, so what comes from 2.tar is never looked at.
// A single zero block with a header behind it is another case, tested further down.
TEST_F(TarArchiveTest, ConcatenatedArchivesEndAtTheFirstEnd) {
    Sh("printf a > a && printf b > b && tar -cf 1.tar a && tar -cf 2.tar b && cat 1.tar 2.tar > "
       "x.tar");
    const KDirectory *root = nullptr;
    ASSERT_RC(0u, OpenTar("x.tar", &root)) << log_.text;
    EXPECT_EQ(ReadAll(root, "a"), "a");
    EXPECT_EQ(KDirectoryPathType(root, "b"), uint32_t(kptNotFound));
    KDirectoryRelease(root);
}

TEST_F(TarArchiveTest, NonArchives) {
    // Three borders of what counts as an archive: random bytes are refused, 1024 zero bytes are
    // just the closing two blocks and so a valid archive without members, and a file of no bytes
    // is refused with an RC of its own.
    Sh("head -c 10240 /dev/urandom > random && head -c 1024 /dev/zero > zeros && : > empty");
    const KDirectory *root = nullptr;
    EXPECT_RC(RC(rcFS, rcArc, rcParsing, rcArc, rcUnexpected), OpenTar("random", &root));
    EXPECT_EQ(root, nullptr);
    ASSERT_RC(0u, OpenTar("zeros", &root));
    NameList const *list = nullptr;
    uint32_t count = 1;
    ASSERT_RC(0u, KDirectoryList(root, &list, nullptr, nullptr, "."));
    EXPECT_RC(0u, NameListCount(list, &count));
    EXPECT_EQ(count, 0u);
    NameListRelease(list);
    KDirectoryRelease(root);
    EXPECT_RC(RC(rcFS, rcArc, rcAccessing, rcArc, rcEmpty), OpenTar("empty", &root));
    EXPECT_EQ(root, nullptr);
    EXPECT_NE(log_.text.find("Empty file"), std::string::npos);
}

// ---- hand-built headers ----

// The block with its checksum field filled in.
std::string Checksummed(std::string b) {
    // The checksum is defined over the block with its own field read as eight blanks, so the
    // blanks must be in place before summing. The last of them stays as the field's eighth byte,
    // after six digits and a NUL.
    b.replace(148, 8, "        ");
    unsigned sum = 0;
    // The bytes are summed as unsigned; through a signed char a byte such as 0xe9 would count as
    // -23 instead of 233. The largest sum, 512 * 255 = 130560, is 377000 in octal and still fits
    // the six digits.
    for (unsigned char c : b) sum += c;
    char text[8];
    std::snprintf(text, sizeof text, "%06o", sum);
    b.replace(148, 7, std::string(text, 6) + '\0');
    return b;
}

// Tells header blocks from data blocks by filling the checksum in anew and comparing the whole
// block, so only the layout Checksummed writes is recognised. The NUL test settles zero blocks
// without summing. The block must be a full 512 bytes.
bool ChecksumMatchesForTest(const std::string &b) {
    if (b[148] == '\0') return false;
    return Checksummed(b) == b;
}

// A header block from its fields, with a correct checksum.
struct HeaderSpec {
    std::string name;
    char typeflag = '0';
    // Eleven octal digits; the zero fill in Block supplies the NUL that ends the 12-byte field.
    // The tests of other number forms set all twelve bytes themselves.
    std::string size = "00000000000";
    std::string mtime = "00000000000";
    std::string mode = "0000644";
    std::string magic = "ustar  ";  // GNU; "" for V7, "ustar" for POSIX
    std::string link;
    std::string prefix;
};

// Lays the fields over 512 zero bytes. Each replace swaps as many bytes as it writes, so the block
// keeps its length and unset bytes stay NUL, but a value longer than its field runs into the next
// one. Pass false for fix_checksum when more bytes will be changed afterwards or the sum is to be
// set by hand.
std::string Block(const HeaderSpec &h, bool fix_checksum = true) {
    std::string b(512, '\0');
    b.replace(0, h.name.size(), h.name);
    b.replace(100, h.mode.size(), h.mode);
    b.replace(124, h.size.size(), h.size);
    b.replace(136, h.mtime.size(), h.mtime);
    b[156] = h.typeflag;
    b.replace(157, h.link.size(), h.link);
    if (!h.magic.empty()) {
        b.replace(257, h.magic.size(), h.magic);
        // POSIX wants "ustar", a NUL and the version "00"; the NUL at 262 is left from the fill.
        // The GNU text with its two blanks covers magic and version in one piece.
        if (h.magic == "ustar") b.replace(263, 2, "00");
    }
    b.replace(345, h.prefix.size(), h.prefix);
    return fix_checksum ? Checksummed(b) : b;
}

// A GNU sparse header: its map pairs (offset, size), real and stored sizes.
std::string SparseHeader(const std::vector<std::pair<uint64_t, uint64_t>> &pairs, uint64_t real,
                         uint64_t stored, bool extended = false) {
    HeaderSpec h;
    h.name = "s";
    h.typeflag = 'S';
    char t[16];
    // The ordinary size field of a sparse member holds the bytes stored in the archive, holes left
    // out; the size of the file as read goes to 483 below.
    std::snprintf(t, sizeof t, "%011llo", static_cast<unsigned long long>(stored));
    h.size = t;
    std::string b = Block(h, false);
    int i = 0;
    // Each pair takes 24 bytes, an offset and a size of 12 each: pair 0 lies at 386 and 398, pair
    // 1 at 410 and 422. At most four pairs may be given, since a fifth would start at 482 and
    // overwrite the extension flag and the real size.
    for (auto [off, size] : pairs) {
        std::snprintf(t, sizeof t, "%011llo", static_cast<unsigned long long>(off));
        b.replace(386 + 24 * i, 11, t);
        std::snprintf(t, sizeof t, "%011llo", static_cast<unsigned long long>(size));
        b.replace(398 + 24 * i, 11, t);
        ++i;
    }
    std::snprintf(t, sizeof t, "%011llo", static_cast<unsigned long long>(real));
    b.replace(483, 11, t);
    b[482] = extended ? 1 : 0;
    // The checksum comes last because it covers the pairs, the real size and the flag set above.
    return Checksummed(b);
}

std::string Data(const std::string &bytes) {
    std::string d = bytes;
    // Rounds up to whole blocks, as member data is stored: 5 bytes become 512, 512 stay 512 and
    // none stay none.
    d.resize((bytes.size() + 511) / 512 * 512, '\0');
    return d;
}

std::string End() {
    // Two blocks of zeros, the mark that closes an archive.
    return std::string(1024, '\0');
}

// Opens archives given as bytes. Each call of Open overwrites the same h.tar, so a directory from
// an earlier call should be released before the next one.
class TarHandBuiltTest : public ArcTest {
protected:
    RC Open(const std::string &bytes, const KDirectory **root) {
        WriteHostFile(Path("h.tar"), bytes);
        return OpenTar("h.tar", root);
    }
};

TEST_F(TarHandBuiltTest, NumberForms) {
    HeaderSpec a;
    a.name = "b256";
    // 0x80 marks base-256 and the other eleven bytes are the number, highest first, here 5. The
    // length has to be given because the text contains NULs.
    a.size = std::string("\x80\0\0\0\0\0\0\0\0\0\0\x05", 12);
    HeaderSpec b;
    b.name = "b64";
    b.size = "+AAAAAAAAAAG";  // base-64: 6
    HeaderSpec c;
    c.name = "blanks";
    c.size = "     3 ";
    const KDirectory *root = nullptr;
    ASSERT_RC(0u, Open(Block(a) + Data("12345") + Block(b) + Data("123456") + Block(c) +
                           Data("abc") + End(),
                       &root))
        << log_.text;
    EXPECT_EQ(ReadAll(root, "b256"), "12345");
    EXPECT_EQ(ReadAll(root, "b64"), "123456");
    EXPECT_EQ(ReadAll(root, "blanks"), "abc");
    KDirectoryRelease(root);
}

TEST_F(TarHandBuiltTest, RefusedNumbers) {
    const std::string sizes[] = {
        "-AAAAAAAAAAB",                                                       // negative base-64
        std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xfe", 12),  // negative base-256
        std::string("\x80\x01\0\0\0\0\0\0\0\0\0\0", 12),                      // 81 bits
        "-0000000010",                                                        // negative octal
    };
    // The size leads the parser to the next header, so a size that is negative or too wide refuses
    // the whole archive instead of one member. The 0xff form is -2 in two's complement; the 81-bit
    // one is 1 shifted left by 80.
    for (const std::string &s : sizes) {
        HeaderSpec h;
        h.name = "x";
        h.size = s;
        const KDirectory *root = nullptr;
        EXPECT_RC(RC(rcFS, rcArc, rcParsing, rcArc, rcUnexpected), Open(Block(h) + End(), &root));
        EXPECT_EQ(root, nullptr);
    }
}

TEST_F(TarHandBuiltTest, ChecksumIsChecked) {
    HeaderSpec h;
    h.name = "x";
    std::string bad = Block(h);
    // Changing 'x' to 'y' raises the sum by one, the smallest mismatch there can be.
    bad[0] = 'y';  // the sum no longer matches
    const KDirectory *root = nullptr;
    EXPECT_RC(RC(rcFS, rcArc, rcParsing, rcArc, rcUnexpected), Open(bad + End(), &root));
    // A sum of signed bytes is accepted too.
    h.name = "\xe9t\xe9";
    // Block must not fill in the checksum here, since it would write the unsigned sum. The two
    // 0xe9 bytes count 233 each unsigned and -23 signed, so the two sums differ by 512.
    std::string b = Block(h, false);
    b.replace(148, 8, "        ");
    int sum = 0;
    for (char c : b) sum += static_cast<signed char>(c);
    char text[8];
    std::snprintf(text, sizeof text, "%06o", sum);
    b.replace(148, 7, std::string(text, 6) + '\0');
    ASSERT_RC(0u, Open(b + End(), &root)) << log_.text;
    EXPECT_EQ(KDirectoryPathType(root, "\xe9t\xe9"), uint32_t(kptFile));
    KDirectoryRelease(root);
}

TEST_F(TarHandBuiltTest, V7DirectoriesEndInASlash) {
    // Old headers have neither a magic nor a directory type, so the end of the name decides. The
    // slash of "dir/" is dropped from the entry's name, while the backslash of "win\" makes a
    // directory too but stays part of the name.
    HeaderSpec d;
    d.name = "dir/";
    d.typeflag = '\0';
    d.magic = "";
    HeaderSpec w = d;
    w.name = "win\\";
    HeaderSpec f = d;
    f.name = "dir/file";
    f.size = "00000000002";
    const KDirectory *root = nullptr;
    ASSERT_RC(0u, Open(Block(d) + Block(w) + Block(f) + Data("ok") + End(), &root)) << log_.text;
    EXPECT_EQ(KDirectoryPathType(root, "dir"), uint32_t(kptDir));
    EXPECT_EQ(KDirectoryPathType(root, "win\\"), uint32_t(kptDir));
    EXPECT_EQ(ReadAll(root, "dir/file"), "ok");
    KDirectoryRelease(root);
}

// Both headers have bytes at 345, and only the magic tells what they mean. Taken as a prefix, the
// GNU time would turn the second member into "14000000000/gname".
TEST_F(TarHandBuiltTest, PrefixOnlyForPosix) {
    HeaderSpec p;
    p.name = "name";
    p.prefix = "pre/fix";
    p.magic = "ustar";
    HeaderSpec g = p;
    g.name = "gname";
    g.magic = "ustar  ";
    g.prefix = "14000000000";  // GNU keeps its access time here
    const KDirectory *root = nullptr;
    ASSERT_RC(0u, Open(Block(p) + Block(g) + End(), &root)) << log_.text;
    EXPECT_EQ(KDirectoryPathType(root, "pre/fix/name"), uint32_t(kptFile));
    EXPECT_EQ(KDirectoryPathType(root, "gname"), uint32_t(kptFile));
    KDirectoryRelease(root);
}

TEST_F(TarHandBuiltTest, ZeroBlocksEndTheArchive) {
    HeaderSpec h;
    h.name = "x";
    const KDirectory *root = nullptr;
    // One zero block has to be followed by another. The header that follows it here starts at
    // 1024, behind the 512 bytes of x's header and the 512 zeros, and that is the offset in the
    // log line.
    EXPECT_RC(RC(rcFS, rcArc, rcParsing, rcArc, rcUnexpected),
              Open(Block(h) + std::string(512, '\0') + Block(h) + End(), &root));
    EXPECT_NE(log_.text.find("Found Extra Header after a block of zeros 1024"), std::string::npos)
        << log_.text;
}

TEST_F(TarHandBuiltTest, LongNameAppliesToTheNextHeaderOnly) {
    std::string longname(300, 'n');
    HeaderSpec l;
    l.name = "././@LongLink";
    l.typeflag = 'L';
    char size[16];
    // The long name travels as the data of an 'L' member and its size counts the closing NUL: 301
    // bytes, written 00000000455. It takes the place of "short" in the next header and must be
    // forgotten after that, so "second" keeps its own name.
    std::snprintf(size, sizeof size, "%011o", static_cast<unsigned>(longname.size() + 1));
    l.size = size;
    HeaderSpec a;
    a.name = "short";
    HeaderSpec b;
    b.name = "second";
    const KDirectory *root = nullptr;
    ASSERT_RC(0u, Open(Block(l) + Data(longname + '\0') + Block(a) + Block(b) + End(), &root))
        << log_.text;
    EXPECT_EQ(KDirectoryPathType(root, "%s", longname.c_str()), uint32_t(kptFile));
    EXPECT_EQ(KDirectoryPathType(root, "short"), uint32_t(kptNotFound));
    EXPECT_EQ(KDirectoryPathType(root, "second"), uint32_t(kptFile));
    KDirectoryRelease(root);
}

// Sparse maps that overlap, leave their size or name more bytes than the
// member stores are refused.
TEST_F(TarHandBuiltTest, BadSparseMaps) {
    auto sparse = [](std::vector<std::pair<uint64_t, uint64_t>> pairs, uint64_t real,
                     uint64_t stored) {
        return SparseHeader(pairs, real, stored) +
               std::string(static_cast<size_t>((stored + 511) / 512 * 512), 'd');
    };
    const KDirectory *root = nullptr;
    // The map gives data at 0 to 3 and 8 to 11 of 16 bytes; the gap between them and the tail from
    // 12 read as zeros. This shows that the builder makes maps the parser takes, so the refusals
    // below come from the maps themselves.
    ASSERT_RC(0u, Open(sparse({{0, 4}, {8, 4}}, 16, 8) + End(), &root)) << log_.text;
    EXPECT_EQ(ReadAll(root, "s"), std::string("dddd\0\0\0\0dddd\0\0\0\0", 16));
    KDirectoryRelease(root);
    // Each map breaks one rule and keeps the others. In the first the sizes add up to the 12 bytes
    // stored, but 0 to 7 covers 4; in the third 14 + 4 = 18 passes the real size 16; in the last 8
    // bytes are mapped and only 4 stored.
    const std::string bad[] = {
        sparse({{0, 8}, {4, 4}}, 16, 12),  // overlapping
        sparse({{8, 4}, {0, 4}}, 16, 8),   // out of order
        sparse({{0, 4}, {14, 4}}, 16, 8),  // past the real size
        sparse({{0, 4}, {8, 4}}, 16, 4),   // more than stored
    };
    for (const std::string &b : bad) {
        EXPECT_RC(RC(rcFS, rcArc, rcParsing, rcArc, rcUnexpected), Open(b + End(), &root));
        EXPECT_EQ(root, nullptr);
    }
}

// A sparse header in the last block of the mapped window, its extension
// block behind the window: the window moves to the header.
TEST_F(TarHandBuiltTest, SparseExtensionBehindTheWindow) {
    // The same value as kMemMapMaxWindow and to be kept equal to it: the filler's header and its
    // window - 1024 bytes of data put the sparse header at window - 512, the last block of a
    // window that starts at 0.
    const uint64_t window = 0x5dc00000;
    HeaderSpec a;
    a.name = "filler";
    char size[16];
    std::snprintf(size, sizeof size, "%011llo", static_cast<unsigned long long>(window - 1024));
    a.size = size;
    std::string ext(512, '\0');
    // One further pair, 4 bytes at 100. The block's own flag at 504 stays 0, so the map ends here
    // with five pairs of 4 bytes, the 20 bytes stored.
    std::snprintf(&ext[0], 12, "%011o", 100);
    std::snprintf(&ext[12], 12, "%011o", 4);
    std::string tail = SparseHeader({{0, 4}, {8, 4}, {16, 4}, {24, 4}}, 128, 20, true) + ext +
                       Data("aaaabbbbccccddddeeee") + End();
    WriteHostFile(Path("h.tar"), Block(a));
    {
        // Only the filler's header was written. Opening for reading and writing keeps it, where
        // writing alone would truncate the file, and seeking far past the end leaves a hole
        // instead of some 1.5 GB of data.
        std::fstream f(Path("h.tar"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(window - 512));
        f.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    }
    const KDirectory *root = nullptr;
    ASSERT_RC(0u, OpenTar("h.tar", &root)) << log_.text;
    std::string want(128, '\0');
    want.replace(0, 4, "aaaa");
    want.replace(8, 4, "bbbb");
    want.replace(16, 4, "cccc");
    want.replace(24, 4, "dddd");
    want.replace(100, 4, "eeee");
    EXPECT_EQ(ReadAll(root, "s"), want);
    KDirectoryRelease(root);
}

// Damaged archives of every kind of member: header fields overwritten with
// random bytes and the checksum made right again, so that the damage gets
// past it. Whatever comes of it, nothing is read outside the archive.
TEST_F(TarHandBuiltTest, DamagedHeadersStayInside) {
    Sh("mkdir -p src/d && cd src && printf abc > d/f && ln d/f d/h && ln -s f d/s && "
       "truncate -s 20000 sp && printf x | dd of=sp bs=1 seek=9000 conv=notrunc 2>/dev/null && "
       "mkdir -p " +
       std::string(120, 'n') + " && printf y > " + std::string(120, 'n') + "/z");
    Sh("tar --format=gnu -S -C src -cf base.tar .");
    std::string base = ReadHostFile(Path("base.tar"));
    std::vector<size_t> headers;
    // The archive is searched block by block for headers, so damage lands in fields the parser
    // reads and not in file data.
    for (size_t at = 0; at + 512 <= base.size(); at += 512)
        if (ChecksumMatchesForTest(base.substr(at, 512))) headers.push_back(at);
    ASSERT_GT(headers.size(), 5u);
    // A fixed seed gives the same 400 archives in every run, so a failing round can be repeated.
    std::mt19937 rng(1234);
    for (int round = 0; round < 400; ++round) {
        std::string a = base;
        size_t at = headers[rng() % headers.size()];
        for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n; ++k) {
            // Starts of the fields: name, mode, size, mtime, type, link name, magic, prefix, the
            // first sparse offset and size, the extension flag and the real size.
            static const size_t fields[] = {0,   100, 124, 136, 156, 157,
                                            257, 345, 386, 398, 482, 483};
            size_t f = fields[rng() % (sizeof fields / sizeof fields[0])];
            size_t len = 1 + rng() % 12;
            for (size_t i = 0; i < len && at + f + i < at + 512; ++i) {
                // Two bytes in three come from this table, which holds the marks of the number
                // forms, digits, path characters and member types; they reach the parser's
                // branches far more often than random bytes would.
                static const char bytes[] = {'\0', '\x80', '\xff', '7', '0', ' ', '+',
                                             '-',  '/',    '.',    'S', 'L', '1'};
                a[at + f + i] =
                    (rng() % 3 == 0) ? static_cast<char>(rng()) : bytes[rng() % sizeof bytes];
            }
        }
        a.replace(at, 512, Checksummed(a.substr(at, 512)));
        if (rng() % 4 == 0) a.resize(rng() % a.size());
        WriteHostFile(Path("h.tar"), a);
        const KDirectory *root = nullptr;
        RC rc = OpenTar("h.tar", &root);
        // The directory decides, not the RC, since an incomplete archive gives both. The visit's
        // own result is not checked because damaged entries may well be refused; but no directory
        // without an RC would be an error left untold.
        if (root != nullptr) {
            KDirectoryVisit(root, true, ReadEnds, nullptr, ".");
            KDirectoryRelease(root);
        } else {
            EXPECT_NE(rc, 0u);
        }
    }
}

// Whole archives of several formats cut up block by block: blocks repeated,
// dropped, swapped or zeroed, names and links pointed out of the archive,
// bytes overwritten anywhere. Every outcome ends, reads inside the archive
// and keeps entry names normal.
TEST_F(TarHandBuiltTest, ShuffledBlocksStayInside) {
    // The sparse file has 21 single bytes 12000 apart, too many for the four pairs in a header, so
    // its map needs an extension block. The last path has parts of 90, 90 and 120 bytes and calls
    // for long-name records in GNU format.
    Sh("mkdir -p src/d/e && cd src && printf abc > d/f && ln d/f d/e/h && ln -s ../f d/e/s && "
       "ln -s /etc/passwd d/abs && : > d/zero && head -c 3000 /dev/urandom > d/r && "
       "truncate -s 300000 sp && for i in $(seq 0 20); do printf x | dd of=sp bs=1 seek=$((i * "
       "12000)) "
       "conv=notrunc 2>/dev/null; done && mkdir -p " +
       std::string(90, 'p') + "/" + std::string(90, 'q') + " && printf y > " +
       std::string(90, 'p') + "/" + std::string(90, 'q') + "/" + std::string(120, 'z'));
    std::vector<std::string> bases;
    for (const char *format : {"gnu", "ustar", "v7"}) {
        // Names too long for the older formats are left out by tar.
        std::string sparse = std::strcmp(format, "gnu") == 0 ? " -S" : "";
        Sh(std::string("tar --format=") + format + sparse + " -C src -cf " + format +
           ".tar . 2>/dev/null || true");
        std::string b = ReadHostFile(Path(std::string(format) + ".tar"));
        if (b.size() >= 2048) bases.push_back(b);
    }
    ASSERT_EQ(bases.size(), 3u);
    // Names that climb out, are absolute, reduce to nothing or are not normal, and one that
    // already exists in the archive, so that replacements and links to oneself come up as well.
    static const char *const names[] = {"../x", "/etc/passwd", "a/../../b", "./.", "..", ".",
                                        "",     "d/../..",     "x/./y//",   "d/f"};
    std::mt19937 rng(777);
    size_t reached = 0;
    for (int round = 0; round < 400; ++round) {
        std::string a = bases[rng() % bases.size()];
        size_t blocks = a.size() / 512;
        for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k) {
            size_t i = rng() % blocks, j = rng() % blocks;
            switch (rng() % 6) {
            case 0:
                a.insert(i * 512, a.substr(j * 512, 512));
                break;
            case 1:
                // At least two blocks always remain, so the next pass never takes a remainder by
                // zero.
                if (blocks > 2) a.erase(i * 512, 512);
                break;
            case 2: {
                std::string t = a.substr(i * 512, 512);
                a.replace(i * 512, 512, a.substr(j * 512, 512));
                a.replace(j * 512, 512, t);
                break;
            }
            case 3:
                a.replace(i * 512, 512, std::string(512, '\0'));
                break;
            case 4: {
                std::string b = a.substr(i * 512, 512);
                // Only headers get new names; for any other block this leaves the switch with the
                // archive unchanged.
                if (!ChecksumMatchesForTest(b)) break;
                std::string name = names[rng() % (sizeof names / sizeof names[0])];
                size_t field = rng() % 2 ? 0 : 157;
                // Clears all 100 bytes first, or the tail of the old name would follow a shorter
                // new one.
                b.replace(field, 100, std::string(100, '\0'));
                b.replace(field, name.size(), name);
                // Picks one of seven types: file, hard link, soft link, directory, long name, a
                // blank and long link. The data behind the header stays as it was, so it may now
                // be read as something else.
                if (rng() % 2) b[156] = "0125L K"[rng() % 7];
                a.replace(i * 512, 512, Checksummed(b));
                break;
            }
            default:
                a[i * 512 + rng() % 512] = static_cast<char>(rng());
            }
            // Inserting and erasing change the length, and the next indices have to fit the new
            // one.
            blocks = a.size() / 512;
        }
        if (rng() % 5 == 0) a.resize(rng() % a.size());
        WriteHostFile(Path("h.tar"), a);
        const KDirectory *root = nullptr;
        RC rc = OpenTar("h.tar", &root);
        if (root != nullptr) {
            KDirectoryVisit(root, true, CheckNameAndRead, &reached, ".");
            KDirectoryRelease(root);
        } else {
            EXPECT_NE(rc, 0u);
        }
    }
    // Guards the test itself: if nearly every shuffled archive were refused at opening, the checks
    // on names and reads would hardly run and the loop would prove little.
    EXPECT_GT(reached, 1000u);
}

// Offsets past 4 GiB: a member of 5 GiB (a hole on disk) and one behind it.
TEST_F(TarHandBuiltTest, ArchivesBeyondTheWindowAndFourGiB) {
    // 5 GiB is 5 * 8^10, in octal a 5 and ten zeros, which just fills the eleven digits. It is a
    // multiple of 512, so no padding follows the data.
    const uint64_t big = 5ull << 30;
    HeaderSpec a;
    a.name = "big";
    char size[16];
    std::snprintf(size, sizeof size, "%011llo", static_cast<unsigned long long>(big));
    a.size = size;
    HeaderSpec b;
    b.name = "after";
    b.size = "00000000005";
    WriteHostFile(Path("h.tar"), Block(a));
    std::string tail = Block(b) + Data("after") + End();
    {
        std::fstream f(Path("h.tar"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(512 + big));
        f.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    }
    const KDirectory *root = nullptr;
    ASSERT_RC(0u, OpenTar("h.tar", &root)) << log_.text;
    uint64_t s = 0;
    EXPECT_RC(0u, KDirectoryFileSize(root, &s, "big"));
    // A size cut to 32 bits would come out as 1 GiB here.
    EXPECT_EQ(s, big);
    uint64_t locator = 0;
    EXPECT_RC(0u, KDirectoryFileLocator(root, &locator, "after"));
    // The locator is where the member's data starts: the first header, the 5 GiB and the second
    // header, 5368710144 in all. That lies beyond 2^32, so an offset kept in 32 bits anywhere on
    // the way would show up here or in the read below.
    EXPECT_EQ(locator, 512 + big + 512);
    EXPECT_EQ(ReadAll(root, "after"), "after");
    KDirectoryRelease(root);
}

}  // namespace
