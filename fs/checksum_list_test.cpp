/*
 * Exercises the checksum lists through their exported functions, against files in the fixture's
 * tree. Tables of single lines cover the parser for both digest kinds, and a run of the md5sum
 * tool checks that each side reads the other's output. The remaining tests edit update lists and
 * compare the file after the last release, which is when the text is written, and then cover an
 * overlong path, argument errors and file permissions. Tests release their own file reference
 * right after making a list, which also shows that the list keeps one.
 */
#include "fs/checksum_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fs/checksum_test_fixture.h"
#include "testsupport/rc_expect.h"

namespace {

// 32 digits in lower case, the form in which lists are written, so it can be compared with both
// digests and file text.
const std::string kHex = "0123456789abcdef0011223344556677";

// One input text with its expected outcome. The fields after rc matter just for texts that load.
struct LineCase {
    const char *name;
    std::string text;
    RC rc;
    uint32_t count;
    std::string first_path;  // of entry 0 when count > 0
    bool binary;
};

class ChecksumListTest : public ChecksumTest {
protected:
    // Loads text as a read list; the RC and, on success, the list.
    template <class List>
    RC Load(const std::string &text, List **list, RC (*make)(List **, const KFile *)) {
        // Each call overwrites the same file, so cases do not affect one another.
        // OverlongPathFailsWriteBackAndKeepsList later reopens it for update.
        tree_.Write("list", text);
        const KFile *f = OpenRead("list");
        RC rc = make(list, f);
        // Dropped before the list is used; from here on the list's own reference keeps the file
        // open.
        KFileRelease(f);
        return rc;
    }
    RC LoadMd5(const std::string &text, KMD5SumList **list) {
        return Load(text, list, KMD5SumListMakeRead);
    }
    RC LoadCrc(const std::string &text, KCRC32SumList **list) {
        return Load(text, list, KCRC32SumListMakeRead);
    }
};

// For a line that ends before a path could start: up to 34 characters for MD5, 10 for CRC-32.
const RC kShort = RC(rcFS, rcFile, rcParsing, rcData, rcInsufficient);
// For a line that is long enough but has a bad digit, separator, mode character or path.
const RC kBad = RC(rcFS, rcFile, rcConverting, rcFormat, rcInvalid);

TEST_F(ChecksumListTest, Md5LineTable) {
    const std::string upper = "0123456789ABCDEF0011223344556677";
    // The two cases without a path differ by one character. Digits and " *" make 34, not more than
    // the prefix, hence kShort; a carriage return makes 35, passes the length check and leaves an
    // empty path, hence kBad. With 31 digits, the first blank falls on the place of the 32nd digit
    // and fails there.
    const LineCase cases[] = {
        {"empty file", "", 0, 0, "", false},
        {"comments and blank lines", "# made by hand\n\n#" + kHex + " *x\n", 0, 0, "", false},
        {"binary entry", kHex + " *a.txt\n", 0, 1, "a.txt", true},
        {"text entry", kHex + "  a.txt\n", 0, 1, "a.txt", false},
        {"no final line feed", kHex + " *a.txt", 0, 1, "a.txt", true},
        {"CR LF", kHex + " *a.txt\r\n" + kHex + "  b\r\n", 0, 2, "a.txt", true},
        {"lone CR line", "\r\n" + kHex + " *a\n", 0, 1, "a", true},
        {"upper-case digits", upper + " *a\n", 0, 1, "a", true},
        {"path keeps blanks and CR inside", kHex + " * a\rb \n", 0, 1, " a\rb ", true},
        {"no path", kHex + " *\n", kShort, 0, "", false},
        {"no path before CR", kHex + " *\r\n", kBad, 0, "", false},
        {"short line", "abc\n", kShort, 0, "", false},
        {"bad digit", "0123456789abcdeg0011223344556677 *a\n", kBad, 0, "", false},
        {"31 digits", kHex.substr(1) + "  *ab\n", kBad, 0, "", false},
        {"no blank after digits", kHex + "x*a\n", kBad, 0, "", false},
        {"bad mode", kHex + " +a\n", kBad, 0, "", false},
        {"NUL in path", kHex + " *a" + std::string(1, '\0') + "b\n", kBad, 0, "", false},
        {"bad line after good", kHex + " *a\nnonsense but long enough to be parsed as a line\n",
         kBad, 0, "", false},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.name);
        KMD5SumList *list = nullptr;
        ASSERT_RC(c.rc, LoadMd5(c.text, &list));
        if (c.rc != 0) {
            // Also covers the bad line after a good one: the entry already parsed must not surface
            // as a partial list.
            EXPECT_EQ(list, nullptr);
            continue;
        }
        // Starts at a value that no case expects, so a call that stored nothing would be noticed.
        uint32_t count = 99;
        ASSERT_RC(0, KMD5SumListCount(list, &count));
        EXPECT_EQ(count, c.count);
        if (c.count > 0) {
            char path[64];
            uint8_t digest[16];
            // Starts as the opposite of the expected flag for the same reason.
            bool binary = !c.binary;
            ASSERT_RC(0, KMD5SumListGet(list, 0, path, sizeof path, digest, &binary));
            EXPECT_EQ(std::string(path), c.first_path);
            EXPECT_EQ(binary, c.binary);
            // Upper-case input must give the same bytes, so one expected string serves all cases.
            EXPECT_EQ(Hex(digest, 16), kHex);
        }
        EXPECT_RC(0, KMD5SumListRelease(list));
    }
}

TEST_F(ChecksumListTest, Crc32LineTable) {
    // Digits are taken by position. A ninth digit sits where the blank belongs, with seven digits
    // a blank falls on the eighth place, and the x of "0x" is not a digit. Both good lines carry
    // the same value, one of them in upper case.
    const LineCase cases[] = {
        {"binary entry", "0123abcd *a.txt\n", 0, 1, "a.txt", true},
        {"text entry, CR LF", "0123ABCD  a.txt\r\n", 0, 1, "a.txt", false},
        {"no path", "0123abcd *\n", kShort, 0, "", false},
        {"nine digits", "0123abcd0 *a\n", kBad, 0, "", false},
        {"seven digits", "123abcd  *a\n", kBad, 0, "", false},
        {"prefixed number", "0x23abcd *a\n", kBad, 0, "", false},
        {"bad mode", "0123abcd -a\n", kBad, 0, "", false},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.name);
        KCRC32SumList *list = nullptr;
        ASSERT_RC(c.rc, LoadCrc(c.text, &list));
        // The failed make gave no list, so there is nothing to read or release.
        if (c.rc != 0) continue;
        char path[64];
        uint32_t crc = 0;
        bool binary = !c.binary;
        ASSERT_RC(0, KCRC32SumListGet(list, 0, path, sizeof path, &crc, &binary));
        EXPECT_EQ(std::string(path), c.first_path);
        EXPECT_EQ(binary, c.binary);
        EXPECT_EQ(crc, 0x0123abcdu);
        EXPECT_RC(0, KCRC32SumListRelease(list));
    }
}

// What md5sum writes we read, and what we write md5sum checks.
TEST_F(ChecksumListTest, AgreesWithMd5sum) {
    // Includes a name with a blank, a file without content and one in a subdirectory.
    const std::vector<std::string> names = {"a.bin", "b c.bin", "empty", "dir/d.bin"};
    for (size_t i = 0; i < names.size(); ++i)
        tree_.Write(names[i], names[i] == "empty" ? "" : RandomText(1000 * i + 7, uint32_t(i)));
    int status = 0;
    // With -b, md5sum marks the first two names with '*'; the other two get a blank. The joined
    // file thus holds both modes, in the order of names.
    std::string out =
        Run("md5sum -b a.bin 'b c.bin' > bin.md5 && md5sum empty dir/d.bin > text.md5"
            " && cat bin.md5 text.md5 > all.md5",
            &status);
    ASSERT_EQ(status, 0) << out;

    KMD5SumList *theirs = nullptr;
    const KFile *all = OpenRead("all.md5");
    ASSERT_RC(0, KMD5SumListMakeRead(&theirs, all));
    KFileRelease(all);

    KFile *mine_file = OpenUpdate("mine.md5");
    KMD5SumList *mine = nullptr;
    ASSERT_RC(0, KMD5SumListMakeUpdate(&mine, mine_file));
    KFileRelease(mine_file);
    uint32_t count = 0;
    ASSERT_RC(0, KMD5SumListCount(theirs, &count));
    // Must stop the test on a mismatch, since count bounds the index into names below.
    ASSERT_EQ(count, names.size());
    for (uint32_t i = 0; i < count; ++i) {
        char path[64];
        uint8_t digest[16];
        bool binary = false;
        ASSERT_RC(0, KMD5SumListGet(theirs, i, path, sizeof path, digest, &binary));
        EXPECT_EQ(path, names[i]);
        EXPECT_EQ(Hex(digest, 16), Md5sumHex(names[i]));
        // Entries 0 and 1 came from the -b run.
        EXPECT_EQ(binary, i < 2);
        // Copying in index order is what lets the two files be compared byte for byte further
        // down.
        ASSERT_RC(0, KMD5SumListSet(mine, path, digest, binary));
    }
    EXPECT_RC(0, KMD5SumListRelease(theirs));
    // This release writes mine.md5, so it has to come before the file is read or checked.
    EXPECT_RC(0, KMD5SumListRelease(mine));

    EXPECT_EQ(ReadAll("mine.md5"), ReadAll("all.md5"));
    out = Run("md5sum -c mine.md5", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "a.bin: OK\nb c.bin: OK\nempty: OK\ndir/d.bin: OK\n");
}

TEST_F(ChecksumListTest, WritesCrc32Lines) {
    KFile *f = OpenUpdate("list");
    KCRC32SumList *list = nullptr;
    ASSERT_RC(0, KCRC32SumListMakeUpdate(&list, f));
    KFileRelease(f);
    // A small value shows the padding to eight digits; the other one has its top bit set and must
    // not come out as negative.
    ASSERT_RC(0, KCRC32SumListSet(list, "x", 0x1a, true));
    ASSERT_RC(0, KCRC32SumListSet(list, "y y", 0xfedcba98, false));
    EXPECT_RC(0, KCRC32SumListRelease(list));
    EXPECT_EQ(ReadAll("list"), "0000001a *x\nfedcba98  y y\n");
}

// An update list is written back only when something changed; written back it
// keeps the entries' order and loses what is not an entry.
TEST_F(ChecksumListTest, WritesBackOnlyWhenChanged) {
    // The comment line serves as a marker: it survives if the file was left alone and is gone
    // after any rewrite.
    const std::string text =
        "# kept only while nothing changes\n" + kHex + " *a\n" + kHex + "  b\n";
    // A single edit and the full file text expected after it.
    struct Step {
        const char *name;
        void (*change)(KMD5SumList *list);
        std::string after;
    };
    // Static, so the lambdas can use it without a capture; with one they would not convert to the
    // plain function pointer in Step.
    static uint8_t digest[16];
    // The same bytes as kHex, so setting "a" with its old flag is no change at all. The explicit
    // length carries the copy past the zero byte in the literal.
    memcpy(digest, "\x01\x23\x45\x67\x89\xab\xcd\xef\x00\x11\x22\x33\x44\x55\x66\x77", 16);
    const Step steps[] = {
        {"same digest and flag",
         [](KMD5SumList *l) { ASSERT_RC(0, KMD5SumListSet(l, "a", digest, true)); }, text},
        {"flag changed",
         [](KMD5SumList *l) { ASSERT_RC(0, KMD5SumListSet(l, "a", digest, false)); },
         kHex + "  a\n" + kHex + "  b\n"},
        {"appended", [](KMD5SumList *l) { ASSERT_RC(0, KMD5SumListSet(l, "c", digest, true)); },
         kHex + " *a\n" + kHex + "  b\n" + kHex + " *c\n"},
        {"removed", [](KMD5SumList *l) { ASSERT_RC(0, KMD5SumListRemove(l, "a")); },
         kHex + "  b\n"},
        {"renamed", [](KMD5SumList *l) { ASSERT_RC(0, KMD5SumListRename(l, "a", "z")); },
         kHex + "  b\n" + kHex + " *z\n"},
        {"renamed to itself", [](KMD5SumList *l) { ASSERT_RC(0, KMD5SumListRename(l, "a", "a")); },
         text},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        // Restores the starting text, as the previous step may have rewritten it.
        tree_.Write("list", text);
        KFile *f = OpenUpdate("list");
        KMD5SumList *list = nullptr;
        ASSERT_RC(0, KMD5SumListMakeUpdate(&list, f));
        KFileRelease(f);
        s.change(list);
        // The write-back happens here, so the file is compared afterwards. The removal case also
        // shows that the file shrinks and no old tail is left.
        EXPECT_RC(0, KMD5SumListRelease(list));
        EXPECT_EQ(ReadAll("list"), s.after);
    }
}

TEST_F(ChecksumListTest, OverlongPathFailsWriteBackAndKeepsList) {
    // Longer than the formatted line may be, though loading has no such limit.
    const std::string longname(5000, 'n');
    KMD5SumList *list = nullptr;
    ASSERT_RC(0, LoadMd5(kHex + " *" + longname + "\n", &list));
    // Prefilled, like binary below, to show that a failed Get still clears both outputs.
    char small[16] = "junk";
    uint8_t digest[16];
    bool binary = true;
    EXPECT_RC(RC(rcFS, rcFile, rcAccessing, rcBuffer, rcInsufficient),
              KMD5SumListGet(list, 0, small, sizeof small, digest, &binary));
    EXPECT_STREQ(small, "");
    EXPECT_FALSE(binary);
    // A read list is not written back, so the long line is still in the file for the update list
    // below.
    KMD5SumListRelease(list);

    KFile *f = OpenUpdate("list");
    ASSERT_RC(0, KMD5SumListMakeUpdate(&list, f));
    KFileRelease(f);
    // Any edit will do: without one the release would skip the write-back and succeed.
    ASSERT_RC(0, KMD5SumListSet(list, "short", digest, true));
    // The long path is the first entry, so formatting fails before anything is written, and list
    // remains valid with one reference.
    EXPECT_RC(RC(rcFS, rcFile, rcFormatting, rcString, rcExcessive), KMD5SumListRelease(list));
    // Removing the offending entry lets the same list be released a second time, now with success.
    ASSERT_RC(0, KMD5SumListRemove(list, longname.c_str()));
    EXPECT_RC(0, KMD5SumListRelease(list));
    // Digits, blank and mode, "short" and the line feed make 40 bytes. The old content had 5035,
    // so this also proves the cut to the new size.
    EXPECT_EQ(ReadAll("list").size(), 32u + 2 + 5 + 1);
}

TEST_F(ChecksumListTest, ArgumentErrors) {
    KMD5SumList *list = nullptr;
    ASSERT_RC(0, LoadMd5(kHex + " *a\n", &list));
    uint8_t d[16];
    char buf[8];
    uint32_t n = 0;
    bool b = false;
    KMD5SumList *made = nullptr;
    auto rc = [](uint32_t ctx, uint32_t obj, uint32_t state) {
        return RC(rcFS, rcFile, ctx, obj, state);
    };
    // The calls run while the table is being filled, from top to bottom and all on one list. Each
    // is expected to fail, so the single entry "a" stays as it was for the cases after it. A
    // rename of an unknown path reports the accessing context, because the lookup inside it fails
    // first.
    const struct {
        const char *name;
        RC actual;
        RC expected;
    } cases[] = {
        {"make, out NULL", KMD5SumListMakeRead(nullptr, nullptr),
         rc(rcConstructing, rcParam, rcNull)},
        {"make, file NULL", KMD5SumListMakeRead(&made, nullptr),
         rc(rcConstructing, rcFile, rcNull)},
        {"count, out NULL", KMD5SumListCount(list, nullptr), rc(rcAccessing, rcParam, rcNull)},
        {"count, list NULL", KMD5SumListCount(nullptr, &n), rc(rcAccessing, rcSelf, rcNull)},
        {"get, list NULL", KMD5SumListGet(nullptr, 0, buf, 8, d, &b),
         rc(rcAccessing, rcSelf, rcNull)},
        {"get, index", KMD5SumListGet(list, 1, buf, 8, d, &b), rc(rcAccessing, rcId, rcNotFound)},
        {"get, buffer NULL", KMD5SumListGet(list, 0, nullptr, 8, d, &b),
         rc(rcAccessing, rcBuffer, rcNull)},
        {"get, digest NULL", KMD5SumListGet(list, 0, buf, 8, nullptr, &b),
         rc(rcAccessing, rcParam, rcNull)},
        {"find, path NULL", KMD5SumListFind(list, nullptr, d, &b), rc(rcAccessing, rcPath, rcNull)},
        {"find, path empty", KMD5SumListFind(list, "", d, &b), rc(rcAccessing, rcPath, rcEmpty)},
        {"find, not found", KMD5SumListFind(list, "A", d, &b), rc(rcAccessing, rcPath, rcNotFound)},
        {"find, digest NULL", KMD5SumListFind(list, "a", nullptr, &b),
         rc(rcAccessing, rcParam, rcNull)},
        {"set, list NULL", KMD5SumListSet(nullptr, "a", d, true), rc(rcUpdating, rcSelf, rcNull)},
        {"set, path NULL", KMD5SumListSet(list, nullptr, d, true),
         rc(rcUpdating, rcString, rcNull)},
        {"set, path empty", KMD5SumListSet(list, "", d, true), rc(rcUpdating, rcString, rcEmpty)},
        {"set, digest NULL", KMD5SumListSet(list, "a", nullptr, true),
         rc(rcUpdating, rcParam, rcNull)},
        {"remove, path NULL", KMD5SumListRemove(list, nullptr), rc(rcRemoving, rcPath, rcNull)},
        {"remove, path empty", KMD5SumListRemove(list, ""), rc(rcRemoving, rcPath, rcEmpty)},
        {"remove, not found", KMD5SumListRemove(list, "b"), rc(rcRemoving, rcPath, rcNotFound)},
        {"rename, not found", KMD5SumListRename(list, "b", "c"),
         rc(rcAccessing, rcPath, rcNotFound)},
    };
    for (const auto &c : cases) EXPECT_RC(c.actual, c.expected) << c.name;
    // Shows that the refused calls left the entry intact. It also refills d, which failed lookups
    // had zeroed and which is stored again further down.
    EXPECT_RC(0, KMD5SumListFind(list, "a", d, &b));
    EXPECT_EQ(Hex(d, 16), kHex);
    EXPECT_TRUE(b);
    KMD5SumListRelease(list);

    // Permissions of the file the list is made over.
    tree_.Write("ro", "");
    const KFile *ro = OpenRead("ro");
    // The cast merely satisfies the signature. The file is readable but not writable, which gives
    // rcReadonly rather than rcNoPerm.
    EXPECT_RC(KMD5SumListMakeUpdate(&list, const_cast<KFile *>(ro)),
              rc(rcConstructing, rcFile, rcReadonly));
    KFileRelease(ro);
    KFile *wo = nullptr;
    ASSERT_RC(0, KDirectoryOpenFileWrite(dir_, &wo, false, "ro"));
    // A read list needs read permission, which this handle lacks.
    EXPECT_RC(KMD5SumListMakeRead(&list, wo), rc(rcConstructing, rcFile, rcNoPerm));
    // Write-only: made without loading, and written back whole.
    ASSERT_RC(0, KMD5SumListMakeUpdate(&list, wo));
    KFileRelease(wo);
    ASSERT_RC(0, KMD5SumListSet(list, "w", d, false));
    EXPECT_RC(0, KMD5SumListRelease(list));
    // Exactly the one entry set above, since nothing was loaded from the file.
    EXPECT_EQ(ReadAll("ro"), kHex + "  w\n");
}

}  // namespace
